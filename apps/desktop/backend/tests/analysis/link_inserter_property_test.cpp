// Thousands of generated documents, benign and hostile: every link the inserter makes must parse as one new
// element in shown text outside every other link, heading, caption, code, fallback content, hidden element
// and address, with every other byte and node of the document unchanged. Read as rendered content, every
// bracket in them is prose; as a pair of raw and rendered forms, a link goes only where WordPress shows
// the text as body text.
#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <gumbo.h>

#include "analyzer/link_inserter.hpp"
#include "base/html_entities.hpp"
#include "parser/gumbo_parse.hpp"
#include "support/wordpress_markup_oracle.hpp"

namespace orvane::analyzer {
namespace {

constexpr const char* kUrl = "https://site.test/p?a=1&b=\"2\"";

// The sanitizer build runs a third of the documents: it looks for memory faults, which show early, at a
// fraction of the speed.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kShare = 3;
#else
constexpr int kShare = 1;
#endif
const std::vector<std::string> kKeywords = {"trail shoes", "trail"};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  // Text that may hold the keyword in any letter case, near misses, entities and stray brackets.
  std::string text(bool hostile) {
    static const std::vector<std::string> kWords = {
        "trail shoes", "Trail Shoes", "TRAIL SHOES", "trail shoesmith", "trail\nshoes", "trail  shoes", "running",
        "the", "best", "for", "caf\xC3\xA9", "D\xC4\xB0Z", "Stra\xC3\x9F" "e", "&amp;", "&nbsp;", "&eacute;",
        "(trail shoes)", "trail shoes.", "\xE6\x9D\xB1\xE4\xBA\xAC",
        // What WordPress reads as markup in raw content: shortcode tags and addresses.
        "[button text=\"Buy trail shoes\"]", "[trail shoes]", "[/trail]", "[trail/]", "[gallery trail=1 /]",
        "[Update: trail shoes]", "[ux.banner label=\"trail shoes\"]", "[ux:banner text=trail]",
        "[banner\xC2\xA0label=\"trail shoes\"]", "[banner&nbsp;label=\"Trail Shoes\"]", "[box]", "[/box]",
        "https://x.test/trail-shoes/", "\nhttps://x.test/?v=trail\n", "www.trail.test",
        "\xE2\x80\xA6/best-trail-shoes/", "shop.test/trail", "trail/road"};
    static const std::vector<std::string> kHostileWords = {"< b", "a<3", ">", "&notin", "\r\n", "&trail", "=\"x\""};
    std::string out;
    const std::size_t words = 1 + pick(6);
    for (std::size_t i = 0; i < words; ++i) {
      if (i > 0) out += ' ';
      out += hostile && chance(15) ? kHostileWords[pick(kHostileWords.size())] : kWords[pick(kWords.size())];
    }
    return out;
  }

