/*
 * Turns the companion plugin's JSON replies into records and builds the body of a link insertion.
 * Each reader names its keys in a FieldSet, pulls the fields by position in that list, and checks
 * for errors before it returns a record. Nested objects go through the file-local readers, whose
 * first error is passed up unchanged, so a caller gets a whole record or a message, never a partly
 * filled one.
 */
#include "wordpress/plugin_records.hpp"

#include "base/strict_json.hpp"

namespace orvane::wp {

namespace {

using nlohmann::json;
using strict_json::FieldSet;

// The numbers passed to the accessors are positions in the name list: 4 reads "bricks_detected",
// for example. Inserting or reordering a name shifts the fields after it, and since all ten are
// flags the compiler would not notice.
tl::expected<PluginCapabilities, std::string> read_capabilities(const json& v) {
  FieldSet f(v,
             {"supports_bricks", "supports_elementor", "supports_wpbakery", "supports_beaver", "bricks_detected",
              "elementor_detected", "wpbakery_detected", "beaver_detected", "can_edit_posts", "can_edit_pages"},
             "struct PluginCapabilities");
  PluginCapabilities c;
  c.supports_bricks = f.default_bool(0);
  c.supports_elementor = f.default_bool(1);
  c.supports_wpbakery = f.default_bool(2);
  c.supports_beaver = f.default_bool(3);
  c.bricks_detected = f.default_bool(4);
  c.elementor_detected = f.default_bool(5);
  c.wpbakery_detected = f.default_bool(6);
  c.beaver_detected = f.default_bool(7);
  c.can_edit_posts = f.default_bool(8);
  c.can_edit_pages = f.default_bool(9);
  if (!f.ok()) return tl::unexpected(f.error());
  return c;
}

tl::expected<BuilderContentElement, std::string> read_element(const json& v) {
  FieldSet f(v, {"id", "type", "text"}, "struct BuilderContentElement");
  BuilderContentElement e{f.default_text(0), f.default_text(1), f.default_text(2)};
  if (!f.ok()) return tl::unexpected(f.error());
  return e;
}

tl::expected<InsertLinkInsertedAt, std::string> read_inserted_at(const json& v) {
  FieldSet f(v, {"element_id", "type", "field"}, "struct InsertLinkInsertedAt");
  InsertLinkInsertedAt at{f.default_text(0), f.default_text(1), f.default_text(2)};
  if (!f.ok()) return tl::unexpected(f.error());
  return at;
}

}  // namespace

tl::expected<PluginCheckResponse, std::string> read_plugin_check(const json& value) {
  FieldSet f(value, {"ok", "plugin_version", "capabilities"}, "struct PluginCheckResponse");
  PluginCheckResponse r;
  r.ok = f.default_bool(0);
  r.plugin_version = f.optional_text(1);
  // Scalar errors are settled before the nested object is looked at, so they are the ones reported
  // when both are wrong.
  if (!f.ok()) return tl::unexpected(f.error());
  // Without a "capabilities" member the record keeps its defaults, which say false for both edit
  // permissions.
  if (const json* caps = f.raw(2)) {
    auto c = read_capabilities(*caps);
    if (!c) return tl::unexpected(c.error());
    r.capabilities = *c;
  }
  return r;
}

tl::expected<BuilderContentResponse, std::string> read_builder_content(const json& value) {
  FieldSet f(value, {"post_id", "builder", "plain_text", "word_count", "elements"}, "struct BuilderContentResponse");
  BuilderContentResponse r;
  // The post id and builder name are the required scalars; the text and word count may be missing.
  r.post_id = f.required_i64(0);
  r.builder = f.required_text(1);
  r.plain_text = f.default_text(2);
  r.word_count = f.default_i32(3);
  if (!f.ok()) return tl::unexpected(f.error());
  if (const json* elements = f.raw(4)) {
    // A missing list leaves the elements empty, but a member of another type, such as an object,
    // fails the reply.
    if (!elements->is_array()) return tl::unexpected(std::string("invalid type for `elements`, expected a sequence"));
    for (const auto& item : *elements) {
      auto e = read_element(item);
      // One unreadable element rejects the whole reply rather than being dropped from the list.
      if (!e) return tl::unexpected(e.error());
      r.elements.push_back(std::move(*e));
    }
  }
  return r;
}

tl::expected<InsertLinkResponse, std::string> read_insert_link(const json& value) {
  FieldSet f(value, {"success", "inserted_at", "post_id"}, "struct InsertLinkResponse");
  InsertLinkResponse r;
  r.success = f.default_bool(0);
  r.post_id = f.optional_i64(2);
  if (!f.ok()) return tl::unexpected(f.error());
  // A null location is treated like a missing one, so the reply can report its outcome without
  // saying where a link went.
  if (const json* at = f.raw(1); at && !at->is_null()) {
    auto a = read_inserted_at(*at);
    if (!a) return tl::unexpected(a.error());
    r.inserted_at = std::move(*a);
  }
  return r;
}

// nlohmann::json builds an object here, not an array, because every inner list is a pair that
// starts with a string.
nlohmann::json to_json(const InsertLinkRequest& request) {
  return {{"keyword", request.keyword}, {"target_url", request.target_url}, {"occurrence", request.occurrence}};
}

}  // namespace orvane::wp
