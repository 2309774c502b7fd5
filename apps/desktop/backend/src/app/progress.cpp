/*
 * Turns progress reports into named JSON events on the AppHandle. The emit functions pack their
 * arguments into a payload struct and pass it to broadcast, which converts it through the matching
 * to_json and swallows failures. The two reporters bind a site and either an event or a step
 * number, so a step supplies only phase, counts and message.
 */
#include "app/progress.hpp"

#include "app/app_handle.hpp"

namespace orvane {

namespace {

template <class Payload>
void broadcast(AppHandle& app, const char* event, const Payload& payload) {
  // A failed emit is dropped: the job goes on whether or not anyone listens.
  try {
    // Converted inside the try, so a throwing conversion, like a failed emit, never reaches the
    // job.
    nlohmann::ordered_json j = payload;
    app.emit(event, j);
  } catch (...) {
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ProgressPayload& p) {
  // Starting from a fresh object discards whatever j held. ordered_json keeps insertion order, so
  // the keys come out in the order of these assignments.
  j = nlohmann::ordered_json::object();
  j["site_id"] = p.site_id;
  j["phase"] = p.phase;
  j["current"] = p.current;
  j["total"] = p.total;
  j["message"] = p.message;
}

void to_json(nlohmann::ordered_json& j, const SyncProgress& p) {
  j = nlohmann::ordered_json::object();
  j["site_id"] = p.site_id;
  j["phase"] = p.phase;
  j["step"] = p.step;
  j["step_num"] = p.step_num;
  j["total_steps"] = p.total_steps;
  j["current"] = p.current;
  j["total"] = p.total;
  j["message"] = p.message;
}

void to_json(nlohmann::ordered_json& j, const OpportunitiesCreated& p) {
  j = nlohmann::ordered_json::object();
  j["site_id"] = p.site_id;
  j["count"] = p.count;
}

void emit_sync_progress(AppHandle& app, std::string_view site_id, std::string_view phase,
                        std::uint32_t step_num, std::uint32_t total_steps, std::uint32_t current,
                        std::uint32_t total, std::string_view message) {
  // The fields are filled by position, so this order must follow the struct's declaration:
  // swapping two of the adjacent counters would still compile. The phase is given twice, once for
  // `phase` and once for `step`.
  broadcast(app, kSyncProgressEvent,
            SyncProgress{std::string(site_id), std::string(phase), std::string(phase), step_num, total_steps, current,
                         total, std::string(message)});
}

const char* progress_event_name(ProgressEvent event) {
  switch (event) {
    case ProgressEvent::Crawl: return kCrawlProgressEvent;
    case ProgressEvent::Process: return kProcessProgressEvent;
    case ProgressEvent::Analyze: return kAnalyzeProgressEvent;
  }
  // Reached only by a value outside the enumerators, which then falls back to the crawl event.
  return kCrawlProgressEvent;
}

void emit_progress(AppHandle& app, ProgressEvent event, std::string_view site_id, std::string_view phase,
                   std::uint32_t current, std::uint32_t total, std::string_view message) {
  broadcast(app, progress_event_name(event),
            ProgressPayload{std::string(site_id), std::string(phase), current, total, std::string(message)});
}

void emit_opportunities_created(AppHandle& app, std::string_view site_id, std::int64_t count) {
  broadcast(app, kOpportunitiesCreatedEvent, OpportunitiesCreated{std::string(site_id), count});
}

CommandProgressReporter::CommandProgressReporter(AppHandle& app, std::string site_id, ProgressEvent event)
    : app_(app), site_id_(std::move(site_id)), event_(event) {}

void CommandProgressReporter::report(std::string_view phase, std::uint32_t current, std::uint32_t total,
                                     std::string_view message) {
  emit_progress(app_, event_, site_id_, phase, current, total, message);
}

SyncProgressReporter::SyncProgressReporter(AppHandle& app, std::string site_id, std::uint32_t step_num)
    : app_(app), site_id_(std::move(site_id)), step_num_(step_num) {}

void SyncProgressReporter::report(std::string_view phase, std::uint32_t current, std::uint32_t total,
                                  std::string_view message) {
  // An exact match: "complete" from step 2 emits nothing, while every other phase goes out as step
  // 2 of 4.
  if (phase == "complete") return;
  emit_sync_progress(app_, site_id_, phase, step_num_, kSyncTotalSteps, current, total, message);
}

}  // namespace orvane
