/*
 * Runs local HTTP servers that imitate the AI vendors' APIs, so client code can be tested without
 * a network. A request arrives on a server thread, is copied into a RecordedRequest, and goes
 * through dispatch, which picks a scripted reply, a configured failure or the vendor's own
 * answer(). The base class owns the server, the recording and the mutex-guarded settings, while
 * each vendor class supplies its key lookup, error bodies and endpoints. Vendor constructors call
 * start() last and their destructors call stop(), because the handler calls virtual methods that
 * need the derived object alive. Environment, key-store and port guards keep tests from disturbing
 * each other.
 */
#include "support/ai_fakes.hpp"
#include "base/identity.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "storage/secrets.hpp"

namespace orvane::testing {

using nlohmann::json;

// Only the wanted name is lower-cased here; the match works because start() stores header names in
// lower case. The first match wins, and nullopt means the header was absent, which differs from an
// empty value.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  std::string wanted = name;
  for (auto& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [k, v] : headers)
    if (k == wanted) return v;
  return std::nullopt;
}

// With exceptions off, a malformed body becomes a discarded value for which is_object() is false,
// so the endpoints can reject or default it instead of throwing on a server thread.
json RecordedRequest::json() const { return json::parse(body, nullptr, false); }

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  // Nested guards on one variable must end in reverse order to restore the right value.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  // A variable that was unset before is removed again rather than left as an empty string, since
  // getenv distinguishes the two.
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

// Hashes the text into a seed, draws one number per component and scales the result to unit
// length. Equal text and dimension give equal vectors, so a test can compute the expected
// embedding itself.
std::vector<float> fake_embedding(const std::string& text, std::size_t dimension) {
  // FNV-1a seeds a small xorshift generator: stable across runs and machines.
  std::uint64_t state = 1469598103934665603ull;
  for (unsigned char c : text) state = (state ^ c) * 1099511628211ull;
  // Zero is a fixed point of xorshift: every shift and xor would give zero again and each
  // component would be -1.
  if (state == 0) state = 1;
  std::vector<float> v(dimension);
  double norm = 0;
  for (auto& x : v) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Maps the remainder 0..2000 onto -1.0..1.0: 0 gives -1.0, 1000 gives 0.0 and 2000 gives 1.0.
    x = static_cast<float>(static_cast<double>(state % 2001) / 1000.0 - 1.0);
    norm += static_cast<double>(x) * x;
  }
  // Skips the division for an all-zero or empty vector, which has no direction to keep.
  if (norm > 0)
    for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

// Builds a vector pointing mostly along one axis, so texts given the same axis score as similar
// and texts on different axes as nearly unrelated. With a base of {0.6, 0.8}, axis 0 and noise
// 0.1, the sum is {1.06, 0.08}, which normalizes to about {0.997, 0.075}. The axis must be below
// the dimension, or no component receives the 1.
std::vector<float> axis_embedding(const std::string& text, std::size_t dimension, std::size_t axis, float noise) {
  auto v = fake_embedding(text, dimension);
  double norm = 0;
  for (std::size_t i = 0; i < dimension; ++i) {
    v[i] = (i == axis ? 1.0f : 0.0f) + noise * v[i];
    norm += static_cast<double>(v[i]) * v[i];
  }
  for (auto& x : v) x = static_cast<float>(x / std::sqrt(norm));
  return v;
}

std::string text_between(const std::string& text, const std::string& from, const std::string& to) {
  auto start = text.find(from);
  if (start == std::string::npos) return {};
  start += from.size();
  // For "a[b]c" with "[" and "]", start is 2 and the end is found at 3, so one character, "b", is
  // returned. When the end marker is missing, the length becomes huge and substr clamps it to the
  // rest of the text.
  return text.substr(start, text.find(to, start) - start);
}

