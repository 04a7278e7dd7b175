/*
 * Produces the JavaScript through which a page calls the program and receives channel bytes and
 * events. A command is posted as one string of newline-separated fields (secret, session, kind,
 * name, body), and the first character of the answer tells the page how to decode it. Channel data
 * takes another path: one WebSocket per page, opened by the first Channel, which announces the
 * page's session and returns acknowledgements for the bytes consumed. bridge_script fills the
 * template's placeholders with the values of this run.
 */
#include "platform/gtk/bridge_script.hpp"

namespace brivane {

namespace {

// Placeholders: @SCHEME@, @SECRET@, @PORT@, @SOCKET_SECRET@.
constexpr const char* kScript = R"JS((() => {
  "use strict";
  if (window.__BRIVANE__ || location.protocol !== "@SCHEME@:") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brivane;
  if (!handler) return;
  const SECRET = "@SECRET@";
  const SOCKET_URL = "ws://127.0.0.1:@PORT@/@SOCKET_SECRET@";
  const randomId = () => {
    if (crypto.randomUUID) return crypto.randomUUID();
    const b = crypto.getRandomValues(new Uint8Array(16));
    return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  };
  const session = randomId();
  const post = (message) => handler.postMessage(message);

  // Answers arrive as "1" + JSON value (resolved), "0" + JSON value (rejected), "2" + a string
  // that is itself the resolved value (a file's text, sent without escaping), or "3" + the number
  // of a long text the program handed over just before, in pieces (through __BRIVANE_TEXT__), to
  // resolve with.
  const handed = new Map();
  const take = (secret, number, index, count, text) => {
    if (secret !== SECRET) return;
    let got = handed.get(number);
    if (!got) handed.set(number, (got = { count, pieces: [] }));
    got.pieces[index] = text;
  };
  const decode = (text) => {
    if (text.charCodeAt(0) === 50) return text.slice(1);
    if (text.charCodeAt(0) === 51) {
      const number = Number(text.slice(1));
      const got = handed.get(number);
      handed.delete(number);
      if (!got || got.pieces.length !== got.count || got.pieces.includes(undefined)) throw "The answer's text did not reach the page";
      return got.count === 1 ? got.pieces[0] : got.pieces.join("");
    }
    const value = JSON.parse(text.slice(1));
    if (text.charCodeAt(0) === 49) return value;
    throw value;
  };

  // ---- channels: one WebSocket per page carries every channel's bytes, in order ----
  let nextChannel = 1;
  const channels = new Map();
  let socket = null;
  let connecting = null;
  const connect = () => {
    if (connecting) return connecting;
    connecting = new Promise((resolve, reject) => {
      const ws = new WebSocket(SOCKET_URL);
      ws.binaryType = "arraybuffer";
      ws.onopen = () => ws.send("hello " + session);
      ws.onmessage = (e) => {
        if (typeof e.data === "string") {
          if (e.data === "ready") {
            socket = ws;
            resolve();
          }
          return;
        }
        deliver(e.data);
      };
      ws.onclose = () => {
        socket = null;
        connecting = null;
        reject(new Error("The channel connection closed"));
      };
    });
    connecting.catch(() => {});
    return connecting;
  };
  // Acknowledgements are gathered and sent together: at once when a channel has 256 KiB to return
  // (a small part of its window, so a streaming sender need not wait), else when the page's
  // current task is done.
  const pendingAcks = new Map();
  let ackTimer = 0;
  const flushAcks = () => {
    ackTimer = 0;
    if (!socket || pendingAcks.size === 0) return pendingAcks.clear();
    const b = new ArrayBuffer(8 * pendingAcks.size);
    const dv = new DataView(b);
    let at = 0;
    for (const [id, bytes] of pendingAcks) {
      dv.setUint32(at, id, true);
      dv.setUint32(at + 4, bytes, true);
      at += 8;
    }
    pendingAcks.clear();
    socket.send(b);
  };
  const sendAck = (id, bytes) => {
    if (!socket || !(bytes > 0)) return;
    const total = Math.min((pendingAcks.get(id) || 0) + bytes, 0xffffffff) >>> 0;
    pendingAcks.set(id, total);
    if (total >= 256 * 1024) flushAcks();
    else if (!ackTimer) ackTimer = setTimeout(flushAcks, 0);
  };
  const deliver = (buffer) => {
    const dv = new DataView(buffer);
    for (let at = 0; at + 8 <= buffer.byteLength; ) {
      const id = dv.getUint32(at, true);
      const length = dv.getUint32(at + 4, true);
      const data = new Uint8Array(buffer, at + 8, length);
      at += 8 + length;
      const ch = channels.get(id);
      if (ch && ch.onmessage) {
        try {
          ch.onmessage(data);
        } catch (err) {
          console.error(err);
        }
        if (ch.manualAck) continue;
      }
      sendAck(id, length);
    }
  };
  class Channel {
    constructor() {
      Object.defineProperty(this, "id", { value: nextChannel++, enumerable: true });
      this.onmessage = null;
      this.manualAck = false;
      channels.set(this.id, this);
      connect();
    }
    ack(bytes) {
      sendAck(this.id, Number(bytes));
    }
    toJSON() {
      return { __channel: this.id };
    }
  }