  std::string node(int depth, bool hostile) {
    if (depth <= 0 || chance(30)) return text(hostile);
    static const std::vector<std::pair<std::string, std::string>> kBenign = {
        {"<p>", "</p>"},         {"<div class=\"x\">", "</div>"}, {"<span>", "</span>"}, {"<b>", "</b>"},
        {"<em>", "</em>"},       {"<ul><li>", "</li></ul>"},      {"<h2>", "</h2>"},     {"<blockquote>", "</blockquote>"},
        {"<a href=\"/x\">", "</a>"}, {"<A HREF='/y'>", "</A>"},   {"<a\nhref=/z\n>", "</a\n>"},
        {"<table><tr><td>", "</td></tr></table>"}, {"<strong title=\"trail shoes\">", "</strong>"},
        {"<details><summary>x</summary>", "</details>"}, {"<dialog open>", "</dialog>"},
        {"<p style=\"opacity:0.5\">", "</p>"}};
    static const std::vector<std::pair<std::string, std::string>> kHostile = {
        {"<script>", "</script>"}, {"<style>", "</style>"}, {"<textarea>", "</textarea>"}, {"<title>", "</title>"},
        {"<noscript>", "</noscript>"}, {"<xmp>", "</xmp>"}, {"<select><option>", "</option></select>"},
        {"<svg><text>", "</text></svg>"}, {"<math><mi>", "</mi></math>"}, {"<template>", "</template>"},
        {"<button>", "</button>"}, {"<a>", ""}, {"<a href=/open>", ""}, {"<b><i>", "</b></i>"},
        {"<table>", "</table>"}, {"<p>", ""}, {"<iframe>", "</iframe>"}, {"<script><!--<script>", "</script>"},
        {"<img alt=\"", "\">"}, {"<div title='x > ", "'>"}, {"<!-- ", " -->"}, {"<!", ">"}, {"<?", "?>"},
        {"</ ", ">"}, {"<![CDATA[", "]]>"}, {"<svg><![CDATA[", "]]></svg>"}, {"<p data-x=", ">"},
        // Code, fallback content, hidden elements and shortcode-enclosed content: never linked.
        {"<code>", "</code>"}, {"<pre class=\"wp-block-code\"><code>", "</code></pre>"}, {"<PRE>", "</PRE>"},
        {"<kbd>", "</kbd>"}, {"<samp>", "</samp>"}, {"<var>", "</var>"}, {"<video src=x>", "</video>"},
        {"<audio>", "</audio>"}, {"<canvas>", "</canvas>"}, {"<object data=x>", "</object>"},
        {"<div hidden>", "</div>"}, {"<p hidden=\"until-found\">", "</p>"}, {"<span style=\"color:red; Display : none\">", "</span>"},
        {"<p style=\"visibility:hidden\">", "</p>"}, {"<div style=\"opacity: 0.0 !important\">", "</div>"},
        {"<span style=\"font-size:0px\">", "</span>"}, {"<div style=\"display:/**/none\">", "</div>"},
        {"<dialog>", "</dialog>"}, {"<figure><figcaption>", "</figcaption></figure>"},
        {"[button url=\"/shop/\"]", "[/button]"}, {"[code]", "[/code]"}, {"[ux.banner]", "[/ux.banner]"},
        {"[ux:box x=1]", "[/ux:box]"}, {"[box\xC2\xA0x=1]", "[/box]"}, {"[box&nbsp;x=1]<p>", "</p>[/box]"}};
    const auto& table = hostile && chance(50) ? kHostile : kBenign;
    const auto& [open, close] = table[pick(table.size())];
    std::string inner;
    const std::size_t children = 1 + pick(3);
    for (std::size_t i = 0; i < children; ++i) inner += node(depth - 1, hostile);
    return open + inner + close;
  }

  std::string document(bool hostile) {
    std::string out;
    const std::size_t parts = 1 + pick(5);
    for (std::size_t i = 0; i < parts; ++i) {
      out += node(3, hostile);
      if (hostile && chance(10)) out += std::vector<std::string>{"</p>", "</b>", "</trail shoes>", "<!-->", "<!--->", "</>", "<br/>"}[pick(7)];
    }
    return out;
  }

