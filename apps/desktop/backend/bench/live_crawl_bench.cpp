// Crawl benchmark on the live suite's real WordPress (Debian's package, started by tests/live/
// wordpress_instance.sh) with 1,000 published posts: what a crawl costs WordPress. Figures, each the best of
// three runs:
//   floor     the crawl's own listing requests (edit context, the pauses between pages), whose `_fields`
//             name no link relation;
//   crawl     the whole crawl into a fresh database, and its ratio to the floor;
//   relation  for comparison, the edit listing pages fetched back to back with and without a link relation
//             (`_links.wp:action-unfiltered-html`) in their `_fields`, which makes WordPress build every link
//             of every item.
//
//   orvane_live_crawl_bench [posts=1000]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/app_state.hpp"
#include "app/progress.hpp"
#include "live/live_wordpress.hpp"
#include "storage/db/connection.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "wordpress/client.hpp"
#include "wordpress/crawl.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPostFields =
    "id,date,date_gmt,modified,modified_gmt,slug,status,type,link,title,content,excerpt,author,categories,tags";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Notes when the crawl turned from its listings to the items they handed over.
class ListingsEnd : public orvane::ProgressReporter {
 public:
  void report(std::string_view, std::uint32_t, std::uint32_t, std::string_view message) override {
    if (message == "Parsing content...") at = Clock::now();
  }
  Clock::time_point at{};
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

double floor_seconds(const orvane::WpClient& client) {
  const auto take = [](std::vector<orvane::WpPost>&) { return true; };
  const auto start = Clock::now();
  auto posts = client.list_posts({}, take, orvane::WpContext::Edit);
  auto pages = client.list_pages({}, take, orvane::WpContext::Edit);
  if (!posts || !pages) fail("listing failed: " + (!posts ? posts.error() : pages.error()));
  return seconds_since(start);
}

// The edit listing pages of posts back to back, `extra` added to their `_fields`.
double pages_seconds(const orvane::WpClient& client, const std::string& base, int pages, const std::string& extra) {
  const auto start = Clock::now();
  for (int page = 1; page <= pages; ++page) {
    orvane::http::Request request;
    request.url = fmt::format("{}/wp-json/wp/v2/posts?page={}&per_page=100&status=publish&_fields={}{}&context=edit",
                              base, page, kPostFields, extra);
    auto response = client.send_request(std::move(request), "Fetching posts");
    if (!response || !response->success()) fail(fmt::format("page {} failed", page));
  }
  return seconds_since(start);
}

double crawl_seconds(const std::string& base, const std::string& password, int run) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("orvane-live-crawl-bench-{}-{}", getpid(), run);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto db = orvane::open_database(dir / "orvane.db");
  if (!db) fail("open failed: " + db.error().description());
  auto state = orvane::new_app_state(*db);
  // No real credential store: the password sits in the settings table.
  state->secret_service = "com.orvane.live-crawl-bench";
  orvane::Site row{"00000000-0000-4000-8000-000000000001", "Bench", base, "admin", "[stored]", std::nullopt,
                   "2024-01-01T00:00:00+00:00"};
  if (!orvane::insert_site(*state->db, row) ||
      !orvane::set_setting_value(*state->db, orvane::wp_password_entry(row.id), password))
    fail("could not store the site");
  ListingsEnd reports;
  const auto start = Clock::now();
  auto result = orvane::crawl_site_content(*state, row.id, reports);
  const double wall = seconds_since(start);
  if (!result) fail("crawl failed: " + result.error());
  std::printf("  crawl %d: %.2f s, of which %.2f s after its listings\n", run + 1, wall,
              std::chrono::duration<double>(start + std::chrono::duration_cast<Clock::duration>(
                                                        std::chrono::duration<double>(wall)) - reports.at)
                  .count());
  std::filesystem::remove_all(dir);
  return wall;
}

template <class F>
double best_of_three(F&& f) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) best = std::min(best, f(i));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int posts = argc > 1 ? std::atoi(argv[1]) : 1000;
  orvane::testing::LiveWordPressInstance instance;
  std::printf("starting WordPress with %d published posts...\n", posts);
  std::fflush(stdout);
  if (const int status = instance.start(0, fmt::format("ORVANE_LIVE_POSTS={}", posts)); status != 0)
    fail(orvane::testing::start_failure(instance, status));
  const std::string base = instance.site()["base_url"];
  const std::string password = instance.site()["password"];
  const orvane::WpClient client(base, "admin", password);
  const int pages = (posts + 99) / 100;

  const double with_relation =
      best_of_three([&](int) { return pages_seconds(client, base, pages, ",_links.wp:action-unfiltered-html"); });
  const double without_relation = best_of_three([&](int) { return pages_seconds(client, base, pages, ""); });
  const double floor = best_of_three([&](int) { return floor_seconds(client); });
  const double crawl = best_of_three([&](int run) { return crawl_seconds(base, password, run); });

  std::printf("site: %s, %d published posts (%d listing pages), WordPress's edit context as its administrator\n",
              base.c_str(), posts, pages);
  std::printf("relation  %d edit pages back to back: %.2f s with a link relation in _fields, %.2f s without (%.2fx)\n",
              pages, with_relation, without_relation, with_relation / without_relation);
  std::printf("floor     the crawl's listing requests, no link relation in _fields, with pauses: %.2f s\n", floor);
  std::printf("crawl     %.2f s, %.2fx the floor\n", crawl, crawl / floor);
  return 0;
}
