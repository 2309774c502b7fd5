/*
 * Checks the Anthropic provider against two fakes, because it talks to two services: chat goes to
 * Anthropic and embeddings go to Voyage, each with its own key. A test prepares a fake's reply,
 * calls the provider, then inspects the result and often the recorded requests. The last test uses
 * no fake and looks at default models and vector sizes.
 */
#include "ai/anthropic.hpp"

#include <gtest/gtest.h>

#include "support/ai_fakes.hpp"

namespace orvane::ai {
namespace {

using orvane::testing::AnthropicFake;
using orvane::testing::FakeReply;
using orvane::testing::VoyageFake;

class AnthropicProviderTest : public ::testing::Test {
 protected:
  AnthropicFake anthropic;
  VoyageFake voyage;
  // Both redirects are members, so they last for the whole test, and they come before `provider`
  // so that they are in place when it is built.
  std::unique_ptr<orvane::testing::ScopedEnv> to_anthropic = anthropic.redirect();
  std::unique_ptr<orvane::testing::ScopedEnv> to_voyage = voyage.redirect();
  AnthropicProvider provider{"ant-key", "voy-key"};
};

TEST_F(AnthropicProviderTest, EmbedGoesToVoyageWithItsKeyAsDocuments) {
  voyage.set_dimension(3);
  auto vectors = provider.embed({"a", "b"});
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 2u);
  EXPECT_EQ((*vectors)[1], orvane::testing::fake_embedding("b", 3));
  auto requests = voyage.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/embeddings");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer voy-key");
  // The body is compared as whole text, key order included, so an added or renamed field fails
  // here.
  EXPECT_EQ(requests[0].body, R"({"input":["a","b"],"input_type":"document","model":"voyage-3-lite"})");
  EXPECT_EQ(anthropic.request_count(), 0u);
}

TEST_F(AnthropicProviderTest, EmbedWithoutAVoyageKey) {
  AnthropicProvider bare("ant-key", std::nullopt);
  // Empty input succeeds even without a key, so the provider must handle it before it checks for
  // one.
  auto nothing = bare.embed({});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  auto refused = bare.embed({"x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Voyage AI API key required for Anthropic embeddings");
  EXPECT_EQ(voyage.request_count(), 0u);
}

TEST_F(AnthropicProviderTest, EmbedReadsItemsInOrderAndRefusesAMissingDataArray) {
  // One reply covers several rules: items are taken in array order whatever their index says, a
  // null or text element becomes 0, an item without an embedding gives an empty vector, and three
  // items for two inputs are all returned.
  voyage.enqueue(FakeReply{200, R"({"data":[{"index":1,"embedding":[2,null]},{"index":0},{"embedding":["x",1.5]}]})"});
  auto vectors = provider.embed({"a", "b"});
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 3u);
  EXPECT_EQ((*vectors)[0], (Embedding{2.0f, 0.0f}));
  EXPECT_TRUE((*vectors)[1].empty());
  EXPECT_EQ((*vectors)[2], (Embedding{0.0f, 1.5f}));
  // A missing `data` and a `data` that is not an array end in the same error.
  for (const char* body : {R"({"object":"list"})", R"({"data":{}})"}) {
    voyage.enqueue(FakeReply{200, body});
    auto bad = provider.embed({"a"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Invalid response format");
  }
}

TEST_F(AnthropicProviderTest, GenerateSendsTheMessagesRequest) {
  anthropic.set_chat_text("ok");
  auto text = provider.generate("Say 'ok'");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "ok");
  auto requests = anthropic.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/messages");
  EXPECT_EQ(requests[0].header("x-api-key"), "ant-key");
  EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
  // The key travels in x-api-key alone, unlike the bearer header used for Voyage.
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":4096,"messages":[{"content":"Say 'ok'","role":"user"}],)"
            R"("model":"claude-haiku-4-5-20251001"})");
}

TEST_F(AnthropicProviderTest, GenerateReadsTheFirstTextBlockOrNothing) {
  struct Case {
    const char* body;
    const char* text;
  };
  // The first text block wins, so "two" is ignored. A reply without any text block is a success
  // with an empty string, not an error.
  for (auto [body, text] : {Case{R"({"content":[{"type":"text","text":"one"},{"type":"text","text":"two"}]})", "one"},
                            Case{R"({"content":[]})", ""},
                            Case{R"({"id":"msg"})", ""},
                            Case{R"({"content":[{"type":"tool_use","id":"x"}]})", ""}}) {
    anthropic.enqueue(FakeReply{200, body});
    auto reply = provider.generate("x");
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(*reply, text) << body;
  }
}

TEST(AnthropicProviderDefaults, ModelsAndDimensions) {
  AnthropicProvider defaults("k", std::nullopt);
  EXPECT_EQ(defaults.embedding_model(), "voyage-3-lite");
  EXPECT_EQ(defaults.chat_model(), "claude-haiku-4-5-20251001");
  EXPECT_EQ(defaults.name(), "Anthropic");
  EXPECT_EQ(defaults.dimension(), 512u);
  for (const char* model : {"voyage-3", "voyage-3-large", "voyage-code-3"})
    EXPECT_EQ(AnthropicProvider("k", std::nullopt, model).dimension(), 1024u) << model;
  // Model names are matched with their letter case: "Voyage-3" is not recognised and gets 512
  // instead of 1024.
  EXPECT_EQ(AnthropicProvider("k", std::nullopt, "Voyage-3").dimension(), 512u);
  EXPECT_TRUE(defaults.health_check());
}

}  // namespace
}  // namespace orvane::ai
