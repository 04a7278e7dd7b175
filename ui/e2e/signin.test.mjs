// Sign-in in the real window: "Continue with Google" opens the system browser (here a stand-in
// registered as the default handler of http addresses, which requests the address and follows its
// redirects, as a browser would), the development account service sends it back to the program's
// loopback listener, the session appears and its token is in the keyring; after a restart the
// session is still there; signing out returns to the sign-in screen and empties the keyring.
// Each run has a private session bus with its own unlocked keyring, so the keyring of whoever runs
// the suite is never touched.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { assert, assertEqual, root, startApp, tempDir, test } from "./harness.mjs";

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
async function startAccountService() {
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
    if (started) return proc;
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
async function startPrivateKeyring(dir) {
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
function installTestBrowser(dir) {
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

/** A data folder with one space, so that the signed-in workspace (and its sign-out) shows. */
function seedDataHome(dir) {
  const store = path.join(dir, "data", "com.orlo.brivane-desktop", "store");
  fs.mkdirSync(store, { recursive: true });
  fs.writeFileSync(path.join(store, "brivane-spaces.json"), JSON.stringify([{ id: "space-1", name: "Signin", hue: 140, pinned: false }]));
  fs.writeFileSync(path.join(store, "brivane-active-space.json"), JSON.stringify("space-1"));
  return path.join(dir, "data");
}

function filesContaining(dir, needle) {
  const hits = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (!entry.isFile()) continue;
    const file = path.join(entry.parentPath ?? entry.path, entry.name);
    if (fs.readFileSync(file).includes(needle)) hits.push(file);
  }
  return hits;
}

const signInButton = (app) => app.browser.$("button=Continue with Google");
const signOutButton = (app) => app.browser.$('button[aria-label="Sign out"]');

test("sign in through the system browser, keep the session across a restart, sign out", async () => {
  const dir = tempDir("brivane-signin-");
  const keyring = await startPrivateKeyring(dir);
  const apps = [];
  let account;
  try {
    account = await startAccountService();
    const browser = installTestBrowser(dir);
    const dataHome = seedDataHome(dir);
    const options = { dataHome, env: { ...browser.env, DBUS_SESSION_BUS_ADDRESS: keyring.address } };

    // First start: nobody is signed in.
    let app = await startApp(options);
    apps.push(app);
    await (await signInButton(app)).waitForExist({ timeout: 20000 });
    assertEqual(await app.invoke("get_auth_token"), { ok: true, value: null }, "the keyring before sign-in");

    await (await signInButton(app)).click();
    await (await signOutButton(app)).waitForExist({ timeout: 20000, timeoutMsg: "the session did not appear" });
    const [opened, landed] = browser.lines();
    const port = /^open http:\/\/127\.0\.0\.1:47615\/api\/desktop-auth\/start\?port=(\d+)$/.exec(opened ?? "")?.[1];
    assert(port, `the browser was sent to: ${opened}`);
    assert(
      new RegExp(`^landed http://127\\.0\\.0\\.1:${port}/\\?ott=\\S+ 200 signed-in-page$`).test(landed ?? ""),
      `the browser ended on: ${landed}`,
    );
    const token = await app.invoke("get_auth_token");
    assert(token.ok && typeof token.value === "string" && token.value.length > 20, `the stored token: ${JSON.stringify(token.ok)}`);
    assertEqual(keyring.sessionItems(), 1, "session credentials in the keyring");
    assertEqual(filesContaining(dataHome, token.value), [], "files of the data folder holding the token");
    const pageStorage = await app.browser.execute(() => JSON.stringify({ ...localStorage }));
    assert(!pageStorage.includes(token.value), "the page's storage holds the token");
    // The listener closed after its callback.
    const refused = await fetch(`http://127.0.0.1:${port}/?ott=again`).then(
      () => false,
      () => true,
    );
    assert(refused, "the loopback listener still answers after its callback");
    await app.stop();
    apps.pop();

    // Second start: the token comes back from the keyring and the session with it.
    app = await startApp(options);
    apps.push(app);
    await (await signOutButton(app)).waitForExist({ timeout: 20000, timeoutMsg: "the session was not restored" });
    assert(!(await (await signInButton(app)).isExisting()), "the sign-in screen shows after a restart");

    await (await signOutButton(app)).click();
    await (await signInButton(app)).waitForExist({ timeout: 20000, timeoutMsg: "sign-out did not return to the sign-in screen" });
    assertEqual(await app.invoke("get_auth_token"), { ok: true, value: null }, "the keyring after sign-out");
    assertEqual(keyring.sessionItems(), 0, "session credentials in the keyring after sign-out");
    assertEqual(browser.lines().length, 2, "browser openings");
  } finally {
    for (const app of apps) await app.stop();
    account?.kill("SIGTERM");
    keyring.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
