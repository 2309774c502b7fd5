#pragma once
// A JSON text from outside whose strings are read lossily: ill-formed UTF-8 inside a string, and a
// "\u" escape of a lone surrogate (a high one not followed by its low one, or a low one alone),
// become U+FFFD where they stand, so one bad text costs no more than itself. Everything outside the
// strings (the structure, numbers, literals, bytes between tokens) is left as it is, for the strict
// reader to judge.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Where one mended string lies.
struct JsonStringRepair {
  // The element of the top-level array the string lies in, when the text is an array.
  std::optional<std::size_t> element;
  // The member keys from the outside in, down to the string's own member ("title", "rendered").
  std::vector<std::string> keys;
};

struct RepairedJson {
  std::string text;
  std::vector<JsonStringRepair> repairs;  // one per string mended, in text order
};

// None when no string needs mending (the text can be read as it is).
std::optional<RepairedJson> repair_json_strings(std::string_view text);

}  // namespace orvane
