// The sign-in flow of the app root against the development account service on loopback (the
// same fixture `make run` uses); the native side is the shared platform fake.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { spawn, type ChildProcess } from "node:child_process";
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { installFakeCredentialStore, type FakeCredential } from "./fakeCredentialStore";
import type { AppSession } from "../app/session";
import { createAccountClient } from "./accountClient";
import { accountClientCleanup } from "./accountClientCleanup";
import { parseCallback } from "./signInFlow";
import { getBearerToken, setBearerTokenForTest } from "./tokenBridge";
import { useAppSessionOf } from "./useAppSession";

let service: ChildProcess;
let serviceUrl: string;

beforeAll(async () => {
  // Vitest runs in ui/.
  const script = path.resolve(process.cwd(), "../scripts/dev-account-service.mjs");
  service = spawn(process.execPath, [script, "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  serviceUrl = await new Promise<string>((resolve, reject) => {
    let out = "";
    service.stdout!.on("data", (c: Buffer) => {
      out += c.toString();
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) resolve(m[1]);
    });
    service.on("exit", () => reject(new Error("the account service did not start")));
  });
});

afterAll(async () => {
  service?.kill();
  await accountClientCleanup();
});

const LOOPBACK_PORT = 40123;
let credential: FakeCredential;

beforeEach(() => {
  fakePlatform.reset();
  setBearerTokenForTest("");
  credential = installFakeCredentialStore();
  fakePlatform.handle("start_auth_loopback", () => LOOPBACK_PORT);
});

afterEach(cleanup);

function mount(url = serviceUrl) {
  const client = createAccountClient(url);
  const view: { current: AppSession } = { current: null as unknown as AppSession };
  function Probe() {
    view.current = useAppSessionOf(client, url);
    return null;
  }
  render(<Probe />);
  return view;
}

async function settled(view: { current: AppSession }) {
  await waitFor(() => expect(view.current.isPending || view.current.isRefetching).toBe(false));
}

/** Plays the system browser: follows the start page to where it sends the browser back. */
async function browserResult(openedUrl: string): Promise<string> {
  const res = await fetch(openedUrl, { redirect: "manual" });
  expect(res.status).toBe(302);
  return res.headers.get("location")!;
}

async function signIn(view: { current: AppSession }): Promise<string> {
  await act(async () => view.current.startSignIn());
  await waitFor(() => expect(fakePlatform.openedUrls).toHaveLength(1));
  expect(view.current.awaitingBrowser).toBe(true);
  const opened = fakePlatform.openedUrls.at(-1)!;
  expect(opened).toBe(`${serviceUrl}/api/desktop-auth/start?port=${LOOPBACK_PORT}`);
  const callback = await browserResult(opened);
  expect(callback.startsWith(`http://127.0.0.1:${LOOPBACK_PORT}/?ott=`)).toBe(true);
  return callback;
}

