#pragma once
// The limits and waits of one processing run. The defaults are the product's; tests shorten the limits
// and replace the retry loop's sleeps so that they never wait.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "app/retry.hpp"

namespace orvane::pipeline {

struct ProcessingOptions {
  std::size_t posts_in_flight = 5;
  std::uint32_t clean_attempts = 3;
  std::chrono::milliseconds clean_attempt_limit{90'000};
  std::size_t embed_batch_size = 50;
  std::uint32_t embed_attempts = 3;
  std::chrono::milliseconds embed_attempt_limit{60'000};
  RetryEnvironment retry = RetryEnvironment::real();
};

}  // namespace orvane::pipeline
