#pragma once
// The retry loop of AI calls and its error classifiers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include <tl/expected.hpp>

namespace orvane {

// "(429)" or a parenthesised status beginning with 429 ("(429 Too Many Requests)"), or,
// ignoring case, "rate limit".
bool is_rate_limit_error(std::string_view text);
// "(401)", "(403)" or, ignoring case, "unauthorized", "forbidden", "invalid api key",
// "invalid x-api-key", "api key required".
bool is_auth_error(std::string_view text);

// The pauses and the per-attempt time limit of the retry loop, replaceable in tests.
struct RetryEnvironment {
  // Waits before a retry.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Runs one attempt under `limit`; false when the limit ran out first. The attempt is then asked to stop
  // through its token and abandoned: it may still finish on its own thread, its result is dropped.
  std::function<bool(const std::function<void(std::stop_token)>& attempt, std::chrono::milliseconds limit)>
      run_with_limit;

  // Real sleeps; attempts on the blocking pool, waited for at most `limit`, then told to stop.
  static RetryEnvironment real();
};

// The wait before attempt n (n >= 2) given the previous failure's text:
// (n-1) × 5 s after a rate-limit error, else min(2^(n-2) s, 30 s).
std::chrono::milliseconds retry_delay(std::uint32_t attempt, std::string_view previous_error);
// "1s", "90s", "1.5s", "250ms".
std::string format_duration(std::chrono::milliseconds d);

namespace detail {
struct AttemptOutcome {
  enum class Kind { Succeeded, Failed, TimedOut };
  Kind kind = Kind::Succeeded;
  std::string error;
};
// Runs `attempt` (which keeps its own success value) up to `attempts` times.
// Returns the failure text that ended the loop, or none on success.
std::optional<std::string> run_retry_loop(std::string_view name, std::uint32_t attempts,
                                          std::chrono::milliseconds limit,
                                          const std::function<AttemptOutcome()>& attempt,
                                          const RetryEnvironment& env);
}  // namespace detail

// Runs `operation` afresh for each attempt until it succeeds, at most `attempts` times, each under
// `limit` (an overrun is a failure with the text "timeout", and the attempt's token is asked to stop so
// its request is dropped and its thread freed). An authentication error stops at once.
// Result: the first success or the last failure's text. Logs under "orvane_lib::utils::retry".
// The operation may outlive the call when an attempt times out: capture by value (shared_ptr).
template <class T>
tl::expected<T, std::string> retry_with_backoff(std::string_view name, std::uint32_t attempts,
                                                std::chrono::milliseconds limit,
                                                std::function<tl::expected<T, std::string>(std::stop_token)> operation,
                                                const RetryEnvironment& env = RetryEnvironment::real()) {
  using Outcome = detail::AttemptOutcome;
  std::optional<T> success;
  auto attempt = [&]() -> Outcome {
    auto slot = std::make_shared<std::optional<tl::expected<T, std::string>>>();
    auto op = operation;
    bool finished = env.run_with_limit([slot, op](std::stop_token stop) { slot->emplace(op(stop)); }, limit);
    if (!finished || !slot->has_value()) return Outcome{Outcome::Kind::TimedOut, "timeout"};
    auto& result = **slot;
    if (result) {
      success.emplace(std::move(*result));
      return Outcome{};
    }
    return Outcome{Outcome::Kind::Failed, result.error()};
  };
  auto failure = detail::run_retry_loop(name, attempts, limit, attempt, env);
  if (failure) return tl::unexpected(*failure);
  return std::move(*success);
}

}  // namespace orvane
