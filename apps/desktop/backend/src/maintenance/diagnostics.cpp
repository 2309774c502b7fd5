/*
 * Tests the configured AI provider, the vector store and each WordPress site, and returns the
 * outcomes as one counted list. run_diagnostics reads the settings and calls the check functions
 * one after another; each adds exactly one entry to the shared Checks, whatever its outcome. A
 * failed check is therefore part of a successful result, and only an unreadable provider setting
 * or site list ends the run with an error. The result carries error texts in full, while errors
 * from providers and sites are logged through without_response_body. Several checks send real
 * requests, so the run blocks for as long as they take together.
 */
#include "maintenance/diagnostics.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <optional>

#include <fmt/format.h>

#include "ai/ai_settings.hpp"
#include "ai/factory.hpp"
#include "ai/ollama.hpp"
#include "ai/provider.hpp"
#include "logging/logger.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "vector/store.hpp"
#include "wordpress/client.hpp"

namespace orvane::maintenance {

namespace {

constexpr const char* kTarget = kDiagnosticsLogTarget;
using Clock = std::chrono::steady_clock;

// The run's checks, each appended the moment its outcome is known.
class Checks {
 public:
  // Measures from `started` to now, so a check must take its start time before doing any work. The
  // steady clock keeps the figure right when the system time is changed during a request.
  void add(std::string name, const char* status, std::string message, Clock::time_point started) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    add_untimed(std::move(name), status, std::move(message), static_cast<std::uint64_t>(elapsed.count()));
  }
  // For outcomes known without any work to measure, which report 0 ms.
  void add_untimed(std::string name, const char* status, std::string message, std::uint64_t ms = 0) {
    result_.checks.push_back({std::move(name), status, std::move(message), ms});
  }
  // Counts the entries and moves the result out, so it is called once, on an rvalue, after the
  // last check. Only the exact words "pass", "fail" and "skip" are counted; an entry with another
  // status would stay in the list but be missing from the totals.
  DiagnosticsResult finish() && {
    for (const auto& c : result_.checks) {
      if (c.status == "pass") ++result_.passed;
      else if (c.status == "fail") ++result_.failed;
      else if (c.status == "skip") ++result_.skipped;
    }
    return std::move(result_);
  }