// The flag is atomic because stop() sets it on the caller's thread while handlers poll it. The
// thread must be joined before this struct is destroyed, as destroying a joinable std::thread
// terminates the process.
struct AiVendorFake::Server {
  httplib::Server http;
  std::thread thread;
  std::atomic<bool> stopping{false};
};

namespace {

// Plain SO_REUSEADDR: httplib's default SO_REUSEPORT would let two fakes share one port.
void reuse_address_only(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

// Sleeps in short slices so that stopping the server never waits for a slow answer.
void pause(std::chrono::milliseconds delay, const std::atomic<bool>& stopping) {
  // A steady clock keeps wall-clock changes from stretching the delay, and a zero delay skips the
  // loop altogether.
  const auto until = std::chrono::steady_clock::now() + delay;
  while (!stopping && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string bearer_key(const RecordedRequest& request) {
  auto value = request.header("authorization");
  // An absent header or another scheme yields an empty string, not a missing value, so key_of then
  // differs from any non-empty expected key. The 7 below is the length of "Bearer ", space
  // included.
  if (!value || !value->starts_with("Bearer ")) return {};
  return value->substr(7);
}

FakeReply not_found(const RecordedRequest& request) {
  return FakeReply{404, "404 page not found: " + request.path, "text/plain"};
}

// Accepts a single string or an array, as the embeddings endpoints do, and numbers the items in
// input order. An array element that is not a string is embedded by its JSON text, so the token
// list [1,2] becomes the text "[1,2]". Input of any other type gives an empty list.
json embedding_items(const json& input, const std::function<std::vector<float>(const std::string&)>& embed) {
  json data = json::array();
  std::vector<std::string> texts;
  if (input.is_string()) texts.push_back(input.get<std::string>());
  if (input.is_array())
    for (const auto& t : input) texts.push_back(t.is_string() ? t.get<std::string>() : t.dump());
  for (std::size_t i = 0; i < texts.size(); ++i)
    data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", embed(texts[i])}});
  return data;
}

}  // namespace

AiVendorFake::AiVendorFake(int port, std::string address)
    : port_(port), address_(std::move(address)), server_(std::make_unique<Server>()) {}

AiVendorFake::~AiVendorFake() { stop(); }

// Binds on the calling thread, then serves on a background one. By the time it returns, port_
// holds the real port, so base_url() and redirect() are usable. Call it only when the vendor
// object is fully set up, since requests can arrive at once.
void AiVendorFake::start() {
  auto& http = server_->http;
  http.set_socket_options(reuse_address_only);
  // Headers and body go out as separate writes; without this each reply waits for the client's delayed ACK.
  http.set_tcp_nodelay(true);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.params) r.query.emplace_back(k, v);
    for (const auto& [k, v] : req.headers) {
      std::string name = k;
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers.emplace_back(name, v);
    }
    r.body = req.body;
    // The request is recorded inside dispatch, before the pause, so a test can already see it
    // while the client is still waiting. The pause holds no lock, so slow replies do not block the
    // setters.
    FakeReply reply = dispatch(r);
    pause(reply.delay, server_->stopping);
    res.status = reply.status;
    bool compressed = true;
    {
      std::lock_guard lock(mutex_);
      compressed = compressed_replies_;
    }
    // The server compresses only the exact type "application/json"; with a charset it sends the body as it is.
    if (!compressed && reply.content_type == "application/json") reply.content_type += "; charset=utf-8";
    res.set_content(reply.body, reply.content_type.c_str());
  };
  http.Get(".*", handler);
  http.Post(".*", handler);

  if (port_ == 0) {
    // The system chooses the port, and storing it here is what lets base_url() report it.
    port_ = http.bind_to_any_port(address_);
    if (port_ <= 0) throw std::runtime_error("fake: cannot bind a loopback port");
  } else {
    // A fixed port may still be held by a server that just closed; give it a moment.
    bool bound = false;
    // Up to 100 tries with 50 ms between them wait about five seconds before giving up. The
    // assignment inside the condition ends the loop at the first successful bind.
    for (int attempt = 0; attempt < 100 && !(bound = http.bind_to_port(address_, port_)); ++attempt)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!bound) throw std::runtime_error("fake: cannot bind " + address_ + ":" + std::to_string(port_));
  }
  // Binding has already happened, so bind errors surface as exceptions in start() rather than
  // being lost on this thread. The wait that follows means a stop() right after start() meets a
  // running server.
  server_->thread = std::thread([&http] { http.listen_after_bind(); });
  while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void AiVendorFake::stop() {
  // Makes stop() safe to repeat: the thread is not joinable before start() or after the first
  // join. The base destructor's call therefore does nothing once a vendor destructor has stopped
  // the server.
  if (!server_ || !server_->thread.joinable()) return;
  // Set before the server is told to stop, so handlers inside pause() return promptly and the join
  // does not sit out their delays.
  server_->stopping = true;
  server_->http.stop();
  server_->thread.join();
}

namespace {

// Whether a string anywhere in `value` contains `text`.
bool holds_text(const json& value, const std::string& text) {
  if (value.is_string()) return value.get_ref<const std::string&>().find(text) != std::string::npos;
  if (value.is_array() || value.is_object()) {
    // Iterating over an object visits its values, so keys are not searched.
    for (const auto& item : value)
      if (holds_text(item, text)) return true;
  }
  return false;
}

}  // namespace

// Decides each reply in a fixed order: queued reply, refused text, sticky failure, wrong key, then
// the vendor's answer. The settings are copied under the lock and used after it is released,
// because answer() reaches helpers such as chat_reply() and embedding_of() that lock mutex_
// themselves.
FakeReply AiVendorFake::dispatch(const RecordedRequest& request) {
  std::optional<FakeReply> scripted;
  std::optional<FakeFailure> sticky;
  std::optional<std::string> expected;
  std::optional<std::string> refused;
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mutex_);
    if (keep_requests_)
      requests_.push_back(request);
    else
      ++unkept_requests_;
    if (!queue_.empty()) {
      scripted = std::move(queue_.front());
      queue_.pop_front();
    }
    sticky = sticky_;
    expected = expected_key_;
    refused = refused_text_;
    delay = delay_;
  }
  // A queued reply ignores the key check, the failure settings and the shared delay; it keeps the
  // delay it was queued with.
  if (scripted) return *scripted;
  FakeReply reply;
  // Matching on "embed" covers /v1/embeddings, /api/embed and :embedContent alike. One matching
  // text refuses the whole batch, so a client that splits batches can be watched narrowing down to
  // the bad item.
  if (refused && request.path.find("embed") != std::string::npos && holds_text(request.json(), *refused))
    reply = failure_reply(FakeFailure::BadRequest);
  else if (sticky)
    reply = failure_reply(*sticky);
  else if (expected && key_of(request) != expected)
    reply = failure_reply(FakeFailure::Unauthorized);
  else
    reply = answer(request);
  reply.delay = delay;
  return reply;
}

