// What hostile markup costs beside a plain post of the same size: every shape below is built in memory
// and put through the calls a preview, an apply and a sync make of a post. Each figure is the fastest of
// the rounds in CPU time, with its ratio to the same call on plain prose of the shape's size. Prints figures,
// asserts nothing.
// Run by hand: build/.../bench/orvane_markup_bench [--rounds N] [--scale F] [--only NAME]
// With --refusals it times nothing: it counts, over every 2- and 3-word phrase that a few ordinary posts show
// as body text, the phrases for which no occurrence may take a link.
// With --apply [KB] [LINKS] it times what one apply of the content road reads of a post's pair offline (the
// post's own link looked for, the link placed, the page after the write judged) for a block post of KB
// (256) whose page also prints LINKS (200) links to the target with the keyword as their words, beside the
// same post without them, and prints the parses and alignments of one such apply of each.
#include <algorithm>
#include <cctype>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analyzer/body_parse.hpp"
#include "analyzer/html_text_regions.hpp"
#include "analyzer/link_inserter.hpp"
#include "analyzer/rendered_links.hpp"
#include "analyzer/shown_occurrences.hpp"
#include "analyzer/word_alignment.hpp"
#include "apply/write_check.hpp"
#include "parser/html.hpp"
#include "pipeline/markdown.hpp"

namespace {

// The calling thread's CPU time: the calls run on it alone, and a machine busy with other work reads the same.
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
using orvane::analyzer::PostContent;

constexpr std::string_view kKeyword = "trail shoes";
constexpr std::string_view kTarget = "https://example.com/trail-shoes/";

const std::string kProse =
    "<p>Choosing trail shoes starts with the ground you run on: soft mud wants deep lugs, rock wants a plate "
    "and a firm heel. Most runners own two pairs and rotate them through the week.</p>\n";

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out.append(piece);
  return out;
}

// A paragraph that links, then the shape, then another paragraph that links.
std::string framed(const std::string& body) { return kProse + body + kProse; }

struct Shape {
  std::string name;
  std::string content;
};

