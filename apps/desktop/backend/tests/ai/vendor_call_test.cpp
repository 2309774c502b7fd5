// What every vendor call shares, checked once per call path: the refusal template, broken bodies,
// bounded excerpts, and keeping the key out of every text.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/anthropic.hpp"
#include "ai/gemini.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "ai/vendor_http.hpp"
#include "support/ai_fakes.hpp"

namespace orvane::ai {
namespace {

using orvane::testing::AiVendorFake;
using orvane::testing::FakeFailure;
using orvane::testing::FakeReply;
using orvane::testing::ScopedEnv;

// One of the eight requests a provider operation sends.
struct VendorPath {
  std::string what;
  // Not owned: it points into the fixture's fakes, so a path must not outlive the fixture that
  // built it.
  AiVendorFake* fake;
  std::string prefix;     // the vendor error template up to " ("
  std::string key_owner;  // whose key the request carries; empty for Ollama
  // Environment variable that a test overrides to send this path's requests to another base URL.
  const char* redirect_variable;
  // Builds a fresh provider around the key under test; the Ollama paths ignore the key.
  std::function<std::shared_ptr<AiProvider>(const std::string& key)> make;
  std::function<AiResult<void>(const AiProvider&)> call;
};

// Drops the embedding and keeps only success or the error, so that embed and generate calls fit
// the same function type in a path.
AiResult<void> embed_one(const AiProvider& p) {
  auto r = p.embed({"x"});
  if (!r) return tl::unexpected(r.error());
  return {};
}

AiResult<void> generate_one(const AiProvider& p) {
  auto r = p.generate("x");
  if (!r) return tl::unexpected(r.error());
  return {};
}

// GoogleTest builds a new fixture for each test, so queued replies do not leak from one test to
// the next. Within a test, paths of the same vendor share one fake, so a reply left unused would
// reach the following path.
class VendorCallTest : public ::testing::Test {
 protected:
  orvane::testing::VendorFakes fakes;

  std::vector<VendorPath> paths() {
    auto openai = [](const std::string& k) { return std::make_shared<OpenAiProvider>(k); };
    // This provider takes two keys. The path under test gets the varying one and the other stays
    // fixed: here the second is "voy", and in the Voyage maker the first is "ant".
    auto anthropic = [](const std::string& k) { return std::make_shared<AnthropicProvider>(k, std::string("voy")); };
    auto voyage = [](const std::string& k) { return std::make_shared<AnthropicProvider>("ant", k); };
    auto gemini = [](const std::string& k) { return std::make_shared<GeminiProvider>(k); };
    auto ollama = [](const std::string&) { return std::make_shared<OllamaProvider>(); };
    return {
        {"OpenAI embed", &fakes.openai, "OpenAI API error", "OpenAI", "ORVANE_TEST_OPENAI_BASE_URL", openai, embed_one},
        {"OpenAI generate", &fakes.openai, "OpenAI Completion error", "OpenAI", "ORVANE_TEST_OPENAI_BASE_URL", openai,
         generate_one},
        {"Anthropic generate", &fakes.anthropic, "Anthropic API error", "Anthropic", "ORVANE_TEST_ANTHROPIC_BASE_URL",
         anthropic, generate_one},
        {"Voyage AI embed", &fakes.voyage, "Voyage AI API error", "Voyage AI", "ORVANE_TEST_VOYAGE_BASE_URL", voyage,
         embed_one},
        {"Gemini embed", &fakes.gemini, "Gemini API error", "Gemini", "ORVANE_TEST_GEMINI_BASE_URL", gemini, embed_one},
        {"Gemini generate", &fakes.gemini, "Gemini API error", "Gemini", "ORVANE_TEST_GEMINI_BASE_URL", gemini,
         generate_one},
        {"Ollama embed", &fakes.ollama, "Ollama API error", "", "ORVANE_TEST_OLLAMA_BASE_URL", ollama, embed_one},
        {"Ollama generate", &fakes.ollama, "Ollama API error", "", "ORVANE_TEST_OLLAMA_BASE_URL", ollama, generate_one},
    };
  }

  std::vector<VendorPath> keyed_paths() {
    auto all = paths();
    // Ollama's two paths have no key owner and drop out, which leaves six.
    std::erase_if(all, [](const VendorPath& p) { return p.key_owner.empty(); });
    return all;
  }

