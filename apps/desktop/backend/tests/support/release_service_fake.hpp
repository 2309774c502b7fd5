#pragma once
// The release service on 127.0.0.1: the release manifest at /latest.json, release files at any
// other GET path, and the diagnostic-log upload at POST /logs/upload. Every request is recorded;
// answers are set by the test. Point the application at it with `manifest_url()` in the handle's
// updater settings, or with `redirect()` for the configured addresses (test builds only).
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace orvane::testing {

class ScopedEnv;

struct ReleaseRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, as received
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
};

class ReleaseServiceFake {
 public:
  ReleaseServiceFake();
  ~ReleaseServiceFake();
  ReleaseServiceFake(const ReleaseServiceFake&) = delete;
  ReleaseServiceFake& operator=(const ReleaseServiceFake&) = delete;

  // "http://127.0.0.1:{port}"
  std::string base_url() const;
  std::string manifest_url() const { return base_url() + "/latest.json"; }
  std::string upload_url() const { return base_url() + "/logs/upload"; }
  std::string file_url(const std::string& path) const { return base_url() + path; }

  // GET /latest.json answers `body` with `status` (404 until set).
  void set_manifest(std::string body, int status = 200);
  // GET `path` answers `bytes`; without `announce_length` they go chunked, with no Content-Length.
  void set_file(const std::string& path, std::string bytes, bool announce_length = true);
  // While held, file downloads wait before sending anything (the manifest still answers).
  void hold_files(bool hold);
  // Blocks until a file download is waiting on the hold.
  void wait_for_held_download();
  // POST /logs/upload answers this (default 200 {"success":true,"id":"upload-1"}).
  void set_upload_answer(int status, std::string body, std::string content_type = "application/json");

  // Moves the configured release service (LOG_UPLOAD_URL, and RELEASE_MANIFEST_URL of a shell
  // configuration built meanwhile) to this fake for the guard's lifetime.
  std::unique_ptr<ScopedEnv> redirect() const;

  std::vector<ReleaseRequest> requests() const;
  std::vector<ReleaseRequest> requests_to(const std::string& path) const;

 private:
  struct File {
    std::string bytes;
    bool announce_length = true;
  };
  void install_routes();

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::pair<int, std::string>> manifest_;
  std::map<std::string, File> files_;
  bool hold_ = false;
  int held_ = 0;
  int upload_status_ = 200;
  std::string upload_body_ = R"({"success":true,"id":"upload-1"})";
  std::string upload_content_type_ = "application/json";
  std::vector<ReleaseRequest> requests_;
};

}  // namespace orvane::testing