std::vector<Shape> shapes(double scale) {
  const auto kb = [scale](double n) { return static_cast<std::size_t>(n * 1024 * scale); };
  std::vector<Shape> out;
  out.push_back({"plain prose", repeat(kProse, kb(1024))});
  out.push_back({"shortcode name of dots", framed("[" + std::string(kb(1024), '.') + " x]")});
  // Openers that all reach one ']', each reading its attribute text up to it, with no named attribute.
  out.push_back({"openers before one close", framed(repeat("[a \"b ", kb(1024)) + "]")});
  out.push_back({"attribute quotes unclosed", framed("[a " + repeat("b=\"c ", kb(1024)) + "]")});
  {
    // One opener, then closing tags of its name in every letter case it has.
    const std::string name = "Section";
    std::string closers;
    for (unsigned mask = 0; closers.size() < kb(1200); ++mask) {
      std::string written = name;
      for (std::size_t i = 0; i < written.size(); ++i)
        written[i] = (mask >> i) & 1 ? static_cast<char>(std::toupper(written[i])) : static_cast<char>(std::tolower(written[i]));
      closers += "[/" + written + "]";
    }
    out.push_back({"closing tags in many cases", framed("[Section]" + kProse + closers)});
  }
  // Blocks cut the alignment's runs, and every bracket text is judged where it stands.
  out.push_back({"blocks of bracket words",
                 framed(repeat("<!-- wp:paragraph -->\n<p>Note [sic] on [box] grip [/box] and [x y=1].</p>\n"
                               "<!-- /wp:paragraph -->\n",
                               kb(1024)))});
  // Blocks whose words all recur: placed as wholes or paired through their neighbours.
  out.push_back({"list items of equal words",
                 framed(repeat("<!-- wp:list-item -->\n<li>Hiking boots and trail shoes</li>\n<!-- /wp:list-item -->\n",
                               kb(1024)))});
  out.push_back({"blocks of every length", [&] {
                   // Block k holds one word k times: the blocks' word sequences are prefixes of each other.
                   std::string body;
                   for (std::size_t k = 1; body.size() < kb(1024); ++k)
                     body += "<!-- wp:paragraph -->\n<p>" + repeat("step ", 5 * k) + "trail shoes</p>\n<!-- /wp:paragraph -->\n";
                   return framed(body);
                 }()});
  out.push_back({"nested div", framed(repeat("<div>", kb(320)) + kProse)});
  out.push_back({"nested dl dt", framed(repeat("<dl><dt>", kb(320)) + kProse)});
  out.push_back({"nested formatting", framed(repeat("<b><i><em><strong><u><s><small><tt>", kb(320)) + kProse)});
  out.push_back({"reopened formatting", [&] {
                   // Each formatting element is closed with its block and opened again by the next text.
                   std::string body;
                   for (std::size_t i = 0; body.size() < kb(320); ++i) body += fmt::format("<div><b id=\"{}\"></div>", i);
                   return framed(body + kProse);
                 }()});
  out.push_back({"nested list items", framed(repeat("<ul><li>", kb(320)) + kProse)});
  out.push_back({"nested tables", framed(repeat("<table><tr><td>", kb(320)) + kProse)});
  out.push_back({"select, plaintext, divs", framed("<select><plaintext></select>" + repeat("<div>", kb(320)) + kProse)});
  out.push_back({"rt without ruby", framed(repeat("<rt>", kb(160)) + kProse)});
  out.push_back({"reopened b per paragraph", [&] {
                   // Every text reopens every b before it, each with attributes of its own.
                   std::string body;
                   for (std::size_t i = 0; body.size() < kb(400); ++i) body += fmt::format("<p><b class={}>x</p><p>", i);
                   return framed(body + kProse);
                 }()});
  // One paragraph in which every '&' could open a character reference that no ';' ever closes, and no
  // keyword: every call takes the refusal's road, which reads the whole text.
  out.push_back({"ampersands, no semicolon", "<p>" + repeat("AT&T and R&D & Q&A, ", kb(1024)) + "</p>"});
  out.push_back({"unclosed p and li", "<ul>" + repeat("<li>A pair of trail shoes <p>for the hills, ", kb(1024)) + "</ul>"});
  return out;
}

struct Call {
  std::string name;
  std::function<std::size_t(const std::string&)> run;  // returns something of the result, so it is kept
};

