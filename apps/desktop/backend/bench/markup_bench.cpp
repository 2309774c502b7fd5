// What hostile markup costs beside a plain post of the same size: every shape below is built in memory
// and put through the calls a preview, an apply and a sync make of a post. Each figure is the fastest of
// the rounds in CPU time, with its ratio to the same call on plain prose of the shape's size. Prints figures,
// asserts nothing.
// Run by hand: build/.../bench/orvane_markup_bench [--rounds N] [--scale F] [--only NAME]
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "analyzer/html_text_regions.hpp"
#include "analyzer/link_inserter.hpp"
#include "analyzer/shown_occurrences.hpp"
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

}  // namespace

int main(int argc, char** argv) {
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
