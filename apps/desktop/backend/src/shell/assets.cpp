#include "shell/assets.hpp"

#include <algorithm>
#include <vector>

#include <brotli/decode.h>

#include "base/lossy_utf8.hpp"
#include "base/percent_coding.hpp"

namespace orvane::shell {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == assets_.end() || it->path != path) return nullptr;
  return &*it;
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out(std::max<std::size_t>(stream.size(), 64), '\0');
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  std::size_t produced = 0;
  BrotliDecoderResult result;
  for (;;) {
    std::size_t avail_out = out.size() - produced;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) break;
    out.resize(out.size() * 2);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that stops early asks for more input: that is a damaged file, not a short one.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  out.resize(produced);
  return out;
}

namespace {

std::string_view extension_of(std::string_view name) {
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot);
}

const char* content_type_for(std::string_view name) {
  const auto ext = extension_of(name);
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  return nullptr;
}

// "a\b//c" -> "/a/b/c"; empty and "." parts vanish.
std::string normalise_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) { return lossy_utf8_per_byte(percent_decode(text)); }

std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  std::string_view name = decoded;
  if (name.empty()) {
    name = "index.html";
  } else if (name.front() == '/') {
    name.remove_prefix(1);
  }
  const std::string key = normalise_key(name);

  const std::string candidates[] = {key, key + ".html", key + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    const EmbeddedAsset* asset = table.find(candidate);
    if (!asset) continue;
    auto bytes = brotli_decompress(asset->data);
    if (!bytes) continue;
    const char* type = content_type_for(key);
    if (!type) type = content_type_for(asset->path);
    ResolvedAsset resolved;
    resolved.bytes = asset->path.ends_with(".html") ? lossy_utf8_per_byte(*bytes) : std::move(*bytes);
    resolved.content_type = type ? type : "application/octet-stream";
    resolved.served_path = std::string(asset->path);
    return resolved;
  }
  return std::nullopt;
}

}  // namespace orvane::shell
