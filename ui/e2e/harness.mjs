// Drives the real program in its real window: WebKitWebDriver starts build/brivane --automation,
// and WebDriver scripts run in the page of window "main". Each app gets its own temporary data
// folder (XDG_DATA_HOME) and runtime folder (XDG_RUNTIME_DIR) unless the test names them.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { isDeepStrictEqual } from "node:util";
import { fileURLToPath } from "node:url";
import { remote } from "webdriverio";

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const binary = process.env.BRIVANE_BINARY ?? path.join(root, "build", "brivane");

const tests = [];

/**
 * Registers a test; `fn` gets nothing and starts what it needs. options: timeoutMs, for a test that
 * walks through much of the program (the runner's default is 120 s).
 */
export function test(name, fn, options = {}) {
  tests.push({ name, fn, timeoutMs: options.timeoutMs });
}

/** Registers a test that gets a freshly started app (stopped afterwards). */
export function appTest(name, fn, options = {}) {
  tests.push({
    name,
    fn: async () => {
      const app = await startApp(options);
      try {
        await fn(app);
      } finally {
        await app.stop();
      }
    },
  });
}

export function registeredTests() {
  return tests;
}

export class AssertionError extends Error {}

export function assertEqual(actual, expected, what = "value") {
  if (!isDeepStrictEqual(actual, expected))
    throw new AssertionError(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

export function assert(condition, message) {
  if (!condition) throw new AssertionError(message);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on("error", reject);
  });
}

async function waitForPort(port, timeoutMs) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const ok = await new Promise((resolve) => {
      const s = net.connect(port, "127.0.0.1", () => {
        s.destroy();
        resolve(true);
      });
      s.on("error", () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

/** The state letter of /proc/<pid>/stat, or null when there is no such process. */
function processState(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  } catch {
    return null;
  }
}

function processAlive(pid) {
  const fields = processState(pid);
  return fields !== null && fields[0] !== "Z" && fields[0] !== "X";
}

/** The pid of the child of `parent` that runs `exe`, or null. */
function childPidOf(parent, exe) {
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const fields = processState(entry);
    if (fields === null || Number(fields[1]) !== parent) continue;
    try {
      if (fs.realpathSync(`/proc/${entry}/exe`) === fs.realpathSync(exe)) return Number(entry);
    } catch {
      // ended meanwhile
    }
  }
  return null;
}

/** The program's web processes (the page lives in one of them), each with its /proc status text. */
function webProcesses(programPid) {
  const found = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = fs.readFileSync(`/proc/${entry}/status`, "utf8");
      const ppid = Number(/PPid:\s+(\d+)/.exec(status)?.[1]);
      if (ppid === programPid && /Name:\s+WebKitWebProces/.test(status)) found.push({ pid: entry, status });
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

/** Resident kilobytes of the program's web processes. */
export function webProcessRssKb(programPid) {
  return webProcesses(programPid).reduce((total, { status }) => total + Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0), 0);
}

/** CPU time (user and system, ms) the program's web processes have used so far. */
export function webProcessCpuMs(programPid) {
  let ticks = 0;
  for (const { pid } of webProcesses(programPid)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // ended meanwhile
    }
  }
  // The kernel counts in ticks of 1/100 s on Linux.
  return ticks * 10;
}

