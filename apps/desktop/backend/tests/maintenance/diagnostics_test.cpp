// run_diagnostics through the dispatcher, one scenario per row, against loopback fakes of the AI
// vendors and WordPress sites (with the companion plugin), the real credential store and a vector
// store in the fixture's data directory. Every vendor address not served by a fake points at a
// closed loopback port, so nothing leaves the machine.
#include <functional>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "base/identity.hpp"
#include "logging/log_buffer.hpp"
#include "maintenance/diagnostics.hpp"
#include "support/vacant_port.hpp"
#include "support/test_files.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "support/wordpress_fake.hpp"
#include "vector/store.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeFailure;

// One check of the report. The test compares by position, so a row must list its checks in the
// order the command returns them.
struct Expected {
  std::string name;
  std::string status;
  std::string message;
  bool prefix = false;  // the message starts with `message` (the rest is a vendor's or the OS's wording)
};

// The world one row runs in. Its constructor closes off the vendor addresses, then the row's
// arrange step adds settings, keys, fakes and sites; the test body keeps the object alive until
// verify has read the request counts.
class Scenario {
 public:
  explicit Scenario(testing::AppFixture& fx) : fx_(fx), db_(*fx.state->db) {
    const std::string closed = testing::vacant_loopback_url();
    // The five vendor variables get the closed address before a fake exists. A fake created later
    // pushes its own redirect on top, so a vendor the row did not ask for stays unreachable.
    for (const char* var : {"ORVANE_TEST_OPENAI_BASE_URL", "ORVANE_TEST_ANTHROPIC_BASE_URL",
                            "ORVANE_TEST_VOYAGE_BASE_URL", "ORVANE_TEST_GEMINI_BASE_URL", "ORVANE_TEST_OLLAMA_BASE_URL"})
      env_.push_back(std::make_unique<testing::ScopedEnv>(var, closed));
  }
  // A vector's destructor promises no order for its elements, so the loop pops from the back
  // itself. The body runs before the members are destroyed, so the fakes still exist at this
  // point.
  ~Scenario() {
    // Fakes stop before their redirects are undone, newest first.
    while (!env_.empty()) env_.pop_back();
  }

  // ASSERT_TRUE needs a function returning void and leaves just this helper when it fails; the
  // arrange step that called it goes on.
  void setting(const char* key, const char* value) { ASSERT_TRUE(set_setting_value(db_, key, value)); }
  void key(const char* word, const char* value) {
    ASSERT_TRUE(set_secret(db_, kAppIdentifier, api_key_entry(word), value));
  }
  void drop_table(const char* table) { ASSERT_TRUE(execute(db_, std::string("DROP TABLE ") + table)); }
  // The `vectors` directory with an engine in it, as the first embedding step leaves it.
  void create_vector_store() { ASSERT_TRUE(vector::open_vector_store(fx_.data_dir(), 1536, true)); }
  // A plain file where the directory belongs makes opening the store fail, which a missing
  // directory would not: that is reported as a skip.
  void vectors_path_is_a_file() { testing::write_file(fx_.data_dir() / "vectors", "not a directory"); }

  // The default of 1536 is the length expected when no embedding model is set, so rows that want a
  // matching OpenAI answer can leave it out.
  testing::OpenAiFake& openai(std::size_t dimension = 1536) { return fake(openai_, dimension); }
  testing::AnthropicFake& anthropic() { return fake(anthropic_, 8); }
  testing::VoyageFake& voyage(std::size_t dimension) { return fake(voyage_, dimension); }
  testing::GeminiFake& gemini(std::size_t dimension) { return fake(gemini_, dimension); }
  testing::OllamaFake& ollama(std::size_t dimension) { return fake(ollama_, dimension); }

