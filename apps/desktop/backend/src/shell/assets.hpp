#pragma once
// The interface files compiled into the executable, one Brotli stream each, and how a
// request path of the web view finds one of them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::shell {

struct EmbeddedAsset {
  std::string_view path;                // "/index.html", "/assets/index-….js"
  std::span<const unsigned char> data;  // one Brotli stream
  std::size_t size;                     // decompressed size
};

// A read-only table sorted by path (byte order); lookups allocate nothing.
class AssetTable {
 public:
  // `assets` must stay alive as long as the table and be sorted by path without duplicates.
  explicit constexpr AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> entries() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The table generated from the built interface when the application is built.
const AssetTable& embedded_assets();

// Decompresses one whole Brotli stream. A truncated stream, trailing bytes or a corrupt
// stream give nothing.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

struct ResolvedAsset {
  std::string bytes;
  std::string content_type;
  std::string served_path;  // the table key that answered
};

// Answers a request path of the application origin (percent-encoded, as in the URI).
// Every path gets an answer: names that match nothing get the start page. Empty only when
// not even the start page decompresses.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path);

// Percent-decodes `text`; every byte that does not start a UTF-8 sequence becomes U+FFFD.
std::string percent_decode_lossy(std::string_view text);

}  // namespace orvane::shell
