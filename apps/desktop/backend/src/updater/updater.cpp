/*
 * Carries an update from the settings to the replaced executable. from_settings validates the
 * endpoint and key once, and the updater keeps both unchanged for its later calls. check turns the
 * manifest into a release for this platform, download fetches its bytes and verifies them against
 * the key, and install accepts only the type that download produces. Each step passes on the first
 * error as text, and nothing is written to disk before install.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>

#include "base/http_status.hpp"
#include "updater/executable_replacement.hpp"
#include "updater/release_address.hpp"
#include "updater/release_manifest.hpp"
#include "updater/semver.hpp"

namespace orvane::updater {

std::string running_version(const AppHandle& app) {
  auto parsed = parse_semver(app.version());
  return parsed ? parsed->text() : app.version();
}

tl::expected<void, std::string> installable_here() {
  auto target = update_target();
  if (!target) return tl::unexpected(target.error());
  // Asks about the same target that install later replaces, so a refusal can be shown before
  // anything is downloaded.
  return can_replace(*target);
}

tl::expected<Updater, std::string> Updater::from_settings(const UpdaterSettings& settings) {
  if (settings.endpoints.empty()) return tl::unexpected(std::string("no update endpoint is configured"));
  // Only one endpoint is ever contacted, so a longer list is refused instead of having its other
  // entries silently ignored.
  if (settings.endpoints.size() > 1) return tl::unexpected(std::string("more than one update endpoint is configured"));
  const std::string& endpoint = settings.endpoints.front();
  if (!is_release_address(endpoint))
    return tl::unexpected(fmt::format("the update endpoint {} is not an https address", endpoint));
  if (settings.pubkey.empty()) return tl::unexpected(std::string("no update public key is configured"));
  auto key = parse_minisign_public_key(settings.pubkey);
  if (!key) return tl::unexpected("the update public key is unusable: " + key.error());
  return Updater(endpoint, *key);
}

tl::expected<std::optional<Release>, std::string> Updater::check(const std::string& running) const {
  // Read before the request, so an unusable running version fails without any network traffic.
  auto current = parse_semver(running);
  if (!current) return tl::unexpected("the running version is unusable: " + current.error());
  auto doc = fetch_document(endpoint_, kManifestTimeout, kMaxManifestBytes);
  if (!doc) return tl::unexpected(doc.error());
  if (doc->status < 200 || doc->status >= 300)
    return tl::unexpected("the release service answered " + http::status_text(doc->status));
  auto manifest = parse_release_manifest(doc->body);
  if (!manifest) return tl::unexpected(manifest.error());
  // Equal counts as not newer, and build metadata does not matter: a manifest with 1.2.3+b offers
  // nothing to a running 1.2.3. An older manifest version never leads to a downgrade.
  if (compare_precedence(manifest->version, *current) <= 0) return std::optional<Release>();
  auto entry = manifest->platforms.find(platform_key());
  // A newer version that was not published for this platform looks to the caller just like being
  // up to date.
  if (entry == manifest->platforms.end()) return std::optional<Release>();
  Release release;
  // The manifest's own spelling is kept for the caller; the parsed form served only the
  // comparison.
  release.version = manifest->version_text;
  release.notes = std::move(manifest->notes);
  release.pub_date = std::move(manifest->pub_date);
  release.download_url = entry->second.url;
  release.signature = entry->second.signature;
  return std::optional<Release>(std::move(release));
}

tl::expected<VerifiedRelease, std::string> Updater::download(const Release& release, const ChunkCallback& on_chunk,
                                                             const std::function<void()>& on_finish) const {
  // A signature that cannot be read fails before a byte is fetched.
  auto signature = parse_minisign_signature(release.signature);
  if (!signature) return tl::unexpected(signature.error());
  auto bytes = download_release(release.download_url, on_chunk);
  if (!bytes) return tl::unexpected(bytes.error());
  // Reports the end of the transfer, not success: the signature is verified afterwards and can
  // still fail.
  if (on_finish) on_finish();
  auto verified = verify_minisign(key_, *signature, *bytes);
  if (!verified) return tl::unexpected(verified.error());
  // The one place that makes a VerifiedRelease, reached only after verification; the bytes are
  // moved, so a large release is not copied.
  return VerifiedRelease(std::move(*bytes));
}

tl::expected<void, std::string> Updater::install(VerifiedRelease release) const {
  // Determined again here, not carried over from an earlier installable_here call. The release is
  // taken by value, so the caller gives it up.
  auto target = update_target();
  if (!target) return tl::unexpected(target.error());
  return replace_executable(*target, release.bytes());
}

}  // namespace orvane::updater
