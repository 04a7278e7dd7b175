// Region capture's overlay windows in the real program: one "Screenshot" window exactly on each
// XRandR monitor, Escape on the last one cancels, and a save closes them before it copies the
// screen. The test splits the display into two monitors (xrandr --setmonitor) and puts them
// back afterwards.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { appTest, assert, assertEqual, tempDir } from "./harness.mjs";

const x = (cmd, args) => execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function screenSize() {
  const [w, h] = x("xdotool", ["getdisplaygeometry"]).split(/\s+/).map(Number);
  return { w, h };
}

// Two monitors side by side; the first takes the screen's output, so the automatic one goes.
function splitMonitors() {
  const { w, h } = screenSize();
  const output = x("xrandr", []).split("\n").find((l) => / connected/.test(l)).split(" ")[0];
  const half = Math.floor(w / 2);
  x("xrandr", ["--setmonitor", "E2E-LEFT", `${half}/300x${h}/300+0+0`, output]);
  x("xrandr", ["--setmonitor", "E2E-RIGHT", `${w - half}/300x${h}/300+${half}+0`, "none"]);
  return [
    { x: 0, y: 0, w: half, h },
    { x: half, y: 0, w: w - half, h },
  ];
}

function restoreMonitors() {
  for (const name of ["E2E-RIGHT", "E2E-LEFT"]) {
    try {
      x("xrandr", ["--delmonitor", name]);
    } catch {
      // not there
    }
  }
}

// The visible "Screenshot" windows with their geometry as the X server reports it.
function overlayWindows() {
  let ids = [];
  try {
    ids = x("xdotool", ["search", "--onlyvisible", "--name", "^Screenshot$"]).split("\n").filter(Boolean);
  } catch {
    return [];
  }
  return ids.map((id) => {
    const g = Object.fromEntries(
      x("xdotool", ["getwindowgeometry", "--shell", id]).split("\n").map((l) => l.split("=")),
    );
    return { x: Number(g.X), y: Number(g.Y), w: Number(g.WIDTH), h: Number(g.HEIGHT) };
  });
}

