#pragma once
// The WordPress REST client of one site: HTTP Basic authentication, user-facing error texts that
// name the operation first, paged listings, content reads and updates, and the companion plugin's
// three endpoints. Built per command or job, used by one task at a time, requests strictly in sequence.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "base/http_client.hpp"
#include "wordpress/plugin_records.hpp"
#include "wordpress/records.hpp"

namespace orvane {

inline constexpr std::chrono::seconds WP_REQUEST_TIMEOUT{45};
inline constexpr std::uint32_t WP_PAGE_SIZE = 100;
inline constexpr std::uint32_t WP_MAX_PAGES = 500;
inline constexpr std::chrono::milliseconds WP_PAGE_PAUSE{100};

template <class T>
using WpResult = tl::expected<T, std::string>;

// Waits between two listing pages; tests inject one that does not sleep.
using WpSleeper = std::function<void(std::chrono::milliseconds)>;
// The time the pause between listing pages is measured with; tests inject their own.
using WpClock = std::function<std::chrono::steady_clock::time_point()>;

struct WpClientOptions {
  std::chrono::milliseconds timeout = WP_REQUEST_TIMEOUT;
  WpSleeper sleep;  // empty: really sleep
  WpClock now;      // empty: std::chrono::steady_clock
};

// One listing page: its items and the page count of its headers.
struct WpPage {
  std::vector<WpPost> items;
  std::int64_t total_pages = 0;
};

// The context a listing asks WordPress in: `Edit` adds each item's `content.raw` beside its rendered HTML.
enum class WpContext { View, Edit };

// An item's content from the edit context: `raw` as the editor stores it, `rendered` as a reader sees it;
// with the item's status ("publish", "private", "draft", "trash", ...) and whether a password guards it.
// `saves_unfiltered_html`: whether WordPress saves this account's markup as written; false where every save
// goes through its filter of allowed post markup (analyzer/allowed_post_markup.hpp); none where the reply
// carried no `_links` and so did not say.
struct WpEditableContent {
  std::string raw;
  std::string rendered;
  std::string status;
  bool is_protected = false;
  std::optional<bool> saves_unfiltered_html;
  std::string modified_gmt;  // when WordPress last saved it; empty when the answer did not say
};

// What WordPress answers of one item read by its id.
struct WpItemState {
  // 0 when WordPress served the item; else the status of its own refusal: 404 `rest_post_invalid_id` (deleted),
  // or 401/403 `rest_forbidden` (trashed, draft, private... not readable for this account), so never published.
  long refused_with = 0;
  std::string status;  // the item's status when served
  bool is_protected = false;
  std::string code;    // the refusal's `code`
  bool published() const { return refused_with == 0 && status == "publish"; }
};

// Why an update failed, for a caller that must know whether WordPress may have saved it: `Refused` is
// WordPress's own JSON error with a 4xx status (nothing saved); `NotItsAnswer` a success whose answer is not
// WordPress's JSON for the item; `Unknown` anything else (no answer, a time-out, a 5xx, a page in its place).
enum class WpUpdateFault { Unknown, Refused, NotItsAnswer };

// Called after each listing page with (page number just read, total pages of that reply).
using WpPageCallback = std::function<void(std::uint32_t page, std::int64_t total_pages)>;
// Takes each listing page's items right after its callback; returning false ends the listing there,
// without an error of the listing's own (an answer to the next page asked meanwhile is dropped).
using WpItemsSink = std::function<bool(std::vector<WpPost>& items)>;

class WpClient {
 public:
  // Blanks around the address and every trailing "/" are removed; never fails. Its requests share
  // one pool of open connections.
  WpClient(std::string base_url, std::string username, std::string app_password, WpClientOptions options = {});

  const std::string& base_url() const { return base_url_; }

  // Sends with Basic authentication; any status is a response. Transport failures, and a site
  // address that may not be used (see wp::site_address_problem), give a text that starts with `label`.
  // A redirect is followed only to the site's own address (scheme, host and port), and a write only where it
  // stays the same request (307, 308); any other redirect is a failure that names where it pointed, and
  // nothing is sent there.
  WpResult<http::Response> send_request(http::Request request, std::string_view label) const;
  // The text of a non-success reply (wordpress_error_message) with every spelling of this client's
  // password, its Basic credentials and an echoed Authorization header removed from the body first.
  std::string status_error(const http::Response& response, std::string_view label) const;

