// The Browser tool in the real window against a loopback HTTP server: the space's page shown in a
// native web view at the content frame's size, parked (1 x 1) and placed again without a reload,
// typed addresses, back (also when the page replaced History.prototype.back), a dialog parks it,
// an agent's navigate through the running program's MCP endpoint, no bridge in the page, and
// Ctrl+L in a terminal beside it keeps its meaning. The pages report what they see by fetch.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { assert, assertEqual, startPageServer, tempDir, test } from "./harness.mjs";
import { expectOnScreen, inkRatio, readText, saveShot } from "./screen.mjs";
import { screenText, startTerminalApp, typeInto, waitForText } from "./terminal.support.mjs";
import { displayShotOf, windowOrigin } from "./xscreen.mjs";

/** A page that tells the server its address, size and whether the bridge is there, on every show and resize. */
function page(title, extra = "") {
  return `<!doctype html><html><head><title>${title}</title><style>
body{margin:0;background:#fff;color:#000;font:bold 64px sans-serif;display:flex;align-items:center;justify-content:center;height:100vh}
</style></head><body>${title}<script>
const report = (kind) => fetch("/report?kind=" + kind + "&path=" + location.pathname + "&w=" + innerWidth + "&h=" + innerHeight +
  "&bridge=" + (window.__BRIVANE__ !== undefined) + "&t=" + Date.now()).catch(() => {});
addEventListener("pageshow", () => report("show"));
addEventListener("resize", () => report("resize"));
${extra}
</script></body></html>`;
}

const pages = {
  "/home": page("HOME PAGE"),
  "/second": page("SECOND PAGE"),
  "/agent": page("AGENT PAGE"),
  // A page that tries to keep the user: back only reports, it does not go back.
  "/trap": page(
    "TRAP PAGE",
    `History.prototype.back = function () { fetch("/report?kind=trapped"); };
     history.back = History.prototype.back;`,
  ),
};

// A page that asks for what only the user may grant, and reports the answers.
pages["/perm"] = page(
  "PERMISSIONS",
  `const answer = (what, value) => fetch("/report?kind=perm&what=" + what + "&value=" + value);
   Notification.requestPermission().then((v) => answer("notification", v), (e) => answer("notification", e.name));
   navigator.geolocation.getCurrentPosition(() => answer("geolocation", "granted"), (e) => answer("geolocation", e.code === 1 ? "denied" : "error-" + e.code));
   navigator.mediaDevices.getUserMedia({ audio: true }).then(() => answer("microphone", "granted"), (e) => answer("microphone", e.name));`,
);

// A page that asks for pointer lock on a click.
pages["/lock"] = page(
  "POINTER LOCK",
  `document.addEventListener("click", () => document.body.requestPointerLock());
   document.addEventListener("pointerlockchange", () => fetch("/report?kind=lock&value=" + (document.pointerLockElement ? "locked" : "unlocked")));
   document.addEventListener("pointerlockerror", () => fetch("/report?kind=lock&value=error"));`,
);

