/*
 * Turns the body of a release manifest into typed values, or into one error text with a common
 * prefix. The body is parsed as strict JSON, then the version, the notes and date, and the
 * platform entries are read in that order, and the first fault ends the reading. A caller
 * therefore gets a complete manifest or none.
 */
#include "updater/release_manifest.hpp"

#include <fmt/format.h>

#include "base/strict_json.hpp"

namespace orvane::updater {

namespace {

// A text field: absent or null is none; another kind is an error.
tl::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& object, const char* key) {
  // The result has two layers: the outer one fails for a wrong kind, the inner one is empty for an
  // absent or null field. Callers test the outer layer before they look at the inner one, so a
  // null `version` is reported as missing and a numeric one as not a text.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return tl::unexpected(fmt::format("`{}` is not a text", key));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

tl::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view body) {
  auto value = strict_json::parse_value(body);
  if (!value) return tl::unexpected("not a valid release manifest: " + value.error());
  if (!value->is_object()) return tl::unexpected(std::string("not a valid release manifest: not a JSON object"));
  const auto& root = *value;

  ReleaseManifest manifest;
  auto version = optional_text(root, "version");
  if (!version) return tl::unexpected("not a valid release manifest: " + version.error());
  if (!*version) return tl::unexpected(std::string("not a valid release manifest: `version` is missing"));
  auto parsed = parse_semver(**version);
  if (!parsed) return tl::unexpected("not a valid release manifest: " + parsed.error());
  manifest.version = std::move(*parsed);
  // Moved only after parse_semver has read it; the parsed version holds its own strings, so it
  // does not depend on this text.
  manifest.version_text = std::move(**version);

  auto notes = optional_text(root, "notes");
  if (!notes) return tl::unexpected("not a valid release manifest: " + notes.error());
  manifest.notes = std::move(*notes);
  auto pub_date = optional_text(root, "pub_date");
  if (!pub_date) return tl::unexpected("not a valid release manifest: " + pub_date.error());
  manifest.pub_date = std::move(*pub_date);

  auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object())
    return tl::unexpected(std::string("not a valid release manifest: `platforms` is not an object"));
  // Entries for other platforms are checked as well, so one malformed entry refuses the whole
  // manifest, even where the running platform's entry is good.
  for (const auto& [key, entry] : platforms->items()) {
    if (!entry.is_object()) return tl::unexpected(fmt::format("not a valid release manifest: platform `{}` is not an object", key));
    auto url = optional_text(entry, "url");
    auto signature = optional_text(entry, "signature");
    // A wrong kind, an absent field and a null all end in the same message, which names the
    // platform but not the field.
    if (!url || !*url || !signature || !*signature)
      return tl::unexpected(fmt::format("not a valid release manifest: platform `{}` needs a `url` and a `signature` text", key));
    manifest.platforms[key] = PlatformRelease{std::move(**url), std::move(**signature)};
  }
  return manifest;
}

}  // namespace orvane::updater
