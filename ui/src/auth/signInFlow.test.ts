// The rules of the sign-in state on their own: which callbacks take effect, and the texts shown.
import { describe, expect, it } from "vitest";
import { SignInFlow, type SignInServices } from "./signInFlow";

function flowWith(overrides: Partial<SignInServices> = {}) {
  const verified: string[] = [];
  const rechecks: number[] = [];
  const services: SignInServices = {
    startLoopback: async () => 5000,
    startUrl: (port) => `http://acc/start?port=${port}`,
    openInBrowser: async () => undefined,
    verifyOneTimeToken: async (token) => void verified.push(token),
    signOutAtService: async () => undefined,
    clearToken: async () => undefined,
    recheckSession: async () => void rechecks.push(1),
    ...overrides,
  };
  return { flow: new SignInFlow(services), verified, rechecks };
}

const at = (query: string) => `http://127.0.0.1:5000/${query}`;

describe("callback handling", () => {
  it("takes each one-time token once, whatever URL carries it", async () => {
    const { flow, verified, rechecks } = flowWith();
    for (const url of [at("?ott=A"), at("?ott=A"), at("cb?ott=A&x=1"), at("?ott=B"), at("?ott=B")])
      await flow.handleAuthCallback(url);
    expect(verified).toEqual(["A", "B"]);
    expect(rechecks).toHaveLength(2);
  });

  it("takes an error URL once; the same error in another URL counts again", async () => {
    const { flow } = flowWith();
    let changes = 0;
    flow.subscribe(() => changes++);
    await flow.handleAuthCallback(at("?error=denied"));
    expect(flow.getState()).toMatchObject({ authError: "denied", awaitingBrowser: false });
    const after = changes;
    await flow.handleAuthCallback(at("?error=denied"));
    expect(changes).toBe(after);
    await flow.handleAuthCallback(at("x?error=denied"));
    expect(changes).toBeGreaterThan(after);
  });

  it("prefers the error when a URL holds both, and decodes the values", async () => {
    const { flow, verified } = flowWith();
    await flow.handleAuthCallback(at("?ott=A&error=Access%20denied%3A%20%3Cb%3Eno%3C%2Fb%3E"));
    expect(verified).toEqual([]);
    expect(flow.getState().authError).toBe("Access denied: <b>no</b>");
  });

  it("ignores what carries nothing usable", async () => {
    const { flow, verified } = flowWith();
    for (const payload of [undefined, "", "/?ott=A", "not a url", 7, at("?ott="), at("?error="), at("?OTT=A")])
      await flow.handleAuthCallback(payload);
    expect(verified).toEqual([]);
    expect(flow.getState()).toEqual({ authError: null, awaitingBrowser: false, logoutPending: false });
  });

  it("waits while the token is verified and the session checked, then stops waiting", async () => {
    const seen: boolean[] = [];
    const { flow } = flowWith({ recheckSession: async () => void seen.push(flow.getState().awaitingBrowser) });
    await flow.handleAuthCallback(at("?ott=A"));
    expect(seen).toEqual([true]);
    expect(flow.getState().awaitingBrowser).toBe(false);
  });

  it.each([
    [new TypeError("Load failed"), "Load failed"],
    ["a plain text", "Unable to complete desktop sign-in."],
  ])("shows why the verification could not be made (%s), and skips the re-check", async (failure, text) => {
    const { flow, rechecks } = flowWith({
      verifyOneTimeToken: async () => {
        throw failure;
      },
    });
    await flow.handleAuthCallback(at("?ott=A"));
    expect(rechecks).toEqual([]);
    expect(flow.getState()).toMatchObject({ authError: text, awaitingBrowser: false });
  });
});

describe("start and sign-out", () => {
  it("opens the start page with the listener's port and keeps waiting", async () => {
    const opened: string[] = [];
    const { flow } = flowWith({ openInBrowser: async (url) => void opened.push(url) });
    await flow.startSignIn();
    expect(opened).toEqual(["http://acc/start?port=5000"]);
    expect(flow.getState()).toMatchObject({ awaitingBrowser: true, authError: null });
  });

  it.each([
    [new Error("socket refused"), "socket refused"],
    ["Address in use (os error 98)", "Unable to start Google sign-in."],
  ])("a failed start shows %s as %s", async (failure, text) => {
    const { flow } = flowWith({
      startLoopback: async () => {
        throw failure;
      },
    });
    await flow.startSignIn();
    expect(flow.getState()).toMatchObject({ awaitingBrowser: false, authError: text });
  });

  it("a sign-out that cannot reach the service keeps the token and shows why", async () => {
    let cleared = false;
    const { flow, rechecks } = flowWith({
      signOutAtService: async () => {
        throw new TypeError("Load failed");
      },
      clearToken: async () => void (cleared = true),
    });
    await flow.signOut();
    expect(cleared).toBe(false);
    expect(rechecks).toEqual([]);
    expect(flow.getState()).toEqual({ authError: "Load failed", awaitingBrowser: false, logoutPending: false });
  });

  it("a sign-out is pending until its re-check has answered", async () => {
    const seen: boolean[] = [];
    const { flow } = flowWith({ recheckSession: async () => void seen.push(flow.getState().logoutPending) });
    await flow.signOut();
    expect(seen).toEqual([true]);
    expect(flow.getState().logoutPending).toBe(false);
  });
});