  // A site created at `created_at`, served by a WordPress fake; `password` none: nothing stored.
  testing::WordPressFake& site(const std::string& name, const std::string& created_at,
                               std::optional<std::string> password = "abcd efgh ijkl mnop") {
    // The fake is added before the id is built, so the first site ends in 1, not 0. Up to nine
    // sites the id keeps the 12 digits of a UUID's last group.
    sites_.push_back(std::make_unique<testing::WordPressFake>());
    auto& wp = *sites_.back();
    const std::string id = "00000000-0000-4000-8000-00000000000" + std::to_string(sites_.size());
    // EXPECT_TRUE rather than ASSERT_TRUE, because a method returning a reference cannot use the
    // fatal form.
    EXPECT_TRUE(execute(db_,
                        "INSERT INTO sites (id, name, base_url, username, app_password_encrypted, created_at) "
                        "VALUES (?1, ?2, ?3, 'admin', '[stored]', ?4)",
                        id, name, wp.base_url(), created_at));
    // The row in `sites` exists either way; without this entry the check finds a site whose
    // password is missing.
    if (password) {
      EXPECT_TRUE(set_secret(db_, kAppIdentifier, wp_password_entry(id), *password));
    }
    return wp;
  }

  // Counts AI vendor requests alone. A fake that was not created adds nothing, and WordPress
  // requests are read through sites() instead.
  std::size_t ai_requests() const {
    std::size_t n = 0;
    if (openai_) n += openai_->request_count();
    if (anthropic_) n += anthropic_->request_count();
    if (voyage_) n += voyage_->request_count();
    if (gemini_) n += gemini_->request_count();
    if (ollama_) n += ollama_->request_count();
    return n;
  }
  // In the order of the site() calls, so index 0 is the first site a row added, whatever its
  // created_at says.
  const std::vector<std::unique_ptr<testing::WordPressFake>>& sites() const { return sites_; }

 private:
  template <class Fake>
  Fake& fake(std::unique_ptr<Fake>& slot, std::size_t dimension) {
    // The first call decides the dimension. A later call for the same vendor returns the existing
    // fake and ignores its argument, so a row can fetch it again to queue answers.
    if (!slot) {
      slot = std::make_unique<Fake>();
      slot->set_dimension(dimension);
      // The redirect has to live as long as the scenario; dropping the returned object here would
      // end it at once.
      env_.push_back(slot->redirect());
    }
    return *slot;
  }

  // The fixture must outlive the scenario. It does, as the fixture belongs to the test object and
  // the scenario is a local of the test body.
  testing::AppFixture& fx_;
  DbConnection& db_;
  // Fakes first, so they outlive nothing that points at them.
  std::unique_ptr<testing::OpenAiFake> openai_;
  std::unique_ptr<testing::AnthropicFake> anthropic_;
  std::unique_ptr<testing::VoyageFake> voyage_;
  std::unique_ptr<testing::GeminiFake> gemini_;
  std::unique_ptr<testing::OllamaFake> ollama_;
  std::vector<std::unique_ptr<testing::WordPressFake>> sites_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
};

// One test case. The row's position in the table is the test parameter and its name becomes the
// test's name.
struct Row {
  const char* name;
  std::function<void(Scenario&)> arrange;
  std::vector<Expected> checks;
  // Messages of the diagnostics' own log lines between "Running diagnostics..." and the summary,
  // as "LEVEL message"; a trailing "*" matches any rest.
  std::vector<std::string> log_lines;
  // When set, the command must fail with exactly this error. The checks are then not compared, and
  // no summary line is expected in the log.
  std::optional<std::string> rejection = std::nullopt;
  // Runs last, while the fakes are still alive to be asked for their requests. An empty function
  // is skipped.
  std::function<void(const Scenario&)> verify = {};
};

// The escapes are the UTF-8 bytes of an em dash. The space after them matters, since a hex digit
// there would be read as part of the last escape.
const char* const kNoStore = "No vector store yet \xE2\x80\x94 will be created on first sync";