std::vector<Call> calls() {
  return {
      {"regions", [](const std::string& c) { return orvane::analyzer::find_text_regions(c, {}).size(); }},
      {"count", [](const std::string& c) { return std::size_t{orvane::analyzer::count_insertable_occurrences(c, kKeyword)}; }},
      {"count pair",
       [](const std::string& c) {
         return std::size_t{orvane::analyzer::count_insertable_occurrences(PostContent{c, c}, kKeyword)};
       }},
      {"insert",
       [](const std::string& c) {
         auto r = orvane::analyzer::insert_link(std::string_view(c), kKeyword, kTarget, 2);
         return r ? r->size() : r.error().size();
       }},
      {"place pair",
       [](const std::string& c) {
         auto r = orvane::analyzer::place_link(PostContent{c, c}, kKeyword, kTarget, 2);
         return r ? r->content.size() : r.error().size();
       }},
      {"insert pair",
       [](const std::string& c) {
         auto r = orvane::analyzer::insert_link(PostContent{c, c}, kKeyword, kTarget, 2);
         return r ? r->size() : r.error().size();
       }},
      {"preview",
       [](const std::string& c) {
         auto r = orvane::analyzer::preview_link_insertion(std::string_view(c), kKeyword, kTarget, 2, 100);
         return r ? r->modified_excerpt.size() : r.error().size();
       }},
      {"preview pair",
       [](const std::string& c) {
         auto r = orvane::analyzer::preview_link_insertion(PostContent{c, c}, kKeyword, kTarget, 2, 100);
         return r ? r->modified_excerpt.size() : r.error().size();
       }},
      // Raw and rendered forms that differ, as WordPress's always do: a line break more, or the halves swapped
      // (a shortcode showing its items in another order).
      {"count two forms",
       [](const std::string& c) {
         const std::string rendered = c + "\n";
         return std::size_t{orvane::analyzer::count_insertable_occurrences(PostContent{c, rendered}, kKeyword)};
       }},
      {"place two forms",
       [](const std::string& c) {
         const std::string rendered = c + "\n";
         auto r = orvane::analyzer::place_link(PostContent{c, rendered}, kKeyword, kTarget, 2);
         return r ? r->content.size() : r.error().size();
       }},
      {"place swapped forms",
       [](const std::string& c) {
         const std::string rendered = c.substr(c.size() / 2) + c.substr(0, c.size() / 2);
         auto r = orvane::analyzer::place_link(PostContent{c, rendered}, kKeyword, kTarget, 2);
         return r ? r->content.size() : r.error().size();
       }},
      // What apply adds: the previewed place found again in live content that gained a paragraph.
      {"previewed place",
       [](const std::string& c) {
         const std::string rendered = c + "\n";
         auto r = orvane::analyzer::place_link(PostContent{c, rendered}, kKeyword, kTarget, 2);
         if (!r) return r.error().size();
         auto at = orvane::analyzer::same_occurrence_in(c, {r->start, r->end}, c + "<p>New closing words.</p>", kKeyword, 100);
         return at ? at->start : 0;
       }},
      {"markdown", [](const std::string& c) { return orvane::pipeline::html_to_markdown(c).markdown.size(); }},
      {"crawl text", [](const std::string& c) { return orvane::parse_html(c, "https://example.com").text.size(); }},
  };
}

double fastest_ms(const Call& call, const std::string& content, int rounds, std::size_t& sink) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const double start = thread_cpu_ms();
    sink += call.run(content);
    const double ms = thread_cpu_ms() - start;
    best = std::min(best, ms);
    if (ms > 5000) break;  // one round of a slow call says enough
  }
  return best;
}

// --- ordinary posts, as stored and as WordPress renders them ---

struct PairedPost {
  std::string name;
  std::string raw;
  std::string rendered;
};

// A block as the editor stores it, and as WordPress renders it (its delimiters gone).
struct Blocks {
  std::string raw, rendered;
  Blocks& add(const std::string& name, const std::string& html) {
    raw += "<!-- wp:" + name + " -->\n" + html + "\n<!-- /wp:" + name + " -->\n\n";
    rendered += "\n" + html + "\n\n";
    return *this;
  }
  Blocks& dynamic(const std::string& name, const std::string& output) {
    raw += "<!-- wp:" + name + " /-->\n\n";
    rendered += output + "\n\n";
    return *this;
  }
};

std::string list_of(const std::vector<std::string>& items) {
  std::string out = "<ul>";
  for (const auto& item : items) out += "<!-- wp:list-item -->\n<li>" + item + "</li>\n<!-- /wp:list-item -->\n";
  return out + "</ul>";
}

std::string without_item_delimiters(std::string html) {
  for (const std::string_view d : {"<!-- wp:list-item -->\n", "\n<!-- /wp:list-item -->"})
    for (auto at = html.find(d); at != std::string::npos; at = html.find(d)) html.erase(at, d.size());
  return html;
}

