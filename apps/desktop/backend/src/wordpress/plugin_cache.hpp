#pragma once
// The site's cache of what the companion plugin reported, written by the crawl and the status check.
#include "storage/db/plugin_capabilities.hpp"
#include "wordpress/plugin_records.hpp"

namespace orvane {

// Copies the plugin's version and builder flags of one check into the cache row.
void record_reported_capabilities(const PluginCheckResponse& check, SitePluginCapabilities& cache);

}  // namespace orvane