// Built on the first call and shared from then on, so the parameter range, the test names and the
// test bodies index the same table. Being a function's static, it is ready even when called while
// other globals are being set up.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"NoProviderStoredTestsOpenAiWithoutKey",
       [](Scenario&) {},
       {{"AI API Key", "fail", "No API key configured for Openai"},
        {"Embedding", "fail", "Provider setup failed: OpenAI API key not configured. Please add it in Settings."},
        {"Vector Store", "skip", kNoStore},
        {"WordPress", "skip", "No sites configured"}},
       {},
       std::nullopt,
       [](const Scenario& s) { EXPECT_EQ(s.ai_requests(), 0u); }},
      {"UnknownProviderSkipsTheAiChecks",
       [](Scenario& s) {
         // An unknown provider gives one "AI Provider" check in place of the key and embedding
         // checks, while the store and site checks still run.
         s.setting("ai_provider", "mistral");
         // The wording after "Vector store error: " comes from below, hence the prefix match in
         // the check and the "*" in the log line.
         s.vectors_path_is_a_file();
       },
       {{"AI Provider", "fail", "Unknown AI provider: mistral"},
        {"Vector Store", "fail", "Vector store error: ", true},
        {"WordPress", "skip", "No sites configured"}},
       {"WARN Diagnostics: Vector store error: *"}},
      {"OpenAiKeyEmbeddingAndStoreWork",
       [](Scenario& s) {
         s.key("openai", "sk-test-openai-key");
         // Must be the same text as the key stored above, or the fake and the credential store
         // would disagree.
         s.openai(1536).expect_key("sk-test-openai-key");
         // Without this call the store check would be a skip with kNoStore, as in the rows that
         // leave it out.
         s.create_vector_store();
       },
       {{"AI API Key", "pass", "Openai API key is valid"},
        {"Embedding", "pass", "Embedding works (dimension: 1536)"},
        {"Vector Store", "pass", "Vector store accessible (dimension: 1536)"},
        {"WordPress", "skip", "No sites configured"}},
       {"INFO Diagnostics: AI API key valid for openai", "INFO Diagnostics: Embedding round-trip OK (dim=1536)",
        "INFO Diagnostics: Vector store OK (dim=1536)"},
       std::nullopt,
       [](const Scenario& s) { EXPECT_EQ(s.ai_requests(), 2u) << "one key test, one embedding"; }},
      {"OpenAiRefusesTheKey",
       [](Scenario& s) {
         s.key("openai", "sk-test-openai-key");
         // Both requests are refused, so the key check and the embedding check fail separately.
         // The expected messages stop at the "{" that opens the vendor's body, whereas the log
         // lines are matched whole, to their placeholder.
         s.openai().fail_all(FakeFailure::Unauthorized);
       },
       {{"AI API Key", "fail", "Openai API key test failed: OpenAI API error (401 Unauthorized): {", true},
        {"Embedding", "fail", "Embedding failed: OpenAI API error (401 Unauthorized): {", true},
        {"Vector Store", "skip", kNoStore},
        {"WordPress", "skip", "No sites configured"}},
       // The vendor's body (which echoes part of the key) stays out of the log.
       {"WARN Diagnostics: AI API key test failed for openai: OpenAI API error (401 Unauthorized): [response body not logged]",
        "WARN Diagnostics: Embedding test failed: OpenAI API error (401 Unauthorized): [response body not logged]"}},
      {"EmbeddingOfAnotherLength",
       [](Scenario& s) {
         // This model is expected to give 3072 values. The fake answers with 8, so the vendor call
         // succeeds and the comparison of lengths is what fails.
         s.setting("ai_embedding_model", "text-embedding-3-large");
         s.key("openai", "sk");
         s.openai(8);
       },
       {{"AI API Key", "pass", "Openai API key is valid"},
        {"Embedding", "fail", "Dimension mismatch: got 8 but expected 3072"},
        {"Vector Store", "skip", kNoStore},
        {"WordPress", "skip", "No sites configured"}},
       {"INFO Diagnostics: AI API key valid for openai", "WARN Diagnostics: Embedding dimension mismatch: got 8 expected 3072"}},
      {"AnswersWithoutVectors",
       [](Scenario& s) {
         s.key("openai", "sk");
         // Two answers are queued because the run makes two OpenAI requests, the key test and then
         // the embedding. The key test passes on a 200 without vectors; the embedding check needs
         // one and fails. That failure writes no log line, so a single line is expected.
         auto& fake = s.openai();
         fake.enqueue({200, R"({"object":"list","data":[]})"});
         fake.enqueue({200, R"({"object":"list","data":[]})"});
       },
       {{"AI API Key", "pass", "Openai API key is valid"},
        {"Embedding", "fail", "Provider returned empty embeddings"},
        {"Vector Store", "skip", kNoStore},
        {"WordPress", "skip", "No sites configured"}},
       {"INFO Diagnostics: AI API key valid for openai"}},
      {"AnthropicWithoutVoyageKey",
       [](Scenario& s) {
         // The missing Voyage key shows up twice, as the provider's setup error under "Embedding"
         // and as a check of its own. The log mentions it once, in the Voyage line.
         s.setting("ai_provider", "anthropic");
         s.key("anthropic", "sk-ant");
         s.anthropic();
       },
       {{"AI API Key", "pass", "Anthropic API key is valid"},
        {"Embedding", "fail",
         "Provider setup failed: Voyage AI API key not configured. Anthropic requires a Voyage AI key for embeddings. "
         "Please add it in Settings."},
        {"Voyage API Key", "fail", "Voyage AI key not configured. Required for Anthropic embeddings."},
        {"Vector Store", "skip", kNoStore},
        {"WordPress", "skip", "No sites configured"}},
       {"INFO Diagnostics: AI API key valid for anthropic",
        "WARN Diagnostics: Voyage API key missing (required for Anthropic embeddings)"}},
      {"AnthropicWithVoyage",
       [](Scenario& s) {
         s.setting("ai_provider", "anthropic");
         s.key("anthropic", "sk-ant");
         s.key("voyage", "pa-voyage");
         s.anthropic();
         // Anthropic embeddings come from Voyage, so the dimension in the passing check is this
         // fake's 512. The Voyage check follows the embedding and its log line does too.
         s.voyage(512);
       },
       {{"AI API Key", "pass", "Anthropic API key is valid"},
        {"Embedding", "pass", "Embedding works (dimension: 512)"},
        {"Voyage API Key", "pass", "Voyage AI key configured for embeddings"},
        {"Vector Store", "skip", kNoStore},
        {"WordPress", "skip", "No sites configured"}},
       {"INFO Diagnostics: AI API key valid for anthropic", "INFO Diagnostics: Embedding round-trip OK (dim=512)",
        "INFO Diagnostics: Voyage API key present"}},
      {"GeminiWrittenInCapitals",
       [](Scenario& s) {
         // The provider is still recognised in capitals: the check says "Gemini" and the log says
         // "gemini".
         s.setting("ai_provider", "GEMINI");
         s.key("gemini", "AIza-test");
         s.gemini(768);
         // The store is made for 1536 although the embeddings have 768 values; the two checks
         // report their own number and neither compares it with the other.
         s.create_vector_store();
       },
       {{"AI API Key", "pass", "Gemini API key is valid"},
        {"Embedding", "pass", "Embedding works (dimension: 768)"},
        // The settings dimension compares the stored word exactly, so "GEMINI" gives the fallback.
        {"Vector Store", "pass", "Vector store accessible (dimension: 1536)"},
        {"WordPress", "skip", "No sites configured"}},
       {"INFO Diagnostics: AI API key valid for gemini", "INFO Diagnostics: Embedding round-trip OK (dim=768)",
        "INFO Diagnostics: Vector store OK (dim=1536)"}},
      {"OllamaWithoutServer",
       [](Scenario& s) { s.setting("ai_provider", "ollama"); },
       {{"AI API Key", "skip", "Ollama doesn't require an API key"},
        {"Embedding", "fail", "Embedding failed: error sending request: ", true},
        {"Ollama Server", "fail", "Ollama server is not running. Please start Ollama."},
        {"Vector Store", "skip", kNoStore},
        {"WordPress", "skip", "No sites configured"}},
       {"WARN Diagnostics: Embedding test failed: error sending request: *",
        "WARN Diagnostics: Ollama server not reachable"}},
      {"OllamaAnsweringErrors",
       [](Scenario& s) {
         s.setting("ai_provider", "ollama");
         // A server that answers 500 must be told apart from one that is down, which the row
         // before covers. The check shows the body to the user, the log a placeholder.
         s.ollama(768).fail_all(FakeFailure::ServerError);
       },
       // It answers, so it runs: the check says what it answered, not that it is down.
       {{"AI API Key", "skip", "Ollama doesn't require an API key"},
        {"Embedding", "fail", "Embedding failed: Ollama API error (500 Internal Server Error): {", true},
        {"Ollama Server", "fail",
         R"(Ollama API error (500 Internal Server Error): {"error":"llama runner process has terminated: signal: killed"})"},
        {"Vector Store", "skip", kNoStore},
        {"WordPress", "skip", "No sites configured"}},
       {"WARN Diagnostics: Embedding test failed: Ollama API error (500 Internal Server Error): [response body not logged]",
        "WARN Diagnostics: Ollama server answered with an error: Ollama API error (500 Internal Server Error): "
        "[response body not logged]"}},
      {"OllamaRunning",
       [](Scenario& s) {
         s.setting("ai_provider", "ollama");
         // No key is stored for Ollama: the key check is a skip, and the embedding and the server
         // check pass without one.
         s.ollama(768);
       },
       {{"AI API Key", "skip", "Ollama doesn't require an API key"},
        {"Embedding", "pass", "Embedding works (dimension: 768)"},
        {"Ollama Server", "pass", "Ollama server is running and reachable"},
        {"Vector Store", "skip", kNoStore},
        {"WordPress", "skip", "No sites configured"}},
       {"INFO Diagnostics: Embedding round-trip OK (dim=768)", "INFO Diagnostics: Ollama server is reachable"}},
      {"EverySiteAndItsPlugin",
       [](Scenario& s) {
         // Keeps the AI part down to one failed check without a vendor request, so the row is
         // about the sites. Their created_at values rise from call to call, and the checks come
         // newest first: the reverse of the order below, first for the logins and then again for
         // the plugins.
         s.setting("ai_provider", "none");
         // With no stored password the site gets a failed login check and a skipped plugin check,
         // and neither writes a log line.
         s.site("Oldest", "2026-01-01 10:00:00", std::nullopt);
         // The login is refused, yet the plugin is still asked for. Its absence is a skip, not a
         // failure, and is not logged.
         s.site("Wrong password", "2026-01-02 10:00:00", "wrong").set_plugin_check(std::nullopt);
         auto& failing = s.site("Plugin failing", "2026-01-03 10:00:00");
         // The login works and the plugin's endpoint returns 500, so the login passes and the
         // plugin check is a skip that carries the error. This skip does get a warning in the log.
         failing.answer("GET", "/wp-json/orvane/v1/check", testing::FakeAnswer(500, "{}"));
         s.site("Plugin 1.2", "2026-01-04 10:00:00").set_plugin_check(json{{"ok", true}, {"plugin_version", "1.2.0"}});
         // An answer without `plugin_version` is shown as "vunknown", and `ok` being false does
         // not stop the check from passing. The Bricks capability adds the words "with Bricks
         // support".
         s.site("Newest", "2026-01-05 10:00:00")
             .set_plugin_check(json{{"ok", false}, {"capabilities", {{"supports_bricks", true}}}});
       },
       {{"AI Provider", "fail", "Unknown AI provider: none"},
        {"Vector Store", "skip", kNoStore},
        {"WordPress: Newest", "pass", "Authenticated as Admin"},
        {"WordPress: Plugin 1.2", "pass", "Authenticated as Admin"},
        {"WordPress: Plugin failing", "pass", "Authenticated as Admin"},
        {"WordPress: Wrong password", "fail",
         "Authentication: Authentication failed. Check your username and Application Password."},
        {"WordPress: Oldest", "fail", "Password not found. Delete and re-add the site."},
        {"Orvane Helper: Newest", "pass", "Plugin vunknown installed with Bricks support"},
        {"Orvane Helper: Plugin 1.2", "pass", "Plugin v1.2.0 installed"},
        {"Orvane Helper: Plugin failing", "skip",
         "Could not reach plugin endpoint: Checking Orvane Helper plugin: Your WordPress server returned an error "
         "(500 Internal Server Error). This is usually a hosting issue."},
        {"Orvane Helper: Wrong password", "skip",
         "Plugin not installed. Recommended for page builder support and future native integrations."},
        {"Orvane Helper: Oldest", "skip", "Cannot check - site credentials unavailable."}},
       {"INFO Diagnostics: WordPress auth OK for Newest (user: Admin)",
        "INFO Diagnostics: WordPress auth OK for Plugin 1.2 (user: Admin)",
        "INFO Diagnostics: WordPress auth OK for Plugin failing (user: Admin)",
        "WARN Diagnostics: WordPress auth failed for Wrong password: Authentication: Authentication failed. Check your "
        "username and Application Password.",
        "INFO Diagnostics: Orvane Helper vunknown on Newest with Bricks support",
        "INFO Diagnostics: Orvane Helper v1.2.0 on Plugin 1.2",
        "WARN Diagnostics: Orvane Helper probe failed for Plugin failing: Checking Orvane Helper plugin: Your WordPress "
        "server returned an error (500 Internal Server Error). This is usually a hosting issue."},
       std::nullopt,
       [](const Scenario& s) {
         // Index 0 is "Oldest", the first site added, although its checks come last in their
         // groups.
         EXPECT_EQ(s.sites()[0]->requests().size(), 0u) << "no request to a site without its password";
         // Two requests are one login and one plugin probe; "Wrong password" gets both, so a
         // refused login does not cancel the probe.
         for (std::size_t i = 1; i < s.sites().size(); ++i) EXPECT_EQ(s.sites()[i]->requests().size(), 2u);
       }},
      {"UnreadableProviderSettingRejects",
       [](Scenario& s) { s.drop_table("settings"); },
       {},
       {},
       "Database error: no such table: settings"},
      {"UnreadableSiteListRejectsAfterTheOtherChecksRan",
       [](Scenario& s) {
         s.key("openai", "sk");
         // The AI checks need to succeed here, so that their log lines and two requests show how
         // far the run got before the missing table ended it.
         s.openai();
         s.drop_table("sites");
       },
       {},
       {"INFO Diagnostics: AI API key valid for openai", "INFO Diagnostics: Embedding round-trip OK (dim=1536)"},
       "Database error: no such table: sites",
       [](const Scenario& s) { EXPECT_EQ(s.ai_requests(), 2u) << "the AI checks were made before the rejection"; }},
  };
  return table;
}