std::string AiVendorFake::base_url() const {
  const bool v6 = address_.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

// The redirection lasts as long as the returned guard; dropping the result at once restores the
// variable. With an automatic port, call this after start().
std::unique_ptr<ScopedEnv> AiVendorFake::redirect() const {
  return std::make_unique<ScopedEnv>(redirect_variable(), base_url());
}

// Replies are used up in order, one per request, whichever endpoint is called, so the queueing
// order must match the client's call order.
void AiVendorFake::enqueue(FakeReply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

// Turns the failure into this vendor's error body now and uses it for a single request, unlike
// fail_all(), which lasts until it is cleared.
void AiVendorFake::enqueue(FakeFailure failure) { enqueue(failure_reply(failure)); }

void AiVendorFake::refuse_embedding_of(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  refused_text_ = std::move(text);
}

// Passing nullopt restores normal answers. Replies already queued still go out first.
void AiVendorFake::fail_all(std::optional<FakeFailure> failure) {
  std::lock_guard lock(mutex_);
  sticky_ = failure;
}

void AiVendorFake::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void AiVendorFake::expect_key(std::optional<std::string> key) {
  std::lock_guard lock(mutex_);
  expected_key_ = std::move(key);
}

void AiVendorFake::set_dimension(std::size_t dimension) {
  std::lock_guard lock(mutex_);
  dimension_ = dimension;
}

void AiVendorFake::set_chat_text(std::string text) {
  std::lock_guard lock(mutex_);
  chat_text_ = std::move(text);
}

std::size_t AiVendorFake::dimension() const {
  std::lock_guard lock(mutex_);
  return dimension_;
}

std::string AiVendorFake::chat_text() const {
  std::lock_guard lock(mutex_);
  return chat_text_;
}

void AiVendorFake::set_chat_responder(std::function<std::string(const std::string&)> responder) {
  std::lock_guard lock(mutex_);
  chat_responder_ = std::move(responder);
}

void AiVendorFake::set_compressed_replies(bool compressed) {
  std::lock_guard lock(mutex_);
  compressed_replies_ = compressed;
}

// While this is off, requests are only counted, which saves memory in long runs; request_count()
// still includes them.
void AiVendorFake::set_keep_requests(bool keep) {
  std::lock_guard lock(mutex_);
  keep_requests_ = keep;
}

void AiVendorFake::set_embedder(std::function<std::vector<float>(const std::string&)> embedder) {
  std::lock_guard lock(mutex_);
  embedder_ = std::move(embedder);
}

// A responder takes precedence over the fixed text. It is copied and called outside the lock, so
// it may use this fake's setters, but it runs on a server thread and must guard any state it
// shares with the test.
std::string AiVendorFake::chat_reply(const std::string& prompt) const {
  std::function<std::string(const std::string&)> responder;
  {
    std::lock_guard lock(mutex_);
    if (!chat_responder_) return chat_text_;
    responder = chat_responder_;
  }
  return responder(prompt);
}

// Follows the same pattern as chat_reply(). A custom embedder decides its own vector length, so
// dimension_ applies only to the default.
std::vector<float> AiVendorFake::embedding_of(const std::string& text) const {
  std::function<std::vector<float>(const std::string&)> embedder;
  {
    std::lock_guard lock(mutex_);
    if (!embedder_) return fake_embedding(text, dimension_);
    embedder = embedder_;
  }
  return embedder(text);
}

// Returns a copy, because server threads may append to the original as soon as the lock is
// released.
std::vector<RecordedRequest> AiVendorFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t AiVendorFake::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size() + unkept_requests_;
}

void AiVendorFake::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  unkept_requests_ = 0;
}

