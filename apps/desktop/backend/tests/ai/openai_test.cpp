#include "ai/openai.hpp"

#include <gtest/gtest.h>

#include "support/ai_fakes.hpp"

namespace orvane::ai {
namespace {

using orvane::testing::FakeFailure;
using orvane::testing::FakeReply;
using orvane::testing::OpenAiFake;

class OpenAiProviderTest : public ::testing::Test {
 protected:
  OpenAiFake fake;
  std::unique_ptr<orvane::testing::ScopedEnv> redirect = fake.redirect();
  OpenAiProvider provider{"sk-test-key"};
};

TEST_F(OpenAiProviderTest, EmbedSendsTheTextsInOneRequestAndReadsTheVectorsInOrder) {
  fake.set_dimension(4);
  auto vectors = provider.embed({"alpha", "beta"});
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 2u);
  EXPECT_EQ((*vectors)[0], orvane::testing::fake_embedding("alpha", 4));
  EXPECT_EQ((*vectors)[1], orvane::testing::fake_embedding("beta", 4));

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/embeddings");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test-key");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"input":["alpha","beta"],"model":"text-embedding-3-small"})");
}

TEST_F(OpenAiProviderTest, EmbedOfNothingSendsNothing) {
  auto vectors = provider.embed({});
  ASSERT_TRUE(vectors);
  EXPECT_TRUE(vectors->empty());
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(OpenAiProviderTest, EmbedReadsEveryDataItemWhateverItsIndex) {
  fake.enqueue(FakeReply{200, R"({"data":[{"index":2,"embedding":[1,-2,0.5]},{"index":0},)"
                              R"({"index":1,"embedding":[null,"x",3]}]})"});
  auto vectors = provider.embed({"one", "two"});
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 3u);
  EXPECT_EQ((*vectors)[0], (Embedding{1.0f, -2.0f, 0.5f}));
  EXPECT_TRUE((*vectors)[1].empty());
  EXPECT_EQ((*vectors)[2], (Embedding{0.0f, 0.0f, 3.0f}));
}

TEST_F(OpenAiProviderTest, EmbedRefusesRepliesWithoutADataArray) {
  for (const char* body : {R"({"object":"list"})", R"({"data":{"embedding":[1]}})", R"([{"embedding":[1]}])"}) {
    fake.enqueue(FakeReply{200, body});
    auto vectors = provider.embed({"x"});
    ASSERT_FALSE(vectors) << body;
    EXPECT_EQ(vectors.error(), "Invalid response format") << body;
  }
}

TEST_F(OpenAiProviderTest, VendorRefusalsCarryStatusReasonAndBodyUnchanged) {
  struct Case {
    FakeFailure failure;
    const char* status;
  };
  for (auto [failure, status] : {Case{FakeFailure::Unauthorized, "401 Unauthorized"},
                                 Case{FakeFailure::Forbidden, "403 Forbidden"},
                                 Case{FakeFailure::RateLimited, "429 Too Many Requests"},
                                 Case{FakeFailure::ServerError, "500 Internal Server Error"}}) {
    const auto body = fake.failure_reply(failure).body;
    fake.enqueue(failure);
    fake.enqueue(failure);
    auto embed = provider.embed({"x"});
    ASSERT_FALSE(embed);
    EXPECT_EQ(embed.error(), std::string("OpenAI API error (") + status + "): " + body);
    auto chat = provider.generate("hi");
    ASSERT_FALSE(chat);
    EXPECT_EQ(chat.error(), std::string("OpenAI Completion error (") + status + "): " + body);
  }
}

TEST_F(OpenAiProviderTest, AStatusWithoutStandardPhraseAndAnEmptyBody) {
  fake.enqueue(FakeReply{599, ""});
  auto embed = provider.embed({"x"});
  ASSERT_FALSE(embed);
  EXPECT_EQ(embed.error(), "OpenAI API error (599 <unknown status code>): ");
  fake.enqueue(FakeReply{500, ""});
  auto chat = provider.generate("x");
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error(), "OpenAI Completion error (500 Internal Server Error): ");
}

