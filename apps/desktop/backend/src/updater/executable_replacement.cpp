#include "updater/executable_replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace orvane::updater {

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string errno_text(int err) { return std::strerror(err); }

bool is_permission_error(int err) { return err == EACCES || err == EPERM || err == EROFS; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the outcome; close errors can be the first sign of a failed write.
  int close_now() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> linked_executable(const std::filesystem::path& link) {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return tl::unexpected(fmt::format("cannot read {}: {}", link.string(), errno_text(errno)));
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
      return std::filesystem::path(path);
    }
    buffer.resize(buffer.size() * 2);
  }
}

tl::expected<std::filesystem::path, std::string> update_target() {
#ifdef ORVANE_TESTING
  if (const char* target = std::getenv("ORVANE_TEST_UPDATE_TARGET"); target && target[0] == '/')
    return std::filesystem::path(target);
#endif
  return linked_executable();
}

std::string package_managed_text(const std::filesystem::path& target) {
  return fmt::format(
      "Orvane is installed at {}, which this user may not change. Please update it through your system's package "
      "manager.",
      target.string());
}

namespace {

bool under_usr(const std::filesystem::path& target) {
  std::error_code ec;
  // Through links, so /bin/orvane on a merged /usr counts as the package's too.
  std::filesystem::path real = std::filesystem::weakly_canonical(target, ec);
  if (ec) real = target.lexically_normal();
  auto it = real.begin();
  return it != real.end() && *it == "/" && ++it != real.end() && *it == "usr";
}

}  // namespace

tl::expected<void, std::string> can_replace(const std::filesystem::path& target) {
  if (under_usr(target)) return tl::unexpected(package_managed_text(target));
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0)
    return tl::unexpected(fmt::format("cannot read {}: {}", target.string(), errno_text(errno)));
  if (!S_ISREG(st.st_mode)) return tl::unexpected(fmt::format("{} is not a regular file", target.string()));
  // The rename needs the folder; a package's file is usually not the user's either.
  const std::filesystem::path dir = target.parent_path();
  if (::access(dir.c_str(), W_OK | X_OK) != 0 || ::access(target.c_str(), W_OK) != 0) {
    if (is_permission_error(errno)) return tl::unexpected(package_managed_text(target));
    return tl::unexpected(fmt::format("cannot write {}: {}", target.string(), errno_text(errno)));
  }
  return {};
}

tl::expected<void, std::string> replace_executable(const std::filesystem::path& target, std::string_view bytes) {
  if (auto replaceable = can_replace(target); !replaceable) return replaceable;
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0)
    return tl::unexpected(fmt::format("cannot read {}: {}", target.string(), errno_text(errno)));
  const std::filesystem::path dir = target.parent_path();

  std::string pattern = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // Close-on-exec: a child started meanwhile must not hold the file open for writing, or running
  // it after the rename would fail with "Text file busy".
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    if (is_permission_error(errno)) return tl::unexpected(package_managed_text(target));
    return tl::unexpected(fmt::format("cannot create a file beside {}: {}", target.string(), errno_text(errno)));
  }
  const std::string temp = pattern;
  // Called right after the failing call, before anything else can change errno.
  auto fail = [&](const char* what) -> tl::expected<void, std::string> {
    const int err = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(fmt::format("{} {}: {}", what, target.string(), errno_text(err)));
  };
  if (!write_all(fd.get(), bytes)) return fail("cannot write the new version of");
  if (::fsync(fd.get()) != 0) return fail("cannot flush to disk the new version of");
  if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return fail("cannot set the permissions of the new version of");
  if (fd.close_now() != 0) return fail("cannot write the new version of");
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("cannot replace");

  // The rename is durable only once the folder's entry is on disk; the new file is in place either way.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) (void)::fsync(dir_fd.get());
  return {};
}

}  // namespace orvane::updater
