// The whole sync-and-analyse job on a 2,000-post loopback site (the WordPress fake) with the OpenAI fake
// answering at once: wall time per step beside the waits the job itself imposes (the pause between
// listing pages; no retries happen), and the peak memory of the process (the fakes live in it too).
// Prints its figures; asserts none. The fakes answer uncompressed: their compression would be the vendor's
// cost, not the application's. `--fast-writes` turns SQLite's disk flush off, which shows how much
// of the time is the disk's.
//
// Run: orvane_sync_bench [--posts N] [--fast-writes] [--log]   (--log prints the application log after)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/identity.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/sites.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "support/wordpress_fake.hpp"
#include "wordpress/client.hpp"

using namespace orvane;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr std::size_t kDimension = 1536;
constexpr int kTopics = 20;

std::string topic_phrase(int topic) { return fmt::format("topic{} method", topic); }

// Posts of one topic point the same way (cosine about 0.9), the topics are far apart.
std::vector<float> topic_embedding(const std::string& text) {
  int topic = 0;
  if (auto at = text.find("topic"); at != std::string::npos) topic = std::atoi(text.c_str() + at + 5) % kTopics;
  return testing::axis_embedding(text, kDimension, static_cast<std::size_t>(topic), 0.3f);
}


std::string chat_model(const std::string& prompt) {
  if (prompt.starts_with("You are analyzing a website"))
    return R"({"site_type":"blog","niche":"bench","audience":"readers","tone":"plain","themes":["a"],"content_style":"posts","confidence":0.8})";
  if (prompt.starts_with("Find an anchor text phrase")) {
    const std::string title = testing::text_between(prompt, "\nTitle: ", "\n");
    const std::string phrase = topic_phrase(std::atoi(title.c_str() + 5));  // "Topic {t} post {i}"
    if (testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:").find(phrase) != std::string::npos)
      return json{{"anchor", phrase}, {"reasoning", "same topic"}, {"confidence", 0.9}}.dump();
    return R"({"anchor": null, "reasoning": "none", "confidence": 0})";
  }
  return testing::text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
}

std::string post_html(int topic, int index) {
  std::string out = fmt::format("<p>This note is about the {} and why it works for post {}.</p>\n<p>", topic_phrase(topic),
                                index);
  for (int w = 0; w < 300; ++w) out += fmt::format("{}word{} ", w % 7 == 0 ? "\n" : "", (w * 31 + index) % 997);
  return out + "</p>";
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct StepTimes {
  std::mutex mutex;
  std::map<std::uint32_t, Clock::time_point> first_event;
};

}  // namespace

int main(int argc, char** argv) {
  int posts = 2000;
  bool fast_writes = false;
  bool show_log = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--posts") && i + 1 < argc) posts = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--fast-writes")) fast_writes = true;
    if (!std::strcmp(argv[i], "--log")) show_log = true;
  }
  // No credential store: the secrets below are read from the settings table, and nothing of the user's own
  // keyring is touched.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-bench", 1);

  testing::AppFixture app;
  testing::WordPressFake wp;
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  vendor.set_embedder(topic_embedding);
  vendor.set_chat_responder(chat_model);
  vendor.set_compressed_replies(false);
  for (int i = 1; i <= posts; ++i) {
    const int topic = i % kTopics;
    wp.add({0, "post", "publish", fmt::format("Topic {} post {}", topic, i), post_html(topic, i)});
  }

  auto& db = *app.state->db;
  if (fast_writes && !execute(db, "PRAGMA synchronous = OFF")) return 2;
  Site site{new_uuid_v4(), "Bench", wp.base_url(), "admin", "[stored]", std::nullopt, utc_now_rfc3339()};
  if (!insert_site(db, site) || !set_setting_value(db, api_key_entry("openai"), "sk-bench") ||
      !set_setting_value(db, wp_password_entry(site.id), "abcd efgh ijkl mnop")) {
    std::fprintf(stderr, "setup failed\n");
    return 2;
  }

  StepTimes times;
  app.app().add_event_sink([&times](const std::string& name, const std::string& payload) {
    if (name != "sync_progress") return;
    const auto step = json::parse(payload)["step_num"].get<std::uint32_t>();
    std::lock_guard lock(times.mutex);
    times.first_event.emplace(step, Clock::now());
  });

  const long rss_before = peak_rss_kb();
  const auto started = Clock::now();
  auto reply = app.call("sync_and_analyze_site", json{{"siteId", site.id}}, std::chrono::hours(2));
  const auto ended = Clock::now();
  if (!reply.ok) {
    std::fprintf(stderr, "sync failed: %s\n", reply.error().c_str());
    return 1;
  }

  const auto listing_pages = (posts + static_cast<int>(WP_PAGE_SIZE) - 1) / static_cast<int>(WP_PAGE_SIZE);
  const double imposed_s = std::max(0, listing_pages - 1) * WP_PAGE_PAUSE.count() / 1000.0;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double wall_s = seconds(ended - started);
  std::printf("sync of %d posts (%s): %s\n", posts, fast_writes ? "disk flush off" : "disk flush on",
              reply.value.dump().c_str());
  const char* names[] = {"", "crawl", "processing and embedding", "profiling", "analysis"};
  for (std::uint32_t step = 1; step <= 4; ++step) {
    auto begin = times.first_event.count(step) ? times.first_event[step] : started;
    auto finish = times.first_event.count(step + 1) ? times.first_event[step + 1] : ended;
    std::printf("  step %u %-26s %8.2f s%s\n", step, names[step], seconds(finish - begin),
                step == 1 ? fmt::format("  (of which imposed pauses: {:.2f} s)", imposed_s).c_str() : "");
  }
  std::printf("  wall %.2f s, imposed waits %.2f s, the rest (the app's own work and the fakes') %.2f s = %.1f %% of the wall time\n",
              wall_s, imposed_s, wall_s - imposed_s, 100.0 * (wall_s - imposed_s) / wall_s);
  std::printf("  peak RSS %.1f MB (%.1f MB before the sync, fakes included)\n", peak_rss_kb() / 1024.0,
              rss_before / 1024.0);
  std::printf("  chat and embedding requests served by the fake: %zu\n", vendor.request_count());
  if (show_log)
    for (const auto& e : log_buffer()->all())
      if (e.message.find("Post ") != 0) std::printf("%s %s %s\n", e.timestamp.c_str(), e.level.c_str(), e.message.c_str());
  return 0;
}
