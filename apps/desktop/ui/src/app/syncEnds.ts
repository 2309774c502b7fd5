import type { ActiveJob, FinishedJob } from "../lib/types";
import { tellSyncEnd } from "../pages/sites/syncOutcome";
import { backendTime, owedRuns, startedSince, withinStartGrace, type OwedRun, type Reconciled } from "./owedRuns";
import { invalidateSiteAndOpportunityQueries } from "./queryClient";

// A sync's end is owed (owedRuns.ts) until its reply comes; a page loaded after a lost one follows it by its job.
export interface OwedSync extends OwedRun {
  jobId?: string; // once a page saw the job run
}

// What a page loaded after a lost one makes of the syncs it inherited, given the backend's running and ended
// jobs: an owed sync is the newest sync of its site that started when it was asked for (or the job seen then).
export function reconcile(owed: OwedSync[], running: ActiveJob[], ended: FinishedJob[], now: number): Reconciled<OwedSync, FinishedJob> {
  const syncing = running.filter((j) => j.job_type === "Syncing");
  const synced = ended.filter((j) => j.job_type === "Syncing");
  const tell = new Map<string, FinishedJob>();
  const still: OwedSync[] = [];
  for (const entry of owed) {
    const ours = (job: ActiveJob | FinishedJob) =>
      entry.jobId !== undefined ? job.site_id === entry.siteId && job.id === entry.jobId : startedSince(job, entry);
    const candidates = [...syncing.filter(ours), ...synced.filter(ours)];
    const newest = candidates.reduce<ActiveJob | FinishedJob | null>(
      (best, job) => (best === null || backendTime(job.started_at) > backendTime(best.started_at) ? job : best),
      null,
    );
    if (newest && "status" in newest) {
      tell.set(newest.id, newest);
    } else if (newest) {
      still.push({ ...entry, jobId: newest.id });
    } else if (entry.jobId === undefined && withinStartGrace(entry, now)) {
      still.push(entry);
    }
  }
  return { tell: [...tell.values()], owed: still };
}

const syncs = owedRuns<{ jobId?: string }, FinishedJob>({
  key: "orvane.owed-syncs",
  readRest: ({ jobId }) => (typeof jobId === "string" ? { jobId } : {}),
  reconcile,
  tell: tellSyncEnd,
  readAgain: invalidateSiteAndOpportunityQueries,
});

export const owedSyncs = syncs.owed;
export const forgetInheritedSyncs = syncs.forgetInherited;
export const useLostPagesSyncs = syncs.useLostPages;

// Runs the start of a sync of `siteId`; its end is owed until the reply comes.
export function followedSync<T>(siteId: string, start: () => Promise<T>): Promise<T> {
  return syncs.follow(siteId, {}, start);
}
