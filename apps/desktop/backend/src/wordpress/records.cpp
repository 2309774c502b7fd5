/*
 * Decodes WordPress REST bodies into records, tolerating damaged text but not damaged structure.
 * The decode functions first mend ill-formed strings, then parse the result strictly, then hand
 * the tree to a reader that checks fields and types. Once a record has been read, those that
 * report mending file the repairs under its id, so a body that fails leaves the caller's list
 * untouched. Readers stop at an error and return its text; a list is accepted whole or not at all.
 */
#include "wordpress/records.hpp"

#include <algorithm>

#include "base/json_text_repair.hpp"
#include "base/strict_json.hpp"

namespace orvane::wp {

namespace {

using nlohmann::json;
using strict_json::FieldSet;

// The message goes to `error` and the result is empty, which lets read_post record the nested
// failure on its own field set.
std::optional<WpTitle> read_title(const json& v, std::string& error) {
  FieldSet f(v, {"rendered"}, "struct WpTitle");
  WpTitle t{f.required_text(0)};
  if (!f.ok()) {
    error = f.error();
    return std::nullopt;
  }
  return t;
}

std::optional<WpContent> read_content(const json& v, std::string& error) {
  FieldSet f(v, {"rendered", "raw", "protected"}, "struct WpContent");
  WpContent c;
  c.rendered = f.required_text(0);
  c.raw = f.optional_text(1);
  c.is_protected = f.default_bool(2);
  if (!f.ok()) {
    error = f.error();
    return std::nullopt;
  }
  return c;
}

// The `_links` member of an object reply, read apart from its fields (the record's positional form has none);
// none when absent or repeated.
const json* links_of(const json& value) {
  if (!value.is_object()) return nullptr;
  auto it = value.find("_links");
  return it == value.end() || it->is_discarded() ? nullptr : &*it;
}

// Notes the member of `record` that a repair lies in.
void note_repair(std::vector<MendedRecord>& mended, std::int64_t record, const JsonStringRepair& repair) {
  // Several repairs in one record share an entry, and a member is listed once. Two repairs under
  // the content of post 12, one in `rendered` and one in `raw`, give a single entry for 12 with
  // the field "content".
  auto entry = std::find_if(mended.begin(), mended.end(), [&](const MendedRecord& m) { return m.id == record; });
  if (entry == mended.end()) entry = mended.insert(mended.end(), MendedRecord{record, {}});
  const std::string field = repair.keys.empty() ? std::string() : repair.keys.front();
  if (std::find(entry->fields.begin(), entry->fields.end(), field) == entry->fields.end()) entry->fields.push_back(field);
}

// The body as read lossily (`repaired` keeps the mended text alive while the tree is built).
tl::expected<json, std::string> parse_lossy(std::string_view body, std::optional<RepairedJson>& repaired) {
  repaired = repair_json_strings(body);
  // When nothing needed mending, the original body is parsed directly.
  return parse_strict_json(repaired ? std::string_view(repaired->text) : body);
}

}  // namespace

// Either spelling of the relation is enough, since a reply may carry the compact or the full form.
bool unfiltered_html_link(const json& links) {
  // A PHP array left empty by `_fields` comes as [].
  return links.is_object() && (links.contains(kUnfilteredHtmlRelation) || links.contains(kUnfilteredHtmlRelationUri));
}

std::optional<bool> unfiltered_html_answer(const json& reply) {
  const json* links = links_of(reply);
  // An empty `_links`, whether {} or [], says nothing about the account, so the answer is unknown.
  // Links that are present but lack the relation, such as a lone "self", give false.
  if (!links || !links->is_object() || links->empty()) return std::nullopt;
  return unfiltered_html_link(*links);
}

tl::expected<json, std::string> parse_strict_json(std::string_view body) { return strict_json::parse_value(body); }

tl::expected<WpPost, std::string> read_post(const json& value) {
  FieldSet f(value,
             {"id", "date", "date_gmt", "modified", "modified_gmt", "slug", "status", "type", "link", "title",
              "content", "excerpt", "author", "categories", "tags"},
             "struct WpPost");
  WpPost p;
  p.id = f.required_i64(0);
  p.date = f.default_text(1);
  p.date_gmt = f.default_text(2);
  p.modified = f.default_text(3);
  p.modified_gmt = f.required_text(4);
  p.slug = f.default_text(5);
  p.status = f.default_text(6);
  p.type = f.required_text(7);
  p.link = f.required_text(8);
  std::string nested;
  // Nested members are read only while no error stands, so an earlier failure is not replaced by a
  // later one.
  if (f.ok()) {
    if (!f.raw(9)) {
      f.fail("missing field `title`");
    } else if (auto t = read_title(*f.raw(9), nested)) {
      p.title = std::move(*t);
    } else {
      f.fail(nested);
    }
  }
  if (f.ok()) {
    if (!f.raw(10)) {
      f.fail("missing field `content`");
    } else if (auto c = read_content(*f.raw(10), nested)) {
      p.content = std::move(*c);
    } else {
      f.fail(nested);
    }
  }
  // The excerpt may be missing or null, but when given it must be as complete as the content,
  // including its `rendered` text.
  if (f.ok() && f.raw(11) && !f.raw(11)->is_null()) {
    if (auto c = read_content(*f.raw(11), nested)) {
      p.excerpt = std::move(*c);
    } else {
      f.fail(nested);
    }
  }
  p.author = f.default_i64(12);
  p.categories = f.optional_i64_list(13);
  p.tags = f.optional_i64_list(14);
  // This calls the plain link test, not unfiltered_html_answer: an empty `_links` gives false
  // here, and only a reply without the member leaves the value unset.
  if (const json* links = links_of(value)) p.unfiltered_html = unfiltered_html_link(*links);
  if (!f.ok()) return tl::unexpected(f.error());
  return p;
}

tl::expected<std::vector<WpPost>, std::string> read_post_list(const json& value) {
  if (!value.is_array()) return tl::unexpected(std::string("invalid type: ") + value.type_name() + ", expected a sequence");
  std::vector<WpPost> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // A single unreadable post fails the list. Since none is skipped, positions in the result
    // match positions in the reply, which decode_post_list relies on.
    auto post = read_post(item);
    if (!post) return tl::unexpected(post.error());
    out.push_back(std::move(*post));
  }
  return out;
}

