/*
 * Checks the Ollama provider's health check, embedding and generation against a fake server on
 * this machine. Embedding sends the texts one request at a time and gives up the batch at the
 * first failure, while generation makes a single non-streaming call. The server address comes from
 * the constructor or, when none is given, from the environment redirect or the built-in default.
 * The last test runs the provider, the model list, the key test and the diagnostics with a proxy
 * set in the environment and checks that the proxy sees nothing.
 */
#include "ai/ollama.hpp"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "ai/model_lists.hpp"
#include "ai/settings.hpp"
#include "storage/db/settings.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "support/recording_proxy.hpp"

namespace orvane::ai {
namespace {

using orvane::testing::FakeFailure;
using orvane::testing::FakeReply;
using orvane::testing::OllamaFake;

// The one test that listens on Ollama's own port; every other one goes through the redirect.
TEST(OllamaDefaultAddress, IsThisMachinesOllamaPort) {
  // Overriding the variable keeps a redirect set outside the test from taking effect, so the
  // provider has to use its built-in address.
  orvane::testing::ScopedEnv no_redirect("ORVANE_TEST_OLLAMA_BASE_URL", "");
  // The fake takes the real port 11434, so that port must be free on the machine running this
  // test.
  OllamaFake fake(orvane::testing::OllamaAddress::DefaultPort);
  OllamaProvider provider;
  EXPECT_EQ(provider.base_url(), "http://127.0.0.1:11434");
  EXPECT_TRUE(provider.is_available());
  EXPECT_TRUE(provider.health_check());
  EXPECT_EQ(fake.requests().back().path, "/api/tags");
}

class OllamaProviderTest : public ::testing::Test {
 protected:
  OllamaFake fake;
  std::unique_ptr<orvane::testing::ScopedEnv> redirect = fake.redirect();
  // Constructed after the redirect, so a provider given no address of its own ends up at the fake.
  OllamaProvider provider;
};

// A server that answers is running: its refusal is named with its status and its own words, and "not
// running" is left to an address where nothing answers.
TEST_F(OllamaProviderTest, HealthCheckTakesAny2xxAndNamesWhatTheServerAnsweredOtherwise) {
  // The queued 204 is used up by health_check; is_available then gets the fake's normal answer.
  // The empty plain-text body shows that the status alone decides.
  fake.enqueue(FakeReply{204, "", "text/plain"});
  EXPECT_TRUE(provider.health_check());
  EXPECT_TRUE(provider.is_available());
  const struct {
    FakeReply reply;
    std::string error;
  } cases[] = {
      {FakeReply{404, "404 page not found", "text/plain"}, "Ollama API error (404 Not Found): 404 page not found"},
      {fake.failure_reply(FakeFailure::ServerError),
       R"(Ollama API error (500 Internal Server Error): {"error":"llama runner process has terminated: signal: killed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fake.enqueue(c.reply);
    auto refused = provider.health_check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), c.error);
    // The reply is queued a second time because health_check used up the first. Without it, the
    // fake's normal answer would make is_available true.
    fake.enqueue(c.reply);
    EXPECT_FALSE(provider.is_available());
  }
}

TEST_F(OllamaProviderTest, EmbedSendsEachTextAloneInOrder) {
  fake.set_dimension(3);
  auto vectors = provider.embed({"one", "two", "three"});
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 3u);
  EXPECT_EQ((*vectors)[0], orvane::testing::fake_embedding("one", 3));
  EXPECT_EQ((*vectors)[2], orvane::testing::fake_embedding("three", 3));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/api/embed");
  EXPECT_EQ(requests[1].body, R"({"input":"two","model":"nomic-embed-text"})");
  // The provider has no key, so no authorization header may appear.
  EXPECT_FALSE(requests[1].header("authorization"));
}

