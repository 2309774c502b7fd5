/*
 * Covers what the providers share: reading provider names and embedding items, taking a single
 * vector, cleaning and hiding API keys, choosing the vendor address, and giving up a request when
 * a stop is asked for. The first tests work on plain values or a scripted provider. The later ones
 * use fake vendors whose answers are delayed, and measure elapsed time to show that a call waited
 * or was dropped. Delays of 30 seconds are meant to be cut short, so the time bounds lie well
 * below them.
 */
#include "ai/provider.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ai/anthropic.hpp"
#include "ai/gemini.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "ai/vendor_http.hpp"
#include "app/retry.hpp"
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
  // Eight elements in give eight floats out. Dropping the odd ones would shift later values to
  // other dimensions. Note that true counts as zero, not as one.
  auto item = nlohmann::json::parse(R"({"embedding":[1,-2,0.5,"x",null,true,[1],{"a":1}],"index":3})");
  EXPECT_EQ(parse_embedding_item(item), (Embedding{1.0f, -2.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
  // A missing or non-array embedding, an item that is not an object and null itself all give an
  // empty vector, not an exception.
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
  // The tests call the public embed functions of the base class, which end up in this private
  // override. It notes how many texts arrived and returns the same scripted reply whatever they
  // are.
  AiResult<std::vector<Embedding>> do_embed(std::vector<std::string> texts, std::stop_token) const override {
    last_count_ = texts.size();
    return reply_;
  }
  AiResult<std::string> do_generate(const std::string&, std::stop_token) const override { return std::string(); }
  AiResult<std::vector<Embedding>> reply_;

 public:
  // Mutable because do_embed is const yet has to record the count.
  mutable std::size_t last_count_ = 0;
};

TEST(EmbedSingle, TakesTheFirstVectorOrFails) {
  ScriptedProvider two(std::vector<Embedding>{{1, 2}, {3, 4}});
  auto first = two.embed_single("x");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (Embedding{1, 2}));
  // embed_single passes its text on as a list of one, even though the scripted reply holds two
  // vectors.
  EXPECT_EQ(two.last_count_, 1u);

  // A successful but empty reply has no first vector, so it becomes an error of its own.
  ScriptedProvider none(std::vector<Embedding>{});
  auto missing = none.embed_single("x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No embedding returned");

  // A failure from the provider passes through with its text unchanged.
  ScriptedProvider failing(tl::unexpected(std::string("OpenAI API error (500 Internal Server Error): x")));
  EXPECT_EQ(failing.embed_single("x").error(), "OpenAI API error (500 Internal Server Error): x");
}

TEST(VendorHttp, RedactCutsEveryCopyOfTheKey) {
  EXPECT_EQ(redact("key sk-1 and sk-1", "sk-1"), "key [redacted] and [redacted]");
  // An empty key would match at every position, so it must cut nothing.
  EXPECT_EQ(redact("nothing", ""), "nothing");
}

TEST(VendorHttp, RedactionOfSeveralFormsIsOnePassFromTheLeft) {
  // The longest form wins where two start at one place; a marker is never searched again.
  EXPECT_EQ(redact("a sk-1x b sk-1 c", std::vector<std::string>{"sk-1", "sk-1x"}), "a [redacted] b [redacted] c");
  // The empty form in the list is skipped, and each "d" is replaced separately, even when two
  // stand side by side.
  EXPECT_EQ(redact("dd", std::vector<std::string>{"d", ""}), "[redacted][redacted]");
  // Just the letters e, d, e, d of the input are replaced. The inserted markers contain both
  // letters too, so searching the output again would keep replacing its own work.
  EXPECT_EQ(redact("[redacted]", std::vector<std::string>{"d", "e"}),
            "[r[redacted][redacted]act[redacted][redacted]]");
  // A short secret that matches often in a long text costs one scan, not one per match.
  std::string many(1 << 20, '4');
  // The closing "x" lets the form "44x" match once, at the very end of the text.
  many += "x";
  std::string expected;
  for (std::size_t i = 0; i < (1u << 20); ++i) expected += "[redacted]";
  // At the last two 4s the longer "44x" wins over "4". The result is 2^20 - 2 markers for the
  // single 4s and one for "44x". A marker has 10 characters, so cutting 20 removes two, and one is
  // added back.
  EXPECT_EQ(redact(many, std::vector<std::string>{"4", " 4", "44x"}), expected.substr(0, expected.size() - 20) + "[redacted]");
}

TEST(ApiKeys, TrimmedOfWhiteSpaceAndRefusedWithAControlCharacter) {
  struct Case {
    const char* typed;
    const char* clean;  // null: refused
  };
  // Trimming comes before the control character check, so tabs and line breaks at the ends are
  // accepted, and so are the Unicode spaces U+2003 and U+00A0. Inside the key a plain space may
  // stay, but a tab, a line break, DEL or U+009F refuses it. Escape is not white space, so it is
  // refused even at the start.
  for (auto [typed, clean] : {Case{"sk-1", "sk-1"}, Case{"  sk-1\n", "sk-1"}, Case{"\t\r\nsk-1 \r\n", "sk-1"},
                              Case{"\xE2\x80\x83sk-1\xC2\xA0", "sk-1"}, Case{"sk 1", "sk 1"}, Case{"", ""},
                              Case{"   ", ""}, Case{"sk\r\nX-Evil: 1", nullptr}, Case{"sk\n1", nullptr},
                              Case{"sk\t1", nullptr}, Case{"sk\x7F", nullptr}, Case{"sk\xC2\x9F", nullptr},
                              Case{"\x1B[31msk", nullptr}}) {
    auto checked = check_api_key("Gemini", typed);
    if (clean) {
      ASSERT_TRUE(checked) << typed;
      EXPECT_EQ(*checked, clean) << typed;
    } else {
      ASSERT_FALSE(checked) << typed;
      EXPECT_EQ(checked.error(), "Gemini API key contains a control character");
    }
  }
  // The length is given because building a string from the bare literal would stop at the NUL and
  // drop the character under test.
  auto nul = check_api_key("OpenAI", std::string("sk\0x", 4));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "OpenAI API key contains a control character");
  EXPECT_EQ(key_vendor_name("voyage"), "Voyage AI");
  EXPECT_EQ(key_vendor_name("openai"), "OpenAI");
  // The lookup takes the lower-case provider word with exact case; a display name finds nothing.
  EXPECT_FALSE(key_vendor_name("OpenAI"));

  const ApiKey key("OpenAI", " sk-\"q\" \n");
  EXPECT_EQ(key.header("Authorization", "Bearer ").value(), (http::Headers{{"Authorization", "Bearer sk-\"q\""}}));
  // One key is hidden in three spellings: as typed with its outer white space, trimmed as in the
  // header, and with its quotes escaped as in a JSON body. Vendor errors may echo any of them.
  EXPECT_EQ(key.redact(R"(typed ' sk-"q" )" "\n" R"(' sent 'sk-"q"' json 'sk-\"q\"')"),
            "typed '[redacted]' sent '[redacted]' json '[redacted]'");
  // A serializer that writes only ASCII spells the key with \u escapes.
  EXPECT_EQ(ApiKey("Gemini", "k\xC3\xA9y").redact(R"(raw 'k)" "\xC3\xA9" R"(y' ascii 'k\u00e9y')"),
            "raw '[redacted]' ascii '[redacted]'");
  // White space alone counts as no key. A key refused for a control character does not count as
  // empty, so a caller can tell a bad key from a missing one.
  EXPECT_TRUE(ApiKey("OpenAI", " \n").empty());
  EXPECT_FALSE(ApiKey("OpenAI", "a\nb").empty());
  EXPECT_EQ(ApiKey().redact("text"), "text");
}

