#pragma once
// A small W3C WebDriver client over cpp-httplib, and a running WebKitWebDriver whose session
// starts the application in automation mode in a private home.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace orvane::testing {

// Script text that defines `backgroundOf(element)`: {alpha, colour} of the element's computed background
// colour, the alpha from 0 to 1 whatever syntax the engine computes the colour in (a canvas reads it; a
// colour the canvas cannot read gives 0).
inline constexpr const char* kBackgroundOf =
    "const backgroundOf = (e) => {"
    "  const colour = getComputedStyle(e).backgroundColor;"
    "  const c = document.createElement('canvas').getContext('2d');"
    "  c.fillStyle = 'transparent'; c.fillStyle = colour; c.fillRect(0, 0, 1, 1);"
    "  return {alpha: c.getImageData(0, 0, 1, 1).data[3] / 255, colour};"
    "};";

class WebDriverSession {
 public:
  // Starts the driver on a free loopback port with `home` as HOME and XDG root, then opens a
  // session running `app --automation`. Error text when either does not come up in time.
  static tl::expected<std::unique_ptr<WebDriverSession>, std::string> start(const std::string& driver,
                                                                            const std::string& app,
                                                                            const std::filesystem::path& home);
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // One command of the session: the reply's "value", or the WebDriver error text.
  tl::expected<nlohmann::json, std::string> command(const std::string& method, const std::string& path,
                                                    const nlohmann::json& body = nlohmann::json::object());

  tl::expected<nlohmann::json, std::string> execute(const std::string& script,
                                                    const nlohmann::json& args = nlohmann::json::array());
  // The script gets a callback as its last argument; its argument is the result.
  tl::expected<nlohmann::json, std::string> execute_async(const std::string& script,
                                                          const nlohmann::json& args = nlohmann::json::array());
  tl::expected<std::string, std::string> find(const std::string& css);
  tl::expected<void, std::string> click(const std::string& css);
  tl::expected<std::string, std::string> text(const std::string& css);
  tl::expected<std::string, std::string> url();
  // PNG bytes of the web view.
  tl::expected<std::string, std::string> screenshot();

  // Polls `script` (a function body returning a value) until it returns true.
  bool wait_for(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  WebDriverSession(pid_t driver, int port);
  tl::expected<nlohmann::json, std::string> raw(const std::string& method, const std::string& path,
                                                const nlohmann::json& body);

  pid_t driver_;
  int port_;
  std::unique_ptr<httplib::Client> client_;
  std::string session_;
};

}  // namespace orvane::testing
