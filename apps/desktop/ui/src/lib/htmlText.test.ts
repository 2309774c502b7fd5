import { describe, expect, it } from "vitest";
import { decodeHtmlEntities } from "./htmlText";

describe("decodeHtmlEntities", () => {
  it.each([
    ["Zürich &#038; Kraków", "Zürich & Kraków"],
    ["Kyoto&#8217;s", "Kyoto’s"],
    ["&#8220;Quoted&#8221; &#8211; done&#8230;", "“Quoted” – done…"],
    ["Caf&eacute; &amp; Cr&egrave;me", "Café & Crème"],
    ["&lt;img src=x onerror=alert(1)&gt;", "<img src=x onerror=alert(1)>"],
    ["<script>alert(1)</script>", "<script>alert(1)</script>"],
    ["<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"],
    ["&amp;#8217;", "&#8217;"],
    ["&amp;lt;b&amp;gt;", "&lt;b&gt;"],
    ["&#x27;hex&#X2F;", "'hex/"],
    ["&#146;94&#150;", "’94–"],
    ["&#0; &#xD800; &#1114112;", "\uFFFD \uFFFD \uFFFD"],
    ["&#128512;", "😀"],
    ["&apos;&quot;&nbsp;&yuml;&Omega;&omega;&sigmaf;&euro;&hearts;", "'\"\u00a0ÿΩως€♥"],
    ["&nosuch; &amp &copy", "&nosuch; &amp &copy"],
    ["AT&T & Co", "AT&T & Co"],
    ["&constructor; &toString;", "&constructor; &toString;"],
    ["", ""],
  ])("%j reads %j", (input, shown) => {
    expect(decodeHtmlEntities(input)).toBe(shown);
  });

  it("reads nothing as the empty text", () => {
    expect(decodeHtmlEntities(null)).toBe("");
    expect(decodeHtmlEntities(undefined)).toBe("");
  });
});