TEST_F(OllamaProviderTest, EmbedReadsTheFirstVectorOrRefusesTheShape) {
  // Just the first vector of a reply is read, so [9,9] is ignored. Values that are not numbers
  // become zero and hold their place: 1, "x", null, 2.5 gives 1, 0, 0, 2.5. The second reply shows
  // that an empty vector is accepted.
  fake.enqueue(FakeReply{200, R"({"embeddings":[[1,"x",null,2.5],[9,9]]})"});
  fake.enqueue(FakeReply{200, R"({"embeddings":[[]]})"});
  auto vectors = provider.embed({"a", "b"});
  ASSERT_TRUE(vectors) << vectors.error();
  EXPECT_EQ((*vectors)[0], (Embedding{1.0f, 0.0f, 0.0f, 2.5f}));
  EXPECT_TRUE((*vectors)[1].empty());
  // None of these bodies has a vector as the first element of an "embeddings" array, and that is
  // an error. Gemini's provider answers a missing vector with an empty one instead.
  for (const char* body : {R"({"embeddings":[]})", R"({"embedding":[1,2]})", R"({"embeddings":[1,2]})",
                           R"({"embeddings":{"a":[1]}})", R"([[1]])"}) {
    fake.enqueue(FakeReply{200, body});
    auto bad = provider.embed({"a"});
    ASSERT_FALSE(bad) << body;
    EXPECT_EQ(bad.error(), "Invalid embedding response") << body;
  }
}

TEST_F(OllamaProviderTest, AFailureInTheMiddleEndsTheBatch) {
  fake.enqueue(FakeReply{200, R"({"embeddings":[[1]]})"});
  // The second text meets the 500, so the count stops at two: "c" is not sent and "b" is not tried
  // again. The vector for "a" is not returned.
  fake.enqueue(FakeFailure::ServerError);
  auto vectors = provider.embed({"a", "b", "c"});
  ASSERT_FALSE(vectors);
  EXPECT_EQ(vectors.error(),
            "Ollama API error (500 Internal Server Error): " + fake.failure_reply(FakeFailure::ServerError).body);
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(OllamaProviderTest, AModelThatIsNotInstalledGetsOllamasNotFound) {
  // Passing nullopt leaves the address to the redirect, so this provider still reaches the fake;
  // only the model names differ from the fixture's provider.
  OllamaProvider missing(std::nullopt, "mxbai-embed-large", "mistral");
  auto embed = missing.embed({"x"});
  ASSERT_FALSE(embed);
  EXPECT_EQ(embed.error(),
            R"(Ollama API error (404 Not Found): {"error":"model \"mxbai-embed-large\" not found, try pulling it first"})");
  auto chat = missing.generate("x");
  ASSERT_FALSE(chat);
  EXPECT_TRUE(chat.error().starts_with("Ollama API error (404 Not Found): ")) << chat.error();
}

TEST_F(OllamaProviderTest, GenerateSendsOneNonStreamingRequest) {
  fake.set_chat_text(" reply ");
  auto text = provider.generate("question");
  ASSERT_TRUE(text) << text.error();
  // The reply comes back with its outer spaces; the provider does not trim it.
  EXPECT_EQ(*text, " reply ");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/generate");
  // Ollama streams by default, sending a series of JSON objects. "stream":false asks for one
  // object, which can be parsed as a whole.
  EXPECT_EQ(requests[0].body, R"({"model":"llama3.2","options":{"temperature":0.3},"prompt":"question","stream":false})");
  // A missing or non-string "response" gives empty text as a success, not an error.
  for (const char* body : {R"({"done":true})", R"({"response":5})"}) {
    fake.enqueue(FakeReply{200, body});
    auto reply = provider.generate("x");
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(*reply, "") << body;
  }
}

TEST(OllamaProviderWithoutServer, HealthCheckFailsAndCallsCarryTheConnectionError) {
  orvane::testing::ScopedEnv to_nowhere("ORVANE_TEST_OLLAMA_BASE_URL", orvane::testing::vacant_loopback_url());
  OllamaProvider provider;
  EXPECT_FALSE(provider.is_available());
  auto health = provider.health_check();
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error(), "Ollama server is not running. Please start Ollama and try again.");
  // The literal above fixes the wording, and this line ties it to the shared constant, so neither
  // can change alone.
  EXPECT_EQ(health.error(), kOllamaNotRunning);
  // embed passes on the transport's own error; the friendlier sentence belongs to the health
  // check.
  auto embed = provider.embed({"x"});
  ASSERT_FALSE(embed);
  EXPECT_TRUE(embed.error().starts_with("error sending request")) << embed.error();
}