export function tempDir(prefix = "brivane-e2e-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

/**
 * Starts the program under WebDriver and waits until its page has the bridge.
 * options: binary (the program to start, build/brivane unless named), dataHome (XDG_DATA_HOME),
 * runtimeDir (XDG_RUNTIME_DIR), home (HOME; a new empty folder
 * unless named), env (extra variables), args,
 * requestTimeoutMs (longest WebDriver request; 30 s unless a benchmark needs more).
 * Returns { browser, dataHome, runtimeDir, invoke, run, stop }.
 */
export async function startApp(options = {}) {
  const scratch = tempDir();
  const dataHome = options.dataHome ?? path.join(scratch, "data");
  const runtimeDir = options.runtimeDir ?? path.join(scratch, "runtime");
  fs.mkdirSync(dataHome, { recursive: true });
  fs.mkdirSync(runtimeDir, { recursive: true, mode: 0o700 });
  const port = await freePort();
  // A home of its own, so that nothing the program writes there (the built-in skills, agent
  // configuration) reaches the real one.
  const home = options.home ?? path.join(scratch, "home");
  fs.mkdirSync(home, { recursive: true });
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: dataHome, XDG_RUNTIME_DIR: runtimeDir };
  delete env.USERPROFILE;
  Object.assign(env, options.env ?? {});
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env,
    stdio: ["ignore", "ignore", process.env.BRIVANE_E2E_VERBOSE ? "inherit" : "ignore"],
  });
  const driverExit = new Promise((resolve) => driver.on("exit", resolve));
  let browser;
  try {
    await waitForPort(port, 10000);
    browser = await remote({
      hostname: "127.0.0.1",
      port,
      logLevel: "error",
      connectionRetryCount: 0,
      // A request the driver never answers (the program went away under it) fails in time
      // instead of holding the suite.
      connectionRetryTimeout: options.requestTimeoutMs ?? 30000,
      capabilities: {
        "webkitgtk:browserOptions": { binary: options.binary ?? binary, args: ["--automation", ...(options.args ?? [])] },
      },
    });
    await browser.waitUntil(
      () => browser.execute(() => document.readyState === "complete" && !!window.__BRIVANE__),
      { timeout: 15000, timeoutMsg: "the page did not load with its bridge" },
    );
  } catch (err) {
    driver.kill("SIGTERM");
    throw err;
  }

  const programPid = childPidOf(driver.pid, options.binary ?? binary);
  // The runner may exit on a time-out before the test's clean-up runs: leave no driver or program.
  const killOnExit = () => {
    driver.kill("SIGKILL");
    if (programPid !== null && processAlive(programPid)) process.kill(programPid, "SIGKILL");
  };
  process.once("exit", killOnExit);
  const app = {
    browser,
    dataHome,
    runtimeDir,
    /** The pid of the program that the driver started (null if it was not found). */
    programPid,
    /** Whether the program that the driver started has ended (gone, or a zombie not yet reaped). */
    programEnded: () => {
      if (programPid === null) throw new AssertionError("the program's process was not found under the driver");
      return !processAlive(programPid);
    },
    /** Invokes a command from the page: { ok: true, value } or { ok: false, value: error text }. */
    invoke: (name, args = {}) =>
      browser.executeAsync(
        (name, args, done) =>
          window.__BRIVANE__.invoke(name, args).then(
            (value) => done({ ok: true, value }),
            (error) => done({ ok: false, value: error }),
          ),
        name,
        args,
      ),
    /** Runs an async function in the page: `fn(...args)` may return a promise. */
    run: (fn, ...args) =>
      browser.executeAsync(
        (src, args, done) => {
          Promise.resolve()
            .then(() => (0, eval)("(" + src + ")")(...args))
            .then(
              (value) => done({ ok: true, value }),
              (error) => done({ ok: false, value: String((error && error.stack) || error) }),
            );
        },
        fn.toString(),
        args,
      ),
    async stop() {
      process.off("exit", killOnExit);
      try {
        await Promise.race([browser.deleteSession(), new Promise((r) => setTimeout(r, 5000))]);
      } catch {
        // the program may already be gone
      }
      driver.kill("SIGTERM");
      await Promise.race([driverExit, new Promise((r) => setTimeout(r, 3000))]);
      if (programPid !== null && processAlive(programPid)) process.kill(programPid, "SIGKILL");
      fs.rmSync(scratch, { recursive: true, force: true });
    },
  };
  return app;
}

/**
 * A loopback HTTP server started by a test: serves `pages` (path -> HTML) and records every
 * request to /report?... so that pages without the bridge can tell the test what they saw.
 */
export async function startPageServer(pages) {
  const reports = [];
  const waiters = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname === "/report") {
      const entry = Object.fromEntries(url.searchParams);
      reports.push(entry);
      waiters.splice(0).forEach((w) => w());
      res.writeHead(204, { "Access-Control-Allow-Origin": "*" });
      res.end();
      return;
    }
    const page = pages[url.pathname];
    res.writeHead(page ? 200 : 404, { "Content-Type": "text/html" });
    res.end(page ?? "not found");
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    reports,
    async waitForReport(predicate, timeoutMs = 10000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const hit = reports.find(predicate);
        if (hit) return hit;
        if (Date.now() > end) throw new AssertionError("no matching report from the page");
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, 200);
        });
      }
    },
    close: () => new Promise((r) => server.close(r)),
  };
}