FakeReply AiVendorFake::json_reply(int status, const json& body) { return FakeReply{status, body.dump()}; }

namespace {

// The two failures that are no vendor error body, alike for every vendor.
std::optional<FakeReply> body_failure(FakeFailure failure) {
  // Both cases carry status 200, so a client gets past its status check and has to cope with the
  // body itself.
  if (failure == FakeFailure::Malformed) return FakeReply{200, "<html>upstream proxy error</html>", "text/html"};
  if (failure == FakeFailure::Empty) return FakeReply{200, "", "application/json"};
  return std::nullopt;
}

int failure_status(FakeFailure failure) {
  switch (failure) {
    case FakeFailure::Unauthorized: return 401;
    case FakeFailure::Forbidden: return 403;
    case FakeFailure::RateLimited: return 429;
    case FakeFailure::ServerError: return 500;
    case FakeFailure::BadRequest: return 400;
    // Malformed and Empty never get this far, since each failure_reply() handles them through
    // body_failure() first.
    default: return 200;
  }
}

}  // namespace

// ---- OpenAI

OpenAiFake::OpenAiFake()
    : models_{"gpt-5-mini", "gpt-4.1", "gpt-4o-mini", "text-embedding-3-small", "text-embedding-3-large",
              "dall-e-3", "whisper-1"} {
  // Called from the derived constructor, after models_ is filled, because the handler dispatches
  // to this class's overrides.
  start();
}

