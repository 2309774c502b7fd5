#pragma once
// Cuts a client's credentials out of a text a remote server sent (an error page, a proxy's echo of the
// request) before that text goes into an error message, a reply or a log line.
#include <string>
#include <string_view>

namespace orvane::wp {

// `body` with the password (also with its blanks removed, and Base64-encoded) and the Basic
// credentials of `username`:`password` replaced by "[redacted]", in every spelling a server may
// echo them in: as they are, percent- or form-encoded,
// JSON-escaped ("\/", "\u00e9") or with HTML entities; and with the value of anything that reads as
// an echoed Authorization header or field replaced too.
std::string without_credentials(std::string_view body, std::string_view username, std::string_view password);

}  // namespace orvane::wp
