/*
 * Decides which addresses the updater may contact and names the platform a manifest entry is
 * looked up by. An address goes through two parses: a lenient one that exposes user information,
 * then one of its written form for the scheme and host. The platform names are fixed when the
 * program is compiled, so they describe the build and not the machine it runs on.
 */
#include "updater/release_address.hpp"

#include <cstdlib>

#include "base/url_parts.hpp"

namespace orvane::updater {

bool is_release_address(std::string_view url) {
  // User information as the parser that sends the request reads it, before anything else.
  auto lenient = parse_url(url);
  if (!lenient || lenient->has_user_info) return false;
#ifdef ORVANE_TESTING
  if (is_loopback_http_url(url)) return true;
#endif
  // libcurl also reads "https:/host" and decodes escapes in the host; a release address is neither.
  auto parts = parse_url(url, {.written_form = true});
  return parts && parts->scheme == "https" && host_key(*parts, kSiteHost);
}

std::string release_service_address(std::string_view configured) {
#ifdef ORVANE_TESTING
  if (const char* base = std::getenv("ORVANE_TEST_RELEASE_SERVICE_URL"); base && is_loopback_http_url(base)) {
    std::string_view service(base);
    while (service.ends_with('/')) service.remove_suffix(1);
    const auto scheme = configured.find("://");
    // The search starts behind "://", so those two slashes are not taken for the path: of a
    // configured https address ending in /a/b, only /a/b is kept. Without a scheme or a path the
    // result is the service followed by "/".
    const auto path = scheme == std::string_view::npos ? std::string_view::npos : configured.find('/', scheme + 3);
    return std::string(service) + std::string(path == std::string_view::npos ? std::string_view("/") : configured.substr(path));
  }
#endif
  return std::string(configured);
}

std::string_view os_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

std::string_view arch_name() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

std::string platform_key() { return std::string(os_name()) + "-" + std::string(arch_name()); }

}  // namespace orvane::updater
