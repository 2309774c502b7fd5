#include "shell/process_control.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::shell {

std::string restart_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>("orvane"));
  args.push_back(nullptr);
  execv("/proc/self/exe", args.data());
  return std::string("Failed to restart: ") + std::strerror(errno);
}

}  // namespace orvane::shell
