// The app frame in the real window: the title bar renders in window "main" and its controls act on
// the real window (maximise, full screen, F11, double click, drag, minimise, close).
import { execFileSync } from "node:child_process";
import { appTest, assert, assertEqual } from "./harness.mjs";

async function waitFor(app, what, predicate, timeout = 10000) {
  let last;
  await app.browser.waitUntil(
    async () => {
      last = await predicate();
      return !!last;
    },
    { timeout, interval: 100, timeoutMsg: `timed out waiting for ${what}` },
  );
  return last;
}

const viewport = (app) => app.browser.execute(() => ({ w: window.innerWidth, h: window.innerHeight }));
const screenSize = (app) => app.browser.execute(() => ({ w: screen.width, h: screen.height }));
const isFullscreen = async (app) => (await app.invoke("plugin:window|is_fullscreen")).value;

async function titleBar(app) {
  return waitFor(app, "the title bar", async () => {
    const bar = await app.browser.$("[data-slot=title-bar]");
    return (await bar.isExisting()) ? bar : null;
  });
}

const control = (app, label) => app.browser.$(`[data-slot=window-controls] button[aria-label="${label}"]`);

/** Records the shell calls that the page makes from now on. */
function recordShellCalls(app) {
  return app.browser.execute(() => {
    const bridge = window.__BRIVANE__;
    if (window.__frameCalls) return;
    window.__frameCalls = [];
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (name, args) => {
      const call = { name, result: "pending" };
      window.__frameCalls.push(call);
      return invoke(name, args).then(
        (v) => ((call.result = "ok"), v),
        (e) => {
          call.result = String(e);
          throw e;
        },
      );
    };
  });
}
const shellCalls = (app) => app.browser.execute(() => window.__frameCalls.filter((c) => c.name.startsWith("plugin:window|")));

appTest("the frame renders in window \"main\" with its title bar and window controls", async (app) => {
  await titleBar(app);
  const barText = () => app.browser.execute(() => document.querySelector("[data-slot=title-bar]").innerText);
  const text = await waitFor(app, "the version badge", async () => {
    const t = await barText();
    return t.includes("DESKTOP V1.0.1") ? t : null;
  });
  assert(text.includes("Brivane"), `title bar text: ${text}`);
  assert(text.includes("No workflow selected"), `no workflow title: ${text}`);
  const labels = await app.browser.execute(() =>
    [...document.querySelectorAll("[data-slot=window-controls] button")].map((b) => b.getAttribute("aria-label")),
  );
  assertEqual(labels, ["Hide window", "Resize window", "Enter fullscreen", "Close window"], "controls");
  const theme = await app.browser.execute(() => getComputedStyle(document.body).backgroundColor);
  assertEqual(theme, "rgb(13, 13, 15)", "body background");
});

appTest("Resize and a double click on the bar maximise and restore the real window", async (app) => {
  await titleBar(app);
  const before = await viewport(app);
  const full = await screenSize(app);
  await (await control(app, "Resize window")).click();
  const maximised = await waitFor(app, "a maximised window", async () => {
    const v = await viewport(app);
    return v.w > before.w && v.w >= full.w - 16 ? v : null;
  });
  assert(maximised.h > before.h, `height grew: ${JSON.stringify([before, maximised])}`);
  await (await control(app, "Resize window")).click();
  await waitFor(app, "the window restored", async () => (await viewport(app)).w === before.w);

  // A double click on the bar (away from the controls) toggles maximise the same way.
  const bar = await titleBar(app);
  await bar.doubleClick();
  await waitFor(app, "a maximised window after a double click", async () => (await viewport(app)).w >= full.w - 16);
  await bar.doubleClick();
  await waitFor(app, "the window restored after a double click", async () => (await viewport(app)).w === before.w);
});

appTest("the full-screen button and F11 toggle real full screen", async (app) => {
  await titleBar(app);
  const full = await screenSize(app);
  await (await control(app, "Enter fullscreen")).click();
  await waitFor(app, "full screen", async () => (await isFullscreen(app)) === true);
  await waitFor(app, "the page filling the screen", async () => {
    const v = await viewport(app);
    return v.w === full.w && v.h === full.h;
  });
  await waitFor(app, "the exit label", async () => (await control(app, "Exit fullscreen")).isExisting());

  // F11 from the page leaves full screen again; no press on the bar starts a drag meanwhile.
  await app.browser.keys("F11");
  await waitFor(app, "full screen left by F11", async () => (await isFullscreen(app)) === false);
  await waitFor(app, "the enter label", async () => (await control(app, "Enter fullscreen")).isExisting());
  await app.browser.keys("F11");
  await waitFor(app, "full screen entered by F11", async () => (await isFullscreen(app)) === true);
  await app.browser.keys("F11");
  await waitFor(app, "full screen left", async () => (await isFullscreen(app)) === false);
});

appTest("a press on the bar starts a native drag; a press on a control does not", async (app) => {
  const bar = await titleBar(app);
  await recordShellCalls(app);
  const logo = await bar.$("span=Brivane");
  await app.browser
    .action("pointer")
    .move({ origin: logo })
    .down({ button: 0 })
    .pause(50)
    .up({ button: 0 })
    .perform();
  await waitFor(app, "start_dragging", async () =>
    (await shellCalls(app)).some((c) => c.name === "plugin:window|start_dragging" && c.result === "ok"),
  );
  const drags = async () => (await shellCalls(app)).filter((c) => c.name === "plugin:window|start_dragging").length;
  const count = await drags();
  await app.browser
    .action("pointer")
    .move({ origin: await control(app, "Resize window") })
    .down({ button: 0 })
    .up({ button: 0 })
    .perform();
  await waitFor(app, "toggle_maximize", async () =>
    (await shellCalls(app)).some((c) => c.name === "plugin:window|toggle_maximize" && c.result === "ok"),
  );
  assertEqual(await drags(), count, "drags after pressing a control");
});

appTest("Hide minimises the window and Close ends the program", async (app) => {
  await titleBar(app);
  // Both clicks are made from the page after the script has answered: a WebDriver click waits for
  // the page to draw again, which a minimised or closing window may never do. Whether the window
  // is shown is read from the X server.
  assert(app.programPid !== null, "the program's process was not found under the driver");
  const shownWindows = () => {
    try {
      return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(app.programPid)], { encoding: "utf8" })
        .split("\n")
        .filter(Boolean).length;
    } catch {
      return 0; // xdotool exits with 1 when it finds nothing
    }
  };
  const clickLater = (label) =>
    app.browser.execute(
      (label) => setTimeout(() => document.querySelector(`[data-slot=window-controls] button[aria-label="${label}"]`).click(), 100),
      label,
    );
  assert(shownWindows() > 0, "the window is not shown before Hide");
  await clickLater("Hide window");
  await waitFor(app, "the window minimised", async () => shownWindows() === 0);

  await clickLater("Close window");
  // Watched from outside: a WebDriver call into a program that is going away may never be answered.
  const end = Date.now() + 15000;
  while (!app.programEnded()) {
    assert(Date.now() < end, "the program did not end after Close");
    await new Promise((r) => setTimeout(r, 100));
  }
});
