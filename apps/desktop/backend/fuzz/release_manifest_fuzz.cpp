// libFuzzer target of the release-manifest reader. Whatever the input, it answers without a crash; a manifest it
// accepts is standard JSON, and its version text reads again as the same semantic version, written the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "updater/release_manifest.hpp"
#include "updater/semver.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = orvane::updater::parse_release_manifest(text);
  if (!manifest) {
    require(!manifest.error().empty());
    return 0;
  }
  require(!nlohmann::json::parse(text, nullptr, false).is_discarded());
  auto again = orvane::updater::parse_semver(manifest->version_text);
  require(again.has_value());
  require(orvane::updater::compare_precedence(*again, manifest->version) == 0);
  require(manifest->version.text() == manifest->version_text);
  auto written = orvane::updater::parse_semver(manifest->version.text());
  require(written.has_value() && written->text() == manifest->version_text);
  return 0;
}
