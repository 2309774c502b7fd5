import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { ACTIVE_JOBS_POLL_MS, SitesPage } from "./SitesPage";
import { followSync, NOT_FOLLOWING, stepLabel, type SyncFollowing } from "./sites/syncFollowing";
import { forgetSyncProgress, latestSyncProgress, recordSyncProgress, useSyncProgressLog } from "../app/syncProgressLog";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";
import { queryKeys } from "../app/queryClient";
import { clearToasts, site, toastTexts } from "../test/fixtures";
import { replyFixture } from "../test/replyFixtures";
import type { ActiveJob, ProcessingStatus, SiteProfileInfo, SyncProgress } from "../lib/types";

let bridge: FakeBridge;

const processing = (over: Partial<ProcessingStatus> = {}): ProcessingStatus => ({
  site_id: "s1",
  total_posts: 10,
  posts_with_markdown: 10,
  posts_with_clean: 10,
  total_chunks: 40,
  embedded_chunks: 40,
  is_fully_processed: true,
  is_fully_embedded: true,
  ...over,
});

const profile = (over: Partial<SiteProfileInfo> = {}): SiteProfileInfo => ({
  site_id: "s1",
  detected_type: "local business",
  niche: "Travel <guides>",
  audience: "Hikers",
  tone: "",
  themes: null,
  ai_confidence: 0.874,
  analyzed_at: "2025-01-01T00:00:00Z",
  ...over,
});

const progress = (over: Partial<SyncProgress> = {}): SyncProgress => ({
  site_id: "s1",
  phase: "crawling",
  step: "crawling",
  step_num: 1,
  total_steps: 4,
  current: 3,
  total: 12,
  message: "Fetched 3 of 12 posts",
  ...over,
});

const job = (site_id: string, job_type: ActiveJob["job_type"] = "Syncing"): ActiveJob => ({
  id: `job-${site_id}`,
  site_id,
  job_type,
  started_at: "2025-01-01T00:00:00Z",
});

const pluginStatus = (installed: boolean, plugin_version: string | null = null) => ({
  installed,
  plugin_version,
  builder_post_count: 0,
});

beforeEach(() => {
  bridge = installFakeBridge()
    .reply("get_sites", [site({ post_count: 10 })])
    .reply("get_all_active_jobs", [])
    .reply("get_processing_status", processing())
    .reply("get_opportunities", { items: [], total: 0, page: 1, per_page: 1, total_pages: 0 })
    .reply("get_site_profile", null)
    .reply("get_plugin_status", pluginStatus(true, "1.2.0"));
});
afterEach(() => {
  cleanup();
  clearToasts();
  forgetSyncProgress();
  vi.useRealTimers();
});

const row = async (id = "s1") => {
  await waitFor(() => expect(document.querySelector(`[data-testid=site-row][data-site-id="${id}"]`)).toBeTruthy());
  return document.querySelector(`[data-testid=site-row][data-site-id="${id}"]`) as HTMLElement;
};
const statusText = (r: HTMLElement) => within(r).getByTestId("site-status").textContent;
const bar = (r: HTMLElement) => within(r).getByRole("progressbar").getAttribute("aria-valuenow");
const openMenu = (r: HTMLElement) => fireEvent.click(within(r).getByRole("button", { name: "Open menu" }));
const menuItem = (name: string) => screen.getByRole("menuitem", { name }) as HTMLButtonElement;
const flush = () => act(async () => {});

