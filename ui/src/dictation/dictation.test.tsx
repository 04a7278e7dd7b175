import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { deferred, fakePlatform } from "../platform/fake";
import { DictationOverlay } from "./DictationOverlay";
import { dictationShortcutSettled, resetDictationShortcutForTests } from "./dictationShortcut";
import { MicrophoneButton } from "./MicrophoneButton";
import { resetSttHistoryForTests } from "./sttHistory";
import { SttHistoryPopover } from "./SttHistoryPopover";
import { useDictation } from "./useDictation";

const ACCEL = "CommandOrControl+Shift+Space";

/** A view's dictation pieces, as the workspace view wires them. */
function View({ name, pane, shown = true }: { name: string; pane: string | null; shown?: boolean }) {
  const d = useDictation(pane, shown);
  return (
    <div data-testid={name} data-phase={d.phase}>
      <SttHistoryPopover history={d.history} onClear={d.clearHistory} onInsert={d.insertFromHistory} />
      <MicrophoneButton phase={d.phase} onStart={d.start} onStop={d.stop} />
      <DictationOverlay phase={d.phase} level={d.level} banner={d.banner} onStop={d.stop} onDismiss={d.dismissBanner} />
    </div>
  );
}

const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await dictationShortcutSettled();
});
const phaseOf = (name: string) => screen.getByTestId(name).dataset.phase;
const mic = (name: string) => within(screen.getByTestId(name)).getByRole("button", { name: /listening/ });
const savedHistory = () => fakePlatform.callsOf("save_app_data").map((a) => JSON.parse(String(a.value)) as { text: string }[]);
const overlayText = (name: string) => screen.getByTestId(name).querySelector("[data-slot=dictation-overlay]")!.textContent;

let transcript: ReturnType<typeof deferred<string>>;
let stored: string | null;

function setConfig(mode: string, shortcut = ACCEL) {
  fakePlatform.handle("stt_get_config", () => ({ model_path: "", device_name: null, mode, shortcut_key: shortcut, language: "auto", engine_type: "parakeet" }));
}

beforeEach(() => {
  fakePlatform.reset();
  resetSttHistoryForTests();
  resetDictationShortcutForTests();
  stored = null;
  setConfig("toggle");
  fakePlatform.handle("load_app_data", () => stored);
  fakePlatform.handle("save_app_data", (a) => {
    stored = String(a.value);
    return null;
  });
  fakePlatform.handle("stt_start", () => null);
  fakePlatform.handle("stt_audio_level", () => 0.1);
  fakePlatform.handle("write_pty", () => null);
  transcript = deferred<string>();
  fakePlatform.handle("stt_stop", () => transcript.promise);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  Reflect.deleteProperty(navigator, "clipboard");
});

async function record(name: string, text: string) {
  transcript = deferred<string>();
  fireEvent.click(mic(name));
  await flush();
  fireEvent.click(mic(name));
  await flush();
  transcript.resolve(text);
  await flush();
}

