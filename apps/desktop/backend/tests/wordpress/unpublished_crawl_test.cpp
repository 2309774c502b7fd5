// Items a complete listing no longer holds: each is read by its id before anything changes, and only one
// WordPress itself says it no longer publishes is marked, loses its chunks and has its open suggestions withdrawn.
// A row published again takes part again, and its suggestions return to what the user had decided.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/http_client.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "support/crawl_fixture.hpp"
#include "support/left_site_texts.hpp"
#include "wordpress/crawl.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::FakeItem;
using testing::wp_error_body;

std::string words(const std::string& seed, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " " + seed + std::to_string(i);
  return s;
}

class UnpublishedCrawl : public testing::SiteFixture {
 public:
  // Reads of items by id under `prefix`, but the one that asks what the account's saves keep.
  std::size_t status_reads(const std::string& prefix) {
    const auto requests = wp.requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
      return r.path.starts_with(prefix) && r.query != "context=edit&_fields=id,_links";
    }));
  }
  TextResult<CrawlResult> crawl(const std::string& site_id) {
    WpClientOptions options;
    options.sleep = [](std::chrono::milliseconds) {};
    return crawl_site_content(*app.state, site_id, reporter, options);
  }

  // Three posts and a page crawled once, with what processing and an analysis made of them: post 1 has a
  // chunk, a content hash and suggestions in every status from it and towards it.
  std::string seed_site() {
    const auto site = add_fake_site();
    site_ = site;
    wp.add({1, "post", "publish", "Trail shoes", "<p>Trail shoes grip wet rock." + words("trail", 30) + "</p>"});
    wp.add({2, "post", "publish", "Running socks", "<p>Socks for trail shoes." + words("sock", 30) + "</p>"});
    wp.add({3, "post", "publish", "Rain jackets", "<p>" + words("rain", 30) + "</p>"});
    wp.add({4, "page", "publish", "About", "<p>" + words("about", 30) + "</p>"});
    EXPECT_TRUE(crawl(site));
    DbConnection& db = *app.state->db;
    EXPECT_TRUE(update_post_content(db, site, 1, "md", "clean", std::string(64, 'a'), 34));
    EXPECT_TRUE(upsert_chunk(db, Chunk{site + "_1_0", site, 1, 0, std::nullopt, "Trail shoes grip", "h", 3, 4,
                                       "OpenAI", "t", "t"}));
    for (const char* status : {"pending", "approved", "rejected", "applied"}) {
      add_opportunity(site, std::string("from-") + status, 1, 2, status);
      add_opportunity(site, std::string("to-") + status, 2, 1, status);
    }
    add_opportunity(site, "unrelated", 2, 3, "approved");
    return site;
  }
  void add_opportunity(const std::string& site, const std::string& id, std::int64_t source, std::int64_t target,
                       const std::string& status) {
    Opportunity o{site + "-" + id, site, source, target, "trail shoes", "ctx", 0.8, "why", status, "2024-01-01T00:00:00+00:00",
                  std::nullopt, std::nullopt, std::nullopt};
    ASSERT_TRUE(insert_opportunity(*app.state->db, o));
  }
  // Of the site seeded last.
  Opportunity opportunity(const std::string& id) {
    auto o = get_opportunity(*app.state->db, site_ + "-" + id);
    EXPECT_TRUE(o && *o) << id;
    return o && *o ? **o : Opportunity{};
  }
  Post post(const std::string& site, std::int64_t id) {
    auto p = get_post(*app.state->db, site, id);
    EXPECT_TRUE(p && *p) << id;
    return p && *p ? **p : Post{};
  }
  json answer(const std::string& command, const json& args) {
    auto a = app.call(command, args);
    EXPECT_TRUE(a.ok) << command << ": " << a.error();
    return a.value;
  }
  // Post 1 and its suggestions exactly as seeding left them.
  void expect_untouched(const std::string& site) {
    const Post kept = post(site, 1);
    EXPECT_FALSE(kept.unpublished);
    EXPECT_TRUE(kept.content_hash.has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE post_id = 1 AND site_id = '" + site + "'"), 1);
    for (const char* status : {"pending", "approved", "rejected", "applied"}) {
      EXPECT_EQ(opportunity(std::string("from-") + status).status, status);
      EXPECT_EQ(opportunity(std::string("to-") + status).status, status);
    }
  }

  testing::RecordingReporter reporter;
  std::string site_;
};

