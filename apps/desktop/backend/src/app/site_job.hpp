#pragma once
// The shape every long job of one site shares (crawl, processing, analysis, sync): register the job,
// run the body, record how it ended.
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <tl/expected.hpp>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/jobs.hpp"
#include "app/progress.hpp"

namespace orvane {

// A job's value as its command replies it: through the value's `to_json`, when it has one.
template <typename T>
std::optional<nlohmann::ordered_json> job_result_json(const T& value) {
  if constexpr (requires {
                  { to_json(value) } -> std::convertible_to<nlohmann::ordered_json>;
                }) {
    return nlohmann::ordered_json(to_json(value));
  } else {
    return std::nullopt;
  }
}

// Registers a `type` job for `site_id` (refused with start_job's text, the body never runs), runs `body`
// (a callable returning tl::expected<T, std::string>) and marks the job "completed" (keeping T's JSON as
// the job's result), or "failed" with the body's error text. A body that throws leaves through the guard
// ("Job interrupted unexpectedly"); the exception goes on to the task boundary, which answers it.
template <typename Body>
auto run_site_job(const std::shared_ptr<AppState>& state, std::string_view site_id, JobType type, Body&& body)
    -> std::invoke_result_t<Body&> {
  auto guard = begin_job(state, site_id, type);
  if (!guard) return tl::unexpected(guard.error());
  auto result = body();
  if (result) {
    guard->complete(job_result_json(*result));
  } else {
    guard->fail(result.error());
  }
  return result;
}

// The same with the job's progress reported as `event` for the site: `body` receives the reporter.
template <typename Body>
auto run_site_job(AppHandle& app, const std::shared_ptr<AppState>& state, std::string_view site_id, JobType type,
                  ProgressEvent event, Body&& body) -> std::invoke_result_t<Body&, ProgressReporter&> {
  return run_site_job(state, site_id, type, [&] {
    CommandProgressReporter reporter(app, std::string(site_id), event);
    return body(static_cast<ProgressReporter&>(reporter));
  });
}

}  // namespace orvane
