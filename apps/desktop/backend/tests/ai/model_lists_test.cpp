/*
 * Checks the functions that ask OpenAI, Gemini and Ollama for their models, and the fixed lists
 * that stand in for an answer. The tests set what a fake server replies, call a list function and
 * compare the sorted names. For OpenAI and Gemini, a missing key, a refused key or a reply with
 * just one kind of model gives the default lists as a success. A reply that cannot be read, or a
 * server that cannot be reached, gives an error whose opening words tell which of the two
 * happened.
 */
#include "ai/model_lists.hpp"

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "support/ai_fakes.hpp"

namespace orvane::ai {
namespace {

using orvane::testing::FakeFailure;
using orvane::testing::FakeReply;
using Names = std::vector<std::string>;

TEST(ModelLists, FallbacksAndFixedLists) {
  auto openai = default_model_lists("openai");
  EXPECT_EQ(openai.embedding_models, (Names{"text-embedding-3-small", "text-embedding-3-large"}));
  EXPECT_EQ(openai.chat_models, (Names{"gpt-5-mini", "gpt-4.1-mini", "gpt-4.1", "gpt-4o-mini"}));
  auto gemini = default_model_lists("gemini");
  EXPECT_EQ(gemini.embedding_models, (Names{"text-embedding-004"}));
  EXPECT_EQ(gemini.chat_models, (Names{"gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-2.0-flash"}));
  // The provider word is matched with its exact case here, unlike in parse_provider; an unknown
  // word gives empty lists, not an error.
  EXPECT_TRUE(default_model_lists("OpenAI").chat_models.empty());
  auto anthropic = anthropic_model_lists();
  EXPECT_EQ(anthropic.embedding_models, (Names{"voyage-3-lite", "voyage-3", "voyage-code-3"}));
  EXPECT_EQ(anthropic.chat_models, (Names{"claude-haiku-4-5-20251001", "claude-sonnet-4-20250514", "claude-sonnet-4-6"}));
  // Embedders are recognized by parts of their names, in the order given and without sorting. The
  // match is case-sensitive: "nomic-text" is kept while "Nomic" is dropped.
  EXPECT_EQ(ollama_embedding_models({"llama3.2", "mxbai-embed-large", "nomic-text", "all-minilm:l6", "Nomic"}),
            (Names{"mxbai-embed-large", "nomic-text", "all-minilm:l6"}));
}

class OpenAiModelListTest : public ::testing::Test {
 protected:
  orvane::testing::OpenAiFake fake;
  // Declared after the fake, so the redirect is released first and does not outlive the server it
  // names.
  std::unique_ptr<orvane::testing::ScopedEnv> redirect = fake.redirect();
};

TEST_F(OpenAiModelListTest, SortsFiltersAndDeduplicates) {
  // The repeated gpt-4o must come back once. The o3, instruct, vision and image models belong to
  // neither list, so eight names shrink to two chat models and one embedding model.
  fake.set_models({"gpt-4o", "o1-mini", "gpt-4o", "o3-mini", "gpt-3.5-turbo-instruct", "gpt-4-vision-preview",
                   "text-embedding-3-small", "dall-e-3"});
  auto lists = list_openai_models("sk-1");
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(lists->chat_models, (Names{"gpt-4o", "o1-mini"}));
  EXPECT_EQ(lists->embedding_models, (Names{"text-embedding-3-small"}));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-1");
}

TEST_F(OpenAiModelListTest, FallsBackWithoutKeyOnRefusalOrAHalfList) {
  const auto fallback = default_model_lists("openai");
  auto no_key = list_openai_models("");
  ASSERT_TRUE(no_key);
  EXPECT_EQ(no_key->chat_models, fallback.chat_models);
  // Without a key the defaults are returned before any request is made.
  EXPECT_EQ(fake.request_count(), 0u);

  // A 401 is turned into the default lists as well, so a caller cannot learn from this result that
  // the key was refused.
  fake.enqueue(FakeFailure::Unauthorized);
  auto refused = list_openai_models("bad");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->embedding_models, fallback.embedding_models);

