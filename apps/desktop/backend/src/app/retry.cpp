/*
 * Repeats a failing call with growing pauses. run_retry_loop drives the attempts and keeps the
 * last error text, which decides both the next pause (retry_delay) and whether to give up early
 * (is_auth_error). Classification rests on text alone, so a change in error wording can change the
 * retry behaviour. RetryEnvironment::real supplies the actual sleeping and the time limit.
 */
#include "app/retry.hpp"

#include <future>
#include <thread>

#include <fmt/format.h>

#include "base/unicode_text.hpp"
#include "logging/logger.hpp"
#include "app/runtime.hpp"

namespace orvane {

namespace {
constexpr const char* kTarget = "orvane_lib::utils::retry";

// "(429)" or "(429 <reason>)".
bool has_parenthesised_429(std::string_view text) {
  // Goes on past a near miss: in "(4290) then (429)" the first hit is followed by 0 and rejected,
  // the second is accepted. A text that ends right after "(429" does not match.
  for (auto at = text.find("(429"); at != std::string_view::npos; at = text.find("(429", at + 1)) {
    auto next = at + 4;
    if (next < text.size() && (text[next] == ')' || text[next] == ' ')) return true;
  }
  return false;
}
}  // namespace

bool is_rate_limit_error(std::string_view text) {
  if (has_parenthesised_429(text)) return true;
  return text::to_lower(text).find("rate limit") != std::string::npos;
}

bool is_auth_error(std::string_view text) {
  const std::string lower = text::to_lower(text);
  for (const char* needle :
       {"(401)", "(403)", "unauthorized", "forbidden", "invalid api key", "invalid x-api-key", "api key required"}) {
    if (lower.find(needle) != std::string::npos) return true;
  }
  return false;
}

std::chrono::milliseconds retry_delay(std::uint32_t attempt, std::string_view previous_error) {
  using std::chrono::milliseconds;
  if (attempt < 2) return milliseconds(0);
  // Linear: 5 s before attempt 2, 10 s before attempt 3, with no upper cap.
  if (is_rate_limit_error(previous_error)) return milliseconds(static_cast<std::int64_t>(attempt - 1) * 5000);
  const std::uint32_t exponent = attempt - 2;
  // Attempt 6 waits 1000 << 4 = 16 s; attempt 7 would wait 32 s and gets the 30 s cap. Returning
  // here also keeps the shift small for large attempt numbers.
  if (exponent >= 5) return milliseconds(30000);
  return milliseconds(std::min<std::int64_t>(std::int64_t{1000} << exponent, 30000));
}

std::string format_duration(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms >= 1000) return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
  return fmt::format("{}ms", ms);
}

RetryEnvironment RetryEnvironment::real() {
  RetryEnvironment env;
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.run_with_limit = [](const std::function<void(std::stop_token)>& attempt, std::chrono::milliseconds limit) {
    std::stop_source stop;
    // The attempt is copied into the task, which may outlive this call. Dropping a packaged_task's
    // future does not block, so a timeout returns without waiting for the thread.
    auto future = runtime::spawn_blocking([attempt, token = stop.get_token()] { attempt(token); });
    if (future.wait_for(limit) != std::future_status::ready) {
      stop.request_stop();
      return false;
    }
    future.get();  // rethrows a panic of the attempt
    return true;
  };
  return env;
}

namespace detail {

// `limit` serves only the log text here; `attempt` enforces it and reports TimedOut.
std::optional<std::string> run_retry_loop(std::string_view name, std::uint32_t attempts,
                                          std::chrono::milliseconds limit,
                                          const std::function<AttemptOutcome()>& attempt,
                                          const RetryEnvironment& env) {
  std::string last_error = "timeout";
  // With zero attempts the result is "timeout", though nothing ran.
  if (attempts == 0) return last_error;
  for (std::uint32_t n = 1; n <= attempts; ++n) {
    if (n >= 2) {
      auto wait = retry_delay(n, last_error);
      log::warn(kTarget, "{} retry {}/{}, waiting {}", name, n, attempts, format_duration(wait));
      env.sleep(wait);
    }
    auto outcome = attempt();
    if (outcome.kind == AttemptOutcome::Kind::Succeeded) return std::nullopt;
    last_error = outcome.error;
    if (outcome.kind == AttemptOutcome::Kind::TimedOut) {
      log::warn(kTarget, "{} attempt {} timed out after {}", name, n, format_duration(limit));
      continue;
    }
    log::warn(kTarget, "{} attempt {} failed: {}", name, n, last_error);
    if (is_auth_error(last_error)) {
      log::warn(kTarget, "{} failed with non-retryable error, aborting", name);
      return last_error;
    }
  }
  return last_error;
}

}  // namespace detail

}  // namespace orvane
