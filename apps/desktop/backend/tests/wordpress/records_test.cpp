#include "wordpress/records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "wordpress/plugin_records.hpp"

namespace orvane {
namespace {

using nlohmann::json;

const char* kPost = R"({"id":7,"modified_gmt":"2024-01-01T00:00:00","type":"post","link":"https://s/p/",
  "title":{"rendered":"T"},"content":{"rendered":"<p>x</p>"},"guid":{"rendered":"ignored"},"ID":"skip"})";

tl::expected<WpPost, std::string> post_from(const std::string& text) {
  auto v = wp::parse_strict_json(text);
  if (!v) return tl::unexpected(v.error());
  return wp::read_post(*v);
}

json with(const char* base, const std::string& key, json value) {
  auto j = json::parse(base);
  j[key] = std::move(value);
  return j;
}

json without(const char* base, const std::string& key) {
  auto j = json::parse(base);
  j.erase(key);
  return j;
}

TEST(WpPostReader, DefaultsAndOptionals) {
  auto p = post_from(kPost);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->id, 7);
  EXPECT_EQ(p->date, "");
  EXPECT_EQ(p->slug, "");
  EXPECT_EQ(p->author, 0);
  EXPECT_FALSE(p->excerpt);
  EXPECT_FALSE(p->categories);
  EXPECT_FALSE(p->tags);
  EXPECT_FALSE(p->content.is_protected);
  EXPECT_FALSE(p->content.raw);

  auto e = wp::read_post(with(kPost, "excerpt", nullptr));
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->excerpt);
  auto negative = wp::read_post(with(kPost, "id", -3));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->id, -3);
  auto prot = wp::read_post(with(kPost, "content", {{"rendered", ""}, {"protected", true}, {"raw", nullptr}}));
  ASSERT_TRUE(prot);
  EXPECT_TRUE(prot->content.is_protected);
  EXPECT_FALSE(prot->content.raw);
  auto cats = wp::read_post(with(kPost, "categories", {1, 2}));
  ASSERT_TRUE(cats);
  EXPECT_EQ(cats->categories->size(), 2u);
}

TEST(WpPostReader, Failures) {
  for (const char* key : {"modified_gmt", "type", "link", "title", "content", "id"})
    EXPECT_FALSE(wp::read_post(without(kPost, key))) << key;
  const std::pair<const char*, json> bad[] = {
      {"author", nullptr},
      {"date", nullptr},
      {"title", "plain"},
      {"id", "7"},
      {"id", 7.5},
      {"id", 18446744073709551615ull},
      {"content", {{"rendered", "x"}, {"protected", nullptr}}},
      {"categories", {"a"}},
  };
  for (const auto& [key, value] : bad) EXPECT_FALSE(wp::read_post(with(kPost, key, value))) << key << value.dump();

  EXPECT_FALSE(post_from(R"({"id":1,"id":2,"modified_gmt":"","type":"post","link":"","title":{"rendered":""},"content":{"rendered":""}})"));
  EXPECT_FALSE(post_from(std::string(kPost) + " x"));
  EXPECT_FALSE(post_from(""));
  EXPECT_FALSE(post_from("1e2"));
}

TEST(WpPostReader, PositionalForm) {
  auto p = post_from(R"([5,"d","dg","m","mg","s","publish","page","l",{"rendered":"T"},["C"]])");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->id, 5);
  EXPECT_EQ(p->type, "page");
  EXPECT_EQ(p->content.rendered, "C");
  EXPECT_FALSE(post_from(R"([5,"d","dg","m"])"));
  EXPECT_FALSE(post_from(R"([5,"d","dg","m","mg","s","publish","page","l",{"rendered":"T"},["C"],null,1,null,null,"extra"])"));
}

TEST(WpPostReader, ListFailsWhole) {
  auto good = json::parse(kPost);
  EXPECT_EQ(wp::read_post_list(json::array({good, good}))->size(), 2u);
  EXPECT_FALSE(wp::read_post_list(json::array({good, without(kPost, "link")})));
  EXPECT_TRUE(wp::read_post_list(json::array())->empty());
  EXPECT_FALSE(wp::read_post_list(good));
}

