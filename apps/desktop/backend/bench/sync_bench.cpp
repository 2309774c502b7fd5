// The whole sync-and-analyse job on a loopback site (the WordPress fake) with an AI fake answering at once:
// wall time per step beside the waits the job itself imposes (the pause between listing pages; no retries
// happen), and per step the peak resident memory and the resident memory when the step ends, beside the
// figure before the job (the fakes live in the process too). The peak is reset between steps through
// /proc/self/clear_refs; where that is refused the running peak is shown.
// Each item links to a few others of the site, as a real site's posts do, so the crawl stores a link table
// of several resolved internal links per item (and one external link). After the job every page of
// suggestions is listed through `get_opportunities`, as the review page does, with the time of a page and
// the memory before, at the peak and after the listing. The analysis's set-up is timed from the start of
// its step to its first report and to its first chat request.
// Prints its figures; asserts none. The fakes answer uncompressed: their compression would be the vendor's
// cost, not the application's, and they keep no request bodies. `--fast-writes` turns SQLite's disk flush
// off, which shows how much of the time is the disk's.
//
// Run: orvane_sync_bench [--posts N] [--pages N] [--sections N] [--dimension 768|1536] [--large]
//                        [--links N] [--per-page N] [--dump FILE] [--fast-writes] [--log]
//   default: 2,000 one-section posts, OpenAI fake (1,536 dimensions), 4 internal links per item
//   --large: 5,000 posts and 30 pages of five sections each (about 25,000 chunks), 768 dimensions
//   --dimension 768 embeds through the Ollama fake (its default model), 1536 through the OpenAI fake
//   --per-page: suggestions per listed page (default 100)
//   --dump FILE writes every listed suggestion, one sorted line each (source, target, anchor, score,
//     the two posts' titles and addresses without the site's), to compare two builds' suggestions with diff;
//     the fake's vectors leave the site's address (its port changes) out, so two runs see the same site
//   --log prints the application log after
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

constexpr int kTopics = 20;
std::size_t g_dimension = 1536;

std::string topic_phrase(int topic) { return fmt::format("topic{} method", topic); }

// The loopback site's address, whose port changes from run to run.
std::string g_site_url;

// Text without the site's address, so that the links in it give the same vectors in every run.
std::string without_site_url(std::string text) {
  for (auto at = text.find(g_site_url); !g_site_url.empty() && at != std::string::npos; at = text.find(g_site_url, at))
    text.erase(at, g_site_url.size());
  return text;
}

// Posts of one topic point the same way (cosine about 0.9), the topics are far apart.
std::vector<float> topic_embedding(const std::string& text) {
  int topic = 0;
  if (auto at = text.find("topic"); at != std::string::npos) topic = std::atoi(text.c_str() + at + 5) % kTopics;
  return testing::axis_embedding(without_site_url(text), g_dimension, static_cast<std::size_t>(topic), 0.3f);
}


// When the analysis sent its first anchor request.
std::mutex g_first_anchor_mutex;
std::optional<Clock::time_point> g_first_anchor;

