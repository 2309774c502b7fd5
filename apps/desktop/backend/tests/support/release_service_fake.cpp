/*
 * Runs an HTTP server on a background thread whose answers the test can change while it is live.
 * One mutex guards the answers, the hold state and the request log. The condition variable carries
 * signals both ways: a handler announces that a download has arrived, and the test announces that
 * the hold is lifted. Each request is logged before it is answered or held, so a test can inspect
 * a download that is still waiting.
 */
#include "support/release_service_fake.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "support/ai_fakes.hpp"

namespace orvane::testing {

namespace {

std::string lower(std::string s) {
  // Takes unsigned char because tolower is undefined for negative char values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::optional<std::string> ReleaseRequest::header(const std::string& name) const {
  const auto wanted = lower(name);
  for (const auto& [k, v] : headers)
    if (k == wanted) return v;
  return std::nullopt;
}

ReleaseServiceFake::ReleaseServiceFake() : server_(std::make_unique<httplib::Server>()) {
  // Routes are in place before the server starts to listen, so the first request already finds
  // them.
  install_routes();
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseServiceFake::~ReleaseServiceFake() {
  // Lifts the hold first: a handler still waiting on it would never finish, and the join below
  // would hang.
  hold_files(false);
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ReleaseServiceFake::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ReleaseServiceFake::set_manifest(std::string body, int status) {
  std::lock_guard lock(mutex_);
  manifest_ = std::make_pair(status, std::move(body));
}

void ReleaseServiceFake::set_file(const std::string& path, std::string bytes, bool announce_length) {
  std::lock_guard lock(mutex_);
  files_[path] = File{std::move(bytes), announce_length};
}

void ReleaseServiceFake::hold_files(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

void ReleaseServiceFake::wait_for_held_download() {
  std::unique_lock lock(mutex_);
  // The count is checked under the lock, so a download that began waiting before this call is
  // noticed too.
  changed_.wait(lock, [this] { return held_ > 0; });
}

void ReleaseServiceFake::set_upload_answer(int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  upload_status_ = status;
  upload_body_ = std::move(body);
  upload_content_type_ = std::move(content_type);
}

std::unique_ptr<ScopedEnv> ReleaseServiceFake::redirect() const {
  return std::make_unique<ScopedEnv>("ORVANE_TEST_RELEASE_SERVICE_URL", base_url());
}

std::vector<ReleaseRequest> ReleaseServiceFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ReleaseRequest> ReleaseServiceFake::requests_to(const std::string& path) const {
  std::vector<ReleaseRequest> out;
  // Walks a copy, so the lock is not held here. The path alone decides; the method is not
  // compared.
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

void ReleaseServiceFake::install_routes() {
  auto& s = *server_;
  auto record = [this](const httplib::Request& req) {
    ReleaseRequest r{req.method, req.path, {}, req.body};
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(lower(k), v);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
  };

  s.Get(".*", [this, record](const httplib::Request& req, httplib::Response& res) {
    // Takes and releases the mutex itself, so it must run before the handler locks it; std::mutex
    // cannot be locked twice by one thread.
    record(req);
    std::unique_lock lock(mutex_);
    // Answered ahead of the hold, which therefore never delays the manifest.
    if (req.path == "/latest.json") {
      if (!manifest_) {
        res.status = 404;
        return;
      }
      res.status = manifest_->first;
      res.set_content(manifest_->second, "application/json");
      return;
    }
    ++held_;
    changed_.notify_all();
    // Releases the mutex while waiting, so the test can still change answers and read requests.
    // With no hold it returns at once without unlocking.
    changed_.wait(lock, [this] { return !hold_; });
    --held_;
    // Looked up after the wait, so a file set or replaced during the hold is the one served.
    // Unknown paths are held as well before their 404.
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = 200;
    if (it->second.announce_length) {
      res.set_content(it->second.bytes, "application/octet-stream");
      return;
    }
    // The provider runs after this handler has returned and the lock is gone, so it owns a copy
    // that set_file cannot alter.
    auto bytes = std::make_shared<std::string>(it->second.bytes);
    res.set_chunked_content_provider("application/octet-stream",
                                     [bytes, offset = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                       if (offset >= bytes->size()) {
                                         sink.done();
                                         return true;
                                       }
                                       // Sends at most 16 KiB per call: 40000 bytes go out as
                                       // 16384, 16384 and 7232, and the next call ends the stream.
                                       // An empty file ends on the first call.
                                       const std::size_t n = std::min<std::size_t>(16 * 1024, bytes->size() - offset);
                                       sink.write(bytes->data() + offset, n);
                                       offset += n;
                                       return true;
                                     });
  });

  s.Post("/logs/upload", [this, record](const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::lock_guard lock(mutex_);
    res.status = upload_status_;
    res.set_content(upload_body_, upload_content_type_);
  });
}

}  // namespace orvane::testing
