#pragma once
// One gumbo parse of a whole document that a post's markup can neither end the process with nor make cost
// more than its size. Debian's gumbo (0.10.1) is built with its assertions, and some markup fails one: its
// reset of the insertion mode reads an svg or MathML element named like an HTML one ("<table><svg><select>
// <foreignObject><template></template><table>") as that HTML element, and then pops past the bottom of its
// stack. gumbo also scans its stack of open elements at nearly every tag, so a tree N deep costs N², and
// some markup makes every text reopen every formatting element still active, so the tree grows with the
// square of the input. A parse ends with no tree when gumbo fails an assertion, when an element of the tree
// it builds stands deeper than the bound, or when it builds more nodes than the input's size allows; the
// memory it took goes back. Any other abort ends the process as it would without this.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <gumbo.h>

namespace orvane::html {

// The deepest an element of a body's content may stand (an element of the body's own children is at depth
// 1). Well below the 512 at which browsers stop nesting: a tree deeper than that is not the one a reader's
// browser builds either.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Why a parse has no tree.
enum class ParseRefusal {
  kNone,
  kAssertion,  // gumbo failed one of its assertions
  kTooDeep,    // an element stood deeper than kMaxNestingDepth below the body
  kTooLarge,   // more nodes than the input's size allows, or no memory for the next one
};

class GumboParse {
 public:
  // Parses `source` as a whole document, recording no parse errors (each one copies the stack of open
  // elements). The nodes point into `source`, which must outlive this object.
  explicit GumboParse(std::string_view source);
  ~GumboParse();
  GumboParse(GumboParse&& other) noexcept;
  GumboParse& operator=(GumboParse&&) = delete;
  GumboParse(const GumboParse&) = delete;
  GumboParse& operator=(const GumboParse&) = delete;

  // The parse, or null when it was refused.
  const GumboOutput* output() const { return output_; }
  ParseRefusal refusal() const { return refusal_; }

 private:
  struct Arena;
  std::unique_ptr<Arena> arena_;
  GumboOutput* output_ = nullptr;
  ParseRefusal refusal_ = ParseRefusal::kNone;
};

// The depth of the deepest element below `node`, the node's own children at depth 1. Linear, no recursion.
std::size_t element_depth(const GumboNode* node);

// The most nodes a parse of `source_size` bytes may build: what the densest ordinary markup builds, with room.
std::size_t node_budget(std::size_t source_size);

// Called once for each parse a failed assertion of gumbo ended, with its text ("file:line: function:
// Assertion `...' failed."), on the parsing thread. The start-up points it at the log; none until then.
using AssertionReporter = void (*)(std::string_view text);
void set_assertion_reporter(AssertionReporter reporter);

}  // namespace orvane::html
