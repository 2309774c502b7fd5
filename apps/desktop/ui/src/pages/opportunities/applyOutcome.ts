import { errorText } from "../../lib/errorText";
import type { ApplyResult, BatchApplyResult, FinishedJob } from "../../lib/types";
import type { ToastApi } from "../../app/toast";

// How the end of an apply or a batch is told, whether its reply came to the page that started it or a later
// page read the job's end from the backend after that page was lost. The toast says what the reply says.

// The backend's words for a link it wrote as it was sent, for one it found standing already (nothing written),
// for one written with more changed than sent, and for a row an earlier apply wrote.
const APPLIED = "Link applied successfully";
const ALREADY_PRESENT = "Link already present in the post";
const WRITTEN_BUT = "The link was written, but";
const ALREADY_APPLIED = "Opportunity already applied";
// Reasons a batch's toast names before it says how many more.
const REASONS_SHOWN = 3;

export function tellApplyResult(toast: ToastApi, result: ApplyResult): void {
  const message = result.message;
  if (!result.success) toast.error("Apply Failed", message || "Unknown error");
  else if (message.startsWith(ALREADY_PRESENT)) toast.success("Link Already Present", message);
  else if (message.startsWith(WRITTEN_BUT)) toast.warning("Link Applied", message);
  else if (message === APPLIED || message === "") toast.success("Link Applied", "The internal link has been added to the post");
  else toast.success("Link Applied", message);
}

// "3 applied, 1 failed", with rows an earlier apply wrote counted apart, then why the failed ones failed.
export function batchSummary(result: BatchApplyResult): string {
  const figures = `${result.succeeded} applied, ${result.failed} failed`;
  const counted = result.already_applied > 0 ? `${figures}, ${result.already_applied} already applied` : figures;
  const reasons = new Map<string, number>();
  for (const item of result.results) {
    if (item.success || item.message === ALREADY_APPLIED) continue;
    const reason = (item.message || "Unknown error").replace(/\.+$/, "");
    reasons.set(reason, (reasons.get(reason) ?? 0) + 1);
  }
  if (reasons.size === 0) return counted;
  const named = [...reasons].slice(0, REASONS_SHOWN).map(([reason, n]) => (n > 1 ? `${reason} (${n} items)` : reason));
  const more = reasons.size - named.length;
  const rest = more > 0 ? `; and ${more} more ${more === 1 ? "reason" : "reasons"}` : "";
  return `${counted}. Not applied: ${named.join("; ")}${rest}.`;
}

export function tellBatchResult(toast: ToastApi, result: BatchApplyResult): void {
  const summary = batchSummary(result);
  if (result.failed > 0) toast.warning("Batch Apply Complete", summary);
  else toast.success("Batch Apply Complete", summary);
}

export function tellApplyFailed(toast: ToastApi, batch: boolean, reason: unknown): void {
  toast.error(batch ? "Batch Apply Failed" : "Apply Failed", errorText(reason));
}

// The end of an apply job ("Applying") as a page loaded after the one that started it tells it.
export function tellApplyEnd(toast: ToastApi, job: FinishedJob, batch: boolean): void {
  const result = job.result;
  if (job.status === "completed" && result && "total" in result) tellBatchResult(toast, result);
  else if (job.status === "completed" && result && "opportunity_id" in result) tellApplyResult(toast, result);
  else tellApplyFailed(toast, batch, job.error ?? "The apply ended without saying why");
}
