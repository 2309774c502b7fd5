export const PAGE_SIZE = 10;

export interface ShownRange {
  first: number;
  last: number;
}

// 1-based positions of the rows a page shows: page 2 of 34 shows 11 to 20.
export function shownRange(page: number, total: number, perPage = PAGE_SIZE): ShownRange {
  return { first: (page - 1) * perPage + 1, last: Math.min(page * perPage, total) };
}

// When the rows of the last page have left the filter (applied, rejected, withdrawn), the page moves
// back to the last one that still has rows, instead of an empty table without a pager.
export function pageAfterReply(page: number, totalPages: number): number {
  const last = Math.max(1, totalPages);
  return page > last ? last : page;
}

export function clampPage(page: number, totalPages: number): number {
  return Math.min(Math.max(1, page), Math.max(1, totalPages));
}