TEST(VendorHttp, OnlyLoopbackAddressesRedirectAVendor) {
  {
    // The trailing slash is removed, so a path starting with "/" can be appended without doubling
    // it. The inner block ends this redirect before the next cases begin.
    orvane::testing::ScopedEnv env("ORVANE_TEST_OPENAI_BASE_URL", "http://127.0.0.1:9/");
    EXPECT_EQ(vendor_base_url(Vendor::OpenAi), "http://127.0.0.1:9");
  }
  // A loopback address at the start is not enough. In the second text it is merely user
  // information before the "@", and in the others the host or port is not valid. Such values are
  // ignored, and the vendor's own address is used.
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
  // The byte FF cannot occur in UTF-8, and nlohmann::json throws on it by default when writing.
  // The body must go out with U+FFFD in its place, which is EF BF BD in UTF-8.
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
  // The stop comes from a second thread because generate blocks this one until it returns.
  std::thread abandon([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  auto reply = provider.generate("slow", stop.get_token());
  // A std::thread must be joined before it is destroyed, or the program terminates.
  abandon.join();
  EXPECT_FALSE(reply);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Already stopped: nothing is sent.
  const auto before = fake.request_count();
  // A stop source cannot be reset, so this token is already stopped when embed begins, and the
  // request count must not move.
  EXPECT_FALSE(provider.embed({"x"}, stop.get_token()));
  EXPECT_EQ(fake.request_count(), before);
}

TEST(SlowAnswers, EveryVendorWaitsForASlowAnswerAndDropsItOnAStop) {
  orvane::testing::VendorFakes fakes;
  OpenAiProvider openai_provider("k1");
  // This provider takes two keys because its chat calls go to Anthropic and its embeddings to
  // Voyage; the table below therefore delays a different fake for each.
  AnthropicProvider anthropic_provider("k2", std::string("k3"));
  GeminiProvider gemini_provider("k4");
  OllamaProvider ollama_provider;

  using Call = std::function<bool(std::stop_token)>;
  struct Case {
    const char* what;
    orvane::testing::AiVendorFake* fake;
    // Reducing a result to whether it has a value lets calls with different result types share one
    // table.
    Call call;
  };
  const Case cases[] = {
      {"OpenAI embed", &fakes.openai, [&](std::stop_token s) { return openai_provider.embed({"x"}, s).has_value(); }},
      {"Anthropic generate", &fakes.anthropic, [&](std::stop_token s) { return anthropic_provider.generate("x", s).has_value(); }},
      {"Voyage embed", &fakes.voyage, [&](std::stop_token s) { return anthropic_provider.embed({"x"}, s).has_value(); }},
      {"Gemini embed", &fakes.gemini, [&](std::stop_token s) { return gemini_provider.embed({"x", "y"}, s).has_value(); }},
      {"Gemini generate", &fakes.gemini, [&](std::stop_token s) { return gemini_provider.generate("x", s).has_value(); }},
      {"Ollama embed", &fakes.ollama, [&](std::stop_token s) { return ollama_provider.embed({"x", "y"}, s).has_value(); }},
      {"Ollama generate", &fakes.ollama, [&](std::stop_token s) { return ollama_provider.generate("x", s).has_value(); }},
      {"Ollama health check", &fakes.ollama, [&](std::stop_token s) { return ollama_provider.health_check(s).has_value(); }},
  };
  for (const auto& c : cases) {
    // A slow vendor is waited for: nothing shorter than the provider's own limit cuts it off.
    c.fake->set_delay(std::chrono::milliseconds(300));
    // A default-made stop token can never be stopped, so this call has to end by receiving the
    // slow answer.
    EXPECT_TRUE(c.call({})) << c.what;

    c.fake->set_delay(std::chrono::seconds(30));
    std::stop_source stop;
    std::thread abandon([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    // The delay is now 30 seconds and the stop comes after 100 ms, so failing here within the
    // bound below means the request was dropped, not answered.
    EXPECT_FALSE(c.call(stop.get_token())) << c.what;
    abandon.join();
    // Dropped within about a second of the stop (the client looks at the token once a second).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
    c.fake->set_delay(std::chrono::milliseconds(0));
  }
}

TEST(SlowAnswers, TheRetryLoopStopsAnOverrunAttemptSoItsThreadIsFreeAndTheNextAttemptRuns) {
  orvane::testing::OpenAiFake fake;
  auto redirect = fake.redirect();
  fake.set_delay(std::chrono::seconds(30));
  // Shared because an attempt that overran may still be running after the retry call has returned;
  // its lambda holds a copy of the pointer and keeps the provider alive.
  auto provider = std::make_shared<OpenAiProvider>("k");
  // Counts the attempts that have returned. The mutex guards the count, and the condition variable
  // wakes the test when it changes.
  struct Ends {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  auto ends = std::make_shared<Ends>();
  // The real pool and limit; only the pause between attempts is skipped.
  auto env = RetryEnvironment::real();
  env.sleep = [](std::chrono::milliseconds) {};

  const auto started = std::chrono::steady_clock::now();
  // Two attempts get 300 ms each against a 30 second delay, so both overrun and the loop must stop
  // each one through its token.
  auto reply = retry_with_backoff<std::string>(
      "Slow chat", 2, std::chrono::milliseconds(300),
      [provider, ends](std::stop_token stop) {
        auto r = provider->generate("x", stop);
        std::lock_guard lock(ends->mutex);
        ++ends->count;
        ends->changed.notify_all();
        return r;
      },
      env);
  ASSERT_FALSE(reply);
  // The caller sees the loop's own "timeout", not the provider's error from the stopped request.
  EXPECT_EQ(reply.error(), "timeout");
  // The second request shows that the overrun first attempt did not keep the next one from
  // starting.
  EXPECT_EQ(fake.request_count(), 2u);

  // Both abandoned attempts return soon after their stop instead of holding a pool thread for 30 s.
  std::unique_lock lock(ends->mutex);
  // The attempts may have returned before this wait starts or may still be finishing. The
  // predicate covers both cases, as well as a wakeup without a change.
  EXPECT_TRUE(ends->changed.wait_for(lock, std::chrono::seconds(5), [&] { return ends->count == 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orvane::ai
