// The interface loaded again after the window's web process ended, over the real backend: the sync or the batch
// the lost page started is followed and its end told once, and the user is back on the page they were on; and
// what the Opportunities page and the toasts tell of an apply and a sync.
#include <gtk/gtk.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/jobs.hpp"
#include "e2e/webdriver_client.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "shell/web_process.hpp"
#include "storage/db/settings.hpp"
#include "storage/db/sites.hpp"
#include "storage/db/statement.hpp"
#include "support/ai_fakes.hpp"
#include "support/wordpress_fake.hpp"
#include "window_fixture.hpp"

namespace orvane::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kSiteProfileReply =
    R"({"site_type":"blog","niche":"coffee","audience":"home baristas","tone":"casual","themes":["espresso"],"content_style":"guides","confidence":0.9})";

// Holds every model request of one kind until the test opens it.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    opened_.wait_for(lock, 60s, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  bool reached() {
    std::lock_guard lock(mutex_);
    return arrived_ > 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int arrived_ = 0;
};

std::string words(const std::string& seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + seed + std::to_string(i);
  return out;
}

class ReloadedInterfaceTest : public ShellWindowTest {
 protected:
  static void SetUpTestSuite() {
    ShellWindowTest::SetUpTestSuite();
    state_ = serve_application_commands();
    if (state_) {
      ASSERT_TRUE(execute(*state_->db, "PRAGMA synchronous = OFF"));
    }
  }

