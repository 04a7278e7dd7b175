// The account client against a real HTTP server on loopback, started by the test.
import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { createAccountClient } from "./accountClient";
import { getBearerToken, setBearerTokenForTest } from "./tokenBridge";

interface Seen {
  method: string;
  path: string;
  authorization: string | undefined;
  body: string;
}

let server: http.Server;
let baseUrl: string;
let seen: Seen[];
// What the server answers, by "METHOD path".
let answers: Record<string, { status: number; body: unknown; headers?: Record<string, string> }>;

beforeAll(async () => {
  server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const path = new URL(req.url ?? "/", "http://x").pathname;
      seen.push({
        method: req.method ?? "",
        path,
        authorization: req.headers.authorization,
        body: Buffer.concat(chunks).toString(),
      });
      const a = answers[`${req.method} ${path}`] ?? { status: 404, body: { message: "Not found" } };
      res.writeHead(a.status, { "Content-Type": "application/json", ...a.headers });
      res.end(JSON.stringify(a.body));
    });
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((r) => server.close(() => r())));

beforeEach(() => {
  fakePlatform.reset();
  fakePlatform.handle("set_auth_token", () => null);
  setBearerTokenForTest("");
  seen = [];
  answers = {};
});

const session = { session: { id: "s", userId: "u", expiresAt: "2999-01-01T00:00:00.000Z" }, user: { id: "u", name: "N", email: "e@x" } };

describe("account client", () => {
  it("sends the bearer token only when there is one, read afresh for every request", async () => {
    const client = createAccountClient(baseUrl);
    answers["GET /api/auth/get-session"] = { status: 200, body: null };
    await client.getSession();
    setBearerTokenForTest("t-1");
    await client.getSession();
    setBearerTokenForTest("t-2");
    await client.getSession();
    expect(seen.map((s) => [s.path, s.authorization])).toEqual([
      ["/api/auth/get-session", undefined],
      ["/api/auth/get-session", "Bearer t-1"],
      ["/api/auth/get-session", "Bearer t-2"],
    ]);
  });

  it("forms the verification and sign-out requests", async () => {
    const client = createAccountClient(baseUrl);
    answers["POST /api/auth/one-time-token/verify"] = { status: 200, body: session };
    answers["POST /api/auth/sign-out"] = { status: 200, body: { success: true } };
    await client.oneTimeToken.verify({ token: "ott-1" });
    await client.signOut();
    expect(seen.map((s) => [s.method, s.path, JSON.parse(s.body || "null")])).toEqual([
      ["POST", "/api/auth/one-time-token/verify", { token: "ott-1" }],
      ["POST", "/api/auth/sign-out", {}],
    ]);
  });

  it("renews the token from any successful answer, and only from those", async () => {
    const client = createAccountClient(baseUrl);
    setBearerTokenForTest("old");
    answers["GET /api/auth/get-session"] = { status: 401, body: { message: "no" }, headers: { "set-auth-token": "bad" } };
    const refused = await client.getSession();
    expect(refused.error?.status).toBe(401); // an unsuccessful answer is a result, not a failure
    expect(getBearerToken()).toBe("old");
    expect(fakePlatform.callsOf("set_auth_token")).toEqual([]);

    answers["GET /api/auth/get-session"] = { status: 200, body: session, headers: { "set-auth-token": "renewed" } };
    await client.getSession();
    expect(getBearerToken()).toBe("renewed");
    expect(fakePlatform.callsOf("set_auth_token")).toEqual([{ token: "renewed" }]);
    await client.getSession();
    expect(seen.at(-1)?.authorization).toBe("Bearer renewed");
  });

  it("fails only when the service cannot be reached", async () => {
    const closed = http.createServer();
    await new Promise<void>((r) => closed.listen(0, "127.0.0.1", r));
    const port = (closed.address() as AddressInfo).port;
    await new Promise<void>((r) => closed.close(() => r()));
    const client = createAccountClient(`http://127.0.0.1:${port}`);
    await expect(client.oneTimeToken.verify({ token: "x" })).rejects.toBeInstanceOf(Error);
  });
});