  // The error text of one call that is expected to fail.
  static std::string failure_of(const VendorPath& path, const std::string& key = "secret-key-1") {
    // The temporary provider lives until the end of this statement, and so through the call.
    auto result = path.call(*path.make(key));
    EXPECT_FALSE(result) << path.what;
    // EXPECT_FALSE does not stop the test, so an unexpected success still gets here. It returns an
    // empty text, because a success has no error to read.
    return result ? std::string() : result.error();
  }
};

TEST_F(VendorCallTest, RefusalsCarryTheTemplateTheStatusWithItsReasonAndTheBodyUnchanged) {
  struct Case {
    FakeFailure failure;
    const char* status;
  };
  for (const auto& path : paths()) {
    for (auto [failure, status] : {Case{FakeFailure::Unauthorized, "401 Unauthorized"},
                                   Case{FakeFailure::Forbidden, "403 Forbidden"},
                                   Case{FakeFailure::RateLimited, "429 Too Many Requests"},
                                   Case{FakeFailure::ServerError, "500 Internal Server Error"}}) {
      path.fake->enqueue(failure);
      // For OpenAI embed and the first case this expects "OpenAI API error (401 Unauthorized): "
      // followed by the fake's body, byte for byte.
      EXPECT_EQ(failure_of(path), path.prefix + " (" + status + "): " + path.fake->failure_reply(failure).body)
          << path.what;
    }
    // A status without a standard phrase, and bodies that are empty: the text ends in ": ".
    path.fake->enqueue(FakeReply{599, ""});
    EXPECT_EQ(failure_of(path), path.prefix + " (599 <unknown status code>): ") << path.what;
    for (auto [status, reason] : {std::pair{500, "500 Internal Server Error"}, std::pair{503, "503 Service Unavailable"}}) {
      path.fake->enqueue(FakeReply{status, ""});
      EXPECT_EQ(failure_of(path), path.prefix + " (" + reason + "): ") << path.what;
    }
  }
}

TEST_F(VendorCallTest, MalformedAndEmptySuccessBodiesFailWithTheDecodingText) {
  for (const auto& path : paths()) {
    for (auto failure : {FakeFailure::Malformed, FakeFailure::Empty}) {
      path.fake->enqueue(failure);
      const auto error = failure_of(path);
      // Only the start is compared; what follows it is left open.
      EXPECT_TRUE(error.starts_with("error decoding response body")) << path.what << ": " << error;
    }
  }
}

TEST_F(VendorCallTest, TheKeyNeverReachesAnErrorText) {
  for (const auto& path : keyed_paths()) {
    path.fake->enqueue(FakeReply{401, R"({"error":{"message":"Incorrect API key provided: sk-test-key"}})"});
    EXPECT_EQ(failure_of(path, "sk-test-key"),
              path.prefix + R"( (401 Unauthorized): {"error":{"message":"Incorrect API key provided: [redacted]"}})")
        << path.what;
    // A success status with a body that is not JSON takes the decoding path, whose text must not
    // quote the key either.
    path.fake->enqueue(FakeReply{200, "not json sk-test-key"});
    const auto decoding = failure_of(path, "sk-test-key");
    EXPECT_EQ(decoding.find("sk-test-key"), std::string::npos) << path.what << ": " << decoding;
  }
}

TEST_F(VendorCallTest, AShortKeyIsRedactedFromTheBodyOnlyNeverFromTheTemplate) {
  // A key the user mistyped as "4" must not turn "429" into something the retry loop misses.
  for (const auto& path : keyed_paths()) {
    path.fake->enqueue(FakeReply{429, R"({"error":{"message":"key 4 over quota"}})"});
    // Redaction has to run on the body before the template is put around it. Run on the finished
    // text, the key "4" would turn "(429 Too Many Requests)" into "([redacted]29 Too Many
    // Requests)".
    EXPECT_EQ(failure_of(path, "4"),
              path.prefix + R"( (429 Too Many Requests): {"error":{"message":"key [redacted] over quota"}})")
        << path.what;
    path.fake->enqueue(FakeReply{200, "not json 4"});
    EXPECT_TRUE(failure_of(path, "4").starts_with("error decoding response body: ")) << path.what;
  }
}

TEST_F(VendorCallTest, AnUnreachableVendorGivesTheClientTextWithoutTheKey) {
  for (const auto& path : paths()) {
    // Set before the provider is made, so it holds for both construction and call, and declared
    // inside the loop so that it ends before the next path.
    ScopedEnv to_nowhere(path.redirect_variable, orvane::testing::vacant_loopback_url());
    const auto error = failure_of(path, "AIza-secret-key");
    EXPECT_TRUE(error.starts_with("error sending request")) << path.what << ": " << error;
    EXPECT_EQ(error.find("AIza-secret-key"), std::string::npos) << path.what << ": " << error;
  }
}

TEST_F(VendorCallTest, AKeyIsSentTrimmedAndRedactedAsTypedAsSentAndAsJsonSpellsIt) {
  for (const auto& path : keyed_paths()) {
    // The second key starts with the UTF-8 bytes of a no-break space, so trimming has to cover
    // more than ASCII blanks.
    for (const std::string typed : {" \tsk-typed\n", "\xC2\xA0sk-typed\r\n"}) {
      // Paths of one vendor share a fake, so earlier requests must be cleared for the count of one
      // below to mean this call.
      path.fake->clear_requests();
      path.fake->expect_key("sk-typed");
      EXPECT_TRUE(path.call(*path.make(typed))) << path.what;
      // Lifts the expectation again, since later calls on this fake use other keys.
      path.fake->expect_key(std::nullopt);
      ASSERT_EQ(path.fake->request_count(), 1u) << path.what;
    }
    // The vendor echoes what it received, and a JSON body escapes a quote in the key.
    path.fake->enqueue(FakeReply{401, R"({"error":"bad key sk-typed"})"});
    // The key as typed, with its blank and newline, does not occur in the body; only its trimmed
    // form does, so that form must be searched for as well.
    EXPECT_EQ(failure_of(path, " sk-typed\n"), path.prefix + R"( (401 Unauthorized): {"error":"bad key [redacted]"})")
        << path.what;
    path.fake->enqueue(FakeReply{401, R"({"error":"bad key sk\"quoted"})"});
    // The key holds a bare quote while the body spells it with a backslash before it, so a search
    // for the raw key alone would miss it.
    EXPECT_EQ(failure_of(path, "sk\"quoted"), path.prefix + R"( (401 Unauthorized): {"error":"bad key [redacted]"})")
        << path.what;
  }
}

TEST_F(VendorCallTest, AKeyWithAControlCharacterIsRefusedBeforeAnythingIsSent) {
  for (const auto& path : keyed_paths()) {
    // These characters sit inside the key or, like the DEL byte \x7F, are not blanks, so trimming
    // does not remove them. The key with a NUL gives its length of 5, as a plain literal would end
    // at "sk". The bytes \xC2\x85 are the control character U+0085 in UTF-8, so a check of single
    // ASCII bytes is not enough.
    for (const std::string& key : std::vector<std::string>{"sk-1\r\nX-Injected: 1", "sk-1\nmore",
                                                           std::string("sk\0-1", 5), "sk\x7F", "sk\xC2\x85-1"}) {
      path.fake->clear_requests();
      EXPECT_EQ(failure_of(path, key), path.key_owner + " API key contains a control character") << path.what;
      // The error text alone would not show that the refusal came before the request; the count of
      // zero does.
      EXPECT_EQ(path.fake->request_count(), 0u) << path.what;
    }
  }
}

TEST_F(VendorCallTest, LongBodiesAreCutToABoundedExcerptThatSaysTheirLength) {
  const std::size_t size = 1u << 16;
  for (const auto& path : paths()) {
    std::string body(size, 'x');
    path.fake->enqueue(FakeReply{500, body, "text/plain"});
    // The excerpt is the first kBodyExcerptLimit bytes, then "... (65536 bytes in all)".
    EXPECT_EQ(failure_of(path),
              path.prefix + " (500 Internal Server Error): " + std::string(kBodyExcerptLimit, 'x') + "... (" +
                  std::to_string(size) + " bytes in all)")
        << path.what;

    // A body that ends the decoder inside a string it quotes back.
    path.fake->enqueue(FakeReply{200, "\"" + body});
    const auto decoding = failure_of(path);
    EXPECT_TRUE(decoding.starts_with("error decoding response body")) << path.what;
    // Leaves 250 bytes for the words around the excerpt.
    EXPECT_LT(decoding.size(), kBodyExcerptLimit + 250) << path.what;
  }
  // A key straddling the cut is redacted first, so no part of it survives in the excerpt.
  for (const auto& path : keyed_paths()) {
    // The key starts 8 bytes before the limit. Cutting first would leave "sk-strad" in the
    // excerpt, which no longer matches the whole key. Redacting first puts the 10 characters of
    // "[redacted]" there, of which "[redacte" fits before the cut.
    std::string body(kBodyExcerptLimit - 8, 'x');
    body += "sk-straddling-key";
    body += std::string(100, 'y');
    path.fake->enqueue(FakeReply{401, body, "text/plain"});
    const auto error = failure_of(path, "sk-straddling-key");
    EXPECT_EQ(error.find("sk-stra"), std::string::npos) << path.what;
    // The length reported is that of the body as received, not of the redacted one, which is 7
    // bytes shorter because the 17-byte key became 10.
    EXPECT_TRUE(error.ends_with("[redacte... (" + std::to_string(body.size()) + " bytes in all)")) << path.what << ": " << error.substr(error.size() - 60);
  }
}

}  // namespace
}  // namespace orvane::ai