  void SetUp() override {
    ShellWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    vendor_.set_embedder([](const std::string& text) { return axis_embedding(text, 1536, 0, 0.05f); });
    // Cleaning (the processing step's first model request) and the anchor requests of the analysis each wait
    // at their gate: the test ends the web process while the first is closed, and sees the progress after the
    // reload while the second is.
    vendor_.set_chat_responder([this](const std::string& prompt) -> std::string {
      if (prompt.starts_with("You are analyzing a website")) return kSiteProfileReply;
      if (prompt.starts_with("Find an anchor text phrase")) {
        analysis_.pass();
        const std::string source = text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
        const std::string title = text_between(prompt, "\nTitle: ", "\n");
        const std::map<std::string, std::string> anchors = {{"Burr grinders", "burr grinder"},
                                                            {"Espresso basics", "espresso shots"}};
        auto it = anchors.find(title);
        if (it != anchors.end() && source.find(it->second) != std::string::npos)
          return json{{"anchor", it->second}, {"reasoning", "on topic"}, {"confidence", 0.9}}.dump();
        return R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})";
      }
      cleaning_.pass();
      return text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
    });
    auto& db = *state_->db;
    ASSERT_TRUE(set_setting_value(db, "ai_provider", "openai"));
    ASSERT_TRUE(set_setting_value(db, "openai_api_key", "sk-test"));
    wp_.add({0, "post", "publish", "Espresso basics",
             "<p>Pulling espresso shots at home needs a burr grinder and patience. " + words("espresso", 120) + "</p>",
             "espresso"});
    wp_.add({0, "post", "publish", "Burr grinders",
             "<p>A burr grinder gives an even grind for espresso shots alike. " + words("grind", 120) + "</p>",
             "grinders"});
  }

  void TearDown() override {
    // Nothing may stay held when the fakes go.
    cleaning_.open();
    analysis_.open();
    ShellWindowTest::TearDown();
  }

  // A site of the loopback WordPress, stored as the add-site panel stores it; returns its id.
  std::string add_site(const std::string& name) {
    Site site{new_uuid_v4(), name, wp_.base_url(), "admin", "[stored]", std::nullopt, utc_now_rfc3339()};
    EXPECT_TRUE(insert_site(*state_->db, site));
    EXPECT_TRUE(set_setting_value(*state_->db, "wp_password_" + site.id, "abcd efgh ijkl mnop"));
    return site.id;
  }

  bool page_holds(const std::string& condition, std::chrono::milliseconds timeout = 30s) {
    return run_until(
        [&] {
          auto r = page("return !!(" + condition + ");");
          return r && *r == true;
        },
        timeout);
  }
  bool click(const std::string& css) {
    auto r = page("const e = document.querySelector(" + json(css).dump() + "); if (!e) return false; e.click(); return true;");
    return r && *r == true;
  }
  bool click_button_in(const std::string& css, const std::string& label) {
    return page_holds("(() => { const b = [...(document.querySelector(" + json(css).dump() +
                      ")?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === " + json(label).dump() +
                      " && !b.disabled); if (!b) return false; b.click(); return true; })()");
  }
  // Every toast on screen as "title|description".
  std::vector<std::string> toasts() {
    auto r = page("return [...document.querySelectorAll('[data-testid=toast]')].map((t) =>"
                  " (t.querySelector('[data-testid=toast-title]')?.textContent ?? '') + '|' +"
                  " (t.querySelector('[data-testid=toast-description]')?.textContent ?? ''));");
    return r && r->is_array() ? r->get<std::vector<std::string>>() : std::vector<std::string>{"<no page>"};
  }
  std::size_t toasts_titled(const std::string& title) {
    std::size_t n = 0;
    for (const auto& t : toasts()) n += t.rfind(title + "|", 0) == 0;
    return n;
  }
  bool toast_shown(const std::string& title) {
    return run_until([&] { return toasts_titled(title) > 0; });
  }
  // Ends the web process and waits until the interface is back (false past the cap: the stopped page).
  bool restart_web_process() {
    webkit_web_view_terminate_web_process(host().view());
    return wait_for_page() && uri().rfind("orvane://localhost/index.html", 0) == 0 &&
           page_holds("document.querySelector('[data-testid=main]')");
  }
  // Analyze on the site's row of the Sites page, then waits until the sync's job asks the model to clean.
  void start_sync(const std::string& site_id) {
    ASSERT_TRUE(click("[data-testid=nav-sites]"));
    const std::string row = "[data-testid=site-row][data-site-id='" + site_id + "']";
    ASSERT_TRUE(page_holds("document.querySelector(" + json(row).dump() + ")"));
    ASSERT_TRUE(click_button_in(row, "Analyze"));
    ASSERT_TRUE(run_until([&] { return cleaning_.reached(); })) << "the sync never reached the model";
  }
  std::optional<FinishedJob> ended_job() {
    auto ended = list_finished_jobs(*state_);
    if (ended.empty()) return std::nullopt;
    return ended.front();
  }
  // What the page that started the sync would have said of its end.
  std::string told_end(const FinishedJob& job) {
    if (job.status != "completed") return "Analysis Failed|" + job.error.value_or("");
    return "Analysis Complete|Found " + std::to_string((*job.result)["opportunities_found"].get<std::int64_t>()) +
           " link opportunities";
  }

  // Crawls a new site of the loopback WordPress and stores an approved suggestion from each of `sources` to
  // `target` with `keyword`, as an analysis leaves them; returns the site's id.
  std::string site_with_approved(const std::vector<std::int64_t>& sources, std::int64_t target,
                                 const std::string& keyword) {
    const std::string site = add_site("Trails");
    const json crawled = invoke("crawl_site", {{"siteId", site}});
    EXPECT_EQ(crawled["ok"], true) << crawled.dump();
    for (std::size_t i = 0; i < sources.size(); ++i) {
      EXPECT_TRUE(execute(*state_->db, "INSERT INTO opportunities (id, site_id, source_post_id, target_post_id, keyword, "
                                       "score, status, created_at) VALUES ('" + site + "-" + std::to_string(i) + "', '" +
                                       site + "', " + std::to_string(sources[i]) + ", " + std::to_string(target) + ", '" +
                                       keyword + "', 0.8, 'approved', '2024-01-01T00:00:00Z')"));
    }
    return site;
  }
  // The Opportunities page of the site the page opens on (the newest), once its rows are listed.
  void open_opportunities(std::size_t rows) {
    ASSERT_TRUE(click("[data-testid=nav-opportunities]"));
    ASSERT_TRUE(page_holds("document.querySelectorAll('[data-testid=opportunity-row]').length === " + std::to_string(rows)));
  }
  // The toast titled `title`: its description and its background's alpha; null when none is shown.
  json toast_look(const std::string& title) {
    auto r = page(std::string(kBackgroundOf) +
                  "const t = [...document.querySelectorAll('[data-testid=toast]')].find((t) =>"
                  " t.querySelector('[data-testid=toast-title]')?.textContent === " + json(title).dump() + ");"
                  "if (!t) return null;"
                  "return {variant: t.dataset.variant, alpha: backgroundOf(t).alpha,"
                  " description: t.querySelector('[data-testid=toast-description]')?.textContent ?? ''};");
    return r ? *r : json("<no page>");
  }

  static std::shared_ptr<AppState> state_;
  WordPressFake wp_;
  OpenAiFake vendor_;
  std::unique_ptr<ScopedEnv> redirect_ = vendor_.redirect();
  Gate cleaning_;
  Gate analysis_;
};

std::shared_ptr<AppState> ReloadedInterfaceTest::state_;

