#include "analyzer/allowed_post_markup.hpp"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "analyzer/block_parser.hpp"
#include "base/ascii.hpp"
#include "parser/html_tokens.hpp"

namespace orvane::analyzer {

namespace {

constexpr std::size_t npos = std::string_view::npos;

struct ElementRule {
  std::string_view name;
  std::string_view attributes;  // beside the global ones, separated by spaces
};

// WordPress's allowed post markup, element by element.
constexpr ElementRule kElements[] = {
      {"address", ""},
      {"a", "href rel rev name target download"},
      {"abbr", ""},
      {"acronym", ""},
      {"area", "alt coords href nohref shape target"},
      {"article", "align"},
      {"aside", "align"},
      {"audio", "autoplay controls loop muted preload src"},
      {"b", ""},
      {"bdo", ""},
      {"big", ""},
      {"blockquote", "cite"},
      {"br", ""},
      {"button", "disabled name type value"},
      {"caption", "align"},
      {"cite", ""},
      {"code", ""},
      {"col", "align char charoff span valign width"},
      {"colgroup", "align char charoff span valign width"},
      {"del", "datetime"},
      {"dd", ""},
      {"dfn", ""},
      {"details", "align open"},
      {"div", "align"},
      {"dl", ""},
      {"dt", ""},
      {"em", ""},
      {"fieldset", ""},
      {"figure", "align"},
      {"figcaption", "align"},
      {"font", "color face size"},
      {"footer", "align"},
      {"h1", "align"},
      {"h2", "align"},
      {"h3", "align"},
      {"h4", "align"},
      {"h5", "align"},
      {"h6", "align"},
      {"header", "align"},
      {"hgroup", "align"},
      {"hr", "align noshade size width"},
      {"i", ""},
      {"img", "alt align border height hspace loading longdesc vspace src usemap width"},
      {"ins", "datetime cite"},
      {"kbd", ""},
      {"label", "for"},
      {"legend", "align"},
      {"li", "align value"},
      {"main", "align"},
      {"map", "name"},
      {"mark", ""},
      {"menu", "type"},
      {"nav", "align"},
      {"object", "data type"},
      {"p", "align"},
      {"pre", "width"},
      {"q", "cite"},
      {"rb", ""},
      {"rp", ""},
      {"rt", ""},
      {"rtc", ""},
      {"ruby", ""},
      {"s", ""},
      {"samp", ""},
      {"span", "align"},
      {"section", "align"},
      {"small", ""},
      {"strike", ""},
      {"strong", ""},
      {"sub", ""},
      {"summary", "align"},
      {"sup", ""},
      {"table", "align bgcolor border cellpadding cellspacing rules summary width"},
      {"tbody", "align char charoff valign"},
      {"td", "abbr align axis bgcolor char charoff colspan headers height nowrap rowspan scope valign width"},
      {"textarea", "cols rows disabled name readonly"},
      {"tfoot", "align char charoff valign"},
      {"th", "abbr align axis bgcolor char charoff colspan headers height nowrap rowspan scope valign width"},
      {"thead", "align char charoff valign"},
      {"title", ""},
      {"tr", "align bgcolor char charoff valign"},
      {"track", "default kind label src srclang"},
      {"tt", ""},
      {"u", ""},
      {"ul", "type"},
      {"ol", "start type reversed"},
      {"var", ""},
      {"video", "autoplay controls height loop muted playsinline poster preload src width"},
};

// The attributes WordPress allows on every element of the list, beside "data-*" names.
constexpr std::string_view kGlobalAttributes[] = {"aria-describedby", "aria-details", "aria-label", "aria-labelledby",
                                                  "aria-hidden",      "class",        "dir",        "id",
                                                  "lang",             "style",        "title",      "role",
                                                  "xml:lang"};

constexpr std::string_view kProtocols[] = {"http", "https", "ftp",   "ftps", "mailto", "news",   "irc",  "irc6",
                                           "ircs", "gopher", "nntp", "feed", "telnet", "mms",    "rtsp", "sms",
                                           "svn",  "tel",   "fax",   "xmpp", "webcal", "urn"};

// The attributes whose value is an address, whose scheme the filter checks.
constexpr std::string_view kAddressAttributes[] = {"action",   "archive", "background", "cite",     "classid", "codebase",
                                                   "data",     "formaction", "href",    "icon",     "longdesc", "manifest",
                                                   "poster",   "profile", "src",        "usemap",   "xmlns"};

// The style properties the CSS filter keeps (compared as written: "Color" is not "color").
constexpr std::string_view kStyleProperties[] = {
    "background", "background-color", "background-image", "background-position", "background-size",
    "background-attachment", "background-blend-mode", "border", "border-radius", "border-width", "border-color",
    "border-style", "border-right", "border-right-color", "border-right-style", "border-right-width",
    "border-bottom", "border-bottom-color", "border-bottom-left-radius", "border-bottom-right-radius",
    "border-bottom-style", "border-bottom-width", "border-left", "border-left-color", "border-left-style",
    "border-left-width", "border-top", "border-top-color", "border-top-left-radius", "border-top-right-radius",
    "border-top-style", "border-top-width", "border-spacing", "border-collapse", "caption-side", "columns",
    "column-count", "column-fill", "column-gap", "column-rule", "column-span", "column-width", "color", "filter",
    "font", "font-family", "font-size", "font-style", "font-variant", "font-weight", "letter-spacing",
    "line-height", "text-align", "text-decoration", "text-indent", "text-transform", "height", "min-height",
    "max-height", "width", "min-width", "max-width", "margin", "margin-right", "margin-bottom", "margin-left",
    "margin-top", "margin-block-start", "margin-block-end", "margin-inline-start", "margin-inline-end", "padding",
    "padding-right", "padding-bottom", "padding-left", "padding-top", "padding-block-start", "padding-block-end",
    "padding-inline-start", "padding-inline-end", "flex", "flex-basis", "flex-direction", "flex-flow",
    "flex-grow", "flex-shrink", "flex-wrap", "gap", "row-gap", "grid-template-columns", "grid-auto-columns",
    "grid-column-start", "grid-column-end", "grid-column-gap", "grid-template-rows", "grid-auto-rows",
    "grid-row-start", "grid-row-end", "grid-row-gap", "grid-gap", "justify-content", "justify-items",
    "justify-self", "align-content", "align-items", "align-self", "clear", "cursor", "direction", "float",
    "list-style-type", "object-fit", "object-position", "overflow", "vertical-align"};
// Of those, the ones whose value may hold url(...), and the ones that may hold a gradient.
constexpr std::string_view kUrlProperties[] = {"background", "background-image", "cursor", "list-style",
                                               "list-style-image"};
constexpr std::string_view kGradientProperties[] = {"background", "background-image"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The element's own attributes, or none when the list does not allow it.
const std::vector<std::string_view>* element_attributes(std::string_view name) {
  using Rules = std::unordered_map<std::string_view, std::vector<std::string_view>>;
  static const Rules rules = [] {
    Rules map;
    for (const ElementRule& rule : kElements) {
      auto& attributes = map[rule.name];
      std::string_view rest = rule.attributes;
      while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        attributes.push_back(rest.substr(0, space));
        rest = space == npos ? std::string_view() : rest.substr(space + 1);
      }
    }
    return map;
  }();
  auto found = rules.find(name);
  return found == rules.end() ? nullptr : &found->second;
}

std::string with_article(std::string_view noun) {
  const char first = noun.empty() ? 'x' : ascii_lower(noun.front());
  const bool vowel = std::string_view("aeiou").find(first) != npos || noun == "svg";
  return fmt::format("{} {}", vowel ? "an" : "a", noun);
}

// A short, single-line sample of a value for the reason.
std::string sample(std::string_view value) {
  constexpr std::size_t kMax = 40;
  std::string out;
  for (char c : value.substr(0, kMax)) out.push_back(is_space(c) ? ' ' : c);
  if (value.size() > kMax) out += "...";
  return out;
}

// Whether `data-` names are allowed as the filter writes them: "data" and one or more "-" + [a-z0-9_]+.
bool allowed_data_name(std::string_view name) {
  if (name.substr(0, 5) != "data-") return false;
  std::string_view rest = name.substr(4);
  while (!rest.empty()) {
    if (rest.front() != '-') return false;
    rest.remove_prefix(1);
    std::size_t run = 0;
    while (run < rest.size() && ((rest[run] >= 'a' && rest[run] <= 'z') || is_digit(rest[run]) || rest[run] == '_'))
      ++run;
    if (run == 0) return false;
    rest.remove_prefix(run);
  }
  return true;
}

// Whether the filter keeps an address as it is: no scheme, or one of the allowed protocols. A scheme
// spelled with character references is not read here, and so not kept.
bool address_kept(std::string_view value) {
  const std::size_t colon = value.find(':');
  const std::string_view head = value.substr(0, colon);
  if (head.find('&') != npos) return false;
  if (colon == npos) return true;
  if (head.find("/?") != npos) return true;
  std::string scheme;
  for (char c : head)
    if (!is_space(c)) scheme.push_back(ascii_lower(c));
  return listed(kProtocols, scheme);
}

// `text` without each balanced call of var(), calc(), min(), max(), minmax() and clamp(), which the CSS
// filter lets through whatever they hold.
std::string without_css_functions(std::string_view text) {
  static constexpr std::string_view kFunctions[] = {"minmax", "clamp", "calc", "var", "min", "max"};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool boundary = i == 0 || !(is_letter(text[i - 1]) || is_digit(text[i - 1]) || text[i - 1] == '_');
    std::size_t skip = 0;
    if (boundary) {
      for (std::string_view name : kFunctions) {
        if (text.substr(i, name.size()) != name || i + name.size() >= text.size() || text[i + name.size()] != '(')
          continue;
        int depth = 0;
        for (std::size_t k = i + name.size(); k < text.size(); ++k) {
          if (text[k] == '(') ++depth;
          if (text[k] == ')' && --depth == 0) {
            skip = k + 1 - i;
            break;
          }
        }
        break;
      }
    }
    if (skip > 0) {
      i += skip;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

// Whether `value` is one gradient the CSS filter accepts whole: "(repeating-)linear|radial|conic-gradient("
// and ")" around text without parentheses but rgb()/rgba() calls.
bool is_plain_gradient(std::string_view value) {
  if (value.substr(0, 10) == "repeating-") value.remove_prefix(10);
  std::size_t open = npos;
  for (std::string_view kind : {"linear-gradient(", "radial-gradient(", "conic-gradient("})
    if (value.substr(0, kind.size()) == kind) open = kind.size();
  if (open == npos || value.empty() || value.back() != ')') return false;
  std::string_view inner = value.substr(open, value.size() - open - 1);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == ')') return false;
    if (inner[i] != '(') continue;
    const bool rgb = (i >= 3 && inner.substr(i - 3, 3) == "rgb") || (i >= 4 && inner.substr(i - 4, 4) == "rgba");
    const std::size_t close = inner.find(')', i);
    if (!rgb || close == npos || inner.substr(i + 1, close - i - 1).find('(') != npos) return false;
    i = close;
  }
  return true;
}

// The first declaration of a style value the CSS filter drops, told as the reason; none when it keeps all.
std::optional<std::string> dropped_declaration(std::string_view style) {
  std::string css;
  for (char c : style)
    if (c != '\n' && c != '\r' && c != '\t') css.push_back(c);
  bool kept_any = false;
  std::string_view rest = trim(css);
  std::optional<std::string> first_dropped;
  while (true) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view raw_item = rest.substr(0, semicolon);
    const std::string_view item = trim(raw_item);
    if (!raw_item.empty()) {
      const std::size_t colon = item.find(':');
      bool found = colon == npos;
      bool url = false;
      bool gradient = false;
      std::string test(item);
      std::string_view property;
      std::string_view value;
      if (colon != npos) {
        property = trim(item.substr(0, colon));
        value = trim(item.substr(colon + 1));
        const bool custom = property.size() > 2 && property.substr(0, 2) == "--" &&
                            std::all_of(property.begin() + 2, property.end(), [](char c) {
                              return is_letter(c) || is_digit(c) || c == '-' || c == '_';
                            });
        if (custom) {
          found = true;
          url = value.substr(0, 4) == "url(";
          gradient = value.find("-gradient(") != npos;
        } else if (listed(kStyleProperties, property)) {
          found = true;
          url = listed(kUrlProperties, property);
          gradient = listed(kGradientProperties, property);
        }
      }
      if (found && url) {
        // Each url(...) must hold an address the filter keeps; it is then read past.
        std::string stripped;
        std::size_t at = 0;
        const std::string_view whole = item;
        while (found) {
          const std::size_t start = whole.find("url(", at);
          if (start == npos) break;
          const std::size_t close = whole.find(')', start);
          if (close == npos || close == start + 4) break;
          std::string_view inside = trim(whole.substr(start + 4, close - start - 4));
          if (inside.size() >= 2 && (inside.front() == '"' || inside.front() == '\'') && inside.back() == inside.front())
            inside = trim(inside.substr(1, inside.size() - 2));
          // The filter keeps the address only as it writes it again: a scheme in lower case.
          const std::string_view scheme = inside.substr(0, inside.find(':'));
          const bool lower_scheme = std::none_of(scheme.begin(), scheme.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
          if (inside.empty() || inside.find_first_of("\"'") != npos || !address_kept(inside) || !lower_scheme)
            found = false;
          stripped += whole.substr(at, start - at);
          at = close + 1;
        }
        stripped += whole.substr(std::min(at, whole.size()));
        test = stripped;
      }
      if (found && gradient && is_plain_gradient(value)) {
        const std::size_t where = test.find(value);
        if (where != npos) test.erase(where, value.size());
      }
      if (found) {
        test = without_css_functions(test);
        found = test.find_first_of("\\(&=}") == npos && test.find("/*") == npos;
      }
      if (found) {
        kept_any = true;
      } else if (!first_dropped) {
        first_dropped = colon == npos || property.empty() ? fmt::format("the style declaration {}", sample(item))
                                                          : fmt::format("the style property {}", sample(property));
      }
    }
    if (semicolon == npos) break;
    rest = rest.substr(semicolon + 1);
  }
  if (first_dropped) return first_dropped;
  if (!kept_any) return std::string("an empty style attribute");
  return std::nullopt;
}

struct Attribute {
  std::string_view name;
  std::optional<std::string_view> value;  // none: written without one
};

// The attributes of a tag as the filter's grammar reads them (names [_a-zA-Z][-_a-zA-Z0-9:.]*, values quoted
// and followed by white space or the end, or unquoted); none when anything else stands there.
std::optional<std::vector<Attribute>> read_attributes(std::string_view s) {
  std::vector<Attribute> out;
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < s.size() && is_space(s[i])) ++i;
  };
  skip_space();
  while (i < s.size()) {
    if (s[i] == '/' && trim(s.substr(i + 1)).empty()) break;  // the closing slash of "<br />"
    if (!(is_letter(s[i]) || s[i] == '_')) return std::nullopt;
    const std::size_t name_start = i;
    while (i < s.size() && (is_letter(s[i]) || is_digit(s[i]) || s[i] == '-' || s[i] == '_' || s[i] == ':' ||
                            s[i] == '.'))
      ++i;
    Attribute attribute{s.substr(name_start, i - name_start), std::nullopt};
    std::size_t after = i;
    while (after < s.size() && is_space(s[after])) ++after;
    if (after < s.size() && s[after] == '=') {
      i = after + 1;
      skip_space();
      if (i >= s.size()) return std::nullopt;
      std::size_t end;
      if (s[i] == '"' || s[i] == '\'') {
        const std::size_t close = s.find(s[i], i + 1);
        if (close == npos) return std::nullopt;
        attribute.value = s.substr(i + 1, close - i - 1);
        end = close + 1;
      } else {
        end = i;
        while (end < s.size() && !is_space(s[end]) && s[end] != '"' && s[end] != '\'') ++end;
        attribute.value = s.substr(i, end - i);
      }
      i = end;
      const bool closing = i < s.size() && s[i] == '/' && trim(s.substr(i + 1)).empty();
      if (i < s.size() && !is_space(s[i]) && !closing) return std::nullopt;
    } else if (i < s.size() && !is_space(s[i]) && s[i] != '/') {
      return std::nullopt;
    }
    out.push_back(attribute);
    skip_space();
  }
  return out;
}