tl::expected<WpContentResponse, std::string> read_content_response(const json& value) {
  FieldSet f(value, {"content", "status", "id", "modified_gmt"}, "struct WpContentResponse");
  // `content` is the one member that must be there; this check also guards the dereference of its
  // pointer below.
  if (f.ok() && !f.raw(0)) f.fail("missing field `content`");
  auto status = f.optional_text(1);
  auto id = f.optional_i64(2);
  auto modified_gmt = f.optional_text(3);
  if (!f.ok()) return tl::unexpected(f.error());
  // Not read through read_content, which requires `rendered`: here either form may be missing and
  // its absence is kept.
  FieldSet c(*f.raw(0), {"rendered", "raw", "protected"}, "struct WpContent");
  WpEditContent content;
  content.rendered = c.optional_text(0);
  content.raw = c.optional_text(1);
  content.is_protected = c.default_bool(2);
  if (!c.ok()) return tl::unexpected(c.error());
  // The values follow the struct's declaration order, which differs from the key list above: the
  // links answer sits between status and id.
  return WpContentResponse{std::move(content), std::move(status), unfiltered_html_answer(value), id,
                           std::move(modified_gmt)};
}

// Only the id and name are required; the other texts may be missing.
tl::expected<WpUser, std::string> read_user(const json& value) {
  FieldSet f(value, {"id", "name", "url", "description", "link", "slug"}, "struct WpUser");
  WpUser u;
  u.id = f.required_i64(0);
  u.name = f.required_text(1);
  u.url = f.default_text(2);
  u.description = f.default_text(3);
  u.link = f.default_text(4);
  u.slug = f.default_text(5);
  if (!f.ok()) return tl::unexpected(f.error());
  return u;
}

tl::expected<std::vector<WpPost>, std::string> decode_post_list(std::string_view body, std::vector<MendedRecord>& mended) {
  std::optional<RepairedJson> repaired;
  auto value = parse_lossy(body, repaired);
  if (!value) return tl::unexpected(value.error());
  auto items = read_post_list(*value);
  if (!items || !repaired) return items;
  // The repair's element index picks the post: index 2 files it under the third post's id. Repairs
  // that belong to no item are passed over.
  for (const auto& repair : repaired->repairs)
    if (repair.element && *repair.element < items->size()) note_repair(mended, (*items)[*repair.element].id, repair);
  return items;
}

// Mending still happens, so a damaged text elsewhere in an item does not cost the listing, but the
// repairs are not reported.
tl::expected<std::vector<std::int64_t>, std::string> decode_id_list(std::string_view body) {
  std::optional<RepairedJson> repaired;
  auto value = parse_lossy(body, repaired);
  if (!value) return tl::unexpected(value.error());
  if (!value->is_array()) return tl::unexpected(std::string("expected an array of items"));
  std::vector<std::int64_t> ids;
  for (const auto& item : *value) {
    // The object and key tests come first because indexing a constant JSON value by a missing key
    // is undefined. A quoted id such as "12" is refused, and one bad item fails the whole list.
    if (!item.is_object() || !item.contains("id") || !item["id"].is_number_integer())
      return tl::unexpected(std::string("an item without an integer id"));
    ids.push_back(item["id"].get<std::int64_t>());
  }
  return ids;
}

tl::expected<WpUser, std::string> decode_user(std::string_view body, std::vector<MendedRecord>& mended) {
  std::optional<RepairedJson> repaired;
  auto value = parse_lossy(body, repaired);
  if (!value) return tl::unexpected(value.error());
  auto user = read_user(*value);
  if (!user || !repaired) return user;
  // The body is a single record, so all its repairs go under the id just read.
  for (const auto& repair : repaired->repairs) note_repair(mended, user->id, repair);
  return user;
}

tl::expected<WpContentResponse, std::string> decode_content_response(std::string_view body, std::int64_t id,
                                                                     std::vector<MendedRecord>& mended) {
  std::optional<RepairedJson> repaired;
  auto value = parse_lossy(body, repaired);
  if (!value) return tl::unexpected(value.error());
  auto content = read_content_response(*value);
  if (!content || !repaired) return content;
  // Repairs are filed under the requested id, because the reply's own id is optional and may be
  // absent.
  for (const auto& repair : repaired->repairs) note_repair(mended, id, repair);
  return content;
}

}  // namespace orvane::wp
