#pragma once
// Loopback servers that speak each AI vendor's wire format: OpenAI, Anthropic, Voyage AI,
// Gemini and Ollama. Each answers like the vendor by default (deterministic unit vectors, a
// configurable chat text, model lists) and can be scripted to refuse (401, 403, 429, 500), to
// answer malformed or empty bodies, or to answer slowly.
//
// Pointing the application at a fake: every vendor address is redirected in test builds through
// ORVANE_TEST_*_BASE_URL (see `redirect()`), each fake on a free loopback port. Only the Ollama
// fake built with `OllamaAddress::DefaultPort` listens on Ollama's own address, 127.0.0.1:11434;
// it holds a machine-wide lock for its lifetime so that suites running in parallel take turns
// (never hold two of them at once in one process: the second waits forever). A test that needs
// both machine-wide locks takes `ApiKeyStoreGuard` first, then the Ollama one, so that no two
// processes wait on each other.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/vacant_port.hpp"

namespace orvane {
class DbConnection;
}

namespace orvane::testing {

struct RecordedRequest {
  std::string method;
  std::string path;                                          // without the query, decoded
  std::string target;                                        // the request target as sent
  std::vector<std::pair<std::string, std::string>> query;    // decoded parameters
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
  // The body as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
};

enum class FakeFailure {
  Unauthorized,  // 401 with the vendor's error body
  Forbidden,     // 403
  RateLimited,   // 429
  ServerError,   // 500
  Malformed,     // 200 with a body that is not JSON
  Empty,         // 200 with an empty body
  BadRequest,    // 400: the vendor refuses the input
};

// Sets an environment variable for its lifetime and restores the previous value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A unit vector of `dimension` floats derived from the text alone (same text, same vector).
std::vector<float> fake_embedding(const std::string& text, std::size_t dimension);
// The unit vector along `axis` plus `noise` times fake_embedding(text), normalised: texts with one axis
// lie close together, the closer the smaller the noise.
std::vector<float> axis_embedding(const std::string& text, std::size_t dimension, std::size_t axis, float noise);
// The text between the first `from` and the next `to` after it (to the end without one); empty without `from`.
std::string text_between(const std::string& text, const std::string& from, const std::string& to);


// An HTTP server on loopback (127.0.0.1 unless a fake says otherwise) that records every request and answers through `answer`, after the
// scripted replies (`enqueue`) and the sticky failure (`fail_all`) had their say.
class AiVendorFake {
 public:
  virtual ~AiVendorFake();
  AiVendorFake(const AiVendorFake&) = delete;
  AiVendorFake& operator=(const AiVendorFake&) = delete;

  // "http://{address}:{port}" ("http://127.0.0.1:{port}" by default, an IPv6 address in brackets)
  std::string base_url() const;
  int port() const { return port_; }
  // Points the vendor's ORVANE_TEST_*_BASE_URL at this fake for the guard's lifetime.
  std::unique_ptr<ScopedEnv> redirect() const;

  // The next request (of any route) gets this reply; replies queue up in order.
  void enqueue(FakeReply reply);
  void enqueue(FakeFailure failure);
  // Every request gets this failure until it is cleared with nullopt.
  void fail_all(std::optional<FakeFailure> failure);
  // Every embedding request with an input text containing `text` is refused with BadRequest, as a vendor
  // refuses one input it will never embed; nullopt ends it. Scripted replies still come first.
  void refuse_embedding_of(std::optional<std::string> text);
  // Every default answer waits this long first (scripted replies carry their own delay).
  void set_delay(std::chrono::milliseconds delay);
  // Requests that carry another key are refused with the vendor's 401; nullopt accepts any key.
  void expect_key(std::optional<std::string> key);
  void set_dimension(std::size_t dimension);
  void set_chat_text(std::string text);
  // Chat answers come from `responder`, given the prompt (the last message's text), instead of the chat
  // text; an empty function restores the chat text. Used by the OpenAI and Ollama fakes. Called from several threads.
  void set_chat_responder(std::function<std::string(const std::string& prompt)> responder);
  // Embeddings come from `embedder` instead of `fake_embedding`; an empty function restores it. Used by the
  // OpenAI, Voyage AI and Ollama fakes. Called from several threads.
  void set_embedder(std::function<std::vector<float>(const std::string& text)> embedder);
  // false: replies go out uncompressed whatever the client accepts (the server otherwise compresses JSON
  // with Brotli at its slowest setting, which in a benchmark would dwarf the work measured).
  void set_compressed_replies(bool compressed);
  // false: requests are counted but not kept (a benchmark's tens of thousands of bodies would sit in its
  // memory figures); `requests()` then lists none.
  void set_keep_requests(bool keep);

