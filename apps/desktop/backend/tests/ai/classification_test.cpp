// The vendors' refusals as the retry loop sees them: a 429 from any vendor is a rate limit, a 401
// or 403 an authentication error that stops the loop.
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ai/anthropic.hpp"
#include "ai/gemini.hpp"
#include "ai/ollama.hpp"
#include "ai/openai.hpp"
#include "support/ai_fakes.hpp"
#include "app/retry.hpp"

namespace orvane::ai {
namespace {

using orvane::testing::FakeFailure;

// Holds the fakes and the three providers under test. `fakes` is declared first, so it is built
// before the providers and destroyed after them.
struct Vendors {
  orvane::testing::VendorFakes fakes;
  OpenAiProvider openai_provider{"k1"};
  AnthropicProvider anthropic_provider{"k2", std::string("k3")};
  GeminiProvider gemini_provider{"k4"};

  // One scripted reply for each request `errors` sends.
  void fail_next(FakeFailure f) {
    // OpenAI and Gemini appear twice because each serves both embeddings and chat. Anthropic's
    // embeddings go to Voyage, so those two fakes get one reply each. The six entries must match
    // the six calls in errors().
    for (orvane::testing::AiVendorFake* fake : std::vector<orvane::testing::AiVendorFake*>{
             &fakes.openai, &fakes.openai, &fakes.anthropic, &fakes.voyage, &fakes.gemini, &fakes.gemini})
      fake->enqueue(f);
  }
  // One error text per vendor path: embeddings and chat of each provider.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    // Only failures are collected, so a call that unexpectedly succeeds shows up as a shorter
    // list.
    for (const AiProvider* p : std::vector<const AiProvider*>{&openai_provider, &anthropic_provider, &gemini_provider}) {
      if (auto r = p->embed({"x"}); !r) out.push_back(r.error());
    }
    if (auto r = openai_provider.generate("x"); !r) out.push_back(r.error());
    if (auto r = anthropic_provider.generate("x"); !r) out.push_back(r.error());
    if (auto r = gemini_provider.generate("x"); !r) out.push_back(r.error());
    return out;
  }
};

TEST(VendorErrorClassification, RateLimitsAndAuthenticationFailures) {
  Vendors v;
  struct Case {
    FakeFailure failure;
    bool rate_limited;
    bool auth;
  };
  for (auto [failure, rate_limited, auth] : {Case{FakeFailure::RateLimited, true, false},
                                             Case{FakeFailure::Unauthorized, false, true},
                                             Case{FakeFailure::Forbidden, false, true}}) {
    v.fail_next(failure);
    auto errors = v.errors();
    // Without this check a missing error would go unnoticed, since the loop below looks only at
    // the texts it is given.
    ASSERT_EQ(errors.size(), 6u);
    for (const auto& e : errors) {
      EXPECT_EQ(is_rate_limit_error(e), rate_limited) << e;
      EXPECT_EQ(is_auth_error(e), auth) << e;
    }
    for (auto* fake : v.fakes.all()) fake->clear_requests();
  }
}

TEST(VendorErrorClassification, OllamaRateLimitIsRecognised) {
  orvane::testing::OllamaFake fake;
  auto redirect = fake.redirect();
  fake.enqueue(FakeFailure::RateLimited);
  // The provider is created after the redirect, so its request reaches the fake.
  auto r = OllamaProvider().embed({"x"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_rate_limit_error(r.error())) << r.error();
}

// Builds a retry environment that takes no real time: each sleep is noted in `waits` instead of
// being slept, and attempts run inline with their time limit ignored. `waits` is captured by
// reference and must outlive the returned environment.
RetryEnvironment recording(std::vector<std::chrono::milliseconds>& waits) {
  RetryEnvironment env;
  env.sleep = [&waits](std::chrono::milliseconds d) { waits.push_back(d); };
  env.run_with_limit = [](const std::function<void(std::stop_token)>& attempt, std::chrono::milliseconds) {
    // The empty braces make a stop token with no source behind it, so a stop can never be
    // requested during the attempt.
    attempt({});
    return true;
  };
  return env;
}

TEST(VendorErrorClassification, TheRetryLoopWaitsLongerAfterA429AndStopsAfterA401) {
  orvane::testing::OpenAiFake fake;
  auto redirect = fake.redirect();
  auto provider = std::make_shared<OpenAiProvider>("k");

  std::vector<std::chrono::milliseconds> waits;
  // Only one refusal is queued. The second request gets the fake's ordinary answer, which gives
  // two requests and a single wait between them.
  fake.enqueue(FakeFailure::RateLimited);
  auto embedded = retry_with_backoff<std::vector<Embedding>>(
      "Embed batch 0", 3, std::chrono::seconds(60), [provider](std::stop_token stop) { return provider->embed({"x"}, stop); },
      recording(waits));
  ASSERT_TRUE(embedded) << embedded.error();
  EXPECT_EQ(fake.request_count(), 2u);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0], std::chrono::seconds(5));

  waits.clear();
  fake.clear_requests();
  // Every request is refused from here on, so a count of one shows that the loop gave up by
  // itself, not that it ran out of failures.
  fake.fail_all(FakeFailure::Unauthorized);
  auto refused = retry_with_backoff<std::string>(
      "Anchor discovery", 3, std::chrono::seconds(90), [provider](std::stop_token stop) { return provider->generate("x", stop); },
      recording(waits));
  ASSERT_FALSE(refused);
  // The vendor's own message must stay at the front of the final error, because callers see the
  // status through it.
  EXPECT_TRUE(refused.error().starts_with("OpenAI Completion error (401 Unauthorized)")) << refused.error();
  EXPECT_EQ(fake.request_count(), 1u);
  EXPECT_TRUE(waits.empty());
}

}  // namespace
}  // namespace orvane::ai
