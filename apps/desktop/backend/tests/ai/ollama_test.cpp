#include "ai/ollama.hpp"

#include <gtest/gtest.h>

#include "support/ai_fakes.hpp"

namespace orvane::ai {
namespace {

using orvane::testing::FakeFailure;
using orvane::testing::FakeReply;
using orvane::testing::OllamaFake;

// The one test that listens on Ollama's own port; every other one goes through the redirect.
TEST(OllamaDefaultAddress, IsThisMachinesOllamaPort) {
  orvane::testing::ScopedEnv no_redirect("ORVANE_TEST_OLLAMA_BASE_URL", "");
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
  OllamaProvider provider;
};

TEST_F(OllamaProviderTest, HealthCheckTakesAny2xxAndRefusesTheRest) {
  fake.enqueue(FakeReply{204, "", "text/plain"});
  EXPECT_TRUE(provider.health_check());
  fake.enqueue(FakeReply{404, "404 page not found", "text/plain"});
  auto refused = provider.health_check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Ollama server is not running. Please start Ollama and try again.");
  fake.enqueue(FakeFailure::ServerError);
  EXPECT_FALSE(provider.is_available());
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
  EXPECT_FALSE(requests[1].header("authorization"));
}

TEST_F(OllamaProviderTest, EmbedReadsTheFirstVectorOrRefusesTheShape) {
  fake.enqueue(FakeReply{200, R"({"embeddings":[[1,"x",null,2.5],[9,9]]})"});
  fake.enqueue(FakeReply{200, R"({"embeddings":[[]]})"});
  auto vectors = provider.embed({"a", "b"});
  ASSERT_TRUE(vectors) << vectors.error();
  EXPECT_EQ((*vectors)[0], (Embedding{1.0f, 0.0f, 0.0f, 2.5f}));
  EXPECT_TRUE((*vectors)[1].empty());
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
  fake.enqueue(FakeFailure::ServerError);
  auto vectors = provider.embed({"a", "b", "c"});
  ASSERT_FALSE(vectors);
  EXPECT_EQ(vectors.error(),
            "Ollama API error (500 Internal Server Error): " + fake.failure_reply(FakeFailure::ServerError).body);
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(OllamaProviderTest, AModelThatIsNotInstalledGetsOllamasNotFound) {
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
  EXPECT_EQ(*text, " reply ");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/generate");
  EXPECT_EQ(requests[0].body, R"({"model":"llama3.2","options":{"temperature":0.3},"prompt":"question","stream":false})");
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
  EXPECT_EQ(OllamaProvider(std::nullopt, "All-MiniLM").dimension(), 768u);
  EXPECT_EQ(OllamaProvider(std::nullopt, "mxbai-embed-large").dimension(), 1024u);
  EXPECT_EQ(OllamaProvider(std::nullopt, "snowflake-arctic-embed").dimension(), 1024u);
  EXPECT_EQ(OllamaProvider("http://127.0.0.1:1").base_url(), "http://127.0.0.1:1");
}

}  // namespace
}  // namespace orvane::ai
