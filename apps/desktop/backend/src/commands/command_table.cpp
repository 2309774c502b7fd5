#include "commands/command_table.hpp"

#include <limits>

#include <fmt/format.h>

#include "base/json_value_description.hpp"
#include "base/panic.hpp"

namespace orvane {

namespace {

// The base description of an unexpected JSON value (a long string as a bounded excerpt), except the
// float form these texts have always had: fmt's shortest (plain below 1e16, so 1e15 reads
// "1000000000000000.0").
std::string unexpected_value(const nlohmann::json& v) {
  if (v.is_number_float()) {
    std::string text = fmt::format("{}", v.get<double>());
    if (text.find_first_of(".eE") == std::string::npos && text.find_first_of("ni") == std::string::npos)
      text += ".0";
    return fmt::format("floating point `{}`", text);
  }
  return describe_json_value(v);
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_value(v), expected);
}

// A non-negative integer no larger than `max`; `expected` names the kind ("u32", "usize").
tl::expected<std::uint64_t, std::string> read_unsigned(const nlohmann::json& v, std::uint64_t max,
                                                       std::string_view expected) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max)
      return tl::unexpected(fmt::format("invalid value: {}, expected {}", describe_json_unsigned(n), expected));
    return n;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > max)
      return tl::unexpected(fmt::format("invalid value: {}, expected {}", describe_json_integer(n), expected));
    return static_cast<std::uint64_t>(n);
  }
  return tl::unexpected(invalid_type(v, expected));
}

}  // namespace

CommandArgs::CommandArgs(std::string command, const nlohmann::json* object)
    : command_(std::move(command)), object_(object) {}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

namespace {

// The longest text any argument (or any text inside a record argument) may hold. Nothing the window sends is
// near it; far longer texts only fail later with a misleading reason, or echo megabytes into logs.
constexpr std::size_t kMaxArgumentTextBytes = 64 * 1024;

bool holds_overlong_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().size() > kMaxArgumentTextBytes;
  if (v.is_object() || v.is_array())
    for (const auto& item : v)
      if (holds_overlong_text(item)) return true;
  return false;
}

// The value under `key`: null pointer when missing. Error text for a bytes payload or an over-long text.
tl::expected<const nlohmann::json*, std::string> lookup(const CommandArgs& args, const nlohmann::json* object,
                                                        std::string_view key) {
  if (!object) {
    return tl::unexpected(args.invalid(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                         args.command(), key)));
  }
  if (!object->is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto it = object->find(key);
  if (it == object->end()) return static_cast<const nlohmann::json*>(nullptr);
  if (holds_overlong_text(*it))
    return tl::unexpected(args.invalid(key, fmt::format("text longer than {} bytes", kMaxArgumentTextBytes)));
  return &*it;
}
}  // namespace

tl::expected<std::string, std::string> CommandArgs::text(std::string_view key) const {
  auto v = lookup(*this, object_, key);
  if (!v) return tl::unexpected(v.error());
  if (!*v) return tl::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  if (!(*v)->is_string()) return tl::unexpected(invalid(key, invalid_type(**v, "a string")));
  return (*v)->get<std::string>();
}

tl::expected<std::optional<std::string>, std::string> CommandArgs::optional_text(std::string_view key) const {
  auto v = lookup(*this, object_, key);
  if (!v) return tl::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return tl::unexpected(invalid(key, invalid_type(**v, "a string")));
  return std::optional<std::string>((*v)->get<std::string>());
}

tl::expected<std::optional<std::uint32_t>, std::string> CommandArgs::optional_u32(std::string_view key) const {
  auto v = lookup(*this, object_, key);
  if (!v) return tl::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::optional<std::uint32_t>();
  auto n = read_unsigned(**v, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!n) return tl::unexpected(invalid(key, n.error()));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*n));
}

tl::expected<std::optional<std::uint64_t>, std::string> CommandArgs::optional_usize(std::string_view key) const {
  auto v = lookup(*this, object_, key);
  if (!v) return tl::unexpected(v.error());
  if (!*v || (*v)->is_null()) return std::optional<std::uint64_t>();
  auto n = read_unsigned(**v, std::numeric_limits<std::size_t>::max(), "usize");
  if (!n) return tl::unexpected(invalid(key, n.error()));
  return std::optional<std::uint64_t>(*n);
}

