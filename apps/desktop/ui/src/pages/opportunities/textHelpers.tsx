import type { ReactNode } from "react";
import { INSERTED_LINK_START_TAG } from "../../lib/insertedLink";

// Text helpers of the Opportunities page. Each returns text, or text with highlight elements around
// parts of it; nothing from the remote site or the model is ever read as markup.

export function stripMarkdown(text: string | null | undefined): string {
  if (!text) return "";
  return text
    .replace(/#{1,6}\s*/g, "")
    .replace(/\*\*([^*]+)\*\*/g, "$1")
    .replace(/\*([^*]+)\*/g, "$1")
    .replace(/`([^`]+)`/g, "$1")
    .replace(/\[([^\]]+)\]\(([^)]+)\)/g, "$1")
    .replace(/\n+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Marks the first occurrence of the keyword as words of its own ("run" not inside "Running"), compared
// without regard to case, else its first occurrence anywhere (scripts written without spaces); the mark keeps
// the text's letters.
export function highlightKeyword(text: string | null | undefined, keyword: string | null | undefined): ReactNode {
  if (!text || !keyword) return text ?? "";
  const escaped = escapeRegExp(keyword);
  const match =
    new RegExp(`(?<![\\p{L}\\p{N}\\p{M}_])${escaped}(?![\\p{L}\\p{N}\\p{M}_])`, "iu").exec(text) ??
    new RegExp(escaped, "iu").exec(text);
  if (!match) return text;
  const start = match.index;
  const end = start + match[0].length;
  return (
    <>
      {text.slice(0, start)}
      <mark data-testid="keyword-mark" className="rounded bg-primary/15 px-0.5 font-semibold text-primary">
        {text.slice(start, end)}
      </mark>
      {text.slice(end)}
    </>
  );
}

export function urlPath(address: string): string {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return address;
  }
  const path = url.pathname.replace(/\/$/, "");
  return path === "" ? "/" : path;
}

// The opening tag exactly as the link inserter writes it, for any non-empty address.
const [tagBeforeUrl = "", tagAfterUrl = ""] = INSERTED_LINK_START_TAG.split("{url}");
const INSERTED_ANCHOR = new RegExp(`${escapeRegExp(tagBeforeUrl)}[^"]+${escapeRegExp(tagAfterUrl)}`, "g");

// The excerpt as literal text, with each anchor in the inserter's form marked from its opening tag
// through the next "</a>" (or to the end when none follows).
export function highlightInsertedLink(excerpt: string | null | undefined): ReactNode {
  if (!excerpt) return "";
  const parts: ReactNode[] = [];
  let from = 0;
  INSERTED_ANCHOR.lastIndex = 0;
  for (let m = INSERTED_ANCHOR.exec(excerpt); m !== null; m = INSERTED_ANCHOR.exec(excerpt)) {
    const close = excerpt.indexOf("</a>", m.index + m[0].length);
    const end = close === -1 ? excerpt.length : close + "</a>".length;
    parts.push(excerpt.slice(from, m.index));
    parts.push(
      <mark key={m.index} data-testid="inserted-link" className="rounded bg-success/20 px-0.5 font-semibold text-success">
        {excerpt.slice(m.index, end)}
      </mark>,
    );
    from = end;
    INSERTED_ANCHOR.lastIndex = end;
  }
  parts.push(excerpt.slice(from));
  return <>{parts}</>;
}

// Score as a whole percentage, halves rounded up; none or 0 reads "-".
export function scorePercent(score: number | null | undefined): string | null {
  if (!score) return null;
  // 0.725 * 100 is 72.49999999999999 in binary floating point; round the decimal value the user sees.
  return `${Math.round(Number((score * 100).toPrecision(12)))}%`;
}

export type ScoreTone = "success" | "warning" | "muted";

export function scoreTone(score: number): ScoreTone {
  if (score > 0.6) return "success";
  if (score > 0.4) return "warning";
  return "muted";
}
