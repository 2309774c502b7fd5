/*
 * Checks the OpenAI provider against a fake vendor: what it sends and how it reads replies of good
 * and bad shape. A batch of texts travels in one request, and its vectors are read from the
 * reply's data array. The two calls differ on a reply of the wrong shape: embed reports an error
 * when the data array is missing, while generate returns empty text as a success. The fixture
 * redirects the vendor address before building the provider, and queued replies replace the fake's
 * normal answers one request at a time.
 */
#include "ai/openai.hpp"

#include <gtest/gtest.h>

#include "support/ai_fakes.hpp"

namespace orvane::ai {
namespace {

using orvane::testing::FakeReply;
using orvane::testing::OpenAiFake;

class OpenAiProviderTest : public ::testing::Test {
 protected:
  OpenAiFake fake;
  // Declared between the fake and the provider: the redirect needs the fake's address, and the
  // provider must be built with the redirect in force.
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
  // Two texts make one request, where the Gemini and Ollama providers would send two.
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
  // The vectors follow their position in the array; "index" is not used to reorder them, so the
  // item marked 2 stays first. The reply also has three items for two texts, and the result has
  // three as well. An item without an embedding becomes an empty vector, so later items keep their
  // places.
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
  // A missing field, an object in place of the array and a bare top-level array are refused alike,
  // though the last two do contain an embedding.
  for (const char* body : {R"({"object":"list"})", R"({"data":{"embedding":[1]}})", R"([{"embedding":[1]}])"}) {
    fake.enqueue(FakeReply{200, body});
    auto vectors = provider.embed({"x"});
    ASSERT_FALSE(vectors) << body;
    EXPECT_EQ(vectors.error(), "Invalid response format") << body;
  }
}

TEST_F(OpenAiProviderTest, GenerateSendsOneUserMessageWithFixedSampling) {
  fake.set_chat_text("  an answer\n");
  // The quotes in the prompt must arrive escaped in the JSON body, as the expected string below
  // shows.
  auto text = provider.generate("Say \"hi\"");
  ASSERT_TRUE(text) << text.error();
  // Leading spaces and the final line break survive; the answer is not trimmed.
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
  // The text is read from choices[0].message.content and must be a string. Null, a number, a
  // missing level or an object where the array belongs gives an empty string, so a caller must
  // check for empty text itself.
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

TEST(OpenAiProviderDefaults, ModelsAndDimensions) {
  OpenAiProvider defaults("k");
  EXPECT_EQ(defaults.embedding_model(), "text-embedding-3-small");
  EXPECT_EQ(defaults.chat_model(), "gpt-5-mini");
  EXPECT_EQ(defaults.name(), "OpenAI");
  EXPECT_EQ(defaults.dimension(), 1536u);
  EXPECT_EQ(OpenAiProvider("k", "text-embedding-3-large").dimension(), 3072u);
  // The larger size needs the exact lower-case name; other spellings, and an empty name, get the
  // default 1536.
  EXPECT_EQ(OpenAiProvider("k", "Text-Embedding-3-Large").dimension(), 1536u);
  EXPECT_EQ(OpenAiProvider("k", "").dimension(), 1536u);
  // No fake runs in this test, so the check has to succeed without one.
  EXPECT_TRUE(defaults.health_check());
}

}  // namespace
}  // namespace orvane::ai
