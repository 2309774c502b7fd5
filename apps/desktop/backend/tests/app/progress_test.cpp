#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/progress.hpp"

namespace orvane {
namespace {

// Every event as emitted: its name and its payload's JSON text, so key order can be compared.
class RawEvents {
 public:
  RawEvents() : app_(kAppIdentifier, ORVANE_VERSION) {
    app_.add_event_sink([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload});
    });
  }
  AppHandle& app() { return app_; }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  AppHandle app_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

TEST(Progress, SyncReporterCarriesStepAndTotalSteps) {
  RawEvents raw;
  SyncProgressReporter reporter(raw.app(), "site-1", 3);
  ProgressReporter& seam = reporter;
  seam.report("profiling", 0, 1, "");
  auto events = raw.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "sync_progress");
  // Key order is part of the payload's shape.
  EXPECT_EQ(events[0].second,
            R"({"site_id":"site-1","phase":"profiling","step":"profiling","step_num":3,)"
            R"("total_steps":4,"current":0,"total":1,"message":""})");
}

TEST(Progress, CommandReportersEmitTheirOwnEvents) {
  RawEvents raw;
  CommandProgressReporter(raw.app(), "s", ProgressEvent::Crawl).report("crawling", 1, 2, "Crawled 1 of 2");
  CommandProgressReporter(raw.app(), "s", ProgressEvent::Process).report("embedding", 3, 4, "x");
  CommandProgressReporter(raw.app(), "s", ProgressEvent::Analyze).report("analyzing", 5, 6, "y");
  emit_opportunities_created(raw.app(), "s", 7);
  emit_sync_progress(raw.app(), "s", "crawling", 1, 4, 2, 9, "m");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"crawl_progress", R"({"site_id":"s","phase":"crawling","current":1,"total":2,"message":"Crawled 1 of 2"})"},
      {"process_progress", R"({"site_id":"s","phase":"embedding","current":3,"total":4,"message":"x"})"},
      {"analyze_progress", R"({"site_id":"s","phase":"analyzing","current":5,"total":6,"message":"y"})"},
      {"opportunities_created", R"({"site_id":"s","count":7})"},
      {"sync_progress", R"({"site_id":"s","phase":"crawling","step":"crawling","step_num":1,"total_steps":4,)"
                        R"("current":2,"total":9,"message":"m"})"},
  };
  EXPECT_EQ(raw.events(), expected);
}

TEST(Progress, FailingDeliveryIsDropped) {
  AppHandle app(kAppIdentifier, ORVANE_VERSION);
  app.add_event_sink([](const std::string&, const std::string&) { throw std::runtime_error("no window"); });
  EXPECT_NO_THROW(emit_progress(app, ProgressEvent::Crawl, "s", "crawling", 0, 0, ""));
  AppHandle no_windows(kAppIdentifier, ORVANE_VERSION);
  EXPECT_NO_THROW(SyncProgressReporter(no_windows, "s", 1).report("crawling", 0, 0, ""));
}

}  // namespace
}  // namespace orvane
