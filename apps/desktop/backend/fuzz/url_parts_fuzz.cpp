// libFuzzer target of the one URL reader. Whatever the input, it answers without a crash; the parts of an
// address it accepts, written again and read again under the same options, are the same parts, and the host
// keys of both readings agree. The first byte of an input picks the options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url_parts.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

bool same(const orvane::UrlParts& a, const orvane::UrlParts& b) {
  return a.scheme == b.scheme && a.has_user_info == b.has_user_info && a.user_info == b.user_info &&
         a.host == b.host && a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

constexpr orvane::HostKeyRules kRules[] = {orvane::kCrawledLinkHost, orvane::kSiteHost, orvane::kLinkTargetHost,
                                           orvane::kOriginHost};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options; the rest is the address.
  const unsigned flags = data[0];
  const std::string_view url(reinterpret_cast<const char*>(data) + 1, size - 1);
  const orvane::UrlOptions options{.allow_space = (flags & 1) != 0,
                                   .keep_host_case = (flags & 2) != 0,
                                   .written_form = (flags & 4) != 0};
  auto parts = orvane::parse_url(url, options);
  if (!parts) {
    require(!parts.error().empty());
    return 0;
  }
  require(!parts->path.empty());
  // libcurl decodes escapes in a host, so a host read from escapes reads as another one (or none) when
  // written again; the written form refuses escapes there.
  if (!options.written_form && url.find('%') != std::string_view::npos) return 0;
  const std::string written = orvane::url_text(*parts);
  if (options.written_form) require(orvane::has_authority_form(url) && orvane::has_authority_form(written));
  auto again = orvane::parse_url(written, options);
  require(again.has_value());
  require(same(*parts, *again));
  for (const auto& rules : kRules) require(orvane::host_key(*parts, rules) == orvane::host_key(*again, rules));
  return 0;
}
