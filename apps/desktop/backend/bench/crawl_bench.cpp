// Crawl benchmark: a loopback WordPress with realistic content (50-200 KB listing pages, 3-10 links
// per post, a few hub pages with hundreds of links), crawled twice into a fresh database on disk.
// Baseline, measured in the same run: the crawl's listing requests (edit context) alone with their 100 ms
// pauses.
// Figures per crawl: wall time and its ratio to the baseline, the share of it spent in SQLite
// statements, xSync calls (fdatasync/fsync) per item, and how far peak memory rose above the
// memory in use before the crawl.
//
//   orvane_crawl_bench [posts=2000] [database directory, default: a temp dir]
//
// The fake site runs in a child process, so its memory and CPU stay out of the figures.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/progress.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "support/wordpress_fake.hpp"
#include "sync_counting_vfs.hpp"
#include "wordpress/client.hpp"
#include "wordpress/crawl.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "abcd efgh ijkl mnop";
constexpr int kHubPages = 5;
constexpr int kHubLinks = 300;
constexpr int kPlainPages = 20;

const char* const kWords[] = {"garden", "soil",   "compost", "season", "water",  "plant",   "harvest", "seed",
                              "tomato", "winter", "summer",  "shade",  "light",  "prune",   "root",    "leaf",
                              "flower", "bed",    "raised",  "mulch",  "spring", "autumn",  "frost",   "grow"};

std::string sentence(std::mt19937& rng, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[rng() % std::size(kWords)];
  }
  return s;
}

// A post of 400-1800 bytes of paragraphs with 3-10 links: most to other posts (absolute or
// site-relative), some to other sites.
std::string post_content(std::mt19937& rng, const std::string& base, int posts) {
  std::string html;
  const int links = 3 + static_cast<int>(rng() % 8);
  const std::size_t size = 400 + rng() % 1400;
  int placed = 0;
  while (html.size() < size || placed < links) {
    html += "<p>" + sentence(rng, 12 + static_cast<int>(rng() % 20));
    if (placed < links) {
      const int target = 1 + static_cast<int>(rng() % static_cast<unsigned>(posts));
      const auto kind = rng() % 10;
      std::string href = kind < 6   ? fmt::format("{}/item-{}/", base, target)
                         : kind < 8 ? fmt::format("/item-{}/", target)
                                    : fmt::format("https://example.org/reference/{}", rng() % 5000);
      html += fmt::format(" <a href=\"{}\">{}</a>", href, sentence(rng, 2 + static_cast<int>(rng() % 3)));
      ++placed;
    }
    html += " " + sentence(rng, 8) + ".</p>\n";
  }
  return html;
}

std::string hub_content(std::mt19937& rng, const std::string& base, int posts) {
  std::string html = "<h2>Everything we wrote</h2><ul>";
  for (int i = 0; i < kHubLinks; ++i)
    html += fmt::format("<li><a href=\"{}/item-{}/\">{}</a></li>", base,
                        1 + static_cast<int>(rng() % static_cast<unsigned>(posts)), sentence(rng, 3));
  return html + "</ul>";
}

