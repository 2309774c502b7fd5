// An author's account saves through WordPress's filter of allowed post markup: against a real WordPress, the
// author's own posts whose content an administrator stored with markup that filter removes (an iframe, a
// script, a form, an onclick, an inline style with position, an inline svg; in classic content and in a Custom
// HTML block; and inside block attributes: a FAQ block's JSON, a custom block's string attribute) are refused by
// the preview, the single apply and the batch before anything is written, and keep their content byte for byte.
// The author's plain post, and the same posts through an editor's account, take their link with one write that
// changes nothing else. Answers a plugin took the links out of claim nothing of the account. And the rule's lists
// hold, entry by entry, against WordPress's own filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analyzer/allowed_post_markup.hpp"
#include "live/live_wordpress.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/sites.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using nlohmann::json;

struct Shape {
  std::string markup;   // what the administrator stored beside the prose
  std::string removed;  // how the refusal names it
};

const std::vector<Shape> kShapes = {
    {"<iframe src=\"https://www.openstreetmap.org/export/embed.html?bbox=1,2,3,4\" width=\"425\"></iframe>",
     "an iframe"},
    {"<script>window.orvaneMapReady = true;</script>", "a script"},
    {"<form action=\"/search\" method=\"get\"><input type=\"text\" name=\"s\"></form>", "a form"},
    {"<button onclick=\"window.print()\">Print this route</button>", "an onclick attribute"},
    {"<div style=\"position: sticky; top: 0\">Route overview</div>", "the style property position"},
    {"<svg width=\"16\" height=\"16\" viewBox=\"0 0 16 16\"><circle cx=\"8\" cy=\"8\" r=\"6\"/></svg>", "an svg"},
};

// Markup in block attributes, where JSON writes it \u003c...\u003e: WordPress's save filters every string
// of them as it filters the content.
const std::vector<Shape> kAttributeShapes = {
    {"<!-- wp:yoast/faq-block {\"questions\":[{\"id\":\"faq-1\",\"jsonQuestion\":\"Where?\",\"jsonAnswer\":"
     "\"Our video: \\u003ciframe src=\\u0022https://www.youtube.com/embed/x\\u0022\\u003e\\u003c/iframe\\u003e\"}]} "
     "-->\n<div class=\"schema-faq wp-block-yoast-faq-block\"><p>Where? Our video.</p></div>\n"
     "<!-- /wp:yoast/faq-block -->",
     "an iframe in the attributes of the block yoast/faq-block"},
    {"<!-- wp:acme/embed-code {\"code\":\"\\u003cscript\\u003ewindow.orvaneMapReady = true;\\u003c/script\\u003e\"} /-->",
     "a script in the attributes of the block acme/embed-code"},
    {"<!-- wp:acme/call-to-action {\"button\":\"\\u003cbutton onclick=\\u0022window.print()\\u0022\\u003ePrint"
     "\\u003c/button\\u003e\"} /-->",
     "an onclick attribute in the attributes of the block acme/call-to-action"},
};

std::string attributes_block(const Shape& shape) {
  return "<!-- wp:paragraph -->\n<p>Good trail shoes keep the route pleasant.</p>\n<!-- /wp:paragraph -->\n\n" +
         shape.markup;
}

std::string classic(const Shape& shape) {
  return "<p>Good trail shoes keep the route pleasant.</p>\n" + shape.markup + "\n<p>Pack water as well.</p>";
}

std::string block(const Shape& shape) {
  return "<!-- wp:paragraph -->\n<p>Good trail shoes keep the route pleasant.</p>\n<!-- /wp:paragraph -->\n\n"
         "<!-- wp:html -->\n" +
         shape.markup + "\n<!-- /wp:html -->";
}

// `html` with its first "trail shoes" inside `link_open` ... "</a>".
std::string with_link(std::string html, const std::string& keyword, const std::string& linked) {
  html.replace(html.find(keyword), keyword.size(), linked);
  return html;
}

class FilteredMarkupLive : public testing::LiveWordPressFixture {
 protected:
  struct Account {
    std::string login;
    std::string password;
    std::int64_t id = 0;
  };