  // This reply has chat models but no embedding model. A half list is discarded as a whole, so
  // even the two chat names just fetched give way to the defaults.
  fake.set_models({"gpt-4o", "gpt-4.1"});
  auto half = list_openai_models("sk");
  ASSERT_TRUE(half);
  EXPECT_EQ(half->chat_models, fallback.chat_models);
}

TEST_F(OpenAiModelListTest, UnreadableListsAreErrors) {
  fake.enqueue(FakeFailure::Malformed);
  auto malformed = list_openai_models("sk");
  ASSERT_FALSE(malformed);
  EXPECT_TRUE(malformed.error().starts_with("Failed to parse response: ")) << malformed.error();
  // These bodies are valid JSON but hold no array under "data": a bare array, a missing field and
  // an object. They get a different error from text that does not parse at all.
  for (const char* body : {R"([{"id":"gpt-4o"}])", R"({"object":"list"})", R"({"data":{}})"}) {
    fake.enqueue(FakeReply{200, body});
    auto bad = list_openai_models("sk");
    ASSERT_FALSE(bad) << body;
    EXPECT_EQ(bad.error(), "Invalid response format");
  }
}

TEST_F(OpenAiModelListTest, TheKeyIsSentTrimmedAndOneWithAControlCharacterIsNeverSent) {
  fake.set_models({"gpt-4o", "text-embedding-3-small"});
  ASSERT_TRUE(list_openai_models(" sk-1\n"));
  ASSERT_EQ(fake.request_count(), 1u);
  EXPECT_EQ(fake.requests()[0].header("authorization"), "Bearer sk-1");
  // A key of nothing but white space is trimmed to nothing and handled like a missing one: default
  // lists and no request.
  EXPECT_EQ(list_openai_models(" \n")->chat_models, default_model_lists("openai").chat_models);
  // Trimming reaches only the ends. A line break inside the key would end the header line and
  // begin another header, so the call fails before sending, and the count below stays at one.
  auto refused = list_openai_models("sk-1\r\nX-Evil: 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to fetch models: OpenAI API key contains a control character");
  EXPECT_EQ(fake.request_count(), 1u);
}

TEST(OpenAiModelListUnreachable, FailedToFetch) {
  orvane::testing::ScopedEnv env("ORVANE_TEST_OPENAI_BASE_URL", orvane::testing::vacant_loopback_url());
  auto lists = list_openai_models("sk-secret");
  ASSERT_FALSE(lists);
  EXPECT_TRUE(lists.error().starts_with("Failed to fetch models: ")) << lists.error();
  // The error quotes the transport failure, and that text must not carry the key along.
  EXPECT_EQ(lists.error().find("sk-secret"), std::string::npos);
}

// Each list answers within its time limit when the vendor accepts the connection and never answers.
TEST(ModelListTimeLimit, AVendorThatNeverAnswersFailsAtTheLimit) {
  orvane::testing::VendorFakes fakes;
  // The delay is a hundred times the 300 ms limit. The 10 second bound below leaves room for a
  // slow machine, yet still fails if a call waits for the answer.
  for (auto* fake : fakes.all()) fake->set_delay(std::chrono::seconds(30));
  const auto limit = std::chrono::milliseconds(300);
  struct Case {
    const char* what;
    // Wrapping the calls in std::function lets functions with different parameters share one
    // table; Ollama's takes no key.
    std::function<tl::expected<ModelLists, std::string>()> call;
    const char* prefix;
  };
  const Case cases[] = {
      {"OpenAI", [&] { return list_openai_models("sk", limit); }, "Failed to fetch models: operation timed out"},
      {"Gemini", [&] { return list_gemini_models("k", limit); }, "Failed to fetch models: operation timed out"},
      {"Ollama", [&] { return list_ollama_models(limit); }, "Failed to connect to Ollama: operation timed out"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto lists = c.call();
    ASSERT_FALSE(lists) << c.what;
    EXPECT_TRUE(lists.error().starts_with(c.prefix)) << c.what << ": " << lists.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
  }
}

class GeminiModelListTest : public ::testing::Test {
 protected:
  orvane::testing::GeminiFake fake;
  std::unique_ptr<orvane::testing::ScopedEnv> redirect = fake.redirect();
};

TEST_F(GeminiModelListTest, SortsByMethodAndKeepsTheKeyOutOfTheAddress) {
  // A model goes into a list for each method it supports, so "both" appears twice and "aqa", with
  // no methods, nowhere. The "models/" prefix is cut off where present, and "plain-name" passes
  // unchanged.
  fake.set_models({{"models/text-embedding-004", {"embedContent"}},
                   {"models/gemini-2.5-flash", {"generateContent", "countTokens"}},
                   {"models/both", {"embedContent", "generateContent"}},
                   {"models/aqa", {}},
                   {"plain-name", {"generateContent"}}});
  auto lists = list_gemini_models("AIza-k");
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(lists->embedding_models, (Names{"both", "text-embedding-004"}));
  EXPECT_EQ(lists->chat_models, (Names{"both", "gemini-2.5-flash", "plain-name"}));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1beta/models");
  EXPECT_TRUE(requests[0].query.empty());
  EXPECT_EQ(requests[0].header("x-goog-api-key"), "AIza-k");
}

TEST_F(GeminiModelListTest, SkipsElementsWithoutMethodsAndKeepsDuplicates) {
  // The stray 1 among the methods is ignored, and "models/c" is skipped because it names no
  // methods. The element whose name is 7 is kept with an empty name, which sorts ahead of "g".
  // Unlike the OpenAI list, repeated names stay.
  fake.enqueue(FakeReply{200, R"({"models":[{"name":"models/e","supportedGenerationMethods":["embedContent",1]},)"
                              R"({"name":"models/e","supportedGenerationMethods":["embedContent"]},)"
                              R"({"name":"models/c"},{"name":"models/g","supportedGenerationMethods":["generateContent"]},)"
                              R"({"name":7,"supportedGenerationMethods":["generateContent"]}]})"});
  auto lists = list_gemini_models("k");
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(lists->embedding_models, (Names{"e", "e"}));
  EXPECT_EQ(lists->chat_models, (Names{"", "g"}));
}

TEST_F(GeminiModelListTest, FallbacksAndErrors) {
  EXPECT_EQ(list_gemini_models("")->chat_models, default_model_lists("gemini").chat_models);
  // A 403 is treated like a missing key and gives the defaults.
  fake.enqueue(FakeFailure::Forbidden);
  EXPECT_EQ(list_gemini_models("k")->embedding_models, default_model_lists("gemini").embedding_models);
  // The reply offers a chat model but no embedder, so the embedding list comes from the defaults.
  fake.enqueue(FakeReply{200, R"({"models":[{"name":"models/g","supportedGenerationMethods":["generateContent"]}]})"});
  EXPECT_EQ(list_gemini_models("k")->embedding_models, default_model_lists("gemini").embedding_models);
  // An empty body is not JSON, so it fails in parsing; the "models":"none" reply below parses and
  // fails on its shape instead.
  fake.enqueue(FakeFailure::Empty);
  auto empty = list_gemini_models("k");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("Failed to parse response: "));
  fake.enqueue(FakeReply{200, R"({"models":"none"})"});
  EXPECT_EQ(list_gemini_models("k").error(), "Invalid response format");
}

TEST(OllamaModelList, InstalledModelsSortedWithEmbeddersPickedOut) {
  orvane::testing::OllamaFake fake;
  auto redirect = fake.redirect();
  fake.set_models({"nomic-embed-text:latest", "llama3.2:latest"});
  auto lists = list_ollama_models();
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(lists->embedding_models, (Names{"nomic-embed-text:latest"}));
  // The chat list holds each installed model, embedders included; being picked as an embedder does
  // not remove a name from it.
  EXPECT_EQ(lists->chat_models, (Names{"llama3.2:latest", "nomic-embed-text:latest"}));

  // With no embedder installed, two default names fill the embedding list while the chat list
  // still shows what is installed. The two lists fall back separately, unlike those of OpenAI and
  // Gemini.
  fake.set_models({"llama3.2:latest"});
  auto fallback = list_ollama_models();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->embedding_models, (Names{"nomic-embed-text", "all-minilm"}));
  EXPECT_EQ(fallback->chat_models, (Names{"llama3.2:latest"}));

