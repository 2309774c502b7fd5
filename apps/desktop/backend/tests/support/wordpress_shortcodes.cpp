/*
 * Replaces the bracketed tags of a fixed set of names in a text with fixed HTML and copies the
 * rest of the text. The scan goes from left to right: it finds a tag, reads its attributes, looks
 * for its content and hands all three to one rendering function. That function calls the scan
 * again on the content of the kinds that may nest, each time on a shorter piece of the same input.
 * The only state kept between calls is the counter behind shuffle, so the same text can render
 * differently the next time.
 */
#include "support/wordpress_shortcodes.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace orvane::testing {

namespace {

// Both the test for a known name and the renderer read this set, so a further plain div wrapper
// needs an entry here and nothing else.
const std::set<std::string, std::less<>>& wrappers() {
  static const std::set<std::string, std::less<>> names{"row", "column", "text_block", "one_half", "tabs", "tab"};
  return names;
}

// A name added here but not to the wrappers needs its own branch in render, because whatever no
// branch there takes is rendered as a caption.
bool registered(std::string_view name) {
  return wrappers().count(name) || name == "button" || name == "code" || name == "label" || name == "caption" ||
         name == "teaser" || name == "reverse" || name == "shuffle";
}

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Every ampersand is escaped, even one that already begins a reference, so "&lt;" comes out as
// "&amp;lt;".
std::string esc_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#039;"; break;
      default: out += c;
    }
  }
  return out;
}

// key="v", key='v' and key=v, as shortcode_parse_atts reads them; positional values are dropped.
std::map<std::string, std::string> parse_atts(std::string_view text) {
  // A key given twice keeps its last value, since each assignment overwrites the one before.
  std::map<std::string, std::string> atts;
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  while (true) {
    skip_blanks();
    if (i >= text.size()) break;
    const std::size_t key_start = i;
    while (i < text.size() && name_char(text[i])) ++i;
    std::string key(text.substr(key_start, i - key_start));
    skip_blanks();
    if (key.empty() || i >= text.size() || text[i] != '=') {
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    ++i;
    skip_blanks();
    std::string value;
    // A quoted value runs to the next quote of the same kind, so it may hold blanks, '=' and the
    // other kind of quote. Without a closing quote it takes the rest of the text.
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      const char quote = text[i++];
      const std::size_t end = text.find(quote, i);
      value = std::string(text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else {
      const std::size_t start = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      value = std::string(text.substr(start, i - start));
    }
    atts[key] = value;
  }
  return atts;
}

// The fallback stands in for an absent key only. A key written with an empty value gives the empty
// string.
std::string att(const std::map<std::string, std::string>& atts, const std::string& key, std::string fallback = {}) {
  auto it = atts.find(key);
  return it == atts.end() ? fallback : it->second;
}

// Without a leading image the whole content goes into the figure and no figcaption is written, not
// even for a caption attribute. Shortcodes inside the content are not rendered.
std::string render_caption(const std::map<std::string, std::string>& atts, std::string_view content) {
  // The leading image (in a link or not) is the figure; what follows is the caption's text.
  std::string_view image;
  std::string_view rest = content;
  std::size_t at = 0;
  // If the link's tag has no '>', npos + 1 wraps to 0. The content then still starts with the
  // link, so the image test below fails and nothing is split off.
  if (content.starts_with("<a ")) at = content.find('>') + 1;
  while (at < content.size() && std::isspace(static_cast<unsigned char>(content[at]))) ++at;
  if (content.substr(at).starts_with("<img ")) {
    std::size_t end = content.find('>', at);
    if (end != std::string_view::npos) {
      ++end;
      std::size_t after = end;
      while (after < content.size() && std::isspace(static_cast<unsigned char>(content[after]))) ++after;
      // A closing link tag right after the image, blanks aside, belongs to the figure, so that a
      // linked image keeps its link whole. The 4 is the length of that closing tag.
      if (content.substr(after).starts_with("</a>")) end = after + 4;
      image = content.substr(0, end);
      rest = content.substr(end);
    }
  }
  // The caption attribute wins over the text after the image, which is then dropped.
  std::string caption = att(atts, "caption", std::string(rest));
  while (!caption.empty() && std::isspace(static_cast<unsigned char>(caption.front()))) caption.erase(0, 1);
  while (!caption.empty() && std::isspace(static_cast<unsigned char>(caption.back()))) caption.pop_back();
  std::string out = "<figure";
  if (auto id = att(atts, "id"); !id.empty()) out += " id=\"" + id + "\"";
  out += " class=\"wp-caption " + att(atts, "align", "alignnone") + "\">";
  out += std::string(image.empty() ? content : image);
  if (!image.empty()) out += "<figcaption class=\"wp-caption-text\">" + caption + "</figcaption>";
  out += "</figure>";
  return out;
}

// The items of an ordering wrapper's content: its stretches between blank lines, each rendered.
std::vector<std::string> rendered_items(std::string_view content) {
  // Stretches of blanks alone are left out, so "a\n\n\n\nb" gives two items. As each item is
  // rendered by itself, an opening tag finds no closing tag that stands beyond a blank line.
  std::vector<std::string> items;
  std::size_t from = 0;
  while (from <= content.size()) {
    const std::size_t gap = content.find("\n\n", from);
    const std::string_view item = content.substr(from, gap == std::string_view::npos ? std::string_view::npos : gap - from);
    if (item.find_first_not_of(" \t\n") != std::string_view::npos) items.push_back(render_fake_shortcodes(item));
    if (gap == std::string_view::npos) break;
    from = gap + 2;
  }
  return items;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : "\n\n") + item;
  return out;
}

// The name must be a registered one. Missing content is treated as empty, and the bodies of code
// and teaser are never searched for shortcodes.
std::string render(std::string_view name, const std::map<std::string, std::string>& atts,
                   std::optional<std::string_view> content) {
  const std::string_view body = content.value_or("");
  if (wrappers().count(name))
    return "<div class=\"" + std::string(name) + "\">" + render_fake_shortcodes(body) + "</div>";
  if (name == "button")
    return "<a class=\"button\" href=\"" + att(atts, "url", "#") + "\">" + render_fake_shortcodes(body) + "</a>";
  if (name == "code") return "<pre><code>" + esc_html(body) + "</code></pre>";
  if (name == "teaser") return "<p class=\"teaser\">" + esc_html(att(atts, "text")) + "</p>";
  if (name == "reverse" || name == "shuffle") {
    std::vector<std::string> items = rendered_items(body);
    if (name == "reverse") {
      std::reverse(items.begin(), items.end());
    } else if (!items.empty()) {
      // All shuffles share this counter, and an empty list does not advance it. With items a, b, c
      // the first rendering turns by 1 to b, c, a, the second by 2 to c, a, b, and the third by 3
      // % 3 = 0 leaves them in order.
      static std::atomic<std::size_t> renderings{0};
      std::rotate(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(++renderings % items.size()), items.end());
    }
    return "<div class=\"" + std::string(name) + "\">" + joined(items) + "</div>";
  }
  if (name == "label") return "<span class=\"label\">" + esc_html(att(atts, "text")) + "</span>";
  return render_caption(atts, body);
}

}  // namespace