  // The vendor-formatted reply of a failure.
  virtual FakeReply failure_reply(FakeFailure failure) const = 0;

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();

 protected:
  // `port` 0 picks a free port; `address` is a loopback address to listen on.
  explicit AiVendorFake(int port = 0, std::string address = "127.0.0.1");
  // Starts serving; vendor fakes call it at the end of their constructor.
  void start();
  // Stops serving; vendor fakes call it first in their destructor, before their own members go.
  void stop();

  // The vendor's own answer to a request that passed the scripts.
  virtual FakeReply answer(const RecordedRequest& request) = 0;
  // The key a request carries, in the vendor's own place for it.
  virtual std::optional<std::string> key_of(const RecordedRequest& request) const = 0;
  // The test-build variable that redirects the vendor's base address.
  virtual const char* redirect_variable() const = 0;

  std::size_t dimension() const;
  std::string chat_text() const;
  // The responder's answer to `prompt`, else the chat text.
  std::string chat_reply(const std::string& prompt) const;
  // The embedder's vector of `text`, else fake_embedding of the set dimension.
  std::vector<float> embedding_of(const std::string& text) const;
  static FakeReply json_reply(int status, const nlohmann::json& body);

 private:
  struct Server;
  FakeReply dispatch(const RecordedRequest& request);

  int port_ = 0;
  std::string address_;
  mutable std::mutex mutex_;
  std::deque<FakeReply> queue_;
  std::optional<FakeFailure> sticky_;
  std::optional<std::string> refused_text_;
  std::chrono::milliseconds delay_{0};
  std::optional<std::string> expected_key_;
  std::size_t dimension_ = 8;
  std::string chat_text_ = "ok";
  std::function<std::string(const std::string&)> chat_responder_;
  std::function<std::vector<float>(const std::string&)> embedder_;
  bool compressed_replies_ = true;
  bool keep_requests_ = true;
  std::size_t unkept_requests_ = 0;
  std::vector<RecordedRequest> requests_;
  std::unique_ptr<Server> server_;
};

// POST /v1/embeddings, POST /v1/chat/completions, GET /v1/models; key as "Authorization: Bearer".
class OpenAiFake final : public AiVendorFake {
 public:
  OpenAiFake();
  ~OpenAiFake() override;
  void set_models(std::vector<std::string> ids);
  FakeReply failure_reply(FakeFailure failure) const override;

 private:
  FakeReply answer(const RecordedRequest& request) override;
  std::optional<std::string> key_of(const RecordedRequest& request) const override;
  const char* redirect_variable() const override { return "ORVANE_TEST_OPENAI_BASE_URL"; }
  std::vector<std::string> models_;
};

// POST /v1/messages; key as "x-api-key" with "anthropic-version".
class AnthropicFake final : public AiVendorFake {
 public:
  AnthropicFake();
  ~AnthropicFake() override;
  FakeReply failure_reply(FakeFailure failure) const override;

 private:
  FakeReply answer(const RecordedRequest& request) override;
  std::optional<std::string> key_of(const RecordedRequest& request) const override;
  const char* redirect_variable() const override { return "ORVANE_TEST_ANTHROPIC_BASE_URL"; }
};

// POST /v1/embeddings (Voyage AI); key as "Authorization: Bearer".
class VoyageFake final : public AiVendorFake {
 public:
  VoyageFake();
  ~VoyageFake() override;
  FakeReply failure_reply(FakeFailure failure) const override;