  // ---- commands ----
  const invoke = (name, args) => {
    name = String(name);
    if (name.includes("\n")) return Promise.reject("Command " + name + " not found");
    let kind = "j";
    let body;
    let usesChannel = false;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        kind = "b";
        body = "";
      } else {
        body = JSON.stringify(args === undefined ? {} : args, function (key, value) {
          if (this[key] instanceof Channel) usesChannel = true;
          return value;
        });
        if (body === undefined) body = "null";
      }
    } catch (err) {
      return Promise.reject(String(err));
    }
    const send = () => post(SECRET + "\n" + session + "\n" + kind + "\n" + name + "\n" + body).then(decode);
    if (!usesChannel) return send();
    return connect().then(send, () => Promise.reject("The channel connection could not be opened"));
  };

  // ---- events ----
  const listeners = new Map();
  const listen = (event, handler) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  };
  const emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      try {
        entry(payload);
      } catch (err) {
        console.error(err);
      }
    }
  };

  Object.defineProperty(window, "__BRIVANE__", { value: { invoke, listen, Channel } });
  Object.defineProperty(window, "__BRIVANE_EVENT__", { value: emit });
  Object.defineProperty(window, "__BRIVANE_TEXT__", { value: take });

  // ---- links: a link meant for a new window opens in the system browser ----
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el && el.tagName === "A");
    if (!a || !a.href) return;
    if (a.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(a.href);
    } catch {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error("[opener] open failed", err));
  });
})();
)JS";

// Replaces each occurrence in place. The value of from must not be empty, since an empty text is
// found at every position and the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains from is not
  // expanded again. In "a@PORT@b" the match is at 1; with "40123" the text becomes "a40123b" and
  // the search goes on at 1 + 5 = 6, the "b".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// The values are pasted unescaped into double-quoted JavaScript strings, so they must hold no
// quote, backslash, line break or placeholder. A command that carries a Channel waits for the
// socket's "ready", which the server sends after registering the session; posted earlier,
// ChannelServer::channel could find no session and return null. Acknowledgements free the sender's
// window: a channel that reaches 256 KiB (262144 bytes) sends them at once, smaller amounts wait
// for a zero-delay timer. A handler that sets manualAck must call ack itself, or Channel::send
// ends up waiting once the window is full.
std::string bridge_script(const std::string& scheme, const std::string& call_secret, std::uint16_t socket_port,
                          const std::string& socket_secret) {
  // A fresh copy for each call; the template keeps its placeholders.
  std::string text = kScript;
  // Pass the scheme without a colon and in lower case: the script adds the ":" and compares the
  // result with location.protocol. On a page of another scheme it returns before defining
  // anything.
  replace_all(text, "@SCHEME@", scheme);
  // The page uses this secret twice: as the first field of each posted command, and to ignore
  // handed-over text pieces that do not carry it. The search does not touch @SOCKET_SECRET@, where
  // an underscore and not "@" stands before SECRET.
  replace_all(text, "@SECRET@", call_secret);
  // The system picks the port when the server binds, so ChannelServer::start() must have succeeded
  // before this script is built; until then port() is 0.
  replace_all(text, "@PORT@", std::to_string(socket_port));
  // This becomes the path of the socket's address. The server compares the request target with "/"
  // plus its own secret, so both must be given the same text, made of characters that a URL leaves
  // unchanged.
  replace_all(text, "@SOCKET_SECRET@", socket_secret);
  // One text serves many pages, because the session id is made when the script runs and not here.
  // A second run in the same page stops at its first check, as window.__BRIVANE__ already exists.
  return text;
}

}  // namespace brivane
