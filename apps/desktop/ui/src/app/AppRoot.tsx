import { StrictMode } from "react";
import { QueryClientProvider } from "@tanstack/react-query";
import { App } from "./App";
import type { PageState } from "./navigation";
import { ErrorBoundary } from "./ErrorBoundary";
import { queryClient } from "./queryClient";
import { Toaster } from "./Toaster";

export function AppRoot({ startPage }: { startPage?: PageState }) {
  return (
    <StrictMode>
      <ErrorBoundary>
        <QueryClientProvider client={queryClient}>
          <App startPage={startPage} />
          <Toaster />
        </QueryClientProvider>
      </ErrorBoundary>
    </StrictMode>
  );
}
