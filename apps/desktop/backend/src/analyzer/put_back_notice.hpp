#pragma once
// What the user is told of a suggestion whose write WordPress did not keep: one reading of the kept record and
// one text for its row, its preview and an apply refused while the post holds what it held then.
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/opportunity_put_backs.hpp"

namespace orvane {

// Whether `put_back` still holds for a reader whose copy of the source's raw content is `content`: the stored
// copy for the row and the preview, the live post for apply. Only while that is what WordPress held after the
// write would applying again do the same.
bool put_back_holds(const OpportunityPutBack& put_back, std::string_view content);

// `post_type` is the source's type ("page", or any other for a post). The row shows the record's date beside
// it, as it shows its other dates.
std::string put_back_notice(const OpportunityPutBack& put_back, std::string_view post_type);

// put_back_notice of `put_back` where it holds for `content`; none where there is none or it no longer holds.
std::optional<std::string> held_put_back_notice(const std::optional<OpportunityPutBack>& put_back,
                                                std::string_view content, std::string_view post_type);

}  // namespace orvane
