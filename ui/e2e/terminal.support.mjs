// What the terminal suites share: a signed-in app showing one space with a known layout, a HOME
// of its own (agent session fixtures) and a PATH with stub agent tools, plus helpers that read the
// terminals through the page's automation probe.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { root, startApp, tempDir } from "./harness.mjs";

// The account service address built into the front end for development builds.
const ACCOUNT_PORT = 47615;

function spawnAccountService() {
  const proc = spawn(process.execPath, [path.join(root, "scripts/dev-account-service.mjs"), "--port", String(ACCOUNT_PORT)], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  // The runner may exit on a time-out before this suite's clean-up runs: never leave it behind.
  const killOnExit = () => proc.kill();
  process.once("exit", killOnExit);
  proc.on("exit", () => process.off("exit", killOnExit));
  return new Promise((resolve) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      if (out.includes("listening")) resolve(proc);
    });
    proc.on("exit", () => resolve(null));
  });
}

const accountServiceAnswers = () =>
  fetch(`http://127.0.0.1:${ACCOUNT_PORT}/api/auth/get-session`).then(
    (r) => r.ok,
    () => false,
  );

/**
 * Starts the development account service on its fixed port. When another suite's copy already
 * listens there, that one serves (it speaks the same); null is returned then.
 */
async function startAccountService() {
  for (let attempt = 0; attempt < 30; attempt++) {
    const proc = await spawnAccountService();
    if (proc) return proc;
    if (await accountServiceAnswers()) return null;
    await new Promise((r) => setTimeout(r, 1000));
  }
  throw new Error(`the development account service could not listen on ${ACCOUNT_PORT}`);
}

/** Signs in with the development account service the way the browser would, returning the bearer token. */
async function devToken() {
  const start = await fetch(`http://127.0.0.1:${ACCOUNT_PORT}/api/desktop-auth/start?port=1`, { redirect: "manual" });
  const ott = new URL(start.headers.get("location")).searchParams.get("ott");
  const verify = await fetch(`http://127.0.0.1:${ACCOUNT_PORT}/api/auth/one-time-token/verify`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ token: ott }),
  });
  const token = verify.headers.get("set-auth-token");
  if (!token) throw new Error(`no token from the account service (${verify.status})`);
  return token;
}

/**
 * Starts the app signed in, showing space "space-1" bound to `workdir` with the given layout.
 * options: layout (a Pane tree), home (HOME folder), bin (folder put first on PATH),
 * requestTimeoutMs (passed to startApp), prepare ({ home, workdir } => void, run before the start),
 * binary, args and dataHome (passed to startApp), env (passed to startApp; adds to the variables
 * above), defaultUrl (the space's).
 */
export async function startTerminalApp(options = {}) {
  const scratch = tempDir("brivane-term-");
  const home = options.home ?? path.join(scratch, "home");
  const workdir = options.workdir ?? path.join(scratch, "project");
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(workdir, { recursive: true });
  options.prepare?.({ home, workdir });
  const account = await startAccountService();
  let app;
  try {
    const PATH = [options.bin, process.env.PATH].filter(Boolean).join(":");
    app = await startApp({
      binary: options.binary,
      args: options.args,
      dataHome: options.dataHome,
      env: { HOME: home, PATH, SHELL: "/bin/bash", ...(options.env ?? {}) },
      requestTimeoutMs: options.requestTimeoutMs,
    });
    const token = await devToken();
    const must = async (name, args) => {
      const r = await app.invoke(name, args);
      if (!r.ok) throw new Error(`${name}: ${r.value}`);
    };
    await must("set_auth_token", { token });
    const space = { id: "space-1", name: "Terminals", hue: 140, pinned: false, defaultUrl: options.defaultUrl ?? "about:blank", workdir };
    await must("save_store", { key: "brivane-spaces", value: JSON.stringify([space]) });
    await must("save_store", { key: "brivane-active-space", value: JSON.stringify(space.id) });
    const layout = options.layout ?? { type: "terminal", id: "pane-a" };
    await must("save_store", { key: "brivane-layout-space-1", value: JSON.stringify(layout) });
    await app.browser.refresh();
    await app.browser.waitUntil(() => app.browser.execute(() => !!window.__BRIVANE_TERMINALS__ && !!document.querySelector("[data-pane-id]")), {
      timeout: 45000,
      timeoutMsg: "the pane grid did not show (is the session check answered?)",
    });
  } catch (err) {
    account?.kill();
    await app?.stop();
    throw err;
  }
  const stop = app.stop;
  app.stop = async () => {
    await stop();
    // Gone before the next suite starts one: a dying copy still holding the port would be taken
    // for a live one and then leave the next app's session check unanswered.
    if (account && account.exitCode === null && account.signalCode === null) {
      const gone = new Promise((r) => account.once("exit", r));
      account.kill();
      await gone;
    }
    fs.rmSync(scratch, { recursive: true, force: true });
  };
  return Object.assign(app, { home, workdir, scratch });
}

/** Runs `fn` with an app from startTerminalApp(options), stopped afterwards whatever happens. */
export async function withTerminalApp(options, fn) {
  const app = await startTerminalApp(options);
  try {
    await fn(app);
  } finally {
    await app.stop();
  }
}

export const paneIds = (app) => app.browser.execute(() => [...document.querySelectorAll("[data-pane-id]")].map((e) => e.getAttribute("data-pane-id")));
export const screenText = (app, id) => app.browser.execute((id) => window.__BRIVANE_TERMINALS__.text(id), id);
export const termSize = (app, id) => app.browser.execute((id) => window.__BRIVANE_TERMINALS__.size(id), id);

/** Waits until the pane's screen text satisfies the predicate; returns the text. */
export async function waitForText(app, id, predicate, what, timeout = 15000) {
  let text = "";
  try {
    await app.browser.waitUntil(
      async () => {
        text = (await screenText(app, id)) ?? "";
        return predicate(text);
      },
      { timeout, interval: 100 },
    );
  } catch {
    throw new Error(`timed out waiting for ${what}; screen:\n${text.split("\n").slice(-8).join("\n")}`);
  }
  return text;
}

/** Clicks into the pane's terminal and types the keys (with a real keyboard through WebDriver). */
export async function typeInto(app, id, text) {
  const body = await app.browser.$(`[data-pane-id="${id}"] [data-pane-body]`);
  await body.click();
  // One key action per character: a repeated character within one action counts as held down.
  for (const ch of text) await app.browser.keys(ch);
}

export async function headerButton(app, id, title) {
  return app.browser.$(`[data-pane-id="${id}"] button[title="${title}"]`);
}

/** The q-quantile of the numbers (NaN for none). */
export const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};

/** Echo times (ms) of keys written into the pane's terminal: from write_pty to the drawn text. */
export function echoTimes(app, paneId, count) {
  return app.run(
    async (paneId, count) => {
      const times = [];
      for (let i = 0; i < count; i++) {
        const mark = `e${i}q`;
        const t0 = performance.now();
        await window.__BRIVANE__.invoke("write_pty", { id: paneId, data: mark });
        await new Promise((resolve) => {
          const check = () => ((window.__BRIVANE_TERMINALS__.text(paneId) ?? "").includes(mark) ? requestAnimationFrame(resolve) : requestAnimationFrame(check));
          check();
        });
        times.push(performance.now() - t0);
        await window.__BRIVANE__.invoke("write_pty", { id: paneId, data: "\x15" }); // clear the line
        await new Promise((r) => setTimeout(r, 50));
      }
      return times;
    },
    paneId,
    count,
  );
}