OpenAiFake::~OpenAiFake() { stop(); }

void OpenAiFake::set_models(std::vector<std::string> ids) { models_ = std::move(ids); }

std::optional<std::string> OpenAiFake::key_of(const RecordedRequest& request) const { return bearer_key(request); }

FakeReply OpenAiFake::failure_reply(FakeFailure failure) const {
  if (auto r = body_failure(failure)) return *r;
  const int status = failure_status(failure);
  json error;
  switch (failure) {
    case FakeFailure::Unauthorized:
      error = {{"message", "Incorrect API key provided: sk-te***ey. You can find your API key at "
                           "https://platform.openai.com/account/api-keys."},
               {"type", "invalid_request_error"}, {"param", nullptr}, {"code", "invalid_api_key"}};
      break;
    case FakeFailure::Forbidden:
      error = {{"message", "Project does not have access to model"}, {"type", "invalid_request_error"},
               {"param", nullptr}, {"code", "model_not_found"}};
      break;
    case FakeFailure::RateLimited:
      error = {{"message", "Rate limit reached for requests. Please try again in 20s."}, {"type", "requests"},
               {"param", nullptr}, {"code", "rate_limit_exceeded"}};
      break;
    case FakeFailure::BadRequest:
      error = {{"message", "Invalid 'input': the input could not be processed."}, {"type", "invalid_request_error"},
               {"param", "input"}, {"code", nullptr}};
      break;
    default:
      error = {{"message", "The server had an error while processing your request. Sorry about that!"},
               {"type", "server_error"}, {"param", nullptr}, {"code", nullptr}};
  }
  return json_reply(status, {{"error", error}});
}

FakeReply OpenAiFake::answer(const RecordedRequest& request) {
  if (request.method == "POST" && request.path == "/v1/embeddings") {
    const auto body = request.json();
    if (!body.is_object() || !body.contains("input"))
      return json_reply(400, {{"error", {{"message", "'input' is a required property"}, {"type", "invalid_request_error"}}}});
    // Embedding goes through embedding_of(), so a test's custom embedder or dimension applies
    // here. The model name is echoed from the request.
    return json_reply(200, {{"object", "list"},
                            {"data", embedding_items(body["input"], [this](const std::string& t) { return embedding_of(t); })},
                            {"model", body.value("model", "")},
                            {"usage", {{"prompt_tokens", 1}, {"total_tokens", 1}}}});
  }
  if (request.method == "POST" && request.path == "/v1/chat/completions") {
    const auto body = request.json();
    // Only the last message reaches the responder; earlier ones, such as a system message, are
    // ignored. If it is missing or its content is not a string, the prompt stays empty and the
    // request still succeeds.
    std::string prompt;
    if (body.is_object() && body.contains("messages") && body["messages"].is_array() && !body["messages"].empty()) {
      const auto& last = body["messages"].back();
      if (last.is_object() && last.contains("content") && last["content"].is_string()) prompt = last["content"];
    }
    return json_reply(200, {{"id", "chatcmpl-fake"},
                            {"object", "chat.completion"},
                            {"model", body.is_object() ? body.value("model", "") : ""},
                            {"choices", json::array({{{"index", 0},
                                                      {"message", {{"role", "assistant"}, {"content", chat_reply(prompt)}}},
                                                      {"finish_reason", "stop"}}})}});
  }
  if (request.method == "GET" && request.path == "/v1/models") {
    json data = json::array();
    for (const auto& id : models_) data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "system"}});
    return json_reply(200, {{"object", "list"}, {"data", data}});
  }
  return not_found(request);
}

// ---- Anthropic

