// Words printed by something else standing in for text WordPress never shows, on a real WordPress: a paragraph
// a render_block filter hides beside a shortcode, a synced pattern and a dynamic block that print the same words
// (or a longer sentence holding them), a shortcode that drops what it encloses across blocks beside one that
// prints it, a synced-pattern reference that carries inner HTML, and a wrapper that shows two equal paragraphs
// in reverse order, one inside a card's link (or as code). Whatever the stored forms suggest, apply
// leaves the post's raw content byte for byte as it was, and its message tells what happened: the page did not
// show the link and the post was put back, or the place was refused before anything was written (the
// reference's inner HTML, which WordPress never prints, and shapes with no certain place).
// Filters that wrap link text in markup, add tracking parameters to internal links, repeat the post's links in
// a box or print a "see also" link to the target on one render and not the other leave the link a reader sees
// where it was written, with one write, and never keep one nobody sees; so do link indicators' marks inside
// every link. The post's own link is recorded only where its page shows it, whatever a printer shows elsewhere,
// and a post saved between the write and the putting back is told where it still holds the link.
// A suggestion put back is refused when applied again, before anything is written; the row, the preview and
// apply tell it alike until the post is changed in WordPress and the site synced.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "analyzer/link_inserter.hpp"
#include "apply/write_check.hpp"
#include "live/live_wordpress.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/opportunity_put_backs.hpp"
#include "support/app_fixture.hpp"

namespace orvane {
namespace {

using nlohmann::json;

constexpr const char* kKeyword = "trail shoes";

std::string filler(const std::string& seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + seed + std::to_string(i);
  return out;
}

std::string paragraph(const std::string& text, const std::string& attrs = "") {
  return "<!-- wp:paragraph" + (attrs.empty() ? "" : " " + attrs) + " -->\n<p>" + text + "</p>\n<!-- /wp:paragraph -->\n\n";
}

std::string hidden(const std::string& text) { return paragraph(text, "{\"orvaneHidden\":true}"); }

std::string shortcode_block(const std::string& tag) {
  return "<!-- wp:shortcode -->\n" + tag + "\n<!-- /wp:shortcode -->\n\n";
}

using WrittenLinkLive = testing::LiveWordPressFixture;

TEST_F(WrittenLinkLive, ALinkThePageDoesNotShowIsPutBackAndTheMessageSaysWhy) {
  const std::string sentence = "Our trail shoes last for years.";
  const auto pattern = rest("POST", "/wp-json/wp/v2/blocks",
                            {{"title", "Tagline pattern"}, {"content", paragraph(sentence)}, {"status", "publish"}})
                           .value("id", std::int64_t{-1});
  ASSERT_GT(pattern, 0);
  const std::string ref = "{\"ref\":" + std::to_string(pattern) + "}";
  const std::string put_back = std::string(kLinkNotShown) + " " + kPutBack;
  const std::string uncertain = "Failed to insert link: " + analyzer::uncertain_place_error(kKeyword);
  const std::string never_printed = "Failed to insert link: " + analyzer::no_link_place_error(kKeyword);

  struct Case {
    std::string shape;
    std::string raw;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Hidden paragraph beside a shortcode printing its words", hidden(sentence) + shortcode_block("[orvane_tagline]"),
       put_back},
      {"Hidden paragraph beside a synced pattern of its words",
       hidden(sentence) + "<!-- wp:block " + ref + " /-->\n\n", put_back},
      {"Hidden paragraph beside a dynamic block printing its words",
       hidden(sentence) + "<!-- wp:orvane/tagline /-->\n\n", put_back},
      {"Hidden words beside a longer sentence holding them",
       hidden("Shop our trail shoes") + shortcode_block("[orvane_promo]"), put_back},
      // The keyword alone has no words of its own to place it by.
      {"Hidden keyword beside a longer sentence holding it", hidden("Trail shoes") + shortcode_block("[orvane_promo]"),
       uncertain},
      {"Dropping shortcode across blocks beside a printing one",
       shortcode_block("[orvane_note]") + paragraph(sentence) + shortcode_block("[/orvane_note]") +
           shortcode_block("[orvane_tagline]"),
       put_back},
      {"Dropped note written once beside a call to action",
       "[orvane_note]<strong>Trail shoes</strong> on sale this week[/orvane_note]\n\n[orvane_cta]\n\n", put_back},
      {"Synced-pattern reference carrying inner HTML",
       "<!-- wp:block " + ref + " -->\n" + paragraph(sentence) + "<!-- /wp:block -->\n\n", never_printed},
      {"Archives block carrying inner HTML beside a synced pattern",
       "<!-- wp:archives -->\n<p>" + sentence + "</p>\n<!-- /wp:archives -->\n\n<!-- wp:block " + ref + " /-->\n\n",
       put_back},
      {"Equal paragraphs reversed, one inside a card's link",
       "<!-- wp:orvane/flip -->\n<!-- wp:orvane/link-card {\"url\":\"#sale\"} -->\n" + paragraph(sentence) +
           "<!-- /wp:orvane/link-card -->\n\n" + paragraph(sentence) + "<!-- /wp:orvane/flip -->\n\n",
       put_back},
      {"Equal paragraphs reversed, one shown as code",
       "<!-- wp:orvane/flip -->\n<!-- wp:orvane/code-card -->\n" + paragraph(sentence) +
           "<!-- /wp:orvane/code-card -->\n\n" + paragraph(sentence) + "<!-- /wp:orvane/flip -->\n\n",
       put_back},
      // A listing that prints its text alone: the two copies no longer read alike, and no place is certain.
      {"Equal paragraphs reversed, one as a code listing",
       "<!-- wp:orvane/flip -->\n<!-- wp:orvane/snippet -->\n" + paragraph(sentence) +
           "<!-- /wp:orvane/snippet -->\n\n" + paragraph(sentence) + "<!-- /wp:orvane/flip -->\n\n",
       uncertain},
  };

