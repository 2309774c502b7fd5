#include "base/json_text_repair.hpp"

#include "base/lossy_utf8.hpp"

namespace orvane {

namespace {

constexpr std::string_view kReplacementEscape = "\\uFFFD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at `i`, or -1 when none is written there.
int escaped_unit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    const int v = hex_value(s[i + k]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

bool is_high_surrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool needs_repair(std::string_view s) {
  if (!is_valid_utf8(s)) return true;
  for (std::size_t i = s.find("\\u"); i != std::string_view::npos; i = s.find("\\u", i + 1)) {
    // A false alarm (a pair, or an escaped backslash before "u") costs one pass that mends nothing.
    const int unit = escaped_unit(s, i);
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) return true;
  }
  return false;
}

struct Frame {
  bool object;
  bool expecting_key = false;  // objects: the next string is a key
  std::string key;             // objects: the key of the member at hand
};

class Repairer {
 public:
  explicit Repairer(std::string_view s) : s_(s) { out_.text.reserve(s.size()); }

  RepairedJson run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        string();
        continue;
      }
      structure(c);
      out_.text += c;
      ++i_;
    }
    return std::move(out_);
  }

 private:
  void structure(char c) {
    switch (c) {
      case '{':
        count_element();
        stack_.push_back({true, true, {}});
        break;
      case '[':
        count_element();
        stack_.push_back({false, false, {}});
        break;
      case '}':
      case ']':
        if (!stack_.empty()) stack_.pop_back();
        break;
      case ',':
        if (stack_.size() == 1 && !stack_[0].object) ++element_;
        if (!stack_.empty() && stack_.back().object) stack_.back().expecting_key = true;
        break;
      default:
        break;
    }
  }

  // The first value inside the top-level array starts its element 0.
  void count_element() {
    if (stack_.empty()) root_is_array_ = s_[i_] == '[';
  }

  // Copies one string from its opening quote to its closing one, mending what needs it.
  void string() {
    const std::size_t start = out_.text.size();
    bool mended = false;
    out_.text += '"';
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '"') {
        out_.text += c;
        ++i_;
        break;
      }
      if (c == '\\') {
        mended = escape() || mended;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x80) {
        out_.text += c;
        ++i_;
        continue;
      }
      // A run of non-ASCII bytes: ASCII never continues a sequence, so each run is judged alone.
      std::size_t end = i_;
      while (end < s_.size() && static_cast<unsigned char>(s_[end]) >= 0x80) ++end;
      const std::string_view run = s_.substr(i_, end - i_);
      if (is_valid_utf8(run)) {
        out_.text += run;
      } else {
        out_.text += lossy_utf8(run);
        mended = true;
      }
      i_ = end;
    }
    const bool is_key = !stack_.empty() && stack_.back().object && stack_.back().expecting_key;
    if (is_key) {
      stack_.back().expecting_key = false;
      stack_.back().key = out_.text.substr(start + 1, out_.text.size() - start - 2);
    }
    if (mended) record();
  }

  // One escape at `i_`; true when it was a lone surrogate, written as U+FFFD.
  bool escape() {
    const int unit = escaped_unit(s_, i_);
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(s_, i_ + 6))) {
      out_.text += s_.substr(i_, 12);
      i_ += 12;
      return false;
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      out_.text += kReplacementEscape;
      i_ += 6;
      return true;
    }
    // Any other escape (or a broken one, left for the reader to refuse): the backslash and the
    // character after it.
    out_.text += s_.substr(i_, 2);
    i_ += 2;
    return false;
  }

  void record() {
    JsonStringRepair repair;
    if (root_is_array_ && !stack_.empty()) repair.element = element_;
    for (const auto& frame : stack_)
      if (frame.object) repair.keys.push_back(frame.key);
    out_.repairs.push_back(std::move(repair));
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<Frame> stack_;
  bool root_is_array_ = false;
  std::size_t element_ = 0;
  RepairedJson out_;
};

}  // namespace

std::optional<RepairedJson> repair_json_strings(std::string_view text) {
  if (!needs_repair(text)) return std::nullopt;
  auto repaired = Repairer(text).run();
  if (repaired.repairs.empty()) return std::nullopt;  // only pairs, or bad bytes outside the strings
  return repaired;
}

}  // namespace orvane
