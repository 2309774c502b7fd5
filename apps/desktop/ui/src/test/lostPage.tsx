import { afterEach, beforeEach } from "vitest";
import { act, cleanup } from "@testing-library/react";
import { LOST_PAGE_POLL_MS } from "../app/owedRuns";
import type { ActiveJob, FinishedJob } from "../lib/types";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";
import { clearToasts } from "./fixtures";
import { renderWithClient } from "./render";

// Helpers for the tests of runs owed by a lost page (syncs, applies).

export const T0 = Date.parse("2026-03-01T10:00:00.000Z");
// A backend time `ms` after T0.
const at = (ms: number) => new Date(T0 + ms).toISOString().replace("Z", "+00:00");

export const runningJob = (id: string, site_id: string, startedMs: number, job_type: ActiveJob["job_type"]): ActiveJob => ({
  id,
  site_id,
  job_type,
  started_at: at(startedMs),
});

export const endedJob = (
  job: ActiveJob,
  status: FinishedJob["status"],
  error: FinishedJob["error"],
  result: FinishedJob["result"],
): FinishedJob => ({
  ...job,
  status,
  completed_at: at(60_000),
  error,
  result,
});

// The application frame, as far as the hook that follows a lost page's runs goes.
export function frameWith(useLostPages: () => void) {
  return function Frame() {
    useLostPages();
    return null;
  };
}

export interface LostPageTests<Entry> {
  readonly bridge: FakeBridge; // the test's backend, with no running and no ended jobs until told otherwise
  // Leaves in the window's session storage what a page lost before this one owed.
  inherit: (entries: Entry[]) => void;
  // Loads the next page after this one, with the bridge's calls forgotten.
  loadNextPage: (Frame: () => null) => Promise<void>;
}

// Sets each test of runs kept under `key` up with a fresh backend, and leaves nothing behind it: nothing on
// screen, nothing owed, nothing taken as inherited.
export function lostPageTests<Entry>(key: string, forgetInherited: () => void): LostPageTests<Entry> {
  let bridge: FakeBridge | undefined;
  beforeEach(() => {
    bridge = installFakeBridge().reply("get_all_active_jobs", []).reply("get_finished_jobs", []);
  });
  afterEach(() => {
    cleanup();
    clearToasts();
    window.sessionStorage.clear();
    forgetInherited();
  });
  const current = (): FakeBridge => {
    if (!bridge) throw new Error("no test is running");
    return bridge;
  };
  return {
    get bridge() {
      return current();
    },
    inherit: (entries) => {
      window.sessionStorage.setItem(key, JSON.stringify(entries));
      forgetInherited();
    },
    loadNextPage: async (Frame) => {
      cleanup();
      clearToasts();
      forgetInherited();
      current().calls = [];
      renderWithClient(<Frame />);
      await act(async () => {});
    },
  };
}

// Waits past one poll of the frame.
export const pastOnePoll = () => new Promise((r) => setTimeout(r, LOST_PAGE_POLL_MS + 200));
