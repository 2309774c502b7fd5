import { useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { get_all_active_jobs, get_finished_jobs } from "../lib/backend";
import { isRecord, readSessionRecord, writeSessionRecord } from "../lib/sessionRecord";
import type { ActiveJob, FinishedJob } from "../lib/types";
import { tellApplyEnd } from "../pages/opportunities/applyOutcome";
import { invalidateOpportunityQueries } from "./queryClient";
import { backendTime, CLOCK_SLACK_MS, LOST_SYNC_POLL_MS, START_GRACE_MS } from "./syncEnds";
import { useToast } from "./toast";

// The end of every apply and batch the window starts is told once, as a sync's is (syncEnds.ts): by the page
// that started it, from the command's reply; or, when that page was lost with the window's web process, by the
// page loaded after it, from the backend's record of the run (job type "Applying", its reply as result). Until
// then the apply is owed, in the window's session storage, with the ids it was asked for.
const KEY = "orvane.owed-applies";

export interface OwedApply {
  token: string;
  siteId: string;
  ids: string[];
  batch: boolean;
  since: number; // the page's clock when the apply was asked for
}

function owedEntry(value: unknown): OwedApply | null {
  if (!isRecord(value)) return null;
  const { token, siteId, ids, batch, since } = value;
  if (typeof token !== "string" || typeof siteId !== "string" || typeof since !== "number") return null;
  if (typeof batch !== "boolean" || !Array.isArray(ids) || !ids.every((id) => typeof id === "string")) return null;
  return { token, siteId, ids: ids as string[], batch, since };
}

export function owedApplies(): OwedApply[] {
  const value = readSessionRecord(KEY);
  if (!Array.isArray(value)) return [];
  return value.map(owedEntry).filter((e): e is OwedApply => e !== null);
}

function updateOwed(change: (owed: OwedApply[]) => OwedApply[]): void {
  writeSessionRecord(KEY, change(owedApplies()));
}

let nextToken = 0;

// Runs an apply (`batch` false, one id) or a batch of `ids` of `siteId`; its end is owed until the reply comes.
export async function followedApply<T>(siteId: string, ids: string[], batch: boolean, start: () => Promise<T>): Promise<T> {
  const token = `${Date.now().toString(36)}-${(nextToken++).toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
  updateOwed((owed) => [...owed, { token, siteId, ids, batch, since: Date.now() }]);
  try {
    return await start();
  } finally {
    updateOwed((owed) => owed.filter((e) => e.token !== token));
  }
}

// Whether an ended run is the one `entry` asked for: its reply answers the same ids (a failed run has no
// reply, and counts as any run of its site and time).
function answers(job: FinishedJob, entry: OwedApply): boolean {
  const result = job.result;
  if (!result) return true;
  if ("total" in result) return entry.batch && result.results.map((r) => r.opportunity_id).join("\n") === entry.ids.join("\n");
  return "opportunity_id" in result && !entry.batch && result.opportunity_id === entry.ids[0];
}

export interface ReconciledApplies {
  tell: { job: FinishedJob; entry: OwedApply }[]; // ends to tell now, each once
  owed: OwedApply[]; // still owed
}

// What a page loaded after a lost one makes of the applies it inherited, given the backend's running and ended
// jobs: an owed apply is the oldest ended run of its site that started when it was asked for and answers its
// ids; while none has ended it is waited for as long as a run of its site that started since is running.
export function reconcileApplies(owed: OwedApply[], running: ActiveJob[], ended: FinishedJob[], now: number): ReconciledApplies {
  const since = (job: ActiveJob | FinishedJob, entry: OwedApply) =>
    job.job_type === "Applying" &&
    job.site_id === entry.siteId &&
    backendTime(job.started_at) >= entry.since - CLOCK_SLACK_MS;
  const oldestFirst = [...ended].sort((a, b) => backendTime(a.started_at) - backendTime(b.started_at));
  const claimed = new Set<string>();
  const tell: ReconciledApplies["tell"] = [];
  const still: OwedApply[] = [];
  for (const entry of owed) {
    const job = oldestFirst.find((j) => !claimed.has(j.id) && since(j, entry) && answers(j, entry));
    if (job) {
      claimed.add(job.id);
      tell.push({ job, entry });
    } else if (running.some((j) => since(j, entry)) || now - entry.since < START_GRACE_MS) {
      still.push(entry);
    }
  }
  return { tell, owed: still };
}

// The applies owed when this document loaded: the pages before it were lost before telling their ends.
let inheritedAtLoad: string[] | null = null;
function inheritedTokens(): string[] {
  inheritedAtLoad ??= owedApplies().map((e) => e.token);
  return inheritedAtLoad;
}

// For tests: the next frame takes what is owed then as inherited.
export function forgetInheritedApplies(): void {
  inheritedAtLoad = null;
}

// Mounted once, by the application frame: follows the applies a lost page owed, tells each one's end and reads
// the suggestions again, so that rows the run applied are no longer offered.
export function useLostPagesApplies(): void {
  const client = useQueryClient();
  const toast = useToast();
  useEffect(() => {
    const following = new Set(inheritedTokens());
    if (following.size === 0) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const round = async () => {
      try {
        // Running first: a run that ends meanwhile is then among the ended ones.
        const running = await get_all_active_jobs();
        const ended = await get_finished_jobs();
        if (stopped) return;
        const { tell, owed } = reconcileApplies(
          owedApplies().filter((e) => following.has(e.token)),
          running,
          ended,
          Date.now(),
        );
        const kept = new Set(owed.map((e) => e.token));
        // Told ends leave the record in the same turn as their toast, so no later page tells them again.
        updateOwed((all) => all.filter((e) => !following.has(e.token) || kept.has(e.token)));
        for (const token of [...following]) if (!kept.has(token)) following.delete(token);
        for (const { job, entry } of tell) tellApplyEnd(toast, job, entry.batch);
        if (tell.length > 0) void invalidateOpportunityQueries(client);
      } catch {
        // The backend did not answer this time; ask again.
      }
      if (!stopped && following.size > 0) timer = setTimeout(() => void round(), LOST_SYNC_POLL_MS);
    };
    void round();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [client, toast]);
}
