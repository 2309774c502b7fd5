/*
 * Builds synthetic WordPress-style HTML from a seed. A corpus generator draws a size and a
 * sub-seed for each post, and each post is then assembled by appending randomly chosen blocks
 * until its size is reached. Every random choice inside a post comes from one generator in draw
 * order, so adding, removing or reordering a draw changes all the output after it.
 */
#include "post_corpus.hpp"

#include <array>
#include <cmath>
#include <random>

namespace orvane::bench {

namespace {

// The first 20 entries must stay plain ASCII words, because pick(20) puts them into URLs and a
// Python function name. Two literals are split after their escapes since a hex escape would
// otherwise swallow the following "b" or "e" as more digits.
constexpr std::array<const char*, 48> kWords = {
    "content", "internal", "linking", "search", "engine", "garden", "recipe", "travel", "guide", "review",
    "coffee", "mountain", "river", "design", "python", "server", "database", "plugin", "theme", "editor",
    "marketing", "strategy", "budget", "family", "weekend", "summer", "winter", "bicycle", "camera", "lens",
    "caf\xC3\xA9", "na\xC3\xAFve", "\xC3\xBC" "ber", "stra\xC3\x9F" "e", "\xE6\x97\xA5\xE6\x9C\xAC", "ni\xC3\xB1o",
    "the", "and", "with", "from", "this", "that", "which", "about", "between", "after", "before", "during"};

class Writer {
 public:
  explicit Writer(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1 inclusive; n must be at least 1, as n - 1 would wrap around at zero.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  std::string words(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += kWords[pick(kWords.size())];
    }
    return s;
  }

  // The text goes in unescaped, which lets block() pass an img tag to get a linked image.
  std::string link(const std::string& text) {
    return "<a href=\"https://example.test/" + std::string(kWords[pick(20)]) + "-" + std::to_string(pick(900)) +
           "/\">" + text + "</a>";
  }

  // Works in runs of 3 to 10 words until n is reached, so it can overshoot by up to 9: with n = 4,
  // runs of 3 and 10 count as 13.
  std::string inline_text(std::size_t n) {
    std::string s;
    std::size_t done = 0;
    while (done < n) {
      const std::size_t run = 3 + pick(8);
      switch (pick(8)) {
        case 0: s += "<strong>" + words(run) + "</strong>"; break;
        case 1: s += "<em>" + words(run) + "</em>"; break;
        case 2: s += link(words(run)); break;
        case 3: s += "<strong>" + link(words(run)) + "</strong>"; break;  // a link inside emphasis
        // Emits one word yet counts the full run towards n, so text with code spans holds fewer
        // words than counted.
        case 4: s += "<code>" + words(1) + "()</code>"; break;
        default: s += words(run); break;
      }
      s += ' ';
      done += run;
    }
    return s;
  }

  void block(std::string& out) {
    switch (pick(12)) {
      case 0:
        out += "<!-- wp:heading -->\n<h2 class=\"wp-block-heading\">" + words(3 + pick(5)) + "</h2>\n<!-- /wp:heading -->\n";
        break;
      case 1: out += "<h3>" + words(2 + pick(4)) + "</h3>\n"; break;
      case 2: {
        const char* tag = chance(50) ? "ul" : "ol";
        out += std::string("<!-- wp:list -->\n<") + tag + ">";
        // n is drawn once in the initialiser; drawing it in the condition would move the limit on
        // each pass.
        for (std::size_t i = 0, n = 2 + pick(5); i < n; ++i) {
          out += "<li>" + inline_text(4 + pick(10));
          if (chance(20)) out += "<ul><li>" + words(4) + "</li><li>" + words(5) + "</li></ul>";
          out += "</li>";
        }
        out += std::string("</") + tag + ">\n<!-- /wp:list -->\n";
        break;
      }
      case 3: {
        // Drawn before any cell so that the header and all rows have the same width.
        const std::size_t cols = 3 + pick(4), rows = 3 + pick(8);
        out += "<figure class=\"wp-block-table\"><table><thead><tr>";
        for (std::size_t c = 0; c < cols; ++c) out += "<th>" + words(1 + pick(2)) + "</th>";
        out += "</tr></thead><tbody>";
        for (std::size_t r = 0; r < rows; ++r) {
          out += "<tr>";
          for (std::size_t c = 0; c < cols; ++c) out += "<td>" + (chance(15) ? link(words(2)) : words(1 + pick(3))) + "</td>";
          out += "</tr>";
        }
        out += "</tbody></table></figure>\n";
        break;
      }
      case 4:
        out += "<pre class=\"wp-block-code\"><code class=\"language-python\">def " + std::string(kWords[pick(20)]) +
               "(x):\n    return x &lt; 10 and x &gt; 2\n\nprint(" + std::to_string(pick(99)) + ")</code></pre>\n";
        break;
      case 5:
        out += "<figure class=\"wp-block-image size-large\">" +
               (chance(50) ? link("<img src=\"https://example.test/wp-content/uploads/" + std::to_string(pick(9999)) +
                                  ".jpg\" alt=\"" + words(3) + "\" width=\"800\" height=\"600\">")
                           : "<img src=\"https://example.test/img/" + std::to_string(pick(9999)) + ".png\" alt=\"" +
                                 words(2) + "\">") +
               "<figcaption>" + words(5) + "</figcaption></figure>\n";
        break;
      case 6: out += "<blockquote class=\"wp-block-quote\"><p>" + inline_text(15 + pick(20)) + "</p><cite>" + words(2) + "</cite></blockquote>\n"; break;
      case 7: out += "<div class=\"wp-block-group\"><div class=\"wp-block-group__inner-container\"><p>" + inline_text(20 + pick(30)) + "</p></div></div>\n"; break;
      // Values 8 to 11 land here, making a third of the blocks plain paragraphs.
      default:
        out += "<!-- wp:paragraph -->\n<p>" + inline_text(25 + pick(60)) + "</p>\n<!-- /wp:paragraph -->\n";
        break;
    }
  }

 private:
  std::mt19937 rng_;
};

}  // namespace

// Only whole blocks are added, so the result ends at or past the target with its markup closed; a
// target of 0 gives an empty string.
std::string generate_post(std::uint32_t seed, std::size_t target_bytes) {
  Writer w(seed);
  std::string out;
  out.reserve(target_bytes + 2048);
  while (out.size() < target_bytes) w.block(out);
  return out;
}

std::vector<std::string> generate_corpus(std::uint32_t seed, std::size_t count) {
  std::mt19937 rng(seed);
  // Uniform in the logarithm, so small posts are as common per doubling as large ones: the
  // midpoint is about 7.1 KB, not 25 KB.
  std::uniform_real_distribution<double> exponent(std::log(1024.0), std::log(50.0 * 1024.0));
  std::vector<std::string> docs;
  docs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto size = static_cast<std::size_t>(std::exp(exponent(rng)));
    // A separate seed per post keeps its draws from shifting later posts, so a smaller count
    // yields a prefix of a larger corpus.
    docs.push_back(generate_post(rng(), size));
  }
  return docs;
}

std::size_t total_bytes(const std::vector<std::string>& docs) {
  std::size_t n = 0;
  for (const auto& d : docs) n += d.size();
  return n;
}

}  // namespace orvane::bench