  Account make_user(const std::string& login, const std::string& role) {
    auto user = rest(admin(), "POST", "/wp-json/wp/v2/users",
                     {{"username", login}, {"email", login + "@example.com"}, {"password", "Pass-" + login + "-123!"},
                      {"roles", {role}}});
    Account account{login, "", user.value("id", std::int64_t{0})};
    auto key = rest(admin(), "POST", "/wp-json/wp/v2/users/" + std::to_string(account.id) + "/application-passwords",
                    {{"name", "orvane-" + login}});
    account.password = key.value("password", "");
    return account;
  }

  // A post the administrator stores (unfiltered) in the name of `author`.
  std::int64_t store_as_admin(const std::string& title, const std::string& html, std::int64_t author) {
    return rest(admin(), "POST", "/wp-json/wp/v2/posts",
                {{"title", title}, {"content", html}, {"status", "publish"}, {"author", author}})
        .value("id", std::int64_t{-1});
  }

  std::size_t revisions(std::int64_t id) {
    auto list = rest(admin(), "GET", "/wp-json/wp/v2/posts/" + std::to_string(id) + "/revisions?per_page=100&_fields=id");
    return list.is_array() ? list.size() : 0;
  }

  // The site of `account` in `app`, crawled.
  std::string crawled_site(testing::AppFixture& app, const Account& account) {
    auto added = app.call("add_site", json{{"request", {{"name", account.login}, {"url", base()},
                                                        {"username", account.login},
                                                        {"app_password", account.password}}}});
    EXPECT_TRUE(added.ok) << added.error();
    if (!added.ok) return {};
    const std::string site = added.value["id"];
    auto crawled = app.call("crawl_site", json{{"siteId", site}});
    EXPECT_TRUE(crawled.ok) << crawled.error();
    return site;
  }

  static std::string seed(testing::AppFixture& app, const std::string& site, std::int64_t source,
                          std::int64_t target) {
    Opportunity row;
    row.id = "opp-" + std::to_string(source);
    row.site_id = site;
    row.source_post_id = source;
    row.target_post_id = target;
    row.keyword = "trail shoes";
    row.score = 0.8;
    row.status = "approved";
    row.created_at = "2024-01-01T00:00:00Z";
    EXPECT_TRUE(insert_opportunity(*app.state->db, row));
    return row.id;
  }

  std::string status_of(testing::AppFixture& app, const std::string& id) {
    auto row = get_opportunity(*app.state->db, id);
    return row && *row ? (*row)->status : std::string("?");
  }
};

