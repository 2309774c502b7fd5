#include "storage/secrets.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/bounded_excerpt.hpp"
#include "logging/logger.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/statement.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = "orvane_lib::storage::secrets";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kUserAttribute = "username";
// Every site's password entry is this prefix and the site id.
constexpr std::string_view kPasswordPrefix = "wp_password_";

const SecretSchema* keychain_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.orvane.desktop.Secret";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string error_message(const GError* error) {
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

// The credential store's value of the entry: none when it has no such entry; an error text when
// the store cannot be asked.
tl::expected<std::optional<std::string>, std::string> keychain_read(std::string_view service_name, const std::string& name) {
  const std::string service(service_name);
  GError* raw_error = nullptr;
  gchar* secret = secret_password_lookup_sync(keychain_schema(), nullptr, &raw_error, kServiceAttribute,
                                              service.c_str(), kUserAttribute, name.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) {
    if (secret) secret_password_free(secret);
    return tl::unexpected(error_message(error.get()));
  }
  if (!secret) return std::optional<std::string>();
  std::string value(secret);
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

tl::expected<void, std::string> keychain_write(std::string_view service_name, const std::string& name, const std::string& value) {
  const std::string service(service_name);
  GError* raw_error = nullptr;
  const std::string label = fmt::format("{} ({})", name, service);
  const gboolean stored =
      secret_password_store_sync(keychain_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                 &raw_error, kServiceAttribute, service.c_str(), kUserAttribute, name.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return tl::unexpected(error_message(error.get()));
  if (!stored) return tl::unexpected(std::string("the credential store refused the entry"));
  return {};
}

tl::expected<void, std::string> keychain_delete(std::string_view service_name, const std::string& name) {
  const std::string service(service_name);
  GError* raw_error = nullptr;
  secret_password_clear_sync(keychain_schema(), nullptr, &raw_error, kServiceAttribute, service.c_str(),
                             kUserAttribute, name.c_str(), nullptr);
  ErrorPtr error(raw_error);
  if (error) return tl::unexpected(error_message(error.get()));
  return {};
}

// The read-back of a value just written, through a fresh lookup.
tl::expected<std::optional<std::string>, std::string> keychain_read_back(std::string_view service, const std::string& name) {
#ifdef ORVANE_TESTING
  // Test builds can make one entry's read-back fail, a fault the real store gives only rarely.
  if (const char* failing = std::getenv("ORVANE_TEST_SECRET_READBACK_FAILS"); failing && name == failing)
    return tl::unexpected(std::string("read-back fault injected by the test"));
#endif
  return keychain_read(service, name);
}

// Writes the value and reads it back through a fresh lookup; the error is the reason only. When
// the read-back fails the store is left as it was before the call: the value it held is written
// back, or the new entry removed when it held none (a wrong value in the store would shadow the
// settings row, and the previous secret must not be lost).
tl::expected<void, std::string> keychain_store_verified(std::string_view service, const std::string& name, const std::string& value) {
  // The store takes C strings: a NUL would cut the value short.
  if (value.find('\0') != std::string::npos) {
    return tl::unexpected(std::string("the value contains a NUL character"));
  }
  auto previous = keychain_read(service, name);
  if (!previous) return tl::unexpected("its current value could not be read: " + previous.error());
  auto written = keychain_write(service, name, value);
  if (!written) return written;
  auto read_back = keychain_read_back(service, name);
  if (read_back && read_back->has_value() && **read_back == value) return {};

  auto restored = previous->has_value() ? keychain_write(service, name, **previous) : keychain_delete(service, name);
  if (!restored) {
    log::warn(kTarget, "Secret '{}' could not be put back as it was after a failed store: {}", name, restored.error());
  }
  if (!read_back) return tl::unexpected("it could not be read back: " + read_back.error());
  return tl::unexpected(std::string("the stored value did not read back unchanged"));
}

// A plain value found in the settings table goes into the credential store; the row then gets the
// marker, but only if it still holds that plain value (a concurrent set_secret wins).
void move_plain_secret_to_keychain(DbConnection& db, std::string_view service, const std::string& name, const std::string& plain) {
  auto stored = keychain_store_verified(service, name, plain);
  if (!stored) {
    log::warn(kTarget, "Secret '{}' is stored in the settings table; moving it to the keychain failed: {}", name,
              stored.error());
    return;
  }
  auto replaced = execute(db, "UPDATE settings SET value = ?1 WHERE key = ?2 AND value = ?3", kKeychainMarker, name,
                          plain);
  if (!replaced) {
    log::warn(kTarget, "Secret '{}' copied to keychain, but its settings row could not be replaced: {}", name,
              replaced.error().description());
    return;
  }
  log::info(kTarget, "Secret '{}' moved from the settings table to the keychain", name);
}

}  // namespace


std::string api_key_entry(std::string_view provider) { return fmt::format("{}_api_key", provider); }

std::string wp_password_entry(std::string_view site_id) { return fmt::format("{}{}", kPasswordPrefix, site_id); }

bool is_secret_marker(std::string_view value) { return value == kKeychainMarker; }

bool is_secret_entry_name(std::string_view key) {
  constexpr std::string_view kApiKeySuffix = "_api_key";
  return (key.size() > kApiKeySuffix.size() && key.substr(key.size() - kApiKeySuffix.size()) == kApiKeySuffix) ||
         key.substr(0, kPasswordPrefix.size()) == kPasswordPrefix;
}

TextResult<std::optional<std::string>> get_secret(DbConnection& db, std::string_view service, std::string_view name_view) {
  const std::string name(name_view);
  // A store that cannot be asked is no error here: the settings table decides.
  auto from_keychain = keychain_read(service, name);
  if (from_keychain && from_keychain->has_value()) return std::move(*from_keychain);

  auto row = get_setting_value(db, name);
  if (!row) return tl::unexpected(db_error_text(row.error()));
  if (!row->has_value() || (*row)->empty()) return std::optional<std::string>();
  if (is_secret_marker(**row)) {
    log::warn(kTarget, "Secret '{}' marked as keychain but not found", name);
    return std::optional<std::string>();
  }
  // Stored in the clear by an earlier version: still readable, and moved on this read.
  move_plain_secret_to_keychain(db, service, name, **row);
  return std::move(*row);
}

TextResult<void> set_secret(DbConnection& db, std::string_view service, std::string_view name_view, std::string_view value) {
  const std::string name(name_view);
  auto stored = keychain_store_verified(service, name, std::string(value));
  if (!stored) {
    log::warn(kTarget, "Failed to store secret '{}' in keychain: {}", name, stored.error());
    return tl::unexpected(fmt::format("Could not store secret '{}' in the system keychain: {}", bounded_excerpt(name),
                                      stored.error()));
  }
  auto marked = set_setting_value(db, name, kKeychainMarker);
  if (!marked) return tl::unexpected(db_error_text(marked.error()));
  log::info(kTarget, "Secret '{}' stored in keychain", name);
  return {};
}

TextResult<void> delete_secret(DbConnection& db, std::string_view service, std::string_view name_view) {
  const std::string name(name_view);
  (void)keychain_delete(service, name);
  auto removed = delete_setting_value(db, name);
  if (!removed) return tl::unexpected(db_error_text(removed.error()));
  return {};
}

TextResult<std::optional<std::string>> get_api_key(DbConnection& db, std::string_view service, std::string_view provider) {
  return get_secret(db, service, api_key_entry(provider));
}

bool api_key_stored(DbConnection& db, std::string_view service, std::string_view provider) {
  auto key = get_api_key(db, service, provider);
  return key && key->has_value();
}

TextResult<std::optional<std::string>> get_wp_password(DbConnection& db, std::string_view service, std::string_view site_id) {
  return get_secret(db, service, wp_password_entry(site_id));
}

}  // namespace orvane
