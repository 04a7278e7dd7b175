// The program's life across launches: one instance at a time, browser storage kept.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { appTest, assert, assertEqual, binary, startApp, tempDir, test } from "./harness.mjs";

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