// Why the filter would not keep the start tag `name` (allowed) with `attributes` as written; none when it does.
std::optional<std::string> removed_from_tag(std::string_view name, const std::vector<std::string_view>& own,
                                            std::string_view attributes) {
  if (attributes.find("\\\"") != npos || attributes.find("\\'") != npos)
    return fmt::format("an attribute of {} WordPress cannot read", with_article(name));
  auto read = read_attributes(attributes);
  if (!read) return fmt::format("an attribute of {} WordPress cannot read", with_article(name));
  std::vector<std::string_view> seen;
  for (const Attribute& attribute : *read) {
    if (std::find(seen.begin(), seen.end(), attribute.name) != seen.end())
      return fmt::format("a second {} attribute", sample(attribute.name));
    seen.push_back(attribute.name);
    const std::string key = lower(attribute.name);
    const bool allowed = listed(kGlobalAttributes, key) || allowed_data_name(key) ||
                         std::find(own.begin(), own.end(), key) != own.end();
    if (!allowed) return fmt::format("{} attribute", with_article(sample(key)));
    const std::string_view value = attribute.value.value_or("");
    if (key == "style") {
      if (auto dropped = dropped_declaration(value)) return dropped;
    }
    if (listed(kAddressAttributes, key) && !address_kept(value))
      return fmt::format("the address {}", sample(value));
    // The list's one value check on its elements: a link's download takes no value.
    if (name == "a" && key == "download" && attribute.value) return std::string("a download attribute with a value");
  }
  return std::nullopt;
}

