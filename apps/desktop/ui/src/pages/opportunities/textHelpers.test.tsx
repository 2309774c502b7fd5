import { describe, expect, it } from "vitest";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { highlightInsertedLink, highlightKeyword, scorePercent, scoreTone, stripMarkdown, urlPath } from "./textHelpers";
import { clampPage, pageAfterReply, shownRange } from "./paging";

// Renders a helper's result and reads it back: the text, and the marked parts.
function shown(node: ReactNode, markId: string) {
  const { container, unmount } = render(<div>{node}</div>);
  const result = {
    text: container.textContent,
    marks: [...container.querySelectorAll(`[data-testid=${markId}]`)].map((m) => m.textContent),
    elements: [...container.querySelectorAll("*")].map((e) => e.tagName.toLowerCase()),
  };
  unmount();
  return result;
}

describe("stripMarkdown", () => {
  it.each([
    [null, ""],
    ["", ""],
    ["## Heading\n\nSome **bold** and *italic* with `code` and [a link](https://x.example/p)\n\n\nend", "Heading Some bold and italic with code and a link end"],
    ["###### six ####### seven", "six seven"],
    ["  spaced\t\tout  \n", "spaced out"],
    ["a ** b ** c", "a b c"],
    ["<script>alert(1)</script>", "<script>alert(1)</script>"],
  ])("%j gives %j", (input, output) => {
    expect(stripMarkdown(input)).toBe(output);
  });
});

describe("highlightKeyword", () => {
  it.each([
    ["Best Hiking Trails in Kyoto, hiking daily", "hiking", "Best Hiking Trails in Kyoto, hiking daily", ["Hiking"]],
    ["no match here", "kyoto", "no match here", []],
    ["", "kyoto", "", []],
    ["text", "", "text", []],
    ["cost (a+b)* here", "(a+b)*", "cost (a+b)* here", ["(a+b)*"]],
    ['<img src=x onerror="alert(1)"> ZÜRICH', "zürich", '<img src=x onerror="alert(1)"> ZÜRICH', ["ZÜRICH"]],
    ["Running late, we run daily", "run", "Running late, we run daily", ["run"]],
    ["東京の山道", "山道", "東京の山道", ["山道"]],
  ])("%j with %j", (text, keyword, outText, marks) => {
    const r = shown(highlightKeyword(text, keyword), "keyword-mark");
    expect(r.text).toBe(outText);
    expect(r.marks).toEqual(marks);
    expect(r.elements.filter((e) => e !== "mark" && e !== "div")).toEqual([]);
  });
});

describe("urlPath", () => {
  it.each([
    ["https://blog.example/hiking/kyoto/", "/hiking/kyoto"],
    ["https://blog.example/", "/"],
    ["https://blog.example", "/"],
    ["https://blog.example/a?x=1#y", "/a"],
    ["not a url", "not a url"],
    ["/relative/path/", "/relative/path/"],
  ])("%j gives %j", (input, output) => {
    expect(urlPath(input)).toBe(output);
  });
});

describe("highlightInsertedLink", () => {
  const inserted = '<a href="https://blog.example/kyoto/">Kyoto trails</a>';
  it.each([
    ["the inserted link", `...walk the ${inserted} today`, [inserted]],
    ["no link", "...plain text only", []],
    ["a link without its end tag", '...see <a href="https://x.example/">Kyoto', ['<a href="https://x.example/">Kyoto']],
    ["a link with other attributes is not the inserter's", '<a class="x" href="https://x.example/">old</a> and ' + inserted, [inserted]],
    ["an empty address is not the inserter's", '<a href="">x</a>', []],
    ["two inserter links", `${inserted} & ${inserted}`, [inserted, inserted]],
    ["remote markup around it", `<script>alert(1)</script><img src=x onerror="alert(2)">${inserted}<iframe src="javascript:alert(3)">`, [inserted]],
  ])("%s", (_what, excerpt, marks) => {
    const r = shown(highlightInsertedLink(excerpt), "inserted-link");
    expect(r.text).toBe(excerpt);
    expect(r.marks).toEqual(marks);
    // Nothing of the excerpt becomes an element: only the highlight marks exist.
    expect(r.elements.filter((e) => e !== "mark" && e !== "div")).toEqual([]);
  });
});

describe("score", () => {
  it.each([
    [0.6, "60%", "warning"],
    [0.4, "40%", "muted"],
    [0.41, "41%", "warning"],
    [0.61, "61%", "success"],
    [0.725, "73%", "success"],
    [0.005, "1%", "muted"],
    [1, "100%", "success"],
  ])("%f shows %s in the %s colour", (score, text, tone) => {
    expect(scorePercent(score)).toBe(text);
    expect(scoreTone(score)).toBe(tone);
  });

  it.each([[0], [null], [undefined]])("%j shows no score", (score) => {
    expect(scorePercent(score)).toBeNull();
  });
});

describe("paging", () => {
  it.each([
    [1, 34, { first: 1, last: 10 }],
    [2, 34, { first: 11, last: 20 }],
    [4, 34, { first: 31, last: 34 }],
    [3, 25, { first: 21, last: 25 }],
  ])("page %i of %i items shows %j", (page, total, range) => {
    expect(shownRange(page, total)).toEqual(range);
  });

  it.each([
    [4, 4, 4],
    [4, 3, 3],
    [2, 0, 1],
    [1, 0, 1],
    [3, 5, 3],
  ])("page %i with %i pages stays on or moves to %i", (page, totalPages, expected) => {
    expect(pageAfterReply(page, totalPages)).toBe(expected);
  });

  it("never moves below 1 nor above the last page", () => {
    expect(clampPage(0, 3)).toBe(1);
    expect(clampPage(4, 3)).toBe(3);
    expect(clampPage(2, 0)).toBe(1);
  });
});