 private:
  DiagnosticsResult result_;
};

// Looks for a stored key first, then tries it with one small request to the provider, so a pass
// means that the provider accepted the request and not merely that a key exists.
void check_api_key(Checks& checks, DbConnection& db, std::string_view service, ai::ProviderKind kind) {
  const auto started = Clock::now();
  if (kind == ai::ProviderKind::Ollama) {
    checks.add("AI API Key", "skip", "Ollama doesn't require an API key", started);
    return;
  }
  // The lower-case word names the stored key and appears in the log; the label made from it is
  // only for the messages shown in the result.
  const std::string word(ai::provider_word(kind));
  const std::string label = capitalize_first(word);
  if (!api_key_stored(db, service, word)) {
    checks.add("AI API Key", "fail", fmt::format("No API key configured for {}", label), started);
    return;
  }
  auto key = get_api_key(db, service, word);
  // The lookup has two layers, whether reading worked and whether there was a key; both are tested
  // before the double dereference.
  const std::string key_text = key && *key ? **key : std::string();
  auto provider = ai::create_provider_with_key(kind, key_text);
  // Starts out as success, so the branches below only have to store an error.
  tl::expected<void, std::string> outcome;
  // Anthropic is tried with a text reply because its embeddings depend on a separate Voyage key,
  // which would make this a test of the wrong key.
  if (kind == ai::ProviderKind::Anthropic) {
    auto reply = provider->generate("Say 'ok'");
    if (!reply) outcome = tl::unexpected(std::move(reply.error()));
  } else {
    auto reply = provider->embed({"test"});
    if (!reply) outcome = tl::unexpected(std::move(reply.error()));
  }
  if (outcome) {
    log::info(kTarget, "Diagnostics: AI API key valid for {}", word);
    checks.add("AI API Key", "pass", fmt::format("{} API key is valid", label), started);
  } else {
    log::warn(kTarget, "Diagnostics: AI API key test failed for {}: {}", word, without_response_body(outcome.error()));
    checks.add("AI API Key", "fail", fmt::format("{} API key test failed: {}", label, outcome.error()), started);
  }
}

// Embeds one short text with the user's own models and compares the length of the vector with what
// the provider declares. Unlike check_api_key it builds the provider through create_provider, so
// set-up errors show up here as well.
void check_embedding(Checks& checks, DbConnection& db, std::string_view service, ai::ProviderKind kind,
                     const std::optional<std::string>& embedding_model, const std::optional<std::string>& chat_model) {
  const auto started = Clock::now();
  ai::AiConfig config;
  config.kind = kind;
  config.embedding_model = embedding_model;
  config.chat_model = chat_model;
  auto provider = ai::create_provider(std::move(config), db, service);
  if (!provider) {
    checks.add("Embedding", "fail", "Provider setup failed: " + provider.error(), started);
    return;
  }
  auto vectors = (*provider)->embed({"diagnostic test"});
  if (!vectors) {
    log::warn(kTarget, "Diagnostics: Embedding test failed: {}", without_response_body(vectors.error()));
    checks.add("Embedding", "fail", "Embedding failed: " + vectors.error(), started);
    return;
  }
  // Must come before front(), which is undefined on an empty vector.
  if (vectors->empty()) {
    checks.add("Embedding", "fail", "Provider returned empty embeddings", started);
    return;
  }
  const std::size_t got = vectors->front().size();
  const std::size_t expected = (*provider)->dimension();
  // A reply of the wrong length is a failure although the request worked: 768 values where the
  // provider declares 1536 gives "Dimension mismatch: got 768 but expected 1536".
  if (got != expected) {
    log::warn(kTarget, "Diagnostics: Embedding dimension mismatch: got {} expected {}", got, expected);
    checks.add("Embedding", "fail", fmt::format("Dimension mismatch: got {} but expected {}", got, expected), started);
    return;
  }
  log::info(kTarget, "Diagnostics: Embedding round-trip OK (dim={})", got);
  checks.add("Embedding", "pass", fmt::format("Embedding works (dimension: {})", got), started);
}

// Sends no request: a pass says only that a key is stored, not that it works.
void check_voyage_key(Checks& checks, DbConnection& db, std::string_view service) {
  const auto started = Clock::now();
  if (api_key_stored(db, service, "voyage")) {
    log::info(kTarget, "Diagnostics: Voyage API key present");
    checks.add("Voyage API Key", "pass", "Voyage AI key configured for embeddings", started);
  } else {
    log::warn(kTarget, "Diagnostics: Voyage API key missing (required for Anthropic embeddings)");
    checks.add("Voyage API Key", "fail", "Voyage AI key not configured. Required for Anthropic embeddings.", started);
  }
}

void check_ollama_server(Checks& checks, const std::optional<std::string>& embedding_model,
                         const std::optional<std::string>& chat_model) {
  const auto started = Clock::now();
  const ai::OllamaProvider ollama(std::nullopt, embedding_model, chat_model);
  auto healthy = ollama.health_check();
  if (healthy) {
    log::info(kTarget, "Diagnostics: Ollama server is reachable");
    checks.add("Ollama Server", "pass", "Ollama server is running and reachable", started);
  } else if (healthy.error() == ai::kOllamaNotRunning) {
    log::warn(kTarget, "Diagnostics: Ollama server not reachable");
    checks.add("Ollama Server", "fail", "Ollama server is not running. Please start Ollama.", started);
  } else {
    // It answered, so it runs: what it answered is what is wrong.
    log::warn(kTarget, "Diagnostics: Ollama server answered with an error: {}", without_response_body(healthy.error()));
    checks.add("Ollama Server", "fail", healthy.error(), started);
  }
}

// Opens the store with the dimension that the saved settings call for, so a pass covers the
// pairing of the two and not just the files on disk.
void check_vector_store(Checks& checks, DbConnection& db,
                        const tl::expected<std::filesystem::path, std::string>& app_data_dir) {
  const auto started = Clock::now();
  const auto dimension = static_cast<std::uint32_t>(ai::embedding_dimension(db));
  // A missing app data directory is turned into a vector store error, so that both kinds of
  // failure go through the one error path below.
  AppResult<vector::VectorStore> store = app_data_dir
                                             ? vector::open_vector_store(*app_data_dir, dimension, false)
                                             : tl::unexpected(AppError::vector_store("No app data dir: " + app_data_dir.error()));
  if (store) {
    log::info(kTarget, "Diagnostics: Vector store OK (dim={})", dimension);
    checks.add("Vector Store", "pass", fmt::format("Vector store accessible (dimension: {})", dimension), started);
    return;
  }
  const std::string& cause = store.error().text();
  // The state before the first sync is recognised by these words in the error text. If the wording
  // changes where the error is made, a new installation would show a failure here instead of a
  // skip.
  if (cause.find("not initialized") != std::string::npos) {
    checks.add("Vector Store", "skip", "No vector store yet \xE2\x80\x94 will be created on first sync", started);
    return;
  }
  log::warn(kTarget, "Diagnostics: Vector store error: {}", cause);
  checks.add("Vector Store", "fail", "Vector store error: " + cause, started);
}

// The site's password, or none when it cannot be read.
std::optional<std::string> site_password(DbConnection& db, std::string_view service, const Site& site) {
  auto password = get_secret(db, service, wp_password_entry(site.id));
  // A failed read and an absent entry are treated alike; both layers must hold a value before the
  // move below.
  if (!password || !*password) return std::nullopt;
  return std::move(**password);
}

// Logs in to the site with its stored credentials. A missing password is a failure here but only a
// skip in check_plugin, so one lost password is not counted as two failures.
void check_wordpress(Checks& checks, DbConnection& db, std::string_view service, const Site& site) {
  const auto started = Clock::now();
  const std::string name = "WordPress: " + site.name;
  auto password = site_password(db, service, site);
  if (!password) {
    checks.add(name, "fail", "Password not found. Delete and re-add the site.", started);
    return;
  }
  auto user = WpClient(site.base_url, site.username, *password).test_connection();
  if (user) {
    log::info(kTarget, "Diagnostics: WordPress auth OK for {} (user: {})", site.name, user->name);
    checks.add(name, "pass", "Authenticated as " + user->name, started);
  } else {
    log::warn(kTarget, "Diagnostics: WordPress auth failed for {}: {}", site.name, without_response_body(user.error()));
    checks.add(name, "fail", user.error(), started);
  }
}

// Has no failing outcome, since the plugin is optional: an unreadable password, an unreachable
// endpoint and an absent plugin are all skips, and only a plugin that answers is a pass.
void check_plugin(Checks& checks, DbConnection& db, std::string_view service, const Site& site) {
  const auto started = Clock::now();
  const std::string name = "Orvane Helper: " + site.name;
  auto password = site_password(db, service, site);
  if (!password) {
    checks.add(name, "skip", "Cannot check - site credentials unavailable.", started);
    return;
  }
  auto reply = WpClient(site.base_url, site.username, *password).check_plugin();
  if (!reply) {
    log::warn(kTarget, "Diagnostics: Orvane Helper probe failed for {}: {}", site.name, without_response_body(reply.error()));
    checks.add(name, "skip", "Could not reach plugin endpoint: " + reply.error(), started);
    return;
  }
  // The request worked but returned no plugin data, which differs from the error handled above.
  if (!*reply) {
    checks.add(name, "skip",
               "Plugin not installed. Recommended for page builder support and future native integrations.", started);
    return;
  }
  const std::string version = (*reply)->plugin_version.value_or("unknown");
  // The suffix brings its own leading space, so the texts below read properly with or without it:
  // "Plugin v1.2 installed with Bricks support" or "Plugin v1.2 installed".
  const char* suffix = (*reply)->capabilities.supports_bricks ? " with Bricks support" : "";
  log::info(kTarget, "Diagnostics: Orvane Helper v{} on {}{}", version, site.name, suffix);
  checks.add(name, "pass", fmt::format("Plugin v{} installed{}", version, suffix), started);
}

}  // namespace

