import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { QueryClient } from "@tanstack/react-query";
import { App, PageSwitch } from "./App";
import { ErrorBoundary } from "./ErrorBoundary";
import type { Navigate, PageState } from "./navigation";
import { invalidateOpportunityQueries, invalidateSiteAndOpportunityQueries, invalidateSiteQueries, queryClient, queryKeys } from "./queryClient";
import { forgetSyncProgress } from "./syncProgressLog";
import { toastLifetime, toastStore, useToast } from "./toast";
import { Toaster } from "./Toaster";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";
import { site } from "../test/fixtures";
import type { AiSettings } from "../lib/types";

let bridge: FakeBridge;

const aiSettings = (has_api_key: boolean): AiSettings => ({
  provider: "openai",
  embedding_model: null,
  chat_model: null,
  has_api_key,
});

beforeEach(() => {
  bridge = installFakeBridge().reply("get_ai_settings", aiSettings(true)).reply("get_app_version", "0.4.0");
});

afterEach(() => {
  cleanup();
  for (const t of toastStore.toasts) toastStore.removeToast(t.id);
  vi.useRealTimers();
});

const activeNavItems = () =>
  screen
    .getAllByRole("button")
    .filter((b) => b.getAttribute("aria-current") === "page")
    .map((b) => b.dataset.testid);

