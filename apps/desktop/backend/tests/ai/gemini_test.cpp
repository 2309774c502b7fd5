/*
 * Runs the Gemini provider against a fake HTTP vendor and checks both sides of the exchange: the
 * requests that arrive, and the value or error that comes back. The fixture starts the fake,
 * redirects the vendor address to it through the environment and holds that redirect for the
 * length of a test. A queued reply is used up by one request, in queue order; with none queued,
 * the fake answers from its settings, such as the dimension or the chat text. Bodies are compared
 * as exact strings, so key order and spacing count.
 */
#include "ai/gemini.hpp"

#include <gtest/gtest.h>

#include "support/ai_fakes.hpp"

namespace orvane::ai {
namespace {

using orvane::testing::FakeFailure;
using orvane::testing::FakeReply;
using orvane::testing::GeminiFake;

class GeminiProviderTest : public ::testing::Test {
 protected:
  GeminiFake fake;
  // Members are built in declaration order, so the redirect is in force before the provider below
  // exists, and it is released before the fake it points to is destroyed.
  std::unique_ptr<orvane::testing::ScopedEnv> redirect = fake.redirect();
  GeminiProvider provider{"AIza-secret-key"};
};

TEST_F(GeminiProviderTest, EmbedSendsOneRequestPerTextInOrderWithTheKeyInAHeader) {
  fake.set_dimension(5);
  auto vectors = provider.embed({"first", "second", "third"});
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 3u);
  // The expected vector is computed from the text itself, so finding the one for "third" in the
  // last slot shows that results keep the order of the input.
  EXPECT_EQ((*vectors)[2], orvane::testing::fake_embedding("third", 5));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  const char* texts[] = {"first", "second", "third"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].path, "/v1beta/models/text-embedding-004:embedContent");
    EXPECT_TRUE(requests[i].query.empty()) << "the key must not travel in the address";
    EXPECT_EQ(requests[i].header("x-goog-api-key"), "AIza-secret-key");
    // The keys stand in alphabetical order, content before model, which is how a default
    // nlohmann::json object is written out.
    EXPECT_EQ(requests[i].body, std::string(R"({"content":{"parts":[{"text":")") + texts[i] +
                                    R"("}]},"model":"models/text-embedding-004"})");
  }
}

TEST_F(GeminiProviderTest, EmbedOfNothingSendsNothing) {
  auto vectors = provider.embed({});
  ASSERT_TRUE(vectors);
  // An empty batch is a success with an empty list, not an error, and costs no request.
  EXPECT_TRUE(vectors->empty());
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(GeminiProviderTest, TheFirstFailureStopsTheBatch) {
  fake.enqueue(FakeReply{200, R"({"embedding":{"values":[1,2]}})"});
  // "a" gets the good reply and "b" the 429, so the count ends at two: "c" is not sent, and the
  // refused request is not repeated. The vector already read for "a" is given up with the batch.
  fake.enqueue(FakeFailure::RateLimited);
  auto vectors = provider.embed({"a", "b", "c"});
  ASSERT_FALSE(vectors);
  EXPECT_EQ(vectors.error(),
            "Gemini API error (429 Too Many Requests): " + fake.failure_reply(FakeFailure::RateLimited).body);
  EXPECT_EQ(fake.request_count(), 2u);
}

TEST_F(GeminiProviderTest, ReplyShapesWithoutValuesGiveEmptyVectors) {
  fake.enqueue(FakeReply{200, R"({"other":1})"});
  // Elements that are not numbers become zero instead of being dropped, so 0.25 keeps its
  // position: null, "x", 0.25 gives 0, 0, 0.25.
  fake.enqueue(FakeReply{200, R"({"embedding":{"values":[null,"x",0.25]}})"});
  fake.enqueue(FakeReply{200, R"({"embedding":{"values":{}}})"});
  auto vectors = provider.embed({"a", "b", "c"});
  ASSERT_TRUE(vectors) << vectors.error();
  ASSERT_EQ(vectors->size(), 3u);
  EXPECT_TRUE((*vectors)[0].empty());
  EXPECT_EQ((*vectors)[1], (Embedding{0.0f, 0.0f, 0.25f}));
  EXPECT_TRUE((*vectors)[2].empty());
}

TEST_F(GeminiProviderTest, GenerateSendsContentsAndFixedConfig) {
  fake.set_chat_text("hello");
  auto text = provider.generate("prompt");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "hello");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1beta/models/gemini-2.5-flash:generateContent");
  EXPECT_TRUE(requests[0].query.empty());
  EXPECT_EQ(requests[0].body,
            R"({"contents":[{"parts":[{"text":"prompt"}]}],"generationConfig":{"maxOutputTokens":8192,"temperature":0.3}})");
}

TEST_F(GeminiProviderTest, GenerateReadsTheFirstPartOfTheFirstCandidate) {
  struct Case {
    const char* body;
    const char* text;
  };
  // The text is taken from candidates[0].content.parts[0], so "b" and "c" in the first case are
  // ignored. Where a step of that path is missing or has another type, as with content given as an
  // array, the result is an empty string and still a success.
  for (auto [body, text] : {Case{R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}},)"
                                 R"({"content":{"parts":[{"text":"c"}]}}]})", "a"},
                            Case{R"({"promptFeedback":{}})", ""},
                            Case{R"({"candidates":[]})", ""},
                            Case{R"({"candidates":[{"content":{"role":"model"}}]})", ""},
                            Case{R"({"candidates":[{"content":[{"parts":[{"text":"x"}]}]}]})", ""}}) {
    fake.enqueue(FakeReply{200, body});
    auto reply = provider.generate("x");
    ASSERT_TRUE(reply) << body;
    EXPECT_EQ(*reply, text) << body;
  }
}

TEST_F(GeminiProviderTest, ModelNamesCannotReshapeThePath) {
  // In an address "?" would start the query and "#" the fragment, so "/", "?" and "#" must go out
  // as %2F, %3F and %23. The model field in the JSON body carries the name as given.
  GeminiProvider odd("k", "a/b?c", "x#y");
  fake.enqueue(FakeReply{200, R"({"embedding":{"values":[]}})"});
  ASSERT_TRUE(odd.embed({"t"}));
  ASSERT_TRUE(odd.generate("t"));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/v1beta/models/a%2Fb%3Fc:embedContent");
  EXPECT_TRUE(requests[0].query.empty());
  EXPECT_EQ(requests[0].json()["model"], "models/a/b?c");
  EXPECT_EQ(requests[1].target, "/v1beta/models/x%23y:generateContent");
}

TEST(GeminiProviderDefaults, ModelsAndDimension) {
  GeminiProvider defaults("k");
  EXPECT_EQ(defaults.embedding_model(), "text-embedding-004");
  EXPECT_EQ(defaults.chat_model(), "gemini-2.5-flash");
  EXPECT_EQ(defaults.name(), "Gemini");
  EXPECT_EQ(defaults.dimension(), 768u);
  EXPECT_EQ(GeminiProvider("k", "anything").dimension(), 768u);
  // This test starts no fake, so the check has to succeed without one.
  EXPECT_TRUE(defaults.health_check());
}

}  // namespace
}  // namespace orvane::ai
