#!/usr/bin/env node
// The development account service: a test fixture, not part of the product. It stands in for the
// vendor's account service on loopback and speaks only what the desktop program asks of it:
//
//   GET  /api/desktop-auth/start?port=P   "signs in" a fixed development user at once and sends the
//                                         browser to http://127.0.0.1:P/?ott=<one-time token>
//                                         (with &error=CODE in the query it sends ?error=CODE instead)
//   GET  /api/auth/get-session            the session of the bearer token, or null
//   POST /api/auth/one-time-token/verify  {"token"}: a session, its token in "set-auth-token"
//   POST /api/auth/sign-out               ends the bearer token's session
//
// Usage: node scripts/dev-account-service.mjs [--port N] [--exit-with PID]
//   --port 0 lets the system choose; --exit-with ends the service once process PID has ended.
// Prints "dev account service listening on http://127.0.0.1:<port>" once it listens. Sessions live
// in memory only. Tokens are never printed.
import { randomBytes } from "node:crypto";
import http from "node:http";

const ONE_TIME_TOKEN_LIFETIME_MS = 3 * 60 * 1000;
const SESSION_LIFETIME_MS = 7 * 24 * 60 * 60 * 1000;

const devUser = {
  id: "dev-user",
  name: "Dev User",
  email: "dev@brivane.localhost",
  emailVerified: true,
  image: null,
  createdAt: new Date(0).toISOString(),
  updatedAt: new Date(0).toISOString(),
};

/** one-time token -> expiry (ms) */
const oneTimeTokens = new Map();
/** session token -> session record */
const sessions = new Map();

function argPort() {
  const i = process.argv.indexOf("--port");
  const raw = i >= 0 ? process.argv[i + 1] : (process.env.BRIVANE_DEV_ACCOUNT_PORT ?? "47615");
  const port = Number(raw);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`invalid port: ${raw}`);
    process.exit(2);
  }
  return port;
}

function newToken() {
  return randomBytes(32).toString("base64url");
}

function corsHeaders(req) {
  const origin = req.headers.origin;
  const headers = { "Access-Control-Expose-Headers": "set-auth-token", Vary: "Origin" };
  if (origin) {
    headers["Access-Control-Allow-Origin"] = origin;
    headers["Access-Control-Allow-Credentials"] = "true";
  } else {
    headers["Access-Control-Allow-Origin"] = "*";
  }
  return headers;
}

function sendJson(req, res, status, value, extra = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    ...corsHeaders(req),
    "Content-Type": "application/json",
    "Content-Length": Buffer.byteLength(body),
    "Cache-Control": "no-store",
    ...extra,
  });
  res.end(body);
}

function bearerSession(req) {
  const header = req.headers.authorization ?? "";
  const match = /^Bearer (.+)$/.exec(header);
  if (!match) return null;
  const session = sessions.get(match[1]);
  if (!session) return null;
  if (Date.parse(session.expiresAt) <= Date.now()) {
    sessions.delete(match[1]);
    return null;
  }
  return { token: match[1], session };
}

function readJsonBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    req.on("data", (c) => {
      size += c.length;
      if (size <= 64 * 1024) chunks.push(c);
    });
    req.on("end", () => {
      try {
        resolve(JSON.parse(Buffer.concat(chunks).toString("utf8") || "null"));
      } catch {
        resolve(null);
      }
    });
    req.on("error", () => resolve(null));
  });
}

function startPage(req, res, url) {
  const rawPort = url.searchParams.get("port") ?? "";
  const port = /^\d{1,5}$/.test(rawPort) ? Number(rawPort) : NaN;
  if (!(port >= 1 && port <= 65535)) {
    res.writeHead(400, { "Content-Type": "text/plain; charset=utf-8" });
    res.end("Invalid port");
    return;
  }
  const back = new URL(`http://127.0.0.1:${port}/`);
  const error = url.searchParams.get("error");
  if (error) {
    back.searchParams.set("error", error);
  } else {
    const ott = newToken();
    oneTimeTokens.set(ott, Date.now() + ONE_TIME_TOKEN_LIFETIME_MS);
    back.searchParams.set("ott", ott);
  }
  res.writeHead(302, { Location: back.href, "Cache-Control": "no-store", "Content-Length": 0 });
  res.end();
}

async function verifyOneTimeToken(req, res) {
  const body = await readJsonBody(req);
  const ott = body && typeof body.token === "string" ? body.token : "";
  const expires = oneTimeTokens.get(ott);
  oneTimeTokens.delete(ott); // one use, whatever the outcome
  if (!expires || expires <= Date.now()) {
    sendJson(req, res, 400, { code: "INVALID_TOKEN", message: "Invalid token" });
    return;
  }
  const token = newToken();
  const now = new Date();
  const session = {
    id: randomBytes(12).toString("hex"),
    userId: devUser.id,
    token,
    createdAt: now.toISOString(),
    updatedAt: now.toISOString(),
    expiresAt: new Date(now.getTime() + SESSION_LIFETIME_MS).toISOString(),
  };
  sessions.set(token, session);
  sendJson(req, res, 200, { session, user: devUser }, { "set-auth-token": token });
}

async function handle(req, res) {
  const url = new URL(req.url ?? "/", "http://127.0.0.1");
  const route = `${req.method} ${url.pathname}`;
  if (req.method === "OPTIONS") {
    res.writeHead(204, {
      ...corsHeaders(req),
      "Access-Control-Allow-Methods": "GET, POST, OPTIONS",
      "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "authorization, content-type",
      "Access-Control-Max-Age": "600",
    });
    res.end();
    return;
  }
  switch (route) {
    case "GET /api/desktop-auth/start":
      startPage(req, res, url);
      return;
    case "GET /api/auth/get-session": {
      const found = bearerSession(req);
      sendJson(req, res, 200, found ? { session: found.session, user: devUser } : null);
      return;
    }
    case "POST /api/auth/one-time-token/verify":
      await verifyOneTimeToken(req, res);
      return;
    case "POST /api/auth/sign-out": {
      await readJsonBody(req);
      const found = bearerSession(req);
      if (found) sessions.delete(found.token);
      sendJson(req, res, 200, { success: true });
      return;
    }
    default:
      sendJson(req, res, 404, { message: "Not found" });
  }
}

const server = http.createServer((req, res) => {
  handle(req, res).catch(() => {
    if (!res.headersSent) sendJson(req, res, 500, { message: "Internal error" });
    else res.destroy();
  });
});

server.on("error", (e) => {
  console.error(e.code === "EADDRINUSE" ? `EADDRINUSE: port ${e.port} is already in use` : String(e));
  process.exit(1);
});

server.listen(argPort(), "127.0.0.1", () => {
  const { port } = server.address();
  console.log(`dev account service listening on http://127.0.0.1:${port}`);
});

function argExitWith() {
  const i = process.argv.indexOf("--exit-with");
  return i >= 0 ? Number(process.argv[i + 1]) : null;
}

const watched = argExitWith();
if (watched) {
  setInterval(() => {
    try {
      process.kill(watched, 0);
    } catch (e) {
      if (e.code === "ESRCH") process.exit(0);
    }
  }, 1000).unref?.();
}

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    server.close();
    server.closeAllConnections?.();
    process.exit(0);
  });
}
