#pragma once
// Which addresses the release service may be reached at, and the names of the running platform.
#include <string>
#include <string_view>

namespace orvane::updater {

// Whether the updater, the what's-new notice and the log upload may use `url`: an https address
// with a host. A test build also accepts plain http to this machine with a port
// ("http://127.0.0.1:{port}/…", "http://localhost:{port}/…", "http://[::1]:{port}/…"), for the
// loopback release service of the tests; nothing else travels unencrypted, in any build.
bool is_release_address(std::string_view url);

// A configured release-service address (the manifest, the log upload). A test build may move the
// service to loopback through ORVANE_TEST_RELEASE_SERVICE_URL ("http://127.0.0.1:{port}"): its
// scheme and host then replace those of `configured`, the path stays. Other values are ignored.
std::string release_service_address(std::string_view configured);

// "linux", "x86_64": lower case, as the platform names itself.
std::string_view os_name();
std::string_view arch_name();
// The key of the running platform in the release manifest's "platforms": "linux-x86_64".
std::string platform_key();

}  // namespace orvane::updater
