#include "commands/sites/site_commands.hpp"

#include <array>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "replies/site_replies.hpp"
#include "app/app_state.hpp"
#include "base/strict_json.hpp"
#include "wordpress/site_registry.hpp"

namespace orvane {

namespace {

constexpr std::array<const char*, 4> kRequestFields = {"name", "url", "username", "app_password"};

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
  auto added = add_connected_site(*ctx.state, *request);
  if (!added) return tl::unexpected(added.error());
  return to_json(*added);
}

CommandReply test_wp_connection(CommandContext& ctx) {
  auto url = ctx.args.text("url");
  if (!url) return tl::unexpected(url.error());
  auto username = ctx.args.text("username");
  if (!username) return tl::unexpected(username.error());
  auto password = ctx.args.text("appPassword");
  if (!password) return tl::unexpected(password.error());
  return to_json(test_site_connection(*url, *username, *password));
}

CommandReply get_sites(CommandContext& ctx) {
  auto sites = list_site_infos(*ctx.state->db);
  if (!sites) return tl::unexpected(sites.error());
  auto out = nlohmann::ordered_json::array();
  for (const auto& site : *sites) out.push_back(to_json(site));
  return out;
}

CommandReply get_site(CommandContext& ctx) {
  auto id = ctx.args.text("id");
  if (!id) return tl::unexpected(id.error());
  auto site = find_site_info(*ctx.state->db, *id);
  if (!site) return tl::unexpected(site.error());
  if (!*site) return nlohmann::ordered_json(nullptr);
  return to_json(**site);
}

}  // namespace

tl::expected<AddSiteRequest, std::string> read_add_site_request(const nlohmann::json& value) {
  using strict_json::FieldKind;
  static const strict_json::RecordSpec kShape{"struct AddSiteRequest",
                                              {{kRequestFields[0], FieldKind::Text, true},
                                               {kRequestFields[1], FieldKind::Text, true},
                                               {kRequestFields[2], FieldKind::Text, true},
                                               {kRequestFields[3], FieldKind::Text, true}},
                                              kRequestFields.size()};
  // The array form reads its four fields first, so that a wrong element is named before a long array.
  const bool too_long = value.is_array() && value.size() > kRequestFields.size();
  const nlohmann::json& record =
      too_long ? nlohmann::json(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(kRequestFields.size()))
               : value;
  auto fields = strict_json::read_record(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kShape,
                                         strict_json::DuplicateKeys::RefusedRecordFields);
  if (!fields) return tl::unexpected(fields.error());
  if (too_long) return tl::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  auto text = [&](std::size_t i) { return std::get<std::string>(std::move((*fields)[i])); };
  return AddSiteRequest{text(0), text(1), text(2), text(3)};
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
