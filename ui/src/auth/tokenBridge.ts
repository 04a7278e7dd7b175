// The account service's bearer token: held in memory for the life of the page, loaded from the OS
// credential store at start, put on every request of the account client, and replaced whenever
// the service hands out a new one. The token is never logged, shown or kept in browser storage.

import { invoke } from "../platform";

/** Where earlier versions kept the token; read and removed at start, never written. */
export const LEGACY_TOKEN_KEY = "brivane-bearer-token";

let bearerToken = "";

/** The token in use; the empty text means none. */
export function getBearerToken(): string {
  return bearerToken;
}

function readLegacyToken(): string | null {
  try {
    return window.localStorage.getItem(LEGACY_TOKEN_KEY);
  } catch {
    return null;
  }
}

function removeLegacyToken(): void {
  try {
    window.localStorage.removeItem(LEGACY_TOKEN_KEY);
  } catch {
    // storage unavailable: nothing to remove
  }
}

/**
 * Loads the token at start: the credential store's wins; a token left in browser storage by an
 * earlier version is used when the store has none, and is moved into the store either way. When
 * the store cannot be read, nothing is moved, so the legacy token stays for the next start.
 */
export async function bootstrapAuthToken(): Promise<void> {
  const legacy = readLegacyToken();
  let stored: unknown;
  try {
    stored = await invoke<string | null>("get_auth_token");
  } catch {
    bearerToken = "";
    return;
  }
  bearerToken = typeof stored === "string" ? stored : (legacy ?? "");
  if (legacy) {
    try {
      await invoke("set_auth_token", { token: legacy });
      removeLegacyToken();
    } catch {
      // the key stays for the next start
    }
  }
}

/**
 * The account client's success hook: a "set-auth-token" header on a successful answer becomes the
 * token at once (the next request carries it) and is stored without waiting; a failed store is
 * not reported, the token in memory serves this run.
 */
export function renewFromResponse(response: Response): void {
  const renewed = response.headers.get("set-auth-token");
  if (!renewed) return;
  bearerToken = renewed;
  invoke("set_auth_token", { token: renewed }).catch(() => {});
}

/** Forgets the token: in memory, in browser storage and in the credential store (which may fail). */
export async function clearAuthToken(): Promise<void> {
  bearerToken = "";
  removeLegacyToken();
  await invoke("delete_auth_token");
}

/** For tests: sets the in-memory token as the bootstrap would. */
export function setBearerTokenForTest(token: string): void {
  bearerToken = token;
}
