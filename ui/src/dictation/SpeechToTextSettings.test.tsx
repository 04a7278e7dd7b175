import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { deferred, fakePlatform } from "../platform/fake";
import { SpeechToTextSettings } from "./SpeechToTextSettings";
import type { SttConfig } from "./sttTypes";

const MODEL_DIR = "/data/stt-model/parakeet-tdt-0.6b-v3-int8";
const whisperConfig: SttConfig = {
  model_path: "",
  device_name: null,
  mode: "toggle",
  shortcut_key: "CommandOrControl+Shift+Space",
  language: "auto",
  engine_type: "whisper",
};

const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
const saveButton = () => screen.getByRole("button", { name: /^(Save|Saving…|Saved)$/ });
const configured = () => fakePlatform.callsOf("stt_configure").map((a) => a.config as SttConfig);

let installed: boolean;
beforeEach(() => {
  fakePlatform.reset();
  installed = false;
  fakePlatform.handle("stt_get_config", () => whisperConfig);
  fakePlatform.handle("stt_list_devices", () => ["USB Mic", "Built-in"]);
  fakePlatform.handle("stt_check_parakeet", () => ({ ready: installed, model_dir: MODEL_DIR }));
  fakePlatform.handle("stt_configure", () => null);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("speech settings", () => {
  it.each(["status first", "settings first"])("switches to the installed model whichever answer comes %s", async (order) => {
    installed = true;
    const config = deferred<SttConfig>();
    const status = deferred<{ ready: boolean; model_dir: string }>();
    fakePlatform.handle("stt_get_config", () => config.promise);
    fakePlatform.handle("stt_check_parakeet", () => status.promise);
    render(<SpeechToTextSettings />);
    if (order === "status first") {
      status.resolve({ ready: true, model_dir: MODEL_DIR });
      await flush();
      config.resolve(whisperConfig);
    } else {
      config.resolve(whisperConfig);
      await flush();
      status.resolve({ ready: true, model_dir: MODEL_DIR });
    }
    await flush();
    expect(screen.getByText("Ready")).toBeTruthy();
    expect(screen.getByText(MODEL_DIR)).toBeTruthy();
    fireEvent.click(saveButton());
    await flush();
    expect(configured()).toEqual([{ ...whisperConfig, engine_type: "parakeet", model_path: MODEL_DIR }]);
  });

  it("downloads with progress and sizes, listening only while it runs, then offers Re-download", async () => {
    const done = deferred<string>();
    fakePlatform.handle("stt_download_parakeet", () => done.promise);
    render(<SpeechToTextSettings />);
    await flush();
    expect(screen.getByText("Not installed")).toBeTruthy();
    expect(fakePlatform.listenerCount("stt-download-progress")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Download model" }));
    await flush();
    expect(screen.getByRole("button", { name: "Downloading… 0%" })).toBeTruthy();
    const mib = 1024 * 1024;
    act(() => fakePlatform.emit("stt-download-progress", { progress: 0.5, downloaded: 228 * mib, total: 456 * mib }));
    expect(screen.getByRole("button", { name: "Downloading… 50%" })).toBeTruthy();
    expect(screen.getByText("228.0 MB / 456.0 MB")).toBeTruthy();
    expect(document.querySelector<HTMLElement>("[data-slot=download-progress]")!.style.width).toBe("50%");

    installed = true;
    act(() => fakePlatform.emit("stt-download-complete", null));
    done.resolve(MODEL_DIR);
    await flush();
    expect(fakePlatform.listenerCount("stt-download-progress")).toBe(0);
    expect(fakePlatform.listenerCount("stt-download-complete")).toBe(0);
    expect(screen.getByRole("button", { name: "Re-download" })).toBeTruthy();
    expect(screen.getByText("Ready")).toBeTruthy();
    fireEvent.click(saveButton());
    await flush();
    expect(configured()[0]).toMatchObject({ engine_type: "parakeet", model_path: MODEL_DIR });
  });

  it("shows a failed download and keeps the settings", async () => {
    fakePlatform.fail("stt_download_parakeet", "HTTP 500 Internal Server Error downloading Parakeet model");
    render(<SpeechToTextSettings />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Download model" }));
    await flush();
    expect(screen.getByText("Download failed: HTTP 500 Internal Server Error downloading Parakeet model")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Download model" })).toBeTruthy();
    expect(fakePlatform.listenerCount("stt-download-progress")).toBe(0);
    fireEvent.click(saveButton());
    await flush();
    expect(configured()).toEqual([whisperConfig]);
  });

  it.each([
    [{ key: " ", code: "Space", ctrlKey: true, shiftKey: true }, "CommandOrControl+Shift+Space"],
    [{ key: "a", code: "KeyA", altKey: true }, "Alt+A"],
    [{ key: "j", code: "KeyJ", metaKey: true }, "CommandOrControl+J"],
    [{ key: "Shift", code: "ShiftLeft", ctrlKey: true, shiftKey: true }, "CommandOrControl+Shift"],
    [{ key: "F5", code: "F5" }, null],
    [{ key: "a", code: "KeyA" }, null],
  ])("capturing %o gives %s", async (press, accelerator) => {
    render(<SpeechToTextSettings />);
    await flush();
    fireEvent.click(screen.getByText("Controls"));
    const field = screen.getByLabelText("Keyboard shortcut");
    fireEvent.focus(field);
    expect(screen.getByText("Press a combination (e.g. Ctrl+Shift+Space)…")).toBeTruthy();
    fireEvent.keyDown(field, press);
    expect((field as HTMLInputElement).value).toBe(accelerator ?? whisperConfig.shortcut_key);
  });

  it("saves microphone, language and mode choices; an unknown configured device is kept", async () => {
    vi.useFakeTimers();
    fakePlatform.handle("stt_get_config", () => ({ ...whisperConfig, device_name: "Gone Mic", language: "" }));
    const saving = deferred<null>();
    fakePlatform.handle("stt_configure", () => saving.promise);
    render(<SpeechToTextSettings />);
    await flush();
    fireEvent.click(screen.getByText("Controls"));
    expect((screen.getByLabelText("Language") as HTMLSelectElement).value).toBe("auto");
    fireEvent.change(screen.getByLabelText("Language"), { target: { value: "cs" } });
    fireEvent.click(screen.getByRole("button", { name: /Hold to talk \(PTT\)/ }));
    fireEvent.click(saveButton());
    await flush();
    expect(saveButton().textContent?.trim()).toBe("Saving…");
    expect((saveButton() as HTMLButtonElement).disabled).toBe(true);
    saving.resolve(null);
    await flush();
    expect(saveButton().textContent?.trim()).toBe("Saved");
    act(() => vi.advanceTimersByTime(2000));
    expect(saveButton().textContent?.trim()).toBe("Save");
    expect(configured()[0]).toEqual({ ...whisperConfig, device_name: "Gone Mic", language: "cs", mode: "ptt" });

    fakePlatform.handle("stt_configure", () => null);
    fireEvent.click(screen.getByText("Microphone"));
    const options = [...(screen.getByLabelText("Input device") as HTMLSelectElement).options].filter((o) => !o.hidden);
    expect(options.map((o) => o.textContent)).toEqual(["Default microphone", "USB Mic", "Built-in"]);
    fireEvent.change(screen.getByLabelText("Input device"), { target: { value: options[0].value } });
    fireEvent.click(saveButton());
    await flush();
    expect(configured()[1].device_name).toBeNull();
  });

  it("keeps the spinner without settings and offers only the default microphone without devices", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    fakePlatform.fail("stt_get_config", "broken");
    const { unmount } = render(<SpeechToTextSettings />);
    await flush();
    expect(screen.getByLabelText("Loading")).toBeTruthy();
    unmount();
    fakePlatform.handle("stt_get_config", () => whisperConfig);
    fakePlatform.fail("stt_list_devices", "no host");
    fakePlatform.fail("stt_check_parakeet", "no folder");
    render(<SpeechToTextSettings />);
    await flush();
    expect(screen.getByText("Not installed")).toBeTruthy();
    fireEvent.click(screen.getByText("Microphone"));
    expect([...(screen.getByLabelText("Input device") as HTMLSelectElement).options].map((o) => o.textContent)).toEqual(["Default microphone"]);
    expect(log).toHaveBeenCalledTimes(3);
    log.mockRestore();
  });
});