// Maps the first character, not the first byte, to upper case and leaves the rest alone: "openai"
// becomes "Openai". The result can be longer than the input, as the full mapping turns "ß" into
// "SS".
std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // U8_NEXT works with 32-bit offsets; the clamp loses nothing because only the first character is
  // read.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t end = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, end, length, c);
  if (c < 0) return std::string(text);  // not UTF-8 at the start: nothing to map
  std::string first;
  // The root locale makes the result the same on every machine; under Turkish rules "i" would
  // become a dotted capital.
  icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(first);
  // U8_NEXT left `end` just past the first character, so the remainder starts on a character
  // boundary.
  return first + std::string(text.substr(static_cast<std::size_t>(end)));
}

// Finds a status in the form "(401 Unauthorized): " and replaces everything after it. "Failed (401
// Unauthorized): abc" becomes "Failed (401 Unauthorized): [response body not logged]". Text
// without such a status comes back unchanged, so a client that words its errors differently needs
// a matching change here.
std::string without_response_body(std::string_view error) {
  // Tries each opening bracket in turn, so an earlier one without a status, as in "Call (retry)
  // failed (500 Error): abc", is passed over.
  for (std::size_t open = error.find('('); open != std::string_view::npos; open = error.find('(', open + 1)) {
    const std::string_view rest = error.substr(open + 1);
    // The length test comes first because the others read rest[0] to rest[3].
    if (rest.size() < 4 || !std::isdigit(static_cast<unsigned char>(rest[0])) ||
        !std::isdigit(static_cast<unsigned char>(rest[1])) || !std::isdigit(static_cast<unsigned char>(rest[2])) ||
        rest[3] != ' ')
      continue;
    const auto close = error.find("): ", open);
    if (close == std::string_view::npos) return std::string(error);
    const std::size_t body = close + 3;
    // Nothing follows the status, so there is no body to replace and no note is added.
    if (body >= error.size()) return std::string(error);
    return std::string(error.substr(0, body)) + "[response body not logged]";
  }
  return std::string(error);
}

