#pragma once
// The release manifest ("latest.json") of the release service:
//   {"version": "0.5.0", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<Base64 of the .minisig file>"}}}
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "updater/semver.hpp"

namespace orvane::updater {

struct PlatformRelease {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  SemVer version;
  std::string version_text;  // as the manifest writes it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformRelease> platforms;
};

// Reads the manifest: one JSON object (a repeated key refused), "version" a semantic version,
// "notes" and "pub_date" texts or absent, "platforms" an object of {url, signature} texts. Other
// keys are ignored. The error says what is wrong.
tl::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view body);

}  // namespace orvane::updater