 private:
  std::mt19937 rng_;
};

// --- an independent reading of the two documents, as a page would hold them ---

// The generator can write markup gumbo gives up on; the product then places no link, so a page read here
// always has a tree.
struct Parsed {
  explicit Parsed(const std::string& content)
      : source("<!DOCTYPE html><html><head></head><body>" + content), parse(source) {}
  std::string source;
  html::GumboParse parse;
};

bool is_new_link(const GumboNode* n) {
  if (n->type != GUMBO_NODE_ELEMENT || n->v.element.tag != GUMBO_TAG_A) return false;
  const GumboAttribute* href = gumbo_get_attribute(&n->v.element.attributes, "href");
  return href && std::string(href->value) == kUrl;
}

// Every node in document order as a line of text; the new link is left out and its text joins its
// neighbours. `links` collects the new link elements met.
void describe(const GumboNode* n, std::string& out, std::vector<const GumboNode*>& links) {
  switch (n->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      out += "\n\x02" + std::string(n->v.text.text) + "\x02";  // joined with a text before it by the parent
      return;
    case GUMBO_NODE_COMMENT:
      out += "\n<!--" + std::string(n->v.text.text) + "-->";
      return;
    default:
      break;
  }
  const GumboVector& children = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
  const bool skipped = n->type == GUMBO_NODE_ELEMENT && is_new_link(n);
  if (skipped) {
    links.push_back(n);
  } else if (n->type != GUMBO_NODE_DOCUMENT) {
    out += "\n<" + std::to_string(n->v.element.tag_namespace) + " " + gumbo_normalized_tagname(n->v.element.tag);
    if (n->v.element.tag == GUMBO_TAG_UNKNOWN)
      out += std::string(n->v.element.original_tag.data, n->v.element.original_tag.length);
    for (unsigned i = 0; i < n->v.element.attributes.length; ++i) {
      auto* a = static_cast<GumboAttribute*>(n->v.element.attributes.data[i]);
      out += " " + std::string(a->name) + "=[" + a->value + "]";
    }
    out += ">";
  }
  // Text inside a skipped link must join the text around it, so keep the text marker open across it.
  for (unsigned i = 0; i < children.length; ++i) {
    std::string piece;
    describe(static_cast<const GumboNode*>(children.data[i]), piece, links);
    if (!piece.empty() && piece.rfind("\n\x02", 0) == 0 && !out.empty() && out.back() == '\x02') {
      out.pop_back();
      out += piece.substr(2);
    } else {
      out += piece;
    }
  }
  if (!skipped && n->type != GUMBO_NODE_DOCUMENT) out += "\n</>";
}

bool hidden_by_style(const GumboElement& e) {
  const GumboAttribute* style = gumbo_get_attribute(&e.attributes, "style");
  return style && test_support::hidden_by_inline_style(style->value);
}

bool is_closed_dialog(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN || e.original_tag.length == 0) return false;
  GumboStringPiece name = e.original_tag;
  gumbo_tag_from_original_text(&name);
  std::string lower(name.data, name.length);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "dialog" && !gumbo_get_attribute(&e.attributes, "open");
}

