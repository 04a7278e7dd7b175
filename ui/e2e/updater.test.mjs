// The self-update in the real window: a copy of the program in a folder of its own, a feed on
// loopback offering 1.0.2, packages signed by the real minisign program. A tampered package gives
// the error row and Dismiss offers the update again; a good one is installed after the click and
// the restart runs the new program (here a script that records its arguments).
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { assert, binary, test, tempDir } from "./harness.mjs";
import { expectOnScreen, saveShot, screenshotOf } from "./screen.mjs";
import { startTerminalApp } from "./terminal.support.mjs";

function signedPackage(dir, keys, files) {
  const rootDir = path.join(dir, "root");
  fs.rmSync(rootDir, { recursive: true, force: true });
  for (const [name, { text, mode }] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(rootDir, name)), { recursive: true });
    fs.writeFileSync(path.join(rootDir, name), text, { mode });
  }
  const pkg = path.join(dir, "package.tar.gz");
  execFileSync("tar", ["-czf", pkg, "-C", rootDir, "."]);
  fs.rmSync(`${pkg}.minisig`, { force: true });
  execFileSync("minisign", ["-S", "-s", path.join(keys, "key.sec"), "-m", pkg, "-t", "brivane 1.0.2"], { stdio: "ignore" });
  return { bytes: fs.readFileSync(pkg), signature: fs.readFileSync(`${pkg}.minisig`).toString("base64") };
}

test("an offered update installs only after the click, verified, and the program restarts into it", async () => {
  const scratch = tempDir("brivane-update-");
  const keys = path.join(scratch, "keys");
  fs.mkdirSync(keys);
  execFileSync("minisign", ["-G", "-W", "-p", path.join(keys, "key.pub"), "-s", path.join(keys, "key.sec")], { stdio: "ignore" });
  const publicKey = fs.readFileSync(path.join(keys, "key.pub")).toString("base64");

  const program = path.join(scratch, "program");
  fs.mkdirSync(program);
  fs.copyFileSync(binary, path.join(program, "brivane"));
  fs.chmodSync(path.join(program, "brivane"), 0o755);
  const marker = path.join(scratch, "restarted-with");
  const good = signedPackage(scratch, keys, {
    brivane: { text: `#!/bin/sh\necho "$@" > '${marker}'\n`, mode: 0o755 },
    "builtin-skills/updated/SKILL.md": { text: "---\nname: updated\n---\n", mode: 0o644 },
  });
  const tampered = Buffer.from(good.bytes);
  tampered[tampered.length >> 1] ^= 1;
  let serve = tampered;

  const server = http.createServer((req, res) => {
    if (req.url === "/api/updater/latest.json") {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({
        version: "1.0.2",
        platforms: { [`linux-${process.arch === "x64" ? "x86_64" : "aarch64"}`]: { url: `${origin}/package.tar.gz`, signature: good.signature } },
      }));
    } else if (req.url === "/package.tar.gz") {
      res.writeHead(200);
      res.end(serve);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `http://127.0.0.1:${server.address().port}`;

  const app = await startTerminalApp({
    binary: path.join(program, "brivane"),
    env: { BRIVANE_TEST_UPDATE_FEED: origin, BRIVANE_TEST_UPDATE_PUBKEY: publicKey },
  });
  try {
    await (await app.browser.$('button[title="Settings"]')).click();
    await (await app.browser.$("button=About")).click();
    const dialog = '[role="dialog"]';
    await expectOnScreen(app, dialog, "Version 1.0.2 is available.", { name: "update-offered" });
    saveShot(await screenshotOf(app, dialog), "update-offered");
    const click = (label) =>
      app.browser.execute((label) => [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.includes(label)).click(), label);

    await click("Update to v1.0.2");
    await expectOnScreen(app, dialog, "The update couldn't be installed.", { name: "update-failed" });
    saveShot(await screenshotOf(app, dialog), "update-failed");
    assert(!fs.existsSync(marker), "a tampered package must not run");
    assert(fs.readFileSync(path.join(program, "brivane")).length > 1_000_000, "the program is as it was");
    await click("Dismiss");
    await expectOnScreen(app, dialog, "Update to v1.0.2", { name: "update-offered-again" });

    serve = good.bytes;
    // The program may install and restart before the click's own answer is back: the page, and
    // the driver's call with it, can end there. The new program's marker is what counts.
    await click("Update to v1.0.2").catch(() => {});
    await app.browser.waitUntil(() => fs.existsSync(marker), { timeout: 20000, timeoutMsg: "the new program did not run after the restart" });
    assert(fs.readFileSync(marker, "utf8").includes("--automation"), "restarted with the same arguments");
    assert(fs.existsSync(path.join(program, "builtin-skills", "updated", "SKILL.md")), "the package's folder is in place");
  } finally {
    server.close();
    await app.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});
