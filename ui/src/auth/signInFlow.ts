// The sign-in state of the app root and its three operations: start a browser sign-in, take the
// browser's result from the loopback listener, sign out. Kept apart from React so its rules can
// be checked on their own; `useAppSession` wires it to the page.

export interface SignInState {
  /** The last sign-in or sign-out failure, shown by the sign-in screen. */
  authError: string | null;
  /** A browser sign-in is in progress (from the button until its callback has been handled). */
  awaitingBrowser: boolean;
  /** A sign-out is in progress. */
  logoutPending: boolean;
}

export interface SignInServices {
  /** Starts a loopback listener; answers its port. */
  startLoopback(): Promise<number>;
  /** The page of the account service that signs the user in and comes back to `port`. */
  startUrl(port: number): string;
  /** Opens an address in the system browser. */
  openInBrowser(url: string): Promise<unknown>;
  /** Turns a one-time token into a session; fails only when the service cannot be reached. */
  verifyOneTimeToken(token: string): Promise<unknown>;
  /** Ends the session at the service; fails only when the service cannot be reached. */
  signOutAtService(): Promise<unknown>;
  /** Forgets the bearer token everywhere; fails when the credential store cannot delete it. */
  clearToken(): Promise<void>;
  /** Fetches the session again; completes when its answer has been applied and never fails. */
  recheckSession(): Promise<void>;
}

export const START_FAILED = "Unable to start Google sign-in.";
export const CALLBACK_FAILED = "Unable to complete desktop sign-in.";
export const LOGOUT_FAILED = "Unable to log out.";

/** A failure's own message when it is an error object, else the fixed text (a rejected command carries plain text). */
export function failureText(failure: unknown, fallback: string): string {
  return failure instanceof Error ? failure.message : fallback;
}

/** The "ott" and "error" values of a callback URL, or null when it is no absolute URL. */
export function parseCallback(payload: unknown): { ott: string | null; error: string | null } | null {
  if (typeof payload !== "string" || payload === "") return null;
  let url: URL;
  try {
    url = new URL(payload);
  } catch {
    return null;
  }
  return { ott: url.searchParams.get("ott"), error: url.searchParams.get("error") };
}

export class SignInFlow {
  private state: SignInState = { authError: null, awaitingBrowser: false, logoutPending: false };
  /** What the callback handler last acted on: an error callback's whole URL, or a one-time token. */
  private lastHandledCallback: string | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly services: SignInServices) {}

  getState = (): SignInState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(patch: Partial<SignInState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  startSignIn = async (): Promise<void> => {
    this.update({ awaitingBrowser: true, authError: null });
    try {
      const port = await this.services.startLoopback();
      await this.services.openInBrowser(this.services.startUrl(port));
    } catch (e) {
      this.update({ authError: failureText(e, START_FAILED), awaitingBrowser: false });
    }
    // On success the page waits for the browser's callback.
  };

  handleAuthCallback = async (payload: unknown): Promise<void> => {
    const values = parseCallback(payload);
    if (!values) return;
    const url = payload as string;
    if (url === this.lastHandledCallback) return;
    if (values.error) {
      this.lastHandledCallback = url;
      this.update({ awaitingBrowser: false, authError: values.error });
      return;
    }
    const ott = values.ott;
    if (!ott || ott === this.lastHandledCallback) return;
    this.lastHandledCallback = ott;
    this.update({ awaitingBrowser: true, authError: null });
    try {
      // The service's answer is not inspected: a refused token simply leaves no session, and the
      // re-check brings the sign-in screen back without a text.
      await this.services.verifyOneTimeToken(ott);
      await this.services.recheckSession();
    } catch (e) {
      this.update({ authError: failureText(e, CALLBACK_FAILED) });
    } finally {
      this.update({ awaitingBrowser: false });
    }
  };

  signOut = async (): Promise<void> => {
    this.update({ logoutPending: true, authError: null });
    try {
      await this.services.signOutAtService();
      await this.services.clearToken();
      await this.services.recheckSession();
    } catch (e) {
      this.update({ authError: failureText(e, LOGOUT_FAILED) });
    } finally {
      this.update({ logoutPending: false });
    }
  };
}