tl::expected<std::vector<std::string>, std::string> CommandArgs::text_list(std::string_view key) const {
  auto v = lookup(*this, object_, key);
  if (!v) return tl::unexpected(v.error());
  if (!*v) return tl::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  if (!(*v)->is_array()) return tl::unexpected(invalid(key, invalid_type(**v, "a sequence")));
  std::vector<std::string> out;
  out.reserve((*v)->size());
  for (const auto& item : **v) {
    if (!item.is_string()) return tl::unexpected(invalid(key, invalid_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

tl::expected<nlohmann::json, std::string> CommandArgs::value(std::string_view key) const {
  auto v = lookup(*this, object_, key);
  if (!v) return tl::unexpected(v.error());
  if (!*v) return tl::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return **v;
}

const std::vector<std::string>& CommandTable::names() {
  static const std::vector<std::string> kNames = {
      "greet",
      "add_site",
      "test_wp_connection",
      "get_sites",
      "get_site",
      "delete_site",
      "reset_site_data",
      "crawl_site",
      "get_plugin_status",
      "get_site_profile",
      "get_active_job",
      "get_all_active_jobs",
      "get_finished_jobs",
      "get_site_posts",
      "get_setting",
      "set_setting",
      "get_ai_settings",
      "save_ai_settings",
      "save_api_key",
      "test_api_key",
      "fetch_models",
      "process_and_embed_site",
      "get_processing_status",
      "clear_site_processing",
      "analyze_site",
      "get_opportunities",
      "update_opportunity_status",
      "get_total_opportunities_count",
      "sync_and_analyze_site",
      "preview_opportunity_apply",
      "apply_opportunity",
      "apply_opportunities_batch",
      "run_diagnostics",
      "get_logs",
      "get_all_logs",
      "clear_logs",
      "send_diagnostic_logs",
      "check_for_updates",
      "install_update",
      "get_app_version",
      "check_whats_new",
      "dismiss_whats_new",
  };
  return kNames;
}

bool CommandTable::uses_network(std::string_view name) {
  static const std::vector<std::string_view> kNetwork = {
      "add_site",         "test_wp_connection", "crawl_site",           "get_plugin_status",
      "test_api_key",     "fetch_models",       "process_and_embed_site", "analyze_site",
      "sync_and_analyze_site", "apply_opportunity", "apply_opportunities_batch", "run_diagnostics",
      "send_diagnostic_logs",  "check_for_updates", "install_update", "check_whats_new",
  };
  for (auto n : kNetwork) {
    if (n == name) return true;
  }
  return false;
}

bool CommandTable::receives_state(std::string_view name) {
  static const std::vector<std::string_view> kStateless = {
      "greet",     "test_wp_connection", "test_api_key",    "get_logs",       "get_all_logs",
      "clear_logs", "check_for_updates", "install_update", "get_app_version",
  };
  for (auto n : kStateless) {
    if (n == name) return false;
  }
  return true;
}

CommandTable::CommandTable() {
  for (const auto& name : names()) {
    bodies_.emplace_back(name, [name](CommandContext&) -> CommandReply {
      return tl::unexpected(fmt::format("{} is not available in this build", name));
    });
  }
}

void CommandTable::set(std::string_view name, CommandBody body) {
  for (auto& [n, b] : bodies_) {
    if (n == name) {
      b = std::move(body);
      return;
    }
  }
  panic(fmt::format("unknown command {}", name));
}

const CommandBody* CommandTable::find(std::string_view name) const {
  for (const auto& [n, b] : bodies_) {
    if (n.size() == name.size() && n == name) return &b;
  }
  return nullptr;
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_setting_commands(t);
    register_site_commands(t);
    register_crawl_commands(t);
    register_ai_settings_commands(t);
    register_maintenance_commands(t);
    register_processing_commands(t);
    register_opportunity_commands(t);
    register_apply_commands(t);
    register_sync_commands(t);
    return t;
  }();
  return table;
}

}  // namespace orvane
