import { describe, expect, it } from "vitest";
import { waitFor } from "@testing-library/react";
import {
  followedApply,
  forgetInheritedApplies,
  owedApplies,
  reconcileApplies,
  useLostPagesApplies,
  type OwedApply,
} from "./applyEnds";
import { LOST_PAGE_POLL_MS, START_GRACE_MS } from "./owedRuns";
import { toastTexts } from "../test/fixtures";
import { endedJob, frameWith, lostPageTests, pastOnePoll, runningJob, T0 } from "../test/lostPage";
import { renderWithClient } from "../test/render";
import type { ActiveJob, ApplyResult, BatchApplyResult, FinishedJob } from "../lib/types";

const running = (id: string, site_id: string, startedMs: number): ActiveJob => runningJob(id, site_id, startedMs, "Applying");
const applied = (id: string, message = "Link applied successfully"): ApplyResult => ({
  opportunity_id: id,
  success: true,
  message,
  applied_at: "t",
});
const batchOf = (ids: string[]): BatchApplyResult => ({
  total: ids.length,
  succeeded: ids.length,
  failed: 0,
  already_applied: 0,
  results: ids.map((id) => applied(id)),
});
const ended = (job: ActiveJob, result: ApplyResult | BatchApplyResult | null, error: string | null = null): FinishedJob =>
  endedJob(job, result ? "completed" : "failed", error, result);
const owed = (token: string, ids: string[], batch: boolean, since = T0, siteId = "s1"): OwedApply => ({
  token,
  siteId,
  ids,
  batch,
  since,
});

const lost = lostPageTests<OwedApply>("orvane.owed-applies", forgetInheritedApplies);
const inherit = lost.inherit;

describe("what a page makes of the applies a lost page owed", () => {
  const batch = owed("b", ["o1", "o2"], true);
  const single = owed("a", ["o3"], false);
  const later = T0 + 30_000;
  it.each([
    ["a batch that ended answering its ids is told", [batch], [], [ended(running("j1", "s1", 10), batchOf(["o1", "o2"]))], ["j1"], []],
    ["a batch still running is waited for", [batch], [running("j1", "s1", 10)], [], [], ["b"]],
    ["an ended run of other ids is not its end", [single], [running("j2", "s1", 10)], [ended(running("j1", "s1", 5), applied("o9"))], [], ["a"]],
    ["a run that started before it was asked for is not its end", [single], [], [ended(running("j1", "s1", -5_000), applied("o3"))], [], []],
    ["a run of another site is not its end", [single], [], [ended(running("j1", "s2", 10), applied("o3"))], [], []],
    ["a failed run of its site and time is its end", [single], [], [ended(running("j1", "s1", 10), null, "Opportunity not found")], ["j1"], []],
    [
      "two applies each get their own end",
      [single, owed("c", ["o4"], false)],
      [],
      [ended(running("j2", "s1", 20), applied("o4")), ended(running("j1", "s1", 10), applied("o3"))],
      ["j1", "j2"],
      [],
    ],
  ] as const)("%s", (_, entries, active, ends, told, still) => {
    const out = reconcileApplies([...entries], [...active], [...ends], later);
    expect(out.tell.map((t) => t.job.id)).toEqual(told);
    expect(out.owed.map((e) => e.token)).toEqual(still);
  });

  it("waits for a run not seen yet only for the start's grace", () => {
    expect(reconcileApplies([single], [], [], T0 + START_GRACE_MS - 1).owed).toEqual([single]);
    expect(reconcileApplies([single], [], [], T0 + START_GRACE_MS).owed).toEqual([]);
  });
});

describe("an apply owes its end until its reply", () => {
  it("owes while the call runs and not after its reply, whichever it is", async () => {
    let finish: (v: unknown) => void = () => {};
    const call = followedApply("s1", ["o1", "o2"], true, () => new Promise((resolve) => (finish = resolve)));
    expect(owedApplies()).toEqual([expect.objectContaining({ siteId: "s1", ids: ["o1", "o2"], batch: true })]);
    finish(batchOf(["o1", "o2"]));
    await call;
    expect(owedApplies()).toEqual([]);
    await expect(followedApply("s1", ["o1"], false, () => Promise.reject(new Error("lost")))).rejects.toThrow("lost");
    expect(owedApplies()).toEqual([]);
  });
});

describe("the page loaded after a lost one", () => {
  const Frame = frameWith(useLostPagesApplies);

  it("follows the batch the lost page started, tells its end with its figures once, and reads the list again", async () => {
    const start = Date.now();
    inherit([owed("b", ["o1", "o2", "o3"], true, start)]);
    const job = running("j1", "s1", start - T0 + 20);
    let active: ActiveJob[] = [job];
    let ends: FinishedJob[] = [];
    lost.bridge.on("get_all_active_jobs", () => active).on("get_finished_jobs", () => ends);
    const view = renderWithClient(<Frame />);
    view.client.setQueryData(["opportunities", "s1", null, 1], { items: [] });
    await waitFor(() => expect(lost.bridge.callsOf("get_finished_jobs").length).toBeGreaterThan(0));
    expect(toastTexts()).toEqual([]);
    expect(owedApplies()).toHaveLength(1);

    active = [];
    ends = [ended(job, { ...batchOf(["o1", "o2", "o3"]), succeeded: 2, already_applied: 1, results: [applied("o1"), { ...applied("o2"), success: false, message: "Opportunity already applied" }, applied("o3")] })];
    await waitFor(() => expect(toastTexts()).toEqual([["Batch Apply Complete", "2 applied, 0 failed, 1 already applied"]]), {
      timeout: 3 * LOST_PAGE_POLL_MS,
    });
    expect(owedApplies()).toEqual([]);
    expect(view.client.getQueryState(["opportunities", "s1", null, 1])?.isInvalidated).toBe(true);
    const asked = lost.bridge.callsOf("get_finished_jobs").length;
    await pastOnePoll();
    expect(lost.bridge.callsOf("get_finished_jobs")).toHaveLength(asked);
    expect(toastTexts()).toHaveLength(1);

    // The next page owes nothing: it asks nothing and tells nothing.
    await lost.loadNextPage(Frame);
    expect(lost.bridge.calls).toEqual([]);
  });

  it("tells a single apply's end as its reply says", async () => {
    const start = Date.now();
    inherit([owed("a", ["o3"], false, start)]);
    const message = "Link already present in the post; recorded as applied";
    lost.bridge.reply("get_finished_jobs", [ended(running("j1", "s1", start - T0 + 5), applied("o3", message))]);
    renderWithClient(<Frame />);
    await waitFor(() => expect(toastTexts()).toEqual([["Link Already Present", message]]));
  });
});