std::vector<PairedPost> ordinary_posts() {
  std::vector<PairedPost> out;
  {
    // A classic post: paragraphs between blank lines, which WordPress wraps.
    const std::vector<std::string> paragraphs = {
        "Trail running starts with the ground under your feet. Soft mud wants deep lugs and a snug heel.",
        "Rocky ground is another matter: a rock plate spares your soles, and a firm midsole keeps you steady.",
        "Most runners own two pairs of trail shoes and rotate them through the week, one for long days and one "
        "for fast ones.",
        "Try shoes on in the evening, when your feet are at their largest, and wear the socks you run in."};
    PairedPost post{"classic post", "<h2>Choosing trail shoes</h2>\n\n", "<h2>Choosing trail shoes</h2>\n"};
    for (const auto& p : paragraphs) {
      post.raw += p + "\n\n";
      post.rendered += "<p>" + p + "</p>\n";
    }
    out.push_back(std::move(post));
  }
  const std::vector<std::string> guides = {"Hiking boots", "Waterproof jackets", "Trekking poles", "Rain covers",
                                           "Trail shoes", "Day packs"};
  {
    Blocks b;
    b.add("heading", "<h2 class=\"wp-block-heading\">Packing for a wet hike</h2>")
        .add("paragraph", "<p>A wet hike asks more of your gear than a dry one. Pack light, but pack for rain.</p>")
        .add("paragraph", "<p>Full width</p>")
        .add("paragraph", "<p>Start with your feet: boots that breathe and keep water out.</p>")
        .add("paragraph", "<p>Related guides</p>");
    Blocks list;
    list.add("list", list_of(guides));
    b.raw += list.raw;
    b.rendered += without_item_delimiters(list.rendered);
    b.add("paragraph", "<p>Full width</p>")
        .add("image", "<figure class=\"wp-block-image\"><img src=\"/rain.jpg\" alt=\"\"/><figcaption>Rain on the ridge"
                      "</figcaption></figure>");
    out.push_back({"block guide", b.raw, b.rendered});
  }
  {
    Blocks b;
    for (const auto& [q, a] : std::vector<std::pair<std::string, std::string>>{
             {"Do hiking boots need care?", "Yes, they need care after every muddy walk."},
             {"Do rain jackets need care?", "Yes, they need care after every muddy walk."},
             {"How long do trail shoes last?", "About five hundred miles, then they need replacing."}}) {
      b.add("paragraph", "<p><strong>" + q + "</strong></p>").add("paragraph", "<p>" + a + "</p>");
    }
    out.push_back({"block FAQ", b.raw, b.rendered});
  }
  {
    Blocks b;
    b.add("paragraph", "<p>Our trail shoes last for years if you dry them slowly.</p>")
        .add("paragraph", "<p>Our trail shoes last for years if you dry them slowly.</p>")
        .add("paragraph", "<p>Never put them on a radiator.</p>");
    out.push_back({"identical paragraphs", b.raw, b.rendered});
  }
  {
    std::vector<std::string> items;
    for (const auto& g : guides) items.push_back("Our guide to " + g);
    Blocks b, list;
    b.add("paragraph", "<p>Everything we wrote about gear, in one place.</p>");
    list.add("list", list_of(items));
    b.raw += list.raw;
    b.rendered += without_item_delimiters(list.rendered);
    out.push_back({"list post", b.raw, b.rendered});
  }
  {
    const std::string archives =
        "<ul class=\" wp-block-archives-list wp-block-archives\">\t<li><a href='/2026/12/'>December 2026</a></li>\n</ul>";
    Blocks b;
    b.add("paragraph", "<p>Padding preset: 4</p>").dynamic("archives", archives);
    b.add("paragraph", "<p>Margin preset: 4</p>").dynamic("archives", archives);
    b.add("paragraph", "<p>Block spacing preset: 4</p>").dynamic("latest-posts",
        "<ul class=\"wp-block-latest-posts__list wp-block-latest-posts\"><li><a href=\"/hello/\">Hello world</a></li></ul>");
    out.push_back({"labels beside dynamic blocks", b.raw, b.rendered});
  }
  return out;
}

