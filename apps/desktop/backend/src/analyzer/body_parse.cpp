#include "analyzer/body_parse.hpp"

#include <atomic>

namespace orvane::analyzer {

namespace {
constexpr std::string_view kBodyPrefix = "<!DOCTYPE html><html><head></head><body>";
std::atomic<std::uint64_t> parses{0};
}  // namespace

std::uint64_t BodyParse::count() { return parses.load(std::memory_order_relaxed); }

BodyParse::BodyParse(std::string_view content) : source_(kBodyPrefix) {
  source_.append(content);
  parses.fetch_add(1, std::memory_order_relaxed);
  parse_.emplace(source_);
  // Refused (past the nesting bound, too many nodes for its size, or a failed assertion of gumbo): no tree.
  if (!parse_->output()) parse_.reset();
}

const GumboNode* BodyParse::document() const { return parse_ ? parse_->output()->document : nullptr; }

std::size_t BodyParse::content_offset(std::size_t parse_offset) const {
  if (parse_offset < kBodyPrefix.size()) return std::string_view::npos;
  return parse_offset - kBodyPrefix.size();
}

}  // namespace orvane::analyzer