describe("dictation controller", () => {
  it("records, polls the level, types the trimmed transcript blanked of control characters, and keeps it", async () => {
    vi.useFakeTimers();
    render(<View name="a" pane="t1" />);
    await flush();
    fireEvent.click(mic("a"));
    await flush();
    expect(phaseOf("a")).toBe("recording");
    expect(mic("a").title).toBe("Stop listening");
    await act(async () => vi.advanceTimersByTime(66 * 3));
    expect(fakePlatform.callsOf("stt_audio_level")).toHaveLength(3);
    expect(overlayText("a")).toContain("REC");

    fireEvent.click(within(screen.getByTestId("a")).getByTitle("Stop recording"));
    await flush();
    expect(phaseOf("a")).toBe("transcribing");
    expect(overlayText("a")).toContain("Transcribing…");
    expect((mic("a") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => vi.advanceTimersByTime(66 * 3));
    expect(fakePlatform.callsOf("stt_audio_level")).toHaveLength(3);

    transcript.resolve("  ls -la\r\n\u001b[A done  ");
    await flush();
    expect(phaseOf("a")).toBe("idle");
    expect(fakePlatform.callsOf("write_pty")).toEqual([{ id: "t1", data: "ls -la   [A done" }]);
    expect(savedHistory().at(-1)?.map((e) => e.text)).toEqual(["ls -la\r\n\u001b[A done"]);
  });

  it("delivers to the pane active when the transcript arrives", async () => {
    const { rerender } = render(<View name="a" pane="t1" />);
    await flush();
    fireEvent.click(mic("a"));
    await flush();
    fireEvent.click(mic("a"));
    await flush();
    rerender(<View name="a" pane="t2" />);
    transcript.resolve("hello");
    await flush();
    expect(fakePlatform.callsOf("write_pty")).toEqual([{ id: "t2", data: "hello" }]);
  });

  it.each([
    ["empty transcript", "   ", null, "No speech detected.", false],
    ["no pane, clipboard takes it", "hi", "clipboard", "No active terminal — transcript copied to clipboard.", true],
    ["no pane, clipboard refused", "hi", "refused", "No active terminal — transcript saved to history.", true],
  ])("%s", async (_, text, clipboard, banner, kept) => {
    const writeText = vi.fn(() => (clipboard === "refused" ? Promise.reject(new Error("NotAllowedError")) : Promise.resolve()));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    render(<View name="a" pane={clipboard ? null : "t1"} />);
    await flush();
    await record("a", text);
    expect(screen.getByRole("status").textContent).toContain(banner);
    expect(fakePlatform.callsOf("write_pty")).toEqual([]);
    if (clipboard) expect(writeText).toHaveBeenCalledWith("hi");
    expect(savedHistory()).toHaveLength(kept ? 1 : 0);
  });

  it("shows rejections as error banners that leave after 7 s; info banners leave after 3.5 s", async () => {
    vi.useFakeTimers();
    fakePlatform.fail("write_pty", "PTY not found");
    render(<View name="a" pane="t1" />);
    await flush();
    await record("a", "hello");
    expect(screen.getByRole("alert").textContent).toContain("PTY not found");
    expect(savedHistory()).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(6999));
    expect(screen.queryByRole("alert")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByRole("alert")).toBeNull();

    fakePlatform.fail("stt_start", "Not recording");
    fireEvent.click(mic("a"));
    await flush();
    expect(phaseOf("a")).toBe("idle");
    fireEvent.click(within(screen.getByRole("alert")).getByTitle("Dismiss"));
    expect(screen.queryByRole("alert")).toBeNull();

    fakePlatform.handle("stt_start", () => null);
    await record("a", "");
    await act(async () => vi.advanceTimersByTime(3499));
    expect(screen.queryByRole("status")).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("dictation shortcut", () => {
  it("toggle: a press starts, the next stops, a press while transcribing does nothing", async () => {
    render(<View name="a" pane="t1" />);
    await flush();
    expect(fakePlatform.shortcuts.has(ACCEL)).toBe(true);
    act(() => fakePlatform.pressShortcut(ACCEL, "Pressed"));
    await flush();
    act(() => fakePlatform.pressShortcut(ACCEL, "Released"));
    expect(phaseOf("a")).toBe("recording");
    act(() => fakePlatform.pressShortcut(ACCEL, "Pressed"));
    await flush();
    expect(phaseOf("a")).toBe("transcribing");
    act(() => fakePlatform.pressShortcut(ACCEL, "Pressed"));
    await flush();
    expect(fakePlatform.callsOf("stt_start")).toHaveLength(1);
    expect(fakePlatform.callsOf("stt_stop")).toHaveLength(1);
  });

  it("push-to-talk: records while held; a release before the start answers is ignored", async () => {
    setConfig("ptt");
    render(<View name="a" pane="t1" />);
    await flush();
    act(() => fakePlatform.pressShortcut(ACCEL, "Pressed"));
    await flush();
    act(() => fakePlatform.pressShortcut(ACCEL, "Released"));
    await flush();
    expect(fakePlatform.callsOf("stt_stop")).toHaveLength(1);
    transcript.resolve("one");
    await flush();

    const started = deferred<null>();
    fakePlatform.handle("stt_start", () => started.promise);
    act(() => fakePlatform.pressShortcut(ACCEL, "Pressed"));
    act(() => fakePlatform.pressShortcut(ACCEL, "Released"));
    started.resolve(null);
    await flush();
    expect(phaseOf("a")).toBe("recording");
    expect(fakePlatform.callsOf("stt_stop")).toHaveLength(1);
    transcript = deferred<string>();
    act(() => fakePlatform.pressShortcut(ACCEL, "Pressed")); // recording: a press does nothing
    act(() => fakePlatform.pressShortcut(ACCEL, "Released"));
    await flush();
    expect(phaseOf("a")).toBe("transcribing");
    act(() => fakePlatform.pressShortcut(ACCEL, "Pressed"));
    await flush();
    expect(fakePlatform.callsOf("stt_start")).toHaveLength(2);
  });

  it("has one owner: presses reach the shown view only, and a view that leaves keeps the next one's grab", async () => {
    const { rerender } = render(
      <>
        <View name="a" pane="t1" shown />
        <View name="b" pane="t2" shown={false} />
      </>,
    );
    await flush();
    act(() => fakePlatform.pressShortcut(ACCEL));
    await flush();
    expect([phaseOf("a"), phaseOf("b")]).toEqual(["recording", "idle"]);

    rerender(
      <>
        <View name="a" pane="t1" shown={false} />
        <View name="b" pane="t2" shown />
      </>,
    );
    await flush();
    act(() => fakePlatform.pressShortcut(ACCEL));
    await flush();
    expect([phaseOf("a"), phaseOf("b")]).toEqual(["recording", "recording"]);
    rerender(<View name="b" pane="t2" shown />); // a goes away
    await flush();
    expect(fakePlatform.shortcuts.has(ACCEL)).toBe(true);
    expect(fakePlatform.callsOf("plugin:global-shortcut|register")).toHaveLength(1);
  });

  it("a view leaving after the next one took the shortcut leaves the grab in place", async () => {
    const { rerender } = render(<View name="a" pane="t1" shown />);
    await flush();
    rerender(
      <>
        <View name="a" pane="t1" shown />
        <View name="b" pane="t2" shown />
      </>,
    );
    await flush();
    rerender(
      <>
        <View name="a" pane="t1" shown={false} />
        <View name="b" pane="t2" shown />
      </>,
    );
    await flush();
    expect(fakePlatform.shortcuts.has(ACCEL)).toBe(true);
    act(() => fakePlatform.pressShortcut(ACCEL));
    await flush();
    expect([phaseOf("a"), phaseOf("b")]).toEqual(["idle", "recording"]);
  });

  it("a registration answered late serves the view shown by then, or is undone when none is", async () => {
    const answer = deferred<null>();
    fakePlatform.handle("plugin:global-shortcut|register", (a) => {
      fakePlatform.shortcuts.add(String(a.shortcut));
      return answer.promise;
    });
    const { rerender } = render(
      <>
        <View name="a" pane="t1" shown />
        <View name="b" pane="t2" shown={false} />
      </>,
    );
    await act(async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    });
    rerender(
      <>
        <View name="a" pane="t1" shown={false} />
        <View name="b" pane="t2" shown />
      </>,
    );
    answer.resolve(null);
    await flush();
    expect(fakePlatform.shortcuts.has(ACCEL)).toBe(true);
    act(() => fakePlatform.pressShortcut(ACCEL));
    await flush();
    expect([phaseOf("a"), phaseOf("b")]).toEqual(["idle", "recording"]);

    rerender(
      <>
        <View name="a" pane="t1" shown={false} />
        <View name="b" pane="t2" shown={false} />
      </>,
    );
    await flush();
    expect(fakePlatform.shortcuts.has(ACCEL)).toBe(false);
  });

  it("registers nothing for a blank shortcut or without settings; a failed registration only logs", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    setConfig("toggle", "  ");
    const { unmount } = render(<View name="a" pane="t1" />);
    await flush();
    unmount();
    fakePlatform.fail("stt_get_config", "broken");
    render(<View name="b" pane="t1" />);
    await flush();
    expect(fakePlatform.callsOf("plugin:global-shortcut|register")).toHaveLength(0);
    cleanup();
    setConfig("toggle");
    fakePlatform.fail("plugin:global-shortcut|register", "taken");
    render(<View name="c" pane="t1" />);
    await flush();
    expect(log.mock.calls.map((c) => String(c[0]))).toEqual(["[stt] reading the settings failed", "[stt] shortcut registration failed"]);
    fireEvent.click(mic("c"));
    await flush();
    expect(phaseOf("c")).toBe("recording");
    log.mockRestore();
  });
});

describe("dictation history", () => {
  it("is one list for all views, read once, cut at 50, saved whole", async () => {
    stored = JSON.stringify(Array.from({ length: 50 }, (_, i) => ({ text: `old${i}`, timestamp: Date.now() - i * 1000 })));
    render(
      <>
        <View name="a" pane="t1" shown />
        <View name="b" pane="t2" shown={false} />
      </>,
    );
    await flush();
    expect(fakePlatform.callsOf("load_app_data")).toEqual([{ key: "stt-history" }]);
    await record("a", "from a");
    await record("b", "from b");
    const last = savedHistory().at(-1)!;
    expect(last).toHaveLength(50);
    expect(last.slice(0, 3).map((e) => e.text)).toEqual(["from b", "from a", "old0"]);
    expect(last.at(-1)?.text).toBe("old47");
  });

  it("corrupt stored text reads as empty and is overwritten by the next transcript", async () => {
    stored = "{not json";
    render(<View name="a" pane="t1" />);
    await flush();
    fireEvent.click(screen.getByTitle("STT history"));
    expect(screen.getByText("No transcriptions yet")).toBeTruthy();
    expect(screen.queryByText("Clear")).toBeNull();
    await record("a", "fresh");
    expect(JSON.parse(stored!)).toEqual([{ text: "fresh", timestamp: expect.any(Number) }]);
  });

  it("a row types its text into the active pane and lights up for 1.2 s; Clear saves an empty list", async () => {
    stored = JSON.stringify([{ text: "  echo hi\n", timestamp: Date.now() - 61_000 }, { text: "   ", timestamp: 1 }]);
    const { rerender } = render(<View name="a" pane="t1" />);
    await flush();
    expect(document.querySelector("[data-slot=history-dot]")).not.toBeNull();
    vi.useFakeTimers();
    fireEvent.click(screen.getByTitle("STT history"));
    const rows = screen.getAllByTitle("Click to insert into terminal");
    expect(rows.map((r) => r.textContent)).toEqual(["echo hi1m ago"]);
    fireEvent.click(rows[0]);
    expect(fakePlatform.callsOf("write_pty")).toEqual([{ id: "t1", data: "  echo hi " }]);
    expect(rows[0].dataset.highlighted).toBe("true");
    act(() => vi.advanceTimersByTime(1200));
    expect(rows[0].dataset.highlighted).toBe("false");

    rerender(<View name="a" pane={null} />);
    fireEvent.click(rows[0]);
    expect(fakePlatform.callsOf("write_pty")).toHaveLength(1);
    expect(rows[0].dataset.highlighted).toBe("false");

    fireEvent.click(screen.getByText("Clear"));
    expect(stored).toBe("[]");
    expect(screen.queryByText("STT History")).toBeNull();
    expect(document.querySelector("[data-slot=history-dot]")).toBeNull();
  });

  it("closes on a press outside and keeps 8 px inside a narrow window", async () => {
    render(<View name="a" pane="t1" />);
    await flush();
    Object.defineProperty(window, "innerWidth", { value: 300, configurable: true });
    fireEvent.click(screen.getByTitle("STT history"));
    const pop = document.querySelector<HTMLElement>("[data-slot=stt-history-popover]")!;
    expect(pop.style.left).toBe("8px");
    fireEvent.pointerDown(pop);
    expect(document.querySelector("[data-slot=stt-history-popover]")).not.toBeNull();
    fireEvent.pointerDown(document.body);
    expect(document.querySelector("[data-slot=stt-history-popover]")).toBeNull();
  });
});
