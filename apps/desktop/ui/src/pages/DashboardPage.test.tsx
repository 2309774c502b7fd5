import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { DashboardPage } from "./DashboardPage";
import { dashboardFigures } from "./dashboard/figures";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";
import { site } from "../test/fixtures";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge().reply("get_total_opportunities_count", 0).reply("get_sites", []);
});
afterEach(cleanup);

const tiles = () =>
  screen.getAllByTestId("stat-card").map((card) => ({
    title: within(card).getByTestId("stat-title").textContent,
    value: within(card).getByTestId("stat-value").textContent,
    trend: within(card).queryByTestId("stat-trend")?.textContent ?? null,
    trendType: within(card).queryByTestId("stat-trend")?.dataset.trend ?? null,
  }));

describe("dashboard figures", () => {
  const now = Date.parse("2025-06-02T12:00:00Z");
  it.each([
    ["crawled exactly 24 hours ago", "2025-06-01T12:00:00Z", 0],
    ["crawled 23 hours ago", "2025-06-01T13:00:00Z", 1],
    ["crawled a minute ago", "2025-06-02T11:59:00Z", 1],
  ])("a site %s counts %i as recently active", (_what, at, expected) => {
    expect(dashboardFigures([site({ last_crawl_at: at })], now).recentlyCrawled).toBe(expected);
  });

  it("counts never-crawled sites, empty texts included, and sums the posts", () => {
    const figures = dashboardFigures(
      [site({ last_crawl_at: null, post_count: 3 }), site({ last_crawl_at: "", post_count: 4 }), site({ last_crawl_at: "2025-06-02T00:00:00Z", post_count: 5 })],
      now,
    );
    expect(figures).toEqual({ totalSites: 3, totalPosts: 12, sitesNeedingCrawl: 2, recentlyCrawled: 1 });
  });
});

describe("Dashboard page", () => {
  it("without sites: zero tiles, the empty recent-sites card and the getting-started steps", async () => {
    bridge.reply("get_total_opportunities_count", 0);
    const navigate = vi.fn();
    renderWithClient(<DashboardPage onNavigate={navigate} />);
    expect(await screen.findByText("No sites connected yet")).toBeTruthy();
    expect(tiles()).toEqual([
      { title: "Connected Sites", value: "0", trend: null, trendType: null },
      { title: "Total Content", value: "0", trend: "Posts & pages indexed", trendType: "neutral" },
      { title: "Link Opportunities", value: "0", trend: "Analyze sites to find", trendType: "neutral" },
      { title: "Recently Active", value: "0", trend: "Crawled in last 24h", trendType: "neutral" },
    ]);
    expect(screen.queryByText("View all")).toBeNull();
    expect(screen.getAllByTestId("getting-started-step").map((s) => s.firstElementChild?.textContent)).toEqual(["1", "2", "3", "4"]);
    fireEvent.click(screen.getByRole("button", { name: "Add site" }));
    expect(navigate).toHaveBeenCalledWith("sites");
    expect(bridge.callsOf("get_total_opportunities_count")[0].args).toEqual({ status: "pending" });
  });

  it("while the list loads: placeholder rows, zero tiles and the getting-started card", () => {
    bridge.on("get_sites", () => new Promise(() => {}));
    renderWithClient(<DashboardPage />);
    expect(screen.getByTestId("recent-sites-loading")).toBeTruthy();
    expect(screen.getByTestId("getting-started")).toBeTruthy();
    expect(tiles()[0].value).toBe("0");
  });

  it("lists the five newest of seven sites, names as text, and leads to the Sites page", async () => {
    const sites = Array.from({ length: 7 }, (_, i) =>
      site({ id: `s${i}`, name: i === 0 ? '<img src=x onerror="alert(1)">' : `Site ${i}`, post_count: i === 1 ? 1 : 10, last_crawl_at: i < 2 ? null : "2025-01-02T00:00:00Z" }),
    );
    bridge.reply("get_sites", sites).reply("get_total_opportunities_count", 5);
    const navigate = vi.fn();
    renderWithClient(<DashboardPage onNavigate={navigate} />);
    await waitFor(() => expect(screen.getAllByTestId("recent-site")).toHaveLength(5));
    const rows = screen.getAllByTestId("recent-site");
    expect(rows[0].textContent).toContain('<img src=x onerror="alert(1)">');
    expect(rows[0].querySelector("img")).toBeNull();
    expect(rows[1].textContent).toContain("1 posts");
    expect(rows[1].textContent).toContain("Not crawled");
    expect(rows[4].textContent).toContain("Site 4");
    expect(screen.queryByTestId("getting-started")).toBeNull();
    await waitFor(() => expect(tiles()[2]).toMatchObject({ value: "5", trend: "Pending review", trendType: "success" }));
    expect(tiles()[0]).toMatchObject({ value: "7", trend: "2 need crawling", trendType: "warning" });
    fireEvent.click(screen.getByRole("button", { name: "View all" }));
    expect(navigate).toHaveBeenLastCalledWith("sites");
  });

  it("refreshes the pending count when opportunities are created, and stops listening when it closes", async () => {
    let count = 0;
    bridge.on("get_total_opportunities_count", () => count);
    const view = renderWithClient(<DashboardPage />);
    await waitFor(() => expect(bridge.listeners.size).toBe(1));
    count = 3;
    await act(async () => bridge.emit("opportunities_created", { site_id: "s1", count: 3 }));
    await waitFor(() => expect(tiles()[2].value).toBe("3"));
    view.unmount();
    await waitFor(() => expect(bridge.listeners.size).toBe(0));
  });
});