// A star counts only at the end of the pattern: "WARN Diagnostics: Vector store error: *" accepts
// any text that starts with the part before it. Without a star the whole line must be equal.
bool matches(const std::string& pattern, const std::string& text) {
  if (pattern.ends_with("*")) return text.starts_with(pattern.substr(0, pattern.size() - 1));
  return text == pattern;
}

// The parameter is an index into rows(). `keys` is built from the fixture's database, so it has to
// be declared after `fx`, and it is destroyed first.
class Diagnostics : public ::testing::TestWithParam<std::size_t> {
 protected:
  testing::AppFixture fx;
  testing::ApiKeyStoreGuard keys{*fx.state->db};
};

// Runs one row from start to end: arrange, call the command, compare the answer with the row, then
// compare the diagnostics' log lines. The log is checked for rejected runs as well, because it
// shows which checks ran before the error.
TEST_P(Diagnostics, ChecksEveryServiceInOrder) {
  const Row& row = rows()[GetParam()];
  Scenario scenario(fx);
  row.arrange(scenario);
  // Cleared after the arrange step, so that lines logged during the setup cannot be taken for
  // lines of the run.
  log_buffer()->clear();

  auto answer = fx.call("run_diagnostics", json::object(), std::chrono::seconds(120));
  ASSERT_TRUE(answer.recognised);
  if (row.rejection) {
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.error(), *row.rejection);
  } else {
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    const auto& checks = answer.value["checks"];
    // Fatal, because the loop below uses the row's index on the answer as well.
    ASSERT_EQ(checks.size(), row.checks.size()) << checks.dump(2);
    // The totals are counted from the row, not from the answer, so a summary that agrees with
    // wrong checks still fails.
    std::uint32_t passed = 0, failed = 0, skipped = 0;
    for (std::size_t i = 0; i < row.checks.size(); ++i) {
      const auto& want = row.checks[i];
      const auto& got = checks[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(got["name"], want.name);
      EXPECT_EQ(got["status"], want.status);
      const auto message = got["message"].get<std::string>();
      // A prefix is used where the end of the message is not fixed; on failure the whole message
      // is printed.
      if (want.prefix) {
        EXPECT_TRUE(message.starts_with(want.message)) << message;
      } else {
        EXPECT_EQ(message, want.message);
      }
      EXPECT_TRUE(got["duration_ms"].is_number_unsigned());
      // These two exact names stand for results found without measuring a request, so their time
      // is 0. "WordPress: Newest" and the like do not match and just need an unsigned number.
      if (want.name == "AI Provider" || want.name == "WordPress") {
        EXPECT_EQ(got["duration_ms"], 0);
      }
      // The comparison yields 1 or 0, so each line adds one to the counter of its own status.
      passed += want.status == "pass";
      failed += want.status == "fail";
      skipped += want.status == "skip";
    }
    EXPECT_EQ(answer.value["passed"], passed);
    EXPECT_EQ(answer.value["failed"], failed);
    EXPECT_EQ(answer.value["skipped"], skipped);
  }

  std::vector<std::string> lines;
  // Filtered by target, since the buffer is process-wide and other parts of the program log to it
  // during the run.
  for (const auto& e : log_buffer()->all())
    if (e.target == "orvane_lib::commands::diagnostics") lines.push_back(e.level + " " + e.message);
  // Fatal, as front() and begin() + 1 below need at least one line.
  ASSERT_FALSE(lines.empty());
  // Holds for rejections too: the first line is written even when the settings table cannot be
  // read.
  EXPECT_EQ(lines.front(), "INFO Running diagnostics...");
  std::vector<std::string> middle(lines.begin() + 1, lines.end());
  // A finished run ends with its totals, which are checked and removed so that the rest lines up
  // with row.log_lines. For "EverySiteAndItsPlugin" the line reads 5 passed, 3 failed, 4 skipped:
  // 12 checks in all. A rejected run has no such line, and everything after the first line is
  // compared.
  if (!row.rejection) {
    ASSERT_FALSE(middle.empty());
    EXPECT_EQ(middle.back(), fmt::format("INFO Diagnostics complete: {} passed, {} failed, {} skipped",
                                         answer.value["passed"].get<int>(), answer.value["failed"].get<int>(),
                                         answer.value["skipped"].get<int>()));
    middle.pop_back();
  }
  // Fatal, so that both lists can be walked with one index; an unexpected extra line fails here
  // and is printed.
  ASSERT_EQ(middle.size(), row.log_lines.size()) << ::testing::PrintToString(middle);
  for (std::size_t i = 0; i < middle.size(); ++i) EXPECT_TRUE(matches(row.log_lines[i], middle[i])) << middle[i];

  if (row.verify) row.verify(scenario);
}

// The rest of the word stays as it is. One character may become several, so the result can differ
// in length from the input, and the first character may take more than one byte.
TEST(ProviderLabel, OnlyTheFirstCharacterIsUpperCasedWithItsFullMapping) {
  EXPECT_EQ(maintenance::capitalize_first("openai"), "Openai");
  EXPECT_EQ(maintenance::capitalize_first(""), "");
  // The literal is split because "a" and "b" are hex digits and would otherwise continue the
  // escape. The next case needs no split, as "l" is not one.
  EXPECT_EQ(maintenance::capitalize_first("\xC3\x9F" "ab"), "SSab");             // sharp s becomes two letters
  EXPECT_EQ(maintenance::capitalize_first("\xC3\xA9lan vital"), "\xC3\x89lan vital");
  // A character without an upper case is kept, and the letter after it is not raised in its place.
  EXPECT_EQ(maintenance::capitalize_first("1st"), "1st");
}

// The range excludes its end, so the parameters run from 0 to the last index. GoogleTest wants
// names that are unique and made of letters, digits or underscores, which is why row names have no
// spaces.
INSTANTIATE_TEST_SUITE_P(Rows, Diagnostics, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return rows()[info.param].name; });

}  // namespace
}  // namespace orvane
