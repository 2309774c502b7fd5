import { useCallback, useState } from "react";
import { isRecord, readSessionRecord, writeSessionRecord } from "../lib/sessionRecord";
import type { PageId, PageState } from "./navigation";

// The page the user is on, with its site and its filters, so that the interface loaded again after its web
// process ended opens where the user was. Navigating starts a page afresh, as ever; only that reload restores.
const KEY = "orvane.page";

export type FilterValue = string | number | null;

interface Remembered {
  state: PageState;
  filters: Record<string, FilterValue>;
}

// Every page id, checked by the compiler against PageId.
const PAGE_IDS: Record<PageId, true> = {
  dashboard: true,
  sites: true,
  posts: true,
  opportunities: true,
  settings: true,
  "settings-ai": true,
  "settings-app": true,
  "settings-logs": true,
  "settings-diagnostics": true,
};

function pageState(value: unknown): PageState | null {
  if (!isRecord(value) || typeof value.page !== "string" || !Object.hasOwn(PAGE_IDS, value.page)) return null;
  const page = value.page as PageId;
  const siteId = isRecord(value.params) ? value.params.siteId : undefined;
  if ((page === "posts" || page === "opportunities") && typeof siteId === "string") return { page, params: { siteId } };
  return { page } as PageState;
}

function remembered(): Remembered | null {
  const value = readSessionRecord(KEY);
  if (!isRecord(value)) return null;
  const state = pageState(value.state);
  if (!state) return null;
  const filters: Record<string, FilterValue> = {};
  if (isRecord(value.filters)) {
    for (const [name, v] of Object.entries(value.filters)) {
      if (v === null || typeof v === "string" || typeof v === "number") filters[name] = v;
    }
  }
  return { state, filters };
}

// A visit of `state` begins: the page's filters start from their defaults.
export function rememberPage(state: PageState): void {
  writeSessionRecord(KEY, { state, filters: {} } satisfies Remembered);
}

// The page shown before this document was loaded, with its filters kept for its first render.
export function rememberedPage(): PageState | null {
  return remembered()?.state ?? null;
}

// Where a document of the interface opens: after a restart of its web process (`restarted`), on the page the
// user was on; otherwise on the Dashboard, forgetting any earlier page.
export function startPage(restarted: boolean): PageState {
  const kept = restarted ? rememberedPage() : null;
  if (kept) return kept;
  const dashboard: PageState = { page: "dashboard" };
  rememberPage(dashboard);
  return dashboard;
}

// The remembered value of one filter of `page` when `accept` takes it, else `initial`.
export function rememberedFilter<T extends FilterValue>(
  page: PageId,
  name: string,
  initial: T,
  accept: (value: FilterValue) => value is T,
): T {
  const kept = remembered();
  if (!kept || kept.state.page !== page || !Object.hasOwn(kept.filters, name)) return initial;
  const value = kept.filters[name];
  return accept(value) ? value : initial;
}

function rememberFilter(page: PageId, name: string, value: FilterValue): void {
  const kept = remembered();
  if (!kept || kept.state.page !== page) return;
  writeSessionRecord(KEY, { state: kept.state, filters: { ...kept.filters, [name]: value } } satisfies Remembered);
}

// useState for a filter of `page` that a reload after a web-process restart gives back.
export function usePageFilter<T extends FilterValue>(
  page: PageId,
  name: string,
  initial: T,
  accept: (value: FilterValue) => value is T,
): [T, (value: T) => void] {
  const [value, setValue] = useState<T>(() => rememberedFilter(page, name, initial, accept));
  const set = useCallback(
    (next: T) => {
      setValue(next);
      rememberFilter(page, name, next);
    },
    [page, name],
  );
  return [value, set];
}

export const isText = (value: FilterValue): value is string => typeof value === "string";
export const isTextOrNull = (value: FilterValue): value is string | null => value === null || typeof value === "string";
export const isPageNumber = (value: FilterValue): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= 1;