TEST(OllamaProviderDefaults, ModelsAndDimensions) {
  OllamaProvider defaults;
  EXPECT_EQ(defaults.embedding_model(), "nomic-embed-text");
  EXPECT_EQ(defaults.chat_model(), "llama3.2");
  EXPECT_EQ(defaults.name(), "Ollama");
  EXPECT_EQ(defaults.dimension(), 768u);
  EXPECT_EQ(OllamaProvider(std::nullopt, "all-minilm").dimension(), 384u);
  // Model names are matched with exact case. "All-MiniLM" is therefore unknown and gets the
  // default 768 instead of 384.
  EXPECT_EQ(OllamaProvider(std::nullopt, "All-MiniLM").dimension(), 768u);
  EXPECT_EQ(OllamaProvider(std::nullopt, "mxbai-embed-large").dimension(), 1024u);
  EXPECT_EQ(OllamaProvider(std::nullopt, "snowflake-arctic-embed").dimension(), 1024u);
  EXPECT_EQ(OllamaProvider("http://127.0.0.1:1").base_url(), "http://127.0.0.1:1");
}

// Ollama runs on this machine, which a proxy cannot reach: with one named in the environment (and a
// bypass list that names none of these spellings), every request still goes straight to it.
TEST(OllamaBehindAProxy, EveryRequestGoesStraightToThisMachine) {
  orvane::testing::RecordingProxy proxy;
  // The proxy must be listening before its address goes into the environment, and the app fixture
  // comes after both so that it starts with the proxy already named.
  orvane::testing::ProxyEnvironment via_proxy(proxy.url());
  orvane::testing::AppFixture fx;
  ASSERT_TRUE(set_setting_value(*fx.state->db, "ai_provider", "ollama"));
  struct Case {
    const char* listen;  // where the fake listens
    const char* host;    // how the address spells it
    bool redirectable;   // a test build takes it as the vendor address (model list, key test, diagnostics)
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true}, {"127.0.0.1", "localhost", true}, {"::1", "[::1]", true},
      {"127.0.0.2", "127.0.0.2", false}, {"127.0.0.1", "127.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    OllamaFake fake{std::string(c.listen)};
    // 768 is the size the provider reports for its default embedding model, so the vectors agree
    // with it.
    fake.set_dimension(768);
    const std::string base = fmt::format("http://{}:{}", c.host, fake.port());
    OllamaProvider provider(base);
    EXPECT_TRUE(provider.health_check());
    auto vectors = provider.embed({"the text of a post"});
    ASSERT_TRUE(vectors) << vectors.error();
    EXPECT_EQ(vectors->front().size(), 768u);
    fake.set_chat_text("answer");
    auto chat = provider.generate("question");
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_EQ(*chat, "answer");
    // The three calls below are given no address; they find the server through the variable, so
    // they run only for spellings that a redirect accepts.
    if (c.redirectable) {
      orvane::testing::ScopedEnv to_fake("ORVANE_TEST_OLLAMA_BASE_URL", base);
      auto lists = list_ollama_models();
      ASSERT_TRUE(lists) << lists.error();
      EXPECT_EQ(lists->chat_models, (std::vector<std::string>{"llama3.2:latest", "nomic-embed-text:latest"}));
      // Ollama needs no key, so the test of an empty one still has to succeed by reaching the
      // server.
      const auto key = test_api_key("ollama", "");
      EXPECT_TRUE(key.success) << key.error.value_or("");
      auto diagnostics = fx.call("run_diagnostics", nlohmann::json::object(), std::chrono::seconds(120));
      ASSERT_TRUE(diagnostics.ok) << diagnostics.value.dump();
      // Indexing the checks by name makes the assertions independent of their order in the report.
      std::map<std::string, std::string> status;
      for (const auto& check : diagnostics.value["checks"])
        status[check["name"].get<std::string>()] = check["status"].get<std::string>();
      EXPECT_EQ(status["Embedding"], "pass") << diagnostics.value.dump();
      EXPECT_EQ(status["Ollama Server"], "pass") << diagnostics.value.dump();
    }
    // An empty proxy log would prove nothing if no request had been sent, so the fake must have
    // seen some.
    EXPECT_GT(fake.request_count(), 0u);
    // front() is evaluated only when the expectation fails, which means the list has an element to
    // show.
    EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();
  }
}

}  // namespace
}  // namespace orvane::ai
