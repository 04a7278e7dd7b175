import type { ReactNode } from "react";
import { mergeClassNames } from "../kit";
import { TitleBar } from "../titlebar/TitleBar";
import { useNativeWindowBar } from "../titlebar/nativeWindowBar";

export interface AppFrameProps {
  children?: ReactNode;
  /** Extra classes for the content area. */
  className?: string;
  workflowTitle?: string;
}

/** The column every screen sits in: the title bar, and below it the content. */
export function AppFrame({ children, className = "", workflowTitle }: AppFrameProps) {
  const { isMac, nativeBar } = useNativeWindowBar();
  return (
    <div className="flex h-full w-full flex-col">
      {!(isMac && nativeBar) && <TitleBar workflowTitle={workflowTitle} />}
      <div data-slot="app-content" className={mergeClassNames("relative min-h-0 flex-1", className)}>
        {children}
      </div>
    </div>
  );
}

export function LoadingScreen({ message }: { message: string }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-1">
      <div className="text-sm text-muted-foreground">{message}</div>
      <div className="text-[11px] text-muted-foreground/60">brivane desktop</div>
    </div>
  );
}