  // The authenticated user. Every failure text starts with "Authentication"; the client's own texts
  // (all but a server's message in the generic status text) say what to do.
  WpResult<WpUser> test_connection() const;
  // Every published item, pages read one after another with a pause between them, each page's items
  // handed to `on_items`. Asked in `context`. The next page is asked while `on_items` takes the one before
  // it (on a thread of the listing's own; both callbacks run on the caller's), no sooner than WP_PAGE_PAUSE
  // after that page arrived; the time the caller takes is thus part of the pause, never added to it. In the edit context WordPress leaves out the items the
  // password's user may not edit (its totals still count them, when a proxy or a plugin has not dropped
  // or changed them): an edit page that holds fewer items than asked is asked again in the view context
  // (an editor's short last page too: only the view page tells a last page from one that left items out),
  // and the items it left out are added as readers see them (without `content.raw`), in WordPress's
  // order. An item once handed over from the edit context is never handed over again from a view read
  // (a listing that shifted between two requests moved it there). The listing goes on while a page is
  // full or the totals say more pages follow, and ends at a page with fewer items than asked, at the
  // page WordPress says does not exist (400 `rest_post_invalid_page_number`), or after WP_MAX_PAGES;
  // the totals never end it early. When WordPress refuses the edit context itself (403
  // `rest_forbidden_context`: the user may edit nothing of the kind), that page and the rest are asked in
  // the view context. Any 401 fails the listing with the authentication text: WordPress did not take the
  // password (it then answers as to a visitor). The result is the context the listing ended in.
  WpResult<WpContext> list_posts(const WpPageCallback& on_page, const WpItemsSink& on_items,
                                 WpContext context = WpContext::View) const;
  WpResult<WpContext> list_pages(const WpPageCallback& on_page, const WpItemsSink& on_items,
                                 WpContext context = WpContext::View) const;

  // For writing back: both forms of the content from the edit context only, with the item's status and
  // whether the account saves unfiltered markup (its `_links`, asked in the same read). A 403
  // there (the user may not edit the item) gives the permission text of `edit_forbidden_message`; a reply
  // without `raw`, without `rendered` (which alone tells where a link may stand) or without `status` fails
  // too, and so does another item's answer. Other failures are named "Fetching post content" (or page). Like
  // get_item_state, the read asks WordPress itself: no-cache headers, and an address no earlier request used.
  WpResult<WpEditableContent> get_editable_post_content(std::int64_t id) const;
  WpResult<WpEditableContent> get_editable_page_content(std::int64_t id) const;
  // An update: the record WordPress answered with (status 200 to 299, its JSON for this item with its saved
  // `content.raw`). Any other status, and a success whose answer is not that JSON (a page in its place, an
  // empty answer, another item's), is an error named "Updating post" (or "Updating page"); `fault` tells which.
  WpResult<std::optional<WpPost>> write_post_content(std::int64_t id, const std::string& content,
                                                     WpUpdateFault* fault = nullptr) const;
  WpResult<std::optional<WpPost>> write_page_content(std::int64_t id, const std::string& content,
                                                     WpUpdateFault* fault = nullptr) const;

  // Companion plugin (defined in wordpress/plugin_api.cpp). Absent on status 404.
  WpResult<std::optional<PluginCheckResponse>> check_plugin() const;
  WpResult<std::optional<BuilderContentResponse>> get_builder_content(std::int64_t post_id) const;
  WpResult<InsertLinkResponse> insert_builder_link(std::int64_t post_id, const std::string& keyword,
                                                   const std::string& target_url, std::int64_t occurrence) const;

  // One item's status as the password's user may read it, without its text (`_fields=id,status,
  // content.protected`); `type` "page" reads the pages endpoint, any other the posts one. WordPress answers
  // 404 `rest_post_invalid_id` for a deleted item, and 403 `rest_forbidden` (401 to a visitor) for a trashed,
  // draft or private item the user may not read: those answers are states, not failures. Every other answer
  // that is not a success (its password refused, a firewall's page, another code, a 5xx) and a reply that is
  // not the item's JSON fail, named "Reading post status" (or page).
  WpResult<WpItemState> get_item_state(std::string_view type, std::int64_t id) const;
  // Whether WordPress saves this account's markup as written, from the `_links` of one item the account may
  // edit (`type` as get_item_state): the relation is the account's, so one read tells it for all, while
  // naming a relation in a listing's `_fields` makes WordPress build every link of every item. None where
  // the reply carries no links. Failures are named "Reading account capabilities".
  WpResult<std::optional<bool>> get_saves_unfiltered_html(std::string_view type, std::int64_t id) const;