// Every 2- and 3-word phrase the page shows as body text (words written with single blanks between), once.
std::vector<std::string> shown_phrases(const std::string& rendered) {
  std::vector<std::string> out;
  for (const auto& region : orvane::analyzer::find_text_regions(rendered, {})) {
    if (region.kind != orvane::analyzer::RegionKind::Text) continue;
    const std::string_view text = std::string_view(rendered).substr(region.start, region.end - region.start);
    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (std::size_t i = 0; i < text.size();) {
      if (!std::isalnum(static_cast<unsigned char>(text[i]))) {
        ++i;
        continue;
      }
      std::size_t e = i;
      while (e < text.size() && std::isalnum(static_cast<unsigned char>(text[e]))) ++e;
      words.emplace_back(i, e);
      i = e;
    }
    for (std::size_t n = 2; n <= 3; ++n)
      for (std::size_t k = 0; k + n <= words.size(); ++k) {
        bool blanks = true;
        for (std::size_t w = k + 1; w < k + n; ++w) blanks = blanks && words[w].first == words[w - 1].second + 1 &&
                                                             text[words[w - 1].second] == ' ';
        if (!blanks) continue;
        std::string phrase(text.substr(words[k].first, words[k + n - 1].second - words[k].first));
        std::transform(phrase.begin(), phrase.end(), phrase.begin(), [](unsigned char c) { return std::tolower(c); });
        if (std::find(out.begin(), out.end(), phrase) == out.end()) out.push_back(phrase);
      }
  }
  return out;
}

int count_refusals() {
  int total = 0, refused_total = 0;
  for (const auto& post : ordinary_posts()) {
    const auto phrases = shown_phrases(post.rendered);
    int refused = 0;
    for (const auto& phrase : phrases)
      if (orvane::analyzer::count_insertable_occurrences(PostContent{post.raw, post.rendered}, phrase) == 0) {
        ++refused;
        fmt::print("  refused in {}: \"{}\"\n", post.name, phrase);
      }
    fmt::print("{:<30} {:>4} of {:>4} phrases refused\n", post.name, refused, phrases.size());
    total += static_cast<int>(phrases.size());
    refused_total += refused;
  }
  fmt::print("{:<30} {:>4} of {:>4} phrases refused\n", "all", refused_total, total);
  return 0;
}

// --- one apply's reading of the pair ---

struct ApplyPage {
  std::string raw, rendered;  // before the write
  std::string printed;        // what the page prints after the post's own content
};

// A block post of numbered paragraphs, the keyword in each; its page prints `links` keyword links to the target
// after it (an index, a glossary, a related list).
ApplyPage apply_page(std::size_t bytes, std::size_t links) {
  ApplyPage page;
  for (std::size_t i = 0; page.raw.size() < bytes; ++i) {
    const std::string p = fmt::format(
        "<p>Paragraph {} on trail shoes: soft mud wants deep lugs, rock wants a plate and a firm heel, and "
        "runners rotate pairs through the week.</p>",
        i);
    page.raw += "<!-- wp:paragraph -->\n" + p + "\n<!-- /wp:paragraph -->\n\n";
    page.rendered += "\n" + p + "\n\n";
  }
  if (links > 0) {
    page.printed = "<div class=\"glossary\"><ul>";
    for (std::size_t i = 0; i < links; ++i)
      page.printed += fmt::format("<li><a href=\"{}\">Trail shoes</a> (entry {})</li>", kTarget, i);
    page.printed += "</ul></div>";
  }
  page.rendered += page.printed;
  return page;
}

