import type { ActiveJob, FinishedJob } from "../lib/types";
import { tellApplyEnd } from "../pages/opportunities/applyOutcome";
import { backendTime, owedRuns, startedSince, withinStartGrace, type OwedRun, type Reconciled } from "./owedRuns";
import { invalidateOpportunityQueries } from "./queryClient";

// An apply's or a batch's end is owed (owedRuns.ts) until its reply comes, with the ids it was asked for; a page
// loaded after a lost one finds it in the backend's record of the run (job type "Applying", its reply as result).
export interface OwedApply extends OwedRun {
  ids: string[];
  batch: boolean;
}

interface ToldApply {
  job: FinishedJob;
  entry: OwedApply;
}

// Whether an ended run is the one `entry` asked for: its reply answers the same ids (a failed run has no
// reply, and counts as any run of its site and time).
function answers(job: FinishedJob, entry: OwedApply): boolean {
  const result = job.result;
  if (!result) return true;
  if ("total" in result) return entry.batch && result.results.map((r) => r.opportunity_id).join("\n") === entry.ids.join("\n");
  return "opportunity_id" in result && !entry.batch && result.opportunity_id === entry.ids[0];
}

// What a page loaded after a lost one makes of the applies it inherited, given the backend's running and ended
// jobs: an owed apply is the oldest ended run of its site that started when it was asked for and answers its
// ids; while none has ended it is waited for as long as a run of its site that started since is running.
export function reconcileApplies(owed: OwedApply[], running: ActiveJob[], ended: FinishedJob[], now: number): Reconciled<OwedApply, ToldApply> {
  const since = (job: ActiveJob | FinishedJob, entry: OwedApply) => job.job_type === "Applying" && startedSince(job, entry);
  const oldestFirst = [...ended].sort((a, b) => backendTime(a.started_at) - backendTime(b.started_at));
  const claimed = new Set<string>();
  const tell: ToldApply[] = [];
  const still: OwedApply[] = [];
  for (const entry of owed) {
    const job = oldestFirst.find((j) => !claimed.has(j.id) && since(j, entry) && answers(j, entry));
    if (job) {
      claimed.add(job.id);
      tell.push({ job, entry });
    } else if (running.some((j) => since(j, entry)) || withinStartGrace(entry, now)) {
      still.push(entry);
    }
  }
  return { tell, owed: still };
}

const applies = owedRuns<{ ids: string[]; batch: boolean }, ToldApply>({
  key: "orvane.owed-applies",
  readRest: ({ ids, batch }) =>
    typeof batch === "boolean" && Array.isArray(ids) && ids.every((id) => typeof id === "string") ? { ids: ids as string[], batch } : null,
  reconcile: reconcileApplies,
  tell: (toast, { job, entry }) => tellApplyEnd(toast, job, entry.batch),
  // So that rows the run applied are no longer offered.
  readAgain: invalidateOpportunityQueries,
});

export const owedApplies = applies.owed;
export const forgetInheritedApplies = applies.forgetInherited;
export const useLostPagesApplies = applies.useLostPages;

// Runs an apply (`batch` false, one id) or a batch of `ids` of `siteId`; its end is owed until the reply comes.
export function followedApply<T>(siteId: string, ids: string[], batch: boolean, start: () => Promise<T>): Promise<T> {
  return applies.follow(siteId, { ids, batch }, start);
}
