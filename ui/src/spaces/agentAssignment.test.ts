import { describe, expect, it } from "vitest";
import { agentOptionsWithCommand, assignedCount, assignmentList, changeAgentCount, countsFromStartupAgents, slotCommands, type AgentCounts } from "./agentAssignment";

const catalogue = [
  { id: "terminal", label: "Terminal", command: "" },
  { id: "claude-bypass", label: "Claude", command: "claude --dangerously-skip-permissions" },
  { id: "codex", label: "Codex", command: "codex" },
  { id: "gemini", label: "Gemini CLI", command: "gemini" },
];
const options = agentOptionsWithCommand(catalogue);
const CLAUDE = "claude --dangerously-skip-permissions";

describe("agent counts", () => {
  it("leaves the plain terminal out", () => {
    expect(options.map((o) => o.id)).toEqual(["claude-bypass", "codex", "gemini"]);
  });

  it.each<[string, AgentCounts, string, number, number, AgentCounts]>([
    ["adds within capacity", {}, "codex", 1, 4, { codex: 1 }],
    ["refuses beyond capacity", { codex: 2, gemini: 2 }, CLAUDE, 1, 4, { codex: 2, gemini: 2 }],
    ["never below zero", {}, "codex", -1, 4, {}],
    ["removes one", { codex: 2 }, "codex", -1, 4, { codex: 1 }],
    ["over-full after shrinking: minus still works", { codex: 4 }, "codex", -1, 1, { codex: 1 }],
    ["over-full after shrinking: plus refused", { codex: 1, gemini: 3 }, "codex", 1, 1, { codex: 1, gemini: 3 }],
    ["over-full with two agents: minus lowers", { codex: 2, gemini: 2 }, "codex", -1, 1, { codex: 1, gemini: 2 }],
    ["over-full with two agents: minus to zero", { codex: 1, gemini: 2 }, "codex", -1, 1, { codex: 0, gemini: 2 }],
  ])("%s", (_, counts, command, change, capacity, expected) => {
    expect(changeAgentCount(counts, command, change, capacity)).toEqual(expected);
  });

  it("hands out in catalogue order, not click order, and pads with plain terminals", () => {
    let counts: AgentCounts = {};
    counts = changeAgentCount(counts, "codex", 1, 4);
    counts = changeAgentCount(counts, CLAUDE, 1, 4);
    counts = changeAgentCount(counts, CLAUDE, 1, 4);
    expect(assignedCount(counts)).toBe(3);
    expect(slotCommands(assignmentList(options, counts), 4)).toEqual([CLAUDE, CLAUDE, "codex", ""]);
    expect(slotCommands(assignmentList(options, counts), 1)).toEqual([CLAUDE]);
  });

  it("counts stored agents by command, unknown commands too, and drops those on reassigning", () => {
    const counts = countsFromStartupAgents({ a: "codex", b: "codex", c: "vim" });
    expect(counts).toEqual({ codex: 2, vim: 1 });
    expect(assignedCount(counts)).toBe(3);
    expect(assignmentList(options, counts)).toEqual(["codex", "codex"]);
  });
});
