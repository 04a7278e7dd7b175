// What the app root needs of the sign-in: the account service's session and the sign-in state,
// as the sign-in module's hook gives it.

export interface AppSession {
  /** The session query has not answered yet. */
  isPending: boolean;
  /** A re-check of the session is running. */
  isRefetching: boolean;
  /** The signed-in user, or null. */
  user: { name?: string | null; email?: string | null; image?: string | null } | null;
  /** A browser sign-in is in progress. */
  awaitingBrowser: boolean;
  /** The last sign-in or sign-out failure. */
  authError: string | null;
  /** A sign-out is in progress. */
  logoutPending: boolean;
  startSignIn: () => void;
  signOut: () => void;
}