TEST_F(FilteredMarkupLive, AnAuthorsPostsWithMarkupTheFilterRemovesAreRefusedBeforeAnyWrite) {
  const auto author = make_user("routeauthor", "author");
  const auto editor = make_user("routeeditor", "editor");
  ASSERT_FALSE(author.password.empty());
  ASSERT_FALSE(editor.password.empty());
  const auto target = store_as_admin("Trail shoes guide", "<p>How to choose trail shoes for rough ground.</p>", 1);
  ASSERT_GT(target, 0);
  const std::string link_open = "<a href=\"" + rest("GET", "/wp-json/wp/v2/posts/" + std::to_string(target)).value("link", "") + "\">";

  struct Seeded {
    std::int64_t id = 0;
    std::string html;
    std::string removed;  // empty: the plain post
  };
  std::vector<Seeded> posts;
  for (const Shape& shape : kShapes) {
    posts.push_back({store_as_admin("Route classic " + shape.removed, classic(shape), author.id), classic(shape),
                     shape.removed});
    posts.push_back({store_as_admin("Route block " + shape.removed, block(shape), author.id), block(shape),
                     shape.removed});
  }
  for (const Shape& shape : kAttributeShapes)
    posts.push_back({store_as_admin("Route attributes " + shape.removed, attributes_block(shape), author.id),
                     attributes_block(shape), shape.removed});
  const std::string plain = "<!-- wp:paragraph -->\n<p>Good trail shoes keep the route pleasant &amp; dry.</p>\n"
                            "<!-- /wp:paragraph -->";
  posts.push_back({store_as_admin("Route plain", plain, author.id), plain, ""});
  for (const auto& post : posts) {
    ASSERT_GT(post.id, 0);
    ASSERT_EQ(read_post(post.id).first, post.html) << "the administrator's save kept it whole";
  }

  // The author: preview, then each single apply, then all of them as one batch.
  testing::AppFixture app;
  const std::string site = crawled_site(app, author);
  ASSERT_FALSE(site.empty());
  std::vector<std::string> ids;
  std::vector<std::size_t> revisions_before;
  for (const auto& post : posts) {
    ids.push_back(seed(app, site, post.id, target));
    revisions_before.push_back(revisions(post.id));
  }
  auto refusal = [&](const Seeded& post) {
    return "WordPress would remove other markup of this post (" + post.removed +
           ") when the account routeauthor saves it, because that account lacks the unfiltered_html capability. "
           "Nothing was written. Apply it through an administrator's or an editor's account.";
  };
  for (std::size_t i = 0; i + 1 < posts.size(); ++i) {
    SCOPED_TRACE(posts[i].html);
    auto preview = app.call("preview_opportunity_apply", json{{"opportunityId", ids[i]}});
    ASSERT_TRUE(preview.ok) << preview.error();
    EXPECT_FALSE(preview.value["can_apply"].get<bool>());
    EXPECT_EQ(preview.value["error"], refusal(posts[i]));
    auto applied = app.call("apply_opportunity", json{{"opportunityId", ids[i]}});
    ASSERT_TRUE(applied.ok) << applied.error();
    EXPECT_FALSE(applied.value["success"].get<bool>());
    EXPECT_EQ(applied.value["message"], refusal(posts[i]));
    EXPECT_EQ(status_of(app, ids[i]), "approved");
  }
  auto batch = app.call("apply_opportunities_batch", json{{"opportunityIds", ids}});
  ASSERT_TRUE(batch.ok) << batch.error();
  EXPECT_EQ(batch.value["succeeded"], 1);
  EXPECT_EQ(batch.value["failed"], static_cast<int>(posts.size()) - 1);
  for (std::size_t i = 0; i < posts.size(); ++i) {
    SCOPED_TRACE(posts[i].html);
    const auto& result = batch.value["results"][i];
    const auto raw = read_post(posts[i].id).first;
    if (posts[i].removed.empty()) {
      EXPECT_EQ(result["message"], "Link applied successfully");
      EXPECT_EQ(raw, with_link(posts[i].html, "trail shoes", link_open + "trail shoes</a>"));
      EXPECT_EQ(revisions(posts[i].id), revisions_before[i] + 1);
      continue;
    }
    EXPECT_EQ(result["message"], refusal(posts[i]));
    EXPECT_EQ(raw, posts[i].html) << "nothing was written";
    EXPECT_EQ(revisions(posts[i].id), revisions_before[i]);
    EXPECT_EQ(status_of(app, ids[i]), "approved");
  }

  // The editor's account saves as written: the same posts take their link, with nothing else changed.
  testing::AppFixture editor_app;
  const std::string editor_site = crawled_site(editor_app, editor);
  ASSERT_FALSE(editor_site.empty());
  std::vector<std::string> editor_ids;
  for (std::size_t i = 0; i + 1 < posts.size(); ++i) {
    editor_ids.push_back(seed(editor_app, editor_site, posts[i].id, target));
    auto preview = editor_app.call("preview_opportunity_apply", json{{"opportunityId", editor_ids.back()}});
    ASSERT_TRUE(preview.ok) << preview.error();
    EXPECT_TRUE(preview.value["can_apply"].get<bool>()) << preview.value.dump();
  }
  auto edited = editor_app.call("apply_opportunities_batch", json{{"opportunityIds", editor_ids}});
  ASSERT_TRUE(edited.ok) << edited.error();
  for (std::size_t i = 0; i + 1 < posts.size(); ++i) {
    SCOPED_TRACE(posts[i].html);
    EXPECT_EQ(edited.value["results"][i]["message"], "Link applied successfully");
    EXPECT_EQ(read_post(posts[i].id).first,
              with_link(posts[i].html, "trail shoes", link_open + "trail shoes</a>"));
    EXPECT_EQ(revisions(posts[i].id), revisions_before[i] + 1);
  }

  // A plugin takes the links out of the REST answers of an administrator: WordPress did not say whether the
  // account's saves are filtered. No text claims it lacks the capability; the plain post applies.
  const auto trimmed = make_user("nolinksadmin", "administrator");
  ASSERT_FALSE(trimmed.password.empty());
  const auto map = classic(kShapes[0]);
  const auto trimmed_map = store_as_admin("Trimmed map", map, trimmed.id);
  const auto trimmed_plain = store_as_admin("Trimmed plain", plain, trimmed.id);
  testing::AppFixture trimmed_app;
  const std::string trimmed_site = crawled_site(trimmed_app, trimmed);
  ASSERT_FALSE(trimmed_site.empty());
  EXPECT_EQ(*get_site_saves_unfiltered_html(*trimmed_app.state->db, trimmed_site), std::nullopt);
  const std::vector<std::string> trimmed_ids = {seed(trimmed_app, trimmed_site, trimmed_map, target),
                                                seed(trimmed_app, trimmed_site, trimmed_plain, target)};
  const std::size_t map_revisions = revisions(trimmed_map);
  const std::string unknown =
      "WordPress did not say whether it saves the markup of the account nolinksadmin as written (its answer carried "
      "no links), and if that account lacks the unfiltered_html capability, WordPress would remove other markup of "
      "this post (an iframe) when it saves it. Nothing was written. Apply it through an administrator's or an "
      "editor's account.";
  auto trimmed_preview = trimmed_app.call("preview_opportunity_apply", json{{"opportunityId", trimmed_ids[0]}});
  ASSERT_TRUE(trimmed_preview.ok) << trimmed_preview.error();
  EXPECT_EQ(trimmed_preview.value.dump().find("lacks the unfiltered_html"), std::string::npos);
  auto trimmed_single = trimmed_app.call("apply_opportunity", json{{"opportunityId", trimmed_ids[0]}});
  ASSERT_TRUE(trimmed_single.ok) << trimmed_single.error();
  EXPECT_EQ(trimmed_single.value["message"], unknown);
  auto trimmed_batch = trimmed_app.call("apply_opportunities_batch", json{{"opportunityIds", trimmed_ids}});
  ASSERT_TRUE(trimmed_batch.ok) << trimmed_batch.error();
  EXPECT_EQ(trimmed_batch.value["results"][0]["message"], unknown);
  EXPECT_EQ(trimmed_batch.value["results"][1]["message"], "Link applied successfully");
  EXPECT_EQ(read_post(trimmed_map).first, map);
  EXPECT_EQ(revisions(trimmed_map), map_revisions);
  EXPECT_EQ(read_post(trimmed_plain).first, with_link(plain, "trail shoes", link_open + "trail shoes</a>"));
}

