// Screenshots in the real window: the floating panel and its settings, tiles of the files in the
// screenshots folder, a tile dragged into a terminal, the annotation editor, and region capture
// through the overlay windows (found and driven with xdotool, since WebDriver drives only "main").
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { PNG } from "pngjs";
import { assert, assertEqual, test } from "./harness.mjs";
import { expectInk, expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { click } from "./spaces.support.mjs";
import { startTerminalApp, typeInto, waitForText } from "./terminal.support.mjs";

const panel = '[data-slot="screenshot-list"]';
const floatingButton = '[data-slot="screenshot-panel"] button[aria-label^="Screenshots ("]';
const tile = (name) => `[data-screenshot-tile$="/${name}"]`;
const shotsFolder = (app) => path.join(app.dataHome, "com.orlo.brivane-desktop", "screenshots");

async function withApp(options, fn) {
  const app = await startTerminalApp(options);
  try {
    await fn(app);
  } finally {
    await app.stop();
  }
}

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
