#pragma once
// Semantic versions (major.minor.patch[-pre-release][+build]): reading, writing and precedence.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace orvane::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, none for a release
  std::vector<std::string> build;        // ignored by precedence

  // "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+sha.5".
  std::string text() const;
};

// Exactly the grammar of semver.org: no leading "v", no blanks, no leading zeros in numbers.
// The error names what is wrong ("invalid semantic version `1.2`: ...").
tl::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: numbers first, a pre-release below its release, identifiers compared one by one
// (numeric ones as numbers and below alphanumeric ones); build metadata never counts.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace orvane::updater
