#include "analyzer/body_parse.hpp"

#include "parser/html_nesting.hpp"

namespace orvane::analyzer {

namespace {
constexpr std::string_view kBodyPrefix = "<!DOCTYPE html><html><head></head><body>";
}

BodyParse::BodyParse(std::string_view content) : source_(kBodyPrefix) {
  // Past the bound the tree is not the one a browser builds, and its parse is quadratic: no tree at all.
  if (!html::nesting_within_bound(content)) return;
  source_.append(content);
  // Parse errors are never read, and each one copies the stack of open elements.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  output_ = gumbo_parse_with_options(&options, source_.data(), source_.size());
  // The scan reads the tree builder's rules for ordinary markup; the tree itself has the last word
  // (html and body stand above the content).
  if (output_ && html::element_depth(output_->document) > html::kMaxNestingDepth + 2) {
    gumbo_destroy_output(&kGumboDefaultOptions, output_);
    output_ = nullptr;
  }
}

BodyParse::~BodyParse() {
  if (output_) gumbo_destroy_output(&kGumboDefaultOptions, output_);
}

const GumboNode* BodyParse::document() const { return output_ ? output_->document : nullptr; }

std::size_t BodyParse::content_offset(std::size_t parse_offset) const {
  if (parse_offset < kBodyPrefix.size()) return std::string_view::npos;
  return parse_offset - kBodyPrefix.size();
}

}  // namespace orvane::analyzer
