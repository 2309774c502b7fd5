/*
 * Fetches release documents and release files over HTTPS with libcurl. Both entry points first
 * check the address, get a prepared handle from new_handle, and block the calling thread until the
 * transfer ends. The write callbacks enforce the size limits: they leave a reason in their state
 * struct and stop the transfer, and the entry point then reports that reason in place of libcurl's
 * general write error. The two differ in what they limit and judge: a document has a total time
 * limit and comes back with its status, while a download has only a stall limit and fails unless
 * the status is 2xx.
 */
#include "shell/updater/release_transfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/http_status.hpp"
#include "shell/updater/release_address.hpp"

namespace orvane::updater {

namespace {

// Limits only the connection phase; what follows is covered by the total timeout or the stall
// limit.
constexpr long kConnectTimeoutMs = 30'000;
// A download that moves less than one byte a second for a minute has stalled.
constexpr long kStallSeconds = 60;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

std::unique_ptr<CURL, CurlDeleter> new_handle(const std::string& url, char* error_buffer) {
  // Global initialisation must happen once, even when several threads start their first transfer
  // together.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // libcurl keeps this pointer and writes to it during the transfer, so the buffer must outlive
  // the handle. Callers declare it first, which makes it go last.
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps libcurl from using signals for timeouts, which is not workable in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
#ifdef ORVANE_TESTING
  // The address was checked before; http here can only be the loopback service of a test.
  const char* protocols = "https,http";
#else
  // This list covers the address asked for; redirects are held to https in either build.
  const char* protocols = "https";
#endif
  // Without its protocol lists the transfer could follow a redirect anywhere: no handle then.
  if (curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols) != CURLE_OK ||
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK)
    return nullptr;
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  return curl;
}

std::string transfer_error(CURLcode rc, const char* error_buffer) {
  // The buffer stays empty when libcurl has no details to give, so the general text for the code
  // steps in.
  const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
  return (rc == CURLE_OPERATION_TIMEDOUT ? "operation timed out: " : "error sending request: ") + detail;
}

std::string refused(const std::string& url) {
  return fmt::format("the address {} is not an https address", url);
}

struct BoundedBody {
  std::string* body = nullptr;
  std::size_t max_bytes = 0;
  std::optional<std::string> failure;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* b = static_cast<BoundedBody*>(user);
  const std::size_t n = size * count;
  // Compares with the room left instead of adding, which could overflow. With a limit of 100 and
  // 90 bytes held, 10 are left and a piece of 20 is refused; min keeps the subtraction from
  // wrapping below zero.
  if (n > b->max_bytes - std::min(b->max_bytes, b->body->size())) {
    b->failure = fmt::format("the answer is larger than {} bytes", b->max_bytes);
    // Makes curl_easy_perform return a write error; the reason set above tells it apart from other
    // failures.
    return CURL_WRITEFUNC_ERROR;
  }
  b->body->append(data, n);
  return n;
}

struct Download {
  CURL* curl = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  std::uint64_t max_bytes = 0;
  std::string bytes;
  std::optional<std::string> failure;
};

size_t receive_piece(char* data, size_t size, size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t piece = size * count;
  long status = 0;
  curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
  // Checked before anything is stored, so the body of an error page never counts as part of the
  // release or reaches the progress callback.
  if (status < 200 || status >= 300) {
    d->failure = "the server answered " + http::status_text(status);
    return CURL_WRITEFUNC_ERROR;
  }
  // Stays negative when the server announces no length; the total is then left empty for the
  // callback.
  curl_off_t announced = -1;
  curl_easy_getinfo(d->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  std::optional<std::uint64_t> total;
  if (announced >= 0) total = static_cast<std::uint64_t>(announced);
  // An announced length over the limit ends the download at its first piece: with a limit of 100
  // and 150 announced, nothing is kept. The second test catches servers that announce no length.
  if ((total && *total > d->max_bytes) || d->bytes.size() + piece > d->max_bytes) {
    d->failure = fmt::format("the release is larger than {} bytes", d->max_bytes);
    return CURL_WRITEFUNC_ERROR;
  }
  d->bytes.append(data, piece);
  // The callback gets the size of this piece, not the sum so far, and runs on the thread that
  // called download_release.
  if (*d->on_chunk) (*d->on_chunk)(piece, total);
  return piece;
}

}  // namespace

tl::expected<Document, std::string> fetch_document(const std::string& url, std::chrono::milliseconds timeout,
                                                   std::size_t max_bytes) {
  if (!is_release_address(url)) return tl::unexpected(refused(url));
  char error_buffer[CURL_ERROR_SIZE] = {0};
  auto curl = new_handle(url, error_buffer);
  if (!curl) return tl::unexpected(std::string("failed to create HTTP client"));
  Document doc;
  BoundedBody body{&doc.body, max_bytes, std::nullopt};
  curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(curl.get());
  // Looked at before the result code, which would only say that writing failed.
  if (body.failure) return tl::unexpected(std::move(*body.failure));
  if (rc != CURLE_OK) return tl::unexpected(transfer_error(rc, error_buffer));
  // The status is handed over without being judged: a 404 with a body is a successful fetch here,
  // and the caller has to check it.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &doc.status);
  return doc;
}

tl::expected<std::string, std::string> download_release(const std::string& url, const ChunkCallback& on_chunk,
                                                        std::uint64_t max_bytes) {
  if (!is_release_address(url)) return tl::unexpected(refused(url));
  char error_buffer[CURL_ERROR_SIZE] = {0};
  auto curl = new_handle(url, error_buffer);
  if (!curl) return tl::unexpected(std::string("failed to create HTTP client"));
  Download d;
  d.curl = curl.get();
  d.on_chunk = &on_chunk;
  d.max_bytes = max_bytes;
  // There is no total time limit, so a slow download may take as long as it keeps moving.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, receive_piece);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &d);
  CURLcode rc = curl_easy_perform(curl.get());
  if (d.failure) return tl::unexpected(std::move(*d.failure));
  if (rc != CURLE_OK) return tl::unexpected(transfer_error(rc, error_buffer));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // Needed again because an answer without a body never reaches receive_piece; an empty 404 would
  // otherwise pass as an empty release.
  if (status < 200 || status >= 300) return tl::unexpected("the server answered " + http::status_text(status));
  return std::move(d.bytes);
}

}  // namespace orvane::updater
