#pragma once
// The connected sites: adding one after a live connection test, and their summaries with post counts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "base/app_error.hpp"
#include "replies/site_replies.hpp"
#include "storage/db/connection.hpp"

namespace orvane {

inline constexpr const char* kSitesLogTarget = "orvane_lib::commands::sites";

// The argument record of add_site; its keys are snake_case.
struct AddSiteRequest {
  std::string name;
  std::string url;
  std::string username;
  std::string app_password;
};

// One live connection test: success with the user's name, or the failure's text.
ConnectionTestResult test_site_connection(const std::string& url, const std::string& username,
                                          const std::string& app_password);

// Tests the connection ("Connection failed: {}"), stores the application password in the credential store and
// the site's row (the password is removed again when the row cannot be written: "Database error: {}").
TextResult<SiteInfo> add_connected_site(AppState& state, const AddSiteRequest& request);

// Every site with its post count (0 when the count cannot be read). Error: "Database error: {}".
TextResult<std::vector<SiteInfo>> list_site_infos(DbConnection& db);
// None for an unknown id. Error: "Database error: {}".
TextResult<std::optional<SiteInfo>> find_site_info(DbConnection& db, std::string_view id);

}  // namespace orvane
