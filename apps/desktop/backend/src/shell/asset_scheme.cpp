#include "shell/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "logging/logger.hpp"
#include "shell/app_context.hpp"

namespace orvane::shell {

namespace {

constexpr const char* kTarget = "orvane_lib::shell::assets";

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer table_ptr) {
  const auto& table = *static_cast<const AssetTable*>(table_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The path as written in the address: resolve_asset does its own percent-decoding.
  GUri* parsed = g_uri_parse(uri, GUriFlags(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY), nullptr);
  if (!parsed) {
    finish_not_found(request, uri);
    return;
  }
  const char* host = g_uri_get_host(parsed);
  const bool our_host = host && g_ascii_strcasecmp(host, "localhost") == 0;
  const std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  if (!our_host) {
    finish_not_found(request, uri);
    return;
  }

  auto asset = resolve_asset(table, path);
  if (!asset) {
    log::error(kTarget, "No asset could be served for {}", path);
    finish_not_found(request, uri);
    return;
  }
  auto* body = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  // Without the header fetch() would see no content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable& table) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve, const_cast<AssetTable*>(&table), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace orvane::shell
