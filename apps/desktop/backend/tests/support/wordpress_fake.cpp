/*
 * Runs an HTTP server on its own thread and answers REST requests from items held in memory. A
 * request first meets the pre-routing handler, which may hold it, delay it or answer it from an
 * override; then a built-in route; then the post-routing handler, which records it and applies
 * scheduled edits and publications. Tests change the same state from their own threads, so both
 * sides take mutex_, while the hold has a mutex of its own. mutex_ is not recursive: helpers such
 * as add_locked, authenticated and permalink run inside a handler's lock and must not take it
 * again.
 */
#include "support/wordpress_fake.hpp"

#include "support/wordpress_shortcodes.hpp"
#include "support/wordpress_texturize.hpp"

#include <httplib.h>

#include <algorithm>
#include <set>
#include <sstream>

namespace orvane::testing {

namespace {

using nlohmann::json;

// Empty parts are dropped and duplicates collapse: "id,,link,id" gives {id, link}. Spaces are kept
// as part of a name.
std::set<std::string> split_fields(const std::string& fields) {
  std::set<std::string> out;
  std::stringstream ss(fields);
  std::string f;
  while (std::getline(ss, f, ','))
    if (!f.empty()) out.insert(f);
  return out;
}

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=UTF-8");
}

void send_error(httplib::Response& res, const std::string& code, const std::string& message, int status) {
  res.status = status;
  res.set_content(wp_error_body(code, message, status), "application/json; charset=UTF-8");
}

// The "user:password" of a Basic Authorization header; empty when it is not one.
std::string basic_credentials(const std::string& authorization) {
  if (!authorization.starts_with("Basic ")) return {};
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int held = 0;
  for (char c : authorization.substr(6)) {
    const auto at = alphabet.find(c);
    // Padding ends the decoding, as does a character outside the alphabet; what was decoded up to
    // there is returned.
    if (at == std::string::npos) break;
    // Each character adds six bits, and a byte is taken as soon as eight are held. In "YTpi", Y
    // and T give twelve bits: the upper eight are 'a', and the other four stay as the start of the
    // next byte, ':'.
    bits = (bits << 6) | static_cast<unsigned>(at);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return out;
}

// An absent parameter and an empty one look the same here; routes that need a default ask
// has_param first.
std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

}  // namespace

std::string wp_error_body(const std::string& code, const std::string& message, int status) {
  return json{{"code", code}, {"message", message}, {"data", {{"status", status}}}}.dump();
}

WordPressFake::WordPressFake(std::string address)
    : server_(std::make_unique<httplib::Server>()), address_(std::move(address)) {
  // Like a web server in front of WordPress: a connection serves many requests.
  server_->set_keep_alive_max_count(100000);
  // Headers and body go out in two writes; without this a kept-alive connection waits for the
  // client's delayed acknowledgement between them, as no real web server does.
  server_->set_tcp_nodelay(true);
  // Routes and port are settled before the thread starts. address_ and port_ do not change
  // afterwards, so base_url() can read them without mutex_, also from handlers that already hold
  // it.
  install_routes();
  port_ = server_->bind_to_any_port(address_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is ignored until the accept loop runs, so wait for it before anyone may stop us.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The handlers use the members, so the thread has to end before these are destroyed. stop() makes
// listen_after_bind return; without it join would not come back.
WordPressFake::~WordPressFake() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string WordPressFake::base_url() const {
  const bool ipv6 = address_.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

// All three values change under one lock, so that no request is checked against a new login with
// the old password.
void WordPressFake::set_user(std::string login, std::string app_password, std::string display_name) {
  std::lock_guard lock(mutex_);
  login_ = std::move(login);
  password_ = std::move(app_password);
  display_name_ = std::move(display_name);
}

void WordPressFake::set_can_edit(bool can_edit) {
  std::lock_guard lock(mutex_);
  can_edit_ = can_edit;
}

void WordPressFake::set_links_stripped(bool stripped) {
  std::lock_guard lock(mutex_);
  links_stripped_ = stripped;
}

void WordPressFake::set_saves_unfiltered_html(bool saves) {
  std::lock_guard lock(mutex_);
  saves_unfiltered_html_ = saves;
}

// The filter runs inside the update route with mutex_ held, so it must not call methods of the
// fake that lock it, such as item().
void WordPressFake::set_save_filter(std::function<std::string(std::string)> filter) {
  std::lock_guard lock(mutex_);
  save_filter_ = std::move(filter);
}

void WordPressFake::set_can_edit_pages(bool can_edit) {
  std::lock_guard lock(mutex_);
  can_edit_pages_ = can_edit;
}

void WordPressFake::set_refuses_bad_credentials(bool refuses) {
  std::lock_guard lock(mutex_);
  refuses_bad_credentials_ = refuses;
}

void WordPressFake::set_totals_sent(bool sent) {
  std::lock_guard lock(mutex_);
  totals_sent_ = sent;
}

void WordPressFake::set_total_lowered_by(long count) {
  std::lock_guard lock(mutex_);
  total_lowered_by_ = count;
}

// An entry serves once: the post-routing handler moves the item out and erases it. An empty
// `query_contains` matches every query, as an empty text is found in any string.
void WordPressFake::publish_after(const std::string& path, const std::string& query_contains, FakeItem item) {
  std::lock_guard lock(mutex_);
  publications_.push_back({path, query_contains, std::move(item)});
}

std::int64_t WordPressFake::add(FakeItem item) {
  std::lock_guard lock(mutex_);
  return add_locked(std::move(item));
}

void WordPressFake::remove(std::int64_t id) {
  std::lock_guard lock(mutex_);
  items_.erase(id);
}

std::int64_t WordPressFake::add_locked(FakeItem item) {
  if (item.id == 0) item.id = next_id_;
  // A chosen id pushes the counter past itself: with next_id_ at 3, adding id 10 makes the next
  // free id 11, while adding id 2 leaves it at 3.
  next_id_ = std::max(next_id_, item.id + 1);
  if (item.slug.empty()) item.slug = "item-" + std::to_string(item.id);
  // The id is copied out first because the item is moved away on the next step. An item already
  // stored under that id is replaced.
  auto id = item.id;
  items_[id] = std::move(item);
  return id;
}

void WordPressFake::add_posts(int count, int words, const std::string& type) {
  std::string text;
  // The words are numbered from 0 and joined by single spaces: three words give "word0 word1
  // word2".
  for (int w = 0; w < words; ++w) text += (w ? " word" : "word") + std::to_string(w);
  for (int i = 0; i < count; ++i) {
    FakeItem item;
    item.type = type;
    item.title = (type == "page" ? "Page " : "Post ") + std::to_string(i + 1);
    item.content = "<p>" + text + "</p>";
    // add() locks for one item at a time, so mutex_ must not be held here, and a request may be
    // answered when part of the items exist.
    add(std::move(item));
  }
}

// Returns a copy, which the test can read after the lock is released while requests go on changing
// the stored item.
std::optional<FakeItem> WordPressFake::item(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

// Takes no lock, because the routes call it through `render` with mutex_ held.
std::string WordPressFake::permalink(const FakeItem& item) const {
  if (!item.link.empty()) return item.link;
  return (home_url_.empty() ? base_url() : home_url_) + "/" + item.slug + "/";
}

void WordPressFake::set_home_url(std::string home) {
  std::lock_guard lock(mutex_);
  home_url_ = std::move(home);
}

// This body switches all the plugin routes: without it the content and insert-link routes answer
// 404 rest_no_route too, even for ids that have builder content.
void WordPressFake::set_plugin_check(std::optional<json> body) {
  std::lock_guard lock(mutex_);
  plugin_check_ = std::move(body);
}

void WordPressFake::set_builder_content(std::int64_t id, json body) {
  std::lock_guard lock(mutex_);
  builder_content_[id] = std::move(body);
}

void WordPressFake::edit_after(const std::string& method, const std::string& path, int count, std::int64_t id,
                               std::string content) {
  std::lock_guard lock(mutex_);
  edits_.push_back({method, path, count, id, std::move(content)});
}

// Overrides are tried in the order they were added, and the first that applies answers. One
// without a limit therefore hides later ones for the same requests; one whose `times` has run down
// to 0 stays in the list but is passed over.
void WordPressFake::answer(const std::string& method, const std::string& path, FakeAnswer answer,
                           const std::string& query_contains) {
  std::lock_guard lock(mutex_);
  overrides_.push_back({method, path, query_contains, std::move(answer)});
}

void WordPressFake::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

void WordPressFake::set_write_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  write_delay_ = delay;
}

void WordPressFake::set_content_filter(std::function<std::string(std::string)> filter) {
  std::lock_guard lock(mutex_);
  content_filter_ = std::move(filter);
}

void WordPressFake::set_garbled_update_replies(bool garbled) {
  std::lock_guard lock(mutex_);
  garbled_updates_ = garbled;
}

void WordPressFake::hold_first(const std::string& method, const std::string& path, std::chrono::milliseconds limit,
                               const std::string& query_contains) {
  std::lock_guard lock(hold_mutex_);
  // Replaces an earlier hold as a whole, so `taken` and `overlapped` start as false again.
  hold_ = Hold{method, path, query_contains, limit};
}

bool WordPressFake::hold_overlapped() const {
  std::lock_guard lock(hold_mutex_);
  return hold_ && hold_->overlapped;
}

void WordPressFake::pass_hold(const std::string& method, const std::string& path, const std::string& query) {
  std::unique_lock lock(hold_mutex_);
  if (!hold_ || hold_->method != method || hold_->path != path) return;
  if (!hold_->query_contains.empty() && query.find(hold_->query_contains) == std::string::npos) return;
  // Has to be tested before `taken`, which is already true while the first request waits. A
  // request arriving now is the overlap: it wakes the waiting one and goes on itself.
  if (hold_->holding) {
    hold_->overlapped = true;
    hold_arrival_.notify_all();
    return;
  }
  if (hold_->taken) return;
  hold_->taken = true;
  hold_->holding = true;
  // wait_for releases hold_mutex_ while it waits, which is what lets a second request get in and
  // set `overlapped`. The predicate keeps a spurious wake-up from ending the wait early; after
  // `limit` it ends with no overlap noted.
  hold_arrival_.wait_for(lock, hold_->limit, [this] { return hold_->overlapped; });
  // From here on a matching request finds `taken` set and nobody waiting, so it passes without
  // counting as an overlap.
  hold_->holding = false;
}

std::vector<WpRecordedRequest> WordPressFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The comparison is a plain prefix on the path without its query: "/wp-json/wp/v2/posts" also
// counts reads and updates of single posts such as "/wp-json/wp/v2/posts/7".
std::size_t WordPressFake::count(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                [&](const WpRecordedRequest& r) { return r.path.starts_with(prefix); }));
}

void WordPressFake::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool WordPressFake::authenticated(const std::string& authorization) const {
  // Compares the whole header value with the one httplib builds from the stored login and
  // password, so the spaces in the application password have to be sent as well.
  return authorization == httplib::make_basic_authentication_header(login_, password_).second;
}

bool WordPressFake::refused_credentials(const httplib::Request& req, httplib::Response& res) const {
  const std::string authorization = req.get_header_value("Authorization");
  // A request without credentials is a visitor's and is not refused here; the route then decides
  // what a visitor may see.
  if (!refuses_bad_credentials_ || authorization.empty() || authenticated(authorization)) return false;
  // The colon ends the login, so that "admin2:..." is not taken for the known login "admin".
  const bool known_login = basic_credentials(authorization).starts_with(login_ + ":");
  if (known_login) {
    send_error(res, "incorrect_password", "The provided password is an invalid application password.", 401);
  } else {
    send_error(res, "invalid_username", "Unknown username. Check again or try your email address.", 401);
  }
  return true;
}

void WordPressFake::install_routes() {
  auto& s = *server_;

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::string query;
    if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
    // Called before mutex_ is taken: a request waiting in the hold with that lock would block the
    // very one it waits for.
    pass_hold(req.method, req.path, query);
    std::optional<FakeAnswer> chosen;
    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex_);
      delay = delay_;
      // Both waits add up for a write: 50 ms for all requests and 200 ms for writes make a POST
      // wait 250 ms.
      if (req.method == "POST") delay += write_delay_;
      for (auto& o : overrides_) {
        if (o.method != req.method || o.path != req.path || o.answer.times == 0) continue;
        if (!o.query_contains.empty() && query.find(o.query_contains) == std::string::npos) continue;
        // With `after` 2 and `times` 1, the first two matching requests count `after` down and
        // move on, the third is answered, and later ones find `times` at 0. Moving on means to the
        // next override, so one further down may still answer a request counted here.
        if (o.answer.after > 0) {
          --o.answer.after;
          continue;
        }
        // A negative `times` is never lowered and so has no end.
        if (o.answer.times > 0) --o.answer.times;
        chosen = o.answer;
        break;
      }
      // The answer is kept under the request's address, and `chosen` is cleared so that the
      // built-in route runs. The post-routing handler gets the same request object and finds the
      // answer by it.
      if (chosen && chosen->saves) {
        replacing_[&req] = *chosen;
        chosen.reset();
      }
    }
    if (!chosen) {
      // Sleeps after the lock is released, so that a slow request does not hold up the others.
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (chosen->delay.count() > 0) std::this_thread::sleep_for(chosen->delay);
    res.status = chosen->status;
    for (const auto& [k, v] : chosen->headers) res.set_header(k, v);
    res.set_content(chosen->body, chosen->content_type);
    // Handled keeps the built-in routes from running, so an overridden update changes no item.
    return httplib::Server::HandlerResponse::Handled;
  });

  // Recorded after routing: only then has the server read the request body.
  s.set_post_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::string query;
    if (auto q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q + 1);
    std::optional<FakeAnswer> replacing;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({req.method, req.path, query, req.get_header_value("Authorization"),
                           req.get_header_value("Content-Type"), req.body, req.remote_port,
                           req.get_header_value("Cache-Control") + "|" + req.get_header_value("Pragma")});
      if (auto it = replacing_.find(&req); it != replacing_.end()) {
        replacing = std::move(it->second);
        replacing_.erase(it);
      }
      for (auto& e : edits_) {
        // The count is lowered last in the condition, so only for a matching request. With `count`
        // 2 the first match leaves 1 and is passed over, the second reaches 0 and makes the edit,
        // and the entry is inert from then on.
        if (e.count <= 0 || e.method != req.method || e.path != req.path || --e.count > 0) continue;
        // An item removed in the meantime is left alone. Clearing `rendered` makes the shown text
        // follow the new content.
        if (auto item = items_.find(e.id); item != items_.end()) {
          item->second.content = e.content;
          item->second.rendered.reset();
        }
      }
      if (req.method == "GET") {
        // The reply's body is already built at this point, so it lacks the new item, while the
        // next listing has it. erase returns the following entry, which is why the loop steps
        // forward only when nothing was erased.
        for (auto it = publications_.begin(); it != publications_.end();) {
          if (it->path == req.path && query.find(it->query_contains) != std::string::npos) {
            add_locked(std::move(it->item));
            it = publications_.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    if (!replacing) return;
    // Outside the lock: the next requests are answered while this one waits.
    if (replacing->delay.count() > 0) std::this_thread::sleep_for(replacing->delay);
    // The server has already written the built-in reply's length and type among the headers.
    res.headers.erase("Content-Length");
    res.headers.erase("Content-Type");
    res.status = replacing->status;
    for (const auto& [k, v] : replacing->headers) res.set_header(k, v);
    res.set_content(replacing->body, replacing->content_type);
    // The length has to be that of the new body; with the old one a client would cut the reply
    // short or wait for bytes that do not come.
    res.set_header("Content-Length", std::to_string(res.body.size()));
  });

  // Builds the complete item first and then cuts it down to `fields`; an empty set keeps
  // everything. The caller must hold mutex_, as the item, the filter and the home URL are read
  // here.
  auto render = [this](const FakeItem& item, bool edit, const std::set<std::string>& fields) {
    json j;
    j["id"] = item.id;
    // One stored time serves all the date members, so the local and the GMT forms are equal.
    j["date"] = item.modified_gmt;
    j["date_gmt"] = item.modified_gmt;
    j["guid"] = {{"rendered", base_url() + "/?p=" + std::to_string(item.id)}};
    j["modified"] = item.modified_gmt;
    j["modified_gmt"] = item.modified_gmt;
    j["slug"] = item.slug;
    j["status"] = item.status;
    j["type"] = item.type;
    j["link"] = permalink(item);
    j["title"] = {{"rendered", item.title}};
    // Like WordPress: wptexturize first, then the shortcodes; a protected item's text only for a user who may
    // edit it, and only in the edit context.
    const bool is_protected = !item.password.empty();
    const bool hidden = is_protected && !edit;
    std::string rendered =
        item.rendered ? *item.rendered : render_fake_shortcodes(texturize_like_wordpress(item.content));
    if (!item.rendered && content_filter_) rendered = content_filter_(std::move(rendered));
    j["content"] = {{"rendered", hidden ? std::string() : rendered}, {"protected", is_protected}};
    j["excerpt"] = {{"rendered", hidden ? "" : "<p>excerpt</p>"}, {"protected", is_protected}};
    if (edit) {
      j["password"] = item.password;
      j["title"]["raw"] = item.title;
      j["content"]["raw"] = item.content;
      j["content"]["block_version"] = 0;
    }
    j["author"] = 1;
    j["featured_media"] = 0;
    j["comment_status"] = "open";
    j["template"] = "";
    j["meta"] = json::array();
    if (item.type == "post") {
      j["categories"] = {1};
      j["tags"] = json::array();
    } else {
      j["parent"] = 0;
      j["menu_order"] = 0;
    }
    const std::string self = base_url() + "/wp-json/wp/v2/" + item.type + "s/" + std::to_string(item.id);
    // The nested braces make an array holding one object, the form WordPress gives a link
    // relation: "self": [{"href": "..."}].
    j["_links"] = {{"self", {{{"href", self}}}}};
    // Like WordPress: the edit context's action links, this one only for a user who may save unfiltered markup.
    if (edit && saves_unfiltered_html_) j["_links"]["wp:action-unfiltered-html"] = {{{"href", self}}};
    // Removed before the cut to `fields`, so a request for `_links` by name does not bring it
    // back.
    if (links_stripped_) j.erase("_links");
    if (fields.empty()) return j;
    json out = json::object();
    for (auto it = j.begin(); it != j.end(); ++it)
      if (fields.count(it.key())) out[it.key()] = it.value();
    // Like WordPress: "content.protected" keeps that member of `content` alone.
    for (const auto& field : fields) {
      const auto dot = field.find('.');
      // When the whole object is asked for as well, as in "content,content.raw", it is already in
      // `out` and the single member adds nothing.
      if (dot == std::string::npos || fields.count(field.substr(0, dot))) continue;
      const std::string outer = field.substr(0, dot), inner = field.substr(dot + 1);
      if (j.contains(outer) && j[outer].is_object() && j[outer].contains(inner)) {
        out[outer][inner] = j[outer][inner];
      } else if (outer == "_links" && !out.contains(outer)) {
        out[outer] = json::array();  // like WordPress: its links trimmed to none, an empty PHP array
      }
    }
    return out;
  };

  s.Get("/wp-json/wp/v2/users/me", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Comes before the general check so that wrong credentials get their own error code. When that
    // setting is off it returns false, and they are answered like a visitor's.
    if (refused_credentials(req, res)) return;
    if (!authenticated(req.get_header_value("Authorization")))
      return send_error(res, "rest_not_logged_in", "You are not currently logged in.", 401);
    send_json(res, 200,
              {{"id", 1},
               {"name", display_name_},
               {"url", ""},
               {"description", ""},
               {"link", base_url() + "/author/" + login_ + "/"},
               {"slug", login_},
               {"avatar_urls", {{"24", "http://gravatar/x"}}},
               {"meta", json::array()},
               {"_links", json::object()}});
  });

  s.Get(R"(/wp-json/wp/v2/(posts|pages))", [this, render](const httplib::Request& req, httplib::Response& res) {
    const std::string type = req.matches[1] == "posts" ? "post" : "page";
    const std::string status = req.has_param("status") ? param(req, "status") : "publish";
    long page = req.has_param("page") ? std::stol(param(req, "page")) : 1;
    long per_page = req.has_param("per_page") ? std::stol(param(req, "per_page")) : 10;
    // The lower bound also protects the page arithmetic below, which divides by per_page.
    if (per_page < 1 || per_page > 100)
      return send_error(res, "rest_invalid_param", "Invalid parameter(s): per_page", 400);
    const bool edit = param(req, "context") == "edit";
    std::lock_guard lock(mutex_);
    if (refused_credentials(req, res)) return;
    const bool authed = authenticated(req.get_header_value("Authorization"));
    if (status != "publish" && !authed)
      return send_error(res, "rest_invalid_param", "Invalid parameter(s): status", 400);
    // 401 tells a visitor to log in; 403 tells a known user that the role does not allow it.
    if (edit && !(authed && may_edit_type(type)))
      return send_error(res, "rest_forbidden_context", "Sorry, you are not allowed to edit posts in this post type.",
                        authed ? 403 : 401);
    // `include`: only the listed ids (WordPress ignores what does not parse as one).
    std::optional<std::set<std::int64_t>> included;
    if (req.has_param("include")) {
      included.emplace();
      // Text that is no number becomes 0, an id no stored item has, since add_locked gives such an
      // item a free one. It therefore selects nothing.
      for (const auto& id : split_fields(param(req, "include"))) included->insert(std::atoll(id.c_str()));
    }
    // The pointers lead into items_ and hold because mutex_ stays locked until the reply is built.
    std::vector<const FakeItem*> matching;
    for (const auto& [id, item] : items_)
      if (item.type == type && item.status == status && (!included || included->contains(id)))
        matching.push_back(&item);
    // WordPress lists newest first; ids stand in for dates here.
    std::reverse(matching.begin(), matching.end());
    const long total = static_cast<long>(matching.size());
    // Rounds up: 21 items at 10 per page give (21 + 9) / 10 = 3 pages.
    const long total_pages = (total + per_page - 1) / per_page;
    // With no matching items a page number from 1 up gives an empty list instead of this error.
    if (page < 1 || (page > total_pages && total > 0))
      return send_error(res, "rest_post_invalid_page_number",
                        "The page number requested is larger than the number of pages available.", 400);
    auto fields = split_fields(param(req, "_fields"));
    json out = json::array();
    // Like WordPress: the edit context pages over every item but leaves out those the user may not edit, while
    // the totals count them all.
    for (long i = (page - 1) * per_page; i < std::min(total, page * per_page); ++i) {
      const FakeItem& item = *matching[static_cast<std::size_t>(i)];
      if (edit && !item.editable) continue;
      out.push_back(render(item, edit, fields));
    }
    if (totals_sent_) {
      // Only the headers are lowered, not the paging: 21 items lowered by 2 are reported as 19 on
      // 2 pages, yet page 3 still answers with its item. The total does not fall below 0.
      const long told = std::max(0L, total - total_lowered_by_);
      res.set_header("X-WP-Total", std::to_string(told));
      res.set_header("X-WP-TotalPages", std::to_string((told + per_page - 1) / per_page));
    }
    send_json(res, 200, out);
  });

  s.Get(R"(/wp-json/wp/v2/(posts|pages)/(\d+))", [this, render](const httplib::Request& req, httplib::Response& res) {
    const std::string type = req.matches[1] == "posts" ? "post" : "page";
    const std::int64_t id = std::stoll(req.matches[2]);
    const bool edit = param(req, "context") == "edit";
    std::lock_guard lock(mutex_);
    if (refused_credentials(req, res)) return;
    auto it = items_.find(id);
    // The type has to match too: a page's id asked for under /posts/ is unknown. This comes before
    // the permission checks, so a visitor also gets 404 for a missing id.
    if (it == items_.end() || it->second.type != type) return send_error(res, "rest_post_invalid_id", "Invalid post ID.", 404);
    const bool authed = authenticated(req.get_header_value("Authorization"));
    if (edit && !(authed && may_edit_type(type) && it->second.editable))
      return send_error(res, "rest_forbidden_context", "Sorry, you are not allowed to edit this post.", authed ? 403 : 401);
    // Any accepted login may read an unpublished item in the view context, even when it may not
    // edit it.
    if (it->second.status != "publish" && !authed) return send_error(res, "rest_forbidden", "Sorry, you are not allowed to do that.", 401);
    send_json(res, 200, render(it->second, edit, split_fields(param(req, "_fields"))));
  });

  s.Post(R"(/wp-json/wp/v2/(posts|pages)/(\d+))", [this, render](const httplib::Request& req, httplib::Response& res) {
    const std::string type = req.matches[1] == "posts" ? "post" : "page";
    const std::int64_t id = std::stoll(req.matches[2]);
    std::lock_guard lock(mutex_);
    if (refused_credentials(req, res)) return;
    // Unlike the read, an update checks the login before the id, so a visitor gets 401 for a
    // missing item as well.
    if (!authenticated(req.get_header_value("Authorization")))
      return send_error(res, "rest_cannot_edit", "Sorry, you are not allowed to edit this post.", 401);
    auto it = items_.find(id);
    if (it == items_.end() || it->second.type != type) return send_error(res, "rest_post_invalid_id", "Invalid post ID.", 404);
    if (!may_edit_type(type) || !it->second.editable)
      return send_error(res, "rest_cannot_edit", "Sorry, you are not allowed to edit this post.", 403);
    // Like WordPress: a body that is not declared as JSON is not read, and nothing changes.
    if (req.get_header_value("Content-Type").starts_with("application/json")) {
      // The last argument turns off exceptions: invalid JSON comes back as a discarded value and
      // is answered with 400.
      auto body = json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return send_error(res, "rest_invalid_json", "Invalid JSON body passed.", 400);
      // Only `content` given as a string is stored. Other members, such as a title, are ignored,
      // and the request still succeeds with the item as it is.
      if (body.contains("content") && body["content"].is_string()) {
        it->second.content = body["content"].get<std::string>();
        if (save_filter_) it->second.content = save_filter_(std::move(it->second.content));
        // A fixed `rendered` belonged to the old content; without it the reply below is rendered
        // from what was just saved.
        it->second.rendered.reset();
      }
    }
    // Stands after the save on purpose: the item has changed although the client gets JSON that
    // breaks off in the middle.
    if (garbled_updates_) {
      res.status = 200;
      return res.set_content(R"({"id":)" + std::to_string(id) + R"(,"content":{"rend)", "application/json; charset=UTF-8");
    }
    // The reply is in the edit context with all fields, whatever the query asks for, so the client
    // sees the raw content as stored.
    send_json(res, 200, render(it->second, true, {}));
  });

  // Answers without looking at credentials, unlike insert-link below.
  s.Get("/wp-json/orvane/v1/check", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!plugin_check_)
      return send_error(res, "rest_no_route", "No route was found matching the URL and request method.", 404);
    send_json(res, 200, *plugin_check_);
  });

  s.Get(R"(/wp-json/orvane/v1/posts/(\d+)/content)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!plugin_check_)
      return send_error(res, "rest_no_route", "No route was found matching the URL and request method.", 404);
    // Looks in builder_content_ alone, so the id need not belong to a stored item. A missing entry
    // gives `not_builder`, which a client can tell from the `rest_no_route` of an absent plugin.
    auto it = builder_content_.find(std::stoll(req.matches[1]));
    if (it == builder_content_.end()) return send_error(res, "not_builder", "No builder content for this post.", 404);
    send_json(res, 200, it->second);
  });

  s.Post(R"(/wp-json/orvane/v1/posts/(\d+)/insert-link)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    if (!plugin_check_)
      return send_error(res, "rest_no_route", "No route was found matching the URL and request method.", 404);
    if (!authenticated(req.get_header_value("Authorization")))
      return send_error(res, "rest_forbidden", "Sorry, you are not allowed to do that.", 401);
    // A fixed success that repeats the id from the path. No item or builder content changes; what
    // the client sent can be read from requests().
    send_json(res, 200,
              {{"success", true},
               {"inserted_at", {{"element_id", "abc123"}, {"type", "text-editor"}, {"field", "editor"}}},
               {"post_id", std::stoll(req.matches[1])}});
  });

  auto no_route = [](const httplib::Request&, httplib::Response& res) {
    send_error(res, "rest_no_route", "No route was found matching the URL and request method.", 404);
  };
  // httplib takes the first registered pattern that matches, so these catch-alls have to stay
  // last; placed earlier they would answer 404 for the routes above.
  s.Get(".*", no_route);
  s.Post(".*", no_route);
}

}  // namespace orvane::testing
