// The bridge between the program's page and the native side, in the real window.
import { execFileSync } from "node:child_process";
import { appTest, assert, assertEqual, startPageServer } from "./harness.mjs";

appTest("the page comes from the program's own scheme, as a secure context", async (app) => {
  const page = await app.run(() => ({
    origin: location.origin,
    secure: window.isSecureContext,
    uuid: typeof crypto.randomUUID === "function" && /^[0-9a-f-]{36}$/.test(crypto.randomUUID()),
    root: !!document.getElementById("root"),
  }));
  assertEqual(page.value, { origin: "brivane-app://localhost", secure: true, uuid: true, root: true }, "page");
  // Any path the program has no file for answers with index.html (the page routes itself).
  const fallback = await app.run(async () => {
    const a = await (await fetch("/no/such/file.js")).text();
    const b = await (await fetch("/")).text();
    return a === b && b.includes('id="root"');
  });
  assertEqual(fallback.value, true, "SPA fallback");
});

appTest("a command round trip: save_store then load_all_store", async (app) => {
  assertEqual(await app.invoke("save_store", { key: "e2e-key", value: '{"n":1}' }), { ok: true, value: null });
  const all = await app.invoke("load_all_store");
  assert(all.ok, "load_all_store failed: " + JSON.stringify(all));
  assertEqual(all.value, [["e2e-key", '{"n":1}']], "store");
});

appTest("argument errors and unknown names answer with the dispatcher's texts", async (app) => {
  const cases = [
    ["save_store", { key: "k" }, "invalid args `value` for command `save_store`: command save_store missing required key value"],
    ["save_store", { key: 5, value: "v" }, "invalid args `key` for command `save_store`: invalid type: integer `5`, expected a string"],
    ["Save_store", { key: "k", value: "v" }, "Command Save_store not found"],
  ];
  for (const [name, args, text] of cases) assertEqual(await app.invoke(name, args), { ok: false, value: text }, name);
  const bytes = await app.run(() => window.__BRIVANE__.invoke("save_store", new Uint8Array([1, 2])).catch((e) => e));
  assertEqual(
    bytes.value,
    "invalid args `key` for command `save_store`: command save_store expected a value for key key but the IPC call used a bytes payload",
    "bytes payload",
  );
});

appTest("events reach every listener of the page, in order; unlisten stops one", async (app) => {
  const r = await app.run(async () => {
    const a = [];
    const b = [];
    const stopA = window.__BRIVANE__.listen("bench-event", (p) => a.push(p.i));
    const stopB = window.__BRIVANE__.listen("bench-event", (p) => b.push(p.i));
    await window.__BRIVANE__.invoke("bench_emit", { chunk: 0, count: 300 });
    for (let i = 0; i < 100 && a.length < 300; i++) await new Promise((r) => setTimeout(r, 20));
    stopB();
    await window.__BRIVANE__.invoke("bench_emit", { chunk: 0, count: 10 });
    for (let i = 0; i < 100 && a.length < 310; i++) await new Promise((r) => setTimeout(r, 20));
    stopA();
    return { a: a.length, inOrder: a.slice(0, 300).every((v, i) => v === i), b: b.length };
  });
  assertEqual(r.value, { a: 310, inOrder: true, b: 300 }, "events");
}, { env: { BRIVANE_BENCH: "1" } });

appTest("a global shortcut reports its press and release to the page", async (app) => {
  assertEqual(
    await app.invoke("plugin:global-shortcut|register", { shortcut: "Bogus+Q" }),
    { ok: false, value: "Couldn't parse shortcut Bogus+Q" },
    "bad shortcut",
  );
  await app.run(() => {
    window.__shortcutSeen = [];
    window.__BRIVANE__.listen("global-shortcut", (p) => window.__shortcutSeen.push(p));
  });
  const shortcut = "CommandOrControl+Shift+F9";
  assertEqual(await app.invoke("plugin:global-shortcut|register", { shortcut }), { ok: true, value: null });
  execFileSync("xdotool", ["key", "ctrl+shift+F9"]);
  await app.browser.waitUntil(() => app.browser.execute(() => window.__shortcutSeen.length >= 2), {
    timeout: 5000,
    timeoutMsg: "no shortcut events",
  });
  assertEqual(await app.browser.execute(() => window.__shortcutSeen), [
    { shortcut, state: "Pressed" },
    { shortcut, state: "Released" },
  ]);
  assertEqual(await app.invoke("plugin:global-shortcut|unregister", { shortcut }), { ok: true, value: null });
  execFileSync("xdotool", ["key", "ctrl+shift+F9"]);
  await new Promise((r) => setTimeout(r, 500));
  assertEqual(await app.browser.execute(() => window.__shortcutSeen.length), 2, "events after unregister");
});

