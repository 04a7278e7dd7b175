import { describe, expect, it } from "vitest";
import { AgentLaunchCatalogue, formatSessionAge, resumeCommandFor } from "./catalogue";
import { setPendingPaneCommand, takePendingPaneCommand } from "./pendingCommands";

const NOW = 1_700_000_000_000;
const ago = (s: number) => NOW / 1000 - s;

describe("formatSessionAge", () => {
  it.each([
    [59, "just now"],
    [60, "1m ago"],
    [3_599, "59m ago"],
    [3_600, "1h ago"],
    [86_400, "1d ago"],
    [29 * 86_400, "29d ago"],
    [30 * 86_400, "1mo ago"],
    [400 * 86_400, "13mo ago"],
    [-500, "just now"],
  ])("%d seconds ago is %j", (s, text) => {
    expect(formatSessionAge(ago(s), NOW)).toBe(text);
  });
});

describe("resume commands", () => {
  it.each([
    ["codex", "0199a1b2-3c4d-7e8f-9a0b-1c2d3e4f5a6b", "codex resume 0199a1b2-3c4d-7e8f-9a0b-1c2d3e4f5a6b"],
    ["claude", "abc_1.2", "claude --resume abc_1.2"],
    ["claude", "a b;rm -rf ~&", "claude --resume 'a b;rm -rf ~&'"],
    ["codex", "it's\nx", "codex resume 'it'\\''sx'"],
    ["gemini", "x", undefined],
    ["other", "x", undefined],
  ])("%s session %j resumes with %j", (agent, id, expected) => {
    expect(resumeCommandFor({ agent, id })).toBe(expected);
  });

  it("keeps the launch catalogue order, the plain terminal first", () => {
    expect(AgentLaunchCatalogue.map((e) => e.id)).toEqual([
      "terminal",
      "claude-bypass",
      "codex",
      "pi",
      "droid",
      "opencode",
      "gemini",
    ]);
  });
});

describe("pending pane commands", () => {
  it("hands a command over once and ignores empty ones", () => {
    setPendingPaneCommand("p1", "codex");
    setPendingPaneCommand("p1", "claude");
    setPendingPaneCommand("p2", "");
    expect(takePendingPaneCommand("p1")).toBe("claude");
    expect(takePendingPaneCommand("p1")).toBeUndefined();
    expect(takePendingPaneCommand("p2")).toBeUndefined();
  });
});
