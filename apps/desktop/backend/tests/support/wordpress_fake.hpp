#pragma once
// A WordPress site on 127.0.0.1 that speaks the REST API the way WordPress does: published posts and
// pages with paging headers, _fields (a member of an object too), the edit context (listings too: content.raw beside content.rendered,
// whose test shortcodes are rendered as wordpress_shortcodes.hpp says), users/me with Basic
// authentication, content updates (JSON bodies only), WordPress's JSON error bodies, and the companion
// plugin's endpoints. Routes can be overridden to answer any status, body or delay (HTML error pages,
// truncated JSON...).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace orvane::testing {

struct FakeItem {
  FakeItem(std::int64_t id_ = 0, std::string type_ = "post", std::string status_ = "publish", std::string title_ = {},
           std::string content_ = {}, std::string slug_ = {})
      : id(id_), type(std::move(type_)), status(std::move(status_)), title(std::move(title_)),
        content(std::move(content_)), slug(std::move(slug_)) {}

  std::int64_t id = 0;  // 0: the next free id
  std::string type = "post";
  std::string status = "publish";
  std::string title;
  std::string content;  // stored as the raw content; rendered texturized (wordpress_texturize.hpp) with the fake's shortcodes (wordpress_shortcodes.hpp)
  std::string slug;     // empty: "item-{id}"
  std::string modified_gmt = "2024-01-02T03:04:05";
  std::string link;     // empty: the permalink under the home URL
  std::optional<std::string> rendered;  // what WordPress shows when it differs from `content`; an update clears it
  // false: the user may not edit this item: edit-context listings leave it out (their totals still count it),
  // its own edit-context read and its updates answer 403
  bool editable = true;
  std::string password;  // not empty: protected; the view context gives `protected: true` and no text
};

struct FakeAnswer {
  FakeAnswer(int status_ = 200, std::string body_ = {},
             std::string content_type_ = "application/json; charset=UTF-8",
             std::vector<std::pair<std::string, std::string>> headers_ = {}, std::chrono::milliseconds delay_ = {})
      : status(status_), body(std::move(body_)), content_type(std::move(content_type_)), headers(std::move(headers_)),
        delay(delay_) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=UTF-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  int times = -1;  // how many requests it answers; -1: all
  int after = 0;   // how many matching requests go to the built-in routes before it answers
  // The built-in route handles the request first (an update is saved), then this answer replaces its reply:
  // as WordPress that saved the post but answered with an error, or answered after the client gave up.
  bool saves = false;
};

// Not named RecordedRequest: the AI vendor fakes own that name in this namespace and library.
struct WpRecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // raw query text, "" when none
  std::string authorization;
  std::string content_type;
  std::string body;
  int remote_port = 0;  // the client's side of the connection: the same port, the same connection
  std::string no_cache;  // "{Cache-Control}|{Pragma}" as sent
};

class WordPressFake {
 public:
  // Listens on `address` (an IPv4 or IPv6 loopback address).
  explicit WordPressFake(std::string address = "127.0.0.1");
  ~WordPressFake();
  WordPressFake(const WordPressFake&) = delete;
  WordPressFake& operator=(const WordPressFake&) = delete;

  // "http://{address}:{port}" ("http://127.0.0.1:{port}" by default, an IPv6 address in brackets)
  std::string base_url() const;
  int port() const { return port_; }

  // The one user whose application password is accepted (defaults: "admin", "abcd efgh ijkl mnop", "Admin").
  // Other credentials are answered as WordPress answers a visitor: listings in the view context, 401
  // rest_forbidden_context for the edit context, 401 rest_not_logged_in for users/me.
  void set_user(std::string login, std::string app_password, std::string display_name);
  // The user may read and write; without it edit-context reads and listings answer 403 rest_forbidden_context
  // and updates 403 rest_cannot_edit.
  void set_can_edit(bool can_edit);
  // Without it (an author's or a contributor's role) the pages' edit-context listing and reads answer 403
  // rest_forbidden_context and their updates 403 rest_cannot_edit; posts as set_can_edit and `editable` say.
  void set_can_edit_pages(bool can_edit);
  // Every request with credentials that are not the user's answers 401, as where WordPress reports a
  // refused application password: `invalid_username` for an unknown login, else `incorrect_password`.
  void set_refuses_bad_credentials(bool refuses);
  // Every request the built-in routes answer waits this long first (overridden answers carry their own).
  void set_delay(std::chrono::milliseconds delay);
  // Every POST the built-in routes answer (a write) waits this long first, beside set_delay's wait.
  void set_write_delay(std::chrono::milliseconds delay);
  // Whether the user may save unfiltered markup (default true, an administrator's): its edit-context
  // replies' `_links` carry wp:action-unfiltered-html only then. The fake filters nothing either way.
  void set_saves_unfiltered_html(bool saves);
  // Leaves `_links` out of every item, as plugins that trim REST answers do.
  void set_links_stripped(bool stripped);
  // A filter of the site's own on every content an update saves, as a `content_save_pre` filter runs; the
  // answer then holds what it made of the content. Empty: none.
  void set_save_filter(std::function<std::string(std::string)> filter);
  // Accepted updates still change the item, but answer 200 with a body that is not JSON.
  void set_garbled_update_replies(bool garbled);
  // A filter of the site's own on every item's rendered content, after the shortcodes, as a `the_content`
  // filter runs (not on an item's own `rendered`); called with the fake's lock held. Empty: none.
  void set_content_filter(std::function<std::string(std::string)> filter);

