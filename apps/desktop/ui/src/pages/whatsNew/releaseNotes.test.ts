import { describe, expect, it } from "vitest";
import { renderReleaseNotes } from "./releaseNotes";

const H3 = '<h3 class="font-semibold text-foreground mt-4 mb-2">';
const H4 = '<h4 class="font-semibold text-foreground mt-3 mb-1">';
const UL = '<ul class="list-disc space-y-1 my-2">';
const LI = '<li class="ml-4">';
const A = (href: string, text: string) =>
  `<a href="${href}" target="_blank" rel="noopener noreferrer" class="text-purple-500 hover:underline">${text}</a>`;

describe("renderReleaseNotes", () => {
  it.each([
    ["a heading and a list item", "## Added\n- Sync", `${H3}Added</h3><br>${UL}${LI}Sync</li></ul>`],
    ["a small heading", "### Fixed", `${H4}Fixed</h4>`],
    ["headings need their space and text", "##\n## \n#### deep\n# top", "##<br>## <br>#### deep<br># top"],
    ["markers count only at the start of a line", "see ## this - and ### that", "see ## this - and ### that"],
    ["two bold stretches on one line", "**a** and **b**", "<strong>a</strong> and <strong>b</strong>"],
    ["bold does not cross lines", "**a\nb**", "**a<br>b**"],
    ["three adjacent items make one list", "- a\n- b\n- c", `${UL}${LI}a</li><br>${LI}b</li><br>${LI}c</li></ul>`],
    ["a blank line makes two lists", "- a\n\n- b", `${UL}${LI}a</li><br></ul><br>${UL}${LI}b</li></ul>`],
    ["an https link", "[Read more](https://orvane.app/changelog?a=1&b=2)", A("https://orvane.app/changelog?a=1&amp;b=2", "Read more")],
    ["an http link stays text", "[x](http://evil.example/)", "[x](http://evil.example/)"],
    ["a script address stays text", "[x](javascript:alert(1))", "[x](javascript:alert(1))"],
    ["a data address stays text", "[x](data:text/html,hi)", "[x](data:text/html,hi)"],
    ["https with nothing after the slashes stays text", "[x](https://)", "[x](https://)"],
    ["an address cannot run into other lines", "[x](https://a.example\n- item\n)", `[x](https://a.example<br>${UL}${LI}item</li><br></ul>)`],
    ["paragraphs and line breaks", "one\n\ntwo\nthree", 'one</p><p class="my-2">two<br>three'],
    ["Windows line ends read as line breaks", "## A\r\n- b", `${H3}A</h3><br>${UL}${LI}b</li></ul>`],
  ])("%s", (_what, notes, html) => {
    expect(renderReleaseNotes(notes)).toBe(html);
  });

  it.each([
    ['<script>alert("x")</script>', "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"],
    ["<img src=x onerror='alert(1)'>", "&lt;img src=x onerror=&#039;alert(1)&#039;&gt;"],
    ["&amp; & &lt;", "&amp;amp; &amp; &amp;lt;"],
    ['[click](https://x.example/" onmouseover="alert(1))', '[click](https://x.example/&quot; onmouseover=&quot;alert(1))'],
    ['## <iframe src="javascript:alert(1)">', `${H3}&lt;iframe src=&quot;javascript:alert(1)&quot;&gt;</h3>`],
  ])("escapes %j", (notes, html) => {
    expect(renderReleaseNotes(notes)).toBe(html);
  });

  it("makes only its own elements, whatever the notes hold", () => {
    const hostile = [
      "## Title <b>bold</b>",
      "- <img src=x onerror=alert(1)>",
      "**<svg onload=alert(2)>**",
      '[<script>x</script>](https://a.example/"><script>alert(3)</script>)',
      "[ok](https://b.example/path)",
      "<style>*{display:none}</style>",
    ].join("\n");
    const host = document.createElement("div");
    host.innerHTML = renderReleaseNotes(hostile);
    const tags = new Set([...host.querySelectorAll("*")].map((e) => e.tagName.toLowerCase()));
    expect([...tags].every((t) => ["h3", "ul", "li", "strong", "a", "br", "p"].includes(t))).toBe(true);
    for (const el of host.querySelectorAll("*")) {
      for (const attr of el.getAttributeNames()) expect(["class", "href", "target", "rel"]).toContain(attr);
    }
    const hrefs = [...host.querySelectorAll("a")].map((a) => a.getAttribute("href"));
    expect(hrefs.every((h) => h!.startsWith("https://"))).toBe(true);
    expect(host.textContent).toContain("<img src=x onerror=alert(1)>");
  });
});
