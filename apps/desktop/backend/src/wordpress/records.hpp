#pragma once
// Records read from WordPress REST replies, and their strict readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace orvane {

struct WpTitle {
  std::string rendered;
};

struct WpContent {
  std::string rendered;
  std::optional<std::string> raw;  // present in edit-context replies
  bool is_protected = false;       // the `protected` key
};

struct WpPost {
  std::int64_t id = 0;
  std::string date;
  std::string date_gmt;
  std::string modified;
  std::string modified_gmt;
  std::string slug;
  std::string status;
  std::string type;
  std::string link;
  WpTitle title;
  WpContent content;
  std::optional<WpContent> excerpt;
  std::int64_t author = 0;
  std::optional<std::vector<std::int64_t>> categories;
  std::optional<std::vector<std::int64_t>> tags;
  // Read from the item's `_links` when the reply holds them: whether WordPress lets the account save
  // unfiltered markup (unfiltered_html_link).
  std::optional<bool> unfiltered_html;
};

// The `content` of an edit-context reply, each form absent when WordPress left it out (or gave null).
struct WpEditContent {
  std::optional<std::string> raw;
  std::optional<std::string> rendered;
  bool is_protected = false;
};

struct WpContentResponse {
  WpEditContent content;
  std::optional<std::string> status;  // absent when WordPress left it out
  std::optional<bool> unfiltered_html;  // unfiltered_html_answer of its `_links`
  std::optional<std::int64_t> id;
  std::optional<std::string> modified_gmt;
};

struct WpUser {
  std::int64_t id = 0;
  std::string name;
  std::string url;
  std::string description;
  std::string link;
  std::string slug;
};

namespace wp {

// The decoding failure text every client operation reports; the reader's detail stays internal.
inline constexpr const char* kDecodeError = "error decoding response body";

// The link relation an edit-context reply's `_links` carry (in WordPress's compact form, or whole where no
// curie names it) exactly when WordPress lets the account save unfiltered markup (its own current_user_can,
// which also holds on a network and under DISALLOW_UNFILTERED_HTML).
inline constexpr const char* kUnfilteredHtmlRelation = "wp:action-unfiltered-html";
inline constexpr const char* kUnfilteredHtmlRelationUri = "https://api.w.org/action-unfiltered-html";
bool unfiltered_html_link(const nlohmann::json& links);
// What an item's reply that asked for its whole `_links` says of the account's saves: none where it carries no
// links (a plugin or a proxy took them out: WordPress always gives an item its own), else unfiltered_html_link.
std::optional<bool> unfiltered_html_answer(const nlohmann::json& reply);

// Parses a whole body as one JSON value; fails on trailing data and on a key repeated in any object.
tl::expected<nlohmann::json, std::string> parse_strict_json(std::string_view body);

// Each reader takes one JSON value and returns the record or the reader's detail text.
tl::expected<WpPost, std::string> read_post(const nlohmann::json& value);
tl::expected<std::vector<WpPost>, std::string> read_post_list(const nlohmann::json& value);
tl::expected<WpContentResponse, std::string> read_content_response(const nlohmann::json& value);
tl::expected<WpUser, std::string> read_user(const nlohmann::json& value);

// One record of a reply whose texts were read lossily: ill-formed UTF-8 or a lone surrogate escape
// inside a string became U+FFFD where it stood (the reply's structure is read as strictly as ever).
struct MendedRecord {
  std::int64_t id = 0;
  std::vector<std::string> fields;  // the record's members holding a mended text, each once, in reply order
};

// Whole reply bodies read that way, so one bad text costs no more than itself; `mended` gets one entry
// per record holding such a text. Errors: the reader's detail.
tl::expected<std::vector<WpPost>, std::string> decode_post_list(std::string_view body, std::vector<MendedRecord>& mended);
tl::expected<WpUser, std::string> decode_user(std::string_view body, std::vector<MendedRecord>& mended);
// The `id` of each item of a listing reply, in order (the other members are not read).
tl::expected<std::vector<std::int64_t>, std::string> decode_id_list(std::string_view body);
// The reply of item `id`'s edit-context read (which names the item by the request, not by a member read).
tl::expected<WpContentResponse, std::string> decode_content_response(std::string_view body, std::int64_t id,
                                                                     std::vector<MendedRecord>& mended);

}  // namespace wp
}  // namespace orvane