// Why the filter would not keep the comment of `inner`; block comments and other plain ones it keeps.
std::optional<std::string> removed_from_comment(std::string_view inner) {
  if (inner.find_first_of("<>") != npos) return std::string("markup inside an HTML comment");
  return std::nullopt;
}

// The first piece of `content` the filter removes, read as HTML alone (block comments as comments).
std::optional<RemovedMarkup> removed_from_html(std::string_view content) {
  for (std::size_t at = content.find('<'); at != npos; at = content.find('<', at)) {
    if (content.substr(at, 4) == "<!--") {
      const std::size_t close = content.find("-->", at + 4);
      if (close == npos) return RemovedMarkup{at, "an unclosed HTML comment"};
      if (auto why = removed_from_comment(content.substr(at + 4, close - at - 4))) return RemovedMarkup{at, *why};
      at = close + 3;
      continue;
    }
    if (!html::opens_tag(content, at)) {
      // A '<' that is text: WordPress writes it "&lt;" unless a '>' follows before the next '<', when its
      // filter reads what lies between as a tag.
      const std::size_t gt = content.find('>', at + 1);
      const std::size_t next = content.find('<', at + 1);
      if (gt != npos && (next == npos || gt < next))
        return RemovedMarkup{at, fmt::format("the text after a \"<\" ({})", sample(content.substr(at, gt + 1 - at)))};
      ++at;
      continue;
    }
    const html::Tag tag = html::read_tag(content, at);
    if (tag.end == npos) return RemovedMarkup{at, "an unclosed tag"};
    const std::string_view source = content.substr(at, tag.end - at);
    const bool readable_name = std::all_of(tag.name.begin(), tag.name.end(),
                                           [](char c) { return is_letter(c) || is_digit(c) || c == '-'; });
    if (source.find('>') != source.size() - 1 || source.find('<', 1) != npos || !readable_name)
      return RemovedMarkup{at, fmt::format("a tag WordPress reads differently ({})", sample(source))};
    const auto* own = element_attributes(tag.name);
    // The list's object admits only PDF files through a check of its own; not read here.
    if (!own || tag.name == "object") return RemovedMarkup{at, with_article(tag.name)};
    if (!tag.is_end) {
      const std::size_t name_end = at + 1 + tag.name.size();
      const std::string_view attributes = content.substr(name_end, tag.end - 1 - name_end);
      if (auto why = removed_from_tag(tag.name, *own, attributes)) return RemovedMarkup{at, *why};
    } else if (!trim(content.substr(at + 2 + tag.name.size(), tag.end - 3 - at - tag.name.size())).empty()) {
      return RemovedMarkup{at, fmt::format("the attributes of an end tag ({})", sample(source))};
    }
    at = tag.end;
  }
  return std::nullopt;
}