 private:
  FakeReply answer(const RecordedRequest& request) override;
  std::optional<std::string> key_of(const RecordedRequest& request) const override;
  const char* redirect_variable() const override { return "ORVANE_TEST_VOYAGE_BASE_URL"; }
};

// POST /v1beta/models/{model}:embedContent and :generateContent, GET /v1beta/models; the key as
// "x-goog-api-key" (or, as the real API also accepts, the query parameter "key").
class GeminiFake final : public AiVendorFake {
 public:
  struct Model {
    std::string name;  // "models/..."
    std::vector<std::string> methods;
  };
  GeminiFake();
  ~GeminiFake() override;
  void set_models(std::vector<Model> models);
  FakeReply failure_reply(FakeFailure failure) const override;

 private:
  FakeReply answer(const RecordedRequest& request) override;
  std::optional<std::string> key_of(const RecordedRequest& request) const override;
  const char* redirect_variable() const override { return "ORVANE_TEST_GEMINI_BASE_URL"; }
  std::vector<Model> models_;
};

// A vendor address where nothing listens: `variable` (a vendor's ORVANE_TEST_*_BASE_URL) points at a vacant
// loopback port for the object's lifetime, so every request fails to connect, as with a stopped server.
class UnreachableVendor {
 public:
  explicit UnreachableVendor(const char* variable) : url_(vacant_loopback_url()), env_(variable, url_) {}
  const std::string& base_url() const { return url_; }

 private:
  std::string url_;
  ScopedEnv env_;
};

// An exclusive lock shared by every test process on the machine (flock on a file in /tmp),
// held for the object's lifetime.
class MachineLock {
 public:
  explicit MachineLock(const std::string& name);
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_ = -1;
};

// Ollama's port on this machine.
inline constexpr int kOllamaPort = 11434;

// The credential store's API-key entries ("openai_api_key" ...) are one set for every suite on the
// machine. A test that stores or expects keys holds this guard: it takes the machine-wide lock and
// removes the four provider keys (credential store and settings row of `db`) when taken and again
// when released.
class ApiKeyStoreGuard {
 public:
  explicit ApiKeyStoreGuard(DbConnection& db);
  ~ApiKeyStoreGuard();
  ApiKeyStoreGuard(const ApiKeyStoreGuard&) = delete;
  ApiKeyStoreGuard& operator=(const ApiKeyStoreGuard&) = delete;

 private:
  void clear();
  MachineLock lock_;
  DbConnection& db_;
};

// Where an Ollama fake listens: a free loopback port reached through `redirect()`, or Ollama's own
// port under the machine-wide lock (for the one test of the default address).
enum class OllamaAddress { Loopback, DefaultPort };

// GET /api/tags, POST /api/embed, POST /api/generate (embedder and chat responder apply). Models that are not installed (`set_models`;
// a name without a tag means ":latest") get Ollama's 404.
class OllamaFake final : public AiVendorFake {
 public:
  explicit OllamaFake(OllamaAddress address = OllamaAddress::Loopback);
  // On a free port of `listen_address` (another IPv4 or IPv6 loopback address).
  explicit OllamaFake(std::string listen_address);
  ~OllamaFake() override;
  void set_models(std::vector<std::string> names);
  FakeReply failure_reply(FakeFailure failure) const override;

 private:
  FakeReply answer(const RecordedRequest& request) override;
  std::optional<std::string> key_of(const RecordedRequest&) const override { return std::nullopt; }
  const char* redirect_variable() const override { return "ORVANE_TEST_OLLAMA_BASE_URL"; }
  bool installed(const std::string& model) const;

  std::unique_ptr<MachineLock> lock_;
  std::vector<std::string> models_;
};

// One fake of each vendor, every vendor address redirected to its fake for the object's lifetime.
struct VendorFakes {
  OpenAiFake openai;
  AnthropicFake anthropic;
  VoyageFake voyage;
  GeminiFake gemini;
  OllamaFake ollama;
  std::unique_ptr<ScopedEnv> to_openai = openai.redirect(), to_anthropic = anthropic.redirect(),
                             to_voyage = voyage.redirect(), to_gemini = gemini.redirect(),
                             to_ollama = ollama.redirect();
  // Every fake, for clearing or scripting them alike.
  std::vector<AiVendorFake*> all() { return {&openai, &anthropic, &voyage, &gemini, &ollama}; }
};

}  // namespace orvane::testing