AnthropicFake::AnthropicFake() { start(); }
AnthropicFake::~AnthropicFake() { stop(); }

std::optional<std::string> AnthropicFake::key_of(const RecordedRequest& request) const {
  // A missing header becomes an empty string, which cannot equal a non-empty expected key, so
  // dispatch answers 401.
  return request.header("x-api-key").value_or("");
}

FakeReply AnthropicFake::failure_reply(FakeFailure failure) const {
  if (auto r = body_failure(failure)) return *r;
  std::pair<const char*, const char*> kind;
  switch (failure) {
    case FakeFailure::Unauthorized: kind = {"authentication_error", "invalid x-api-key"}; break;
    case FakeFailure::Forbidden: kind = {"permission_error", "Your API key does not have permission to use the specified resource."}; break;
    case FakeFailure::RateLimited: kind = {"rate_limit_error", "Number of request tokens has exceeded your per-minute rate limit"}; break;
    default: kind = {"api_error", "Internal server error"};
  }
  return json_reply(failure_status(failure),
                    {{"type", "error"}, {"error", {{"type", kind.first}, {"message", kind.second}}}});
}

FakeReply AnthropicFake::answer(const RecordedRequest& request) {
  if (request.method == "POST" && request.path == "/v1/messages") {
    // Checked before the body is parsed, so a client that omits the version header gets a 400
    // whatever it sends.
    if (!request.header("anthropic-version"))
      return json_reply(400, {{"type", "error"},
                              {"error", {{"type", "invalid_request_error"},
                                         {"message", "anthropic-version: header is required"}}}});
    const auto body = request.json();
    // The text comes from chat_text(), so set_chat_text() controls it and a chat responder plays
    // no part.
    return json_reply(200, {{"id", "msg_fake"},
                            {"type", "message"},
                            {"role", "assistant"},
                            {"model", body.is_object() ? body.value("model", "") : ""},
                            {"content", json::array({{{"type", "text"}, {"text", chat_text()}}})},
                            {"stop_reason", "end_turn"},
                            {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}});
  }
  return not_found(request);
}

// ---- Voyage AI

VoyageFake::VoyageFake() { start(); }
VoyageFake::~VoyageFake() { stop(); }

std::optional<std::string> VoyageFake::key_of(const RecordedRequest& request) const { return bearer_key(request); }

// Errors here are one "detail" string rather than a nested error object, so a client needs
// separate parsing for them.
FakeReply VoyageFake::failure_reply(FakeFailure failure) const {
  if (auto r = body_failure(failure)) return *r;
  const char* detail = "";
  switch (failure) {
    case FakeFailure::Unauthorized: detail = "Provided API key is invalid."; break;
    case FakeFailure::Forbidden: detail = "Your account does not have access to this model."; break;
    case FakeFailure::RateLimited: detail = "You have exceeded your rate limit. Please try again later."; break;
    default: detail = "Internal server error";
  }
  return json_reply(failure_status(failure), {{"detail", detail}});
}

FakeReply VoyageFake::answer(const RecordedRequest& request) {
  if (request.method == "POST" && request.path == "/v1/embeddings") {
    const auto body = request.json();
    if (!body.is_object() || !body.contains("input")) return json_reply(400, {{"detail", "input is required"}});
    return json_reply(200, {{"object", "list"},
                            {"data", embedding_items(body["input"], [this](const std::string& t) { return embedding_of(t); })},
                            {"model", body.value("model", "")},
                            {"usage", {{"total_tokens", 1}}}});
  }
  return not_found(request);
}

// ---- Gemini

GeminiFake::GeminiFake()
    : models_{{"models/gemini-2.5-flash", {"generateContent", "countTokens"}},
              {"models/gemini-2.0-flash", {"generateContent"}},
              {"models/text-embedding-004", {"embedContent"}}} {
  start();
}

GeminiFake::~GeminiFake() { stop(); }

