import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform, type FakeChannel } from "../platform/fake";
import { resetStoreMirrorForTests } from "../store/storeMirror";
import "./testEnv";
import { clearCommand, createTerminalInstance, isOpenableLink } from "./engine";

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

beforeEach(() => {
  fakePlatform.reset();
  resetStoreMirrorForTests();
  for (const c of ["create_pty", "write_pty", "resize_pty", "kill_pty", "memory_record_activity"]) {
    fakePlatform.handle(c, () => null);
  }
});
afterEach(() => vi.useRealTimers());

function make(initialCommand?: string) {
  const reports: [string, string, boolean][] = [];
  const inst = createTerminalInstance({
    paneId: "p1",
    spaceId: "s1",
    workdir: "/work/proj",
    theme: "bvforge",
    report: (s, p, r) => reports.push([s, p, r]),
    initialCommand,
  });
  return { inst, reports };
}

describe("createTerminalInstance", { timeout: 30_000 }, () => {
  it("opens a session with the emulator's size, its folder and a manually acknowledged channel", () => {
    const { inst } = make();
    const [args] = fakePlatform.callsOf("create_pty");
    expect(args).toMatchObject({ id: "p1", rows: inst.term.rows, cols: inst.term.cols, workdir: "/work/proj", spaceId: "s1", shell: null });
    const ch = args.onData as FakeChannel;
    expect(ch.manualAck).toBe(true);
    expect(inst.xtermContainer.style.height).toBe("100%");
    inst.destroy();
  });

  it("types the initial command after the session opened, and starts a run for an agent", async () => {
    const { inst, reports } = make("  codex  ");
    await flush();
    expect(fakePlatform.callsOf("write_pty")).toEqual([{ id: "p1", data: `${clearCommand()}; codex\r` }]);
    expect(reports).toEqual([["s1", "p1", true]]);
    inst.destroy();
    expect(reports.at(-1)).toEqual(["s1", "p1", false]);
  });

  it("types nothing when the session could not be opened", async () => {
    fakePlatform.fail("create_pty", "boom");
    const { inst } = make("codex");
    await flush();
    expect(fakePlatform.callsOf("write_pty")).toEqual([]);
    inst.destroy();
  });

  it("sends the current size once the session is open when the emulator was resized meanwhile", async () => {
    let open: (v: null) => void = () => {};
    fakePlatform.handle("create_pty", () => new Promise((r) => (open = r)));
    const { inst } = make();
    inst.term.resize(101, 33);
    expect(fakePlatform.callsOf("resize_pty")).toEqual([]);
    open(null);
    await flush();
    expect(fakePlatform.callsOf("resize_pty")).toEqual([{ id: "p1", rows: 33, cols: 101 }]);
    inst.destroy();
  });

  it("acknowledges channel bytes once written, and ends the session on destroy", async () => {
    const { inst } = make();
    const ch = fakePlatform.callsOf("create_pty")[0].onData as FakeChannel;
    ch.push("hello\r\n");
    expect(ch.acked).toBe(0);
    await vi.waitFor(() => expect(ch.acked).toBe(7));
    inst.destroy();
    inst.destroy();
    expect(fakePlatform.callsOf("kill_pty")).toEqual([{ id: "p1" }]);
  });

  it("sends typed input unchanged, reporting to the current activity binding", async () => {
    const { inst, reports } = make();
    const other: boolean[] = [];
    inst.activityBinding.report = (_s, _p, r) => other.push(r);
    inst.term.input("codex\r");
    inst.term.input("go\r");
    expect(fakePlatform.callsOf("write_pty").map((a) => a.data)).toEqual(["codex\r", "go\r"]);
    expect(other).toEqual([true]);
    expect(reports).toEqual([]);
    inst.destroy();
  });
});

describe("engine rules", () => {
  it.each([
    ["https://example.com/x", true],
    ["http://localhost:3000", true],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["ssh://host", false],
    ["not a url", false],
  ])("link %j opens: %s", (uri, ok) => {
    expect(isOpenableLink(uri)).toBe(ok);
  });

  it("clears with cls on Windows and clear elsewhere", () => {
    expect(clearCommand("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")).toBe("cls");
    expect(clearCommand("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15")).toBe("clear");
  });
});