// WordPress adds the relation to an edit-context reply's links exactly when the account may save unfiltered
// markup; `_fields` that keep only that relation leave an empty PHP array ([]) where it is missing. An item read
// with its whole `_links` always has some (its own), so none at all says nothing of the account.
TEST(WpPostReader, UnfilteredHtmlRelationOfTheLinks) {
  struct Case {
    json links;  // null: no `_links` member
    std::optional<bool> post;
    std::optional<bool> content;
  };
  const json href = json::array({{{"href", "https://s/wp-json/wp/v2/posts/7"}}});
  const std::vector<Case> cases = {
      {nullptr, std::nullopt, std::nullopt},
      {json::array(), false, std::nullopt},
      {json::object(), false, std::nullopt},
      {json{{"self", href}}, false, false},
      {json{{"self", href}, {"wp:action-unfiltered-html", href}}, true, true},
      {json{{"https://api.w.org/action-unfiltered-html", href}}, true, true},
      {json{{"wp:action-publish", href}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.links.dump());
    auto post = json::parse(kPost);
    auto content = json{{"content", {{"raw", "x"}, {"rendered", "x"}}}, {"status", "publish"}};
    if (!c.links.is_null()) {
      post["_links"] = c.links;
      content["_links"] = c.links;
    }
    auto read = wp::read_post(post);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->unfiltered_html, c.post);
    auto edit = wp::read_content_response(content);
    ASSERT_TRUE(edit) << edit.error();
    EXPECT_EQ(edit->unfiltered_html, c.content);
  }
}

TEST(WpUserReader, NameRequired) {
  auto u = wp::read_user(json::parse(R"({"id":1,"name":""})"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->name, "");
  EXPECT_FALSE(wp::read_user(json::parse(R"({"id":1})")));
}

TEST(PluginRecords, CheckResponse) {
  auto empty = wp::read_plugin_check(json::object());
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->ok);
  EXPECT_FALSE(empty->plugin_version);
  EXPECT_FALSE(empty->capabilities.supports_bricks);
  auto full = wp::read_plugin_check(json::parse(
      R"({"ok":true,"plugin_version":"1.2","capabilities":{"supports_bricks":true,"beaver_detected":true,"x":1},"more":[]})"));
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->capabilities.supports_bricks);
  EXPECT_TRUE(full->capabilities.beaver_detected);
  EXPECT_FALSE(wp::read_plugin_check(json::parse(R"({"capabilities":null})")));
  EXPECT_FALSE(wp::read_plugin_check(json::parse(R"({"ok":"true"})")));
  // A repeated key that the record reads fails the record (repeats in skipped members do not).
  EXPECT_FALSE(wp::read_plugin_check(wp::parse_strict_json(R"({"ok":true,"ok":false})").value()));
}

TEST(PluginRecords, BuilderContent) {
  auto minimal = wp::read_builder_content(json::parse(R"({"post_id":3,"builder":"elementor"})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->plain_text, "");
  EXPECT_EQ(minimal->word_count, 0);
  EXPECT_TRUE(minimal->elements.empty());
  EXPECT_FALSE(wp::read_builder_content(json::parse(R"({"post_id":3})")));
  EXPECT_FALSE(wp::read_builder_content(json::parse(R"({"builder":"x"})")));
  EXPECT_FALSE(wp::read_builder_content(json::parse(R"({"post_id":3,"builder":"x","word_count":2147483648})")));
  auto els = wp::read_builder_content(
      json::parse(R"({"post_id":3,"builder":"x","elements":[{"id":"a","type":"heading","text":"Hi"},["b"]]})"));
  ASSERT_TRUE(els);
  ASSERT_EQ(els->elements.size(), 2u);
  EXPECT_EQ(els->elements[1].id, "b");
}

TEST(PluginRecords, InsertLink) {
  auto r = wp::read_insert_link(json::parse(R"({"success":false,"inserted_at":null})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->success);
  EXPECT_FALSE(r->inserted_at);
  EXPECT_FALSE(r->post_id);
  auto ok = wp::read_insert_link(json::parse(R"({"success":true,"inserted_at":{"element_id":"e1"},"post_id":9})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->inserted_at->element_id, "e1");
  EXPECT_EQ(*ok->post_id, 9);
}

}  // namespace
}  // namespace orvane
