import { describe, expect, it } from "vitest";
import {
  addHistoryEntry,
  ageText,
  HISTORY_LIMIT,
  METER_WEIGHTS,
  meterBarHeight,
  parseHistory,
  popoverPosition,
  shortcutAction,
  type DictationPhase,
} from "./dictationRules";
import { downloadLabel, progressPercent, sizesText, withInstalledModel } from "./sttSettingsRules";
import type { SttConfig } from "./sttTypes";

describe("shortcut actions", () => {
  it.each<[string, DictationPhase, "Pressed" | "Released", string | null]>([
    ["toggle", "idle", "Pressed", "start"],
    ["toggle", "recording", "Pressed", "stop"],
    ["toggle", "transcribing", "Pressed", null],
    ["toggle", "recording", "Released", null],
    ["ptt", "idle", "Pressed", "start"],
    ["ptt", "recording", "Pressed", null],
    ["ptt", "transcribing", "Pressed", null],
    ["ptt", "recording", "Released", "stop"],
    ["ptt", "idle", "Released", null],
    ["hold", "recording", "Pressed", "stop"], // any mode but "ptt" toggles
  ])("%s, %s, %s → %s", (mode, phase, state, action) => {
    expect(shortcutAction(mode, phase, state)).toBe(action);
  });
});

describe("level meter", () => {
  it("is flat at level 0, full at 1/6 and above, and proportional between", () => {
    for (const w of METER_WEIGHTS) {
      expect(meterBarHeight(0, w)).toBe(3);
      expect(meterBarHeight(1 / 6, w)).toBeCloseTo(32 * w);
      expect(meterBarHeight(5, w)).toBeCloseTo(32 * w);
    }
    // e = 0.6: 0.6 × 28 × 1 + 4
    expect(meterBarHeight(0.1, 1)).toBeCloseTo(20.8);
    // e = 0.03: below the 0.05 step, and below the 3 px floor
    expect(meterBarHeight(0.005, 1)).toBe(3);
  });
});

describe("history", () => {
  const now = 1_800_000_000_000;
  it.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1m"],
    [3599, "59m"],
    [3600, "1h"],
    [2 * 86400, "48h"],
  ])("an entry %i s old is %s", (seconds, text) => {
    expect(ageText(now, now - seconds * 1000)).toBe(text);
  });

  it("keeps the newest 50", () => {
    let list = Array.from({ length: HISTORY_LIMIT }, (_, i) => ({ text: `t${i}`, timestamp: i }));
    list = addHistoryEntry(list, "new", 99);
    expect(list).toHaveLength(50);
    expect(list[0]).toEqual({ text: "new", timestamp: 99 });
    expect(list.at(-1)?.text).toBe("t48");
  });

  it.each<[string | null, number]>([
    [null, 0],
    ["not json", 0],
    ['{"text":"a","timestamp":1}', 0],
    ['[{"text":"a","timestamp":1},{"timestamp":2},{"text":3,"timestamp":4},null,{"text":"b","timestamp":5}]', 2],
  ])("stored %s reads as %i entries", (stored, count) => {
    expect(parseHistory(stored)).toHaveLength(count);
  });
});

describe("history popover placement", () => {
  it.each([
    // button right edge, window width → left
    [900, 1280, 612],
    [100, 1280, 8], // would leave the window on the left
    [1300, 1280, 1280 - 8 - 288], // would leave it on the right
    [250, 300, 8],
    [30, 300, 8],
  ])("button at %i in a %i px window → %i", (right, width, left) => {
    expect(popoverPosition({ right, bottom: 36 }, width)).toEqual({ left, top: 40 });
  });
});

describe("speech settings texts", () => {
  it("labels the download button", () => {
    expect(downloadLabel(true, { progress: 0.5 }, false)).toBe("Downloading… 50%");
    expect(downloadLabel(true, { progress: 1, skipped: true }, true)).toBe("Downloading… 100%");
    expect(downloadLabel(false, null, true)).toBe("Re-download");
    expect(downloadLabel(false, null, false)).toBe("Download model");
    expect([progressPercent({ progress: 0.9234 }), progressPercent({ progress: 0.5 })]).toEqual(["92.3%", "50.0%"]);
  });

  it("shows sizes only with a total", () => {
    const mib = 1024 * 1024;
    expect(sizesText({ progress: 0.5, downloaded: 228 * mib, total: 456 * mib })).toBe("228.0 MB / 456.0 MB");
    expect(sizesText({ progress: 0, total: 456 * mib })).toBe("0.0 MB / 456.0 MB");
    expect(sizesText({ progress: 1, skipped: true })).toBeNull();
  });

  it("switches to the installed model only when it is ready and not already chosen", () => {
    const config: SttConfig = { model_path: "", device_name: null, mode: "toggle", shortcut_key: "X", language: "auto", engine_type: "whisper" };
    expect(withInstalledModel(config, { ready: false, model_dir: "/m" })).toBeNull();
    const switched = withInstalledModel(config, { ready: true, model_dir: "/m" });
    expect(switched).toEqual({ ...config, engine_type: "parakeet", model_path: "/m" });
    expect(withInstalledModel(switched!, { ready: true, model_dir: "/m" })).toBeNull();
  });
});