TEST_F(ReloadedInterfaceTest, ASyncRunningWhenTheWebProcessEndsShowsItsProgressAndThenItsEndOnce) {
  const std::string site = add_site("Coffee");
  ASSERT_NO_FATAL_FAILURE(start_sync(site));
  ASSERT_TRUE(restart_web_process());
  // Back on the Sites page, which finds the running sync again.
  ASSERT_TRUE(page_holds("document.querySelector('[data-testid=page-sites]')"));
  cleaning_.open();
  ASSERT_TRUE(run_until([&] { return analysis_.reached(); }));
  // The row shows where the sync is, as the events come: a step's label over its bar.
  const std::string step = "document.querySelector(\"[data-site-id='" + site +
                           "'] [data-testid=site-status]\")?.querySelector('p')?.textContent";
  ASSERT_TRUE(page_holds("['Processing', 'Embedding', 'Indexing', 'Profiling', 'Analyzing'].includes(" + step + ")"))
      << page("return " + step + ";").value_or("<no page>");
  EXPECT_TRUE(page_holds("document.querySelector(\"[data-site-id='" + site + "'] [role=progressbar]\")"));

  analysis_.open();
  ASSERT_TRUE(toast_shown("Analysis Complete")) << json(toasts()).dump();
  auto job = ended_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->status, "completed") << job->error.value_or("");
  EXPECT_GT((*job->result)["opportunities_found"].get<std::int64_t>(), 0);
  const auto told = toasts();
  EXPECT_EQ(std::count(told.begin(), told.end(), told_end(*job)), 1) << json(told).dump();
  EXPECT_EQ(toasts_titled("Analysis Complete"), 1u) << json(told).dump();
  // As without a restart, the end opens the site's opportunities.
  EXPECT_TRUE(page_holds("document.querySelector('[data-testid=page-opportunities]')"));

  // Told once: the next interface says nothing of it.
  ASSERT_TRUE(restart_web_process());
  ASSERT_TRUE(toast_shown("The interface was reloaded"));
  run_for(500ms);
  EXPECT_EQ(toasts_titled("Analysis Complete"), 0u) << json(toasts()).dump();
}

TEST_F(ReloadedInterfaceTest, ASyncThatFailsWhileNoPageListensIsToldWithItsReasonOnThePageTheUserWasOn) {
  const std::string site = add_site("Coffee");
  ASSERT_NO_FATAL_FAILURE(start_sync(site));
  ASSERT_TRUE(click("[data-testid=nav-dashboard]"));
  ASSERT_TRUE(page_holds("document.querySelector('[data-testid=page-dashboard]')"));
  ASSERT_TRUE(restart_web_process());
  ASSERT_TRUE(page_holds("document.querySelector('[data-testid=page-dashboard]')"));
  vendor_.fail_all(FakeFailure::Unauthorized);
  cleaning_.open();
  analysis_.open();
  ASSERT_TRUE(toast_shown("Analysis Failed")) << json(toasts()).dump();
  auto job = ended_job();
  ASSERT_TRUE(job);
  ASSERT_EQ(job->status, "failed");
  ASSERT_TRUE(job->error && !job->error->empty());
  const auto told = toasts();
  EXPECT_EQ(std::count(told.begin(), told.end(), told_end(*job)), 1) << json(told).dump();
  EXPECT_TRUE(page_holds("document.querySelector('[data-testid=page-dashboard]')"));
}

TEST_F(ReloadedInterfaceTest, AfterTheStoppedPageTryAgainTellsTheSyncThatEndedMeanwhileOnceOnThePageTheUserWasOn) {
  const std::string site = add_site("Coffee");
  ASSERT_NO_FATAL_FAILURE(start_sync(site));
  ASSERT_TRUE(click("[data-testid=nav-settings-logs]"));
  ASSERT_TRUE(page_holds("document.querySelector('[data-testid=page-settings-logs]')"));
  for (std::size_t i = 0; i < host().restart_budget().max(); ++i) ASSERT_TRUE(restart_web_process()) << i;
  webkit_web_view_terminate_web_process(host().view());
  ASSERT_TRUE(run_until([&] { return uri() == shell::kStoppedPageUri && !webkit_web_view_is_loading(host().view()); }));
  ASSERT_TRUE(page_holds("document.getElementById('try-again')"));
  cleaning_.open();
  analysis_.open();
  ASSERT_TRUE(run_until([&] { return ended_job().has_value(); }, 60s));

  ASSERT_TRUE(click("#try-again"));
  ASSERT_TRUE(run_until([&] { return uri() == "orvane://localhost/index.html"; })) << uri();
  ASSERT_TRUE(wait_for_page());
  // As after a restart, back on the page the user was on.
  EXPECT_TRUE(page_holds("document.querySelector('[data-testid=page-settings-logs]')"));
  ASSERT_TRUE(toast_shown("Analysis Complete")) << json(toasts()).dump();
  const auto told = toasts();
  EXPECT_EQ(std::count(told.begin(), told.end(), told_end(*ended_job())), 1) << json(told).dump();
  EXPECT_EQ(toasts_titled("Analysis Complete"), 1u) << json(told).dump();

  ASSERT_TRUE(restart_web_process());
  ASSERT_TRUE(toast_shown("The interface was reloaded"));
  run_for(500ms);
  EXPECT_EQ(toasts_titled("Analysis Complete"), 0u) << json(toasts()).dump();
}

