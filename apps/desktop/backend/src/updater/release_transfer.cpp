/*
 * Fetches a small document or a whole release over the shared HTTP client, with both results held
 * in memory. Both functions check the address first, build their request from the same base and
 * then add their own limits. A document comes back with whatever status the server gave, while a
 * release is returned only for a success status. A document is bounded by total time, a release by
 * a stall limit and its size.
 */
#include "updater/release_transfer.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/http_client.hpp"
#include "base/http_status.hpp"
#include "updater/release_address.hpp"

namespace orvane::updater {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{30'000};
// A download that moves less than one byte a second for a minute has stalled.
constexpr std::chrono::seconds kStallTime{60};

std::string refused(const std::string& url) {
  return fmt::format("the address {} is not an https address", url);
}

http::Request release_request(const std::string& url) {
  http::Request request;
  request.url = url;
#ifndef ORVANE_TESTING
  // The address was checked before; plain http can only be the loopback service of a test build.
  request.https_only = true;
#endif
  // Set in test builds too, where https_only is not: a redirect leads to an address that
  // is_release_address has not seen.
  request.redirects_https_only = true;
  request.connect_timeout = kConnectTimeout;
  return request;
}

}  // namespace

tl::expected<Document, std::string> fetch_document(const std::string& url, std::chrono::milliseconds timeout,
                                                   std::size_t max_bytes) {
  if (!is_release_address(url)) return tl::unexpected(refused(url));
  http::Request request = release_request(url);
  request.max_body_bytes = max_bytes;
  // The same limit applies to error answers, because their body is handed to the caller as well.
  request.max_error_body_bytes = max_bytes;
  auto response = http::Client(timeout).send(request);
  if (!response) {
    if (response.error().over_limit)
      return tl::unexpected(fmt::format("the answer is larger than {} bytes", max_bytes));
    return tl::unexpected(std::move(response.error().message));
  }
  return Document{response->status, std::move(response->body)};
}

tl::expected<std::string, std::string> download_release(const std::string& url, const ChunkCallback& on_chunk,
                                                        std::uint64_t max_bytes) {
  if (!is_release_address(url)) return tl::unexpected(refused(url));
  const std::string too_large = fmt::format("the release is larger than {} bytes", max_bytes);
  http::Request request = release_request(url);
  // The signature covers the file's own bytes, and the announced size counts them.
  request.decode_content = false;
  request.stall_timeout = kStallTime;
  // The limit is clamped before the cast, since size_t can be narrower than 64 bits. Where
  // SIZE_MAX is 4294967295, a larger max_bytes becomes that value instead of wrapping to a small
  // one.
  request.max_body_bytes = request.max_error_body_bytes =
      static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, SIZE_MAX));
  std::string bytes;
  std::optional<std::string> failure;
  // No total time is given, so a slow download may go on as long as it keeps moving; kStallTime
  // ends one that does not. Returning false from the callback stops the transfer, and `failure`
  // keeps the reason.
  auto response = http::Client(std::nullopt).stream(request, [&](const http::BodyPiece& piece) {
    if (piece.status < 200 || piece.status >= 300) {
      failure = "the server answered " + http::status_text(piece.status);
      return false;
    }
    // An announced size over the limit stops the transfer at the first piece. The running sum is
    // checked too, because the size may not be announced or may be wrong, and it is checked before
    // the append so `bytes` never exceeds max_bytes.
    if ((piece.announced && *piece.announced > max_bytes) || bytes.size() + piece.bytes.size() > max_bytes) {
      failure = too_large;
      return false;
    }
    bytes.append(piece.bytes);
    if (on_chunk) on_chunk(piece.bytes.size(), piece.announced);
    return true;
  });
  // Looked at before `response`, so the caller gets the reason the callback noted and not the
  // client's report of an aborted transfer.
  if (failure) return tl::unexpected(std::move(*failure));
  if (!response) {
    if (response.error().over_limit) return tl::unexpected(too_large);
    return tl::unexpected(std::move(response.error().message));
  }
  // The callback sees a status only together with a piece, so an answer for which it never ran has
  // its status checked here.
  if (!response->success()) return tl::unexpected("the server answered " + http::status_text(response->status));
  return bytes;
}

}  // namespace orvane::updater