std::string chat_model(const std::string& prompt) {
  if (prompt.starts_with("You are analyzing a website"))
    return R"({"site_type":"blog","niche":"bench","audience":"readers","tone":"plain","themes":["a"],"content_style":"posts","confidence":0.8})";
  if (prompt.starts_with("Find an anchor text phrase")) {
    {
      std::lock_guard lock(g_first_anchor_mutex);
      if (!g_first_anchor) g_first_anchor = Clock::now();
    }
    const std::string title = testing::text_between(prompt, "\nTitle: ", "\n");
    const std::string phrase = topic_phrase(std::atoi(title.c_str() + 5));  // "Topic {t} post {i}"
    if (testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:").find(phrase) != std::string::npos)
      return json{{"anchor", phrase}, {"reasoning", "same topic"}, {"confidence", 0.9}}.dump();
    return R"({"anchor": null, "reasoning": "none", "confidence": 0})";
  }
  return testing::text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
}

// The items item `index` links to, out of `items` (ids 1 to items): half of the same topic (ids 20 apart),
// half of others, never itself, each once.
std::vector<int> link_targets(int index, int items, int links) {
  std::vector<int> out;
  const int steps[] = {kTopics, 1, 2 * kTopics, 7, 3 * kTopics, 13, 4 * kTopics, 29};
  for (int k = 0; k < links && items > 1; ++k) {
    const int step = k < 8 ? steps[k] : 31 * (k + 1);
    const int target = (index - 1 + step) % items + 1;
    if (target != index && std::find(out.begin(), out.end(), target) == out.end()) out.push_back(target);
  }
  return out;
}

// One section: 300 words; several: each under its own heading with 150 words (one chunk each). The links go
// into the sections in turn, each in a sentence of its own after the section's words; the first section
// also links out of the site.
std::string post_html(int topic, int index, int sections, const std::string& base_url, const std::vector<int>& links) {
  std::string out;
  const int words = sections > 1 ? 150 : 300;
  for (int s = 0; s < sections; ++s) {
    if (sections > 1) out += fmt::format("<h2>Part {} of note {}</h2>\n", s + 1, index);
    out += fmt::format("<p>This note is about the {} and why it works for post {}.</p>\n<p>", topic_phrase(topic), index);
    for (int w = 0; w < words; ++w)
      out += fmt::format("{}word{} ", w % 7 == 0 ? "\n" : "", (w * 31 + index + s * 7) % 997);
    for (std::size_t k = static_cast<std::size_t>(s); k < links.size(); k += static_cast<std::size_t>(sections))
      out += fmt::format("\nSee also <a href=\"{}/item-{}/\">further reading {}</a>.", base_url, links[k], k + 1);
    if (s == 0 && !links.empty()) out += "\nSources: <a href=\"https://example.org/reference/\">a reference</a>.";
    out += "</p>";
    if (s + 1 < sections) out += "\n";
  }
  return out;
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// VmRSS and VmHWM of /proc/self/status, in kB.
struct Memory {
  long rss_kb = 0;
  long peak_kb = 0;
};

Memory memory_now() {
  Memory m;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    long kb = 0;
    fields >> key >> kb;
    if (key == "VmRSS:") m.rss_kb = kb;
    if (key == "VmHWM:") m.peak_kb = kb;
  }
  return m;
}

// Sets the peak back to the current resident size; false where the kernel refuses.
// The anonymous and the file-backed part of the resident set, in kB.
std::pair<long, long> resident_kinds_kb() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  long anonymous = 0, file = 0;
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    std::string key;
    long kb = 0;
    fields >> key >> kb;
    if (key == "Anonymous:") anonymous = kb;
    if (key == "Rss:") file = kb;
  }
  return {anonymous, file - anonymous};
}

bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

struct StepTimes {
  std::mutex mutex;
  std::map<std::uint32_t, Clock::time_point> first_event;
  // Memory when the step with that number started (at its first event).
  std::map<std::uint32_t, Memory> at_start;
  // Memory when the step with that number ended (at the first event of the next one), with its peak.
  std::map<std::uint32_t, Memory> at_end;
  // The analysis's first report of its own ("Starting analysis..."), after its set-up.
  std::optional<Clock::time_point> analysis_started;
  std::uint32_t current = 0;
  bool peak_resets = true;
};

}  // namespace

