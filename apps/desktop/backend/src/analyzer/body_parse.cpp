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
  parse_.emplace(source_);
  // The scan reads the tree builder's rules for ordinary markup; the tree itself has the last word
  // (html and body stand above the content).
  if (const GumboOutput* output = parse_->output();
      !output || html::element_depth(output->document) > html::kMaxNestingDepth + 2)
    parse_.reset();
}

const GumboNode* BodyParse::document() const { return parse_ ? parse_->output()->document : nullptr; }

std::size_t BodyParse::content_offset(std::size_t parse_offset) const {
  if (parse_offset < kBodyPrefix.size()) return std::string_view::npos;
  return parse_offset - kBodyPrefix.size();
}

}  // namespace orvane::analyzer
