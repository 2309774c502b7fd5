#pragma once
// HTTP status codes as the error texts show them.
#include <string>
#include <string_view>

namespace orvane::http {

// The standard reason phrase of a status code (IANA registry): "Not Found"; empty when the code
// has none.
std::string_view reason_phrase(long status);
// "{code} {reason phrase}", or "{code} <unknown status code>" for a code without a standard phrase:
// "404 Not Found", "520 <unknown status code>".
std::string status_text(long status);

}  // namespace orvane::http
