// Screenshots in the real window: the floating panel and its settings, tiles of the files in the
// screenshots folder, a tile dragged into a terminal, the annotation editor, and region capture
// through the overlay windows (found and driven with xdotool, since WebDriver drives only "main").
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { PNG } from "pngjs";
import { assert, assertEqual, test } from "./harness.mjs";
import { expectInk, expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { click } from "./spaces.support.mjs";
import { typeInto, waitForText, withTerminalApp as withApp } from "./terminal.support.mjs";

const panel = '[data-slot="screenshot-list"]';
const floatingButton = '[data-slot="screenshot-panel"] button[aria-label^="Screenshots ("]';
const tile = (name) => `[data-screenshot-tile$="/${name}"]`;
const shotsFolder = (app) => path.join(app.dataHome, "com.orlo.brivane-desktop", "screenshots");

/** A test image: a dark-to-light gradient with a red block whose place the test knows. */
function writePattern(file, width = 400, height = 240) {
  const png = new PNG({ width, height });
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      const red = x >= 40 && x < 120 && y >= 40 && y < 100;
      png.data[i] = red ? 220 : Math.round((x / width) * 160);
      png.data[i + 1] = red ? 30 : Math.round((y / height) * 160);
      png.data[i + 2] = red ? 30 : 90;
      png.data[i + 3] = 255;
    }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, PNG.sync.write(png));
  return png;
}

async function openPanel(app) {
  await click(app, floatingButton);
  await (await app.browser.$(panel)).waitForExist({ timeout: 5000 });
}

/** Presses the left button over the element, moves by (dx, dy) in steps and releases. */
async function dragBy(app, selector, dx, dy, to) {
  const el = await app.browser.$(selector);
  await el.waitForExist({ timeout: 10000 });
  const actions = [
    { type: "pointerMove", origin: el, x: 0, y: 0 },
    { type: "pointerDown", button: 0 },
    { type: "pointerMove", origin: "pointer", x: Math.round(dx / 4), y: Math.round(dy / 4), duration: 50 },
  ];
  if (to) actions.push({ type: "pointerMove", origin: await app.browser.$(to), x: 0, y: 0, duration: 100 });
  else actions.push({ type: "pointerMove", origin: "pointer", x: dx - Math.round(dx / 4), y: dy - Math.round(dy / 4), duration: 100 });
  actions.push({ type: "pointerUp", button: 0 });
  await app.browser.performActions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }]);
  await app.browser.releaseActions();
}

test("the panel opens empty, and the settings change the capture shortcut", () =>
  withApp({}, async (app) => {
    await openPanel(app);
    await expectOnScreen(app, panel, "no screenshots yet", { name: "screenshots-empty" });
    await expectOnScreen(app, panel, "select region Ctrl+Shift+S", { name: "screenshots-capture-button" });

    await click(app, 'button[aria-label="Settings"]');
    await click(app, '//div[@role="dialog"]//nav//button[normalize-space(.)="Screenshots"]');
    const field = await app.browser.$('input[aria-label="Capture shortcut"]');
    await field.click();
    await app.browser.keys(["Control", "Alt", "k"]);
    await app.browser.releaseActions();
    await app.browser.waitUntil(async () => (await field.getValue()) === "CommandOrControl+Alt+K", { timeout: 5000 });
    await expectOnScreen(app, 'input[aria-label="Capture shortcut"]', /rol\s*\+\s*Alt\s*\+\s*K/, { name: "screenshots-settings-field" });
    await click(app, '//div[@role="dialog"]//button[normalize-space(.)="Save"]');
    const stored = path.join(app.dataHome, "com.orlo.brivane-desktop", "screenshot-shortcut.dat");
    await app.browser.waitUntil(() => fs.existsSync(stored) && fs.readFileSync(stored, "utf8") === "CommandOrControl+Alt+K", {
      timeout: 5000,
      timeoutMsg: "the shortcut was not stored",
    });
    await app.browser.keys("Escape");
    await (await app.browser.$('[role="dialog"]')).waitForExist({ reverse: true, timeout: 5000 });
    await openPanel(app);
    await expectOnScreen(app, panel, "select region Ctrl+Alt+K", { name: "screenshots-new-shortcut" });
  }));

/** A folder with a stub xdg-open that writes its arguments to a file. */
function stubOpener(dir) {
  const bin = path.join(dir, "bin");
  fs.mkdirSync(bin, { recursive: true });
  const log = path.join(dir, "opened.txt");
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${log}'\n`, { mode: 0o755 });
  return { bin, log };
}

