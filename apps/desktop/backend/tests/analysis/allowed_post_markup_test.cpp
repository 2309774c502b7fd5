// What WordPress's filter of allowed post markup keeps of content an account without unfiltered_html
// saves. Each case's outcome was taken from WordPress 6.1's own filter (its kses with the pre-filters a
// save runs): "kept" cases come back from it unchanged but for forms that lose nothing ('&' written
// "&amp;", a lone '<' written "&lt;", a block comment written again), the others lose what the reason names.
#include "analyzer/allowed_post_markup.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::analyzer {
namespace {

struct Case {
  std::string content;
  std::string removed;  // empty: kept
};

TEST(AllowedPostMarkup, KeepsWhatWordPressKeepsAndNamesTheFirstThingItRemoves) {
  const std::vector<Case> cases = {
      // Ordinary classic and block content.
      {"<p>Plain <strong>text</strong> with <a href=\"https://example.com/x?a=1&amp;b=2\">a link</a>.</p>", ""},
      {"<!-- wp:paragraph {\"align\":\"center\"} -->\n<p class=\"has-text-align-center\">Hi</p>\n"
       "<!-- /wp:paragraph -->",
       ""},
      {"<!-- wp:image {\"id\":5,\"sizeSlug\":\"large\"} -->\n<figure class=\"wp-block-image size-large\"><img "
       "src=\"https://example.com/a.jpg\" alt=\"\" class=\"wp-image-5\"/></figure>\n<!-- /wp:image -->",
       ""},
      {"<!-- wp:separator /-->\n<hr class=\"wp-block-separator\"/><br><br />", ""},
      {"Tom & Jerry, 3 < 4 and &nbsp;&copy; &#8217;", ""},
      {"<p style=\"color:red; font-size: 2em; margin: calc(1em + 2px); --accent: #fff;\">x</p>", ""},
      {"<div style=\"background-image: url('https://example.com/a.png')\">x</div>", ""},
      {"<div style=\"background: linear-gradient(90deg, rgb(1,2,3) 0%, #fff 100%)\">x</div>", ""},
      {"<a href=\"/relative/page\" target=\"_blank\" rel=\"noopener\">x</a> <a href=\"#top\">t</a> "
       "<a href=\"mailto:a@b.test\">m</a> <a HREF='HTTPS://example.com'>u</a> <a href=https://example.com/>q</a>",
       ""},
      {"<span data-id=\"5\" aria-label=\"x\" lang=\"en\">x</span><table><tr><td colspan=\"2\">x</td></tr></table>", ""},
      {"<details><summary>Q</summary>A</details><video src=\"https://example.com/v.mp4\" controls></video>", ""},
      {"<a href=\"https://example.com/?q=a:b\">x</a><a href=\"page/?q=a:b\">y</a>", ""},
      {"<!-- a plain comment -->text<!-- wp:html -->\n<p>x</p>\n<!-- /wp:html -->", ""},
      // Elements outside the list.
      {"<p>Map</p><iframe src=\"https://www.google.com/maps/embed?pb=1\" width=\"600\"></iframe>", "an iframe"},
      {"<script>window.x = 1;</script>", "a script"},
      {"<form action=\"/search\"><input name=\"q\"></form>", "a form"},
      {"<p>Icon <svg viewBox=\"0 0 1 1\"><path d=\"M0 0\"/></svg></p>", "an svg"},
      {"<style>p { color: red }</style>", "a style"},
      {"<video controls><source src=\"v.mp4\"></video>", "a source"},
      {"<object data=\"a.pdf\" type=\"application/pdf\"></object>", "an object"},
      {"<!-- wp:html -->\n<iframe src=\"https://example.com/e\"></iframe>\n<!-- /wp:html -->", "an iframe"},
      // Attributes outside it.
      {"<button onclick=\"go()\">Go</button>", "an onclick attribute"},
      {"<img src=\"a.png\" srcset=\"a2.png 2x\">", "a srcset attribute"},
      {"<span data-x--y=\"1\">x</span>", "a data-x--y attribute"},
      {"<p class=\"a\" class=\"b\">x</p>", "a second class attribute"},
      {"<a download=\"f.pdf\" href=\"/f.pdf\">f</a>", "a download attribute with a value"},
      {"<img src=\"a.png\" alt=\"x\"onerror=\"y\">", "an attribute of an img WordPress cannot read"},
      // Style properties and values the CSS filter drops.
      {"<div style=\"position:absolute;top:0\">x</div>", "the style property position"},
      {"<p style=\"Color: red\">x</p>", "the style property Color"},
      {"<p style=\"color: red; background: url(javascript:x)\">x</p>", "the style property background"},
      {"<p style=\"font-family: &quot;Open Sans&quot;\">x</p>", "the style property font-family"},
      {"<p style=\"color: expression(alert(1))\">x</p>", "the style property color"},
      {"<p style=\"\">x</p>", "an empty style attribute"},
      // Addresses of schemes outside the allowed protocols.
      {"<a href=\"javascript:alert(1)\">x</a>", "the address javascript:alert(1)"},
      {"<a href=\"/wiki/Category:Maps\">x</a>", "the address /wiki/Category:Maps"},
      {"<img src=\"data:image/png;base64,AAAA\">", "the address data:image/png;base64,AAAA"},
      // Markup the filter reads otherwise than a browser.
      {"<p title=\"a>b\">x</p>", "a tag WordPress reads differently (<p title=\"a>b\">)"},
      {"if x <= 4 and y > 2", "the text after a \"<\" (<= 4 and y >)"},
      {"<!DOCTYPE html><p>x</p>", "the text after a \"<\" (<!DOCTYPE html>)"},
      {"<!-- note <b>old</b> -->x", "markup inside an HTML comment"},
      {"<!-- never closed", "an unclosed HTML comment"},
      {"text <p class=\"x", "an unclosed tag"},
  };
  for (const Case& c : cases) {
    const auto removed = markup_removed_by_post_filter(c.content);
    EXPECT_EQ(removed ? removed->what : "", c.removed) << c.content;
  }
}

// The save filters every key and string of each block's attributes (decoded from their JSON, where markup is
// written \u003c...\u003e) as it filters the content, and loses attributes it cannot decode; comments its
// block parser does not read as a block's are plain comments.
TEST(AllowedPostMarkup, ReadsBlockAttributesAsWordPressesSaveDoes) {
  const std::string deep = std::string(520, '[') + std::string(520, ']');
  const std::vector<Case> cases = {
      {"<!-- wp:yoast/faq-block {\"questions\":[{\"id\":\"q1\",\"jsonAnswer\":\"Our video: \\u003ciframe "
       "src=\\u0022https://www.youtube.com/embed/x\\u0022\\u003e\\u003c/iframe\\u003e\"}]} -->\n<div "
       "class=\"schema-faq\">Q</div>\n<!-- /wp:yoast/faq-block -->",
       "an iframe in the attributes of the block yoast/faq-block"},
      {"<!-- wp:acme/embed {\"code\":\"\\u003cscript\\u003ego()\\u003c/script\\u003e\"} /-->",
       "a script in the attributes of the block acme/embed"},
      {"<!-- wp:acme/cta {\"label\":\"<button onclick=\\\"go()\\\">Go</button>\"} /-->",
       "markup inside an HTML comment"},
      {"<!-- wp:acme/cta {\"label\":\"\\u003cbutton onclick=\\u0022go()\\u0022\\u003eGo\\u003c/button\\u003e\"} /-->",
       "an onclick attribute in the attributes of the block acme/cta"},
      {"<!-- wp:acme/x {\"\\u003cscript\\u003e\":1} /-->", "a script in the attributes of the block acme/x"},
      {"<!-- wp:group --><div><!-- wp:acme/x {\"a\":{\"b\":[\"\\u003ciframe\\u003e\"]}} /--></div><!-- /wp:group -->",
       "an iframe in the attributes of the block acme/x"},
      {"<!-- wp:heading {\"content\":\"\\u003cstrong\\u003eHi\\u003c/strong\\u003e \\u0026 more\",\"level\":2} "
       "-->\n<h2>Hi</h2>\n<!-- /wp:heading -->",
       ""},
      {"<!-- wp:acme/x {\"a\":} /-->", "the attributes of the block acme/x, which WordPress cannot read"},
      {"<!-- wp:acme/x {\"a\":\"\\ud800\"} /-->", "the attributes of the block acme/x, which WordPress cannot read"},
      {"<!-- wp:acme/x {\"a\":" + deep + "} /-->", "the attributes of the block acme/x, which WordPress cannot read"},
      {"<!-- wp:acme/x {\"a\":1,\"a\":2} /-->", ""},
      {"<!-- wp:template-part {\"slug\":\"h\",\"tagName\":\"script\"} /-->",
       "the tag name script of the block core/template-part"},
      {"<!-- wp:template-part {\"slug\":\"h\",\"tagName\":\"header\"} /-->", ""},
      // The attributes run to the first '}' before " -->", past an earlier "-->".
      {"<!-- wp:acme/x {\"a\":\"--> \\u003ciframe\\u003e\"} /-->", "an iframe in the attributes of the block acme/x"},
      // Not a block's delimiter: no blank before "-->", no blank after the name, or past a closer with no
      // block open (the parser reads the rest as plain HTML).
      {"<!-- wp:acme/x {\"a\":\"\\u003ciframe\\u003e\"}-->", ""},
      {"<!-- wp:acme/x{\"a\":\"\\u003ciframe\\u003e\"} -->", ""},
      {"<!-- /wp:acme/y --><!-- wp:acme/x {\"a\":\"\\u003ciframe\\u003e\"} /-->", ""},
      {"<!-- wp:acme/x {\"a\":\"} -->\"} /-->", "the attributes of the block acme/x, which WordPress cannot read"},
  };
  for (const Case& c : cases) {
    const auto removed = markup_removed_by_post_filter(c.content);
    EXPECT_EQ(removed ? removed->what : "", c.removed) << c.content;
  }
  const std::string content = "<p>x</p><!-- wp:acme/x {\"a\":\"\\u003cscript\\u003e\"} /-->";
  const auto removed = markup_removed_by_post_filter(content);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->at, content.find("<!-- wp:acme"));
}

TEST(AllowedPostMarkup, TellsWhereTheRemovedMarkupStarts) {
  const std::string content = "<p>Before</p>\n<iframe src=\"https://example.com/\"></iframe>";
  const auto removed = markup_removed_by_post_filter(content);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->at, content.find("<iframe"));
}

}  // namespace
}  // namespace orvane::analyzer
