#pragma once
// The updater without a window: check the release manifest, download and verify a release,
// install it over the running executable. The commands drive it in that order and restart the
// application through the handle afterwards.
//
//   auto updater = updater::Updater::from_settings(app.updater_settings());   // error: why not usable
//   auto release = updater->check(updater::running_version(app));             // none: up to date
//   auto verified = updater->download(**release, on_chunk, on_finish);        // signature checked
//   auto installed = updater->install(std::move(*verified));
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "app/app_handle.hpp"
#include "updater/minisign.hpp"
#include "updater/release_transfer.hpp"

namespace orvane::updater {

// A newer release the manifest offers for the running platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // Base64 of the minisign signature file
};

// A downloaded release whose signature verified against the configured key. Only the updater
// makes one, so nothing unverified can reach `install`.
class VerifiedRelease {
 public:
  VerifiedRelease(VerifiedRelease&&) = default;
  VerifiedRelease& operator=(VerifiedRelease&&) = default;
  const std::string& bytes() const { return bytes_; }

 private:
  friend class Updater;
  explicit VerifiedRelease(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// The running version as semantic-version text, formed afresh from the handle's version; a
// version that does not read as one is given as it is.
std::string running_version(const AppHandle& app);

// Limit of the manifest request.
inline constexpr std::chrono::seconds kManifestTimeout{30};

// Whether an installation here can replace the running executable (`can_replace` of
// `update_target`). A package installed under /usr cannot: its update comes from the package
// manager. The refusal is the text to show.
tl::expected<void, std::string> installable_here();

class Updater {
 public:
  // Usable settings: exactly one endpoint that `is_release_address` accepts, and a public key
  // that reads as a minisign key. The error says what is missing.
  static tl::expected<Updater, std::string> from_settings(const UpdaterSettings& settings);

  // Reads the manifest: none when its version is not newer than `running` or it has no entry for
  // this platform; an error when the service cannot be reached, answers outside 200-299, or
  // sends no valid manifest.
  tl::expected<std::optional<Release>, std::string> check(const std::string& running) const;

  // Downloads the release (every piece reported to `on_chunk`, `on_finish` once after the last),
  // then verifies it against the configured public key. Nothing is written anywhere.
  tl::expected<VerifiedRelease, std::string> download(const Release& release, const ChunkCallback& on_chunk,
                                                      const std::function<void()>& on_finish) const;

  // Replaces the running executable (`update_target`) with the release; refused as `installable_here` refuses.
  tl::expected<void, std::string> install(VerifiedRelease release) const;

  const std::string& endpoint() const { return endpoint_; }

 private:
  Updater(std::string endpoint, MinisignPublicKey key) : endpoint_(std::move(endpoint)), key_(key) {}
  std::string endpoint_;
  MinisignPublicKey key_;
};

}  // namespace orvane::updater
