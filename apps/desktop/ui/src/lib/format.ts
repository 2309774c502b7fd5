// Numbers and dates in the web view's default locale.

export function formatNumber(n: number): string {
  return n.toLocaleString();
}

function parseTime(text: string | null | undefined): Date | undefined {
  if (!text) return undefined;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? undefined : d;
}

// The locale's short date of an RFC 3339 text; the empty text when it does not parse.
export function formatDate(text: string | null | undefined): string {
  return parseTime(text)?.toLocaleDateString() ?? "";
}

export function formatTime(text: string | null | undefined): string {
  return parseTime(text)?.toLocaleTimeString() ?? "";
}