 private:
  enum class Kind { Post, Page };
  // What WordPress answered to one listing request.
  enum class Answer { Page, EditRefused, NoSuchPage };
  struct Listing {
    Answer answer = Answer::Page;
    WpPage page;
    std::vector<wp::MendedRecord> mended;  // for the caller to name, once per item handed over
  };
  // One listing request, `query` after the kind's address; NoSuchPage only for a page after the first.
  // A Page answer is a success.
  WpResult<std::pair<Answer, http::Response>> fetch_listing(Kind kind, std::uint32_t page, const std::string& query,
                                                            WpContext context) const;
  WpResult<Listing> get_listing(Kind kind, std::uint32_t page, std::uint32_t per_page, WpContext context) const;
  // The ids of a view-context page, in WordPress's order; none when there is no such page.
  WpResult<std::vector<std::int64_t>> get_view_ids(Kind kind, std::uint32_t page) const;
  // The published items among `ids` (at most a page of them) in the view context.
  WpResult<Listing> get_view_items(Kind kind, const std::vector<std::int64_t>& ids) const;
  // An edit-context page with the items it left out added from the same page in the view context, but for
  // those in `editable` (handed over from an earlier edit page): the view page is read as ids only, then
  // just the items missing from the edit page whole. Returns how many items the view page held.
  WpResult<std::size_t> add_view_only_items(Kind kind, std::uint32_t page, WpPage& edit_page,
                                            const std::unordered_set<std::int64_t>& editable) const;
  // One listing page as read, with what the loop needs of it.
  struct ReadPage {
    bool exists = true;  // false: WordPress said there is no such page
    WpContext context = WpContext::View;  // the context it was read in
    WpPage page;
    std::size_t held = 0;  // items WordPress has on the page (the view context's count for a short edit page)
    std::vector<std::int64_t> editable;  // the ids the edit context handed over
    std::chrono::steady_clock::time_point arrived;
  };
  // Reads one listing page in `context`, or in the view context where WordPress refuses the edit one;
  // `editable`: what earlier edit pages handed over.
  WpResult<ReadPage> read_page(Kind kind, std::uint32_t page, WpContext context,
                               const std::unordered_set<std::int64_t>& editable) const;
  std::chrono::steady_clock::time_point now() const;
  WpResult<WpContext> list(Kind kind, const WpPageCallback& on_page, const WpItemsSink& on_items,
                           WpContext context) const;
  WpResult<std::optional<WpPost>> write_content(Kind kind, std::int64_t id, const std::string& content,
                                                WpUpdateFault* fault) const;
  WpResult<WpEditableContent> get_editable_content(Kind kind, std::int64_t id) const;
  http::Request request(std::string method, std::string path) const;
  // send_request; `advice` follows the HTTP client's own text of a failure it does not class.
  WpResult<http::Response> send(http::Request request, std::string_view label, std::string_view advice) const;

  std::string base_url_;
  std::string username_;
  std::string app_password_;
  WpClientOptions options_;
  http::Client http_;
};

// The text for a non-success status, by code; `body` is used only by the generic form, as a bounded
// excerpt (redact credentials before: the cut could split a secret and hide it from redaction).
// `body_size` is the length of the whole body when `body` is only its start.
std::string wordpress_error_message(long status, std::string_view label, std::string_view body,
                                    std::size_t body_size = 0);
// The text for an edit-context read refused with 403: "{label}: Permission denied. ..." naming the
// edit_post (or edit_page) permission the password's user lacks. `noun` is "post" or "page".
std::string edit_forbidden_message(std::string_view label, std::string_view noun);
// (x-wp-total, x-wp-totalpages); 0 for a missing or unreadable header.
std::pair<std::int64_t, std::int64_t> parse_wp_totals(const http::Headers& headers);

namespace wp {
// How a request that timed out is told, after its label.
inline constexpr const char* kTimedOut = "Connection timed out.";
// Whether the application password may be sent to `url`: https, or plain http to a loopback host
// (localhost, 127.0.0.0/8, ::1). Scheme and host compare without regard to case.
bool is_secure_site_address(std::string_view url);
// The reason shown when it may not.
inline constexpr const char* kInsecureAddress =
    "The site address must start with https:// (plain http:// is accepted only for localhost), "
    "so that your Application Password is never sent unencrypted.";
// Why a site address may not be used, as a sentence that says what to use instead; absent when it
// may. Refused: an address the password may not be sent to (kInsecureAddress), one that is not a
// web address, one with a user name or password in it, one with a query or a fragment. The text
// never repeats the user information.
std::optional<std::string> site_address_problem(std::string_view url);
// Reads a reply body as a record through `reader`; the reader's detail is dropped.
template <class Reader>
auto decode_body(std::string_view body, Reader reader) -> WpResult<typename decltype(reader(nlohmann::json()))::value_type>;
}  // namespace wp

}  // namespace orvane

namespace orvane::wp {
template <class Reader>
auto decode_body(std::string_view body, Reader reader) -> WpResult<typename decltype(reader(nlohmann::json()))::value_type> {
  auto value = parse_strict_json(body);
  if (!value) return tl::unexpected(std::string(kDecodeError));
  auto record = reader(*value);
  if (!record) return tl::unexpected(std::string(kDecodeError));
  return std::move(*record);
}
}  // namespace orvane::wp