void GeminiFake::set_models(std::vector<Model> models) { models_ = std::move(models); }

std::optional<std::string> GeminiFake::key_of(const RecordedRequest& request) const {
  // The header wins over the "key" query parameter. With neither present the result is an empty
  // string, which fails the comparison with a non-empty expected key.
  if (auto header = request.header("x-goog-api-key")) return header;
  for (const auto& [k, v] : request.query)
    if (k == "key") return v;
  return std::string();
}

FakeReply GeminiFake::failure_reply(FakeFailure failure) const {
  if (auto r = body_failure(failure)) return *r;
  // Gemini answers a bad key with 400 INVALID_ARGUMENT; the 401 stands for a revoked credential.
  std::pair<const char*, const char*> kind;
  switch (failure) {
    case FakeFailure::Unauthorized: kind = {"UNAUTHENTICATED", "API key not valid. Please pass a valid API key."}; break;
    case FakeFailure::Forbidden: kind = {"PERMISSION_DENIED", "Method doesn't allow unregistered callers."}; break;
    case FakeFailure::RateLimited: kind = {"RESOURCE_EXHAUSTED", "Resource has been exhausted (e.g. check quota)."}; break;
    default: kind = {"INTERNAL", "An internal error has occurred."};
  }
  const int status = failure_status(failure);
  // The numeric status is repeated inside the body, and both come from the same variable so they
  // cannot disagree.
  return json_reply(status, {{"error", {{"code", status}, {"message", kind.second}, {"status", kind.first}}}});
}

FakeReply GeminiFake::answer(const RecordedRequest& request) {
  static const std::string prefix = "/v1beta/models/";
  if (request.method == "GET" && request.path == "/v1beta/models") {
    json models = json::array();
    for (const auto& m : models_)
      models.push_back({{"name", m.name}, {"displayName", m.name}, {"supportedGenerationMethods", m.methods}});
    return json_reply(200, {{"models", models}});
  }
  if (request.method == "POST" && request.path.starts_with(prefix)) {
    // For /v1beta/models/gemini-2.0-flash:generateContent this leaves
    // "gemini-2.0-flash:generateContent", whose suffix selects the operation.
    const auto rest = request.path.substr(prefix.size());
    const auto body = request.json();
    if (rest.ends_with(":embedContent")) {
      const auto* text = body.is_object() ? &body : nullptr;
      std::string content;
      // Each level is checked before the next is read, and only the first part counts. If
      // something is missing, the empty text is embedded and the reply is still 200.
      if (text && body.contains("content") && body["content"].contains("parts") && body["content"]["parts"].is_array() &&
          !body["content"]["parts"].empty())
        content = body["content"]["parts"][0].value("text", "");
      return json_reply(200, {{"embedding", {{"values", fake_embedding(content, dimension())}}}});
    }
    // The model version is the part before the colon, here "gemini-2.0-flash". The model is not
    // looked up in models_, so any name gets an answer.
    if (rest.ends_with(":generateContent")) {
      return json_reply(200, {{"candidates", json::array({{{"content", {{"parts", json::array({{{"text", chat_text()}}})},
                                                                         {"role", "model"}}},
                                                           {"finishReason", "STOP"},
                                                           {"index", 0}}})},
                              {"modelVersion", rest.substr(0, rest.find(':'))}});
    }
  }
  return not_found(request);
}

// ---- Ollama

MachineLock::MachineLock(const std::string& name) {
  // An flock on a shared file makes separate test processes take turns. Each instance opens the
  // file itself, so a second lock with the same name blocks even within one process; holding both
  // on one thread would hang. O_CLOEXEC keeps programs started meanwhile from inheriting the
  // descriptor and prolonging the lock.
  const std::string path = "/tmp/orvane-test-" + name + ".lock";
  fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot open " + path);
  while (::flock(fd_, LOCK_EX) != 0) {
    // A signal may interrupt the wait without the lock being granted, so only that error is
    // retried.
    if (errno != EINTR) throw std::runtime_error("cannot lock " + path);
  }
}

