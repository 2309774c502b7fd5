#include "shell/process_control.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/executable_replacement.hpp"

namespace orvane::shell {

std::string restart_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>("orvane"));
  args.push_back(nullptr);
  // After an installed update /proc/self/exe still names the replaced file, which would start the
  // old version again: run what is installed at its path now.
  const auto installed = updater::linked_executable();
  const std::string path = installed ? installed->string() : std::string("/proc/self/exe");
  execv(path.c_str(), args.data());
  return std::string("Failed to restart: ") + std::strerror(errno);
}

}  // namespace orvane::shell