appTest("shell services are checked against the permission list", async (app) => {
  const cases = [
    ["plugin:window|hide", {}, "Command plugin:window|hide not allowed by ACL"],
    ["plugin:window|set_title", { value: "x" }, "Command plugin:window|set_title not allowed by ACL"],
    ["plugin:opener|open_path", { path: "/tmp" }, "Command plugin:opener|open_path not allowed by ACL"],
    ["plugin:dialog|message", {}, "Command plugin:dialog|message not allowed by ACL"],
    ["plugin:opener|open_url", { url: "file:///etc/passwd" }, "Not allowed to open url file:///etc/passwd"],
    ["plugin:opener|open_url", { url: "javascript:alert(1)" }, "Not allowed to open url javascript:alert(1)"],
  ];
  for (const [name, args, text] of cases) assertEqual(await app.invoke(name, args), { ok: false, value: text }, name);
  assertEqual(await app.invoke("plugin:app|name"), { ok: true, value: "Brivane" }, "name");
  assertEqual(await app.invoke("plugin:app|version"), { ok: true, value: "1.0.1" }, "version");
  assertEqual(await app.invoke("plugin:window|is_fullscreen"), { ok: true, value: false }, "is_fullscreen");
});

appTest("a foreign page in a child web view has no bridge and reaches no command", async (app) => {
  const probe = `<script>
    const report = (what, value) => fetch("/report?what=" + what + "&value=" + encodeURIComponent(String(value)));
    report("bridge", typeof window.__BRIVANE__);
    report("handler", typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brivane));
  </script>`;
  const server = await startPageServer({ "/probe": probe });
  try {
    const created = await app.invoke("plugin:webview|create_webview", {
      label: "browser-e2e-1", url: server.origin + "/probe", x: 10, y: 40, width: 400, height: 300,
    });
    assertEqual(created, { ok: true, value: null }, "create_webview");
    assertEqual((await server.waitForReport((r) => r.what === "bridge")).value, "undefined", "bridge in child");
    assertEqual((await server.waitForReport((r) => r.what === "handler")).value, "undefined", "handler in child");
    assertEqual(await app.invoke("plugin:webview|get_all_webviews"), { ok: true, value: ["main", "browser-e2e-1"] });
    for (const [cmd, args] of [["set_webview_position", { x: -10000, y: -10000 }], ["set_webview_size", { width: 1, height: 1 }]])
      assertEqual(await app.invoke("plugin:webview|" + cmd, { label: "browser-e2e-1", ...args }), { ok: true, value: null }, cmd);
    assertEqual(await app.invoke("plugin:webview|webview_close", { label: "browser-e2e-1" }), { ok: true, value: null });
    assertEqual(await app.invoke("plugin:webview|get_all_webviews"), { ok: true, value: ["main"] });
  } finally {
    await server.close();
  }
});

appTest("a foreign frame inside the program's page cannot call commands", async (app) => {
  // The message handler is visible to every frame of the main web view; without the page's
  // secret a call is answered as if no command existed, and shell services as not allowed.
  const probe = `<script>
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brivane;
    const report = (what, value) => fetch("/report?what=" + what + "&value=" + encodeURIComponent(String(value)));
    const call = (name) => h.postMessage("guess\\nsession\\nj\\n" + name + "\\n{}").then((t) => t, (e) => "threw " + e);
    if (!h) report("handler", "none");
    else {
      call("load_all_store").then((t) => report("command", t));
      call("plugin:window|close").then((t) => report("shell", t));
    }
  </script>`;
  const server = await startPageServer({ "/frame": probe });
  try {
    await app.run((src) => {
      const f = document.createElement("iframe");
      f.src = src;
      document.body.appendChild(f);
    }, server.origin + "/frame");
    const first = await server.waitForReport((r) => r.what === "command" || r.what === "handler");
    if (first.what === "command") {
      assertEqual(first.value, '0"Command load_all_store not found"', "command from a foreign frame");
      const shell = await server.waitForReport((r) => r.what === "shell");
      assertEqual(shell.value, '0"Command plugin:window|close not allowed by ACL"', "shell call from a foreign frame");
    }
  } finally {
    await server.close();
  }
});