// PHP's json_decode nests at most this deep; deeper attributes do not decode.
constexpr std::size_t kJsonDepth = 512;

// Reads one block's attributes as WordPress's save does (json_decode, then every key and string value
// through the filter), keeping the first string it would change and whether the JSON decodes at all.
class AttributeJudge : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit AttributeJudge(bool template_part) : template_part_(template_part) {}

  bool null() override { return scalar(false, {}); }
  bool boolean(bool value) override { return scalar(value, value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override { return scalar(value != 0, std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value != 0, std::to_string(value)); }
  bool number_float(number_float_t value, const string_t& written) override { return scalar(value != 0, written); }
  bool string(string_t& value) override {
    judge(value);
    if (template_part_ && in_object() && key_ == "tagName" && !value.empty() && value != "0" &&
        !element_attributes(value) && !removed_)
      removed_ = fmt::format("the tag name {} of the block", sample(value));
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t& value) override {
    judge(value);
    key_ = value;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    unreadable_ = true;
    return false;
  }

  bool unreadable() const { return unreadable_; }
  const std::optional<std::string>& removed() const { return removed_; }

 private:
  bool in_object() const { return !objects_.empty() && objects_.back(); }
  bool open(bool object) {
    objects_.push_back(object);
    if (objects_.size() <= kJsonDepth) return true;
    unreadable_ = true;
    return false;
  }
  bool close() {
    objects_.pop_back();
    return true;
  }
  // The template part's tagName: WordPress keeps it only when empty or an element its list allows.
  bool scalar(bool non_empty, std::string_view written) {
    if (template_part_ && in_object() && key_ == "tagName" && non_empty && !removed_)
      removed_ = fmt::format("the tag name {} of the block", sample(written));
    return true;
  }
  void judge(std::string_view text) {
    if (removed_ || text.find_first_of("<>&") == npos) return;
    if (auto removed = removed_from_html(text)) removed_ = removed->what;
  }

  bool template_part_;
  std::vector<bool> objects_;
  std::string key_;
  bool unreadable_ = false;
  std::optional<std::string> removed_;
};

// The first block whose attributes WordPress's save changes with a loss: a string among them that the filter
// changes, a tag name of a template part it refuses, or JSON it cannot decode (the block then loses them all).
std::optional<RemovedMarkup> removed_from_block_attributes(std::string_view content) {
  for (const BlockToken& token : read_block_tokens(content)) {
    if (!token.attributes || token.kind == BlockToken::Kind::Closer) continue;
    AttributeJudge judge(token.name == "core/template-part");
    const std::string json(*token.attributes);
    nlohmann::json::sax_parse(json, &judge);
    if (judge.unreadable())
      return RemovedMarkup{token.start, fmt::format("the attributes of the block {}, which WordPress cannot read",
                                                    token.name)};
    if (const auto& removed = judge.removed()) {
      if (removed->starts_with("the tag name "))
        return RemovedMarkup{token.start, fmt::format("{} {}", *removed, token.name)};
      return RemovedMarkup{token.start, fmt::format("{} in the attributes of the block {}", *removed, token.name)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<RemovedMarkup> markup_removed_by_post_filter(std::string_view content) {
  // WordPress filters each block's attributes before the content, and writes its block comments again.
  auto in_html = removed_from_html(content);
  auto in_attributes = removed_from_block_attributes(content);
  if (in_attributes && (!in_html || in_attributes->at < in_html->at)) return in_attributes;
  return in_html;
}

const AllowedPostMarkupLists& allowed_post_markup_lists() {
  static const AllowedPostMarkupLists lists = [] {
    AllowedPostMarkupLists out;
    for (const ElementRule& rule : kElements) out.elements.emplace_back(rule.name, *element_attributes(rule.name));
    out.global_attributes.assign(std::begin(kGlobalAttributes), std::end(kGlobalAttributes));
    out.protocols.assign(std::begin(kProtocols), std::end(kProtocols));
    out.address_attributes.assign(std::begin(kAddressAttributes), std::end(kAddressAttributes));
    out.style_properties.assign(std::begin(kStyleProperties), std::end(kStyleProperties));
    out.url_properties.assign(std::begin(kUrlProperties), std::end(kUrlProperties));
    out.gradient_properties.assign(std::begin(kGradientProperties), std::end(kGradientProperties));
    return out;
  }();
  return lists;
}

}  // namespace orvane::analyzer
