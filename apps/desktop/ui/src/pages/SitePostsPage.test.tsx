import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { SitePostsPage } from "./SitePostsPage";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { renderWithClient } from "../test/render";
import { site } from "../test/fixtures";
import type { PostSummary } from "../lib/types";

let bridge: FakeBridge;

const post = (over: Partial<PostSummary>): PostSummary => ({
  id: 1,
  title: "",
  permalink: "https://blog.example/p/",
  post_type: "post",
  word_count: 100,
  internal_link_count: 0,
  external_link_count: 0,
  ...over,
});

const POSTS = [
  post({ id: 1, title: "Zürich &#038; Kraków", word_count: 1_234_000, internal_link_count: 2, external_link_count: 1 }),
  post({ id: 2, title: "About us", post_type: "page", word_count: 10, external_link_count: 4 }),
  post({ id: 3, title: "<img src=x onerror=alert(1)> Kyoto&#8217;s <script>alert(2)</script>", word_count: 5, permalink: "javascript:alert(3)" }),
  post({ id: 4, title: "", post_type: "product", word_count: 1 }),
];

beforeEach(() => {
  bridge = installFakeBridge().reply("get_site", site({ name: "Blog" })).reply("get_site_posts", POSTS);
});
afterEach(cleanup);

const titles = () => screen.queryAllByTestId("post-title").map((t) => t.textContent);
const totals = () => screen.getAllByTestId("posts-total-value").map((t) => t.textContent);
const search = (text: string) => fireEvent.change(screen.getByPlaceholderText("Search posts..."), { target: { value: text } });
const filter = (value: string) => fireEvent.change(screen.getByLabelText("Type"), { target: { value } });

describe("Site posts page", () => {
  it("shows titles decoded and as text, the totals over all posts, and types in order of appearance", async () => {
    renderWithClient(<SitePostsPage siteId="s1" onBack={vi.fn()} />);
    await waitFor(() => expect(titles()).toHaveLength(4));
    expect(titles()).toEqual([
      "Zürich & Kraków",
      "About us",
      "<img src=x onerror=alert(1)> Kyoto’s <script>alert(2)</script>",
      "(No title)",
    ]);
    expect(document.querySelector("main, body")!.querySelectorAll("img, script")).toHaveLength(0);
    expect(screen.getAllByTestId("post-title")[0].title).toBe("Zürich & Kraków");
    expect(totals()).toEqual(["4", (1_234_016).toLocaleString(), "2", "5"]);
    expect(screen.getAllByTestId("post-words")[0].textContent).toBe((1_234_000).toLocaleString());
    expect(screen.getByText("Blog Posts")).toBeTruthy();
    expect(screen.getByText("4 posts and pages from https://blog.example")).toBeTruthy();

    const options = [...(screen.getByLabelText("Type") as HTMLSelectElement).options].map((o) => [o.value, o.textContent]);
    expect(options).toEqual([["all", "All Types"], ["post", "Post"], ["page", "Page"], ["product", "Product"]]);
    expect(screen.getAllByTestId("post-type").map((b) => b.dataset.variant)).toEqual(["default", "secondary", "default", "info"]);

    const links = screen.getAllByRole("link", { name: "Open post" }) as HTMLAnchorElement[];
    expect(links.map((a) => a.href)).toEqual(["https://blog.example/p/", "https://blog.example/p/", "https://blog.example/p/"]);
    expect(links.every((a) => a.target === "_blank")).toBe(true);
  });

  it.each([
    ["upper case finds lower case", "ABOUT", "all", ["About us"], "1 of 4 posts"],
    ["a decoded character is found", "& kr", "all", ["Zürich & Kraków"], "1 of 4 posts"],
    ["the filter keeps one type", "", "page", ["About us"], "1 of 4 posts"],
    ["a search and a filter together", "r", "post", ["Zürich & Kraków", "<img src=x onerror=alert(1)> Kyoto’s <script>alert(2)</script>"], "2 of 4 posts"],
    ["a search outside the filtered type", "kra", "page", [], "0 of 4 posts"],
    ["spaces are not trimmed", " us", "all", ["About us"], "1 of 4 posts"],
  ])("%s", async (_what, text, type, shown, count) => {
    renderWithClient(<SitePostsPage siteId="s1" onBack={vi.fn()} />);
    await waitFor(() => expect(titles()).toHaveLength(4));
    search(text);
    filter(type);
    expect(titles()).toEqual(shown);
    expect(screen.getByTestId("posts-count").textContent).toBe(count);
  });

  it("a search matching nothing shows No matching posts while the totals count every post", async () => {
    renderWithClient(<SitePostsPage siteId="s1" onBack={vi.fn()} />);
    await waitFor(() => expect(titles()).toHaveLength(4));
    search("no title");
    expect(screen.getByText("No matching posts")).toBeTruthy();
    expect(screen.getByText("Try adjusting your search or filters")).toBeTruthy();
    expect(totals()[0]).toBe("4");
    expect(screen.getByTestId("posts-count").textContent).toBe("0 of 4 posts");
  });

  it.each([
    ["no stored posts", () => bridge.reply("get_site_posts", [])],
    ["a failed posts query", () => bridge.fail("get_site_posts", "Database error: locked")],
  ])("with %s: zero totals, only All Types, No posts crawled", async (_what, setUp) => {
    setUp();
    renderWithClient(<SitePostsPage siteId="s1" onBack={vi.fn()} />);
    expect(await screen.findByText("No posts crawled")).toBeTruthy();
    expect(screen.getByText("Crawl the site first to fetch content")).toBeTruthy();
    expect(totals()).toEqual(["0", "0", "0", "0"]);
    expect(screen.getByTestId("posts-count").textContent).toBe("0 of 0 posts");
    expect((screen.getByLabelText("Type") as HTMLSelectElement).options).toHaveLength(1);
  });

  it("a site that no longer exists reads Site Posts and Loading...", async () => {
    bridge.reply("get_site", null);
    renderWithClient(<SitePostsPage siteId="gone" onBack={vi.fn()} />);
    await waitFor(() => expect(bridge.callsOf("get_site")).toHaveLength(1));
    expect(await screen.findByText("Site Posts")).toBeTruthy();
    expect(screen.getByText("Loading...")).toBeTruthy();
    expect(bridge.callsOf("get_site_posts")[0].args).toEqual({ siteId: "gone" });
  });
});
