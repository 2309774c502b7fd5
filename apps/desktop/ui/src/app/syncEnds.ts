import { useEffect } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { get_all_active_jobs, get_finished_jobs } from "../lib/backend";
import { isRecord, readSessionRecord, writeSessionRecord } from "../lib/sessionRecord";
import type { ActiveJob, FinishedJob } from "../lib/types";
import { tellSyncEnd } from "../pages/sites/syncOutcome";
import { invalidateSiteAndOpportunityQueries } from "./queryClient";
import { useToast } from "./toast";

// The end of every sync the window starts is told once: by the page that started it, from the command's reply;
// or, when that page was lost with the window's web process, by the page loaded after it, which asks the backend
// for the job and follows it to its end. Until then the sync is owed, in the window's session storage.
const KEY = "orvane.owed-syncs";

export const LOST_SYNC_POLL_MS = 1_000;
// The page's clock and the backend's times are read from one system clock at different precisions.
export const CLOCK_SLACK_MS = 1_000;
// A start whose job never appears (refused, or its call lost before the backend took it) is given up after this.
export const START_GRACE_MS = 10_000;

export interface OwedSync {
  token: string;
  siteId: string;
  since: number; // the page's clock when the start was asked for
  jobId?: string; // once a page saw the job run
}

function owedEntry(value: unknown): OwedSync | null {
  if (!isRecord(value)) return null;
  const { token, siteId, since, jobId } = value;
  if (typeof token !== "string" || typeof siteId !== "string" || typeof since !== "number") return null;
  return typeof jobId === "string" ? { token, siteId, since, jobId } : { token, siteId, since };
}

export function owedSyncs(): OwedSync[] {
  const value = readSessionRecord(KEY);
  if (!Array.isArray(value)) return [];
  return value.map(owedEntry).filter((e): e is OwedSync => e !== null);
}

function updateOwed(change: (owed: OwedSync[]) => OwedSync[]): void {
  writeSessionRecord(KEY, change(owedSyncs()));
}

let nextToken = 0;

// Runs the start of a sync of `siteId`; its end is owed until the reply comes.
export async function followedSync<T>(siteId: string, start: () => Promise<T>): Promise<T> {
  const token = `${Date.now().toString(36)}-${(nextToken++).toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
  updateOwed((owed) => [...owed, { token, siteId, since: Date.now() }]);
  try {
    return await start();
  } finally {
    updateOwed((owed) => owed.filter((e) => e.token !== token));
  }
}

// An RFC 3339 time of the backend (any number of fraction digits) in milliseconds; NaN when unreadable.
export function backendTime(text: string): number {
  const m = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$/.exec(text);
  if (!m) return NaN;
  const fraction = m[2] ? m[2].slice(0, 4).padEnd(4, "0") : "";
  return Date.parse(`${m[1]}${fraction}${m[3]}`);
}

export interface Reconciled {
  tell: FinishedJob[]; // ends to tell now, each once
  owed: OwedSync[]; // still owed, with the job each now follows
}

// What a page loaded after a lost one makes of the syncs it inherited, given the backend's running and ended
// jobs: an owed sync is the newest sync of its site that started when it was asked for (or the job seen then).
export function reconcile(owed: OwedSync[], running: ActiveJob[], ended: FinishedJob[], now: number): Reconciled {
  const syncing = running.filter((j) => j.job_type === "Syncing");
  const synced = ended.filter((j) => j.job_type === "Syncing");
  const tell = new Map<string, FinishedJob>();
  const still: OwedSync[] = [];
  for (const entry of owed) {
    const ours = (job: ActiveJob | FinishedJob) =>
      job.site_id === entry.siteId &&
      (entry.jobId !== undefined ? job.id === entry.jobId : backendTime(job.started_at) >= entry.since - CLOCK_SLACK_MS);
    const candidates = [...syncing.filter(ours), ...synced.filter(ours)];
    const newest = candidates.reduce<ActiveJob | FinishedJob | null>(
      (best, job) => (best === null || backendTime(job.started_at) > backendTime(best.started_at) ? job : best),
      null,
    );
    if (newest && "status" in newest) {
      tell.set(newest.id, newest);
    } else if (newest) {
      still.push({ ...entry, jobId: newest.id });
    } else if (entry.jobId === undefined && now - entry.since < START_GRACE_MS) {
      still.push(entry);
    }
  }
  return { tell: [...tell.values()], owed: still };
}

// The syncs owed when this document loaded: the pages before it were lost before telling their ends.
let inheritedAtLoad: string[] | null = null;
function inheritedTokens(): string[] {
  inheritedAtLoad ??= owedSyncs().map((e) => e.token);
  return inheritedAtLoad;
}

// For tests: the next frame takes what is owed then as inherited.
export function forgetInheritedSyncs(): void {
  inheritedAtLoad = null;
}

// Mounted once, by the application frame: follows the syncs a lost page owed, and tells each one's end.
export function useLostPagesSyncs(): void {
  const client = useQueryClient();
  const toast = useToast();
  useEffect(() => {
    const following = new Set(inheritedTokens());
    if (following.size === 0) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const round = async () => {
      try {
        // Running first: a job that ends meanwhile is then among the ended ones.
        const running = await get_all_active_jobs();
        const ended = await get_finished_jobs();
        if (stopped) return;
        const { tell, owed } = reconcile(
          owedSyncs().filter((e) => following.has(e.token)),
          running,
          ended,
          Date.now(),
        );
        const kept = new Map(owed.map((e) => [e.token, e]));
        // Told ends leave the record in the same turn as their toast, so no later page tells them again.
        updateOwed((all) => all.flatMap((e) => (!following.has(e.token) ? [e] : (kept.get(e.token) ?? []))));
        for (const token of [...following]) if (!kept.has(token)) following.delete(token);
        for (const job of tell) tellSyncEnd(toast, job);
        if (tell.length > 0) void invalidateSiteAndOpportunityQueries(client);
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
