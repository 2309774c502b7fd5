import { Component, type ErrorInfo, type ReactNode } from "react";
import { CircleAlert } from "lucide-react";

interface ErrorBoundaryProps {
  children?: ReactNode;
}

interface ErrorBoundaryState {
  hasError: boolean;
  error: unknown;
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { hasError: false, error: null };

  static getDerivedStateFromError(error: unknown): ErrorBoundaryState {
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("App error boundary caught:", error, info.componentStack);
  }

  private reset = () => this.setState({ hasError: false, error: null });

  render() {
    if (!this.state.hasError) return this.props.children;
    return (
      <div data-testid="error-screen" className="flex h-screen items-center justify-center bg-[#0a0a0b] p-6">
        <div className="flex max-w-md flex-col items-center text-center">
          <div className="mb-4 flex h-12 w-12 items-center justify-center rounded-lg bg-red-500/15">
            <CircleAlert className="h-6 w-6 text-red-500" aria-hidden="true" />
          </div>
          <h1 className="text-lg font-semibold text-white">Something went wrong</h1>
          <p className="mt-2 break-words text-sm text-white/60">{errorMessage(this.state.error)}</p>
          <button
            type="button"
            onClick={this.reset}
            className="mt-6 h-8 rounded-md bg-white/10 px-4 text-sm font-medium text-white transition-colors hover:bg-white/20"
          >
            Try Again
          </button>
        </div>
      </div>
    );
  }
}
