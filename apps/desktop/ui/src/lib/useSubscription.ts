import { useEffect, useRef } from "react";
import type { Unsubscribe } from "./backend";

// Opening a subscription is asynchronous: the caller may already have gone when it resolves.
// Returns a synchronous close step that closes the subscription now or as soon as it opens.
export function holdSubscription(opening: Promise<Unsubscribe>): () => void {
  let closed = false;
  let unsubscribe: Unsubscribe | undefined;
  opening.then(
    (u) => {
      if (closed) void u().catch(() => {});
      else unsubscribe = u;
    },
    // A refused subscription leaves the page without live updates; nothing to report.
    () => {},
  );
  return () => {
    if (closed) return;
    closed = true;
    if (unsubscribe) void unsubscribe().catch(() => {});
  };
}

// Keeps a backend event subscription open while the calling component is mounted.
export function useSubscription<T>(
  subscribe: (handler: (payload: T) => void) => Promise<Unsubscribe>,
  handler: (payload: T) => void,
): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => holdSubscription(subscribe((payload) => latest.current(payload))), [subscribe]);
}