  // Listings send no X-WP-Total and X-WP-TotalPages headers when false, as behind a proxy that drops them.
  void set_totals_sent(bool sent);
  // Listings' X-WP-Total counts this many items fewer (and X-WP-TotalPages follows it), as a plugin may.
  void set_total_lowered_by(long count);
  // Once a GET of `path` whose query holds `query_contains` has been answered, `item` is published (before any
  // later request is answered): as a post published by someone else while a listing is read, which moves
  // every item after it one place on.
  void publish_after(const std::string& path, const std::string& query_contains, FakeItem item);
  // Once `count` requests of `method` to `path` have been answered, item `id`'s content becomes `content`
  // (before any later request is answered): as a save someone makes in the WordPress editor meanwhile.
  void edit_after(const std::string& method, const std::string& path, int count, std::int64_t id,
                  std::string content);

  // Returns the item's id.
  std::int64_t add(FakeItem item);
  // Deletes the item for good: its reads answer 404 rest_post_invalid_id.
  void remove(std::int64_t id);
  // `count` published posts titled "Post {n}" with `words` words of content each.
  void add_posts(int count, int words = 30, const std::string& type = "post");
  std::optional<FakeItem> item(std::int64_t id) const;

  // The permalink WordPress gives an item: "{home}/{slug}/", unless the item has a link of its own.
  std::string permalink(const FakeItem& item) const;
  // WordPress's home URL, under which it writes permalinks (default: base_url()). A site reached
  // under another spelling of its host than its home URL's writes its links under the home URL.
  void set_home_url(std::string home);

  // The companion plugin: absent = not installed (404 rest_no_route).
  void set_plugin_check(std::optional<nlohmann::json> body);
  void set_builder_content(std::int64_t id, nlohmann::json body);

  // Overrides the answer for `method` and `path` (exact, without query); when `query_contains`
  // is given, only requests whose query holds that text.
  void answer(const std::string& method, const std::string& path, FakeAnswer answer,
              const std::string& query_contains = "");

  // The first request of `method` to `path` (exact, without query; with `query_contains`, only requests whose
  // query holds it) waits before it is answered until a second such request has arrived, or at most `limit`;
  // later ones pass at once. So two requests that overlap are both answered from the state before either
  // changes anything, and requests that take turns cost one wait of `limit`.
  void hold_first(const std::string& method, const std::string& path, std::chrono::milliseconds limit,
                  const std::string& query_contains = "");
  // Whether a second matching request arrived while the held one waited.
  bool hold_overlapped() const;

  std::vector<WpRecordedRequest> requests() const;
  // Number of recorded requests whose path starts with `prefix`.
  std::size_t count(const std::string& prefix) const;
  void clear_requests();

 private:
  struct Override {
    std::string method;
    std::string path;
    std::string query_contains;
    FakeAnswer answer;
  };
  struct Hold {
    std::string method;
    std::string path;
    std::string query_contains;
    std::chrono::milliseconds limit{0};
    bool taken = false;    // the first matching request has come
    bool holding = false;  // and waits now
    bool overlapped = false;
  };
  struct Edit {
    std::string method;
    std::string path;
    int count = 0;
    std::int64_t id = 0;
    std::string content;
  };
  struct Publication {
    std::string path;
    std::string query_contains;
    FakeItem item;
  };
  void install_routes();
  std::int64_t add_locked(FakeItem item);
  // Waits as `hold_first` says when the request is the held one; notes an overlap when another arrives.
  void pass_hold(const std::string& method, const std::string& path, const std::string& query);
  bool authenticated(const std::string& authorization) const;
  // With set_refuses_bad_credentials: answers the 401 for credentials that are not the user's; true when it did.
  bool refused_credentials(const httplib::Request& req, httplib::Response& res) const;
  // Whether the user may edit `type` at all ("post" or "page").
  bool may_edit_type(const std::string& type) const { return can_edit_ && (type != "page" || can_edit_pages_); }

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string address_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::string login_ = "admin";
  std::string password_ = "abcd efgh ijkl mnop";
  std::string display_name_ = "Admin";
  bool can_edit_ = true;
  bool can_edit_pages_ = true;
  bool refuses_bad_credentials_ = false;
  std::string home_url_;
  bool garbled_updates_ = false;
  bool saves_unfiltered_html_ = true;
  bool links_stripped_ = false;
  std::function<std::string(std::string)> save_filter_;
  std::function<std::string(std::string)> content_filter_;
  std::chrono::milliseconds delay_{0};
  std::chrono::milliseconds write_delay_{0};
  std::map<std::int64_t, FakeItem> items_;
  std::int64_t next_id_ = 1;
  std::optional<nlohmann::json> plugin_check_;
  std::map<std::int64_t, nlohmann::json> builder_content_;
  std::vector<Override> overrides_;
  std::vector<Publication> publications_;
  std::vector<Edit> edits_;
  // Answers that replace the built-in route's reply once it has run, by request.
  std::map<const httplib::Request*, FakeAnswer> replacing_;
  bool totals_sent_ = true;
  long total_lowered_by_ = 0;
  std::vector<WpRecordedRequest> requests_;

  // Apart from `mutex_`: the held request waits without keeping the others out.
  mutable std::mutex hold_mutex_;
  std::condition_variable hold_arrival_;
  std::optional<Hold> hold_;
};

// WordPress's JSON error body: {"code":..,"message":..,"data":{"status":..}}.
std::string wp_error_body(const std::string& code, const std::string& message, int status);

}  // namespace orvane::testing