// Every entry of the rule's lists and of WordPress's own (each element with its attributes, the global ones,
// each protocol, style property, property that takes url(...) or a gradient, and each address attribute), held
// against WordPress's filter in two requests: a fragment the rule keeps comes back from wp_kses_post unchanged,
// and one it refuses does not. An entry missing from a list makes the rule refuse what WordPress keeps; one too
// many makes it keep what WordPress drops.
TEST_F(FilteredMarkupLive, TheAllowedMarkupListsHoldAgainstWordPressesOwnFilter) {
  const auto wordpress = rest("POST", "/wp-json/orvane-test/v1/kses", json{{"fragments", json::array()}});
  ASSERT_TRUE(wordpress.contains("elements")) << wordpress.dump();
  EXPECT_TRUE(wordpress.value("version", "").starts_with(std::string(analyzer::kAllowedPostMarkupVersion) + "."))
      << wordpress.value("version", "");
  const auto& lists = analyzer::allowed_post_markup_lists();
  // Both sides' entries, joined.
  std::map<std::string, std::set<std::string>> elements;
  for (const auto& [tag, own] : lists.elements) {
    auto& attributes = elements[std::string(tag)];
    for (std::string_view a : own) attributes.insert(std::string(a));
    for (std::string_view a : lists.global_attributes) attributes.insert(std::string(a));
    attributes.insert("data-*");
  }
  for (const auto& [tag, attributes] : wordpress["elements"].items())
    for (const auto& a : attributes) elements[tag].insert(a.get<std::string>());
  const auto joined = [](const std::vector<std::string_view>& ours, const json& theirs) {
    std::set<std::string> out(ours.begin(), ours.end());
    for (const auto& entry : theirs) out.insert(entry.get<std::string>());
    return out;
  };
  const auto protocols = joined(lists.protocols, wordpress["protocols"]);
  auto properties = joined(lists.style_properties, wordpress["style_properties"]);
  for (std::string_view p : lists.url_properties) properties.insert(std::string(p));
  for (std::string_view p : lists.gradient_properties) properties.insert(std::string(p));
  const auto addresses = joined(lists.address_attributes, wordpress["uri_attributes"]);

  std::vector<std::string> fragments;
  const auto element = [](const std::string& tag, const std::string& attributes) {
    return "<" + tag + attributes + ">x</" + tag + ">";
  };
  for (const auto& [tag, attributes] : elements) {
    if (tag == "object") continue;  // the rule never keeps it: WordPress admits PDF files only, by a check of its own
    fragments.push_back(element(tag, ""));
    for (const std::string& attribute : attributes) {
      if (attribute == "download") {
        fragments.push_back(element(tag, " download"));
      } else if (attribute == "data-*") {
        fragments.push_back(element(tag, " data-orvane-x=\"1\""));
      } else {
        fragments.push_back(element(tag, " " + attribute + "=\"" + (attribute == "style" ? "color: red" : "x") + "\""));
        if (addresses.count(attribute)) fragments.push_back(element(tag, " " + attribute + "=\"javascript:x\""));
      }
    }
  }
  for (const std::string& protocol : protocols) fragments.push_back(element("a", " href=\"" + protocol + ":x\""));
  for (std::string property : properties) {
    if (property == "--*") property = "--orvane-accent";  // WordPress's entry for custom properties
    fragments.push_back(element("span", " style=\"" + property + ": inherit\""));
    fragments.push_back(element("span", " style=\"" + property + ": url(https://example.com/a.png)\""));
    fragments.push_back(element("span", " style=\"" + property + ": linear-gradient(red, blue)\""));
  }
  // What the rule refuses, for the filter to be seen refusing too.
  for (const char* refused : {"<iframe src=\"https://example.com/\"></iframe>", "<span onclick=\"x()\">x</span>",
                              "<span style=\"position: absolute\">x</span>", "<a href=\"javascript:x\">x</a>",
                              "<span data-X=\"1\">x</span>"})
    fragments.push_back(refused);

  auto answer = rest("POST", "/wp-json/orvane-test/v1/kses", json{{"fragments", fragments}});
  const auto& filtered = answer["filtered"];
  ASSERT_EQ(filtered.size(), fragments.size()) << answer.dump();
  std::size_t refusals = 0;
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    const auto verdict = analyzer::markup_removed_by_post_filter(fragments[i]);
    const bool kept = filtered[i].get<std::string>() == fragments[i];
    refusals += verdict ? 1 : 0;
    EXPECT_EQ(kept, !verdict) << fragments[i] << " -> " << filtered[i].get<std::string>()
                              << (verdict ? " (the rule: " + verdict->what + ")" : std::string(" (the rule keeps it)"));
  }
  EXPECT_GT(refusals, 5u);
  // The address attributes no allowed element takes change no verdict: they are held as a list.
  std::set<std::string> rule_addresses(lists.address_attributes.begin(), lists.address_attributes.end());
  EXPECT_EQ(rule_addresses, joined({}, wordpress["uri_attributes"]));
}

}  // namespace
}  // namespace orvane