describe("sync following", () => {
  const following = (syncingSite: string | null, p: SyncProgress | null = null): SyncFollowing => ({ syncingSite, progress: p });

  it.each<[string, SyncFollowing, Parameters<typeof followSync>[1], SyncFollowing]>([
    ["a start follows the site without progress", following("s2", progress()), { type: "start", siteId: "s1" }, following("s1")],
    ["a poll adopts a running sync", NOT_FOLLOWING, { type: "poll", jobs: [job("s9", "Crawling"), job("s1")] }, following("s1")],
    ["a poll of another site's sync moves the following, keeping the progress", following("s1", progress()), { type: "poll", jobs: [job("s2")] }, following("s2", progress())],
    ["a poll adopting a sync takes the last report of its run", following("s2", progress({ site_id: "s2" })), { type: "poll", jobs: [job("s1")], progress: progress({ step: "indexing" }) }, following("s1", progress({ step: "indexing" }))],
    ["a poll of the followed sync fills in a missing progress", following("s1"), { type: "poll", jobs: [job("s1")], progress: progress() }, following("s1", progress())],
    ["a poll of the followed sync keeps the progress the page has", following("s1", progress({ current: 9 })), { type: "poll", jobs: [job("s1")], progress: progress() }, following("s1", progress({ current: 9 }))],
    ["a poll without a sync ends the following", following("s1", progress()), { type: "poll", jobs: [job("s1", "Crawling")] }, NOT_FOLLOWING],
    ["an event becomes the progress", following("s1"), { type: "event", payload: progress() }, following("s1", progress())],
    ["an event while nothing is followed adopts its site", NOT_FOLLOWING, { type: "event", payload: progress() }, following("s1", progress())],
    ["another site's event does not feed the row", following("s2"), { type: "event", payload: progress() }, following("s2")],
    ["complete ends the following", following("s1", progress()), { type: "event", payload: progress({ phase: "complete", step: "complete" }) }, NOT_FOLLOWING],
    ["a failed reply ends the following", following("s1", progress()), { type: "failed" }, NOT_FOLLOWING],
  ])("%s", (_what, before, action, after) => {
    expect(followSync(before, action)).toEqual(after);
  });

  it.each([
    ["crawling", "Crawling"],
    ["processing", "Processing"],
    ["embedding", "Embedding"],
    ["indexing", "Indexing"],
    ["profiling", "Profiling"],
    ["analyzing", "Analyzing"],
    ["complete", "Complete"],
    ["weighing", "weighing"],
    ["constructor", "constructor"],
  ])("stage %s shows as %s", (step, label) => {
    expect(stepLabel(step)).toBe(label);
  });
});

