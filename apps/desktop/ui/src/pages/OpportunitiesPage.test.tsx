import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { OpportunitiesPage } from "./OpportunitiesPage";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";
import { clearToasts, site, toastTexts } from "../test/fixtures";
import { replyFixture } from "../test/replyFixtures";
import type { OpportunityPreview, OpportunityView } from "../lib/types";

let bridge: FakeBridge;
let store: OpportunityView[];

const opp = (n: number, over: Partial<OpportunityView> = {}): OpportunityView => ({
  id: `o${n}`,
  source_post_id: n,
  source_title: `Source ${n}`,
  source_url: `https://blog.example/source-${n}/`,
  source_builder_type: null,
  target_post_id: 100 + n,
  target_title: `Target ${n}`,
  target_url: `https://blog.example/target-${n}/`,
  target_builder_type: null,
  keyword: `keyword ${n}`,
  context: null,
  score: 0.9 - n / 100,
  ai_reasoning: null,
  status: "pending",
  created_at: "2025-01-01T00:00:00Z",
  applied_at: null,
  withdrawn_reason: null,
  put_back_reason: null,
  put_back_at: null,
  ...over,
});

// The backend's listing: one site's rows with the status asked for, highest score first, paged.
function listing(args: Record<string, unknown>) {
  const perPage = (args.perPage as number) ?? 10;
  const page = (args.page as number) ?? 1;
  const rows = store.filter((o) => args.siteId === "s1" && (args.status === undefined || o.status === args.status));
  return {
    items: rows.slice((page - 1) * perPage, page * perPage),
    total: rows.length,
    page,
    per_page: perPage,
    total_pages: Math.ceil(rows.length / perPage),
  };
}

const plugin = (installed: boolean, builder_post_count = 0) => ({ installed, plugin_version: installed ? "1.0.0" : null, builder_post_count });

beforeEach(() => {
  store = Array.from({ length: 34 }, (_, i) => opp(i + 1));
  bridge = installFakeBridge()
    .reply("get_sites", [site({ id: "s1", name: "Blog" }), site({ id: "s2", name: "Shop", base_url: "https://shop.example" })])
    .on("get_opportunities", listing)
    .reply("get_plugin_status", plugin(true))
    .on("update_opportunity_status", (args) => {
      store = store.map((o) => (o.id === args.id ? { ...o, status: args.status as OpportunityView["status"] } : o));
      return null;
    });
});
afterEach(() => {
  cleanup();
  clearToasts();
});

const rowIds = () => screen.queryAllByTestId("opportunity-row").map((r) => r.dataset.id);
const rowOf = (id: string) => document.querySelector(`[data-testid=opportunity-row][data-id="${id}"]`) as HTMLElement;
const pager = () => [screen.queryByTestId("pager-range")?.textContent, screen.queryByTestId("pager-page")?.textContent];
const waitRows = (n: number) => waitFor(() => expect(rowIds()).toHaveLength(n));
const next = () => screen.getByRole("button", { name: "Next page" }) as HTMLButtonElement;
const prev = () => screen.getByRole("button", { name: "Previous page" }) as HTMLButtonElement;
// Moves one page on and waits for that page; a page not cached yet shows placeholders meanwhile.
async function goNext(times = 1) {
  for (let i = 0; i < times; i++) {
    const target = Number(screen.getByTestId("pager-page").textContent!.split(" / ")[0]) + 1;
    fireEvent.click(next());
    await waitFor(() => expect(screen.queryByTestId("pager-page")?.textContent?.startsWith(`${target} /`)).toBe(true));
  }
}
const lastListing = () => bridge.callsOf("get_opportunities").at(-1)!.args;

