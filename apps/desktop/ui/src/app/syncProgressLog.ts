import { onSyncProgress } from "../lib/backend";
import { useSubscription } from "../lib/useSubscription";
import type { ActiveJob, SyncProgress } from "../lib/types";

// The latest sync_progress report of each site, heard by the frame for as long as the window lives, so
// that a page opened while a sync runs shows where the sync is instead of waiting for its next report.
interface Heard {
  payload: SyncProgress;
  at: number;
}

const latest = new Map<string, Heard>();

export function recordSyncProgress(payload: SyncProgress): void {
  latest.set(payload.site_id, { payload, at: Date.now() });
}

// The last report of this running job: none when nothing was heard since the job started, or when the
// last report was "complete" (that run is over; this one has not reported yet).
export function latestSyncProgress(job: ActiveJob): SyncProgress | null {
  const heard = latest.get(job.site_id);
  if (!heard || heard.payload.phase === "complete") return null;
  const started = Date.parse(job.started_at);
  return Number.isNaN(started) || heard.at >= started ? heard.payload : null;
}

export function forgetSyncProgress(): void {
  latest.clear();
}

// Mounted once, by the application frame.
export function useSyncProgressLog(): void {
  useSubscription(onSyncProgress, recordSyncProgress);
}