describe("Sites page", () => {
  it("shows the empty state when no site is connected", async () => {
    bridge.reply("get_sites", []);
    renderWithClient(<SitesPage />);
    expect(await screen.findByText("No sites connected")).toBeTruthy();
    expect(screen.getByText("Add your first WordPress site to start discovering linking opportunities")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Table view" })).toBeNull();
  });

  it("a site without posts: New, no counts, no Posts button, Reset disabled, and no per-site query", async () => {
    bridge.reply("get_sites", [site({ post_count: 0 })]);
    renderWithClient(<SitesPage />);
    const r = await row();
    expect(statusText(r)).toBe("New");
    expect(within(r).getByTestId("site-chunks").textContent).toBe("-");
    expect(within(r).getByTestId("site-opportunities").textContent).toBe("-");
    expect(within(r).queryByRole("button", { name: "Posts" })).toBeNull();
    expect(within(r).getByRole("button", { name: "Analyze" })).toHaveProperty("disabled", false);
    openMenu(r);
    expect(menuItem("Reset Data").disabled).toBe(true);
    expect(screen.queryByRole("menuitem", { name: "View Opportunities" })).toBeNull();
    for (const cmd of ["get_processing_status", "get_opportunities", "get_site_profile", "get_plugin_status"]) {
      expect(bridge.callsOf(cmd)).toEqual([]);
    }
  });

  it.each([
    ["ready", "Ready", processing()],
    ["processed but not all embedded", "Processing", processing({ embedded_chunks: 10, is_fully_embedded: false })],
    ["embedded but not all processed", "", processing({ posts_with_clean: 9, is_fully_processed: false })],
  ])("a site %s shows %j", async (_what, text, status: ProcessingStatus) => {
    bridge.reply("get_processing_status", status);
    renderWithClient(<SitesPage />);
    const r = await row();
    await waitFor(() => expect(within(r).getByTestId("site-chunks").textContent).toBe("40"));
    expect(statusText(r)).toBe(text);
  });

  it("shows nothing in the status column before the processing status arrives", async () => {
    bridge.on("get_processing_status", () => new Promise(() => {}));
    renderWithClient(<SitesPage />);
    const r = await row();
    expect(statusText(r)).toBe("");
    expect(within(r).getByTestId("site-chunks").textContent).toBe("-");
  });

  it("reads the opportunity count with one row per page and no status, and links it", async () => {
    bridge.reply("get_opportunities", { items: [], total: 7, page: 1, per_page: 1, total_pages: 7 });
    const navigate = vi.fn();
    renderWithClient(<SitesPage onNavigate={navigate} />);
    const r = await row();
    await waitFor(() => expect(within(r).getByTestId("site-opportunities").textContent).toBe("7"));
    expect(bridge.callsOf("get_opportunities")[0].args).toEqual({ siteId: "s1", page: 1, perPage: 1 });
    fireEvent.click(within(r).getByRole("button", { name: "7" }));
    expect(navigate).toHaveBeenLastCalledWith("opportunities", { siteId: "s1" });
    openMenu(r);
    fireEvent.click(menuItem("View Opportunities"));
    expect(navigate).toHaveBeenCalledTimes(2);
    fireEvent.click(within(r).getByRole("button", { name: "Posts" }));
    expect(navigate).toHaveBeenLastCalledWith("posts", { siteId: "s1" });
  });

  it("follows a sync from Analyze through its steps to complete, then opens that site's opportunities", async () => {
    let finish: (v: unknown) => void = () => {};
    bridge.on("sync_and_analyze_site", () => new Promise((resolve) => (finish = resolve)));
    const navigate = vi.fn();
    renderWithClient(<SitesPage onNavigate={navigate} />);
    const r = await row();
    await waitFor(() => expect(bridge.listeners.size).toBe(1));

    fireEvent.click(within(r).getByRole("button", { name: "Analyze" }));
    expect(statusText(r)).toBe("Starting...");
    expect(within(r).getByRole("button", { name: "Analyze" })).toHaveProperty("disabled", true);
    openMenu(r);
    expect(menuItem("Delete Site").disabled).toBe(true);
    expect(menuItem("Reset Data").disabled).toBe(true);
    // The mutation calls the command once it has started.
    await flush();
    expect(bridge.callsOf("sync_and_analyze_site")[0].args).toEqual({ siteId: "s1" });

    const steps: [Partial<SyncProgress>, string, string][] = [
      [{ phase: "crawling", step: "crawling", step_num: 1, current: 3, total: 12 }, "Crawling", "25"],
      [{ phase: "processing", step: "embedding", step_num: 2, current: 0, total: 0 }, "Embedding", "0"],
      [{ phase: "profiling", step: "profiling", step_num: 3, current: 1, total: 1 }, "Profiling", "100"],
      [{ phase: "analyzing", step: "analyzing", step_num: 4, current: 5, total: 10 }, "Analyzing", "50"],
    ];
    for (const [p, label, pct] of steps) {
      await act(async () => bridge.emit("sync_progress", progress(p)));
      expect(statusText(r)).toBe(label);
      expect(bar(r)).toBe(pct);
    }

    await act(async () => bridge.emit("sync_progress", progress({ phase: "complete", step: "complete", step_num: 4, current: 3, total: 3 })));
    expect(statusText(r)).toBe("Ready");
    expect(navigate).toHaveBeenCalledWith("opportunities", { siteId: "s1" });

    await act(async () => finish({ site_id: "s1", posts_crawled: 1, posts_processed: 1, chunks_embedded: 1, opportunities_found: 3, site_profile: null }));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Analysis Complete", "Found 3 link opportunities"]));
  });

  it("shows a sync already running when the page opens, and ends it when the poll shows none", async () => {
    let jobs: ActiveJob[] = [job("s2", "Crawling"), job("s1")];
    bridge.on("get_all_active_jobs", () => jobs);
    const view = renderWithClient(<SitesPage />);
    const r = await row();
    await waitFor(() => expect(statusText(r)).toBe("Starting..."));
    await act(async () => bridge.emit("sync_progress", progress({ current: 6, total: 12 })));
    expect(statusText(r)).toBe("Crawling");

    jobs = [];
    await act(async () => view.client.refetchQueries({ queryKey: queryKeys.activeJobs() }));
    await waitFor(() => expect(statusText(r)).toBe("Ready"));
  });

  it("the frame's log gives a running job the last report of its own run only", () => {
    const now = Date.now();
    const startedAt = (ms: number) => ({ ...job("s1"), started_at: new Date(ms).toISOString() });
    expect(latestSyncProgress(startedAt(now - 1000))).toBeNull();
    recordSyncProgress(progress({ step: "embedding", phase: "embedding" }));
    expect(latestSyncProgress(startedAt(now - 1000))?.step).toBe("embedding");
    expect(latestSyncProgress({ ...startedAt(now - 1000), site_id: "s2" })).toBeNull();
    // A report heard before this job started belongs to an earlier run.
    expect(latestSyncProgress(startedAt(now + 60_000))).toBeNull();
    recordSyncProgress(progress({ step: "complete", phase: "complete" }));
    expect(latestSyncProgress(startedAt(now - 1000))).toBeNull();
  });

  // The frame hears every report while the window lives; the page reads it when it comes back.
  function LeaveAndReturn() {
    useSyncProgressLog();
    const [shown, setShown] = useState(true);
    return (
      <>
        <button onClick={() => setShown((v) => !v)}>toggle</button>
        {shown ? <SitesPage /> : <p>elsewhere</p>}
      </>
    );
  }
  const toggle = () => fireEvent.click(screen.getByText("toggle"));

  it("coming back during a sync shows its last report at once, then follows its events", async () => {
    bridge.reply("get_all_active_jobs", [job("s1")]);
    renderWithClient(<LeaveAndReturn />);
    const first = await row();
    await waitFor(() => expect(statusText(first)).toBe("Starting..."));
    await waitFor(() => expect(bridge.listeners.size).toBe(2));
    await act(async () => bridge.emit("sync_progress", progress({ step: "indexing", phase: "processing", step_num: 2 })));
    expect(statusText(first)).toBe("Indexing");
    toggle();
    expect(screen.getByText("elsewhere")).toBeTruthy();
    await act(async () => bridge.emit("sync_progress", progress({ step: "embedding", phase: "embedding", step_num: 2, current: 13, total: 20 })));
    toggle();
    const again = await row();
    await waitFor(() => expect([statusText(again), bar(again)]).toEqual(["Embedding", "65"]));
    expect(within(again).getByRole("button", { name: "Analyze" })).toHaveProperty("disabled", true);
    await waitFor(() => expect(bridge.listeners.size).toBe(2));
    await act(async () => bridge.emit("sync_progress", progress({ step: "analyzing", phase: "analyzing", step_num: 4 })));
    expect(statusText(again)).toBe("Analyzing");
  });

  it("coming back after a sync ended while away shows nothing of it, even before the poll answers", async () => {
    let jobs: ActiveJob[] = [job("s1")];
    bridge.on("get_all_active_jobs", () => jobs);
    renderWithClient(<LeaveAndReturn />);
    const first = await row();
    await waitFor(() => expect(bridge.listeners.size).toBe(2));
    await act(async () => bridge.emit("sync_progress", progress({ step: "analyzing", phase: "analyzing", step_num: 4 })));
    expect(statusText(first)).toBe("Analyzing");
    toggle();
    await act(async () => bridge.emit("sync_progress", progress({ step: "complete", phase: "complete", step_num: 4 })));
    jobs = [];
    // The poll's answer is held back: until it comes, the cached reply still lists the sync.
    let answer: (v: ActiveJob[]) => void = () => {};
    bridge.on("get_all_active_jobs", () => new Promise((resolve) => (answer = resolve)));
    toggle();
    const again = await row();
    expect(statusText(again)).toBe("Ready");
    await act(async () => answer(jobs));
    expect(statusText(again)).toBe("Ready");
  });

  it("polls the running jobs every 2 s, and skips its turns while the window is hidden", async () => {
    vi.useFakeTimers();
    const visibility = vi.spyOn(document, "visibilityState", "get");
    renderWithClient(<SitesPage />);
    await act(async () => vi.advanceTimersByTimeAsync(10));
    expect(bridge.callsOf("get_all_active_jobs")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(bridge.callsOf("get_all_active_jobs")).toHaveLength(2);

    visibility.mockReturnValue("hidden");
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    await act(async () => vi.advanceTimersByTimeAsync(6000));
    expect(bridge.callsOf("get_all_active_jobs")).toHaveLength(2);

    visibility.mockReturnValue("visible");
    await act(async () => document.dispatchEvent(new Event("visibilitychange")));
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    expect(bridge.callsOf("get_all_active_jobs").length).toBeGreaterThanOrEqual(3);
  });

  it("a poll equal to the previous one right after a start does not end the following", async () => {
    renderWithClient(<SitesPage />);
    const r = await row();
    bridge.on("sync_and_analyze_site", () => new Promise(() => {}));
    await waitFor(() => expect(bridge.callsOf("get_all_active_jobs")).toHaveLength(1));
    fireEvent.click(within(r).getByRole("button", { name: "Analyze" }));
    await act(async () => {
      await new Promise((res) => setTimeout(res, 0));
    });
    expect(statusText(r)).toBe("Starting...");
  });

  it("an apply that starts beside a sync right after its start does not end the following", async () => {
    let jobs: ActiveJob[] = [];
    bridge.on("get_all_active_jobs", () => jobs);
    renderWithClient(<SitesPage />);
    const r = await row();
    bridge.on("sync_and_analyze_site", () => new Promise(() => {}));
    await waitFor(() => expect(bridge.callsOf("get_all_active_jobs")).toHaveLength(1));
    fireEvent.click(within(r).getByRole("button", { name: "Analyze" }));
    jobs = [{ id: "a1", site_id: "s1", job_type: "Applying", started_at: "2026-03-01T10:00:00Z" }];
    await waitFor(() => expect(bridge.callsOf("get_all_active_jobs").length).toBeGreaterThanOrEqual(2), {
      timeout: ACTIVE_JOBS_POLL_MS + 2_000,
    });
    await act(async () => {});
    expect(statusText(r)).toBe("Starting...");
  });

  it("a sync whose analysis failed some posts still completes and its toast says how many and why", async () => {
    const result = replyFixture("SyncResult", "sync result with failed posts");
    bridge.on("sync_and_analyze_site", () => result);
    renderWithClient(<SitesPage />);
    const r = await row();
    fireEvent.click(within(r).getByRole("button", { name: "Analyze" }));
    await waitFor(() =>
      expect(toastTexts()).toContainEqual([
        "Analysis Complete",
        `Found ${result.opportunities_found} link opportunities. ${result.failure_reason}`,
      ]),
    );
    expect(document.querySelector("[data-testid=toast]")?.getAttribute("data-variant")).toBe("success");
  });

  it("a sync that withdrew approved suggestions or could not check an item warns of each, apart from its success", async () => {
    const result = replyFixture("SyncResult", "sync result that withdrew approved suggestions");
    bridge.on("sync_and_analyze_site", () => result);
    renderWithClient(<SitesPage />);
    const r = await row();
    fireEvent.click(within(r).getByRole("button", { name: "Analyze" }));
    await waitFor(() => expect(toastTexts()).toHaveLength(3));
    const variants = [...document.querySelectorAll("[data-testid=toast]")].map((t) => t.getAttribute("data-variant"));
    expect(toastTexts().map((text, i) => [...text, variants[i]])).toEqual([
      ["Analysis Complete", `Found ${result.opportunities_found} link opportunities`, "success"],
      ["Approved Suggestions Withdrawn", result.withdrawal_notice, "warning"],
      ["Items Could Not Be Checked", result.unchecked_notice, "warning"],
    ]);
    // Named by title, never by id.
    expect(result.unchecked_notice).toContain('"Rain jackets"');
  });

  it("a sync that gave approved suggestions back says how many in its success", async () => {
    const result = replyFixture("SyncResult", "sync result that gave approved suggestions back");
    bridge.on("sync_and_analyze_site", () => result);
    renderWithClient(<SitesPage />);
    const r = await row();
    fireEvent.click(within(r).getByRole("button", { name: "Analyze" }));
    await waitFor(() =>
      expect(toastTexts()).toEqual([["Analysis Complete", `Found 111 link opportunities. ${result.returned_notice}`]]),
    );
    expect(document.querySelector("[data-testid=toast]")?.getAttribute("data-variant")).toBe("success");
  });

  it("a failed sync ends the following and shows the backend's text", async () => {
    bridge.fail("sync_and_analyze_site", "A syncing job is already running for this site");
    renderWithClient(<SitesPage />);
    const r = await row();
    fireEvent.click(within(r).getByRole("button", { name: "Analyze" }));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Analysis Failed", "A syncing job is already running for this site"]));
    expect(statusText(r)).toBe("Ready");
  });

  it("the card view shows the step, the bar and the event's message", async () => {
    bridge.on("sync_and_analyze_site", () => new Promise(() => {}));
    renderWithClient(<SitesPage />);
    await row();
    fireEvent.click(screen.getByRole("button", { name: "Card view" }));
    const card = screen.getByTestId("site-card");
    await waitFor(() => expect(within(card).getByTestId("card-facts").textContent).toBe("10 posts40/40 embedded"));
    await waitFor(() => expect(bridge.listeners.size).toBe(1));
    fireEvent.click(within(card).getByRole("button", { name: "Analyze site" }));
    await act(async () => bridge.emit("sync_progress", progress({ message: '<script>alert("x")</script>' })));
    const live = within(card).getByTestId("card-progress");
    expect(live.textContent).toBe('Step 1/4: Crawling<script>alert("x")</script>');
    expect(live.querySelector("script")).toBeNull();
    expect(card.className).toContain("border-primary");
  });

  describe("profile popover", () => {
    const hover = async () => {
      renderWithClient(<SitesPage />);
      const r = await row();
      await waitFor(() => expect(bridge.callsOf("get_site_profile")).toHaveLength(1));
      await flush();
      fireEvent.mouseEnter(within(r).getByTestId("site-name").closest("div")!.parentElement!);
      return r;
    };

    it("opens with the profile's rows; empty fields and a zero confidence are left out", async () => {
      bridge.reply("get_site_profile", profile());
      const r = await hover();
      expect(within(r).getByTestId("site-subline").textContent).toBe("Travel <guides>");
      const rows = screen.getAllByTestId("profile-row").map((x) => x.textContent);
      expect(rows).toEqual(["TypeLocal Business", "NicheTravel <guides>", "AudienceHikers", "AI Confidence87%"]);
    });

    it.each([
      ["no niche", { niche: null, ai_confidence: 0 }],
      ["an empty niche", { niche: "", ai_confidence: null }],
    ])("with %s shows the address under the name and no confidence row", async (_what, over) => {
      bridge.reply("get_site_profile", profile(over));
      const r = await hover();
      expect(within(r).getByTestId("site-subline").textContent).toBe("https://blog.example");
      expect(screen.getAllByTestId("profile-row").map((x) => x.textContent)).toEqual(["TypeLocal Business", "AudienceHikers"]);
    });

    it("does not open for a site without a profile", async () => {
      await hover();
      expect(screen.queryByTestId("profile-popover")).toBeNull();
    });
  });

  describe("plugin", () => {
    it("one site without the plugin: its name, one Install Plugin link to the plugin search", async () => {
      bridge.reply("get_plugin_status", pluginStatus(false));
      renderWithClient(<SitesPage />);
      const banner = await screen.findByTestId("plugin-banner");
      expect(within(banner).getByTestId("plugin-banner-text").textContent).toBe(
        "Blog has posts with no content - likely using a page builder (Bricks, Elementor, WPBakery, or Beaver Builder). The plugin unlocks native content access and link insertion.",
      );
      const link = within(banner).getByTestId("plugin-install-link") as HTMLAnchorElement;
      expect(link.textContent).toBe("Install Plugin");
      expect(link.href).toBe("https://blog.example/wp-admin/plugin-install.php?tab=search&s=trelmo-ai-internal-linking");
      expect(link.target).toBe("_blank");
      const r = await row();
      expect((within(r).getByTestId("install-helper") as HTMLAnchorElement).href).toBe(link.href);
    });

    it("two sites without it: the count, and one link per site named after it; a non-web address gets no link", async () => {
      bridge
        .reply("get_sites", [
          site({ id: "s1", name: "One", post_count: 3 }),
          site({ id: "s2", name: "Two", base_url: "javascript:alert(1)//", post_count: 3 }),
          site({ id: "s3", name: "Empty", post_count: 0 }),
        ])
        .reply("get_plugin_status", pluginStatus(false));
      renderWithClient(<SitesPage />);
      const banner = await screen.findByTestId("plugin-banner");
      await waitFor(() => expect(within(banner).getAllByTestId("plugin-install-link")).toHaveLength(2));
      expect(within(banner).getByTestId("plugin-banner-text").textContent).toMatch(/^2 sites have posts with no content - /);
      const [one, two] = within(banner).getAllByTestId("plugin-install-link");
      expect([one.textContent, two.textContent]).toEqual(["One", "Two"]);
      expect(one.tagName).toBe("A");
      expect(two.tagName).toBe("SPAN");
      expect(two.getAttribute("href")).toBeNull();
      expect(document.querySelectorAll('a[href^="javascript"]')).toHaveLength(0);
      expect(bridge.callsOf("get_plugin_status").map((c) => c.args.siteId)).toEqual(["s1", "s2"]);
    });

    it("an installed plugin shows the Helper badge with its version and no banner", async () => {
      renderWithClient(<SitesPage />);
      const r = await row();
      await waitFor(() => expect(within(r).getByTestId("helper-badge").title).toBe("Orvane Helper v1.2.0 installed"));
      expect(screen.queryByTestId("plugin-banner")).toBeNull();
    });
  });

  describe("delete and reset", () => {
    it.each([
      ["Delete Site", "Delete Site", 'Delete "Blog"? All crawled data will be removed.', "Delete", "delete_site", { id: "s1" }, ["Site Deleted", "The site has been removed"]],
      [
        "Reset Data",
        "Reset Site Data",
        'Reset "Blog"? This will clear all crawled posts, embeddings, and analysis data. The site connection will be preserved.',
        "Reset Data",
        "reset_site_data",
        { siteId: "s1" },
        ["Data Reset", "Site data has been cleared."],
      ],
    ])("%s asks first, closes at once and reports success", async (item, title, text, confirm, cmd, args, toast) => {
      bridge.reply(cmd, null);
      renderWithClient(<SitesPage />);
      const r = await row();
      openMenu(r);
      fireEvent.click(menuItem(item));
      const dialog = screen.getByRole("dialog");
      expect(within(dialog).getByText(title)).toBeTruthy();
      expect(within(dialog).getByText(text)).toBeTruthy();
      fireEvent.click(within(dialog).getByRole("button", { name: confirm }));
      expect(screen.queryByRole("dialog")).toBeNull();
      await flush();
      expect(bridge.callsOf(cmd)[0].args).toEqual(args);
      await waitFor(() => expect(toastTexts()).toContainEqual(toast));
    });

    it.each([
      ["Delete Site", "Delete", "delete_site", "Delete Failed"],
      ["Reset Data", "Reset Data", "reset_site_data", "Reset Failed"],
    ])("a refused %s shows the backend's text", async (item, confirm, cmd, title) => {
      bridge.fail(cmd, "A syncing job is already running for this site");
      renderWithClient(<SitesPage />);
      const r = await row();
      openMenu(r);
      fireEvent.click(menuItem(item));
      fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: confirm }));
      await waitFor(() => expect(toastTexts()).toContainEqual([title, "A syncing job is already running for this site"]));
    });

    it("Cancel and Escape close the dialog without a call", async () => {
      renderWithClient(<SitesPage />);
      const r = await row();
      openMenu(r);
      fireEvent.click(menuItem("Delete Site"));
      fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
      expect(screen.queryByRole("dialog")).toBeNull();
      openMenu(r);
      fireEvent.click(menuItem("Delete Site"));
      fireEvent.keyDown(document, { key: "Escape" });
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(bridge.callsOf("delete_site")).toEqual([]);
    });
  });

  it("a site added in the panel refreshes the list and shows its toast", async () => {
    bridge.reply("add_site", site({ id: "s2" }));
    renderWithClient(<SitesPage />);
    await row();
    fireEvent.click(screen.getByRole("button", { name: "Add Site" }));
    const sheet = screen.getByRole("dialog");
    fireEvent.change(within(sheet).getByLabelText("Site Name"), { target: { value: "New" } });
    fireEvent.change(within(sheet).getByLabelText("Site URL"), { target: { value: "https://new.example" } });
    fireEvent.change(within(sheet).getByLabelText("Username"), { target: { value: "me" } });
    fireEvent.change(within(sheet).getByLabelText("App Password"), { target: { value: "abcd efgh" } });
    const before = bridge.callsOf("get_sites").length;
    fireEvent.click(within(sheet).getByRole("button", { name: "Add Site" }));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Site Added", "WordPress site connected"]));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(bridge.callsOf("get_sites").length).toBe(before + 1));
  });
});
