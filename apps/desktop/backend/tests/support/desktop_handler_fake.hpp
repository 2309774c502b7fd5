#pragma once
// A desktop default handler for http, https, mailto and tel that only records the addresses it
// is given, so tests can see what the link opener handed to the desktop without a browser.
#include <filesystem>
#include <string>
#include <vector>

namespace orvane::testing {

class DesktopHandlerFake {
 public:
  // Writes the handler's .desktop file under `data_home`/applications and makes it the default
  // in `config_home`/mimeapps.list. Must run before the process first asks GIO for a handler.
  DesktopHandlerFake(const std::filesystem::path& data_home, const std::filesystem::path& config_home);

  // Every address handed to the handler so far, in order.
  std::vector<std::string> opened() const;
  const std::filesystem::path& log_path() const { return log_; }

 private:
  std::filesystem::path log_;
};

// Points HOME and the XDG directories at fresh folders below `root` (WebKit and GIO write there).
void use_private_home(const std::filesystem::path& root);

}  // namespace orvane::testing