bool excluded_ancestor(const GumboNode* n) {
  for (const GumboNode* p = n->parent; p; p = p->parent) {
    if (p->type != GUMBO_NODE_ELEMENT && p->type != GUMBO_NODE_TEMPLATE) continue;
    if (p->type == GUMBO_NODE_TEMPLATE || p->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return true;
    if (gumbo_get_attribute(&p->v.element.attributes, "hidden") || hidden_by_style(p->v.element) ||
        is_closed_dialog(p->v.element))
      return true;
    switch (p->v.element.tag) {
      case GUMBO_TAG_A: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_TITLE:
      case GUMBO_TAG_SELECT: case GUMBO_TAG_OPTION: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_XMP:
      case GUMBO_TAG_IFRAME: case GUMBO_TAG_BUTTON: case GUMBO_TAG_HEAD: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
      case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_CODE:
      case GUMBO_TAG_PRE: case GUMBO_TAG_KBD: case GUMBO_TAG_SAMP: case GUMBO_TAG_VAR: case GUMBO_TAG_VIDEO:
      case GUMBO_TAG_AUDIO: case GUMBO_TAG_CANVAS: case GUMBO_TAG_OBJECT: case GUMBO_TAG_FIGCAPTION:
        return true;
      default:
        break;
    }
  }
  return false;
}

// The faults of one insertion; empty when it is sound.
std::string fault_of(const std::string& before, const std::string& after, const std::string& keyword,
                     std::size_t* linked_at) {
  const std::string open = "<a href=\"" + html::escape(kUrl) + "\">";
  if (after.size() != before.size() + open.size() + 4) return "size";
  std::size_t s = 0;
  while (s < before.size() && before[s] == after[s]) ++s;
  if (after.compare(s, open.size(), open) != 0) {
    // The content may itself begin like the start tag; step back to where the tag begins.
    const std::size_t at = after.rfind(open, s);
    if (at == std::string::npos) return "no start tag at the change";
    s = at;
  }
  const std::size_t close = after.find("</a>", s + open.size());
  if (close == std::string::npos) return "no end tag";
  const std::size_t e = s + (close - s - open.size());
  if (after.compare(0, s, before, 0, s) != 0 || after.compare(s + open.size(), e - s, before, s, e - s) != 0 ||
      after.compare(close + 4, std::string::npos, before, e, std::string::npos) != 0)
    return "bytes outside the link changed";
  std::string matched = before.substr(s, e - s);
  std::transform(matched.begin(), matched.end(), matched.begin(), [](unsigned char c) { return std::tolower(c); });
  if (matched != keyword) return "linked text is not the keyword: " + matched;
  if (test_support::in_wordpress_markup(before, s, e)) return "link inside a shortcode tag, enclosed content or an address";
  *linked_at = s;

  const Parsed old_page(before), new_page(after);
  if (!old_page.parse.output() || !new_page.parse.output()) return "a link was placed in markup the parser gave up on";
  std::string old_tree, new_tree;
  std::vector<const GumboNode*> old_links, new_links;
  describe(old_page.parse.output()->document, old_tree, old_links);
  describe(new_page.parse.output()->document, new_tree, new_links);
  if (!old_links.empty()) return "generator used the test address";
  if (new_links.size() != 1) return "new link elements: " + std::to_string(new_links.size());
  const GumboNode* link = new_links[0];
  if (link->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return "link is not an HTML element";
  if (excluded_ancestor(link)) return "link inside a link or a place without shown text";
  if (link->v.element.children.length != 1) return "link holds more than its text";
  const auto* child = static_cast<const GumboNode*>(link->v.element.children.data[0]);
  if (child->type != GUMBO_NODE_TEXT || std::string(child->v.text.text) != before.substr(s, e - s))
    return "link text differs";
  if (old_tree != new_tree) return "document tree changed";
  return {};
}

// Links the first and the last linkable occurrence (each link proves every occurrence before it, which the
// inserter checks on the way), and asks for one beyond the last.
void check_document(const std::string& doc, const std::string& keyword, std::uint32_t* links_made) {
  const std::uint32_t count = count_insertable_occurrences(doc, keyword);
  std::size_t previous = 0;
  std::vector<std::uint32_t> occurrences;
  if (count >= 1) occurrences.push_back(1);
  if (count >= 2) occurrences.push_back(count);
  for (std::uint32_t n : occurrences) {
    auto out = insert_link(doc, keyword, kUrl, n);
    ASSERT_TRUE(out.has_value()) << "occurrence " << n << " of " << count << ": " << out.error() << "\n" << doc;
    std::size_t at = 0;
    const std::string fault = fault_of(doc, *out, keyword, &at);
    ASSERT_EQ(fault, "") << "occurrence " << n << "\n--- before\n" << doc << "\n--- after\n" << *out;
    ASSERT_TRUE(holds_link(*out, keyword, kUrl)) << "the new link is not found present\n" << *out;
    ASSERT_TRUE(n == 1 || at > previous) << "occurrences out of content order\n" << doc;
    previous = at;
    ++*links_made;
  }
  auto beyond = insert_link(doc, keyword, kUrl, count + 1);
  ASSERT_FALSE(beyond.has_value()) << doc;
  ASSERT_FALSE(holds_link(doc, keyword, kUrl)) << "a link to the test address was found in\n" << doc;
}

TEST(LinkInserterProperty, HostileDocumentsAreNeverDamaged) {
  Generator gen(20240611);
  std::uint32_t links = 0;
  for (int i = 0; i < 1500 / kShare; ++i) {
    const std::string doc = gen.document(true);
    for (const auto& keyword : kKeywords) {
      check_document(doc, keyword, &links);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  EXPECT_GT(links, 300u / kShare);  // the generator must give the inserter something to do
}

TEST(LinkInserterProperty, EveryPlantedOccurrenceInPlainTextIsLinkable) {
  Generator gen(7);
  std::uint32_t links = 0;
  for (int i = 0; i < 600 / kShare; ++i) {
    std::string doc = gen.document(false);
    // Plant occurrences where nothing can hide them: fresh paragraphs at the top level.
    const std::size_t planted = 1 + gen.pick(3);
    const std::uint32_t already = count_insertable_occurrences(doc, kKeywords[0]);
    for (std::size_t k = 0; k < planted; ++k) doc += "<p>Buy Trail Shoes today.</p>";
    EXPECT_EQ(count_insertable_occurrences(doc, kKeywords[0]), already + planted) << doc;
    check_document(doc, kKeywords[0], &links);
    if (::testing::Test::HasFatalFailure()) return;
  }
}


// --- pairs of raw content and WordPress's rendered form of it ---

// A post whose prose sits in shortcodes and blocks, built as WordPress stores it and as it renders it, with
// every phrase's place in the raw form and whether a reader sees it as body text.
struct PairedPost {
  std::string raw;
  std::string rendered;
  struct Phrase {
    std::size_t start;
    std::size_t end;
    bool body_text;
    std::uint32_t count;    // occurrences of the keyword in it
    std::uint32_t segment;  // shortcode tags and block delimiters before it
  };
  std::vector<Phrase> phrases;
  bool attribute_text = false;  // a shortcode writes words of its own
};

class PairGenerator {
 public:
  explicit PairGenerator(std::uint32_t seed) : gen_(seed) {}

  PairedPost post() {
    PairedPost out;
    cuts_ = 0;
    const std::size_t blocks = 1 + gen_.pick(5);
    for (std::size_t i = 0; i < blocks; ++i) block(out, 2, true);
    return out;
  }

 private:
  // A phrase of prose and how often it holds "trail shoes" as words of their own; `rendered` is what its
  // wrapper makes of it (shown as it is, dropped, or escaped into a code listing).
  enum class Shown { AsIs, Dropped, Escaped };
  void phrase(PairedPost& out, bool body_text, Shown shown = Shown::AsIs) {
    phrase(out, body_text, shown, gen_.pick(kPhrases.size()));
  }
  void phrase(PairedPost& out, bool body_text, Shown shown, std::size_t which) {
    const auto& [text, count] = kPhrases[which];
    out.phrases.push_back({out.raw.size(), out.raw.size() + text.size(), body_text, count, cuts_});
    out.raw += text;
    if (shown == Shown::AsIs) out.rendered += text;
    if (shown == Shown::Escaped) out.rendered += html::escape(text);
  }

  void both(PairedPost& out, const std::string& raw, const std::string& rendered) {
    out.raw += raw;
    out.rendered += rendered;
  }

  // A shortcode tag or a block delimiter: raw text WordPress does not show, where runs of words are cut.
  void cut(PairedPost& out, const std::string& raw, const std::string& rendered) {
    both(out, raw, rendered);
    ++cuts_;
  }

  void block(PairedPost& out, int depth, bool shown) {
    switch (gen_.pick(depth > 0 ? 15 : 12)) {
      case 0:
      case 1:
        both(out, "<p>", "<p>");
        phrase(out, shown);
        both(out, "</p>\n", "</p>\n");
        return;
      case 2:  // a link wrapper
        cut(out, "[button url=\"/shop/\"]", "<a class=\"button\" href=\"/shop/\">");
        phrase(out, false);
        cut(out, "[/button]", "</a>");
        return;
      case 3:  // a code wrapper
        cut(out, "[code]", "<pre><code>");
        phrase(out, false);
        cut(out, "[/code]", "</code></pre>");
        return;
      case 4:  // a caption
        cut(out, "[caption id=\"c\"]<img src=x> ", "<figure id=\"c\"><img src=x> <figcaption>");
        phrase(out, false);
        cut(out, "[/caption]", "</figcaption></figure>");
        return;
      case 5:  // text written from an attribute
        cut(out, "[note text=\"Our trail shoes\"]", "<p class=\"note\">Our trail shoes</p>");
        out.attribute_text = true;
        return;
      case 6:  // a paragraph block
        cut(out, "<!-- wp:paragraph -->\n<p>", "\n<p>");
        phrase(out, shown);
        cut(out, "</p>\n<!-- /wp:paragraph -->\n", "</p>\n\n");
        return;
      case 7:  // a block a render_block filter removes (members only, hidden by a visibility plugin)
        cut(out, "<!-- wp:paragraph {\"className\":\"members-only\"} -->\n<p class=\"members-only\">", "");
        phrase(out, false, Shown::Dropped);
        cut(out, "</p>\n<!-- /wp:paragraph -->\n", "");
        return;
      case 8:  // a dynamic block that shows its text as a code listing
        cut(out, "<!-- wp:acme/snippet -->\n<div class=\"wp-block-acme-snippet\">",
            "<pre class=\"wp-block-acme-snippet\"><code>");
        phrase(out, false, Shown::Escaped);
        cut(out, "</div>\n<!-- /wp:acme/snippet -->\n", "</code></pre>\n");
        return;
      case 9:  // a dynamic block that shows its text as a card's link
        cut(out, "<!-- wp:acme/card -->\n<div class=\"wp-block-acme-card\">",
            "<a class=\"wp-block-acme-card\" href=\"/card/\">");
        phrase(out, false);
        cut(out, "</div>\n<!-- /wp:acme/card -->\n", "</a>\n");
        return;
      case 10:  // a paragraph block of the keyword alone
        cut(out, "<!-- wp:paragraph -->\n<p>", "\n<p>");
        phrase(out, shown, Shown::AsIs, kKeywordAlone);
        cut(out, "</p>\n<!-- /wp:paragraph -->\n", "</p>\n\n");
        return;
      case 11:  // the same, removed by a filter
        cut(out, "<!-- wp:paragraph {\"className\":\"members-only\"} -->\n<p class=\"members-only\">", "");
        phrase(out, false, Shown::Dropped, kKeywordAlone);
        cut(out, "</p>\n<!-- /wp:paragraph -->\n", "");
        return;
      case 12: {  // a group block around blocks of its own
        cut(out, "<!-- wp:group -->\n<div class=\"wp-block-group\">", "\n<div class=\"wp-block-group\">");
        const std::size_t children = 1 + gen_.pick(2);
        for (std::size_t i = 0; i < children; ++i) block(out, depth - 1, shown);
        cut(out, "</div>\n<!-- /wp:group -->\n", "</div>\n");
        return;
      }
      default: {  // builder rows, columns and tabs that show their content as body text
        // WordPress closes a shortcode at the first closing tag of its name: one never holds itself.
        static const std::vector<std::string> kWrappers = {"vc_row", "vc_column_text", "one_half", "tab"};
        const std::string& name = kWrappers[(gen_.pick(2) + 2 * static_cast<std::size_t>(depth)) % kWrappers.size()];
        cut(out, "[" + name + "]", "<div class=\"" + name + "\">");
        const std::size_t children = 1 + gen_.pick(2);
        for (std::size_t i = 0; i < children; ++i) block(out, depth - 1, shown);
        cut(out, "[/" + name + "]", "</div>");
        return;
      }
    }
  }

  // Near repeats (one word changed) and the keyword alone among them: only a word of its own tells a phrase
  // from its neighbours.
  inline static const std::vector<std::pair<std::string, std::uint32_t>> kPhrases = {
      {"Buy Trail Shoes today.", 1}, {"Buy Trail Shoes tonight.", 1}, {"trail shoes and trail shoes", 2},
      {"the trail shoesmith", 0}, {"Rain jackets.", 0}, {"Rain boots.", 0}, {"trail shoes", 1},
      {"[sic] trail shoes", 1}, {"[Update: trail shoes are back]", 1}, {"On [0, 1) trail shoes", 1}};
  static constexpr std::size_t kKeywordAlone = 6;

  Generator gen_;
  std::uint32_t cuts_ = 0;
};

// Every link goes where the rendered form shows body text, into the raw form only, with every other byte
// kept. The count is at most the occurrences shown as body text (every one of them where the two forms are one
// text). Where no shortcode writes text of its own, it is at least what a word written once promises: the
// phrases shown as body text whose run of words (the phrases beside them with no shortcode tag or block
// delimiter between) holds a phrase written once in the post, which has a word of its own besides the keyword's.
TEST(LinkInserterProperty, PairedPostsTakeLinksOnlyWhereWordPressShowsBodyText) {
  PairGenerator gen(36);
  const std::string keyword = "trail shoes";
  std::uint32_t links = 0;
  for (int i = 0; i < 800 / kShare; ++i) {
    const PairedPost post = gen.post();
    const PostContent pair{post.raw, post.rendered};
    const auto text_of = [&](const PairedPost::Phrase& p) { return post.raw.substr(p.start, p.end - p.start); };
    const auto& phrases = post.phrases;
    std::vector<bool> placed_segment(phrases.empty() ? 1 : phrases.back().segment + 1, false);
    for (const auto& p : phrases) {
      const auto same = std::count_if(phrases.begin(), phrases.end(),
                                      [&](const auto& other) { return text_of(other) == text_of(p); });
      if (same == 1 && text_of(p) != keyword) placed_segment[p.segment] = true;
    }
    std::uint32_t placed = 0;
    std::uint32_t shown = 0;
    for (const auto& p : phrases) {
      if (!p.body_text) continue;
      shown += p.count;
      if (placed_segment[p.segment]) placed += p.count;
    }
    const std::uint32_t count = count_insertable_occurrences(pair, keyword);
    if (post.raw == post.rendered) {
      ASSERT_EQ(count, shown) << post.raw;
    }
    ASSERT_LE(count, shown) << post.raw << "\n---\n" << post.rendered;
    if (!post.attribute_text) {
      ASSERT_GE(count, placed) << post.raw << "\n---\n" << post.rendered;
    }
    for (std::uint32_t n : {1u, count}) {
      if (n == 0 || n > count) continue;
      auto placement = place_link(pair, keyword, kUrl, n);
      ASSERT_TRUE(placement.has_value()) << placement.error() << "\n" << post.raw;
      std::size_t at = 0;
      ASSERT_EQ(fault_of(post.raw, placement->content, keyword, &at), "") << post.raw << "\n---\n" << placement->content;
      ASSERT_EQ(at, placement->start);
      const auto in = std::find_if(post.phrases.begin(), post.phrases.end(), [&](const auto& p) {
        return p.start <= placement->start && placement->end <= p.end;
      });
      ASSERT_TRUE(in != post.phrases.end() && in->body_text) << "linked outside body text\n" << placement->content;
      auto again = place_link(pair, keyword, kUrl, n);
      ASSERT_TRUE(again && again->start == placement->start && again->end == placement->end);
      ++links;
    }
    auto beyond = place_link(pair, keyword, kUrl, count + 1);
    ASSERT_FALSE(beyond.has_value()) << post.raw;
  }
  EXPECT_GT(links, 300u / kShare);  // the pairing must leave the inserter links to make
}

}  // namespace
}  // namespace orvane::analyzer