// Everything before i has been dealt with. Each round moves i at least past the bracket it found,
// so the loop ends on any input.
std::string render_fake_shortcodes(std::string_view raw) {
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t open = raw.find('[', i);
    if (open == std::string_view::npos) break;
    out.append(raw.substr(i, open - i));
    i = open + 1;
    const bool escaped = i < raw.size() && raw[i] == '[';
    std::size_t name_start = escaped ? i + 1 : i;
    std::size_t name_end = name_start;
    while (name_end < raw.size() && name_char(raw[name_end])) ++name_end;
    const std::string_view name = raw.substr(name_start, name_end - name_start);
    // The attributes run to the first "]"; a "/" right before it closes the tag.
    const std::size_t close = raw.find(']', name_end);
    // Only the bracket itself is written, and the scan resumes right behind it, so a registered
    // tag further inside is still found. A stray "[/row]" ends up here too, because its name reads
    // as empty.
    if (!registered(name) || close == std::string_view::npos) {
      out += '[';
      continue;
    }
    const bool self_closing = close > name_end && raw[close - 1] == '/';
    const auto atts = parse_atts(raw.substr(name_end, close - name_end - (self_closing ? 1 : 0)));
    std::size_t end = close + 1;
    std::optional<std::string_view> content;
    if (!self_closing) {
      // The first closing tag ends the content, even with the same name nested: in
      // "[row][row]a[/row][/row]" the outer content is "[row]a" and the last "[/row]" stays as
      // text. Without a closing tag the shortcode is the opening tag alone.
      const std::string closing = "[/" + std::string(name) + "]";
      if (const std::size_t found = raw.find(closing, end); found != std::string_view::npos) {
        content = raw.substr(end, found - end);
        end = found + closing.size();
      }
    }
    if (escaped) {
      // "[[name]]" is the shortcode written as text, without its outer brackets.
      if (end < raw.size() && raw[end] == ']') {
        out.append(raw.substr(open + 1, end - open - 1));
        i = end + 1;
      } else {
        // Without the second closing bracket the first '[' is plain text. As i still points at the
        // second one, the next round reads "[label]" in "[[label] x" as an ordinary shortcode.
        out += '[';
      }
      continue;
    }
    out += render(name, atts, content);
    i = end;
  }
  if (i < raw.size()) out.append(raw.substr(i));
  return out;
}

}  // namespace orvane::testing
