import { Component, type ErrorInfo, type ReactNode } from "react";

export interface ErrorBoundaryProps {
  /** Names what the boundary guards, in the panel's sentence ("The <label> ran into an error."). */
  label?: string;
  children?: ReactNode;
}

interface ErrorBoundaryState {
  error: Error | null;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Replaces a part of the page that fails to render with a short panel and "Try again". */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { error: null };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { error: error instanceof Error ? error : new Error(messageOf(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("[ErrorBoundary] caught error", this.props.label ?? "", error, info.componentStack);
  }

  private retry = () => this.setState({ error: null });

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const { label } = this.props;
    return (
      <div role="alert" className="flex h-full w-full items-center justify-center bg-background p-6">
        <div className="flex max-w-[360px] flex-col items-center gap-2 text-center">
          <div className="text-sm font-medium">Something went wrong</div>
          <div className="text-xs text-muted-foreground">
            {label ? `The ${label} ran into an error.` : "This view ran into an error."}
          </div>
          <div className="font-mono text-[11px] break-words text-muted-foreground/70">{error.message}</div>
          <button
            type="button"
            onClick={this.retry}
            className="mt-2 rounded-md border border-border px-3 py-1 text-sm hover:bg-accent"
          >
            Try again
          </button>
        </div>
      </div>
    );
  }
}
