#pragma once
// One gumbo parse of a whole document that a post's markup cannot end the process with. Debian's gumbo
// (0.10.1) is built with its assertions, and some markup fails one: its reset of the insertion mode reads an
// svg or MathML element named like an HTML one ("<table><svg><select><foreignObject><template></template>
// <table>") as that HTML element, and then pops past the bottom of its stack. An assertion gumbo fails
// inside the parse ends this parse only: it has no tree, and the memory it took goes back.
#include <memory>
#include <string_view>

#include <gumbo.h>

namespace orvane::html {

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

  // The parse, or null when gumbo gave up on the input.
  const GumboOutput* output() const { return output_; }

 private:
  struct Arena;
  std::unique_ptr<Arena> arena_;
  GumboOutput* output_ = nullptr;
};

}  // namespace orvane::html
