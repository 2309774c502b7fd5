// The companion plugin's endpoints, as methods of WpClient.
#include <fmt/format.h>

#include "wordpress/client.hpp"

namespace orvane {

namespace {

// 404 means absent; 2xx decodes the record; anything else is a status error.
template <class Reader>
auto read_optional(const WpClient& client, const WpResult<http::Response>& response, std::string_view label,
                   Reader reader) -> WpResult<std::optional<typename decltype(reader(nlohmann::json()))::value_type>> {
  // A failed request keeps its own error; only a reply that arrived has its status examined.
  if (!response) return tl::unexpected(response.error());
  // Tested ahead of the success check, which would otherwise turn a 404 into a status error.
  if (response->status == 404) return std::nullopt;
  if (!response->success()) return tl::unexpected(client.status_error(*response, label));
  auto record = wp::decode_body(response->body, reader);
  if (!record) return tl::unexpected(record.error());
  // The result has two layers: the outer one tells whether the exchange worked, the inner one
  // whether the endpoint answered with something other than 404.
  return std::move(*record);
}

}  // namespace

// An empty optional means the route answered 404, so callers must test both layers before reading
// the record.
WpResult<std::optional<PluginCheckResponse>> WpClient::check_plugin() const {
  constexpr const char* label = "Checking Orvane Helper plugin";
  return read_optional(*this, send_request(request("GET", "/wp-json/orvane/v1/check"), label), label,
                       wp::read_plugin_check);
}

WpResult<std::optional<BuilderContentResponse>> WpClient::get_builder_content(std::int64_t post_id) const {
  constexpr const char* label = "Fetching builder content";
  return read_optional(*this,
                       send_request(request("GET", fmt::format("/wp-json/orvane/v1/posts/{}/content", post_id)), label),
                       label, wp::read_builder_content);
}

// Unlike the two reads above, a 404 here is reported as a status error, because an insertion has
// no meaningful "absent" result.
WpResult<InsertLinkResponse> WpClient::insert_builder_link(std::int64_t post_id, const std::string& keyword,
                                                           const std::string& target_url,
                                                           std::int64_t occurrence) const {
  constexpr const char* label = "Inserting builder link";
  auto r = request("POST", fmt::format("/wp-json/orvane/v1/posts/{}/insert-link", post_id));
  // WordPress parses a REST body as JSON parameters only when the request declares this content
  // type.
  r.headers.emplace_back("Content-Type", "application/json");
  // The replace handler writes U+FFFD for ill-formed UTF-8 in the keyword or URL; the default
  // handler would throw instead.
  r.body = wp::to_json(InsertLinkRequest{keyword, target_url, occurrence})
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto response = send_request(std::move(r), label);
  if (!response) return tl::unexpected(response.error());
  if (!response->success()) return tl::unexpected(status_error(*response, label));
  return wp::decode_body(response->body, wp::read_insert_link);
}

}  // namespace orvane
