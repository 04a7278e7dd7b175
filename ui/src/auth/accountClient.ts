// The client of the account service: its endpoints lie under "/api/auth" of the service's origin;
// every request carries the bridge's bearer token, and every successful answer may renew it.

import { createAuthClient } from "better-auth/react";
import { oneTimeTokenClient } from "better-auth/client/plugins";
import { ACCOUNT_SERVICE_URL } from "./accountConfig";
import { getBearerToken, renewFromResponse } from "./tokenBridge";

export function createAccountClient(baseURL: string) {
  return createAuthClient({
    baseURL,
    basePath: "/api/auth",
    plugins: [oneTimeTokenClient()],
    fetchOptions: {
      // Read afresh for every request, so a renewal counts from the very next one; the empty text
      // sends no Authorization header.
      auth: { type: "Bearer", token: () => getBearerToken() },
      onSuccess: (context) => renewFromResponse(context.response),
    },
  });
}

export type AccountClient = ReturnType<typeof createAccountClient>;

export const accountClient: AccountClient = createAccountClient(ACCOUNT_SERVICE_URL);