test("a tile shows its image, drags its path into a terminal, reveals its folder and is deleted", async () => {
  const scratch = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR ?? "/tmp"), "shots-"));
  // A data folder with a space, so the typed path must be quoted to reach ls whole.
  const dataHome = path.join(scratch, "my data");
  const folder = path.join(dataHome, "com.orlo.brivane-desktop", "screenshots");
  const name = "screenshot_1700000000000.png";
  writePattern(path.join(folder, name));
  const dayAgo = new Date(Date.now() - 25 * 3600 * 1000);
  fs.utimesSync(path.join(folder, name), dayAgo, dayAgo);
  const opener = stubOpener(scratch);
  try {
    await withApp({ bin: opener.bin, env: { XDG_DATA_HOME: dataHome } }, async (app) => {
      // The pane takes "ls -l " first: typing clicks into it, which closes the panel.
      await waitForText(app, "pane-a", (t) => /[$#]$/.test(t), "the prompt");
      await typeInto(app, "pane-a", "ls -l ");
      await openPanel(app);
      const shot = await expectInk(app, tile(name), 0.3, { name: "screenshots-tile", what: "the tile shows its image" });
      saveShot(shot, "screenshots-tile");
      await expectOnScreen(app, `${tile(name)} [data-slot="tile-age"]`, /1d ago/, { name: "screenshots-tile-age" });

      await dragBy(app, tile(name), 40, 0, '[data-pane-id="pane-a"] [data-pane-body]');
      await waitForText(app, "pane-a", (t) => t.replace(/\n/g, "").includes(`'${path.join(folder, name)}'`), "the quoted path typed into the pane");
      // The drop gave the pane the keyboard focus.
      await app.browser.keys("Enter");
      const text = await waitForText(app, "pane-a", (t) => /\n-rw/.test(t) && /[$#]$/.test(t), "the listing of the file");
      assert(!text.includes("No such file"), `ls found the file:\n${text}`);
      await expectOnScreen(app, '[data-pane-id="pane-a"] [data-pane-body]', /\s\d{3,5}\s+[A-Z][a-z]{2}\s+\d{1,2}\s/, { name: "screenshots-ls" });

      // Hover shows the tile's buttons; reveal opens the folder, delete removes the file.
      assert(await (await app.browser.$(panel)).isExisting(), "the panel stays open through the drag");
      await (await app.browser.$(tile(name))).moveTo();
      await click(app, `${tile(name)} button[aria-label="Reveal in Explorer"]`);
      await app.browser.waitUntil(() => fs.existsSync(opener.log), { timeout: 10000, timeoutMsg: "nothing was opened" });
      assertEqual(fs.readFileSync(opener.log, "utf8").trim(), folder, "the opened folder");
      await click(app, `${tile(name)} button[aria-label="Delete"]`);
      await expectOnScreen(app, panel, "no screenshots yet", { name: "screenshots-deleted" });
      assert(!fs.existsSync(path.join(folder, name)), "the file is deleted");
    });
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

test("a rectangle drawn in the editor changes only its outline's pixels", () =>
  withApp({}, async (app) => {
    const name = "screenshot_1700000000001.png";
    const file = path.join(shotsFolder(app), name);
    const before = writePattern(file);
    await openPanel(app);
    await expectInk(app, tile(name), 0.3, { name: "screenshots-editor-tile" });
    await (await app.browser.$(tile(name))).moveTo();
    await click(app, `${tile(name)} button[aria-label="Edit / annotate"]`);
    const canvas = '[data-slot="annotation-editor"] canvas';
    await expectInk(app, canvas, 0.5, { name: "screenshots-editor-image", what: "the editor shows the image" });
    await click(app, 'button[aria-label="Rectangle"]');
    const box = await app.browser.execute((sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width };
    }, canvas);
    assertEqual(Math.round(box.width), 400, "the canvas is shown at the image's size");
    // From image pixel (200, 120) to (300, 200), in the window's coordinates.
    const el = await app.browser.$(canvas);
    await app.browser.performActions([
      {
        type: "pointer",
        id: "mouse",
        parameters: { pointerType: "mouse" },
        actions: [
          { type: "pointerMove", origin: el, x: 0, y: 0 },
          { type: "pointerMove", origin: "viewport", x: Math.round(box.left + 200), y: Math.round(box.top + 120) },
          { type: "pointerDown", button: 0 },
          { type: "pointerMove", origin: "viewport", x: Math.round(box.left + 250), y: Math.round(box.top + 160), duration: 50 },
          { type: "pointerMove", origin: "viewport", x: Math.round(box.left + 300), y: Math.round(box.top + 200), duration: 50 },
          { type: "pointerUp", button: 0 },
        ],
      },
    ]);
    await app.browser.releaseActions();
    saveShot(await screenshotOf(app, '[data-slot="annotation-editor"]'), "screenshots-editor-drawn");
    const mtime = fs.statSync(file).mtimeMs;
    // The page's own encoding of the canvas: the file saved from the image thread holds the same.
    const shown = await app.browser.execute((sel) => document.querySelector(sel).toDataURL("image/png"), canvas);
    await click(app, 'button[aria-label="Save"]');
    await (await app.browser.$('[data-slot="annotation-editor"]')).waitForExist({ reverse: true, timeout: 10000 });
    assert(fs.statSync(file).mtimeMs >= mtime, "the file was written");
    const saved = fs.readFileSync(file);
    assert(saved.equals(Buffer.from(shown.slice(shown.indexOf(",") + 1), "base64")), "the saved file is the canvas's PNG");
    const after = PNG.sync.read(saved);
    assertEqual([after.width, after.height], [400, 240], "the saved size");
    // Every changed pixel lies on the outline (5 px wide, with its rounded corners and smoothing).
    let changed = 0;
    let green = 0;
    for (let y = 0; y < 240; y++)
      for (let x = 0; x < 400; x++) {
        const i = (y * 400 + x) * 4;
        const diff = [0, 1, 2].some((c) => Math.abs(after.data[i + c] - before.data[i + c]) > 2);
        if (!diff) continue;
        changed++;
        const nearX = Math.min(Math.abs(x - 200), Math.abs(x - 300)) <= 4 && y >= 116 && y <= 204;
        const nearY = Math.min(Math.abs(y - 120), Math.abs(y - 200)) <= 4 && x >= 196 && x <= 304;
        assert(nearX || nearY, `pixel (${x}, ${y}) changed away from the outline`);
        if (after.data[i] === 0x22 && after.data[i + 1] === 0xc5 && after.data[i + 2] === 0x5e) green++;
      }
    assert(green > 2 * (100 + 80) * 3, `the outline is drawn in green (${green} green pixels, ${changed} changed)`);
    // The panel reloads the tile from the new file.
    saveShot(await expectInk(app, tile(name), 0.3, { name: "screenshots-editor-reloaded" }), "screenshots-editor-reloaded");
  }));

test("delete all screenshots empties the folder", () =>
  withApp({}, async (app) => {
    const folder = shotsFolder(app);
    for (let i = 0; i < 25; i++) writePattern(path.join(folder, `screenshot_17000000000${String(i).padStart(2, "0")}.png`), 8, 8);
    fs.writeFileSync(path.join(folder, "notes.txt"), "kept");
    await click(app, 'button[aria-label="Settings"]');
    await click(app, '//div[@role="dialog"]//nav//button[normalize-space(.)="Screenshots"]');
    await expectOnScreen(app, '[role="dialog"]', /\d+(\.\d)? KB on disk/, { name: "screenshots-size" });
    await click(app, '//div[@role="dialog"]//button[normalize-space(.)="Delete all screenshots"]');
    // The button stays armed for 3 s only: clicked again at once, without reading the screen first.
    await click(app, '//div[@role="dialog"]//button[normalize-space(.)="Click again to confirm"]');
    await expectOnScreen(app, '[role="dialog"]', "0 B on disk", { name: "screenshots-emptied" });
    assertEqual(fs.readdirSync(folder), ["notes.txt"], "what is left in the folder");
  }));

/** An X server of the test's own, on a display number it picks, with no window manager. */
async function startXServer(size) {
  const server = spawn("Xvfb", ["-displayfd", "3", "-noreset", "-screen", "0", `${size}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let out = "";
    server.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(`:${out.trim()}`);
    });
    server.on("exit", () => reject(new Error("Xvfb ended before it named its display")));
  });
  const killOnExit = () => server.kill();
  process.once("exit", killOnExit);
  return {
    display,
    x: (cmd, ...args) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: display }, encoding: "utf8" }),
    stop() {
      process.off("exit", killOnExit);
      server.kill();
    },
  };
}

/** The root background: a 16 × 8 two-colour bitmap, tiled from the screen's corner. */
const PATTERN_ROWS = [0x0ff0, 0x3333, 0x5555, 0xff00, 0x00ff, 0x8001, 0x3c3c, 0x6996];
const patternIsFg = (x, y) => ((PATTERN_ROWS[y % 8] >> (x % 16)) & 1) === 1;
function writeXbm(file) {
  const bytes = PATTERN_ROWS.flatMap((r) => [r & 255, r >> 8]).map((b) => "0x" + b.toString(16).padStart(2, "0"));
  fs.writeFileSync(file, `#define p_width 16\n#define p_height 8\nstatic unsigned char p_bits[] = {\n${bytes.join(", ")}};\n`);
}

/** The ids of the overlay windows on the display, with their geometry from the X server. */
function overlayWindows(x) {
  let ids = [];
  try {
    ids = x("xdotool", "search", "--onlyvisible", "--name", "^Screenshot$").trim().split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits with 1 when it finds nothing
  }
  return ids.map((id) => {
    const info = x("xwininfo", "-id", id);
    const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
    return { id, x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
  });
}

test("region capture: an overlay per monitor, a dragged region saved pixel for pixel, Escape cancels", async () => {
  const xs = await startXServer("3840x2160");
  const scratch = fs.mkdtempSync(path.join(fs.realpathSync(process.env.TMPDIR ?? "/tmp"), "capture-"));
  try {
    const xbm = path.join(scratch, "pattern.xbm");
    writeXbm(xbm);
    xs.x("xsetroot", "-bitmap", xbm, "-fg", "#ff0000", "-bg", "#0000ff");
    // Two monitors: the first takes the screen's output, so the automatic whole-screen one goes.
    const monitors = [
      { x: 0, y: 0, width: 1920, height: 2160 },
      { x: 1920, y: 540, width: 1920, height: 1080 },
    ];
    monitors.forEach((m, i) =>
      xs.x("xrandr", "--setmonitor", `TEST-${i}`, `${m.width}/480x${m.height}/270+${m.x}+${m.y}`, i === 0 ? "screen" : "none"),
    );
    await withApp({ env: { DISPLAY: xs.display } }, async (app) => {
      const folder = shotsFolder(app);
      await openPanel(app);
      await click(app, `//div[@data-slot="screenshot-list"]//button[starts-with(normalize-space(.), "select region")]`);
      let overlays = [];
      await app.browser.waitUntil(async () => (overlays = overlayWindows(xs.x)).length === 2, { timeout: 10000, timeoutMsg: "no overlay per monitor" });
      const geometry = overlays.map(({ x, y, width, height }) => ({ x, y, width, height })).sort((a, b) => a.x - b.x);
      assertEqual(geometry, monitors, "the overlay windows");
      await expectOnScreen(app, panel, "waiting for selection...", { name: "capture-waiting" });

      // Drag a region on the second monitor, clear of the main window.
      const [left, top, width, height] = [3300, 1300, 201, 99];
      await new Promise((r) => setTimeout(r, 500));
      xs.x("xdotool", "mousemove", String(left), String(top), "sleep", "0.1", "mousedown", "1", "mousemove", String(left + 50), String(top + 30),
        "sleep", "0.1", "mousemove", String(left + width), String(top + height), "sleep", "0.1", "mouseup", "1");
      let files = [];
      const saved = () => (fs.existsSync(folder) ? fs.readdirSync(folder).filter((f) => /^screenshot_\d+\.png$/.test(f)) : []);
      await app.browser.waitUntil(() => (files = saved()).length === 1, {
        timeout: 10000,
        timeoutMsg: "no screenshot was saved",
      });
      assertEqual(overlayWindows(xs.x), [], "the overlays after the save");
      const png = PNG.sync.read(fs.readFileSync(path.join(folder, files[0])));
      assertEqual([png.width, png.height], [width, height], "the saved size");
      let wrong = 0;
      for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++) {
          const fg = patternIsFg(left + x, top + y);
          const want = fg ? [255, 0, 0, 255] : [0, 0, 255, 255];
          const i = (y * width + x) * 4;
          if (want.some((v, c) => png.data[i + c] !== v)) wrong++;
        }
      if (wrong) saveShot(png, "capture-saved-region");
      assertEqual(wrong, 0, "pixels that differ from the screen's pattern");
      await expectInk(app, tile(files[0]), 0.3, { name: "capture-tile", what: "the new screenshot's tile shows" });
      await expectOnScreen(app, panel, "select region", { name: "capture-done" });

      // A second capture, cancelled by Escape on the overlay.
      await click(app, `//div[@data-slot="screenshot-list"]//button[starts-with(normalize-space(.), "select region")]`);
      await app.browser.waitUntil(async () => overlayWindows(xs.x).length === 2, { timeout: 10000, timeoutMsg: "no overlays the second time" });
      await new Promise((r) => setTimeout(r, 500));
      xs.x("xdotool", "key", "Escape");
      await app.browser.waitUntil(async () => overlayWindows(xs.x).length === 0, { timeout: 10000, timeoutMsg: "Escape left the overlay open" });
      await expectOnScreen(app, panel, "select region", { name: "capture-cancelled" });
      assertEqual(fs.readdirSync(folder), files, "files after the cancel");
    });
  } finally {
    xs.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}, { timeoutMs: 180000 });
