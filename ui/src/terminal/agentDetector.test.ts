import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/headless";
import { AgentDetector, agentNamedBy, readScreenTail, type KnownAgent } from "./agentDetector";

describe("agentNamedBy", () => {
  it.each([
    ["codex", "codex"],
    ["  Codex --full-auto ", "codex"],
    ["claude --dangerously-skip-permissions", "claude"],
    [`& "C:\\Users\\me\\AppData\\Roaming\\npm\\Claude.CMD" --resume`, "claude"],
    ["/usr/local/bin/opencode", "opencode"],
    ["'grok'", "grok"],
    ["codex.exe", "codex"],
    ["run.ps1", null],
    ["gemini", null],
    ["codexx", null],
    ["echo codex", null],
    ["", null],
  ])("%j names %j", (line, agent) => {
    expect(agentNamedBy(line)).toBe(agent);
  });
});

/** A detector wired to a real (headless) emulator, as the engine wires it. */
function setup() {
  const term = new Terminal({ cols: 60, rows: 10, allowProposedApi: true });
  const reports: boolean[] = [];
  const finished: { agent: KnownAgent | null; ms: number }[] = [];
  const det = new AgentDetector({
    readTail: () => readScreenTail(term.buffer.active),
    report: (r) => reports.push(r),
    finished: (agent, ms) => finished.push({ agent, ms }),
    now: () => Date.now(),
  });
  // Agents draw at the bottom of a full screen; the tail is the last six lines.
  const output = (text: string) => term.write("\r\n".repeat(10) + text, () => det.onDrawn());
  return { term, det, reports, finished, output };
}

describe("AgentDetector", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("Codex: naming it starts nothing, a prompt starts a run that ends 2.5 s after the last output", async () => {
    const { det, reports, finished, output } = setup();
    det.onInput("codex\r");
    expect(det.agent).toBe("codex");
    expect(reports).toEqual([]);
    det.onInput("fix the bug\r");
    expect(reports).toEqual([true]);
    for (let i = 0; i < 6; i++) {
      output(`working ${i}\r\n`);
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(reports).toEqual([true]);
    await vi.advanceTimersByTimeAsync(2_500);
    expect(reports).toEqual([true, false]);
    expect(finished).toHaveLength(1);
    expect(finished[0].agent).toBe("codex");
    expect(finished[0].ms).toBeGreaterThanOrEqual(5_000);
    expect(det.agent).toBe("codex");
  });

  it("a short run ends without being recorded", async () => {
    const { det, reports, finished, output } = setup();
    det.onInput("codex\rhi\r");
    output("ok\r\n");
    await vi.advanceTimersByTimeAsync(3_000);
    expect(reports).toEqual([true, false]);
    expect(finished).toEqual([]);
  });

  it("Claude: typing its name starts no run; the busy marker does, and its absence ends it", async () => {
    const { det, reports, finished, output } = setup();
    det.onInput(`& "C:\\tools\\Claude.CMD" --x\r`);
    expect(det.agent).toBe("claude");
    det.onInput("do it\r");
    expect(reports).toEqual([]);
    output("* Thinking… (esc to interrupt)\r\n");
    await vi.advanceTimersByTimeAsync(200);
    expect(reports).toEqual([true]);
    await vi.advanceTimersByTimeAsync(6_000);
    output("done\r\n> ");
    await vi.advanceTimersByTimeAsync(150);
    expect(reports).toEqual([true]);
    await vi.advanceTimersByTimeAsync(500);
    expect(reports).toEqual([true, false]);
    expect(finished.map((f) => f.agent)).toEqual(["claude"]);
  });

  it("recognises Claude from its banner on screen", async () => {
    const { det, output } = setup();
    output("Welcome to Claude Code!\r\n");
    await vi.advanceTimersByTimeAsync(150);
    expect(det.agent).toBe("claude");
  });

  it("Ctrl+C stops a run without a record; Ctrl+D also forgets the agent; exit words forget it", async () => {
    const { det, reports, finished } = setup();
    det.onInput("codex\rgo\r");
    await vi.advanceTimersByTimeAsync(6_000);
    det.onInput("\x03");
    expect(reports).toEqual([true, false]);
    expect(det.agent).toBe("codex");
    det.onInput("again\r\x04");
    expect(det.agent).toBeNull();
    det.onInput("codex\rQUIT\r");
    expect(det.agent).toBeNull();
    expect(finished).toEqual([]);
  });

  it("edits the input line with backspace and delete, and ignores other controls", () => {
    const { det } = setup();
    det.onInput("codexx\x7f");
    det.onInput("\x1b");
    expect(det.inputLine).toBe("codex");
    det.onInput("\r");
    expect(det.agent).toBe("codex");
  });

  it("an initial agent command starts a run at once, except Claude", () => {
    const a = setup();
    a.det.onInitialCommand("codex");
    expect(a.reports).toEqual([true]);
    const b = setup();
    b.det.onInitialCommand("claude --dangerously-skip-permissions");
    expect(b.det.agent).toBe("claude");
    expect(b.reports).toEqual([]);
  });

  it("dispose reports a running run as ended", () => {
    const { det, reports } = setup();
    det.onInput("codex\rgo\r");
    det.dispose();
    expect(reports).toEqual([true, false]);
  });
});

describe("readScreenTail", () => {
  it("reads at most the last six lines of the bottom screen, trimmed and lower-cased", async () => {
    const term = new Terminal({ cols: 20, rows: 4, allowProposedApi: true });
    await new Promise<void>((r) => term.write("L1\r\nL2\r\nL3\r\nHello World   ", r));
    expect(readScreenTail(term.buffer.active)).toBe("l1\nl2\nl3\nhello world");
    await new Promise<void>((r) => term.write("\r\n".repeat(10) + "END", r));
    expect(readScreenTail(term.buffer.active)).toBe("\n\n\nend");
  });
});
