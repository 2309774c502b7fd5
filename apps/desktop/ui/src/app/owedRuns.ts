import { useEffect } from "react";
import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { get_all_active_jobs, get_finished_jobs } from "../lib/backend";
import { isRecord, readSessionRecord, writeSessionRecord } from "../lib/sessionRecord";
import type { ActiveJob, FinishedJob } from "../lib/types";
import { useToast, type ToastApi } from "./toast";

// The end of every run (sync, apply, batch) the window starts is told once: by the page that started it, from
// the command's reply; or, when that page was lost with the window's web process, by the page loaded after it,
// which follows the backend's record of the run to its end. Until then the run is owed, in the window's session
// storage.

export const LOST_PAGE_POLL_MS = 1_000;
// The page's clock and the backend's times are read from one system clock at different precisions.
const CLOCK_SLACK_MS = 1_000;
// A start whose job never appears (refused, or its call lost before the backend took it) is given up after this.
export const START_GRACE_MS = 10_000;

export interface OwedRun {
  token: string;
  siteId: string;
  since: number; // the page's clock when the start was asked for
}

// An RFC 3339 time of the backend (any number of fraction digits) in milliseconds; NaN when unreadable.
export function backendTime(text: string): number {
  const m = /^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$/.exec(text);
  if (!m) return NaN;
  const fraction = m[2] ? m[2].slice(0, 4).padEnd(4, "0") : "";
  return Date.parse(`${m[1]}${fraction}${m[3]}`);
}

// Whether `job` is of the entry's site and started when the entry was asked for.
export function startedSince(job: ActiveJob | FinishedJob, entry: OwedRun): boolean {
  return job.site_id === entry.siteId && backendTime(job.started_at) >= entry.since - CLOCK_SLACK_MS;
}

// Whether a start whose job has not been seen may still be waited for.
export function withinStartGrace(entry: OwedRun, now: number): boolean {
  return now - entry.since < START_GRACE_MS;
}

export interface Reconciled<Entry, Told> {
  tell: Told[]; // ends to tell now, each once
  owed: Entry[]; // still owed, as they are to be kept
}

export interface OwedRunsKind<Rest, Told> {
  key: string; // of the record in session storage
  // What an entry holds beyond `OwedRun`, read from a kept record; null when it is not ours.
  readRest: (value: Record<string, unknown>) => Rest | null;
  // What a page loaded after a lost one makes of the entries it inherited, given the backend's jobs.
  reconcile: (owed: (OwedRun & Rest)[], running: ActiveJob[], ended: FinishedJob[], now: number) => Reconciled<OwedRun & Rest, Told>;
  tell: (toast: ToastApi, told: Told) => void;
  readAgain: (client: QueryClient) => Promise<void>; // the queries a told end changes
}

export interface OwedRuns<Rest> {
  owed: () => (OwedRun & Rest)[];
  // Runs `start`; its end is owed until the reply comes.
  follow: <T>(siteId: string, rest: Rest, start: () => Promise<T>) => Promise<T>;
  // For tests: the next frame takes what is owed then as inherited.
  forgetInherited: () => void;
  // Mounted once, by the application frame: follows the runs a lost page owed, and tells each one's end.
  useLostPages: () => void;
}

let nextToken = 0;

export function owedRuns<Rest extends object, Told>(kind: OwedRunsKind<Rest, Told>): OwedRuns<Rest> {
  type Entry = OwedRun & Rest;

  const readEntry = (value: unknown): Entry | null => {
    if (!isRecord(value)) return null;
    const { token, siteId, since } = value;
    if (typeof token !== "string" || typeof siteId !== "string" || typeof since !== "number") return null;
    const rest = kind.readRest(value);
    return rest === null ? null : { token, siteId, since, ...rest };
  };

  const owed = (): Entry[] => {
    const value = readSessionRecord(kind.key);
    if (!Array.isArray(value)) return [];
    return value.map(readEntry).filter((e): e is Entry => e !== null);
  };

  const updateOwed = (change: (all: Entry[]) => Entry[]): void => writeSessionRecord(kind.key, change(owed()));

  const follow = async <T>(siteId: string, rest: Rest, start: () => Promise<T>): Promise<T> => {
    const token = `${Date.now().toString(36)}-${(nextToken++).toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
    updateOwed((all) => [...all, { token, siteId, since: Date.now(), ...rest }]);
    try {
      return await start();
    } finally {
      updateOwed((all) => all.filter((e) => e.token !== token));
    }
  };

  // The runs owed when this document loaded: the pages before it were lost before telling their ends.
  let inheritedAtLoad: string[] | null = null;
  const inheritedTokens = (): string[] => (inheritedAtLoad ??= owed().map((e) => e.token));
  const forgetInherited = (): void => {
    inheritedAtLoad = null;
  };

  function useLostPages(): void {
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
          const { tell, owed: still } = kind.reconcile(
            owed().filter((e) => following.has(e.token)),
            running,
            ended,
            Date.now(),
          );
          const kept = new Map(still.map((e) => [e.token, e]));
          // Told ends leave the record in the same turn as their toast, so no later page tells them again.
          updateOwed((all) => all.flatMap((e) => (!following.has(e.token) ? [e] : (kept.get(e.token) ?? []))));
          for (const token of [...following]) if (!kept.has(token)) following.delete(token);
          for (const told of tell) kind.tell(toast, told);
          if (tell.length > 0) void kind.readAgain(client);
        } catch {
          // The backend did not answer this time; ask again.
        }
        if (!stopped && following.size > 0) timer = setTimeout(() => void round(), LOST_PAGE_POLL_MS);
      };
      void round();
      return () => {
        stopped = true;
        clearTimeout(timer);
      };
    }, [client, toast]);
  }

  return { owed, follow, forgetInherited, useLostPages };
}
