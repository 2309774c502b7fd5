/*
 * Helps the shell deal with a web process that has ended, and tells whether the machine has a GPU
 * render node. The reason for the end becomes either words for messages or a short key for the
 * reloaded address. RestartBudget decides whether another reload is allowed; once it refuses,
 * stopped_page_html supplies a page that stands on its own and offers a way back to the start
 * address.
 */
#include "shell/web_process.hpp"

#include <nlohmann/json.hpp>

#include "base/html_entities.hpp"

#include <system_error>

namespace orvane::shell {

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  // A missing or unreadable directory sets ec, which ends the loop and gives false instead of an
  // exception.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the application";
  }
  // Reached for a reason outside the cases above, such as one added by a later WebKitGTK.
  return "ended";
}

std::string_view termination_key(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended";
  }
  return "ended";
}

std::string call_lost_with_web_process(std::string_view command, std::string_view termination) {
  return "Command " + std::string(command) + " was not answered: the window's web process " +
         std::string(termination);
}

// The fragment is cut first, because a query added after it would be read as part of the fragment.
// For a crash, index.html?a=1#top becomes index.html?a=1&restarted=crashed, and index.html becomes
// index.html?restarted=crashed.
std::string restarted_start_url(std::string_view start_url, WebKitWebProcessTerminationReason reason) {
  std::string url(start_url);
  const auto fragment = url.find('#');
  if (fragment != std::string::npos) url.resize(fragment);
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "restarted=";
  url += termination_key(reason);
  return url;
}

bool RestartBudget::take(Clock::time_point now) {
  while (!restarts_.empty() && now - restarts_.front() >= period_) restarts_.pop_front();
  // Only restarts within the last period count, and a refusal is not recorded. With a maximum of 3
  // in 5 minutes and restarts at minutes 0, 1 and 2, minute 4 is refused, while at minute 5 the
  // first one has expired and a restart is granted. Times must not run backwards, as expiry looks
  // only at the oldest entry.
  if (restarts_.size() >= max_) return false;
  restarts_.push_back(now);
  return true;
}

namespace {

// A JSON string is a valid script string; with "</" escaped it cannot end the script element.
std::string script_string(std::string_view text) {
  std::string s = nlohmann::json(std::string(text)).dump();
  // The escaped form means the same in a script string and no longer matches, so searching on from
  // the same place cannot loop forever.
  for (std::size_t at = s.find("</"); at != std::string::npos; at = s.find("</", at)) s.replace(at, 2, "<\\/");
  return s;
}

}  // namespace

std::string stopped_page_html(std::string_view termination, const RestartBudget& budget, std::string_view start_url) {
  // Whole minutes only: a period of 90 seconds is shown as 1.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(budget.period()).count();
  // One more than the budget, since the end that was refused a restart counts too: with a maximum
  // of 3, the page says 4 times.
  const std::string message = "The window's web process " + std::string(termination) + ", and it ended " +
                              std::to_string(budget.max() + 1) + " times within " + std::to_string(minutes) +
                              " minutes, so the interface was not loaded again. The application kept running: "
                              "your sites, suggestions and running jobs are unaffected.";
  // Styled like the interface's own error screen; nothing here needs the interface's files.
  return R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Orvane</title>
<style>
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; background: #0a0a0b; color: #fff;
  font: 14px/1.5 ui-sans-serif, system-ui, sans-serif; padding: 24px; box-sizing: border-box; }
main { max-width: 28rem; display: flex; flex-direction: column; align-items: center; text-align: center; }
.mark { width: 48px; height: 48px; border-radius: 8px; background: rgb(239 68 68 / 0.15); color: #ef4444;
  display: flex; align-items: center; justify-content: center; font-size: 24px; font-weight: 700; margin-bottom: 16px; }
h1 { font-size: 18px; font-weight: 600; margin: 0; }
p { margin: 8px 0 0; color: rgb(255 255 255 / 0.6); }
button { margin-top: 24px; height: 32px; border: 0; border-radius: 6px; padding: 0 16px; font: inherit;
  font-weight: 500; color: #fff; background: rgb(255 255 255 / 0.1); cursor: pointer; }
button:hover { background: rgb(255 255 255 / 0.2); }
</style></head>
<body><main data-testid="web-process-stopped">
<div class="mark" aria-hidden="true">!</div>
<h1>The interface stopped</h1>
<p>)" + html::escape(message) +
         R"(</p>
<button type="button" id="try-again">Try Again</button>
</main>
<script>
document.getElementById('try-again').addEventListener('click', () => { location.href = )" +
         script_string(start_url) +
         R"(; });
</script>
</body></html>
)";
}

}  // namespace orvane::shell
