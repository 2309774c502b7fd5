#pragma once
// Records of the companion plugin's replies ("Orvane Helper", namespace /wp-json/orvane/v1).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/builder_support.hpp"

namespace orvane {

// The "capabilities" object of the plugin's check: the builder flags and two edit permissions.
struct PluginCapabilities : BuilderSupport {
  bool can_edit_posts = false;
  bool can_edit_pages = false;
};

struct PluginCheckResponse {
  bool ok = false;
  std::optional<std::string> plugin_version;
  PluginCapabilities capabilities;
};

struct BuilderContentElement {
  std::string id;
  std::string type;
  std::string text;
};

struct BuilderContentResponse {
  std::int64_t post_id = 0;
  std::string builder;
  std::string plain_text;
  std::int32_t word_count = 0;
  std::vector<BuilderContentElement> elements;
};

struct InsertLinkInsertedAt {
  std::string element_id;
  std::string type;
  std::string field;
};

struct InsertLinkResponse {
  bool success = false;
  std::optional<InsertLinkInsertedAt> inserted_at;
  std::optional<std::int64_t> post_id;
};

// The body of a link insertion.
struct InsertLinkRequest {
  std::string keyword;
  std::string target_url;
  std::int64_t occurrence = 1;
};

namespace wp {

tl::expected<PluginCheckResponse, std::string> read_plugin_check(const nlohmann::json& value);
tl::expected<BuilderContentResponse, std::string> read_builder_content(const nlohmann::json& value);
tl::expected<InsertLinkResponse, std::string> read_insert_link(const nlohmann::json& value);
nlohmann::json to_json(const InsertLinkRequest& request);

}  // namespace wp
}  // namespace orvane