/** An https server with a certificate nobody vouches for; it counts the requests that reach it. */
async function startUntrustedServer(dir) {
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days", "1",
    "-keyout", path.join(dir, "key.pem"), "-out", path.join(dir, "cert.pem")], { stdio: "ignore" });
  const requests = [];
  const server = https.createServer({ key: fs.readFileSync(path.join(dir, "key.pem")), cert: fs.readFileSync(path.join(dir, "cert.pem")) }, (req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<!doctype html><body style='font:64px sans-serif'>UNTRUSTED</body>");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { origin: `https://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)) };
}

const FRAME = "[data-slot=browser-frame]";
const ADDRESS = "[data-slot=browser-address]";
const APP_ID = "com.orlo.brivane-desktop";

async function frameBox(app) {
  return app.browser.execute((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  }, FRAME);
}

async function clickTool(app, label) {
  const tab = await app.browser.$(`button[aria-label="${label}"]`);
  await tab.waitForClickable({ timeout: 10000 });
  await tab.click();
}

/** Waits until the web view's page reads `text` from the display's own pixels over the frame. */
async function expectPageOnDisplay(app, text, name) {
  let read = "";
  const end = Date.now() + 15000;
  for (;;) {
    const shot = await displayShotOf(app, await frameBox(app));
    read = await readText(shot);
    if (read.includes(text)) {
      saveShot(shot, name);
      return shot;
    }
    if (Date.now() > end) {
      saveShot(shot, `${name}-failed`);
      throw new Error(`the display over the browser frame reads ${JSON.stringify(read)}, not ${text}`);
    }
    await new Promise((r) => setTimeout(r, 300));
  }
}

/** Types an address into the field as a user does: click (the text is selected), type, Enter. */
async function typeAddress(app, text) {
  await (await app.browser.$(ADDRESS)).click();
  await app.browser.waitUntil(() => app.browser.execute((sel) => {
    const input = document.querySelector(sel);
    return document.activeElement === input && input.selectionEnd - input.selectionStart === input.value.length;
  }, ADDRESS), { timeout: 5000, timeoutMsg: "the address field did not take the focus with its text selected" });
  // One key action per character: a repeated character within one action counts as held down.
  for (const ch of text) await app.browser.keys(ch);
  await app.browser.keys("Enter");
}

const count = (server, kind, p) => server.reports.filter((r) => r.kind === kind && r.path === p).length;

test("the browser shows, parks, navigates and obeys agents in the real window", async () => {
  const server = await startPageServer(pages);
  // The MCP server starts with the program, so that the terminal has its endpoint.
  const dataHome = tempDir("brivane-browser-data-");
  fs.mkdirSync(path.join(dataHome, APP_ID), { recursive: true });
  fs.writeFileSync(path.join(dataHome, APP_ID, "mcp-enabled.dat"), "true");
  const app = await startTerminalApp({ defaultUrl: `${server.origin}/home`, env: { XDG_DATA_HOME: dataHome } });
  try {
    // Opening the tool shows the space's default page at the frame's size, without the bridge.
    const show = await app.browser.$('button[aria-label="Show panel"]');
    if (await show.isExisting()) await show.click();
    await clickTool(app, "Browser");
    const first = await server.waitForReport((r) => r.kind === "show" && r.path === "/home", 20000);
    assertEqual(first.bridge, "false", "the bridge in a foreign page");
    const box = await frameBox(app);
    const sized = await server.waitForReport(
      (r) => r.path === "/home" && Math.abs(r.w - box.width) <= 1 && Math.abs(r.h - box.height) <= 1,
      5000,
    );
    assert(sized, "the page has the frame's size");
    await expectPageOnDisplay(app, "HOME PAGE", "browser-home");
    const size = await app.browser.execute(() => ({ width: innerWidth, height: innerHeight }));
    saveShot(await displayShotOf(app, { x: 0, y: 0, ...size }), "browser-window");
    await expectOnScreen(app, ADDRESS, "127.0.0.1", { name: "browser-address-home" });
    const labels = await app.invoke("plugin:webview|get_all_webviews");
    assertEqual(labels.value, ["main", "browser-space-1-1"], "web views");

    // Another tool parks it at 1 x 1; coming back places it again, without loading the page anew.
    const since = server.reports.length;
    await clickTool(app, "Git");
    await server.waitForReport((r, i) => server.reports.indexOf(r) >= since && r.kind === "resize" && r.w === "1" && r.h === "1");
    await clickTool(app, "Browser");
    await server.waitForReport(
      (r) => server.reports.indexOf(r) >= since && r.kind === "resize" && Math.abs(r.w - box.width) <= 1 && Math.abs(r.h - box.height) <= 1,
    );
    assertEqual(count(server, "show", "/home"), 1, "loads of the home page");
    await expectPageOnDisplay(app, "HOME PAGE", "browser-home-again");

    // A typed address loads and is stored; back returns.
    await typeAddress(app, `${server.origin}/second`);
    await server.waitForReport((r) => r.kind === "show" && r.path === "/second");
    await expectPageOnDisplay(app, "SECOND PAGE", "browser-second");
    const stored = path.join(dataHome, APP_ID, "store", "brivane-browser-space-1.json");
    assertEqual(fs.readFileSync(stored, "utf8"), JSON.stringify(`${server.origin}/second`), "stored address");
    await (await app.browser.$('button[aria-label="Back (Alt+Left)"]')).click();
    await server.waitForReport(() => count(server, "show", "/home") === 2);
    await expectPageOnDisplay(app, "HOME PAGE", "browser-back");

    // A page that replaced History.prototype.back cannot keep the user: the script runs apart.
    await typeAddress(app, `${server.origin}/trap`);
    await server.waitForReport((r) => r.kind === "show" && r.path === "/trap");
    await (await app.browser.$('button[aria-label="Back (Alt+Left)"]')).click();
    await server.waitForReport(() => count(server, "show", "/home") === 3);
    assertEqual(server.reports.filter((r) => r.kind === "trapped").length, 0, "calls of the page's own back");

    // A dialog of the page parks the web view, so nothing covers its buttons.
    const beforeDialog = server.reports.length;
    await (await app.browser.$('button[aria-label="Settings"]')).click();
    await server.waitForReport((r) => server.reports.indexOf(r) >= beforeDialog && r.kind === "resize" && r.w === "1");
    await (await app.browser.$("[role=dialog]")).waitForDisplayed({ timeout: 10000 });
    // The display is read until the dialog shows there (its opening animation, a slow machine).
    let dialogShot;
    let dialogText = "";
    for (const deadline = Date.now() + 15000; Date.now() < deadline; ) {
      await new Promise((r) => setTimeout(r, 400));
      const dialogBox = await app.browser.execute(() => {
        const r = document.querySelector("[role=dialog]").getBoundingClientRect();
        return { x: r.left, y: r.top, width: r.width, height: r.height };
      });
      dialogShot = await displayShotOf(app, dialogBox);
      dialogText = await readText(dialogShot);
      if (dialogText.includes("Notifications")) break;
    }
    saveShot(dialogShot, "browser-dialog");
    assert(inkRatio(dialogShot) > 0.01, "the dialog is drawn on the display");
    assert(dialogText.includes("Notifications"), `the display over the dialog reads ${JSON.stringify(dialogText)}`);
    await app.browser.keys("Escape");
    await server.waitForReport(
      (r) => server.reports.indexOf(r) >= beforeDialog && r.kind === "resize" && Math.abs(r.w - box.width) <= 1,
    );

    // Fullscreen covers the whole window, title bar included; Escape leaves it.
    const beforeFull = server.reports.length;
    await (await app.browser.$('button[aria-label="Fullscreen"]')).click();
    const win = await app.browser.execute(() => ({ width: innerWidth, height: innerHeight }));
    const full = await frameBox(app);
    assert(full.x <= 10 && full.width >= win.width - 20 && full.y < box.y, `the fullscreen frame ${JSON.stringify(full)}`);
    const fullReport = await server.waitForReport(
      (r) => server.reports.indexOf(r) >= beforeFull && r.kind === "resize" && Math.abs(r.w - full.width) <= 1 && Math.abs(r.h - full.height) <= 1,
    );
    await expectPageOnDisplay(app, "HOME PAGE", "browser-fullscreen");
    await app.browser.keys("Escape");
    await server.waitForReport(
      (r) => server.reports.indexOf(r) > server.reports.indexOf(fullReport) && r.kind === "resize" && Math.abs(r.w - box.width) <= 1 && Math.abs(r.h - box.height) <= 1,
    );

    // An agent navigates through the running program's endpoint, read from a terminal's environment.
    const pane = "pane-a";
    await typeInto(app, pane, 'echo "MCP=$BRIVANE_MCP_URL TOKEN=$BRIVANE_MCP_TOKEN"\n');
    // Long lines wrap on screen: read the rows as one text.
    const endpoint = /MCP=(http\S+) TOKEN=([0-9a-f]{64})/;
    const text = await waitForText(app, pane, (t) => endpoint.test(t.replace(/\n/g, "")), "the endpoint");
    const [, url, token] = text.replace(/\n/g, "").match(endpoint);
    const client = new Client({ name: "browser-e2e", version: "1.0.0" });
    await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
    try {
      const result = await client.callTool({ name: "browser_manage", arguments: { action: "navigate", url: `${server.origin}/agent` } });
      assert(!result.isError, `browser_manage failed: ${JSON.stringify(result)}`);
    } finally {
      await client.close();
    }
    const agentPage = await server.waitForReport((r) => r.kind === "show" && r.path === "/agent");
    assertEqual(agentPage.bridge, "false", "the bridge in the agent's page");
    await expectPageOnDisplay(app, "AGENT PAGE", "browser-agent");
    await expectOnScreen(app, ADDRESS, "agent", { name: "browser-address-agent" });

    // Permissions the page asks for are refused: there is no one to ask.
    await typeAddress(app, `${server.origin}/perm`);
    for (const what of ["notification", "geolocation", "microphone"]) {
      const answer = await server.waitForReport((r) => r.kind === "perm" && r.what === what);
      assert(answer.value !== "granted" && answer.value !== "default", `${what}: ${answer.value}`);
    }

    // Pointer lock too, asked for on a real click into the page.
    await typeAddress(app, `${server.origin}/lock`);
    await server.waitForReport((r) => r.kind === "show" && r.path === "/lock");
    const origin = await windowOrigin(app);
    const lockBox = await frameBox(app);
    execFileSync("xdotool", ["mousemove", String(Math.round(origin.x + lockBox.x + lockBox.width / 2)), String(Math.round(origin.y + lockBox.y + lockBox.height / 2)), "click", "1"]);
    const lock = await server.waitForReport((r) => r.kind === "lock");
    assertEqual(lock.value, "error", "pointer lock");

    // A certificate that does not check out fails the load: no request reaches that server.
    const untrusted = await startUntrustedServer(dataHome);
    try {
      await typeAddress(app, `${untrusted.origin}/tls`);
      await new Promise((r) => setTimeout(r, 3000));
      assertEqual(untrusted.requests, [], "requests that passed the certificate check");
    } finally {
      await untrusted.close();
    }

    // Ctrl+L in the terminal beside the visible browser clears the terminal and keeps the focus.
    await typeInto(app, pane, "echo MARKER-LINE\n");
    await waitForText(app, pane, (t) => t.includes("MARKER-LINE"), "the marker");
    await app.browser.keys(["Control", "l"]);
    await waitForText(app, pane, (t) => !t.includes("MARKER-LINE"), "the cleared screen");
    const focus = await app.browser.execute(() => ({
      inPane: !!document.activeElement?.closest("[data-pane-id]"),
      address: document.activeElement?.getAttribute("data-slot") === "browser-address",
    }));
    assertEqual(focus, { inPane: true, address: false }, "focus after Ctrl+L");
    assert(!(await screenText(app, pane)).includes("MARKER-LINE"), "the terminal is cleared");
  } finally {
    await app.stop();
    await server.close();
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
}, { timeoutMs: 420000 });
