/*
 * Fills a cache row from one plugin check; site id and check time stay the caller's.
 */
#include "wordpress/plugin_cache.hpp"

namespace orvane {

void record_reported_capabilities(const PluginCheckResponse& check, SitePluginCapabilities& cache) {
  cache.plugin_version = check.plugin_version;
  builder_support(cache) = builder_support(check.capabilities);
}

}  // namespace orvane
