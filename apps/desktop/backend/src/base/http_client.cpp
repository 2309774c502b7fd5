#include "base/http_client.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/bounded_excerpt.hpp"
#include "base/url_parts.hpp"

namespace orvane::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool holds_line_break_or_nul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A file that a download writes into; removed again unless the download completes.
class DownloadFile {
 public:
  explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~DownloadFile() {
    if (fd_ >= 0) ::close(fd_);
    // Only a regular file of our own making goes; a device or anything else stays.
    std::error_code ec;
    if (created_ && !kept_ && std::filesystem::is_regular_file(path_, ec)) std::filesystem::remove(path_, ec);
  }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // False with `error()` set when the bytes cannot be written.
  bool write(const char* data, std::size_t size) {
    if (!open()) return false;
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Completes the file (an empty body gives an empty file) and keeps it.
  bool finish() {
    if (!open()) return false;
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return failed(errno);
    kept_ = true;
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool open() {
    if (fd_ >= 0) return true;
    if (!error_.empty()) return false;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) return failed(errno);
    created_ = true;
    return true;
  }

  bool failed(int code) {
    error_ = fmt::format("writing {}: {}", path_.string(), std::strerror(code));
    return false;
  }

  std::filesystem::path path_;
  int fd_ = -1;
  bool created_ = false;
  bool kept_ = false;
  std::string error_;
};

// What the callbacks of one transfer share.
struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  Response* response = nullptr;
  DownloadFile* file = nullptr;  // null: the body goes into `response->body` (or the sink)
  const BodySink* sink = nullptr;
  std::size_t body_bytes = 0;
  std::string fault;  // why a callback stopped the transfer
  bool over_limit = false;
};

long current_status(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const long status = current_status(t->curl);
  const bool success = status >= 200 && status < 300;
  const std::size_t limit = success ? t->request->max_body_bytes : t->request->max_error_body_bytes;
  if (n > limit - std::min(limit, t->body_bytes)) {
    t->fault = fmt::format("response body exceeds the limit of {} bytes", limit);
    t->over_limit = true;
    return 0;
  }
  t->body_bytes += n;
  if (t->sink) {
    BodyPiece piece{status, std::string_view(data, n), std::nullopt};
    curl_off_t announced = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0)
      piece.announced = static_cast<std::uint64_t>(announced);
    if (!(*t->sink)(piece)) {
      t->fault = "the reader stopped the transfer";
      return 0;
    }
  } else if (t->file && success) {
    if (!t->file->write(data, n)) {
      t->fault = t->file->error();
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // A new status line (after a redirect or 100-continue) starts a fresh header set.
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // Only the line end goes: a blank after the value is part of what the server sent.
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    t->response->headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(value));
  }
  return n;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* fn = static_cast<const std::function<bool(std::uint64_t, std::uint64_t)>*>(user);
  return (*fn)(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total)) ? 0 : 1;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Sets options on one handle, keeping the first refusal: a request whose protocol list, redirect
// rule, certificate check, limit or credentials did not take is never sent.
class Options {
 public:
  explicit Options(CURL* curl) : curl_(curl) {}

  template <class V>
  void set(CURLoption option, const char* what, V value) {
    if (refusal_) return;
    const CURLcode rc = curl_easy_setopt(curl_, option, value);
    if (rc != CURLE_OK) refusal_ = fmt::format("failed to set up the request: {} was refused ({})", what, curl_easy_strerror(rc));
  }

  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  CURL* curl_;
  std::optional<std::string> refusal_;
};

Error error_of(CURLcode rc, const char* detail_buffer, const Transfer& transfer) {
  if (!transfer.fault.empty())
    return Error{Error::Kind::Other, "error reading response: " + transfer.fault, transfer.over_limit};
  if (rc == CURLE_FILESIZE_EXCEEDED) {
    const std::size_t limit = std::max(transfer.request->max_body_bytes, transfer.request->max_error_body_bytes);
    return Error{Error::Kind::Other,
                 fmt::format("error reading response: response body exceeds the limit of {} bytes", limit), true};
  }
  Error err;
  err.kind = rc == CURLE_OPERATION_TIMEDOUT ? Error::Kind::Timeout
             : (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE)
                 ? Error::Kind::Connect
                 : Error::Kind::Other;
  const std::string detail = detail_buffer[0] ? detail_buffer : curl_easy_strerror(rc);
  err.message = (err.kind == Error::Kind::Timeout ? "operation timed out: " : "error sending request: ") + detail;
  return err;
}