describe("sign-in", () => {
  it("signs in through the browser's callback once, then signs out", async () => {
    const view = mount();
    await settled(view);
    expect(view.current.user).toBeNull();
    expect(fakePlatform.listenerCount("auth-callback")).toBe(1);

    const callback = await signIn(view);
    const ott = parseCallback(callback)!.ott!;
    await act(async () => {
      // The same result delivered twice, and the same token in another URL: verified once.
      fakePlatform.emit("auth-callback", callback);
      fakePlatform.emit("auth-callback", callback);
      fakePlatform.emit("auth-callback", `http://127.0.0.1:${LOOPBACK_PORT}/other?ott=${encodeURIComponent(ott)}`);
    });
    await waitFor(() => expect(view.current.user?.email).toBe("dev@brivane.localhost"));
    expect(view.current.awaitingBrowser).toBe(false);
    expect(view.current.authError).toBeNull();
    // The verification's set-auth-token became the bearer token, in memory and in the store.
    expect(fakePlatform.callsOf("set_auth_token")).toHaveLength(1);
    expect(getBearerToken()).not.toBe("");
    expect(credential.token).toBe(getBearerToken());

    await act(async () => view.current.signOut());
    await waitFor(() => expect(view.current.user).toBeNull());
    expect(view.current.logoutPending).toBe(false);
    expect(view.current.authError).toBeNull();
    expect(getBearerToken()).toBe("");
    expect(credential.token).toBeNull();
  });

  it("shows a callback's error and does not verify its token", async () => {
    const view = mount();
    await settled(view);
    await signIn(view);
    await act(async () => fakePlatform.emit("auth-callback", `http://127.0.0.1:${LOOPBACK_PORT}/?ott=abc&error=access_denied`));
    expect(view.current.awaitingBrowser).toBe(false);
    expect(view.current.authError).toBe("access_denied");
    expect(fakePlatform.callsOf("set_auth_token")).toEqual([]);
    expect(view.current.user).toBeNull();
  });

  it("ends on the sign-in screen without a text when the service refuses the token", async () => {
    const view = mount();
    await settled(view);
    await signIn(view);
    await act(async () => fakePlatform.emit("auth-callback", `http://127.0.0.1:${LOOPBACK_PORT}/?ott=forged`));
    await waitFor(() => expect(view.current.awaitingBrowser).toBe(false));
    expect(view.current.user).toBeNull();
    expect(view.current.authError).toBeNull();
  });

  it("ignores payloads that carry nothing usable", async () => {
    const view = mount();
    await settled(view);
    await signIn(view);
    for (const payload of ["", "not a url", 42, null, `http://127.0.0.1:${LOOPBACK_PORT}/?ott=&error=`, "http://127.0.0.1:1/notott=1"]) {
      await act(async () => fakePlatform.emit("auth-callback", payload));
    }
    expect(view.current.awaitingBrowser).toBe(true);
    expect(view.current.authError).toBeNull();
  });

  it("reports a failed start with the fixed text", async () => {
    const view = mount();
    await settled(view);
    fakePlatform.fail("start_auth_loopback", "Address already in use (os error 98)");
    await act(async () => view.current.startSignIn());
    await waitFor(() => expect(view.current.authError).toBe("Unable to start Google sign-in."));
    expect(view.current.awaitingBrowser).toBe(false);
    fakePlatform.handle("start_auth_loopback", () => LOOPBACK_PORT);
    fakePlatform.fail("plugin:opener|open_url", "no browser");
    await act(async () => view.current.startSignIn());
    await waitFor(() => expect(view.current.authError).toBe("Unable to start Google sign-in."));
  });

  it("reports an unreachable service with the failure's own message", async () => {
    const closed = http.createServer();
    await new Promise<void>((r) => closed.listen(0, "127.0.0.1", r));
    const deadUrl = `http://127.0.0.1:${(closed.address() as AddressInfo).port}`;
    await new Promise<void>((r) => closed.close(() => r()));
    const view = mount(deadUrl);
    await settled(view);
    await act(async () => fakePlatform.emit("auth-callback", `http://127.0.0.1:${LOOPBACK_PORT}/?ott=abc`));
    await waitFor(() => expect(view.current.awaitingBrowser).toBe(false));
    expect(view.current.authError).toBeTruthy();
    expect(view.current.authError).not.toBe("Unable to complete desktop sign-in.");
  });

  it("signs out locally with the fixed text when the credential store cannot delete", async () => {
    const view = mount();
    await settled(view);
    const callback = await signIn(view);
    await act(async () => fakePlatform.emit("auth-callback", callback));
    await waitFor(() => expect(view.current.user).not.toBeNull());
    fakePlatform.fail("delete_auth_token", "Unable to delete the session credential: locked");
    await act(async () => view.current.signOut());
    await waitFor(() => expect(view.current.authError).toBe("Unable to log out."));
    expect(getBearerToken()).toBe("");
    expect(view.current.logoutPending).toBe(false);
    // The successful sign-out request makes the client check again: no user any more.
    await waitFor(() => expect(view.current.user).toBeNull());
  });

  it("stops listening when the app root unmounts", async () => {
    mount();
    expect(fakePlatform.listenerCount("auth-callback")).toBe(1);
    cleanup();
    expect(fakePlatform.listenerCount("auth-callback")).toBe(0);
  });
});