// Every way an item leaves the public site, as WordPress answers its read by id to the site's account.
TEST_F(UnpublishedCrawl, AnItemNoLongerPublishedIsMarkedAndItsOpenSuggestionsWithdrawnUntilItIsPublishedAgain) {
  struct Case {
    const char* name;
    std::function<void(testing::WordPressFake&)> leave;
  };
  const auto with_status = [](const char* status) {
    return [status](testing::WordPressFake& wp) {
      auto item = *wp.item(1);
      item.status = status;
      wp.add(item);
    };
  };
  const auto refused = [with_status](int code, const char* error) {
    return [code, error, with_status](testing::WordPressFake& wp) {
      with_status("private")(wp);
      FakeAnswer refusal{code, wp_error_body(error, "Sorry, you are not allowed to do that.", code)};
      refusal.times = 1;
      wp.answer("GET", "/wp-json/wp/v2/posts/1", refusal);
    };
  };
  const std::vector<Case> cases = {
      {"private", with_status("private")},
      {"draft", with_status("draft")},
      {"pending", with_status("pending")},
      {"scheduled", with_status("future")},
      {"trashed", with_status("trash")},
      {"deleted", [](testing::WordPressFake& wp) { wp.remove(1); }},
      {"refused to the account", refused(403, "rest_forbidden")},
      {"refused as to a visitor", refused(401, "rest_forbidden")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto site = seed_site();
    c.leave(wp);
    wp.clear_requests();
    auto crawled = crawl(site);
    ASSERT_TRUE(crawled) << crawled.error();
    EXPECT_EQ(crawled->posts_crawled, 2);
    EXPECT_EQ(status_reads("/wp-json/wp/v2/posts/1"), 1u);
    // Only the missing item is read by its id.
    EXPECT_EQ(status_reads("/wp-json/wp/v2/posts/"), 1u);
    EXPECT_EQ(status_reads("/wp-json/wp/v2/pages/"), 0u);

    const Post gone = post(site, 1);
    EXPECT_TRUE(gone.unpublished);
    EXPECT_FALSE(takes_part(gone));
    EXPECT_EQ(gone.content_hash, std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE post_id = 1 AND site_id = '" + site + "'"), 0);
    // Withdrawn with the status each had; the source's sentence goes from the rows from it.
    for (const char* status : {"pending", "approved"}) {
      const auto from = opportunity(std::string("from-") + status);
      EXPECT_EQ(from.status, "deleted");
      EXPECT_EQ(from.withdrawn, (Withdrawal{WithdrawnEnd::Source, LeftHow::Unpublished}));
      EXPECT_EQ(from.withdrawn_from, status);
      EXPECT_EQ(from.context, std::nullopt);
      const auto to = opportunity(std::string("to-") + status);
      EXPECT_EQ(to.status, "deleted");
      EXPECT_EQ(to.withdrawn, (Withdrawal{WithdrawnEnd::Target, LeftHow::Unpublished}));
      EXPECT_EQ(to.withdrawn_from, status);
      EXPECT_EQ(to.context, "ctx");  // post 2's sentence
    }
    for (const char* status : {"rejected", "applied"}) {
      EXPECT_EQ(opportunity(std::string("from-") + status).status, status);
      EXPECT_EQ(opportunity(std::string("to-") + status).status, status);
    }
    EXPECT_EQ(opportunity("unrelated").status, "approved");
    EXPECT_EQ(crawled->approved_withdrawn, 2);
    EXPECT_EQ(crawled->withdrawal_notice,
              "2 approved suggestions were withdrawn because a post or page they link is no longer published on the "
              "site. They return to approved at the first sync after those posts are public again. Left the public "
              "site: \"Trail shoes\".");
    EXPECT_EQ(crawled->unchecked_notice, std::nullopt);
    // The withdrawal and its reason reach the window, as preview and apply tell it.
    auto listed = answer("get_opportunities", {{"siteId", site}, {"status", "deleted"}, {"perPage", 50}});
    ASSERT_EQ(listed["items"].size(), 4u);
    for (const auto& item : listed["items"]) {
      const bool from = item["source_post_id"] == 1;
      EXPECT_EQ(item["withdrawn_reason"], from ? testing::kSourceUnpublished : testing::kTargetUnpublished)
          << item.dump();
      if (from) {
        EXPECT_EQ(item["context"], nullptr);
      }
    }
    auto applied = answer("apply_opportunity", {{"opportunityId", site + "-from-approved"}});
    EXPECT_EQ(applied["message"], testing::kSourceUnpublished);

    // The figures leave it out as they leave out a protected post.
    auto status = answer("get_processing_status", {{"siteId", site}});
    EXPECT_EQ(status["total_posts"], 3);
    auto posts = answer("get_site_posts", {{"siteId", site}});
    EXPECT_EQ(posts.size(), 3u);
    for (const auto& p : posts) EXPECT_NE(p["id"], 1) << p.dump();
    EXPECT_EQ(count_site_posts(*app.state->db, site).value_or(-1), 3);

    // A later crawl reads it by its id no more.
    wp.clear_requests();
    ASSERT_TRUE(crawl(site));
    EXPECT_EQ(status_reads("/wp-json/wp/v2/posts/"), 0u);
    EXPECT_TRUE(post(site, 1).unpublished);

    // Published again, with new text: it takes part again, as work for processing.
    wp.add({1, "post", "publish", "Trail shoes", "<p>Trail shoes, revised." + words("again", 30) + "</p>"});
    ASSERT_TRUE(crawl(site));
    const Post back = post(site, 1);
    EXPECT_FALSE(back.unpublished);
    EXPECT_TRUE(takes_part(back));
    EXPECT_NE(back.content_raw.find("revised"), std::string::npos);
    // Its hash was forgotten: processing takes it up again.
    EXPECT_EQ(back.content_hash, std::nullopt);
    status = answer("get_processing_status", {{"siteId", site}});
    EXPECT_EQ(status["total_posts"], 4);
    EXPECT_EQ(answer("get_site_posts", {{"siteId", site}}).size(), 4u);
    // What the user had decided holds again; the context comes from its new text.
    for (const char* status : {"pending", "approved"}) {
      for (const char* side : {"from-", "to-"}) {
        const auto row = opportunity(std::string(side) + status);
        EXPECT_EQ(row.status, status) << side;
        EXPECT_EQ(row.withdrawn, std::nullopt) << side;
        EXPECT_EQ(row.withdrawn_from, std::nullopt) << side;
      }
      const auto from = opportunity(std::string("from-") + status);
      ASSERT_TRUE(from.context.has_value());
      EXPECT_NE(from.context->find("revised"), std::string::npos) << *from.context;
      EXPECT_EQ(opportunity(std::string("to-") + status).context, "ctx");
    }
  }
}

// The listing shifted under the crawl and skipped an item for one crawl: WordPress still publishes it, so
// nothing is taken as unpublished. A read by id that fails withdraws nothing, but the item takes no part until
// WordPress answers for it: nothing of its text is shown, embedded or linked, told with the answer it got. An
// item only the edit read skipped is in the view read: it is stored as a reader sees it for that crawl, and read
// by id not at all.
TEST_F(UnpublishedCrawl, AnItemOneListingSkippedOrThatCannotBeReadIsKeptAsItWas) {
  struct Case {
    const char* name;
    int skipping_requests;           // 1: the edit read only, whose view read then shows the item
    std::optional<FakeAnswer> read;  // none: WordPress's own answer (published)
    const char* level;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"still published", 2, std::nullopt, "INFO",
       "The listing did not hold post 1, which is still published; it is kept as it was"},
      {"server error", 2, FakeAnswer{500, wp_error_body("internal", "boom", 500)}, "WARN",
       "The listing no longer holds post 1, and reading it failed; it takes no part until WordPress answers for it: "
       "Reading post status: Your WordPress server returned an error"},
      {"unreadable reply", 2, FakeAnswer{200, "<html>maintenance</html>", "text/html"}, "WARN",
       "The listing no longer holds post 1, and reading it failed; it takes no part until WordPress answers for it: "
       "Reading post status: "},
      {"password not taken", 2,
       FakeAnswer{401, wp_error_body("incorrect_password", "The provided password is an invalid application password.", 401)},
       "WARN", "until WordPress answers for it: Reading post status: Authentication failed."},
      {"a security plugin's refusal", 2,
       FakeAnswer{401, wp_error_body("rest_cannot_access", "Only authenticated users can access the REST API.", 401)},
       "WARN",
       "until WordPress answers for it: Reading post status: WordPress refused the request (401 rest_cannot_access): "
       "Only authenticated users can access the REST API."},
      {"firewall page", 2, FakeAnswer{403, "<html><h1>403 Forbidden</h1>Request blocked.</html>", "text/html"}, "WARN",
       "until WordPress answers for it: Reading post status: REST API access is blocked."},
      {"another code on 403", 2, FakeAnswer{403, wp_error_body("wordfence_blocked", "Blocked", 403)}, "WARN",
       "until WordPress answers for it: Reading post status: REST API access is blocked."},
      {"shown by the view read", 1, std::nullopt, "WARN", "may not edit 1 of the 3 posts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto site = seed_site();
    // The site's own edit-context listing without post 1, for the edit read and the view read of its ids.
    http::Request listing;
    listing.url = wp.base_url() + "/wp-json/wp/v2/posts?page=1&per_page=100&status=publish&context=edit";
    listing.basic_auth = std::make_pair(std::string("admin"), std::string("abcd efgh ijkl mnop"));
    auto fetched = http::Client(std::chrono::seconds(10)).send(listing);
    ASSERT_TRUE(fetched && fetched->success());
    auto items = json::parse(fetched->body);
    items.erase(std::remove_if(items.begin(), items.end(), [](const json& item) { return item["id"] == 1; }),
                items.end());
    ASSERT_EQ(items.size(), 2u);
    FakeAnswer skipped{200, items.dump(), "application/json; charset=UTF-8", {{"X-WP-Total", "2"}, {"X-WP-TotalPages", "1"}}};
    skipped.times = c.skipping_requests;
    wp.answer("GET", "/wp-json/wp/v2/posts", skipped, "status=publish");
    if (c.read) {
      FakeAnswer read = *c.read;
      read.times = 1;
      wp.answer("GET", "/wp-json/wp/v2/posts/1", read);
    }
    const auto log_before = logged(c.level).size();
    wp.clear_requests();
    auto crawled = crawl(site);
    ASSERT_TRUE(crawled) << crawled.error();
    EXPECT_EQ(crawled->posts_crawled, c.skipping_requests == 1 ? 3 : 2);
    EXPECT_EQ(status_reads("/wp-json/wp/v2/posts/1"), c.skipping_requests == 1 ? 0u : 1u);
    expect_untouched(site);
    EXPECT_EQ(crawled->approved_withdrawn, 0);
    const bool failed = std::string(c.level) == "WARN" && c.read;
    const Post kept = post(site, 1);
    EXPECT_EQ(takes_part(kept), !failed);
    if (failed) {
      // The sync says what failed, naming the item by its title.
      ASSERT_TRUE(crawled->unchecked_notice.has_value());
      EXPECT_TRUE(crawled->unchecked_notice->starts_with(
          "1 stored item no longer in the listings could not be checked, so it takes no part in suggestions until "
          "WordPress answers for it; its suggestions keep their status (the post \"Trail shoes\": Reading "
          "post status: "))
          << *crawled->unchecked_notice;
      ASSERT_TRUE(kept.unchecked.has_value());
      EXPECT_TRUE(kept.unchecked->starts_with("Reading post status: ")) << *kept.unchecked;
      // None of its text is shown, embedded or written while it is unchecked.
      std::string answer_told = *kept.unchecked;
      while (answer_told.ends_with('.')) answer_told.pop_back();
      const std::string refusal = "No link can be written: the source post is no longer in the site's listings and "
                                  "could not be checked: " + answer_told +
                                  ". Sync the site once WordPress answers for it.";
      auto listed = answer("get_opportunities", {{"siteId", site}, {"perPage", 50}});
      for (const auto& item : listed["items"]) {
        if (item["source_post_id"] == 1) {
          EXPECT_EQ(item["context"], nullptr) << item.dump();
        }
        if (item["source_post_id"] == 1 || item["target_post_id"] == 1) {
          EXPECT_EQ(item["ai_reasoning"], nullptr);
        }
      }
      auto preview = answer("preview_opportunity_apply", {{"opportunityId", site + "-from-approved"}});
      EXPECT_EQ(preview["can_apply"], false);
      EXPECT_EQ(preview["error"], refusal);
      EXPECT_EQ(preview["original_excerpt"], "");
      auto applied = answer("apply_opportunity", {{"opportunityId", site + "-from-approved"}});
      EXPECT_EQ(applied["message"], refusal);
      auto to_it = answer("preview_opportunity_apply", {{"opportunityId", site + "-to-pending"}});
      EXPECT_EQ(to_it["error"], "No link can be written: the target post is no longer in the site's listings and "
                                "could not be checked: " + answer_told +
                                ". Sync the site once WordPress answers for it.");
      // Its chunk, not embedded yet, is no work for the embedding step.
      ASSERT_TRUE(execute(*app.state->db, "UPDATE chunks SET embedded_at = NULL"));
      auto unembedded = list_unembedded_chunks(*app.state->db, site);
      ASSERT_TRUE(unembedded);
      EXPECT_TRUE(unembedded->empty());
      EXPECT_EQ(wp.item(1)->content.find("href"), std::string::npos) << "written into";
    } else {
      EXPECT_EQ(crawled->unchecked_notice, std::nullopt);
      EXPECT_EQ(kept.unchecked, std::nullopt);
    }
    const auto lines = logged(c.level);
    EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(log_before), lines.end(),
                            [&](const std::string& line) { return line.find(c.logged) != std::string::npos; }))
        << c.logged;

    // The next crawl lists it again as it always was: it takes part again.
    ASSERT_TRUE(crawl(site));
    expect_untouched(site);
    EXPECT_FALSE(post(site, 1).view_only);
    EXPECT_TRUE(takes_part(post(site, 1)));
    EXPECT_EQ(post(site, 1).unchecked, std::nullopt);
    if (failed) {
      auto unembedded = list_unembedded_chunks(*app.state->db, site);
      ASSERT_TRUE(unembedded);
      EXPECT_EQ(unembedded->size(), 1u);
    }
  }
}

