#include <future>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "logging/log_buffer.hpp"
#include "app/retry.hpp"

namespace orvane {
namespace {

using std::chrono::milliseconds;

TEST(Classifiers, RateLimit) {
  struct Case {
    const char* text;
    bool rate_limited;
  };
  const Case cases[] = {
      {"OpenAI API error (429): slow down", true},
      {"Gemini API error (429 Too Many Requests): quota", true},
      {"error 429 from server", false},
      {"HTTP 429", false},
      {"You hit the Rate Limit", true},
      {"RATE LIMIT exceeded", true},
      {"(4290 Custom)", false},
      {"ratelimit", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_rate_limit_error(c.text), c.rate_limited) << c.text;
}

TEST(Classifiers, Auth) {
  struct Case {
    const char* text;
    bool auth;
  };
  const Case cases[] = {
      {"Anthropic API error (401): bad", true},
      {"(403)", true},
      {"OpenAI API error (401 Unauthorized): {}", true},
      {"FORBIDDEN", true},
      {"UNAUTHORIZED request", true},
      {"Invalid API Key provided", true},
      {"invalid x-api-key", true},
      {"Voyage AI API key required for embeddings", true},
      {"(429) rate limit", false},
      {"timeout", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_auth_error(c.text), c.auth) << c.text;
}

TEST(RetryDelay, BackOffSchedule) {
  EXPECT_EQ(retry_delay(2, "boom"), milliseconds(1000));
  EXPECT_EQ(retry_delay(3, "boom"), milliseconds(2000));
  EXPECT_EQ(retry_delay(4, "boom"), milliseconds(4000));
  EXPECT_EQ(retry_delay(7, "boom"), milliseconds(30000));
  EXPECT_EQ(retry_delay(40, "boom"), milliseconds(30000));
  EXPECT_EQ(retry_delay(2, "(429)"), milliseconds(5000));
  EXPECT_EQ(retry_delay(3, "Rate limit"), milliseconds(10000));
  EXPECT_EQ(format_duration(milliseconds(1000)), "1s");
  EXPECT_EQ(format_duration(milliseconds(90000)), "90s");
  EXPECT_EQ(format_duration(milliseconds(250)), "250ms");
}

// Runs attempts inline; `timeouts` lists the attempt numbers that overrun their limit.
struct FakeEnvironment {
  std::vector<milliseconds> sleeps;
  std::vector<int> timeouts;
  int attempt = 0;
  RetryEnvironment env() {
    RetryEnvironment e;
    e.sleep = [this](milliseconds d) { sleeps.push_back(d); };
    e.run_with_limit = [this](const std::function<void(std::stop_token)>& run, milliseconds) {
      ++attempt;
      for (int t : timeouts) {
        if (t == attempt) return false;
      }
      run({});
      return true;
    };
    return e;
  }
};

bool logged(const std::string& message) {
  for (const auto& e : log_buffer()->all()) {
    if (e.message == message && e.target == "orvane_lib::utils::retry" && e.level == "WARN") return true;
  }
  return false;
}

TEST(RetryLoop, SucceedsAfterFailuresWithBackOff) {
  FakeEnvironment fake;
  int calls = 0;
  auto r = retry_with_backoff<int>(
      "Embed batch 1", 3, milliseconds(60000),
      [&](std::stop_token) -> tl::expected<int, std::string> {
        if (++calls < 3) return tl::unexpected(std::string("server error"));
        return 42;
      },
      fake.env());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
  EXPECT_EQ(fake.sleeps, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000)}));
  EXPECT_TRUE(logged("Embed batch 1 attempt 1 failed: server error"));
  EXPECT_TRUE(logged("Embed batch 1 retry 2/3, waiting 1s"));
  EXPECT_TRUE(logged("Embed batch 1 retry 3/3, waiting 2s"));
}

TEST(RetryLoop, RateLimitWaitsLongerAndLastErrorIsReturned) {
  FakeEnvironment fake;
  auto r = retry_with_backoff<int>(
      "Anchor discovery", 3, milliseconds(90000),
      [](std::stop_token) -> tl::expected<int, std::string> {
        return tl::unexpected(std::string("OpenAI API error (429 Too Many Requests): slow"));
      },
      fake.env());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "OpenAI API error (429 Too Many Requests): slow");
  EXPECT_EQ(fake.sleeps, (std::vector<milliseconds>{milliseconds(5000), milliseconds(10000)}));
}

TEST(RetryLoop, AuthErrorStopsAtOnce) {
  FakeEnvironment fake;
  int calls = 0;
  auto r = retry_with_backoff<int>(
      "Site analysis", 3, milliseconds(90000),
      [&](std::stop_token) -> tl::expected<int, std::string> {
        ++calls;
        return tl::unexpected(std::string("Anthropic API error (401 Unauthorized): invalid x-api-key"));
      },
      fake.env());
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(fake.sleeps.empty());
  EXPECT_TRUE(logged("Site analysis failed with non-retryable error, aborting"));
}

TEST(RetryLoop, TimeOutCountsAsFailedAttempt) {
  FakeEnvironment fake;
  fake.timeouts = {1, 2, 3};
  auto r = retry_with_backoff<int>(
      "Clean post 7", 3, milliseconds(90000), [](std::stop_token) -> tl::expected<int, std::string> { return 1; }, fake.env());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "timeout");
  EXPECT_EQ(fake.sleeps.size(), 2u);
  EXPECT_TRUE(logged("Clean post 7 attempt 1 timed out after 90s"));

  FakeEnvironment once;
  once.timeouts = {1};
  auto ok = retry_with_backoff<int>(
      "Clean post 8", 3, milliseconds(90000), [](std::stop_token) -> tl::expected<int, std::string> { return 5; }, once.env());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 5);
}

TEST(RetryLoop, RealLimitStopsAnOverrunningAttemptAndRunsTheNext) {
  RetryEnvironment env = RetryEnvironment::real();
  env.sleep = [](milliseconds) {};
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto freed = std::make_shared<std::promise<void>>();
  auto freed_signal = freed->get_future();
  auto r = retry_with_backoff<int>(
      "Slow", 3, milliseconds(300),
      [calls, freed](std::stop_token stop) -> tl::expected<int, std::string> {
        if (calls->fetch_add(1) == 0) {
          // Stands for a request that only a stop can end: without one it would block forever.
          while (!stop.stop_requested()) std::this_thread::sleep_for(milliseconds(1));
          freed->set_value();
          return tl::unexpected(std::string("stopped"));
        }
        return 2;
      },
      env);
  // The first attempt overran its limit; a later one succeeded.
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 2);
  EXPECT_EQ(calls->load(), 2);
  // The overrun attempt was told to stop, so its pool thread is free again.
  EXPECT_EQ(freed_signal.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace orvane
