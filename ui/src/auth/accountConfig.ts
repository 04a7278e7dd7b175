// Where the account service lives: a build setting. `VITE_BRIVANE_ACCOUNT_URL` names the service's
// origin; without it the build talks to the development account service on loopback
// (scripts/dev-account-service.mjs, started by `make run` and the tests).

export const DEV_ACCOUNT_SERVICE_URL = "http://127.0.0.1:47615";

/** The origin of the account service, without a trailing slash. */
export const ACCOUNT_SERVICE_URL = withoutTrailingSlash(
  (import.meta.env.VITE_BRIVANE_ACCOUNT_URL as string | undefined) || DEV_ACCOUNT_SERVICE_URL,
);

export function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, "");
}

/** The page that signs the user in and sends the browser back to the loopback listener on `port`. */
export function signInStartUrl(baseUrl: string, port: number): string {
  return `${withoutTrailingSlash(baseUrl)}/api/desktop-auth/start?port=${port}`;
}
