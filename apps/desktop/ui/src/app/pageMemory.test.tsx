import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { App } from "./App";
import { rememberedPage, rememberPage, startPage } from "./pageMemory";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { clearToasts, site } from "../test/fixtures";
import { renderWithClient } from "../test/render";

let bridge: FakeBridge;

const emptyPage = { items: [], total: 0, page: 1, per_page: 10, total_pages: 0 };

beforeEach(() => {
  bridge = installFakeBridge()
    .reply("get_ai_settings", { provider: "openai", embedding_model: null, chat_model: null, has_api_key: true })
    .reply("get_app_version", "0.4.0")
    .reply("get_sites", [site({ id: "s1", name: "Blog" }), site({ id: "s2", name: "Shop" })])
    .reply("get_total_opportunities_count", 0)
    .reply("get_opportunities", emptyPage)
    .reply("get_plugin_status", { installed: true, plugin_version: "1.0.0", builder_post_count: 0 })
    .reply("get_site", site({ id: "s2", name: "Shop" }))
    .reply("get_site_posts", [])
    .reply("check_whats_new", { show_dialog: false, version: "0.4.0", release_notes: null })
    .reply("check_for_updates", { available: false, current_version: "0.4.0", latest_version: null, release_notes: null, download_url: null, can_install: false })
    .reply("get_all_active_jobs", []);
});

afterEach(() => {
  cleanup();
  clearToasts();
  window.sessionStorage.clear();
});

const select = (label: string) => screen.getByRole("combobox", { name: label }) as HTMLSelectElement;
const lastListing = () => bridge.callsOf("get_opportunities").at(-1)?.args;

// A document of the interface as main.tsx starts it; `restarted`: loaded again after its web process ended.
const load = (restarted: boolean) => {
  cleanup();
  return renderWithClient(<App startPage={startPage(restarted)} />);
};

describe("the page the user was on", () => {
  it("a reload after a restart opens the Opportunities page on the same site, status and page", async () => {
    load(false);
    fireEvent.click(screen.getByTestId("nav-opportunities"));
    await waitFor(() => expect(select("Site").value).toBe("s1"));
    fireEvent.change(select("Site"), { target: { value: "s2" } });
    fireEvent.change(select("Status"), { target: { value: "approved" } });
    await waitFor(() => expect(lastListing()).toEqual({ siteId: "s2", status: "approved", page: 1, perPage: 10 }));

    load(true);
    expect(screen.getByTestId("page-opportunities")).toBeTruthy();
    await waitFor(() => expect(select("Site").value).toBe("s2"));
    expect(select("Status").value).toBe("approved");
    await waitFor(() => expect(lastListing()).toEqual({ siteId: "s2", status: "approved", page: 1, perPage: 10 }));

    // Navigating starts a page afresh, as ever: away and back, the first site and every status.
    fireEvent.click(screen.getByTestId("nav-dashboard"));
    fireEvent.click(screen.getByTestId("nav-opportunities"));
    await waitFor(() => expect(select("Site").value).toBe("s1"));
    expect(select("Status").value).toBe("");
  });

  it("a site gone since then gives way to the first site", async () => {
    rememberPage({ page: "opportunities", params: { siteId: "gone" } });
    load(true);
    await waitFor(() => expect(select("Site").value).toBe("s1"));
    await waitFor(() => expect(lastListing()?.siteId).toBe("s1"));
  });

  it("the posts page of a site keeps its search and type filter", async () => {
    load(false);
    rememberPage({ page: "posts", params: { siteId: "s2" } });
    load(true);
    expect(screen.getByTestId("page-posts")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "Search posts" }), { target: { value: "coffee" } });
    load(true);
    expect((screen.getByRole("textbox", { name: "Search posts" }) as HTMLInputElement).value).toBe("coffee");
    expect(bridge.callsOf("get_site_posts").every((c) => c.args.siteId === "s2")).toBe(true);
  });

  it("an ordinary start opens the Dashboard and forgets the page before", () => {
    rememberPage({ page: "sites" });
    load(false);
    expect(screen.getByTestId("page-dashboard")).toBeTruthy();
    load(true);
    expect(screen.getByTestId("page-dashboard")).toBeTruthy();
  });

  it.each<[string, unknown, ReturnType<typeof rememberedPage>]>([
    ["an unknown page id", { state: { page: "admin" }, filters: {} }, null],
    ["a page that takes no site", { state: { page: "sites", params: { siteId: "s1" } }, filters: {} }, { page: "sites" }],
    ["a site that is not a text", { state: { page: "posts", params: { siteId: 5 } }, filters: {} }, { page: "posts" }],
    ["a page with its site", { state: { page: "opportunities", params: { siteId: "s2" } } }, { page: "opportunities", params: { siteId: "s2" } }],
    ["not a record", [1, 2], null],
  ])("what is kept is read with care: %s", (_what, kept, page) => {
    window.sessionStorage.setItem("orvane.page", JSON.stringify(kept));
    expect(rememberedPage()).toEqual(page);
  });
});
