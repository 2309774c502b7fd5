import { errorText } from "../../lib/errorText";
import type { FinishedJob, SyncResult } from "../../lib/types";
import type { ToastApi } from "../../app/toast";

// How the end of a sync is told, whether its reply came to the page that started it or a later page read the
// job's end from the backend after that page was lost.

export function tellSyncCompleted(toast: ToastApi, result: SyncResult): void {
  const found = `Found ${result.opportunities_found} link opportunities`;
  // A run in which some posts' anchor requests failed, or that gave approved suggestions back, still
  // succeeded; the backend says how many and why. Suggestions it withdrew and items it could not check
  // need the user's eye: each is a warning of its own.
  const notices = [result.failure_reason, result.returned_notice].filter(
    (notice): notice is string => Boolean(notice),
  );
  toast.success("Analysis Complete", notices.length > 0 ? `${found}. ${notices.join(" ")}` : found);
  if (result.withdrawal_notice) toast.warning("Approved Suggestions Withdrawn", result.withdrawal_notice);
  if (result.unchecked_notice) toast.warning("Items Could Not Be Checked", result.unchecked_notice);
}

export function tellSyncFailed(toast: ToastApi, reason: unknown): void {
  toast.error("Analysis Failed", errorText(reason));
}

export function tellSyncEnd(toast: ToastApi, job: FinishedJob): void {
  if (job.status === "completed" && job.result && "posts_crawled" in job.result) tellSyncCompleted(toast, job.result);
  else tellSyncFailed(toast, job.error ?? "The sync ended without saying why");
}