async function waitFor(what, check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const byX = (a, b) => a.x - b.x;

// Raw RGB bytes of a rectangle of the screen, or of a PNG file.
function screenRgb(r) {
  return execFileSync("import", ["-window", "root", "-crop", `${r.w}x${r.h}+${r.x}+${r.y}`, "-depth", "8", "rgb:-"], {
    maxBuffer: 1 << 28,
  });
}
function fileRgb(file) {
  return execFileSync("convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 1 << 28 });
}

appTest("overlay windows lie on their monitors; Escape cancels; a save closes them and then copies", async (app) => {
  const monitors = splitMonitors();
  try {
    await app.run(() => {
      window.__shots = { saved: [], cancelled: 0 };
      window.__BRIVANE__.listen("screenshot-saved", (p) => window.__shots.saved.push(p));
      window.__BRIVANE__.listen("screenshot-cancelled", () => window.__shots.cancelled++);
    });
    // A part of window "main" as it is before any overlay opens: something that is not black.
    const main = x("xdotool", ["search", "--onlyvisible", "--name", "^Brivane$"]).split("\n")[0];
    const g = Object.fromEntries(x("xdotool", ["getwindowgeometry", "--shell", main]).split("\n").map((l) => l.split("=")));
    const region = { x: Number(g.X) + 20, y: Number(g.Y) + 5, w: 300, h: 120 };
    const home = monitors.find((m) => region.x >= m.x && region.x < m.x + m.w);
    const before = screenRgb(region);

    assertEqual(await app.invoke("prepare_region_screenshot"), { ok: true, value: null }, "prepare");
    const open = await waitFor("two overlay windows", () => {
      const w = overlayWindows();
      return w.length === 2 ? w : null;
    });
    assertEqual(open.sort(byX), monitors, "overlay geometry");
    // Without a compositor each overlay shows its monitor's image beneath the page, not black
    // (once the page has loaded and the window has painted).
    await sleep(1500);
    const shotsDir = path.join(tempDir("brivane-shots-"), "overlay.png");
    execFileSync("import", ["-window", "root", "-resize", "25%", shotsDir]);
    fs.copyFileSync(shotsDir, path.join(process.env.BRIVANE_E2E_SHOTS ?? "/tmp", "screenshot-overlays-open.png"));
    assert(!before.every((b) => b === 0), "window main is black");
    const shown = screenRgb(region);
    assert(!shown.every((b) => b === 0), "the overlay shows black where the screen was");

    // Escape reaches the last overlay built.
    x("xdotool", ["key", "Escape"]);
    await waitFor("the overlays to close on Escape", () => overlayWindows().length === 0);
    await waitFor("screenshot-cancelled", async () => (await app.run(() => window.__shots.cancelled)).value === 1);

    // Prepare again, then a save of the region, selected on its monitor's overlay.
    assertEqual(await app.invoke("prepare_region_screenshot"), { ok: true, value: null }, "prepare again");
    await waitFor("two overlay windows again", () => overlayWindows().length === 2);
    const selection = {
      offsetX: home.x, offsetY: 0, monitorWidth: home.w, monitorHeight: home.h,
      canvasWidth: home.w, canvasHeight: home.h,
      x: region.x - home.x, y: region.y, width: region.w, height: region.h,
    };
    const saved = await app.invoke("save_region_screenshot", { selection });
    assert(saved.ok, "save failed: " + JSON.stringify(saved));
    assertEqual(overlayWindows().length, 0, "overlays left after the save");
    assert(fs.existsSync(saved.value), "no file at " + saved.value);
    // The copy shows the screen as it is without the overlays (the window may have been redrawn
    // meanwhile, so the screen after the save is the reference).
    assert(fileRgb(saved.value).equals(screenRgb(region)), "the saved pixels differ from the screen without overlays");
    await waitFor("screenshot-saved", async () => (await app.run(() => window.__shots.saved)).value[0] === saved.value);
    assertEqual((await app.run(() => window.__shots.cancelled)).value, 1, "cancel events");
  } finally {
    restoreMonitors();
  }
});

// Reveal: with no file manager on the session bus, the folder opens through xdg-open (a stub on
// PATH here that notes its arguments); "open_path" stays refused.
const stubBin = tempDir("brivane-stub-");
const opened = path.join(stubBin, "opened.txt");
fs.writeFileSync(path.join(stubBin, "xdg-open"), `#!/bin/sh\nprintf '%s|' "$@" > '${opened}.tmp'\nmv '${opened}.tmp' '${opened}'\n`, {
  mode: 0o755,
});
appTest(
  "reveal opens the screenshot's folder; open_path is refused",
  async (app) => {
    const folder = path.join(app.dataHome, "com.orlo.brivane-desktop", "screenshots");
    fs.mkdirSync(folder, { recursive: true });
    const file = path.join(folder, "screenshot_1.png");
    fs.writeFileSync(file, "png");
    assertEqual(await app.invoke("plugin:opener|reveal_item_in_dir", { path: file }), { ok: true, value: null }, "reveal");
    await waitFor("xdg-open to run", () => fs.existsSync(opened));
    assertEqual(fs.readFileSync(opened, "utf8"), folder + "|", "opened folder");
    const missing = await app.invoke("plugin:opener|reveal_item_in_dir", { path: path.join(folder, "gone.png") });
    assertEqual(missing.ok, false, "reveal of a missing file");
    assertEqual(
      await app.invoke("plugin:opener|open_path", { path: folder }),
      { ok: false, value: "Command plugin:opener|open_path not allowed by ACL" },
      "open_path",
    );
  },
  { env: { PATH: `${stubBin}:${process.env.PATH}` } },
);
