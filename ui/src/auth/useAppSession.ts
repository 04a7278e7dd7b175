// The app root's view of sign-in: the account service's session (from the account client) and
// the sign-in state with its operations. The "auth-callback" handler stays registered for as long
// as the app root is mounted, whatever screen it shows.

import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke, listen, openUrl } from "../platform";
import type { AppSession } from "../app/session";
import { ACCOUNT_SERVICE_URL, signInStartUrl } from "./accountConfig";
import { accountClient, type AccountClient } from "./accountClient";
import { SignInFlow, type SignInServices } from "./signInFlow";
import { clearAuthToken } from "./tokenBridge";

export function accountServices(client: AccountClient, accountUrl: string): SignInServices {
  return {
    startLoopback: () => invoke<number>("start_auth_loopback"),
    startUrl: (port) => signInStartUrl(accountUrl, port),
    openInBrowser: (url) => openUrl(url),
    verifyOneTimeToken: (token) => client.oneTimeToken.verify({ token }),
    signOutAtService: () => client.signOut(),
    clearToken: clearAuthToken,
    recheckSession: () => client.$store.atoms.session.get().refetch(),
  };
}

export function useAppSessionOf(client: AccountClient, accountUrl: string): AppSession {
  const [flow] = useState(() => new SignInFlow(accountServices(client, accountUrl)));
  const state = useSyncExternalStore(flow.subscribe, flow.getState);
  const session = client.useSession();

  useEffect(() => listen("auth-callback", (payload) => void flow.handleAuthCallback(payload)), [flow]);

  const user = session.data?.user ?? null;
  return {
    isPending: session.isPending,
    isRefetching: session.isRefetching,
    user: user ? { name: user.name, email: user.email, image: user.image ?? null } : null,
    awaitingBrowser: state.awaitingBrowser,
    authError: state.authError,
    logoutPending: state.logoutPending,
    startSignIn: () => void flow.startSignIn(),
    signOut: () => void flow.signOut(),
  };
}

export function useAppSession(): AppSession {
  return useAppSessionOf(accountClient, ACCOUNT_SERVICE_URL);
}
