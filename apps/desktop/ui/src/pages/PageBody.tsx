import type { ReactNode } from "react";

// The padded column every page draws into; the test id names the page.
export function PageBody({ pageId, children }: { pageId: string; children?: ReactNode }) {
  return (
    <div data-testid={`page-${pageId}`} className="mx-auto w-full max-w-6xl space-y-5 p-6">
      {children}
    </div>
  );
}
