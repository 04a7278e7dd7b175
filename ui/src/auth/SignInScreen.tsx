import { AppLogo } from "../titlebar/AppLogo";
import { GoogleMark } from "./GoogleMark";

export interface SignInScreenProps {
  isLoading: boolean;
  error: string | null;
  onLogin: () => void;
}

/** The screen of a user who is not signed in: one button that signs in through the system browser. */
export function SignInScreen({ isLoading, error, onLogin }: SignInScreenProps) {
  return (
    <div data-slot="sign-in" className="flex h-full w-full items-center justify-center bg-background">
      <div className="w-full max-w-[360px] px-6">
        <div className="mb-8 flex items-center gap-3">
          <span
            role="img"
            aria-label="brivane"
            className="block size-8 overflow-hidden rounded-md outline outline-1 outline-border"
          >
            <AppLogo size={32} />
          </span>
          <div className="flex flex-col">
            <span className="text-sm font-semibold">brivane</span>
            <span className="text-xs text-muted-foreground">desktop</span>
          </div>
        </div>
        <div className="rounded-lg border border-border bg-card p-6">
          <h1 className="mb-1 text-sm font-medium">Sign in</h1>
          <p className="mb-5 text-xs text-muted-foreground">Continue with your Google account to access brivane.</p>
          <button
            type="button"
            onClick={onLogin}
            disabled={isLoading}
            className="flex w-full items-center justify-center gap-3 rounded-md border border-border bg-background px-4 py-2 transition-colors hover:bg-accent disabled:pointer-events-none disabled:opacity-50"
          >
            <GoogleMark />
            <span className="text-sm">{isLoading ? "Opening browser…" : "Continue with Google"}</span>
          </button>
          {/* Shown as text: a callback's error value comes from outside the program. */}
          {error ? <p className="mt-3 text-xs text-destructive">{error}</p> : null}
        </div>
      </div>
    </div>
  );
}
