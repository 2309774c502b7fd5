#include "commands/sites/site_commands.hpp"

#include <array>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "replies/site_replies.hpp"
#include "app/app_state.hpp"
#include "logging/logger.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "wordpress/client.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = kSitesLogTarget;
constexpr const char* kPasswordMarker = "[stored]";
constexpr std::array<const char*, 4> kRequestFields = {"name", "url", "username", "app_password"};

// How the JSON reader names a value it did not expect.
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case nlohmann::json::value_t::string: return fmt::format("string {}", v.dump());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "bytes";
  }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

SiteInfo site_info(const Site& site, std::int64_t post_count) {
  return SiteInfo{site.id, site.name, site.base_url, site.username, site.last_crawl_at, site.created_at, post_count};
}

std::int64_t post_count_or_zero(DbConnection& db, const std::string& site_id) {
  auto count = count_site_posts(db, site_id);
  return count ? *count : 0;
}

// The `request` argument in any of its JSON forms (object or array); its reader names the reason.
tl::expected<AddSiteRequest, std::string> add_site_request(const CommandArgs& args) {
  constexpr const char* key = "request";
  auto value = args.value(key);
  if (!value) return tl::unexpected(value.error());
  auto request = read_add_site_request(*value);
  if (!request) return tl::unexpected(args.invalid(key, request.error()));
  return request;
}

CommandReply add_site(CommandContext& ctx) {
  auto request = add_site_request(ctx.args);
  if (!request) return tl::unexpected(request.error());

  const WpClient client(request->url, request->username, request->app_password);
  if (auto user = client.test_connection(); !user) return tl::unexpected(fmt::format("Connection failed: {}", user.error()));

  DbConnection& db = *ctx.state->db;
  const std::string id = new_uuid_v4();
  const std::string entry = wp_password_entry(id);
  if (auto stored = set_secret(db, ctx.state->secret_service, entry, request->app_password); !stored) return tl::unexpected(stored.error());
  log::info(kTarget, "Password stored for site: {}", id);

  Site site;
  site.id = id;
  site.name = request->name;
  site.base_url = client.base_url();
  site.username = request->username;
  site.app_password_encrypted = kPasswordMarker;
  site.created_at = utc_now_rfc3339();
  if (auto inserted = insert_site(db, site); !inserted) {
    // Without its row nothing can ever reach or remove this password again.
    if (auto removed = delete_secret(db, ctx.state->secret_service, entry); !removed)
      log::warn(kTarget, "Failed to delete password for site {}: {}", id, removed.error());
    return tl::unexpected(db_error_text(inserted.error()));
  }
  return to_json(site_info(site, 0));
}

CommandReply test_wp_connection(CommandContext& ctx) {
  auto url = ctx.args.text("url");
  if (!url) return tl::unexpected(url.error());
  auto username = ctx.args.text("username");
  if (!username) return tl::unexpected(username.error());
  auto password = ctx.args.text("appPassword");
  if (!password) return tl::unexpected(password.error());

  ConnectionTestResult result;
  auto user = WpClient(*url, *username, *password).test_connection();
  if (user) {
    result.success = true;
    result.user_name = user->name;
  } else {
    result.error = user.error();
  }
  return to_json(result);
}

CommandReply get_sites(CommandContext& ctx) {
  DbConnection& db = *ctx.state->db;
  auto sites = list_sites(db);
  if (!sites) return tl::unexpected(db_error_text(sites.error()));
  auto out = nlohmann::ordered_json::array();
  for (const auto& site : *sites) out.push_back(to_json(site_info(site, post_count_or_zero(db, site.id))));
  return out;
}

CommandReply get_site(CommandContext& ctx) {
  auto id = ctx.args.text("id");
  if (!id) return tl::unexpected(id.error());
  DbConnection& db = *ctx.state->db;
  auto site = get_site_by_id(db, *id);
  if (!site) return tl::unexpected(db_error_text(site.error()));
  if (!*site) return nlohmann::ordered_json(nullptr);
  return to_json(site_info(**site, post_count_or_zero(db, (*site)->id)));
}

}  // namespace

tl::expected<AddSiteRequest, std::string> read_add_site_request(const nlohmann::json& value) {
  std::array<std::optional<std::string>, 4> fields;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      for (std::size_t i = 0; i < kRequestFields.size(); ++i) {
        if (it.key() != kRequestFields[i]) continue;
        if (!it->is_string()) return tl::unexpected(invalid_type(*it, "a string"));
        fields[i] = it->get<std::string>();
      }
    }
    for (std::size_t i = 0; i < kRequestFields.size(); ++i)
      if (!fields[i]) return tl::unexpected(fmt::format("missing field `{}`", kRequestFields[i]));
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size() && i < kRequestFields.size(); ++i) {
      if (!value[i].is_string()) return tl::unexpected(invalid_type(value[i], "a string"));
      fields[i] = value[i].get<std::string>();
    }
    if (value.size() < kRequestFields.size())
      return tl::unexpected(
          fmt::format("invalid length {}, expected struct AddSiteRequest with 4 elements", value.size()));
    if (value.size() > kRequestFields.size())
      return tl::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  } else {
    return tl::unexpected(invalid_type(value, "struct AddSiteRequest"));
  }
  return AddSiteRequest{std::move(*fields[0]), std::move(*fields[1]), std::move(*fields[2]), std::move(*fields[3])};
}

void register_site_commands(CommandTable& table) {
  table.set("add_site", add_site);
  table.set("test_wp_connection", test_wp_connection);
  table.set("get_sites", get_sites);
  table.set("get_site", get_site);
  register_site_status_commands(table);
  register_site_deletion_commands(table);
}

}  // namespace orvane