MachineLock::~MachineLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Clears the stored vendor keys at both ends of a test, under a lock shared between processes.
// lock_ is taken before the first clear and, as a member, is released only after the destructor
// body has run the last one.
ApiKeyStoreGuard::ApiKeyStoreGuard(DbConnection& db) : lock_("api-keys"), db_(db) { clear(); }

ApiKeyStoreGuard::~ApiKeyStoreGuard() { clear(); }

void ApiKeyStoreGuard::clear() {
  // The results are discarded, so a failed delete goes unreported, also when this runs from the
  // destructor.
  for (const char* word : {"openai", "anthropic", "gemini", "voyage"}) (void)delete_secret(db_, kAppIdentifier, api_key_entry(word));
}

OllamaFake::OllamaFake(OllamaAddress address)
    : AiVendorFake(address == OllamaAddress::DefaultPort ? kOllamaPort : 0),
      models_{"llama3.2:latest", "nomic-embed-text:latest"} {
  // The default port is one fixed number for the whole machine, so the lock must be held before
  // start() tries to bind it. An automatically chosen port needs no lock.
  if (address == OllamaAddress::DefaultPort) lock_ = std::make_unique<MachineLock>("ollama-port");
  start();
}

OllamaFake::OllamaFake(std::string listen_address)
    : AiVendorFake(0, std::move(listen_address)), models_{"llama3.2:latest", "nomic-embed-text:latest"} {
  start();
}

// Stops the server in the destructor body, before lock_ is destroyed, so the next holder of the
// lock does not compete with a server still listening.
OllamaFake::~OllamaFake() { stop(); }

void OllamaFake::set_models(std::vector<std::string> names) { models_ = std::move(names); }

bool OllamaFake::installed(const std::string& model) const {
  for (const auto& name : models_)
    if (name == model || name == model + ":latest") return true;
  return false;
}

FakeReply OllamaFake::failure_reply(FakeFailure failure) const {
  if (auto r = body_failure(failure)) return *r;
  const int status = failure_status(failure);
  const char* message = status == 500 ? "llama runner process has terminated: signal: killed" : "request refused";
  return json_reply(status, {{"error", message}});
}

FakeReply OllamaFake::answer(const RecordedRequest& request) {
  if (request.method == "GET" && request.path == "/api/tags") {
    json models = json::array();
    for (const auto& name : models_)
      models.push_back({{"name", name}, {"model", name}, {"size", 1000}, {"digest", "0"}});
    return json_reply(200, {{"models", models}});
  }
  if (request.method == "POST" && (request.path == "/api/embed" || request.path == "/api/generate")) {
    const auto body = request.json();
    const std::string model = body.is_object() ? body.value("model", "") : "";
    // A body that is not an object leaves the model name empty, which the default list does not
    // contain, so it ends here with a 404 before the body is read further.
    if (!installed(model))
      return json_reply(404, {{"error", "model \"" + model + "\" not found, try pulling it first"}});
    if (request.path == "/api/embed") {
      json embeddings = json::array();
      const auto input = body.value("input", json());
      if (input.is_string()) embeddings.push_back(embedding_of(input.get<std::string>()));
      // An element that is not a string is embedded as empty text rather than skipped, so the
      // reply keeps one vector per input in the same order.
      if (input.is_array())
        for (const auto& t : input) embeddings.push_back(embedding_of(t.is_string() ? t.get<std::string>() : ""));
      return json_reply(200, {{"model", model}, {"embeddings", embeddings}});
    }
    // Here the whole prompt is a single field, passed to the same chat_reply() as OpenAI's last
    // message; a missing one counts as empty.
    return json_reply(200, {{"model", model}, {"response", chat_reply(body.value("prompt", ""))}, {"done", true}});
  }
  return not_found(request);
}

}  // namespace orvane::testing