TextResult<DiagnosticsResult> run_diagnostics(const tl::expected<std::filesystem::path, std::string>& app_data_dir,
                                              DbConnection& db, std::string_view secret_service) {
  log::info(kTarget, "Running diagnostics...");
  Checks checks;

  // Only the provider's read error stops the run; a model that cannot be read counts as absent.
  const auto saved = ai::load_ai_settings(db);
  // Returns before any check has run, because the provider decides which AI checks apply.
  if (saved.provider_error) return tl::unexpected(db_error_text(*saved.provider_error));
  const std::string provider_text = saved.provider_word();
  const auto& embedding_model = saved.embedding_model;
  const auto& chat_model = saved.chat_model;

  // An unknown provider costs only the AI checks; the vector store and the sites are still tested.
  if (auto kind = ai::parse_provider(provider_text); !kind) {
    checks.add_untimed("AI Provider", "fail", "Unknown AI provider: " + provider_text);
  } else {
    check_api_key(checks, db, secret_service, *kind);
    check_embedding(checks, db, secret_service, *kind, embedding_model, chat_model);
    if (*kind == ai::ProviderKind::Anthropic) check_voyage_key(checks, db, secret_service);
    if (*kind == ai::ProviderKind::Ollama) check_ollama_server(checks, embedding_model, chat_model);
  }

  check_vector_store(checks, db, app_data_dir);

  auto sites = list_sites(db);
  // Returning here also drops the entries collected so far.
  if (!sites) return tl::unexpected(db_error_text(sites.error()));
  if (sites->empty()) {
    // This single entry stands for both the login and the plugin checks.
    checks.add_untimed("WordPress", "skip", "No sites configured");
  } else {
    // Two passes group the list by kind: sites A and B give both logins first, then both plugin
    // entries. Each pass reads the password again.
    for (const auto& site : *sites) check_wordpress(checks, db, secret_service, site);
    for (const auto& site : *sites) check_plugin(checks, db, secret_service, site);
  }

  // finish() empties the collector, so nothing may be added to it after this.
  DiagnosticsResult result = std::move(checks).finish();
  log::info(kTarget, "Diagnostics complete: {} passed, {} failed, {} skipped", result.passed, result.failed,
            result.skipped);
  return result;
}

}  // namespace orvane::maintenance