TEST_F(UnpublishedCrawl, TheNoticeOfItemsThatCouldNotBeCheckedNamesThreeThenSaysHowManyMore) {
  const auto site = add_fake_site();
  wp.add({1, "post", "publish", "Trail shoes", "<p>" + words("trail", 30) + "</p>"});
  for (int id = 2; id <= 6; ++id)
    wp.add({id, "post", "publish", "Post " + std::to_string(id), "<p>" + words("w", 30) + "</p>"});
  ASSERT_TRUE(crawl(site));
  // Every listing now holds post 1 alone, and each read of the others fails.
  http::Request listing;
  listing.url = wp.base_url() + "/wp-json/wp/v2/posts?page=1&per_page=100&status=publish&context=edit";
  listing.basic_auth = std::make_pair(std::string("admin"), std::string("abcd efgh ijkl mnop"));
  auto fetched = http::Client(std::chrono::seconds(10)).send(listing);
  ASSERT_TRUE(fetched && fetched->success());
  auto items = json::parse(fetched->body);
  items.erase(std::remove_if(items.begin(), items.end(), [](const json& item) { return item["id"] != 1; }), items.end());
  ASSERT_EQ(items.size(), 1u);
  FakeAnswer listed{200, items.dump(), "application/json; charset=UTF-8", {{"X-WP-Total", "1"}, {"X-WP-TotalPages", "1"}}};
  wp.answer("GET", "/wp-json/wp/v2/posts", listed, "status=publish");
  for (int id = 2; id <= 6; ++id)
    wp.answer("GET", "/wp-json/wp/v2/posts/" + std::to_string(id), FakeAnswer{500, wp_error_body("internal", "boom", 500)});
  auto crawled = crawl(site);
  ASSERT_TRUE(crawled) << crawled.error();
  ASSERT_TRUE(crawled->unchecked_notice.has_value());
  const std::string& notice = *crawled->unchecked_notice;
  EXPECT_TRUE(notice.starts_with("5 stored items no longer in the listings could not be checked")) << notice;
  for (const char* named : {"(the post \"Post 2\": Reading post status: ", "; the post \"Post 3\": Reading post status: ",
                            "; the post \"Post 4\": Reading post status: "})
    EXPECT_NE(notice.find(named), std::string::npos) << named << "\n" << notice;
  EXPECT_EQ(notice.find("Post 5"), std::string::npos) << notice;
  EXPECT_TRUE(notice.ends_with("; and 2 more).")) << notice;
}

}  // namespace
}  // namespace orvane
