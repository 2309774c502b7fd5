#pragma once
// The site command groups: management (add, test, list, get), status, deletion and reset.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "wordpress/site_registry.hpp"

namespace orvane {

class CommandTable;

// Reads the record from an object (other keys ignored) or an array of exactly four strings; the
// error is the reason text of the dispatcher's invalid-args message.
tl::expected<AddSiteRequest, std::string> read_add_site_request(const nlohmann::json& value);

void register_site_status_commands(CommandTable& table);    // site_status.cpp
void register_site_deletion_commands(CommandTable& table);  // site_deletion.cpp

}  // namespace orvane
