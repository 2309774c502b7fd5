#include "wordpress/plugin_cache.hpp"

namespace orvane {

void record_reported_capabilities(const PluginCheckResponse& check, SitePluginCapabilities& cache) {
  const auto& reported = check.capabilities;
  cache.plugin_version = check.plugin_version;
  cache.supports_bricks = reported.supports_bricks;
  cache.supports_elementor = reported.supports_elementor;
  cache.supports_wpbakery = reported.supports_wpbakery;
  cache.supports_beaver = reported.supports_beaver;
  cache.bricks_detected = reported.bricks_detected;
  cache.elementor_detected = reported.elementor_detected;
  cache.wpbakery_detected = reported.wpbakery_detected;
  cache.beaver_detected = reported.beaver_detected;
}

}  // namespace orvane
