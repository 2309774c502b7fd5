#pragma once
// What the user is told of a suggestion whose write WordPress did not keep: one text for its row, its preview
// and an apply refused while the post holds what it held then.
#include <string>
#include <string_view>

#include "storage/db/opportunity_put_backs.hpp"

namespace orvane {

// `post_type` is the source's type ("page", or any other for a post).
std::string put_back_notice(const OpportunityPutBack& put_back, std::string_view post_type);

}  // namespace orvane