  const auto guide = rest("POST", "/wp-json/wp/v2/posts",
                          {{"title", "Trail shoes guide"},
                           {"content", "<p>Grip, drop and fit decide which trail shoes suit you.</p>"},
                           {"status", "publish"}})
                         .value("id", std::int64_t{-1});
  ASSERT_GT(guide, 0);
  std::vector<std::int64_t> ids;
  std::vector<std::string> before;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string html = cases[i].raw + paragraph(filler("ridge" + std::to_string(i) + "x", 60));
    auto made = rest("POST", "/wp-json/wp/v2/posts", {{"title", cases[i].shape}, {"content", html}, {"status", "publish"}});
    ids.push_back(made.value("id", std::int64_t{-1}));
    ASSERT_GT(ids.back(), 0) << cases[i].shape;
    before.push_back(read_post(ids.back()).first);
    ASSERT_EQ(before.back(), html) << cases[i].shape;
  }

  testing::AppFixture app;
  auto added = app.call("add_site", json{{"request", {{"name", "Live written links"}, {"url", base()},
                                                      {"username", "admin"}, {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto crawled = app.call("crawl_site", json{{"siteId", site}}, std::chrono::minutes(2));
  ASSERT_TRUE(crawled.ok) << crawled.error();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.shape + " (post " + std::to_string(ids[i]) + ")");
    Opportunity row;
    row.id = "written-" + std::to_string(ids[i]);
    row.site_id = site;
    row.source_post_id = ids[i];
    row.target_post_id = guide;
    row.keyword = kKeyword;
    row.score = 0.8;
    row.status = "approved";
    row.created_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(insert_opportunity(*app.state->db, row));
    auto applied = app.call("apply_opportunity", json{{"opportunityId", row.id}});
    ASSERT_TRUE(applied.ok) << applied.error();
    EXPECT_EQ(applied.value["success"], false);
    EXPECT_EQ(applied.value["message"], c.message);
    EXPECT_EQ(read_post(ids[i]).first, before[i]) << "what was written stayed";
    EXPECT_EQ((*get_opportunity(*app.state->db, row.id))->status, "approved");
    // The put-back road was taken where the message says so, and only there.
    EXPECT_EQ(testing::logged_unshown_writes(row.id), c.message == put_back ? 1u : 0u);
    if (c.message != put_back) continue;

    // Applied again while the post holds what was put back: refused with why, and nothing is written.
    const std::string revisions = "/wp-json/wp/v2/posts/" + std::to_string(ids[i]) + "/revisions";
    const std::size_t revisions_before = rest("GET", revisions).size();
    auto again = app.call("apply_opportunity", json{{"opportunityId", row.id}});
    ASSERT_TRUE(again.ok) << again.error();
    EXPECT_EQ(again.value["success"], false);
    const std::string told = again.value["message"];
    EXPECT_TRUE(told.starts_with("The link was not kept: ")) << told;
    EXPECT_NE(told.find(kLinkNotShown), std::string::npos) << told;
    EXPECT_EQ(rest("GET", revisions).size(), revisions_before);
    EXPECT_EQ(testing::logged_unshown_writes(row.id), 1u);
    EXPECT_EQ(read_post(ids[i]).first, before[i]);
  }

  // The row, the preview and apply read a put-back alike. While the post holds what was put back, all three tell
  // it; once it is changed in WordPress and the site synced, none does, and the link is written where the page
  // shows it. A post left as it was keeps its note through the sync.
  auto row_of = [&](const std::string& id) {
    auto page = app.call("get_opportunities", json{{"siteId", site}, {"perPage", 100}});
    EXPECT_TRUE(page.ok) << page.error();
    for (const auto& item : page.value["items"])
      if (item["id"] == id) return item;
    ADD_FAILURE() << "no row " << id;
    return json();
  };
  auto preview_of = [&](const std::string& id) {
    auto preview = app.call("preview_opportunity_apply", json{{"opportunityId", id}});
    EXPECT_TRUE(preview.ok) << preview.error();
    return preview.value;
  };
  ASSERT_EQ(cases[0].message, put_back);
  ASSERT_EQ(cases[1].message, put_back);
  const std::string edited_id = "written-" + std::to_string(ids[0]);
  const std::string kept_id = "written-" + std::to_string(ids[1]);
  const json noted = row_of(edited_id);
  ASSERT_TRUE(noted["put_back_reason"].is_string()) << noted.dump();
  EXPECT_TRUE(noted["put_back_at"].is_string()) << noted.dump();
  EXPECT_EQ(preview_of(edited_id)["error"], noted["put_back_reason"]);
  auto refused = app.call("apply_opportunity", json{{"opportunityId", edited_id}});
  ASSERT_TRUE(refused.ok) << refused.error();
  EXPECT_EQ(refused.value["message"], noted["put_back_reason"]);

  const std::string edited = paragraph("Our trail shoes grip on wet rock.") + paragraph(filler("ridge0x", 60));
  rest("POST", "/wp-json/wp/v2/posts/" + std::to_string(ids[0]), {{"content", edited}});
  auto synced = app.call("crawl_site", json{{"siteId", site}}, std::chrono::minutes(2));
  ASSERT_TRUE(synced.ok) << synced.error();
  const json cleared = row_of(edited_id);
  EXPECT_TRUE(cleared["put_back_reason"].is_null()) << cleared.dump();
  EXPECT_TRUE(cleared["put_back_at"].is_null()) << cleared.dump();
  const json shown = preview_of(edited_id);
  EXPECT_EQ(shown["can_apply"], true) << shown.dump();
  auto applied = app.call("apply_opportunity", json{{"opportunityId", edited_id}});
  ASSERT_TRUE(applied.ok) << applied.error();
  EXPECT_EQ(applied.value["success"], true) << applied.value.dump();
  EXPECT_NE(read_post(ids[0]).first.find(kKeyword + std::string("</a> grip on wet rock.")), std::string::npos);
  EXPECT_EQ(row_of(edited_id)["status"], "applied");

  const json still = row_of(kept_id);
  EXPECT_TRUE(still["put_back_reason"].is_string()) << still.dump();
  EXPECT_EQ(preview_of(kept_id)["error"], still["put_back_reason"]);
  auto again = app.call("apply_opportunity", json{{"opportunityId", kept_id}});
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["message"], still["put_back_reason"]);
  EXPECT_EQ(read_post(ids[1]).first, before[1]);
}


// The written place decides: links to the target that boxes and printers show elsewhere, on the read before the
// write or on its reply, say nothing of it, and markup or tracking parameters on the written link change nothing.
TEST_F(WrittenLinkLive, TheLinkIsJudgedWhereItWasWrittenWhateverThePageAddsOrWrapsAroundIt) {
  const auto target = rest("POST", "/wp-json/wp/v2/posts",
                           {{"title", "Trail shoes"}, {"slug", "wlf-trail-shoes"},
                            {"content", "<p>Grip, drop and fit decide which trail shoes suit you.</p>"},
                            {"status", "publish"}});
  const auto guide = target.value("id", std::int64_t{-1});
  ASSERT_GT(guide, 0);
  const std::string permalink = target.value("link", std::string());
  const std::string link_tag = "<a href=\"" + permalink + "\">";
  const std::string visible = "Pick trail shoes by grip and fit.";
  const std::string removed = hidden("Our trail shoes last for years.") + shortcode_block("[orvane_tagline]");
  const std::string put_back = std::string(kLinkNotShown) + " " + kPutBack;

  struct Case {
    std::string shape;  // the post's title: its "wlf-" words switch the filters on
    std::string raw;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"A span in every link wlf-span", paragraph(visible), true},
      {"Strong in every link wlf-strong", paragraph(visible), true},
      {"An abbr in every link wlf-abbr", paragraph(visible), true},
      {"Tracking parameters on internal links wlf-utm", paragraph(visible), true},
      {"An arrow in every link wlf-arrow", paragraph(visible), true},
      {"An icon in every link wlf-icon", paragraph(visible), true},
      {"A box repeating the links wlf-box", paragraph(visible), true},
      {"See also on the reply beside a paragraph wlf-seealso-onwrite", paragraph(visible), true},
      {"See also on the read beside a paragraph wlf-seealso-onread", paragraph(visible), true},
      {"See also on the reply beside a removed block wlf-seealso-onwrite", removed, false},
      {"See also on the read beside a removed block wlf-seealso-onread", removed, false},
      {"A box beside a removed block wlf-box", removed, false},
  };
  struct Written {
    const Case* c;
    std::int64_t id;
    std::string before;
    std::string row;
    bool batch;
  };
  std::vector<Written> posts;
  for (const bool batch : {false, true}) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string html =
          cases[i].raw + paragraph(filler("wlf" + std::to_string(i) + (batch ? "b" : "s") + "x", 60));
      auto made = rest("POST", "/wp-json/wp/v2/posts",
                       {{"title", cases[i].shape + (batch ? " (batch)" : "")}, {"content", html}, {"status", "publish"}});
      const auto id = made.value("id", std::int64_t{-1});
      ASSERT_GT(id, 0) << cases[i].shape;
      posts.push_back({&cases[i], id, read_post(id).first, "wlf-" + std::to_string(id), batch});
      ASSERT_EQ(posts.back().before, html) << cases[i].shape;
    }
  }
  const std::string held_raw = paragraph("Our " + link_tag + "<strong>trail shoes</strong></a> last for years.");
  const auto held = rest("POST", "/wp-json/wp/v2/posts",
                         {{"title", "Holds the link with markup"}, {"content", held_raw}, {"status", "publish"}})
                        .value("id", std::int64_t{-1});
  ASSERT_GT(held, 0);
  // The user's own link, each time with a link indicator's mark on the page, or hidden beside a printer's link
  // to the target (recorded only where the page shows it), and a post an editor saves between the write and
  // its putting back.
  struct Own {
    std::string title;
    std::string raw;
    bool recorded;
    std::int64_t id = 0;
  };
  std::vector<Own> owns = {
      {"Holds the link wlf-arrow", paragraph("Pick " + link_tag + "trail shoes</a> by grip and fit."), true},
      {"Holds the link wlf-icon", paragraph("Pick " + link_tag + "trail shoes</a> by grip and fit."), true},
      {"Hidden own link beside see also wlf-seealso-onread",
       hidden("Our " + link_tag + "trail shoes</a> last for years.") + paragraph(filler("wlfownax", 60)), false},
      {"Hidden own link beside a box wlf-box",
       hidden("Our " + link_tag + "trail shoes</a> last for years.") + paragraph(filler("wlfownbx", 60)), false},
  };
  for (auto& own : owns) {
    own.id = rest("POST", "/wp-json/wp/v2/posts", {{"title", own.title}, {"content", own.raw}, {"status", "publish"}})
                 .value("id", std::int64_t{-1});
    ASSERT_GT(own.id, 0) << own.title;
  }
  const std::string edited_raw = removed + paragraph(filler("wlfeditx", 60));
  const auto edited = rest("POST", "/wp-json/wp/v2/posts",
                           {{"title", "Changed before the putting back wlf-edit-after-write"},
                            {"content", edited_raw},
                            {"status", "publish"}})
                          .value("id", std::int64_t{-1});
  ASSERT_GT(edited, 0);

  testing::AppFixture app;
  auto added = app.call("add_site", json{{"request", {{"name", "Live written link filters"}, {"url", base()},
                                                      {"username", "admin"}, {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto crawled = app.call("crawl_site", json{{"siteId", site}}, std::chrono::minutes(2));
  ASSERT_TRUE(crawled.ok) << crawled.error();
  const auto seed = [&](const std::string& id, std::int64_t source) {
    Opportunity row;
    row.id = id;
    row.site_id = site;
    row.source_post_id = source;
    row.target_post_id = guide;
    row.keyword = kKeyword;
    row.score = 0.8;
    row.status = "approved";
    row.created_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(insert_opportunity(*app.state->db, row));
  };
  const auto revisions = [&](std::int64_t id) {
    return rest("GET", "/wp-json/wp/v2/posts/" + std::to_string(id) + "/revisions?per_page=100").size();
  };
  std::vector<std::size_t> revisions_before;
  std::vector<std::string> batch_rows;
  for (const auto& p : posts) {
    seed(p.row, p.id);
    revisions_before.push_back(revisions(p.id));
    if (p.batch) batch_rows.push_back(p.row);
  }
  std::vector<json> answers;
  for (const auto& p : posts) {
    if (p.batch) continue;
    auto applied = app.call("apply_opportunity", json{{"opportunityId", p.row}});
    ASSERT_TRUE(applied.ok) << applied.error();
    answers.push_back(applied.value);
  }
  auto batch = app.call("apply_opportunities_batch", json{{"opportunityIds", batch_rows}});
  ASSERT_TRUE(batch.ok) << batch.error();
  for (const auto& result : batch.value["results"]) answers.push_back(result);
  ASSERT_EQ(answers.size(), posts.size());

  for (std::size_t i = 0; i < posts.size(); ++i) {
    const Written& p = posts[i];
    SCOPED_TRACE(p.c->shape + (p.batch ? " in a batch" : " alone") + " (post " + std::to_string(p.id) + ")");
    const std::string now = read_post(p.id).first;
    if (p.c->stays) {
      EXPECT_EQ(answers[i]["success"], true) << answers[i].dump();
      EXPECT_EQ(answers[i]["message"], "Link applied successfully");
      const std::string linked = "Pick " + link_tag + "trail shoes</a> by grip and fit.";
      EXPECT_NE(now.find(linked), std::string::npos) << now;
      EXPECT_EQ((*get_opportunity(*app.state->db, p.row))->status, "applied");
      EXPECT_EQ(revisions(p.id), revisions_before[i] + 1) << "one write";
      EXPECT_EQ(testing::logged_unshown_writes(p.row), 0u);
    } else {
      EXPECT_EQ(answers[i]["success"], false) << answers[i].dump();
      EXPECT_EQ(answers[i]["message"], put_back);
      EXPECT_EQ(now, p.before) << "what was written stayed";
      EXPECT_EQ((*get_opportunity(*app.state->db, p.row))->status, "approved");
      EXPECT_EQ(testing::logged_unshown_writes(p.row), 1u);
    }
  }

  // The user's own link with markup inside is the opportunity's: recorded, nothing written.
  seed("wlf-held", held);
  const auto held_revisions = revisions(held);
  auto recorded = app.call("apply_opportunity", json{{"opportunityId", "wlf-held"}});
  ASSERT_TRUE(recorded.ok) << recorded.error();
  EXPECT_EQ(recorded.value["success"], true) << recorded.value.dump();
  EXPECT_EQ(recorded.value["message"], "Link already present in the post; recorded as applied");
  EXPECT_EQ(read_post(held).first, held_raw);
  EXPECT_EQ(revisions(held), held_revisions);
  EXPECT_EQ((*get_opportunity(*app.state->db, "wlf-held"))->status, "applied");

  for (const auto& own : owns) {
    SCOPED_TRACE(own.title + " (post " + std::to_string(own.id) + ")");
    const std::string row = "wlf-own-" + std::to_string(own.id);
    seed(row, own.id);
    const auto before = revisions(own.id);
    auto answer = app.call("apply_opportunity", json{{"opportunityId", row}});
    ASSERT_TRUE(answer.ok) << answer.error();
    const std::string message = answer.value["message"];
    EXPECT_EQ(read_post(own.id).first, own.raw);
    EXPECT_EQ(revisions(own.id), before) << "nothing written";
    if (own.recorded) {
      EXPECT_EQ(message, "Link already present in the post; recorded as applied");
      EXPECT_EQ((*get_opportunity(*app.state->db, row))->status, "applied");
    } else {
      EXPECT_EQ(answer.value["success"], false);
      EXPECT_TRUE(message.starts_with("The post holds this link already: \"...")) << message;
      EXPECT_NE(message.find("Our " + link_tag + "trail shoes</a> last for years."), std::string::npos) << message;
      EXPECT_NE(message.find(kLinkNotShown), std::string::npos) << message;
      EXPECT_EQ((*get_opportunity(*app.state->db, row))->status, "approved");
    }
  }

  // Saved by an editor between the write and the putting back: not put back, told where the post still holds
  // the link nobody sees, and nothing kept that would refuse the next apply, which tells the same.
  seed("wlf-edited", edited);
  auto changed = app.call("apply_opportunity", json{{"opportunityId", "wlf-edited"}});
  ASSERT_TRUE(changed.ok) << changed.error();
  EXPECT_EQ(changed.value["success"], false);
  const std::string told = changed.value["message"];
  EXPECT_TRUE(told.starts_with(std::string(kLinkNotShown) + " The post was not put back: it changed in WordPress"))
      << told;
  const auto holds = told.find("The post still holds the written link where no reader sees it: \"...");
  ASSERT_NE(holds, std::string::npos) << told;
  EXPECT_NE(told.find("Our " + link_tag + "trail shoes</a> last for years.", holds), std::string::npos) << told;
  const std::string now = read_post(edited).first;
  EXPECT_NE(now.find("An editor's new paragraph."), std::string::npos) << now;
  EXPECT_NE(now.find(link_tag + "trail shoes</a>"), std::string::npos) << now;
  EXPECT_FALSE(*get_opportunity_put_back(*app.state->db, "wlf-edited"));
  const auto edited_revisions = revisions(edited);
  auto again = app.call("apply_opportunity", json{{"opportunityId", "wlf-edited"}});
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["success"], false);
  const std::string again_told = again.value["message"];
  EXPECT_TRUE(again_told.starts_with("The post holds this link already: \"...")) << again_told;
  EXPECT_EQ(again_told.find("not kept"), std::string::npos) << again_told;
  EXPECT_EQ(revisions(edited), edited_revisions) << "nothing written";
  EXPECT_EQ(read_post(edited).first, now);
  EXPECT_EQ((*get_opportunity(*app.state->db, "wlf-edited"))->status, "approved");
}

}  // namespace
}  // namespace orvane