  // An Ollama with nothing installed is a success with no chat models; no default chat names are
  // offered.
  fake.set_models({});
  auto none = list_ollama_models();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->chat_models.empty());

  // A refusal from Ollama is an error, not a reason for default lists, and its message is fixed
  // text without the status or body.
  fake.enqueue(FakeFailure::ServerError);
  EXPECT_EQ(list_ollama_models().error(), "Ollama not responding. Make sure it's running.");
  fake.enqueue(FakeReply{200, R"([{"name":"x"}])"});
  EXPECT_EQ(list_ollama_models().error(), "Invalid response format");
  // Entries without a string name are skipped, where the Gemini list would keep an empty name, and
  // the remaining ones are sorted.
  fake.enqueue(FakeReply{200, R"({"models":[{"name":"b"},{"size":1},{"name":3},{"name":"a"}]})"});
  EXPECT_EQ(list_ollama_models()->chat_models, (Names{"a", "b"}));
}

TEST(OllamaModelList, NotRunning) {
  orvane::testing::ScopedEnv to_nowhere("ORVANE_TEST_OLLAMA_BASE_URL", orvane::testing::vacant_loopback_url());
  auto lists = list_ollama_models();
  ASSERT_FALSE(lists);
  // The system's own reason for the failed connection sits in the middle of the message, so just
  // the two ends are compared.
  EXPECT_TRUE(lists.error().starts_with("Failed to connect to Ollama: error sending request")) << lists.error();
  EXPECT_TRUE(lists.error().ends_with(". Is Ollama running?"));
}

}  // namespace
}  // namespace orvane::ai
