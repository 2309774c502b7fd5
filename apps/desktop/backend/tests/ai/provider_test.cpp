#include "ai/provider.hpp"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "ai/anthropic.hpp"
#include "ai/gemini.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "ai/vendor_http.hpp"
#include "support/ai_fakes.hpp"

namespace orvane::ai {
namespace {

TEST(ParseProvider, AcceptsTheFourWordsInAnyCase) {
  EXPECT_EQ(parse_provider("openai"), ProviderKind::OpenAi);
  EXPECT_EQ(parse_provider("OpenAI"), ProviderKind::OpenAi);
  EXPECT_EQ(parse_provider("ANTHROPIC"), ProviderKind::Anthropic);
  EXPECT_EQ(parse_provider("Gemini"), ProviderKind::Gemini);
  EXPECT_EQ(parse_provider("oLLaMa"), ProviderKind::Ollama);
}

TEST(ParseProvider, RefusesAnythingElseNamingTheTextUnchanged) {
  for (const char* text : {" openai", "openai ", "voyage", "", "open ai", "OPENA\xC4\xB0"}) {
    auto kind = parse_provider(text);
    ASSERT_FALSE(kind) << text;
    EXPECT_EQ(kind.error(), std::string("Unknown provider: ") + text);
  }
}

TEST(ProviderKinds, WordsAndDisplayNames) {
  EXPECT_EQ(provider_word(ProviderKind::Anthropic), "anthropic");
  EXPECT_EQ(display_name(ProviderKind::OpenAi), "OpenAI");
  EXPECT_EQ(display_name(ProviderKind::Ollama), "Ollama");
}

TEST(ParseEmbeddingItem, NumbersBecomeFloatsAndEverythingElseZero) {
  auto item = nlohmann::json::parse(R"({"embedding":[1,-2,0.5,"x",null,true,[1],{"a":1}],"index":3})");
  EXPECT_EQ(parse_embedding_item(item), (Embedding{1.0f, -2.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
  for (const char* text : {R"({"embedding":[]})", R"({"index":0})", R"({"embedding":"1,2"})", R"([[1,2]])", "null"})
    EXPECT_TRUE(parse_embedding_item(nlohmann::json::parse(text)).empty()) << text;
  // A number beyond the float range saturates instead of overflowing.
  auto huge = parse_embedding_item(nlohmann::json::parse(R"({"embedding":[1e300,-1e300]})"));
  ASSERT_EQ(huge.size(), 2u);
  EXPECT_TRUE(std::isinf(huge[0]) && huge[0] > 0);
  EXPECT_TRUE(std::isinf(huge[1]) && huge[1] < 0);
}

// A provider whose embed returns a scripted list.
class ScriptedProvider final : public AiProvider {
 public:
  explicit ScriptedProvider(AiResult<std::vector<Embedding>> reply) : reply_(std::move(reply)) {}
  std::string_view name() const override { return "Scripted"; }
  std::size_t dimension() const override { return 2; }

 private:
  AiResult<std::vector<Embedding>> do_embed(std::vector<std::string> texts, std::stop_token) const override {
    last_count_ = texts.size();
    return reply_;
  }
  AiResult<std::string> do_generate(const std::string&, std::stop_token) const override { return std::string(); }
  AiResult<std::vector<Embedding>> reply_;

 public:
  mutable std::size_t last_count_ = 0;
};

TEST(EmbedSingle, TakesTheFirstVectorOrFails) {
  ScriptedProvider two(std::vector<Embedding>{{1, 2}, {3, 4}});
  auto first = two.embed_single("x");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Embedding{1, 2}));
  EXPECT_EQ(two.last_count_, 1u);

  ScriptedProvider none(std::vector<Embedding>{});
  auto missing = none.embed_single("x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No embedding returned");

  ScriptedProvider failing(tl::unexpected(std::string("OpenAI API error (500 Internal Server Error): x")));
  EXPECT_EQ(failing.embed_single("x").error(), "OpenAI API error (500 Internal Server Error): x");
}

TEST(VendorHttp, StatusTextsAndLossyBodies) {
  EXPECT_EQ(status_with_reason(429), "429 Too Many Requests");
  EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
  EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(lossy_utf8("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a UTF-16 surrogate
  EXPECT_EQ(redact("key sk-1 and sk-1", "sk-1"), "key [redacted] and [redacted]");
  EXPECT_EQ(redact("nothing", ""), "nothing");
}

TEST(VendorHttp, OnlyLoopbackAddressesRedirectAVendor) {
  {
    orvane::testing::ScopedEnv env("ORVANE_TEST_OPENAI_BASE_URL", "http://127.0.0.1:9/");
    EXPECT_EQ(vendor_base_url(Vendor::OpenAi), "http://127.0.0.1:9");
  }
  for (const char* elsewhere : {"https://example.com", "http://127.0.0.1:1@example.com", "http://localhost:80.example.com",
                                "http://[::1]:/x"}) {
    orvane::testing::ScopedEnv env("ORVANE_TEST_OPENAI_BASE_URL", elsewhere);
    EXPECT_EQ(vendor_base_url(Vendor::OpenAi), "https://api.openai.com") << elsewhere;
  }
  orvane::testing::ScopedEnv unset("ORVANE_TEST_VOYAGE_BASE_URL", "");
  EXPECT_EQ(vendor_base_url(Vendor::Voyage), "https://api.voyageai.com");
}

TEST(VendorHttp, BodiesWithBrokenUtf8AreSentNotThrown) {
  orvane::testing::OpenAiFake fake;
  auto redirect = fake.redirect();
  OpenAiProvider provider("k");
  auto reply = provider.generate("bad \xFF byte");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(fake.requests().at(0).json()["messages"][0]["content"], "bad \xEF\xBF\xBD byte");
}

TEST(Abandon, AStopRequestDropsTheRequestInFlight) {
  orvane::testing::OpenAiFake fake;
  auto redirect = fake.redirect();
  fake.set_delay(std::chrono::seconds(30));
  OpenAiProvider provider("k");
  std::stop_source stop;
  std::thread abandon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto reply = provider.generate("slow", stop.get_token());
  abandon.join();
  EXPECT_FALSE(reply);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Already stopped: nothing is sent.
  const auto before = fake.request_count();
  EXPECT_FALSE(provider.embed({"x"}, stop.get_token()));
  EXPECT_EQ(fake.request_count(), before);
}

TEST(SlowAnswers, EveryVendorWaitsForASlowAnswerAndDropsItOnAStop) {
  orvane::testing::OpenAiFake openai;
  orvane::testing::AnthropicFake anthropic;
  orvane::testing::VoyageFake voyage;
  orvane::testing::GeminiFake gemini;
  orvane::testing::OllamaFake ollama;
  auto r1 = openai.redirect(), r2 = anthropic.redirect(), r3 = voyage.redirect(), r4 = gemini.redirect();
  OpenAiProvider openai_provider("k1");
  AnthropicProvider anthropic_provider("k2", std::string("k3"));
  GeminiProvider gemini_provider("k4");
  OllamaProvider ollama_provider;

  using Call = std::function<bool(std::stop_token)>;
  struct Case {
    const char* what;
    orvane::testing::AiVendorFake* fake;
    Call call;
  };
  const Case cases[] = {
      {"OpenAI embed", &openai, [&](std::stop_token s) { return openai_provider.embed({"x"}, s).has_value(); }},
      {"Anthropic generate", &anthropic, [&](std::stop_token s) { return anthropic_provider.generate("x", s).has_value(); }},
      {"Voyage embed", &voyage, [&](std::stop_token s) { return anthropic_provider.embed({"x"}, s).has_value(); }},
      {"Gemini embed", &gemini, [&](std::stop_token s) { return gemini_provider.embed({"x", "y"}, s).has_value(); }},
      {"Gemini generate", &gemini, [&](std::stop_token s) { return gemini_provider.generate("x", s).has_value(); }},
      {"Ollama embed", &ollama, [&](std::stop_token s) { return ollama_provider.embed({"x", "y"}, s).has_value(); }},
      {"Ollama generate", &ollama, [&](std::stop_token s) { return ollama_provider.generate("x", s).has_value(); }},
  };
  for (const auto& c : cases) {
    // A slow vendor is waited for: nothing shorter than the provider's own limit cuts it off.
    c.fake->set_delay(std::chrono::milliseconds(300));
    EXPECT_TRUE(c.call({})) << c.what;

    c.fake->set_delay(std::chrono::seconds(30));
    std::stop_source stop;
    std::thread abandon([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.call(stop.get_token())) << c.what;
    abandon.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
    c.fake->set_delay(std::chrono::milliseconds(0));
  }
}

}  // namespace
}  // namespace orvane::ai