TEST_F(OpenAiProviderTest, MalformedAndEmptySuccessBodiesFailWithTheDecodingText) {
  for (auto failure : {FakeFailure::Malformed, FakeFailure::Empty}) {
    fake.enqueue(failure);
    fake.enqueue(failure);
    auto embed = provider.embed({"x"});
    ASSERT_FALSE(embed);
    EXPECT_TRUE(embed.error().starts_with("error decoding response body")) << embed.error();
    auto chat = provider.generate("x");
    ASSERT_FALSE(chat);
    EXPECT_TRUE(chat.error().starts_with("error decoding response body")) << chat.error();
  }
}

TEST_F(OpenAiProviderTest, GenerateSendsOneUserMessageWithFixedSampling) {
  fake.set_chat_text("  an answer\n");
  auto text = provider.generate("Say \"hi\"");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "  an answer\n");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test-key");
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":16384,"messages":[{"content":"Say \"hi\"","role":"user"}],)"
            R"("model":"gpt-5-mini","temperature":0.3})");
}

TEST_F(OpenAiProviderTest, GenerateReadsTheFirstChoiceOrNothing) {
  struct Case {
    const char* body;
    const char* text;
  };
  for (auto [body, text] : {Case{R"({"choices":[{"message":{"content":"first"}},{"message":{"content":"second"}}]})", "first"},
                            Case{R"({"choices":[]})", ""},
                            Case{R"({"choices":[{"message":{"content":null}}]})", ""},
                            Case{R"({"choices":[{"message":{"content":7}}]})", ""},
                            Case{R"({"choices":{"message":{"content":"x"}}})", ""},
                            Case{R"({"id":"x"})", ""},
                            Case{R"([1,2])", ""}}) {
    fake.enqueue(FakeReply{200, body});
    auto reply = provider.generate("x");
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(*reply, text) << body;
  }
}

TEST_F(OpenAiProviderTest, TheKeyNeverReachesAnErrorText) {
  fake.enqueue(FakeReply{401, R"({"error":{"message":"Incorrect API key provided: sk-test-key"}})"});
  auto embed = provider.embed({"x"});
  ASSERT_FALSE(embed);
  EXPECT_EQ(embed.error().find("sk-test-key"), std::string::npos) << embed.error();
  EXPECT_NE(embed.error().find("OpenAI API error (401 Unauthorized)"), std::string::npos);
}

TEST_F(OpenAiProviderTest, AShortKeyIsRedactedFromTheBodyOnlyNeverFromTheTemplate) {
  // A key the user mistyped as "4" must not turn "429" into something the retry loop misses.
  OpenAiProvider short_key("4");
  fake.enqueue(FakeReply{429, R"({"error":{"message":"key 4 over quota"}})"});
  auto embed = short_key.embed({"x"});
  ASSERT_FALSE(embed);
  EXPECT_EQ(embed.error(), R"(OpenAI API error (429 Too Many Requests): {"error":{"message":"key [redacted] over quota"}})");
  fake.enqueue(FakeReply{200, "not json 4"});
  auto chat = short_key.generate("x");
  ASSERT_FALSE(chat);
  EXPECT_TRUE(chat.error().starts_with("error decoding response body: ")) << chat.error();
}

TEST(OpenAiProviderDefaults, ModelsAndDimensions) {
  OpenAiProvider defaults("k");
  EXPECT_EQ(defaults.embedding_model(), "text-embedding-3-small");
  EXPECT_EQ(defaults.chat_model(), "gpt-5-mini");
  EXPECT_EQ(defaults.name(), "OpenAI");
  EXPECT_EQ(defaults.dimension(), 1536u);
  EXPECT_EQ(OpenAiProvider("k", "text-embedding-3-large").dimension(), 3072u);
  EXPECT_EQ(OpenAiProvider("k", "Text-Embedding-3-Large").dimension(), 1536u);
  EXPECT_EQ(OpenAiProvider("k", "").dimension(), 1536u);
  EXPECT_TRUE(defaults.health_check());
}

}  // namespace
}  // namespace orvane::ai
