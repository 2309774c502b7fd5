import { describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { followedSync, forgetInheritedSyncs, owedSyncs, reconcile, useLostPagesSyncs, type OwedSync } from "./syncEnds";
import { LOST_PAGE_POLL_MS, START_GRACE_MS } from "./owedRuns";
import { SitesPage } from "../pages/SitesPage";
import { site, toastTexts } from "../test/fixtures";
import { endedJob, frameWith, lostPageTests, pastOnePoll, runningJob, T0 } from "../test/lostPage";
import { renderWithClient } from "../test/render";
import { replyFixture } from "../test/replyFixtures";
import type { ActiveJob, FinishedJob, SyncResult } from "../lib/types";

const running = (id: string, site_id: string, startedMs: number, job_type: ActiveJob["job_type"] = "Syncing"): ActiveJob =>
  runningJob(id, site_id, startedMs, job_type);
const result = (found: number, over: Partial<SyncResult> = {}): SyncResult => ({
  ...replyFixture("SyncResult", "sync result without profile"),
  opportunities_found: found,
  ...over,
});
const completed = (job: ActiveJob, found: number, over: Partial<SyncResult> = {}): FinishedJob =>
  endedJob(job, "completed", null, result(found, over));
const failed = (job: ActiveJob, error: string): FinishedJob => endedJob(job, "failed", error, null);
const owed = (token: string, siteId: string, since = T0, jobId?: string): OwedSync =>
  jobId === undefined ? { token, siteId, since } : { token, siteId, since, jobId };

const lost = lostPageTests<OwedSync>("orvane.owed-syncs", forgetInheritedSyncs);
const inherit = lost.inherit;

describe("what a page makes of the syncs a lost page owed", () => {
  const a1 = running("j1", "a", 40);
  it.each<[string, OwedSync[], ActiveJob[], FinishedJob[], number, string[], OwedSync[]]>([
    ["its sync still runs: followed by its job", [owed("t", "a")], [a1], [], T0 + 5_000, [], [owed("t", "a", T0, "j1")]],
    ["its sync ended: told", [owed("t", "a")], [], [completed(a1, 6)], T0 + 5_000, ["j1"], []],
    ["followed by its job, which ended", [owed("t", "a", T0, "j1")], [], [completed(a1, 6)], T0 + 90_000, ["j1"], []],
    [
      "a sync of the site started before it was asked for is not its sync",
      [owed("t", "a")],
      [],
      [completed(running("j0", "a", -5_000), 2)],
      T0 + 5_000,
      [],
      [owed("t", "a")],
    ],
    [
      "the newest sync of the site is its sync, running though an earlier one ended",
      [owed("t", "a")],
      [running("j2", "a", 900)],
      [failed(running("j1", "a", 10), "A syncing job is already running for this site")],
      T0 + 5_000,
      [],
      [owed("t", "a", T0, "j2")],
    ],
    ["another site's or another kind's job is not its sync", [owed("t", "a")], [running("j3", "b", 50), running("j4", "a", 60, "Crawling")], [], T0 + 5_000, [], [owed("t", "a")]],
    ["a start whose job never came is given up", [owed("t", "a")], [], [], T0 + START_GRACE_MS, [], []],
    ["a followed job found nowhere any more is given up", [owed("t", "a", T0, "j9")], [a1], [], T0 + 5_000, [], []],
    ["followed by its job, a newer sync of the site is not it", [owed("t", "a", T0, "j1")], [running("j5", "a", 30_000)], [completed(a1, 1)], T0 + 40_000, ["j1"], []],
    ["two starts that found one sync tell it once", [owed("t", "a"), owed("u", "a", T0 + 10)], [], [completed(a1, 6)], T0 + 5_000, ["j1"], []],
  ])("%s", (_what, entries, active, ended, now, told, still) => {
    const r = reconcile(entries, active, ended, now);
    expect(r.tell.map((j) => j.id)).toEqual(told);
    expect(r.owed).toEqual(still);
  });
});

describe("a start owes its end until its reply", () => {
  it("owes while the call runs and not after its reply, whichever it is, leaving other starts owed", async () => {
    let answer: (v: unknown) => void = () => {};
    let refuse: (v: unknown) => void = () => {};
    const first = followedSync("a", () => new Promise((resolve) => (answer = resolve)));
    const second = followedSync("b", () => new Promise((_, reject) => (refuse = reject)));
    expect(owedSyncs().map((e) => e.siteId)).toEqual(["a", "b"]);
    expect(Math.abs(owedSyncs()[0].since - Date.now())).toBeLessThan(1_000);
    answer("done");
    await expect(first).resolves.toBe("done");
    expect(owedSyncs().map((e) => e.siteId)).toEqual(["b"]);
    refuse("A syncing job is already running for this site");
    await expect(second).rejects.toBe("A syncing job is already running for this site");
    expect(owedSyncs()).toEqual([]);
  });

  it("an unreadable record is as good as none", () => {
    window.sessionStorage.setItem("orvane.owed-syncs", "{not json");
    expect(owedSyncs()).toEqual([]);
    window.sessionStorage.setItem("orvane.owed-syncs", JSON.stringify([{ token: "t" }, owed("u", "a"), 5]));
    expect(owedSyncs()).toEqual([owed("u", "a")]);
  });

  it("the Sites page's Analyze owes the sync until its reply, then tells its end once", async () => {
    let finish: (v: unknown) => void = () => {};
    lost.bridge.reply("get_sites", [site()]).on("sync_and_analyze_site", () => new Promise((resolve) => (finish = resolve)));
    renderWithClient(<SitesPage />);
    const row = await screen.findByTestId("site-row");
    fireEvent.click(within(row).getByRole("button", { name: "Analyze" }));
    await waitFor(() => expect(lost.bridge.callsOf("sync_and_analyze_site")).toHaveLength(1));
    expect(owedSyncs().map((e) => e.siteId)).toEqual(["s1"]);
    await act(async () => finish(result(4)));
    await waitFor(() => expect(toastTexts()).toEqual([["Analysis Complete", "Found 4 link opportunities"]]));
    expect(owedSyncs()).toEqual([]);
  });
});

const Frame = frameWith(useLostPagesSyncs);

describe("the page loaded after a lost one", () => {
  it("follows the sync the lost page started and tells its end as that page would have, once", async () => {
    const start = Date.now();
    inherit([owed("t", "s1", start)]);
    const job = running("j1", "s1", start - T0 + 20);
    let active: ActiveJob[] = [job];
    let ended: FinishedJob[] = [];
    lost.bridge.on("get_all_active_jobs", () => active).on("get_finished_jobs", () => ended);
    renderWithClient(<Frame />);
    await waitFor(() => expect(owedSyncs()).toEqual([owed("t", "s1", start, "j1")]));
    expect(toastTexts()).toEqual([]);

    const notice = "1 stored item no longer in the listings could not be checked, so it was kept as it was.";
    active = [];
    ended = [completed(job, 5, { unchecked_notice: notice })];
    await waitFor(
      () =>
        expect(toastTexts()).toEqual([
          ["Analysis Complete", "Found 5 link opportunities"],
          ["Items Could Not Be Checked", notice],
        ]),
      { timeout: 3 * LOST_PAGE_POLL_MS },
    );
    expect(owedSyncs()).toEqual([]);
    const asked = lost.bridge.callsOf("get_finished_jobs").length;
    await pastOnePoll();
    expect(lost.bridge.callsOf("get_finished_jobs")).toHaveLength(asked);

    // The next page loaded after this one owes nothing: it asks nothing and tells nothing.
    await lost.loadNextPage(Frame);
    expect(lost.bridge.calls).toEqual([]);
    expect(toastTexts()).toEqual([]);
  });

  it("tells a sync that failed while no page listened with its reason, and refreshes the site and opportunity data", async () => {
    const start = Date.now();
    inherit([owed("t", "s1", start), owed("other", "s2", start)]);
    const reason = "Processing failed: OpenAI API error (401 Unauthorized)";
    lost.bridge.reply("get_finished_jobs", [failed(running("j1", "s1", start - T0 + 5), reason)]);
    lost.bridge.reply("get_all_active_jobs", [running("j2", "s2", start - T0 + 9)]);
    const view = renderWithClient(<Frame />);
    view.client.setQueryData(["sites"], []);
    view.client.setQueryData(["total-opportunities"], 3);
    await waitFor(() => expect(toastTexts()).toEqual([["Analysis Failed", reason]]));
    expect(view.client.getQueryState(["sites"])?.isInvalidated).toBe(true);
    expect(view.client.getQueryState(["total-opportunities"])?.isInvalidated).toBe(true);
    expect(owedSyncs()).toEqual([owed("other", "s2", start, "j2")]);
  });

  it("leaves the starts of its own page to their replies", async () => {
    inherit([]);
    lost.bridge.reply("get_finished_jobs", [completed(running("j1", "s1", Date.now() - T0 + 5), 2)]);
    renderWithClient(<Frame />);
    void followedSync("s1", () => new Promise(() => {}));
    await pastOnePoll();
    expect(lost.bridge.callsOf("get_finished_jobs")).toEqual([]);
    expect(toastTexts()).toEqual([]);
    expect(owedSyncs().map((e) => e.siteId)).toEqual(["s1"]);
  });

  it("asks again while the backend does not answer", async () => {
    const start = Date.now();
    inherit([owed("t", "s1", start)]);
    let answers = 0;
    lost.bridge.on("get_finished_jobs", () => {
      if (++answers === 1) throw "Command get_finished_jobs was not answered: the window's web process crashed";
      return [completed(running("j1", "s1", start - T0 + 5), 1)];
    });
    renderWithClient(<Frame />);
    await waitFor(() => expect(toastTexts()).toEqual([["Analysis Complete", "Found 1 link opportunities"]]), {
      timeout: 3 * LOST_PAGE_POLL_MS,
    });
  });
});
