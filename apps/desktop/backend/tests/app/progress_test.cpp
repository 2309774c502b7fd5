#include <gtest/gtest.h>

#include "app/progress.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using testing::RecordingAppHandle;

TEST(Progress, SyncReporterCarriesStepAndTotalSteps) {
  RecordingAppHandle app;
  SyncProgressReporter reporter(app.handle(), "site-1", 3);
  ProgressReporter& seam = reporter;
  seam.report("profiling", 0, 1, "");
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "sync_progress");
  // Key order is part of the payload's shape.
  EXPECT_EQ(events[0].payload.dump(), nlohmann::json::parse(
                                          R"({"site_id":"site-1","phase":"profiling","step":"profiling","step_num":3,)"
                                          R"("total_steps":4,"current":0,"total":1,"message":""})")
                                          .dump());
  nlohmann::ordered_json ordered = SyncProgress{"s", "crawling", "crawling", 1, 4, 2, 9, "m"};
  EXPECT_EQ(ordered.dump(),
            R"({"site_id":"s","phase":"crawling","step":"crawling","step_num":1,"total_steps":4,"current":2,"total":9,"message":"m"})");
}

TEST(Progress, CommandReportersEmitTheirOwnEvents) {
  RecordingAppHandle app;
  CommandProgressReporter(app.handle(), "s", ProgressEvent::Crawl).report("crawling", 1, 2, "Crawled 1 of 2");
  CommandProgressReporter(app.handle(), "s", ProgressEvent::Process).report("embedding", 3, 4, "x");
  CommandProgressReporter(app.handle(), "s", ProgressEvent::Analyze).report("analyzing", 5, 6, "y");
  emit_opportunities_created(app.handle(), "s", 7);
  auto events = app.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "crawl_progress");
  EXPECT_EQ(events[1].name, "process_progress");
  EXPECT_EQ(events[2].name, "analyze_progress");
  EXPECT_EQ(events[3].name, "opportunities_created");
  nlohmann::ordered_json p = ProgressPayload{"s", "crawling", 1, 2, "Crawled 1 of 2"};
  EXPECT_EQ(p.dump(), R"({"site_id":"s","phase":"crawling","current":1,"total":2,"message":"Crawled 1 of 2"})");
  nlohmann::ordered_json o = OpportunitiesCreated{"s", 7};
  EXPECT_EQ(o.dump(), R"({"site_id":"s","count":7})");
  EXPECT_EQ(events[3].payload, nlohmann::json::parse(o.dump()));
}

TEST(Progress, FailingDeliveryIsDropped) {
  AppHandle app(kAppIdentifier, "0.4.0");
  app.add_event_sink([](const std::string&, const std::string&) { throw std::runtime_error("no window"); });
  EXPECT_NO_THROW(emit_progress(app, ProgressEvent::Crawl, "s", "crawling", 0, 0, ""));
  AppHandle no_windows(kAppIdentifier, "0.4.0");
  EXPECT_NO_THROW(SyncProgressReporter(no_windows, "s", 1).report("crawling", 0, 0, ""));
}

}  // namespace
}  // namespace orvane
