/*
 * Reads, writes and orders semantic versions. Parsing cuts the text from the right, first build
 * metadata, then pre-release, so that three dot-separated numbers remain, and checks each part
 * against its own character rules. The comparison relies on those checks: numeric identifiers
 * without leading zeros can be ordered as text without being converted. A SemVer filled in by
 * other means has to keep the same rules for the order to hold.
 */
#include "updater/semver.hpp"

#include <charconv>

namespace orvane::updater {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

tl::expected<std::uint64_t, std::string> read_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return tl::unexpected("the " + std::string(what) + " version is not a number");
  // A single "0" passes, "01" does not.
  if (s.size() > 1 && s.front() == '0') return tl::unexpected("the " + std::string(what) + " version has a leading zero");
  std::uint64_t value = 0;
  // The characters are known to be digits by now, so a failure here means the value does not fit
  // 64 bits, as with 18446744073709551616.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return tl::unexpected("the " + std::string(what) + " version is too large");
  return value;
}

// Empty parts are kept, so the callers' checks can refuse them: "1..2" gives "1", "" and "2", and
// an empty text gives one empty part. The views point into `s`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::string join_dots(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join_dots(pre_release);
  if (!build.empty()) out += "+" + join_dots(build);
  return out;
}

tl::expected<SemVer, std::string> parse_semver(std::string_view text) {
  auto fail = [&](std::string why) {
    return tl::unexpected("invalid semantic version `" + std::string(text) + "`: " + why);
  };
  std::string_view rest = text;
  std::string_view build;
  // The plus is searched for first because build metadata may contain a dash: in "1.2.3+a-b" the
  // dash belongs to the build and starts no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) return fail("empty build metadata");
  }
  std::string_view pre;
  // Tells "1.2.3-" from "1.2.3": both leave `pre` empty, but the first must fail, which it does
  // when its one empty identifier is checked.
  bool has_pre = false;
  // Only the first dash separates; later ones belong to the identifiers, so "1.2.3-a-b" has the
  // single identifier "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return fail("expected major.minor.patch");
  SemVer v;
  const char* names[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = read_number(core[i], names[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
  }
  if (has_pre) {
    for (auto id : split_dots(pre)) {
      if (!is_identifier(id)) return fail("a pre-release identifier is empty or holds other characters than [0-9A-Za-z-]");
      // Applies to all-digit identifiers only: "rc.01" is refused, "rc.0" and "rc.0a" are
      // accepted. Build identifiers have no such rule, so "+001" is valid.
      if (is_digits(id) && id.size() > 1 && id.front() == '0') return fail("a numeric pre-release identifier has a leading zero");
      v.pre_release.emplace_back(id);
    }
  }
  if (!build.empty()) {
    for (auto id : split_dots(build)) {
      if (!is_identifier(id)) return fail("a build identifier is empty or holds other characters than [0-9A-Za-z-]");
      v.build.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();
  // Only the positions both versions have are compared here; a difference in length counts after
  // all of these are equal.
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      // Digit strings of equal length sort as text just as they do as numbers, so an identifier
      // too long for 64 bits still compares correctly. 9 against 10 is settled by length above, 10
      // against 11 here.
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one, so 1.0.0-1 comes before 1.0.0-alpha.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace orvane::updater