// Runs the fake in a forked child; returns its pid and writes its address.
pid_t start_site(int posts, std::string& base_url) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(fds[0]);
    orvane::testing::WordPressFake wp;
    wp.set_user(kUser, kPassword, "Admin");
    std::mt19937 rng(20240501);
    const std::string base = wp.base_url();
    for (int i = 1; i <= posts; ++i)
      wp.add({i, "post", "publish", "Post " + std::to_string(i), post_content(rng, base, posts)});
    for (int i = 0; i < kHubPages; ++i)
      wp.add({posts + 1 + i, "page", "publish", "Hub " + std::to_string(i), hub_content(rng, base, posts)});
    for (int i = 0; i < kPlainPages; ++i)
      wp.add({posts + 1 + kHubPages + i, "page", "publish", "Page " + std::to_string(i), post_content(rng, base, posts)});
    const std::string line = base + "\n";
    if (write(fds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
    close(fds[1]);
    for (;;) pause();
  }
  close(fds[1]);
  char buffer[256];
  std::string text;
  ssize_t n;
  while (text.find('\n') == std::string::npos && (n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(fds[0]);
  if (text.find('\n') == std::string::npos) std::abort();
  base_url = text.substr(0, text.find('\n'));
  return pid;
}

// kB from a "Name:   123 kB" line of /proc/self/status.
long status_kb(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::strlen(name));
  return -1;
}

// Hands freed heap back to the system, then resets the peak resident size to the current one
// (Linux: 5 > clear_refs), so the next peak shows only what the measured step holds at once.
void reset_peak_memory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

class NoReports : public orvane::ProgressReporter {
 public:
  void report(std::string_view, std::uint32_t, std::uint32_t, std::string_view) override {}
};

struct StatementClock {
  std::uint64_t nanoseconds = 0;
};

int on_trace(unsigned type, void* context, void*, void* detail) {
  if (type == SQLITE_TRACE_PROFILE) static_cast<StatementClock*>(context)->nanoseconds += *static_cast<sqlite3_int64*>(detail);
  return 0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double listing_seconds(const std::string& base) {
  const orvane::WpClient client(base, kUser, kPassword);
  const auto start = Clock::now();
  // The crawl's own requests: the edit context, every page's items handed on as they arrive.
  const auto take = [](std::vector<orvane::WpPost>&) { return true; };
  auto posts = client.list_posts({}, take, orvane::WpContext::Edit);
  auto pages = client.list_pages({}, take, orvane::WpContext::Edit);
  if (!posts || !pages) {
    std::fprintf(stderr, "listing failed: %s\n", (!posts ? posts.error() : pages.error()).c_str());
    std::exit(1);
  }
  return seconds_since(start);
}

void crawl_once(const char* name, orvane::AppState& state, const std::string& site_id, StatementClock& statements,
                double baseline) {
  NoReports reports;
  statements.nanoseconds = 0;
  const auto syncs_before = orvane::bench::sync_count();
  reset_peak_memory();
  const long rss_before = status_kb("VmRSS:");
  const auto start = Clock::now();
  auto result = orvane::crawl_site_content(state, site_id, reports);
  const double wall = seconds_since(start);
  const long peak = status_kb("VmHWM:");
  if (!result) {
    std::fprintf(stderr, "%s failed: %s\n", name, result.error().c_str());
    std::exit(1);
  }
  const auto items = static_cast<double>(result->total_content);
  const auto syncs = static_cast<double>(orvane::bench::sync_count() - syncs_before);
  std::printf("%-11s %6.0f items  %7.2f s  %5.2fx listing  storing %5.1f %%  %6.2f syncs/item  peak +%.1f MB\n", name,
              items, wall, wall / baseline, 100.0 * static_cast<double>(statements.nanoseconds) / 1e9 / wall,
              syncs / items, static_cast<double>(peak - rss_before) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int posts = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::string base;
  const pid_t site = start_site(posts, base);

  std::filesystem::path dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    dir = std::filesystem::temp_directory_path() / fmt::format("orvane-crawl-bench-{}", getpid());
  }
  std::filesystem::create_directories(dir);
  std::filesystem::remove(dir / "orvane.db");

  orvane::bench::install_sync_counting_vfs();
  auto db = orvane::open_database(dir / "orvane.db");
  if (!db) {
    std::fprintf(stderr, "open failed: %s\n", db.error().description().c_str());
    return 1;
  }
  auto state = orvane::new_app_state(*db);
  // The bench never touches a real credential store; the password sits in the settings table.
  state->secret_service = "com.orvane.crawl-bench";
  orvane::Site row{"00000000-0000-4000-8000-000000000001", "Bench", base, kUser, "[stored]", std::nullopt,
                   "2024-01-01T00:00:00+00:00"};
  if (!orvane::insert_site(*state->db, row) ||
      !orvane::set_setting_value(*state->db, orvane::wp_password_entry(row.id), kPassword))
    return 1;

  StatementClock statements;
  {
    auto guard = orvane::lock_connection(*state->db);
    if (!guard) return 1;
    sqlite3_trace_v2(guard->handle(), SQLITE_TRACE_PROFILE, on_trace, &statements);
  }

  const double baseline = (listing_seconds(base) + listing_seconds(base)) / 2;
  std::printf("site: %d posts, %d pages (%d hubs of %d links); database in %s\n", posts, kHubPages + kPlainPages,
              kHubPages, kHubLinks, dir.c_str());
  std::printf("baseline: listing requests with pauses %.2f s\n", baseline);
  crawl_once("first crawl", *state, row.id, statements, baseline);
  crawl_once("re-crawl", *state, row.id, statements, baseline);

  kill(site, SIGTERM);
  waitpid(site, nullptr, 0);
  if (argc <= 2) std::filesystem::remove_all(dir);
  return 0;
}