// Why the request must not be sent as it stands; none when it may.
std::optional<std::string> refusal_of(const Request& request) {
  if (request.url.find('\0') != std::string::npos) return "the URL holds a NUL character";
  for (const auto& [name, value] : request.headers) {
    if (holds_line_break_or_nul(name)) return std::string("a header name holds a line break or NUL character");
    if (holds_line_break_or_nul(value))
      return fmt::format("the value of header {} holds a line break or NUL character", bounded_excerpt(name, 128));
  }
  if (request.basic_auth && (request.basic_auth->first.find('\0') != std::string::npos ||
                             request.basic_auth->second.find('\0') != std::string::npos))
    return std::string("the user name or password holds a NUL character");
  return std::nullopt;
}

// Whether the request goes to this machine, by its address's host as libcurl reads it.
bool is_loopback_request(const Request& request) {
  const auto parts = parse_url(request.url, {.allow_space = true});
  return parts && is_loopback_host(parts->host);
}

}  // namespace

// The DNS and TLS-session caches shared by every request of a client and its copies, and their idle
// handles. libcurl does not support one connection cache used by several threads at once, so connections
// are not shared: each handle keeps its own, and a handle serves one transfer at a time; a later request
// takes an idle handle and reuses its connection.
struct Client::Pool {
  Pool() : share(curl_share_init()) {
    if (!share) return;
    // Requests of one client may run on several threads at once: without its locks the share is
    // not used at all.
    bool ready = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Pool::lock) == CURLSHE_OK &&
                 curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Pool::unlock) == CURLSHE_OK &&
                 curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK;
    for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
      ready = ready && curl_share_setopt(share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
    if (!ready) {
      curl_share_cleanup(share);
      share = nullptr;
    }
  }
  ~Pool() {
    // The handles first: a share still in use by one cannot be cleaned up.
    for (CURL* handle : idle) curl_easy_cleanup(handle);
    if (share) curl_share_cleanup(share);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A handle for one transfer, with its options at their defaults; null when none can be made.
  CURL* take() {
    {
      std::lock_guard guard(idle_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  // Takes back a handle whose transfer has ended; its connection stays open for the next request.
  void give_back(CURL* handle) {
    // No option of the ended transfer may point into its freed buffers.
    curl_easy_reset(handle);
    {
      std::lock_guard guard(idle_mutex);
      if (idle.size() < kIdleHandles) {
        idle.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Pool*>(user)->mutexes[static_cast<std::size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Pool*>(user)->mutexes[static_cast<std::size_t>(data) % kLocks].unlock();
  }

  static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
  static constexpr std::size_t kIdleHandles = 8;
  CURLSH* share;
  std::array<std::mutex, kLocks> mutexes;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;
};

namespace {

// Runs one transfer on a handle of its own; with `file`, a 2xx body goes there, with `sink`, every body.
tl::expected<Response, Error> perform_on(CURL* c, CURLSH* share, const std::optional<std::chrono::milliseconds>& timeout,
                                         const Request& request, DownloadFile* file, const BodySink* sink) {

  Response response;
  Transfer transfer;
  transfer.curl = c;
  transfer.request = &request;
  transfer.response = &response;
  transfer.file = file;
  transfer.sink = sink;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Options o(c);
  o.set(CURLOPT_ERRORBUFFER, "the error buffer", error_buffer);
  o.set(CURLOPT_URL, "the URL", request.url.c_str());
  o.set(CURLOPT_NOSIGNAL, "signal-free operation", 1L);
  if (share) o.set(CURLOPT_SHARE, "the connection pool", share);
  o.set(CURLOPT_PROTOCOLS_STR, "the protocol list", request.https_only ? "https" : "http,https");
  o.set(CURLOPT_REDIR_PROTOCOLS_STR, "the redirect protocol list",
        request.https_only || request.redirects_https_only ? "https" : "http,https");
  o.set(CURLOPT_FOLLOWLOCATION, "the redirect rule", request.follow_redirects ? 1L : 0L);
  o.set(CURLOPT_MAXREDIRS, "the redirect limit", 10L);
  o.set(CURLOPT_SSL_VERIFYPEER, "certificate verification", 1L);
  o.set(CURLOPT_SSL_VERIFYHOST, "host name verification", 2L);
  o.set(CURLOPT_PROXY_SSL_VERIFYPEER, "proxy certificate verification", 1L);
  o.set(CURLOPT_PROXY_SSL_VERIFYHOST, "proxy host name verification", 2L);
  // libcurl never passes by a proxy for loopback names of itself. The bypass covers the redirects
  // of the transfer too; a redirect away from this machine is then sent straight as well.
  if (is_loopback_request(request)) o.set(CURLOPT_NOPROXY, "the proxy bypass", "*");
  if (request.decode_content) o.set(CURLOPT_ACCEPT_ENCODING, "the accepted encodings", "");
  o.set(CURLOPT_MAXFILESIZE_LARGE, "the body limit",
        static_cast<curl_off_t>(std::min<std::size_t>(std::max(request.max_body_bytes, request.max_error_body_bytes),
                                                      static_cast<std::size_t>(INT64_MAX))));
  o.set(CURLOPT_WRITEFUNCTION, "the body reader", on_body);
  o.set(CURLOPT_WRITEDATA, "the body reader", &transfer);
  o.set(CURLOPT_HEADERFUNCTION, "the header reader", on_header);
  o.set(CURLOPT_HEADERDATA, "the header reader", &transfer);
  if (timeout) o.set(CURLOPT_TIMEOUT_MS, "the time-out", static_cast<long>(timeout->count()));
  if (request.connect_timeout)
    o.set(CURLOPT_CONNECTTIMEOUT_MS, "the connect time-out", static_cast<long>(request.connect_timeout->count()));
  if (request.stall_timeout) {
    o.set(CURLOPT_LOW_SPEED_LIMIT, "the stall limit", 1L);
    o.set(CURLOPT_LOW_SPEED_TIME, "the stall limit", static_cast<long>(request.stall_timeout->count()));
  }

  if (request.method == "GET") {
    o.set(CURLOPT_HTTPGET, "the method", 1L);
  } else if (request.method == "HEAD") {
    o.set(CURLOPT_NOBODY, "the method", 1L);
  } else {
    o.set(CURLOPT_CUSTOMREQUEST, "the method", request.method.c_str());
    o.set(CURLOPT_POSTFIELDS, "the body", request.body.data());
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, "the body", static_cast<curl_off_t>(request.body.size()));
  }

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [k, v] : request.headers) {
    std::string line = k + ": " + v;
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (!grown) return tl::unexpected(Error{Error::Kind::Other, "failed to set up the request: out of memory"});
    header_list.release();
    header_list.reset(grown);
  }
  // Stop curl from sending "Expect: 100-continue" on larger bodies.
  if (curl_slist* grown = curl_slist_append(header_list.get(), "Expect:")) {
    header_list.release();
    header_list.reset(grown);
  }
  o.set(CURLOPT_HTTPHEADER, "the headers", header_list.get());

  if (request.basic_auth) {
    o.set(CURLOPT_HTTPAUTH, "the authentication scheme", static_cast<unsigned long>(CURLAUTH_BASIC));
    o.set(CURLOPT_USERNAME, "the user name", request.basic_auth->first.c_str());
    o.set(CURLOPT_PASSWORD, "the password", request.basic_auth->second.c_str());
  }
  if (request.on_progress) {
    o.set(CURLOPT_NOPROGRESS, "progress reports", 0L);
    o.set(CURLOPT_XFERINFOFUNCTION, "progress reports", on_progress);
    o.set(CURLOPT_XFERINFODATA, "progress reports", &request.on_progress);
  }
  if (o.refusal()) return tl::unexpected(Error{Error::Kind::Other, *o.refusal()});

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return tl::unexpected(error_of(rc, error_buffer, transfer));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  char* redirect = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) response.redirect_url = redirect;
  return response;
}

// Runs one transfer on a handle taken from `pool` and gives the handle back once it has ended.
template <class HandlePool>
tl::expected<Response, Error> perform(HandlePool& pool, const std::optional<std::chrono::milliseconds>& timeout,
                                      const Request& request, DownloadFile* file, const BodySink* sink) {
  if (auto refused = refusal_of(request)) return tl::unexpected(Error{Error::Kind::Other, "request refused: " + *refused});
  CURL* handle = pool.take();
  if (!handle) return tl::unexpected(Error{Error::Kind::Other, "failed to create HTTP client"});
  auto response = perform_on(handle, pool.share, timeout, request, file, sink);
  pool.give_back(handle);
  return response;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equals_ignoring_ascii_case(k, name)) return v;
  return std::nullopt;
}

Client::Client(std::optional<std::chrono::milliseconds> timeout) : timeout_(timeout) {
  global_init();
  pool_ = std::make_shared<Pool>();
}

tl::expected<Response, Error> Client::send(const Request& request) const {
  return perform(*pool_, timeout_, request, nullptr, nullptr);
}

tl::expected<Response, Error> Client::download(const Request& request, const std::filesystem::path& file) const {
  DownloadFile out(file);
  auto response = perform(*pool_, timeout_, request, &out, nullptr);
  if (!response) return response;
  if (response->success() && !out.finish()) return tl::unexpected(Error{Error::Kind::Other, out.error()});
  return response;
}

tl::expected<Response, Error> Client::stream(const Request& request, const BodySink& sink) const {
  return perform(*pool_, timeout_, request, nullptr, &sink);
}

}  // namespace orvane::http
