#pragma once
// Replacing the installed executable in place, and finding the file to run again afterwards.
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace orvane::updater {

// What `link` (a /proc/<pid>/exe link) points to. Once the file has been replaced the kernel
// adds " (deleted)" to the old file's name; that suffix is dropped, so the result names the file
// now installed there (the one to run again), not the replaced one still running.
tl::expected<std::filesystem::path, std::string> linked_executable(const std::filesystem::path& link = "/proc/self/exe");

// The executable an update replaces: the running one. A test build may name another file through
// ORVANE_TEST_UPDATE_TARGET (an absolute path), so tests never replace their own binary.
tl::expected<std::filesystem::path, std::string> update_target();

// The text of an installation the user may not change (a system package, a read-only folder).
std::string package_managed_text(const std::filesystem::path& target);

// Whether this user can replace `target` in place: not under /usr (the system package manager's,
// even for root, whose updater there would leave the package's records wrong), and the folder
// (for the rename) and the file writable. The refusal is `package_managed_text` for those; another
// failure (the file is missing) says so. Asked before an update is offered or fetched, and again by
// `replace_executable`, so both decide alike.
tl::expected<void, std::string> can_replace(const std::filesystem::path& target);

// Replaces `target` with `bytes` atomically: a new file beside it (same folder, so the rename
// stays on one file system), written and flushed to disk, given the target's permission bits,
// then renamed over the target, and the folder flushed. A process running the old file keeps
// running it. On every failure the new file is removed and the target is left as it was; when
// `can_replace` refuses, nothing is written and the error is its refusal.
tl::expected<void, std::string> replace_executable(const std::filesystem::path& target, std::string_view bytes);

}  // namespace orvane::updater