TEST_F(ReloadedInterfaceTest, OnOpportunitiesTheReloadedInterfaceIsOnOpportunitiesWithTheSameSiteAndFilter) {
  const std::string older = add_site("Older");
  add_site("Newer");
  ASSERT_TRUE(click("[data-testid=nav-opportunities]"));
  const std::string site_select = "document.querySelector('select[aria-label=Site]')";
  const std::string status_select = "document.querySelector('select[aria-label=Status]')";
  ASSERT_TRUE(page_holds(site_select + "?.options.length === 2"));
  auto choose = [&](const std::string& select, const std::string& value) {
    auto r = page("const s = " + select + ";"
                  "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, " +
                  json(value).dump() + "); s.dispatchEvent(new Event('change', {bubbles: true})); return s.value;");
    ASSERT_TRUE(r);
    ASSERT_EQ(*r, value);
  };
  choose(site_select, older);
  choose(status_select, "approved");
  ASSERT_TRUE(page_holds(site_select + ".value === " + json(older).dump() + " && " + status_select +
                         ".value === 'approved'"));

  ASSERT_TRUE(restart_web_process());
  ASSERT_TRUE(page_holds("document.querySelector('[data-testid=page-opportunities]')"));
  ASSERT_TRUE(page_holds(site_select + "?.value === " + json(older).dump()))
      << page("return " + site_select + "?.value;").value_or("<no page>");
  EXPECT_EQ(page("return " + status_select + ".value;").value_or("<no page>"), "approved");
  EXPECT_TRUE(page_holds("document.querySelector('[data-testid=nav-opportunities][aria-current=page]')"));
}

TEST_F(ReloadedInterfaceTest, ABatchRunningWhenTheWebProcessEndsIsToldOnceAfterTheReloadAndNoAppliedRowIsOfferedAgain) {
  std::string words;
  for (int i = 0; i < 80; ++i) words += " stride" + std::to_string(i);
  const auto target = wp_.add({0, "post", "publish", "Trail shoes guide", "<p>Grip and fit." + words + "</p>", "shoes"});
  std::vector<std::int64_t> sources;
  for (int i = 0; i < 8; ++i)
    sources.push_back(wp_.add({0, "post", "publish", "Trail notes " + std::to_string(i),
                               "<p>Our trail shoes last for years.</p>\n\n<p>" + words + "</p>",
                               "notes-" + std::to_string(i)}));
  const std::string site = site_with_approved(sources, target, "trail shoes");
  ASSERT_NO_FATAL_FAILURE(open_opportunities(8));
  wp_.set_write_delay(700ms);
  ASSERT_TRUE(click_button_in("[data-testid=page-opportunities]", "Apply Page (8)"));
  run_for(1s);
  // Ended while the batch writes: its page never gets the reply.
  ASSERT_EQ(list_active_jobs(*state_).size(), 1u);
  ASSERT_TRUE(restart_web_process());
  ASSERT_TRUE(page_holds("document.querySelector('[data-testid=page-opportunities]')"));

  ASSERT_TRUE(run_until([&] { return toasts_titled("Batch Apply Complete") > 0; }, 60s)) << json(toasts()).dump();
  auto job = ended_job();
  ASSERT_TRUE(job);
  ASSERT_EQ(job->job_type, JobType::Applying);
  ASSERT_EQ(job->status, "completed") << job->error.value_or("");
  EXPECT_EQ((*job->result)["succeeded"], 8) << job->result->dump();
  EXPECT_EQ(toast_look("Batch Apply Complete")["description"], "8 applied, 0 failed") << json(toasts()).dump();
  for (auto id : sources) EXPECT_EQ(wp_.count("/wp-json/wp/v2/posts/" + std::to_string(id)) > 0, true);
  // The list is read again: every row is applied, none is offered.
  EXPECT_TRUE(page_holds("[...document.querySelectorAll('[data-testid=opportunity-row] [data-testid=status-badge]')]"
                         ".every((b) => b.textContent === 'Applied')"))
      << page("return [...document.querySelectorAll('[data-testid=status-badge]')].map((b) => b.textContent);")
             .value_or("<no page>");
  EXPECT_EQ(page("return [...document.querySelectorAll('button')].filter((b) => b.textContent.includes('Apply Page')"
                 " || b.getAttribute('aria-label') === 'Apply').length;")
                .value_or("<no page>"),
            0);
  // Told once, here and by the next interface.
  run_for(1500ms);
  EXPECT_EQ(toasts_titled("Batch Apply Complete"), 1u) << json(toasts()).dump();
  ASSERT_TRUE(restart_web_process());
  ASSERT_TRUE(toast_shown("The interface was reloaded"));
  run_for(1500ms);
  EXPECT_EQ(toasts_titled("Batch Apply Complete"), 0u) << json(toasts()).dump();
  (void)site;
}

