// The program's life across launches: one instance at a time, browser storage kept.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { appTest, assert, assertEqual, binary, startApp, tempDir, test } from "./harness.mjs";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Starts the program with these data and runtime folders; resolves its exit code on exit. */
function launch(dataHome, runtimeDir, env = process.env) {
  const p = spawn(binary, [], { env: { ...env, XDG_DATA_HOME: dataHome, XDG_RUNTIME_DIR: runtimeDir }, stdio: "ignore" });
  p.exited = new Promise((resolve) => p.on("exit", (code, signal) => resolve(signal ?? code)));
  return p;
}

/** The mapped (viewable) X windows of a process. */
function visibleWindows(pid) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "."], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
}

async function until(condition, timeoutMs, what) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; await sleep(50)) if (await condition()) return;
  throw new Error("timed out waiting for " + what);
}

function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^[ZX]$/.test(stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3));
  } catch {
    return false;
  }
}

appTest("a second launch hands over to the running instance and ends with 0", async (app) => {
  const socket = path.join(app.runtimeDir, "com.orlo.brivane-desktop.sock");
  assert(fs.existsSync(socket), "no single-instance socket at " + socket);
  const started = Date.now();
  const code = await new Promise((resolve, reject) => {
    const p = spawn(binary, ["brivane://open?space=1"], {
      env: { ...process.env, XDG_DATA_HOME: app.dataHome, XDG_RUNTIME_DIR: app.runtimeDir },
      stdio: "ignore",
    });
    p.on("error", reject);
    p.on("exit", resolve);
    setTimeout(() => p.kill("SIGKILL"), 15000);
  });
  assertEqual(code, 0, "exit code of the second launch");
  assert(Date.now() - started < 10000, "the second launch took too long");
  // The running instance is still there and answers.
  assertEqual(await app.invoke("plugin:app|name"), { ok: true, value: "Brivane" });
  assertEqual(await app.browser.getWindowHandles().then((h) => h.length), 1, "windows");
});

test("browser storage survives a restart", async () => {
  const dataHome = tempDir();
  try {
    const first = await startApp({ dataHome });
    await first.run(() => localStorage.setItem("e2e-kept", "yes"));
    await first.stop();
    const second = await startApp({ dataHome });
    try {
      assertEqual((await second.run(() => localStorage.getItem("e2e-kept"))).value, "yes", "stored value");
    } finally {
      await second.stop();
    }
    assert(fs.existsSync(path.join(dataHome, "com.orlo.brivane-desktop", "webview")), "no webview data folder");
  } finally {
    fs.rmSync(dataHome, { recursive: true, force: true });
  }
});

appTest("a second launch presents a withdrawn main window, and hands over without a display", async (app) => {
  await until(() => visibleWindows(app.programPid).length > 0, 10000, "the window on screen");
  const [win] = visibleWindows(app.programPid);
  execFileSync("xdotool", ["windowunmap", "--sync", win]);
  assertEqual(visibleWindows(app.programPid).length, 0, "windows on screen once withdrawn");
  assertEqual(await launch(app.dataHome, app.runtimeDir).exited, 0, "exit of the second launch");
  await until(() => visibleWindows(app.programPid).includes(win), 10000, "the main window mapped again");
  const { DISPLAY, ...noDisplay } = process.env;
  assertEqual(await launch(app.dataHome, app.runtimeDir, noDisplay).exited, 0, "exit of a launch without a display");
});

test("two first launches at once: one instance stays, the other hands over; SIGTERM closes it", async () => {
  const dataHome = tempDir();
  const runtimeDir = tempDir();
  const launches = [launch(dataHome, runtimeDir), launch(dataHome, runtimeDir)];
  try {
    const first = await Promise.race(launches.map((p, i) => p.exited.then((code) => ({ i, code }))));
    assertEqual(first.code, 0, "exit of the launch that handed over");
    const stays = launches[1 - first.i];
    await sleep(1500);
    assert(alive(stays.pid), "the instance that stayed has ended");
    // The one that stays is the instance: a third launch hands over to it.
    assertEqual(await launch(dataHome, runtimeDir).exited, 0, "exit of a third launch");
    stays.kill("SIGTERM");
    assertEqual(await Promise.race([stays.exited, sleep(15000).then(() => "still running")]), 0, "exit on SIGTERM");
  } finally {
    for (const p of launches) if (alive(p.pid)) p.kill("SIGKILL");
    fs.rmSync(dataHome, { recursive: true, force: true });
    fs.rmSync(runtimeDir, { recursive: true, force: true });
  }
});

appTest("SIGTERM, like closing the window, ends the terminals' sessions", async (app) => {
  const r = await app.run(async () => {
    const { invoke, Channel } = window.__BRIVANE__;
    let text = "";
    const ch = new Channel();
    ch.onmessage = (d) => (text += new TextDecoder().decode(d));
    await invoke("create_pty", { id: "t", rows: 24, cols: 80, shell: "/bin/sh", onData: ch });
    // A job that ignores the hang-up a closing terminal sends: only the close ends it.
    await invoke("write_pty", { id: "t", data: "sh -c 'trap \"\" HUP TERM; exec sleep 1001' &\necho \"jo\"\"b=$!;\"\n" });
    for (const end = Date.now() + 10000; !/job=\d+;/.test(text) && Date.now() < end; ) await new Promise((r) => setTimeout(r, 20));
    return Number(/job=(\d+);/.exec(text)?.[1]);
  });
  const job = r.value;
  assert(Number.isInteger(job) && alive(job), "no job in the terminal: " + JSON.stringify(r));
  process.kill(app.programPid, "SIGTERM");
  await until(() => app.programEnded(), 15000, "the program to end");
  await until(() => !alive(job), 5000, "the terminal's job to end");
});
