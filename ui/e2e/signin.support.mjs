// What the sign-in suites share: the development account service on the port the front end was
// built with, a private session bus with its own unlocked keyring, and the system browser's stand-in.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { root } from "./harness.mjs";

// The account service address built into the front end for development builds.
const ACCOUNT_PORT = 47615;

/** True when a development account service answers on the port. */
async function accountServiceAnswers() {
  try {
    const res = await fetch(`http://127.0.0.1:${ACCOUNT_PORT}/api/desktop-auth/start?port=1`, { redirect: "manual" });
    return res.status === 302 && (res.headers.get("location") ?? "").startsWith("http://127.0.0.1:1/?ott=");
  } catch {
    return false;
  }
}

/**
 * Starts the development account service on the port the front end was built with. Another suite
 * run on this machine may hold the port; wait for it a while, and when the port stays taken by a
 * development account service, sign in through that one (it keeps nothing between sign-ins).
 */
export async function startAccountService() {
  const end = Date.now() + 30000;
  for (;;) {
    const proc = spawn(process.execPath, [path.join(root, "scripts/dev-account-service.mjs"), "--port", String(ACCOUNT_PORT)], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    let err = "";
    proc.stderr.on("data", (c) => (err += c.toString()));
    const started = await new Promise((resolve) => {
      let out = "";
      proc.stdout.on("data", (c) => {
        out += c.toString();
        if (out.includes("listening on")) resolve(true);
      });
      proc.on("close", () => resolve(false));
    });
    if (started) {
      // The runner may exit on a time-out before the test's clean-up runs: never leave it behind.
      const killOnExit = () => proc.kill();
      process.once("exit", killOnExit);
      proc.on("exit", () => process.off("exit", killOnExit));
      return proc;
    }
    const busy = err.includes("EADDRINUSE");
    if (busy && Date.now() > end && (await accountServiceAnswers())) return null;
    if (!busy || Date.now() > end)
      throw new Error(`the account service did not start on port ${ACCOUNT_PORT}: ${err.trim().split("\n")[0]}`);
    await new Promise((r) => setTimeout(r, 500));
  }
}

async function poll(what, check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** A private D-Bus session bus (no service activation) with an unlocked gnome-keyring on it. */
export async function startPrivateKeyring(dir) {
  const home = path.join(dir, "keyring-home");
  const run = path.join(dir, "keyring-run");
  fs.mkdirSync(home, { recursive: true });
  fs.mkdirSync(run, { recursive: true, mode: 0o700 });
  const address = `unix:path=${path.join(dir, "bus")}`;
  const conf = path.join(dir, "bus.conf");
  fs.writeFileSync(
    conf,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" ` +
      `"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n<busconfig><type>session</type>` +
      `<listen>${address}</listen><auth>EXTERNAL</auth><policy context="default">` +
      `<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n`,
  );
  const bus = spawn("dbus-daemon", [`--config-file=${conf}`, "--nofork", "--nopidfile"], { stdio: "ignore" });
  await poll("the session bus", () => fs.existsSync(path.join(dir, "bus")));
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, "data"), XDG_RUNTIME_DIR: run, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin.end("brivane-e2e"); // an empty password would create no keyring
  const ask = (method, arg) =>
    spawnSync("dbus-send", [`--bus=${address}`, "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets", `org.freedesktop.Secret.Service.${method}`, arg], {
      encoding: "utf8",
    }).stdout ?? "";
  await poll("the keyring", () => ask("ReadAlias", "string:default").includes("collection/login"));
  return {
    address,
    /** Items of the keyring that hold the session credential. */
    sessionItems: () =>
      (ask("SearchItems", "dict:string:string:service,net.brivane.desktop,account,better-auth-session").match(/object path "\/org\/freedesktop\/secrets\/collection\//g) ?? [])
        .length,
    stop() {
      keyring.kill("SIGTERM");
      bus.kill("SIGTERM");
    },
  };
}

/**
 * The system browser's stand-in: a .desktop entry that is the default handler of http(s) addresses
 * (through XDG_DATA_DIRS and mimeapps.list) and runs a script that requests the address.
 */
export function installTestBrowser(dir) {
  const log = path.join(dir, "browser.log");
  const script = path.join(dir, "test-browser.mjs");
  fs.writeFileSync(
    script,
    `import fs from "node:fs";\n` +
      `const url = process.argv[2];\n` +
      `fs.appendFileSync(${JSON.stringify(log)}, "open " + url + "\\n");\n` +
      `const res = await fetch(url); // follows the service's redirect to the loopback listener\n` +
      `const page = await res.text();\n` +
      `fs.appendFileSync(${JSON.stringify(log)}, "landed " + res.url + " " + res.status + " " + (page.includes("Signed in") ? "signed-in-page" : "other-page") + "\\n");\n`,
  );
  const apps = path.join(dir, "share", "applications");
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, "brivane-e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=E2E Browser\nNoDisplay=true\n` +
      `Exec=${process.execPath} ${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  const config = path.join(dir, "config");
  fs.mkdirSync(config, { recursive: true });
  fs.writeFileSync(
    path.join(config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=brivane-e2e-browser.desktop\nx-scheme-handler/https=brivane-e2e-browser.desktop\n",
  );
  const systemDirs = process.env.XDG_DATA_DIRS || "/usr/local/share:/usr/share";
  return {
    env: { XDG_DATA_DIRS: `${path.join(dir, "share")}:${systemDirs}`, XDG_CONFIG_HOME: config },
    lines: () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").trim().split("\n") : []),
  };
}
