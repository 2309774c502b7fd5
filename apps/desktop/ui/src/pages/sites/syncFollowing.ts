import type { ActiveJob, SyncProgress } from "../../lib/types";

// Labels of the stages a sync reports; a stage without one shows as its own text.
export const STEP_LABELS: Record<string, string> = {
  crawling: "Crawling",
  processing: "Processing",
  profiling: "Profiling",
  embedding: "Embedding",
  indexing: "Indexing",
  analyzing: "Analyzing",
  complete: "Complete",
};

export function stepLabel(step: string): string {
  return Object.hasOwn(STEP_LABELS, step) ? STEP_LABELS[step] : step;
}

// The one sync the Sites page follows.
export interface SyncFollowing {
  syncingSite: string | null;
  progress: SyncProgress | null;
}

export const NOT_FOLLOWING: SyncFollowing = { syncingSite: null, progress: null };

export type SyncAction =
  | { type: "start"; siteId: string }
  // `progress`: the last report heard of the running sync's own run, when there is one.
  | { type: "poll"; jobs: ActiveJob[]; progress?: SyncProgress }
  | { type: "event"; payload: SyncProgress }
  | { type: "failed" };

export function followSync(state: SyncFollowing, action: SyncAction): SyncFollowing {
  switch (action.type) {
    case "start":
      return { syncingSite: action.siteId, progress: null };
    case "poll": {
      const running = action.jobs.find((job) => job.job_type === "Syncing");
      if (running) {
        if (running.site_id !== state.syncingSite) {
          return { syncingSite: running.site_id, progress: action.progress ?? state.progress };
        }
        return state.progress === null && action.progress ? { ...state, progress: action.progress } : state;
      }
      return state.syncingSite === null ? state : NOT_FOLLOWING;
    }
    case "event": {
      const { payload } = action;
      // Another site's events do not feed the row of the site being followed.
      if (state.syncingSite !== null && payload.site_id !== state.syncingSite) return state;
      if (payload.phase === "complete") return NOT_FOLLOWING;
      return { syncingSite: payload.site_id, progress: payload };
    }
    case "failed":
      return NOT_FOLLOWING;
  }
}

// Whether a sync_progress event ends the following (and opens that site's opportunities).
export function endsFollowing(state: SyncFollowing, payload: SyncProgress): boolean {
  return payload.phase === "complete" && (state.syncingSite === null || state.syncingSite === payload.site_id);
}
