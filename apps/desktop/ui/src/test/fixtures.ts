import type { SiteInfo } from "../lib/types";
import { toastStore } from "../app/toast";

export function site(over: Partial<SiteInfo> = {}): SiteInfo {
  return {
    id: "s1",
    name: "Blog",
    base_url: "https://blog.example",
    username: "admin",
    last_crawl_at: null,
    created_at: "2025-01-01T00:00:00Z",
    post_count: 0,
    ...over,
  };
}

export function clearToasts(): void {
  for (const t of toastStore.toasts) toastStore.removeToast(t.id);
}

// [title, description] of every toast on screen, oldest first.
export function toastTexts(root: ParentNode = document): [string | null | undefined, string | null | undefined][] {
  return [...root.querySelectorAll("[data-testid=toast]")].map((t) => [
    t.querySelector("[data-testid=toast-title]")?.textContent,
    t.querySelector("[data-testid=toast-description]")?.textContent,
  ]);
}
