import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../platform", () => import("../platform/fake"));
import { fakePlatform } from "../platform/fake";
import { installFakeCredentialStore, type FakeCredential } from "./fakeCredentialStore";
import {
  LEGACY_TOKEN_KEY,
  bootstrapAuthToken,
  clearAuthToken,
  getBearerToken,
  renewFromResponse,
  setBearerTokenForTest,
} from "./tokenBridge";

const flush = () => new Promise((r) => setTimeout(r, 0));

let credential: FakeCredential;

beforeEach(() => {
  fakePlatform.reset();
  localStorage.clear();
  setBearerTokenForTest("");
  credential = installFakeCredentialStore();
});

describe("token bootstrap", () => {
  it.each([
    // store, legacy key, -> token in use, store afterwards, legacy key afterwards
    { store: null, legacy: null, token: "", storeAfter: null, legacyAfter: null },
    { store: "from-store", legacy: null, token: "from-store", storeAfter: "from-store", legacyAfter: null },
    { store: null, legacy: "from-legacy", token: "from-legacy", storeAfter: "from-legacy", legacyAfter: null },
    // both: this run uses the store's, and from now on the store holds the legacy one
    { store: "from-store", legacy: "from-legacy", token: "from-store", storeAfter: "from-legacy", legacyAfter: null },
    { store: " spaced ", legacy: null, token: " spaced ", storeAfter: " spaced ", legacyAfter: null },
  ])("store $store, legacy $legacy", async ({ store, legacy, token, storeAfter, legacyAfter }) => {
    credential.token = store;
    if (legacy !== null) localStorage.setItem(LEGACY_TOKEN_KEY, legacy);
    await bootstrapAuthToken();
    expect(getBearerToken()).toBe(token);
    expect(credential.token).toBe(storeAfter);
    expect(localStorage.getItem(LEGACY_TOKEN_KEY)).toBe(legacyAfter);
    if (legacy === null) expect(fakePlatform.callsOf("set_auth_token")).toEqual([]);
  });

  it("leaves everything in place when the store cannot be read", async () => {
    localStorage.setItem(LEGACY_TOKEN_KEY, "from-legacy");
    fakePlatform.fail("get_auth_token", "Unable to access the OS credential store: no bus");
    await bootstrapAuthToken();
    expect(getBearerToken()).toBe("");
    expect(fakePlatform.callsOf("set_auth_token")).toEqual([]);
    expect(localStorage.getItem(LEGACY_TOKEN_KEY)).toBe("from-legacy");
  });

  it("keeps the legacy key when moving it into the store fails, and still uses it", async () => {
    localStorage.setItem(LEGACY_TOKEN_KEY, "from-legacy");
    fakePlatform.fail("set_auth_token", "Unable to save the session credential: locked");
    await bootstrapAuthToken();
    expect(getBearerToken()).toBe("from-legacy");
    expect(localStorage.getItem(LEGACY_TOKEN_KEY)).toBe("from-legacy");
  });

  it("reads the store again at the next start", async () => {
    localStorage.setItem(LEGACY_TOKEN_KEY, "moved");
    await bootstrapAuthToken();
    setBearerTokenForTest("");
    await bootstrapAuthToken();
    expect(getBearerToken()).toBe("moved");
    expect(fakePlatform.callsOf("set_auth_token")).toEqual([{ token: "moved" }]);
  });
});

describe("renewal", () => {
  const answer = (headers: Record<string, string>) => new Response("{}", { status: 200, headers });

  it("takes a set-auth-token header at once and stores it without waiting", async () => {
    setBearerTokenForTest("old");
    let release!: () => void;
    fakePlatform.handle("set_auth_token", (a) => {
      credential.token = String(a.token);
      return new Promise<null>((r) => (release = () => r(null)));
    });
    renewFromResponse(answer({ "set-auth-token": "new" }));
    expect(getBearerToken()).toBe("new"); // before the store has answered
    expect(credential.token).toBe("new");
    release();
  });

  it("ignores an answer without the header or with an empty one", () => {
    setBearerTokenForTest("old");
    renewFromResponse(answer({}));
    renewFromResponse(answer({ "set-auth-token": "" }));
    expect(getBearerToken()).toBe("old");
    expect(fakePlatform.callsOf("set_auth_token")).toEqual([]);
  });

  it("does not report a failed store", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    fakePlatform.fail("set_auth_token", "Unable to save the session credential: locked");
    renewFromResponse(answer({ "set-auth-token": "new" }));
    await flush();
    await flush();
    process.off("unhandledRejection", unhandled);
    expect(getBearerToken()).toBe("new");
    expect(unhandled).not.toHaveBeenCalled();
  });
});

describe("clearing", () => {
  it("forgets the token everywhere", async () => {
    setBearerTokenForTest("tok");
    credential.token = "tok";
    localStorage.setItem(LEGACY_TOKEN_KEY, "older");
    await clearAuthToken();
    expect(getBearerToken()).toBe("");
    expect(credential.token).toBeNull();
    expect(localStorage.getItem(LEGACY_TOKEN_KEY)).toBeNull();
  });

  it("fails when the store cannot delete, with the token gone from memory all the same", async () => {
    setBearerTokenForTest("tok");
    fakePlatform.fail("delete_auth_token", "Unable to delete the session credential: locked");
    await expect(clearAuthToken()).rejects.toBe("Unable to delete the session credential: locked");
    expect(getBearerToken()).toBe("");
  });
});