describe("Opportunities page", () => {
  it("opens on the first site, ten a page, and pages through with the footer", async () => {
    renderWithClient(<OpportunitiesPage />);
    await waitRows(10);
    expect(lastListing()).toEqual({ siteId: "s1", page: 1, perPage: 10 });
    expect(screen.getByTestId("opportunities-total").textContent).toBe("34 total");
    expect(pager()).toEqual(["Showing 1-10 of 34", "1 / 4"]);
    expect(prev().disabled).toBe(true);

    await goNext();
    expect(pager()).toEqual(["Showing 11-20 of 34", "2 / 4"]);
    expect(rowIds()[0]).toBe("o11");
    await goNext(2);
    await waitFor(() => expect(pager()).toEqual(["Showing 31-34 of 34", "4 / 4"]));
    expect(next().disabled).toBe(true);
    expect(prev().disabled).toBe(false);
  });

  it("opens on the site it is given", async () => {
    renderWithClient(<OpportunitiesPage params={{ siteId: "s2" }} />);
    await screen.findByText("No opportunities found");
    expect(bridge.callsOf("get_opportunities").map((c) => c.args.siteId)).toEqual(["s2"]);
    expect((screen.getByLabelText("Site") as HTMLSelectElement).value).toBe("s2");
  });

  it("a status filter lists that status only and starts again at page 1", async () => {
    store = store.map((o, i) => (i < 25 ? { ...o, status: "approved" } : o));
    renderWithClient(<OpportunitiesPage />);
    await waitRows(10);
    await goNext(2);
    expect(pager()[1]).toBe("3 / 4");
    fireEvent.change(screen.getByLabelText("Status"), { target: { value: "approved" } });
    await waitFor(() => expect(pager()).toEqual(["Showing 1-10 of 25", "1 / 3"]));
    expect(lastListing()).toEqual({ siteId: "s1", status: "approved", page: 1, perPage: 10 });
    fireEvent.change(screen.getByLabelText("Status"), { target: { value: "pending" } });
    await waitRows(9);
    expect(pager()).toEqual([undefined, undefined]);
    expect(screen.getByTestId("opportunities-total").textContent).toBe("9 total");
  });

  it("moves back a page when the last rows of the last page leave the filter", async () => {
    renderWithClient(<OpportunitiesPage />);
    fireEvent.change(await screen.findByLabelText("Status"), { target: { value: "pending" } });
    await waitRows(10);
    await goNext(3);
    await waitFor(() => expect(pager()).toEqual(["Showing 31-34 of 34", "4 / 4"]));
    // Reject the four rows of the last page.
    for (const id of ["o31", "o32", "o33", "o34"]) {
      fireEvent.click(within(rowOf(id)).getByRole("button", { name: "Reject" }));
      await waitFor(() => expect(rowOf(id)).toBeNull());
    }
    await waitFor(() => expect(pager()).toEqual(["Showing 21-30 of 30", "3 / 3"]));
    expect(rowIds()).toHaveLength(10);
    expect(bridge.callsOf("update_opportunity_status").map((c) => c.args)).toContainEqual({ id: "o34", status: "rejected" });
  });

  it("approves and rejects pending rows, and reports a refused change", async () => {
    store = [opp(1), opp(2)];
    renderWithClient(<OpportunitiesPage />);
    await waitRows(2);
    fireEvent.click(within(rowOf("o1")).getByRole("button", { name: "Approve" }));
    await waitFor(() => expect(within(rowOf("o1")).getByTestId("status-badge").textContent).toBe("Approved"));
    expect(within(rowOf("o1")).getByRole("button", { name: "Preview" })).toBeTruthy();
    expect(bridge.callsOf("update_opportunity_status")[0].args).toEqual({ id: "o1", status: "approved" });

    bridge.fail("update_opportunity_status", "Database error: database is locked");
    fireEvent.click(within(rowOf("o2")).getByRole("button", { name: "Reject" }));
    await waitFor(() => expect(toastTexts()).toContainEqual(["Update Failed", "Database error: database is locked"]));
  });

  it("an applied opportunity as the backend lists it shows its date", async () => {
    const applied = replyFixture("OpportunityPage", "opportunity page with an applied opportunity").items[0];
    store = [applied];
    renderWithClient(<OpportunitiesPage />);
    await waitRows(1);
    expect(within(rowOf(applied.id)).getByTestId("status-badge").textContent).toBe("Applied");
    expect(within(rowOf(applied.id)).getByTestId("row-actions").textContent).toBe(
      new Date(applied.applied_at!).toLocaleDateString(),
    );
  });

  it("a withdrawn opportunity as the backend lists it says why", async () => {
    const withdrawn = replyFixture("OpportunityPage", "opportunity page with a withdrawn opportunity").items[0];
    store = [withdrawn];
    renderWithClient(<OpportunitiesPage />);
    await waitRows(1);
    expect(within(rowOf(withdrawn.id)).getByTestId("status-badge").textContent).toBe("Withdrawn");
    expect(within(rowOf(withdrawn.id)).queryAllByRole("button")).toEqual([]);
    expect(withdrawn.context).toBeNull();
    expect(within(rowOf(withdrawn.id)).queryByTestId("context-icon")).toBeNull();
    expect(within(rowOf(withdrawn.id)).getByTestId("withdrawn-reason").textContent).toBe(withdrawn.withdrawn_reason);
  });

  it("an approved opportunity whose link was not kept says why and can still be previewed and applied", async () => {
    const notKept = replyFixture("OpportunityPage", "opportunity page with an opportunity whose link was not kept").items[0];
    store = [notKept];
    renderWithClient(<OpportunitiesPage />);
    await waitRows(1);
    const row = within(rowOf(notKept.id));
    expect(row.getByTestId("status-badge").textContent).toBe("Approved");
    // Beside the badge, not among the buttons: the date as the row's other dates, then why and what to do.
    const status = within(row.getByTestId("row-status"));
    expect(row.queryByTestId("put-back-note")).toBeNull();
    fireEvent.mouseEnter(status.getByTestId("put-back-icon"));
    expect(status.getByTestId("put-back-at").textContent).toBe(new Date(notKept.put_back_at!).toLocaleDateString());
    expect(status.getByTestId("put-back-reason").textContent).toBe(notKept.put_back_reason);
    expect(notKept.put_back_reason).toContain("change the post in WordPress, sync the site, then apply again.");
    expect(row.getByTestId("row-actions").textContent).toBe("");
    expect(row.getByRole("button", { name: "Preview" })).toBeTruthy();
    expect(row.getByRole("button", { name: "Apply" })).toBeTruthy();
  });

  it("shows each status's badge and actions", async () => {
    store = [
      opp(1, { status: "pending" }),
      opp(2, { status: "approved" }),
      opp(3, { status: "rejected" }),
      opp(4, { status: "applied", applied_at: "2025-03-04T10:00:00Z" }),
      opp(5, { status: "applied", applied_at: null }),
      opp(6, { status: "deleted" }),
    ];
    renderWithClient(<OpportunitiesPage />);
    await waitRows(6);
    const cells = rowIds().map((id) => [
      within(rowOf(id!)).getByTestId("status-badge").textContent,
      within(rowOf(id!)).queryAllByRole("button").map((b) => b.getAttribute("aria-label")),
      within(rowOf(id!)).getByTestId("row-actions").textContent,
    ]);
    expect(cells).toEqual([
      ["Pending", ["Approve", "Reject"], ""],
      ["Approved", ["Preview", "Apply"], ""],
      ["Rejected", [], ""],
      ["Applied", [], new Date("2025-03-04T10:00:00Z").toLocaleDateString()],
      ["Applied", [], ""],
      ["Deleted", [], ""],
    ]);
  });

  it("shows remote titles decoded and as text, links only to web addresses, and the context on hover", async () => {
    store = [
      opp(1, {
        source_title: "Zürich &#038; Kraków <img src=x onerror=alert(1)>",
        target_title: "Kyoto&#8217;s <script>alert(2)</script>",
        target_url: "javascript:alert(3)",
        keyword: "<b>trails</b>",
        context: "## Walks\nThe **best** <b>Trails</b> of `Kyoto`",
        score: 0.725,
      }),
    ];
    renderWithClient(<OpportunitiesPage />);
    await waitRows(1);
    const r = rowOf("o1");
    const [source, target] = within(r).getAllByTestId("post-link");
    expect(source.textContent).toBe("Zürich & Kraków <img src=x onerror=alert(1)>");
    expect((source as HTMLAnchorElement).href).toBe("https://blog.example/source-1/");
    expect((source as HTMLAnchorElement).target).toBe("_blank");
    expect(target.textContent).toBe("Kyoto’s <script>alert(2)</script>");
    expect(target.tagName).toBe("SPAN");
    expect(within(r).getAllByTestId("post-path").map((p) => p.textContent)).toEqual(["/source-1", "alert(3)"]);
    expect(within(r).getByTestId("score").textContent).toBe("73%");
    expect(r.querySelectorAll("img, script, b")).toHaveLength(0);

    fireEvent.mouseEnter(within(r).getByTestId("context-icon").parentElement!);
    const popover = within(r).getByTestId("context-popover");
    expect(popover.textContent).toBe('"...Walks The best <b>Trails</b> of Kyoto..."Anchor: <b>trails</b>');
    expect(within(popover).getByTestId("keyword-mark").textContent).toBe("<b>Trails</b>");
  });

  describe("preview and apply", () => {
    const preview = (over: Partial<OpportunityPreview> = {}): OpportunityPreview => ({
      opportunity_id: "o1",
      source_post_id: 1,
      source_post_title: "Source 1",
      target_url: "https://blog.example/target-1/",
      keyword: "keyword 1",
      original_excerpt: "...before <script>alert(1)</script> keyword 1 after...",
      modified_excerpt: '...before <script>alert(1)</script> <a href="https://blog.example/target-1/">keyword 1</a> after <img src=x onerror="alert(2)">',
      can_apply: true,
      error: null,
      ...over,
    });

    beforeEach(() => {
      store = [opp(1, { status: "approved" }), opp(2, { status: "approved" }), opp(3, { status: "approved" }), opp(4)];
    });

    it("previews the change as literal text and applies it from the sheet", async () => {
      bridge.reply("preview_opportunity_apply", preview()).on("apply_opportunity", (args) => {
        store = store.map((o) => (o.id === args.opportunityId ? { ...o, status: "applied", applied_at: "2025-05-05T00:00:00Z" } : o));
        return { opportunity_id: args.opportunityId, success: true, message: "Link applied successfully", applied_at: "2025-05-05T00:00:00Z" };
      });
      renderWithClient(<OpportunitiesPage />);
      await waitRows(4);
      fireEvent.click(within(rowOf("o1")).getByRole("button", { name: "Preview" }));
      const sheet = await screen.findByRole("dialog");
      await waitFor(() => expect(within(sheet).getByTestId("excerpt-after")).toBeTruthy());
      expect(bridge.callsOf("preview_opportunity_apply")[0].args).toEqual({ opportunityId: "o1" });
      expect(within(sheet).getByTestId("preview-summary").textContent).toBe("Source:Source 1Target:Target 1Anchor:keyword 1");
      expect(within(sheet).getByTestId("excerpt-before").textContent).toBe(preview().original_excerpt);
      expect(within(sheet).getByTestId("excerpt-after").textContent).toBe(preview().modified_excerpt);
      expect(within(sheet).getByTestId("inserted-link").textContent).toBe('<a href="https://blog.example/target-1/">keyword 1</a>');
      expect(sheet.querySelectorAll("script, img, a")).toHaveLength(0);

      fireEvent.click(within(sheet).getByRole("button", { name: "Apply Link" }));
      await waitFor(() => expect(toastTexts()).toContainEqual(["Link Applied", "The internal link has been added to the post"]));
      expect(screen.queryByRole("dialog")).toBeNull();
      await waitFor(() => expect(within(rowOf("o1")).getByTestId("status-badge").textContent).toBe("Applied"));
    });

    it.each([
      ["an error from the backend", preview({ can_apply: false, error: "Keyword 'x' not found in content\n\nContext: ...<i>x</i>..." })],
      ["a reply that cannot be applied", preview({ can_apply: false })],
    ])("keeps Apply Link disabled for %s", async (_what, reply) => {
      bridge.reply("preview_opportunity_apply", reply);
      renderWithClient(<OpportunitiesPage />);
      await waitRows(4);
      fireEvent.click(within(rowOf("o1")).getByRole("button", { name: "Preview" }));
      const sheet = await screen.findByRole("dialog");
      await waitFor(() => expect(within(sheet).queryByTestId("preview-loading")).toBeNull());
      expect((within(sheet).getByRole("button", { name: "Apply Link" }) as HTMLButtonElement).disabled).toBe(true);
      if (reply.error) {
        expect(within(sheet).getByTestId("preview-error").textContent).toBe(reply.error);
        expect(within(sheet).queryByTestId("excerpt-before")).toBeNull();
      }
    });

    it("a failed preview closes the sheet with its toast", async () => {
      bridge.fail("preview_opportunity_apply", "Source post not found");
      renderWithClient(<OpportunitiesPage />);
      await waitRows(4);
      fireEvent.click(within(rowOf("o1")).getByRole("button", { name: "Preview" }));
      await waitFor(() => expect(toastTexts()).toContainEqual(["Preview Failed", "Source post not found"]));
      expect(screen.queryByRole("dialog")).toBeNull();
    });

    it("a reply to a closed preview does not land in the next one", async () => {
      const pending: Record<string, (v: unknown) => void> = {};
      bridge.on("preview_opportunity_apply", (args) => new Promise((resolve) => (pending[args.opportunityId as string] = resolve)));
      renderWithClient(<OpportunitiesPage />);
      await waitRows(4);
      fireEvent.click(within(rowOf("o1")).getByRole("button", { name: "Preview" }));
      fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
      fireEvent.click(within(rowOf("o2")).getByRole("button", { name: "Preview" }));
      await act(async () => pending.o1(preview({ original_excerpt: "stale o1" })));
      const sheet = screen.getByRole("dialog");
      expect(within(sheet).getByTestId("preview-loading")).toBeTruthy();
      await act(async () => pending.o2(preview({ opportunity_id: "o2", original_excerpt: "fresh o2" })));
      expect(within(sheet).getByTestId("excerpt-before").textContent).toBe("fresh o2");
      expect(within(sheet).getByTestId("preview-summary").textContent).toContain("Source 2");
    });

    it.each([
      ["a reply without success", () => ({ opportunity_id: "o1", success: false, message: "", applied_at: null }), "Unknown error"],
      ["a reply with its message", () => ({ opportunity_id: "o1", success: false, message: "Opportunity already applied", applied_at: null }), "Opportunity already applied"],
      ["a rejected call", () => { throw "Failed to update WordPress: (403) Sorry, you are not allowed to edit this post."; }, "Failed to update WordPress: (403) Sorry, you are not allowed to edit this post."],
    ])("a row's apply reports %s", async (_what, reply, text) => {
      bridge.on("apply_opportunity", reply);
      renderWithClient(<OpportunitiesPage />);
      await waitRows(4);
      fireEvent.click(within(rowOf("o1")).getByRole("button", { name: "Apply" }));
      await waitFor(() => expect(toastTexts()).toContainEqual(["Apply Failed", text]));
      expect(bridge.callsOf("apply_opportunity")[0].args).toEqual({ opportunityId: "o1" });
    });

    it.each([
      ["a link written as sent", "Link applied successfully", "success", "Link Applied", "The internal link has been added to the post"],
      ["a link found standing already", "Link already present in the post; recorded as applied", "success", "Link Already Present", "Link already present in the post; recorded as applied"],
      ["a link written with more changed", "The link was written, but WordPress also changed 2 other places of the post", "warning", "Link Applied", "The link was written, but WordPress also changed 2 other places of the post"],
      ["a link the plugin placed", "Link applied in elementor content", "success", "Link Applied", "Link applied in elementor content"],
    ])("a row's apply tells %s as the reply says", async (_what, message, variant, title, text) => {
      bridge.reply("apply_opportunity", { opportunity_id: "o1", success: true, message, applied_at: "2025-05-05T00:00:00Z" });
      renderWithClient(<OpportunitiesPage />);
      await waitRows(4);
      fireEvent.click(within(rowOf("o1")).getByRole("button", { name: "Apply" }));
      await waitFor(() => expect(toastTexts()).toEqual([[title, text]]));
      expect(screen.getByTestId("toast").dataset.variant).toBe(variant === "warning" ? "warning" : "success");
    });

    it("a rejected apply from the sheet keeps the sheet open", async () => {
      bridge.reply("preview_opportunity_apply", preview()).fail("apply_opportunity", "Failed to fetch current content: (500)");
      renderWithClient(<OpportunitiesPage />);
      await waitRows(4);
      fireEvent.click(within(rowOf("o1")).getByRole("button", { name: "Preview" }));
      const sheet = await screen.findByRole("dialog");
      await waitFor(() => expect(within(sheet).getByTestId("excerpt-after")).toBeTruthy());
      fireEvent.click(within(sheet).getByRole("button", { name: "Apply Link" }));
      await waitFor(() => expect(toastTexts()).toContainEqual(["Apply Failed", "Failed to fetch current content: (500)"]));
      expect(screen.getByRole("dialog")).toBe(sheet);
      expect(within(sheet).getByTestId("excerpt-after")).toBeTruthy();
    });

    it("Apply Page sends exactly the approved ids of the page, in list order", async () => {
      store = [opp(1, { status: "approved" }), opp(2), opp(3, { status: "approved" }), opp(4, { status: "approved" }), ...Array.from({ length: 10 }, (_, i) => opp(20 + i, { status: "approved" }))];
      bridge.reply("apply_opportunities_batch", { total: 3, succeeded: 2, failed: 1, already_applied: 0, results: [] });
      renderWithClient(<OpportunitiesPage />);
      await waitRows(10);
      fireEvent.click(screen.getByRole("button", { name: "Apply Page (9)" }));
      await waitFor(() => expect(toastTexts()).toContainEqual(["Batch Apply Complete", "2 applied, 1 failed"]));
      expect(bridge.callsOf("apply_opportunities_batch")[0].args).toEqual({
        opportunityIds: ["o1", "o3", "o4", "o20", "o21", "o22", "o23", "o24", "o25"],
      });
    });

    it("counts a batch's rows applied before apart from its failures, and says why the failed ones failed", async () => {
      const item = (id: string, success: boolean, message: string) => ({ opportunity_id: id, success, message, applied_at: success ? "t" : null });
      bridge.reply("apply_opportunities_batch", {
        total: 6,
        succeeded: 2,
        failed: 3,
        already_applied: 1,
        results: [
          item("o1", true, "Link applied successfully"),
          item("o3", false, "Opportunity already applied"),
          item("o4", false, "Plugin reported no insertion (keyword may no longer match)"),
          item("o5", true, "Link applied successfully"),
          item("o6", false, "The post changed since the last sync. Sync the site first."),
          item("o7", false, "Plugin reported no insertion (keyword may no longer match)"),
        ],
      });
      renderWithClient(<OpportunitiesPage />);
      await waitRows(4);
      fireEvent.click(screen.getByRole("button", { name: "Apply Page (3)" }));
      await waitFor(() =>
        expect(toastTexts()).toEqual([
          [
            "Batch Apply Complete",
            "2 applied, 3 failed, 1 already applied. Not applied: Plugin reported no insertion (keyword may no longer match) (2 items); The post changed since the last sync. Sync the site first.",
          ],
        ]),
      );
      // It carries reasons: it stays until closed.
      expect(screen.getByTestId("toast").dataset.variant).toBe("warning");
    });

    it("a failed batch shows its text, and no Apply Page without approved rows", async () => {
      bridge.fail("apply_opportunities_batch", "Database error: disk I/O error");
      renderWithClient(<OpportunitiesPage />);
      await waitRows(4);
      fireEvent.click(screen.getByRole("button", { name: "Apply Page (3)" }));
      await waitFor(() => expect(toastTexts()).toContainEqual(["Batch Apply Failed", "Database error: disk I/O error"]));
      fireEvent.change(screen.getByLabelText("Status"), { target: { value: "pending" } });
      await waitRows(1);
      expect(screen.queryByRole("button", { name: /Apply Page/ })).toBeNull();
    });

    it.each([
      [false, true, true, "Install the Orvane Helper plugin to apply links to elementor pages.", "Preview is not available for elementor pages. Links are applied directly by the plugin."],
      [true, false, false, "Preview is not available for elementor pages - the link is inserted directly by the plugin at apply time.", "Preview"],
    ])("a builder page with the plugin installed=%s: preview disabled=%s, apply disabled=%s", async (installed, previewOff, applyOff, applyTitle, previewTitle) => {
      store = [opp(1, { status: "approved", source_builder_type: "elementor" })];
      bridge.reply("get_plugin_status", plugin(installed, 3));
      renderWithClient(<OpportunitiesPage />);
      await waitRows(1);
      await waitFor(() => expect(bridge.callsOf("get_plugin_status")).toHaveLength(1));
      await act(async () => {});
      const previewButton = within(rowOf("o1")).getByRole("button", { name: "Preview" }) as HTMLButtonElement;
      const applyButton = within(rowOf("o1")).getByRole("button", { name: "Apply" }) as HTMLButtonElement;
      expect([previewButton.disabled, applyButton.disabled]).toEqual([previewOff, applyOff]);
      expect([applyButton.title, previewButton.title]).toEqual([applyTitle, previewTitle]);
    });
  });

  it.each([
    [0, "0 pages on this site use a page builder (Bricks, Elementor, WPBakery, or Beaver Builder)"],
    [1, "1 page on this site use a page builder (Bricks, Elementor, WPBakery, or Beaver Builder)"],
    [5, "5 pages on this site use a page builder (Bricks, Elementor, WPBakery, or Beaver Builder)"],
  ])("without the plugin, %i builder pages give the notice %j", async (count, text) => {
    bridge.reply("get_plugin_status", plugin(false, count));
    renderWithClient(<OpportunitiesPage />);
    expect((await screen.findByTestId("plugin-notice-title")).textContent).toBe(text);
    const install = screen.getByTestId("plugin-notice-install") as HTMLAnchorElement;
    expect(install.href).toBe("https://blog.example/wp-admin/plugin-install.php?tab=search&s=trelmo-ai-internal-linking");
    expect(install.target).toBe("_blank");
  });

  it.each([
    ["no site is connected", () => bridge.reply("get_sites", [])],
    ["the site list fails", () => bridge.fail("get_sites", "Database error: locked")],
  ])("shows No sites connected when %s", async (_what, setUp) => {
    setUp();
    renderWithClient(<OpportunitiesPage />);
    await waitFor(() => expect(bridge.callsOf("get_sites")).toHaveLength(1));
    await act(async () => {});
    expect(screen.getByText("No sites connected")).toBeTruthy();
    expect(screen.getByText("Add a WordPress site first to discover internal linking opportunities")).toBeTruthy();
    expect(bridge.callsOf("get_opportunities")).toEqual([]);
  });

  it("a failed listing shows No opportunities found", async () => {
    bridge.fail("get_opportunities", "Database error: locked");
    renderWithClient(<OpportunitiesPage />);
    expect(await screen.findByText("No opportunities found")).toBeTruthy();
    expect(screen.getByText("Run analysis from the Sites page to find internal linking opportunities")).toBeTruthy();
  });

  it("refreshes on new opportunities without losing site, filter or page", async () => {
    renderWithClient(<OpportunitiesPage params={{ siteId: "s1" }} />);
    await waitRows(10);
    fireEvent.change(screen.getByLabelText("Status"), { target: { value: "pending" } });
    await waitRows(10);
    await goNext();
    expect(pager()[1]).toBe("2 / 4");
    await waitFor(() => expect(bridge.listeners.size).toBe(1));
    store = [...store, ...Array.from({ length: 10 }, (_, i) => opp(50 + i))];
    const before = bridge.callsOf("get_opportunities").length;
    await act(async () => bridge.emit("opportunities_created", { site_id: "s1", count: 10 }));
    await waitFor(() => expect(pager()).toEqual(["Showing 11-20 of 44", "2 / 5"]));
    expect(bridge.callsOf("get_opportunities").length).toBeGreaterThan(before);
    expect(lastListing()).toEqual({ siteId: "s1", status: "pending", page: 2, perPage: 10 });
  });
});