// What the content road reads of the pair, as apply_to_content does: the post's own link, the placement, and
// the page WordPress answers the write with (the written link in its place, the printer's links after it).
std::size_t one_apply(const ApplyPage& page) {
  const auto is_target = [](std::string_view href) { return href == kTarget; };
  if (orvane::analyzer::read_own_link(page.raw, page.rendered, kKeyword, is_target)) return 0;
  auto placed = orvane::analyzer::place_link({page.raw, page.rendered}, kKeyword, kTarget, 1);
  if (!placed) return placed.error().size();
  // The page after the write: the written content less its block delimiters, then the printed links.
  std::string after;
  after.reserve(placed->content.size() + page.printed.size());
  for (std::size_t at = 0; at < placed->content.size();) {
    const std::size_t open = placed->content.find("<!-- ", at);
    if (open == std::string::npos) {
      after.append(placed->content, at);
      break;
    }
    after.append(placed->content, at, open - at);
    at = placed->content.find("-->", open) + 3;
  }
  after += page.printed;
  const auto verdict = orvane::judge_written_link({page.raw, page.rendered}, *placed, kTarget, after, kKeyword, is_target);
  if (!verdict.shown) std::fprintf(stderr, "the written link was not found: %s\n", verdict.shape.c_str());
  return verdict.shown ? placed->content.size() : 0;
}

int time_apply(std::size_t kb, std::size_t links, int rounds) {
  const ApplyPage plain = apply_page(kb * 1024, 0);
  const ApplyPage printed = apply_page(kb * 1024, links);
  std::size_t sink = 0;
  const auto measure = [&](const ApplyPage& page, const char* name) {
    const std::uint64_t parses = orvane::analyzer::BodyParse::count();
    const std::uint64_t alignments = orvane::analyzer::WordAlignment::count();
    sink += one_apply(page);
    const std::uint64_t one_parses = orvane::analyzer::BodyParse::count() - parses;
    const std::uint64_t one_alignments = orvane::analyzer::WordAlignment::count() - alignments;
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
      const double start = thread_cpu_ms();
      sink += one_apply(page);
      best = std::min(best, thread_cpu_ms() - start);
    }
    fmt::print("{:<40} {:>6.0f} KB {:>10.1f} ms {:>4} parses {:>4} alignments\n", name,
               static_cast<double>(page.raw.size()) / 1024, best, one_parses, one_alignments);
    return best;
  };
  const double base = measure(plain, "plain post");
  const double with = measure(printed, fmt::format("with {} printed keyword links", links).c_str());
  fmt::print("ratio {:.2f} (at most 2)\n", with / std::max(base, 1e-3));
  if (sink == 0) std::puts("(no results)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--refusals") return count_refusals();
  if (argc >= 2 && std::string_view(argv[1]) == "--apply") {
    const std::size_t kb = argc >= 3 ? static_cast<std::size_t>(std::atoi(argv[2])) : 256;
    const std::size_t links = argc >= 4 ? static_cast<std::size_t>(std::atoi(argv[3])) : 200;
    return time_apply(kb, links, 3);
  }
  int rounds = 3;
  double scale = 1.0;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (flag == "--scale") scale = std::atof(argv[i + 1]);
    else if (flag == "--only") only = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--scale F] [--only NAME]\n", argv[0]);
      return 2;
    }
  }
  const auto all = shapes(scale);
  const auto list = calls();
  std::size_t sink = 0;
  fmt::print("{:<28} {:>9}", "shape", "KB");
  for (const auto& call : list) fmt::print(" {:>20}", call.name);
  fmt::print("\n");
  for (const auto& shape : all) {
    if (!only.empty() && shape.name.find(only) == std::string::npos) continue;
    // The plain post of the same size.
    const std::string plain_post = repeat(kProse, shape.content.size());
    fmt::print("{:<28} {:>9.0f}", shape.name, static_cast<double>(shape.content.size()) / 1024);
    std::fflush(stdout);
    for (const auto& call : list) {
      const double plain = fastest_ms(call, plain_post, rounds, sink);
      const double ms = fastest_ms(call, shape.content, rounds, sink);
      fmt::print(" {:>20}", fmt::format("{:.1f} ms ({:.2f}x)", ms, ms / std::max(plain, 1e-3)));
      std::fflush(stdout);
    }
    fmt::print("\n");
  }
  if (sink == 0) std::puts("(no results)");
  return 0;
}
