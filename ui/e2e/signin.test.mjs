// Sign-in in the real window: "Continue with Google" opens the system browser (here a stand-in
// registered as the default handler of http addresses, which requests the address and follows its
// redirects, as a browser would), the development account service sends it back to the program's
// loopback listener, the session appears and its token is in the keyring; after a restart the
// session is still there; signing out returns to the sign-in screen and empties the keyring.
// Each run has a private session bus with its own unlocked keyring, so the keyring of whoever runs
// the suite is never touched.
import fs from "node:fs";
import path from "node:path";
import { assert, assertEqual, startApp, tempDir, test } from "./harness.mjs";
import { installTestBrowser, startAccountService, startPrivateKeyring } from "./signin.support.mjs";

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