describe("App frame", () => {
  it("opens on the Dashboard and reads the AI settings and the version", async () => {
    renderWithClient(<App />);
    expect(screen.getByTestId("page-dashboard")).toBeTruthy();
    expect(screen.getByTestId("app-version").textContent).toBe("v...");
    await waitFor(() => expect(screen.getByTestId("app-version").textContent).toBe("v0.4.0"));
    expect(bridge.callsOf("get_ai_settings")).toHaveLength(1);
    expect(bridge.callsOf("get_app_version")).toHaveLength(1);
    expect(activeNavItems()).toEqual(["nav-dashboard"]);
  });

  it.each([
    ["nav-sites", "page-sites", ["nav-sites"]],
    ["nav-opportunities", "page-opportunities", ["nav-opportunities"]],
    ["nav-settings", "page-settings-ai", ["nav-settings", "nav-settings-ai"]],
    ["nav-settings-ai", "page-settings-ai", ["nav-settings", "nav-settings-ai"]],
    ["nav-settings-app", "page-settings-app", ["nav-settings", "nav-settings-app"]],
    ["nav-settings-logs", "page-settings-logs", ["nav-settings", "nav-settings-logs"]],
    ["nav-settings-diagnostics", "page-settings-diagnostics", ["nav-settings", "nav-settings-diagnostics"]],
    ["nav-dashboard", "page-dashboard", ["nav-dashboard"]],
  ])("%s shows %s and highlights %j", (nav, page, active) => {
    renderWithClient(<App />);
    fireEvent.click(screen.getByTestId(nav === "nav-dashboard" ? "nav-sites" : "nav-dashboard"));
    fireEvent.click(screen.getByTestId(nav));
    expect(screen.getByTestId(page)).toBeTruthy();
    expect(activeNavItems()).toEqual(active);
  });

  it("shows the notice while no key is stored; it leads to Settings with no sub-item highlighted", async () => {
    bridge.reply("get_ai_settings", aiSettings(false));
    renderWithClient(<App />);
    fireEvent.click(await screen.findByTestId("ai-notice"));
    expect(screen.getByTestId("main").dataset.currentPage).toBe("settings");
    expect(screen.getByTestId("page-settings-ai")).toBeTruthy();
    expect(activeNavItems()).toEqual(["nav-settings"]);
    // The notice stays on every page.
    fireEvent.click(screen.getByTestId("nav-sites"));
    expect(screen.getByTestId("ai-notice")).toBeTruthy();
  });

  it.each([
    ["a key is stored", () => bridge.reply("get_ai_settings", aiSettings(true))],
    ["the settings cannot be read", () => bridge.fail("get_ai_settings", "Database error: locked")],
  ])("shows no notice when %s", async (_what, setUp) => {
    setUp();
    renderWithClient(<App />);
    await waitFor(() => expect(bridge.callsOf("get_ai_settings")).toHaveLength(1));
    await act(async () => {});
    expect(screen.queryByTestId("ai-notice")).toBeNull();
    expect(screen.queryByTestId("toast")).toBeNull();
  });

  it("keeps the version line at v... when the version cannot be read", async () => {
    bridge.fail("get_app_version", "no version");
    renderWithClient(<App />);
    await waitFor(() => expect(bridge.callsOf("get_app_version")).toHaveLength(1));
    await act(async () => {});
    expect(screen.getByTestId("app-version").textContent).toBe("v...");
  });

  it("mounts the what's-new dialog and the update notice once, beside every page", async () => {
    bridge
      .reply("check_whats_new", { show_dialog: true, version: "0.4.0", release_notes: "" })
      .reply("check_for_updates", { available: true, current_version: "0.4.0", latest_version: "0.5.0", release_notes: null, download_url: null });
    renderWithClient(<App />);
    expect(await screen.findByText("What's New in v0.4.0")).toBeTruthy();
    expect(await screen.findByTestId("update-card")).toBeTruthy();
    for (const nav of ["nav-sites", "nav-settings-logs", "nav-dashboard"]) fireEvent.click(screen.getByTestId(nav));
    expect(screen.getByTestId("update-card")).toBeTruthy();
    expect(screen.getByTestId("whats-new")).toBeTruthy();
    expect(bridge.callsOf("check_whats_new")).toHaveLength(1);
    expect(bridge.callsOf("check_for_updates")).toHaveLength(1);
  });

  it("draws its outside links as anchors that open a new window", () => {
    renderWithClient(<App />);
    for (const id of ["link-website", "link-discord", "link-docs"]) {
      const a = screen.getByTestId(id) as HTMLAnchorElement;
      expect(a.target).toBe("_blank");
      expect(a.rel).toBe("noopener noreferrer");
      expect(a.href).toMatch(/^https:\/\//);
    }
  });
});

describe("navigation", () => {
  it("the sidebar opens the Opportunities page afresh on the first site, also from that page", async () => {
    bridge
      .reply("get_sites", [site({ id: "s1", name: "Blog" }), site({ id: "s2", name: "Shop" })])
      .reply("get_opportunities", { items: [], total: 0, page: 1, per_page: 10, total_pages: 0 })
      .reply("get_plugin_status", { installed: true, plugin_version: "1.0.0", builder_post_count: 0 });
    renderWithClient(<App />);
    fireEvent.click(screen.getByTestId("nav-opportunities"));
    const select = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;
    await waitFor(() => expect(select("Site").value).toBe("s1"));
    fireEvent.change(select("Site"), { target: { value: "s2" } });
    fireEvent.change(select("Status"), { target: { value: "approved" } });
    expect([select("Site").value, select("Status").value]).toEqual(["s2", "approved"]);

    fireEvent.click(screen.getByTestId("nav-opportunities"));
    await waitFor(() => expect([select("Site").value, select("Status").value]).toEqual(["s1", ""]));
  });
});

describe("sync reports", () => {
  afterEach(() => forgetSyncProgress());

  it("the frame hears them on every page, so the Sites page opened during a sync shows where it is", async () => {
    bridge
      .reply("get_sites", [site({ id: "s1", name: "Blog" })])
      .reply("get_total_opportunities_count", 0)
      .reply("get_all_active_jobs", [{ id: "j1", site_id: "s1", job_type: "Syncing", started_at: "2025-01-01T00:00:00Z" }]);
    renderWithClient(<App />);
    await waitFor(() => expect([...bridge.listeners.values()].map((l) => l.event)).toContain("sync_progress"));
    await act(async () =>
      bridge.emit("sync_progress", {
        site_id: "s1", phase: "embedding", step: "embedding", step_num: 2, total_steps: 4, current: 13, total: 20, message: "",
      }),
    );
    fireEvent.click(screen.getByTestId("nav-sites"));
    await waitFor(() => expect(screen.getByTestId("site-status").textContent).toBe("Embedding"));
  });
});

describe("page switch", () => {
  const navigate = vi.fn();
  const back = vi.fn();

  it.each<[PageState, string]>([
    [{ page: "posts" }, "page-sites"],
    [{ page: "posts", params: { siteId: "s1" } }, "page-posts"],
    [{ page: "opportunities", params: { siteId: "s1" } }, "page-opportunities"],
    [{ page: "settings" }, "page-settings-ai"],
    // @ts-expect-error: not a page id; at run time it still shows the Dashboard.
    [{ page: "no-such-page" }, "page-dashboard"],
  ])("%j shows %s", (state, page) => {
    bridge.reply("get_site", null).reply("get_site_posts", []);
    renderWithClient(<PageSwitch state={state} navigate={navigate} backToSites={back} />);
    expect(screen.getByTestId(page)).toBeTruthy();
  });

  it("takes only known page ids, each with its own parameters", () => {
    const go = vi.fn();
    const navigate: Navigate = go;
    navigate("posts", { siteId: "s1" });
    navigate("opportunities");
    navigate("settings-logs");
    // @ts-expect-error: not a page id.
    navigate("nowhere");
    // @ts-expect-error: the Sites page takes no parameters.
    navigate("sites", { siteId: "s1" });
    // @ts-expect-error: a site id is text.
    navigate("opportunities", { siteId: 1 });
    // @ts-expect-error: the posts page's parameter is a site id.
    navigate("posts", { site: "s1" });
    expect(go).toHaveBeenCalledTimes(7);
  });

  it("gives the posts page the site's name, and its back action", async () => {
    bridge
      .reply("get_site", { id: "s1", name: "<b>Blog</b>", base_url: "https://blog.example", username: "u", last_crawl_at: null, created_at: "", post_count: 2 })
      .reply(
        "get_site_posts",
        [1, 2].map((id) => ({ id, title: `Post ${id}`, permalink: `https://blog.example/${id}/`, post_type: "post", word_count: 1, internal_link_count: 0, external_link_count: 0 })),
      );
    renderWithClient(<PageSwitch state={{ page: "posts", params: { siteId: "s1" } }} navigate={navigate} backToSites={back} />);
    expect(await screen.findByText("<b>Blog</b> Posts")).toBeTruthy();
    expect(await screen.findByText("2 posts and pages from https://blog.example")).toBeTruthy();
    expect(bridge.callsOf("get_site")[0].args).toEqual({ id: "s1" });
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(back).toHaveBeenCalledOnce();
  });
});

describe("toasts", () => {
  function Raiser() {
    const toast = useToast();
    return (
      <>
        <button onClick={() => toast.success("Saved", "All good")}>ok</button>
        <button onClick={() => toast.error("Delete Failed", 'Database error: <img src=x onerror="alert(1)">')}>bad</button>
      </>
    );
  }

  it("shows the description as literal text, never as markup", () => {
    render(
      <>
        <Raiser />
        <Toaster />
      </>,
    );
    fireEvent.click(screen.getByText("bad"));
    const toast = screen.getByTestId("toast");
    expect(toast.dataset.variant).toBe("destructive");
    expect(screen.getByTestId("toast-title").textContent).toBe("Delete Failed");
    expect(screen.getByTestId("toast-description").textContent).toBe('Database error: <img src=x onerror="alert(1)">');
    expect(toast.querySelector("img")).toBeNull();
  });

  it("removes a short success 5 s after it was raised and keeps a failure until it is closed", () => {
    vi.useFakeTimers();
    render(
      <>
        <Raiser />
        <Toaster />
      </>,
    );
    fireEvent.click(screen.getByText("ok"));
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(screen.getByText("bad"));
    expect(screen.getAllByTestId("toast-title").map((t) => t.textContent)).toEqual(["Saved", "Delete Failed"]);

    act(() => vi.advanceTimersByTime(4000));
    expect(screen.getAllByTestId("toast-title").map((t) => t.textContent)).toEqual(["Delete Failed"]);
    // A reason is read at the user's pace: it stays whatever the time.
    act(() => vi.advanceTimersByTime(10 * 60_000));
    expect(screen.getAllByTestId("toast-title").map((t) => t.textContent)).toEqual(["Delete Failed"]);
    fireEvent.click(screen.getByTestId("toast-close"));
    expect(screen.queryByTestId("toast")).toBeNull();

    fireEvent.click(screen.getByText("ok"));
    fireEvent.click(screen.getByTestId("toast-close"));
    expect(screen.queryByTestId("toast")).toBeNull();
    // The timer of a toast closed by hand changes nothing later.
    act(() => vi.advanceTimersByTime(5000));
    expect(toastStore.toasts).toEqual([]);
  });

  it.each([
    ["a short success", { variant: "success", title: "Saved", description: "All good" }, 5_000],
    ["a success that tells more", { variant: "success", title: "Analysis Complete", description: `Found 3 link opportunities. ${"Some posts failed for a reason. ".repeat(4)}` }, null],
    ["a warning", { variant: "warning", title: "Items Could Not Be Checked", description: "1 stored item" }, null],
    ["a failure", { variant: "destructive", title: "Apply Failed", description: "Unknown error" }, null],
  ] as const)("gives %s its lifetime", (_, toast, lifetime) => {
    expect(toastLifetime(toast)).toBe(lifetime);
  });

  // The tints are colours mixed into the card colour (index.css); the window tests read what is drawn.
  it("draws every variant on an opaque tint", () => {
    render(<Toaster />);
    act(() => {
      for (const variant of ["success", "warning", "destructive"] as const) toastStore.addToast({ variant, title: variant });
    });
    for (const toast of screen.getAllByTestId("toast")) {
      const backgrounds = toast.className.split(/\s+/).filter((c) => c.startsWith("bg-"));
      // No alpha (bg-warning/10): the table under a toast would show through its text.
      expect(backgrounds).toEqual([`bg-${toast.dataset.variant}-tint`]);
    }
  });

  it("keeps a long failure's title and close button in reach and its text bounded with its own scroll", () => {
    // What an unbounded model reply once made of a toast: one word of 60,000 characters among sentences.
    const long = `OpenAI failed the anchor requests for every post (${"x".repeat(60_000)} ${"More words. ".repeat(2_000)})`;
    function LongRaiser() {
      const toast = useToast();
      return <button onClick={() => toast.error("Analysis Failed", long)}>long</button>;
    }
    render(
      <>
        <LongRaiser />
        <Toaster />
      </>,
    );
    fireEvent.click(screen.getByText("long"));
    const toast = screen.getByTestId("toast");
    const title = screen.getByTestId("toast-title");
    const close = screen.getByTestId("toast-close");
    const description = screen.getByTestId("toast-description");
    expect(description.textContent).toBe(long);

    // jsdom lays nothing out: the bounds are the classes the stylesheet turns into max-height and overflow.
    const classes = (e: Element) => e.className.split(/\s+/);
    expect(classes(toast)).toContain("max-h-[calc(100vh-2rem)]");
    expect(classes(description)).toEqual(expect.arrayContaining(["max-h-48", "min-h-0", "overflow-y-auto", "wrap-anywhere"]));
    expect(classes(title)).toEqual(expect.arrayContaining(["shrink-0", "wrap-anywhere"]));
    // The title and the close button sit outside every scrolling box of the toast, so they never scroll away.
    for (const fixed of [title, close]) {
      for (let e: Element | null = fixed; e && e !== toast; e = e.parentElement)
        expect(classes(e)).not.toContain("overflow-y-auto");
    }
    expect(classes(close)).toContain("shrink-0");
    fireEvent.click(close);
    expect(screen.queryByTestId("toast")).toBeNull();
  });

  it("keeps useToast's functions across renders", () => {
    const seen: unknown[] = [];
    function Probe({ n }: { n: number }) {
      const toast = useToast();
      seen.push(toast.error);
      return <span>{n}</span>;
    }
    const view = render(<Probe n={1} />);
    view.rerender(<Probe n={2} />);
    expect(seen[0]).toBe(seen[1]);
  });
});

describe("invalidate helpers", () => {
  it.each([
    ["opportunity", invalidateOpportunityQueries, [["opportunities"], ["opportunities-count"], ["total-opportunities"]]],
    ["site", invalidateSiteQueries, [["sites"], ["processingStatus"], ["site-profile"]]],
    [
      "site and opportunity",
      invalidateSiteAndOpportunityQueries,
      [["sites"], ["processingStatus"], ["site-profile"], ["opportunities"], ["opportunities-count"], ["total-opportunities"]],
    ],
  ])("the %s helper invalidates its keys in order", async (_name, helper, keys) => {
    const client = new QueryClient();
    const spy = vi.spyOn(client, "invalidateQueries");
    await helper(client);
    expect(spy.mock.calls.map(([filters]) => filters?.queryKey)).toEqual(keys);
  });

  it("marks queries by key prefix as stale", async () => {
    const client = new QueryClient();
    client.setQueryData(queryKeys.opportunities("s1", "pending", 1), { items: [] });
    client.setQueryData(queryKeys.sites(), []);
    await invalidateOpportunityQueries(client);
    expect(client.getQueryState(queryKeys.opportunities("s1", "pending", 1))?.isInvalidated).toBe(true);
    expect(client.getQueryState(queryKeys.sites())?.isInvalidated).toBe(false);
  });

  // The names are shared with every page; this table is where they are pinned.
  it.each<[string, readonly unknown[], unknown[]]>([
    ["sites", queryKeys.sites(), ["sites"]],
    ["total opportunities", queryKeys.totalOpportunities(), ["total-opportunities"]],
    ["every opportunity list", queryKeys.allOpportunities(), ["opportunities"]],
    ["an opportunity list", queryKeys.opportunities("s1", null, 2), ["opportunities", "s1", null, 2, 10]],
    ["every opportunity count", queryKeys.allOpportunityCounts(), ["opportunities-count"]],
    ["an opportunity count", queryKeys.opportunitiesCount("s1"), ["opportunities-count", "s1"]],
    ["every processing status", queryKeys.allProcessingStatuses(), ["processingStatus"]],
    ["a processing status", queryKeys.processingStatus("s1"), ["processingStatus", "s1"]],
    ["every site profile", queryKeys.allSiteProfiles(), ["site-profile"]],
    ["a site profile", queryKeys.siteProfile("s1"), ["site-profile", "s1"]],
    ["a plugin status", queryKeys.pluginStatus("s1"), ["plugin-status", "s1"]],
    ["active jobs", queryKeys.activeJobs(), ["activeJobs"]],
    ["a site", queryKeys.site("s1"), ["site", "s1"]],
    ["a site's posts", queryKeys.sitePosts("s1"), ["sitePosts", "s1"]],
    ["AI settings", queryKeys.aiSettings(), ["ai-settings"]],
    ["app version", queryKeys.appVersion(), ["app-version"]],
    ["what's new", queryKeys.whatsNew(), ["whats-new"]],
    ["update check", queryKeys.updateCheck(), ["update-check"]],
    ["logs", queryKeys.logs(), ["logs"]],
  ])("the key of %s is its shared name", (_what, key, expected) => {
    expect(key).toEqual(expected);
  });

  it("uses a 60 s stale time and one retry by default, and never retries mutations", () => {
    const defaults = queryClient.getDefaultOptions();
    expect(defaults.queries).toMatchObject({ staleTime: 60_000, retry: 1, retryDelay: 1_000 });
    expect(defaults.mutations?.retry).toBe(false);
  });
});

describe("error boundary", () => {
  it("shows the error screen and builds the interface anew on Try Again", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    function Fragile() {
      if (fail) throw new Error("render broke <here>");
      return <p>recovered</p>;
    }
    render(
      <ErrorBoundary>
        <Fragile />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Something went wrong")).toBeTruthy();
    expect(screen.getByText("render broke <here>")).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith("App error boundary caught:", expect.any(Error), expect.anything());
    fail = false;
    fireEvent.click(screen.getByText("Try Again"));
    expect(screen.getByText("recovered")).toBeTruthy();
  });
});
