#include "analyzer/put_back_notice.hpp"

#include <fmt/format.h>

namespace orvane {

std::string put_back_notice(const OpportunityPutBack& put_back, std::string_view post_type) {
  const char* noun = post_type == "page" ? "page" : "post";
  return fmt::format("Applied on {}, the link was not kept: {} While the {} stays as it is in WordPress, applying "
                     "again would do the same: change the {} in WordPress first, then apply again.",
                     put_back.at, put_back.reason, noun, noun);
}

}  // namespace orvane
