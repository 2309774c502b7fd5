#pragma once
// The window's web process: whether it may use the GPU, the words for why it ended, how often
// the interface is brought back after it ended, and the page shown once that is used up.
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace orvane::shell {

// True when `dri_dir` holds a GPU render node (a "renderD*" entry). Without one, GL in the web
// process is Mesa's software driver, whose crashes take the web process down.
bool has_gpu_render_node(const std::filesystem::path& dri_dir = "/dev/dri");

// What happened to the web process, as a sentence's end: "crashed", "exceeded its memory limit", ...
std::string_view termination_text(WebKitWebProcessTerminationReason reason);
// The same as a word for the reloaded interface's address: "crashed", "memory", "ended".
std::string_view termination_key(WebKitWebProcessTerminationReason reason);

// The error a call still waiting for its reply gets when its page's web process ended.
std::string call_lost_with_web_process(std::string_view command, std::string_view termination);

// The start page's address for an interface loaded again after its web process ended; the
// interface tells the user once from the "restarted" parameter.
std::string restarted_start_url(std::string_view start_url, WebKitWebProcessTerminationReason reason);

// At most `max_restarts` restarts within any `period`.
class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxRestarts = 3;
  static constexpr std::chrono::minutes kPeriod{5};

  explicit RestartBudget(std::size_t max_restarts = kMaxRestarts, Clock::duration period = kPeriod)
      : max_(max_restarts), period_(period) {}

  // Records a restart at `now` and returns true when the budget allows it; false, recording
  // nothing, when `max_restarts` restarts already fall within the period before `now`.
  bool take(Clock::time_point now);
  // The user asked to try again: earlier restarts no longer count.
  void reset() { restarts_.clear(); }
  // Restarts recorded within the period before the last take().
  std::size_t used() const { return restarts_.size(); }
  std::size_t max() const { return max_; }
  Clock::duration period() const { return period_; }

 private:
  std::size_t max_;
  Clock::duration period_;
  std::deque<Clock::time_point> restarts_;
};

// Where the page shown past the budget lives: on the application origin, so that it passes the
// navigation policy and its button may load the start page.
inline constexpr const char* kStoppedPageUri = "orvane://localhost/web-process-stopped";

// That page: what happened, that the backend kept its state, and a button that loads `start_url` (the start
// page as a restart loads it, so that the interface opens where the user was).
std::string stopped_page_html(std::string_view termination, const RestartBudget& budget, std::string_view start_url);

}  // namespace orvane::shell
