#pragma once
// Requests to the release service over the shared HTTP client: the manifest as one small document,
// a release as a stream of pieces held in memory. Only addresses `is_release_address` accepts are
// contacted, and a redirect may lead to https only, so no byte of either travels unencrypted.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace orvane::updater {

struct Document {
  long status = 0;
  std::string body;
};

// A release manifest is a few kilobytes; one larger than this is refused.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// GET of `url`, the whole transfer bounded by `timeout` and its body (after content decoding, of
// any status) by `max_bytes`. Any status is an answer; the error is a transport failure, a body
// over the limit or a refused address.
tl::expected<Document, std::string> fetch_document(const std::string& url, std::chrono::milliseconds timeout,
                                                   std::size_t max_bytes);

// Called after each piece that arrives: its length, and the size the server announced
// (Content-Length) when it did.
using ChunkCallback = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;

// A release is at most this large; a server that announces or sends more is cut off.
inline constexpr std::uint64_t kMaxReleaseBytes = 512ull * 1024 * 1024;

// GET of `url` into memory, reporting every piece. Fails for a status outside 200-299 (no body
// piece is reported then), a broken or stalled transfer, more than `max_bytes`, or a refused address.
tl::expected<std::string, std::string> download_release(const std::string& url, const ChunkCallback& on_chunk,
                                                        std::uint64_t max_bytes = kMaxReleaseBytes);

}  // namespace orvane::updater