int main(int argc, char** argv) {
  int posts = 2000;
  int pages = 0;
  int sections = 1;
  int links = 4;
  std::uint32_t per_page = 100;
  std::string dump_path;
  bool fast_writes = false;
  bool show_log = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--large")) {
      posts = 5000;
      pages = 30;
      sections = 5;
      g_dimension = 768;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--posts") && i + 1 < argc) posts = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--pages") && i + 1 < argc) pages = std::atoi(argv[++i]);
    if (!std::strcmp(argv[i], "--sections") && i + 1 < argc) sections = std::max(1, std::atoi(argv[++i]));
    if (!std::strcmp(argv[i], "--dimension") && i + 1 < argc) g_dimension = std::atoi(argv[++i]) == 768 ? 768 : 1536;
    if (!std::strcmp(argv[i], "--links") && i + 1 < argc) links = std::max(0, std::atoi(argv[++i]));
    if (!std::strcmp(argv[i], "--per-page") && i + 1 < argc)
      per_page = static_cast<std::uint32_t>(std::max(1, std::atoi(argv[++i])));
    if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) dump_path = argv[++i];
    if (!std::strcmp(argv[i], "--fast-writes")) fast_writes = true;
    if (!std::strcmp(argv[i], "--log")) show_log = true;
  }
  // No credential store: the secrets below are read from the settings table, and nothing of the user's own
  // keyring is touched.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-bench", 1);

  testing::AppFixture app;
  testing::WordPressFake wp;
  g_site_url = wp.base_url();
  // 768 dimensions: Ollama's default embedding model (the OpenAI provider has none that short).
  const bool ollama = g_dimension == 768;
  std::unique_ptr<testing::AiVendorFake> vendor_owner;
  if (ollama)
    vendor_owner = std::make_unique<testing::OllamaFake>();
  else
    vendor_owner = std::make_unique<testing::OpenAiFake>();
  testing::AiVendorFake& vendor = *vendor_owner;
  auto redirect = vendor.redirect();
  vendor.set_embedder(topic_embedding);
  vendor.set_chat_responder(chat_model);
  vendor.set_compressed_replies(false);
  vendor.set_keep_requests(false);
  const int items = posts + pages;
  for (int i = 1; i <= items; ++i) {
    const int topic = i % kTopics;
    const bool page = i > posts;
    wp.add({i, page ? "page" : "post", "publish", fmt::format("Topic {} {} {}", topic, page ? "page" : "post", i),
            post_html(topic, i, sections, wp.base_url(), link_targets(i, items, links))});
  }

  auto& db = *app.state->db;
  if (fast_writes && !execute(db, "PRAGMA synchronous = OFF")) return 2;
  Site site{new_uuid_v4(), "Bench", wp.base_url(), "admin", "[stored]", std::nullopt, utc_now_rfc3339()};
  if (!insert_site(db, site) || !set_setting_value(db, "ai_provider", ollama ? "ollama" : "openai") ||
      !set_setting_value(db, api_key_entry("openai"), "sk-bench") ||
      !set_setting_value(db, wp_password_entry(site.id), "abcd efgh ijkl mnop")) {
    std::fprintf(stderr, "setup failed\n");
    return 2;
  }

  StepTimes times;
  app.app().add_event_sink([&app, &times](const std::string& name, const std::string& payload) {
    // The fixture records every event; tens of thousands of them would count as the job's memory.
    app.clear_events();
    if (name != "sync_progress") return;
    const auto event = json::parse(payload);
    const auto step = event["step_num"].get<std::uint32_t>();
    const auto now = Clock::now();
    std::lock_guard lock(times.mutex);
    times.first_event.emplace(step, now);
    if (step == 4 && !times.analysis_started && event["message"] == "Starting analysis...")
      times.analysis_started = now;
    if (step != times.current) {
      const Memory m = memory_now();
      if (times.current != 0) times.at_end[times.current] = m;
      times.at_start[step] = m;
      times.current = step;
      times.peak_resets = reset_peak() && times.peak_resets;
    }
  });

  const Memory before = memory_now();
  const auto started = Clock::now();
  auto reply = app.call("sync_and_analyze_site", json{{"siteId", site.id}}, std::chrono::hours(2));
  const auto ended = Clock::now();
  {
    std::lock_guard lock(times.mutex);
    if (times.current != 0) times.at_end[times.current] = memory_now();
  }
  // Threads of the pools beyond their minimum leave after 10 s without work.
  std::this_thread::sleep_for(std::chrono::seconds(11));
  const Memory settled = memory_now();
  const auto heap = mallinfo2();
  const auto [anonymous_kb, file_kb] = resident_kinds_kb();
  if (!reply.ok) {
    std::fprintf(stderr, "sync failed: %s\n", reply.error().c_str());
    return 1;
  }

  // Every page of suggestions, as the review page asks for them.
  const Memory listing_before = memory_now();
  const bool listing_peak_resets = reset_peak();
  std::vector<double> page_ms;
  std::vector<std::string> dumped;
  std::set<std::string> listed_ids;
  std::uint32_t listed_total = 0;
  std::size_t listed_items = 0;
  const auto listing_started = Clock::now();
  for (std::uint32_t page = 1;; ++page) {
    const auto asked = Clock::now();
    auto listed = app.call("get_opportunities", json{{"siteId", site.id}, {"page", page}, {"perPage", per_page}});
    page_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    if (!listed.ok) {
      std::fprintf(stderr, "listing page %u failed: %s\n", page, listed.error().c_str());
      return 1;
    }
    listed_total = listed.value["total"].get<std::uint32_t>();
    for (const auto& item : listed.value["items"]) {
      ++listed_items;
      listed_ids.insert(item["id"].get<std::string>());
      if (!dump_path.empty())
        dumped.push_back(fmt::format("{}\t{}\t{}\t{:.17g}\t{}\t{}\t{}\t{}", item["source_post_id"].get<std::int64_t>(),
                                     item["target_post_id"].get<std::int64_t>(), item["keyword"].get<std::string>(),
                                     item["score"].is_number() ? item["score"].get<double>() : -1.0,
                                     item["source_title"].get<std::string>(),
                                     without_site_url(item["source_url"].get<std::string>()),
                                     item["target_title"].get<std::string>(),
                                     without_site_url(item["target_url"].get<std::string>())));
    }
    if (page >= listed.value["total_pages"].get<std::uint32_t>()) break;
  }
  const auto listing_ended = Clock::now();
  const Memory listing_after = memory_now();
  if (!dump_path.empty()) {
    std::sort(dumped.begin(), dumped.end());
    std::ofstream out(dump_path);
    for (const auto& line : dumped) out << line << '\n';
  }

  const auto listing_pages = (posts + static_cast<int>(WP_PAGE_SIZE) - 1) / static_cast<int>(WP_PAGE_SIZE);
  const double imposed_s = std::max(0, listing_pages - 1) * WP_PAGE_PAUSE.count() / 1000.0;
  auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double wall_s = seconds(ended - started);
  std::printf("sync of %d posts and %d pages, %d section(s) each, %zu dimensions (%s fake, %s): %s\n", posts,
              pages, sections, g_dimension, ollama ? "Ollama" : "OpenAI",
              fast_writes ? "disk flush off" : "disk flush on", reply.value.dump().c_str());
  const char* names[] = {"", "crawl", "processing and embedding", "profiling", "analysis"};
  std::printf("  before the job: RSS %.1f MB (fakes and the generated site included)\n", before.rss_kb / 1024.0);
  std::printf("  %-33s %10s %14s %14s %14s\n", "step", "time", "RSS at start", times.peak_resets ? "peak RSS" : "running peak",
              "RSS at its end");
  for (std::uint32_t step = 1; step <= 4; ++step) {
    auto begin = times.first_event.count(step) ? times.first_event[step] : started;
    auto finish = times.first_event.count(step + 1) ? times.first_event[step + 1] : ended;
    const Memory start = times.at_start.count(step) ? times.at_start[step] : Memory{};
    const Memory m = times.at_end.count(step) ? times.at_end[step] : Memory{};
    std::printf("  step %u %-26s %8.2f s %11.1f MB %11.1f MB %11.1f MB%s\n", step, names[step], seconds(finish - begin),
                start.rss_kb / 1024.0, m.peak_kb / 1024.0, m.rss_kb / 1024.0,
                step == 1 ? fmt::format("  (of which imposed pauses: {:.2f} s)", imposed_s).c_str() : "");
  }
  {
    std::lock_guard lock(g_first_anchor_mutex);
    const auto step_start = times.first_event.count(4) ? times.first_event[4] : started;
    std::printf("  analysis set-up: %s to its first report, %s to its first chat request\n",
                times.analysis_started ? fmt::format("{:.3f} s", seconds(*times.analysis_started - step_start)).c_str()
                                       : "no report",
                g_first_anchor ? fmt::format("{:.3f} s", seconds(*g_first_anchor - step_start)).c_str()
                               : "no chat request");
  }
  std::vector<double> sorted_ms = page_ms;
  std::sort(sorted_ms.begin(), sorted_ms.end());
  double sum_ms = 0;
  for (double ms : page_ms) sum_ms += ms;
  std::printf("  listing: %zu pages of %u, %zu items of %u (%zu distinct), %.2f s; a page: median %.1f ms, "
              "mean %.1f ms, max %.1f ms, first %.1f ms, last %.1f ms\n",
              page_ms.size(), per_page, listed_items, listed_total, listed_ids.size(),
              seconds(listing_ended - listing_started), sorted_ms[sorted_ms.size() / 2], sum_ms / page_ms.size(),
              sorted_ms.back(), page_ms.front(), page_ms.back());
  std::printf("  listing: RSS at start %.1f MB, %s %.1f MB, RSS at its end %.1f MB\n", listing_before.rss_kb / 1024.0,
              listing_peak_resets ? "peak" : "running peak", listing_after.peak_kb / 1024.0,
              listing_after.rss_kb / 1024.0);
  if (reply.value.is_object() && reply.value.value("posts_crawled", 0) > 0 && times.first_event.count(4))
    std::printf("  analysis per item: %.1f ms\n",
                1000.0 * seconds(ended - times.first_event[4]) / reply.value.value("posts_crawled", 1));
  std::printf("  after the job: RSS %.1f MB; 11 s later %.1f MB\n", times.at_end.count(4) ? times.at_end[4].rss_kb / 1024.0 : 0.0,
              settled.rss_kb / 1024.0);
  std::printf("    of which anonymous %.1f MB, file-backed %.1f MB; the heap holds %.1f MB in use and %.1f MB free\n",
              anonymous_kb / 1024.0, file_kb / 1024.0, heap.uordblks / 1048576.0, heap.fordblks / 1048576.0);
  std::printf("  wall %.2f s, imposed waits %.2f s, the rest (the app's own work and the fakes') %.2f s = %.1f %% of the wall time\n",
              wall_s, imposed_s, wall_s - imposed_s, 100.0 * (wall_s - imposed_s) / wall_s);
  // The kernel's peak (getrusage's too) restarts with every reset: the job's peak is the steps' highest.
  long job_peak_kb = 0;
  for (const auto& [step, m] : times.at_end) job_peak_kb = std::max(job_peak_kb, m.peak_kb);
  std::printf("  peak RSS of the job %.1f MB\n", (times.peak_resets ? job_peak_kb : peak_rss_kb()) / 1024.0);
  std::printf("  chat and embedding requests served by the fake: %zu\n", vendor.request_count());
  if (show_log)
    for (const auto& e : log_buffer()->all())
      if (e.message.find("Post ") != 0) std::printf("%s %s %s\n", e.timestamp.c_str(), e.level.c_str(), e.message.c_str());
  return 0;
}