TEST_F(ReloadedInterfaceTest, AnApplyIntoAPostThatHoldsTheLinkAlreadySaysSo) {
  const auto target = wp_.add({0, "post", "publish", "Trail shoes guide", "<p>Grip and fit for every trail.</p>", "shoes"});
  const auto source = wp_.add({0, "post", "publish", "Trail notes",
                               "<p>Our <a href=\"" + wp_.base_url() + "/shoes/\">trail shoes</a> last for years.</p>",
                               "notes"});
  const std::string site = site_with_approved({source}, target, "trail shoes");
  ASSERT_NO_FATAL_FAILURE(open_opportunities(1));
  wp_.clear_requests();
  ASSERT_TRUE(click("[data-testid=opportunity-row] button[aria-label=Apply]"));
  ASSERT_TRUE(toast_shown("Link Already Present")) << json(toasts()).dump();
  EXPECT_EQ(toast_look("Link Already Present")["description"], "Link already present in the post; recorded as applied");
  EXPECT_EQ(toasts_titled("Link Applied"), 0u) << json(toasts()).dump();
  for (const auto& r : wp_.requests()) EXPECT_NE(r.method, "POST") << r.path;
  (void)site;
}

TEST_F(ReloadedInterfaceTest, ASyncThatWithdrawsAnApprovalWarnsOnAnOpaqueToastThatStaysUntilClosed) {
  cleaning_.open();
  analysis_.open();
  const auto target = wp_.add({0, "post", "publish", "Trail shoes guide", "<p>Grip and fit. " + words("grip", 80) + "</p>", "shoes"});
  const auto source = wp_.add({0, "post", "publish", "Trail notes",
                               "<p>Our trail shoes last for years. " + words("stride", 80) + "</p>", "notes"});
  const std::string site = site_with_approved({source}, target, "trail shoes");
  // The target leaves the site before the sync: the approval is withdrawn.
  wp_.remove(target);
  ASSERT_TRUE(click("[data-testid=nav-sites]"));
  // The page's clock runs ten times faster from here: 15 s of the toasts' time pass in 1.5 s.
  ASSERT_TRUE(page("const real = window.setTimeout.bind(window);"
                   "window.setTimeout = (f, ms, ...rest) => real(f, (ms ?? 0) / 10, ...rest); return true;"));
  const std::string row = "[data-testid=site-row][data-site-id='" + site + "']";
  ASSERT_TRUE(click_button_in(row, "Analyze"));
  const std::string title = "Approved Suggestions Withdrawn";
  ASSERT_TRUE(run_until([&] { return toasts_titled(title) > 0; }, 60s)) << json(toasts()).dump();
  const json look = toast_look(title);
  EXPECT_EQ(look["variant"], "warning") << look.dump();
  EXPECT_EQ(look["alpha"], 1) << look.dump();
  EXPECT_NE(look["description"].get<std::string>().find("\"Trail shoes guide\""), std::string::npos) << look.dump();
  // 15 s of the page's clock: the short success beside it went, the warning stays.
  run_for(1500ms);
  EXPECT_EQ(toasts_titled("Analysis Complete"), 0u) << json(toasts()).dump();
  ASSERT_EQ(toasts_titled(title), 1u) << json(toasts()).dump();
  ASSERT_TRUE(page("const t = [...document.querySelectorAll('[data-testid=toast]')].find((t) =>"
                   " t.querySelector('[data-testid=toast-title]')?.textContent === " + json(title).dump() + ");"
                   "t.querySelector('[data-testid=toast-close]').click(); return true;"));
  EXPECT_TRUE(run_until([&] { return toasts_titled(title) == 0; }));
}

}  // namespace
}  // namespace orvane::testing
