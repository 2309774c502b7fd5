/*
 * Registers a shell script as the desktop's handler for four URL schemes and reads back what the
 * script logged. The constructor writes the script, the .desktop entry that runs it and the
 * defaults list that selects the entry. The two folders it is given have to be the data and config
 * homes the process uses, which use_private_home sets to root/data and root/config.
 */
#include "support/desktop_handler_fake.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace orvane::testing {

namespace fs = std::filesystem;

DesktopHandlerFake::DesktopHandlerFake(const fs::path& data_home, const fs::path& config_home)
    : log_(data_home / "opened-urls.txt") {
  fs::create_directories(data_home / "applications");
  fs::create_directories(config_home);
  const fs::path script = data_home / "record-url.sh";
  {
    std::ofstream out(script);
    // Appends one line per address. The log path sits in single quotes, so data_home must not
    // contain one.
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log_.string() << "'\n";
  }
  // A newly written file is not executable, and the Exec line runs the script directly.
  fs::permissions(script, fs::perms::owner_all);
  {
    std::ofstream out(data_home / "applications" / "orvane-test-opener.desktop");
    out << "[Desktop Entry]\nType=Application\nName=Recording opener\nNoDisplay=true\n"
        << "Exec=" << script.string() << " %u\n"
        << "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;\n";
  }
  std::ofstream out(config_home / "mimeapps.list");
  out << "[Default Applications]\n";
  for (const char* scheme : {"http", "https", "mailto", "tel"}) {
    out << "x-scheme-handler/" << scheme << "=orvane-test-opener.desktop\n";
  }
}

std::vector<std::string> DesktopHandlerFake::opened() const {
  std::vector<std::string> lines;
  // Before the first address there is no log file; the open fails and the result is empty.
  std::ifstream in(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void use_private_home(const fs::path& root) {
  const struct {
    const char* name;
    const char* dir;
  } vars[] = {{"HOME", "home"},          {"XDG_DATA_HOME", "data"},    {"XDG_CONFIG_HOME", "config"},
              {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"}};
  for (const auto& v : vars) {
    const fs::path dir = root / v.dir;
    fs::create_directories(dir);
    ::setenv(v.name, dir.c_str(), 1);
  }
  ::chmod((root / "runtime").c_str(), 0700);
}

}  // namespace orvane::testing
