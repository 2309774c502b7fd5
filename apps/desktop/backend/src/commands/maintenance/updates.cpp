// The running version, the update check and installation, and the what's-new notice.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/maintenance/maintenance_commands.hpp"
#include "logging/logger.hpp"
#include "maintenance/whats_new.hpp"
#include "replies/maintenance_replies.hpp"
#include "updater/semver.hpp"
#include "updater/updater.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = maintenance::kUpdatesLogTarget;

CommandReply get_app_version(CommandContext& ctx) { return nlohmann::ordered_json(updater::running_version(ctx.app)); }

CommandReply check_for_updates(CommandContext& ctx) {
  UpdateInfo info;
  info.current_version = updater::running_version(ctx.app);
  info.can_install = updater::installable_here().has_value();
  log::info(kTarget, "Checking for updates... Current version: {}", info.current_version);
  auto updates = updater::Updater::from_settings(ctx.app.updater_settings());
  if (!updates) {
    // Without usable settings the application reads as up to date.
    log::warn(kTarget, "Updater not configured: {}", updates.error());
    return to_json(info);
  }
  auto release = updates->check(info.current_version);
  if (!release) {
    log::error(kTarget, "Failed to check for updates: {}", release.error());
    return tl::unexpected("Failed to check for updates: " + release.error());
  }
  if (!*release) {
    log::info(kTarget, "No updates available");
    return to_json(info);
  }
  log::info(kTarget, "Update available: {}", (*release)->version);
  info.available = true;
  info.latest_version = (*release)->version;
  info.release_notes = (*release)->notes;
  return to_json(info);
}

// Logs the download's progress each time it passes another tenth of the announced size (one
// line per piece would push everything else out of the log buffer); without a size, nothing.
class ProgressLog {
 public:
  void piece(std::size_t length, std::optional<std::uint64_t> total) {
    received_ += length;
    if (!total || *total == 0) return;
    const std::uint64_t tenth = std::min<std::uint64_t>(received_ * 10 / *total, 10);
    if (tenth <= logged_tenth_) return;
    logged_tenth_ = tenth;
    log::info(kTarget, "Download progress: {}/{} bytes", received_, *total);
  }

 private:
  std::uint64_t received_ = 0;
  std::uint64_t logged_tenth_ = 0;
};

CommandReply install_release(CommandContext& ctx) {
  log::info(kTarget, "Starting update installation...");
  auto updates = updater::Updater::from_settings(ctx.app.updater_settings());
  if (!updates) return tl::unexpected("Updater not available: " + updates.error());
  // Refused before the manifest or a byte of the release is fetched.
  if (auto installable = updater::installable_here(); !installable) return tl::unexpected(installable.error());
  auto release = updates->check(updater::running_version(ctx.app));
  if (!release) return tl::unexpected("Failed to check for updates: " + release.error());
  if (!*release) return tl::unexpected(std::string("No update available"));

  log::info(kTarget, "Downloading update {}...", (*release)->version);
  ProgressLog progress;
  auto verified = updates->download(
      **release, [&progress](std::size_t length, std::optional<std::uint64_t> total) { progress.piece(length, total); },
      [] { log::info(kTarget, "Download complete, verifying..."); });
  if (!verified) return tl::unexpected("Download failed: " + verified.error());

  log::info(kTarget, "Installing update...");
  if (auto installed = updates->install(std::move(*verified)); !installed)
    return tl::unexpected("Installation failed: " + installed.error());
  log::info(kTarget, "Update installed, restarting app...");
  ctx.app.restart();
  return nlohmann::ordered_json(nullptr);
}

// One installation at a time: a second call while one runs is refused rather than racing it over
// the same executable. The flag lives with the command's body.
CommandBody install_update_body() {
  auto running = std::make_shared<std::atomic<bool>>(false);
  return [running](CommandContext& ctx) -> CommandReply {
    if (running->exchange(true)) return tl::unexpected(std::string("An update is already being installed"));
    struct Clear {
      std::atomic<bool>& flag;
      ~Clear() { flag = false; }
    } clear{*running};
    return install_release(ctx);
  };
}

std::optional<std::string> manifest_url(const AppHandle& app) {
  auto settings = app.updater_settings();
  if (settings.endpoints.empty()) return std::nullopt;
  return settings.endpoints.front();
}

CommandReply check_whats_new(CommandContext& ctx) {
  auto info = maintenance::check_whats_new(*ctx.state->db, updater::running_version(ctx.app), manifest_url(ctx.app));
  if (!info) return tl::unexpected(info.error());
  return to_json(*info);
}

CommandReply dismiss_whats_new(CommandContext& ctx) {
  auto dismissed = maintenance::dismiss_whats_new(*ctx.state->db, updater::running_version(ctx.app));
  if (!dismissed) return tl::unexpected(dismissed.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace

void register_update_commands(CommandTable& table) {
  table.set("get_app_version", get_app_version);
  table.set("check_for_updates", check_for_updates);
  table.set("install_update", install_update_body());
  table.set("check_whats_new", check_whats_new);
  table.set("dismiss_whats_new", dismiss_whats_new);
}

}  // namespace orvane
