// Posts that leave the public site after a sync, against a real WordPress: one made private, one a draft, one
// trashed, one deleted and one given a password. The next sync leaves each out of every suggestion as source and
// target, sends none of their text to the provider, and withdraws what the user had approved with the reason,
// which preview and apply then tell, writing nothing; a post published again takes part at the sync after.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/identity.hpp"
#include "live/live_wordpress.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "support/left_site_texts.hpp"

namespace orvane {
namespace {

using nlohmann::json;

constexpr std::size_t kDimension = 1536;

// The row of an approval from a source now protected: its phrase went with the text.
const std::string kSourceProtectedLost =
    "No link can be written: the source post is now password-protected, and the anchor phrase of this suggestion "
    "went with its text, so it does not come back. A later analysis once the password is removed suggests links "
    "from it anew.";

std::string filler(const std::string& seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " " + seed + std::to_string(i);
  return out;
}

// The hiking texts lie close together, the seeded site's further off.
std::vector<float> topic_embedding(const std::string& text) {
  const bool topic = text.find("trailtopic") != std::string::npos;
  return testing::axis_embedding(text, kDimension, 0, topic ? 0.02f : 0.5f);
}

// Each target title's anchor, proposed wherever the source's text holds it. Cleaning hands the Markdown back.
std::string chat_model(const std::string& prompt) {
  if (prompt.starts_with("You are analyzing a website"))
    return R"({"site_type":"blog","niche":"hiking","audience":"walkers","tone":"plain","themes":["trails"],"content_style":"guides","confidence":0.8})";
  if (prompt.starts_with("Find an anchor text phrase")) {
    const std::string source = testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
    const std::string title = testing::text_between(prompt, "\nTitle: ", "\n");
    const std::map<std::string, std::string> anchors = {
        {"Merino running socks", "merino running socks"}, {"Light rain jackets", "light rain jacket"},
        {"Hill descents", "every descent"},               {"Road shoes", "road shoes"},
        {"Waxed gaiters", "waxed gaiters"},               {"Trail shoes for wet rock", "trail shoes"}};
    if (auto anchor = anchors.find(title); anchor != anchors.end() && source.find(anchor->second) != std::string::npos)
      return json{{"anchor", anchor->second}, {"reasoning", "It fits."}, {"confidence", 0.9}}.dump();
    return R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})";
  }
  return testing::text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
}

class UnpublishedPostLive : public testing::LiveWordPressFixture {
 protected:
  // A hiking post: its first sentence, a marker word of its own, and filler.
  std::int64_t publish(const std::string& title, const std::string& first, const std::string& seed) {
    const std::string html = "<p>" + first + "</p><p>trailtopic " + seed + "marker" + filler(seed, 120) + "</p>";
    return rest("POST", "/wp-json/wp/v2/posts", {{"title", title}, {"content", html}, {"status", "publish"}})
        .value("id", std::int64_t{-1});
  }

  json answer(testing::AppFixture& app, const std::string& command, const json& args) {
    auto a = app.call(command, args, std::chrono::minutes(3));
    EXPECT_TRUE(a.ok) << command << ": " << a.error();
    return a.value;
  }

  std::vector<Opportunity> rows(testing::AppFixture& app, const std::string& site,
                                const std::optional<std::string>& status) {
    auto listed = list_opportunities_paged(*app.state->db, site, status, std::nullopt, 500u);
    EXPECT_TRUE(listed);
    return listed.value_or(std::vector<Opportunity>{});
  }

  // The site's suggestion from `source` to `target` of `status`, empty when there is none.
  std::string suggestion(testing::AppFixture& app, const std::string& site, std::int64_t source, std::int64_t target,
                         const std::string& status) {
    for (const auto& row : rows(app, site, status))
      if (row.source_post_id == source && row.target_post_id == target) return row.id;
    return {};
  }
};

TEST_F(UnpublishedPostLive, PostsThatLeaveThePublicSiteTakeNoPartUntilPublishedAgain) {
  const auto hub = publish("Trail shoes for wet rock",
                           "Trail shoes grip wet rock. Pack merino running socks and a light rain jacket, read "
                           "about every descent, leave road shoes at home and wear waxed gaiters.",
                           "hub");
  struct Leaving {
    const char* name;
    std::int64_t id;
    const char* seed;
  };
  std::vector<Leaving> leaving = {
      {"private", publish("Merino running socks", "Merino wool keeps blisters away in trail shoes.", "privat"),
       "privat"},
      {"draft", publish("Light rain jackets", "A shell that packs small beside trail shoes.", "draft"), "draft"},
      {"trashed", publish("Hill descents", "Short steps downhill in trail shoes.", "trashed"), "trashed"},
      {"deleted", publish("Road shoes", "Cushioning for tarmac, unlike trail shoes.", "deleted"), "deleted"},
      {"protected", publish("Waxed gaiters", "Gaiters keep grit out of trail shoes.", "sealed"), "sealed"},
  };
  // Stays published: its suggestion towards the hub is still written after the others left.
  const auto staying = publish("Pack lists", "Check the soles of your trail shoes before each walk.", "stay");
  ASSERT_GT(hub, 0);
  ASSERT_GT(staying, 0);
  for (const auto& post : leaving) ASSERT_GT(post.id, 0) << post.name;

  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  DbConnection& db = *app.state->db;
  ASSERT_TRUE(execute(db, "PRAGMA synchronous = OFF"));
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  vendor.set_embedder(topic_embedding);
  vendor.set_chat_responder(chat_model);
  ASSERT_TRUE(set_secret(db, kAppIdentifier, api_key_entry("openai"), "sk-live"));
  auto added = app.call("add_site", json{{"request", {{"name", "Trails"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];

  // The first sync; the user approves every suggestion from and towards each post that is to leave.
  answer(app, "sync_and_analyze_site", {{"siteId", site}});
  std::map<std::string, const Leaving*> approved;  // suggestion id -> the post that leaves, and which side
  std::map<std::string, bool> approved_as_source;
  for (const auto& post : leaving) {
    const auto from = suggestion(app, site, post.id, hub, "pending");
    const auto to = suggestion(app, site, hub, post.id, "pending");
    ASSERT_FALSE(from.empty()) << post.name;
    ASSERT_FALSE(to.empty()) << post.name;
    for (const auto& [id, as_source] : {std::pair{from, true}, std::pair{to, false}}) {
      answer(app, "update_opportunity_status", {{"id", id}, {"status", "approved"}});
      approved[id] = &post;
      approved_as_source[id] = as_source;
    }
  }

  // Every post's content as its editor stores it, before any of them leaves; the deleted one is read no more after.
  std::vector<std::int64_t> readable = {hub, staying};
  for (const auto& post : leaving)
    if (&post != &leaving[3]) readable.push_back(post.id);
  const auto contents = [&] {
    std::map<std::int64_t, std::string> out;
    for (auto id : readable) out[id] = read_post(id).first;
    return out;
  };
  const auto before = contents();

  // Each leaves the public site in its own way.
  const auto path = [](std::int64_t id) { return "/wp-json/wp/v2/posts/" + std::to_string(id); };
  rest("POST", path(leaving[0].id), {{"status", "private"}});
  rest("POST", path(leaving[1].id), {{"status", "draft"}});
  rest("DELETE", path(leaving[2].id));
  rest("DELETE", path(leaving[3].id) + "?force=true");
  rest("POST", path(leaving[4].id), {{"password", "members-only"}});
  // What WordPress answers the crawl's read of each by its id, to the administrator and to an author.
  auto author = rest("POST", "/wp-json/wp/v2/users",
                     {{"username", "standingauthor"}, {"email", "standingauthor@example.com"},
                      {"password", "Pass-standing-123!"}, {"roles", {"author"}}});
  auto key = rest("POST", "/wp-json/wp/v2/users/" + std::to_string(author.value("id", 0)) + "/application-passwords",
                  {{"name", "orvane-standing"}});
  const WpClient as_author(base(), "standingauthor", key.value("password", ""));
  const WpClient as_admin = admin();
  // The administrator reads each one's status; an author (none of them is hers) is refused all but the deleted.
  const std::vector<std::pair<const char*, const char*>> answers = {{"private", "403 rest_forbidden"},
                                                                    {"draft", "403 rest_forbidden"},
                                                                    {"trash", "403 rest_forbidden"},
                                                                    {"404 rest_post_invalid_id", "404 rest_post_invalid_id"}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(leaving[i].name);
    const std::vector<std::tuple<const char*, const WpClient*, const char*>> reads = {
        {"administrator", &as_admin, answers[i].first}, {"author", &as_author, answers[i].second}};
    for (const auto& [role, client, detail] : reads) {
      auto standing = client->get_item_state("post", leaving[i].id);
      ASSERT_TRUE(standing) << role << ": " << standing.error();
      EXPECT_FALSE(standing->published()) << role;
      const std::string told = standing->refused_with == 0
                                   ? standing->status
                                   : std::to_string(standing->refused_with) + " " + standing->code;
      EXPECT_EQ(told, detail) << role;
    }
  }
  auto sealed = as_admin.get_item_state("post", leaving[4].id);
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_TRUE(sealed->published()) << sealed->status;
  EXPECT_TRUE(sealed->is_protected);

  vendor.clear_requests();
  auto synced = answer(app, "sync_and_analyze_site", {{"siteId", site}});
  EXPECT_EQ(synced.value("failure_reason", json(nullptr)), nullptr) << synced.dump();

  std::set<std::int64_t> gone;
  for (const auto& post : leaving) gone.insert(post.id);
  // No suggestion still to review or apply has any of them as source or target, in storage or in the window.
  for (const char* status : {"pending", "approved"})
    for (const auto& row : rows(app, site, std::string(status))) {
      EXPECT_FALSE(gone.contains(row.source_post_id)) << status << " " << row.keyword;
      EXPECT_FALSE(gone.contains(row.target_post_id)) << status << " " << row.keyword;
    }
  auto listed = answer(app, "get_opportunities", {{"siteId", site}, {"perPage", 500}});
  for (const auto& item : listed["items"]) {
    if (item["status"] != "pending" && item["status"] != "approved") continue;
    EXPECT_FALSE(gone.contains(item["source_post_id"].get<std::int64_t>())) << item.dump();
    EXPECT_FALSE(gone.contains(item["target_post_id"].get<std::int64_t>())) << item.dump();
  }
  // What the user approved is withdrawn, and says why; the sync said so.
  const auto refusal_of = [&](const std::string& id) {
    const bool locked = approved[id] == &leaving[4];
    if (approved_as_source[id]) return locked ? testing::kSourceProtected : testing::kSourceUnpublished;
    return locked ? testing::kTargetProtected : testing::kTargetUnpublished;
  };
  EXPECT_EQ(synced["approved_withdrawn"], static_cast<int>(approved.size())) << synced.dump();
  EXPECT_EQ(synced["withdrawal_notice"],
            "9 approved suggestions were withdrawn because a post or page they link left the public site (8 no "
            "longer published, 1 password-protected). They return to approved at the first sync after those posts "
            "are public again. 1 approved suggestion from a post or page now password-protected was withdrawn for "
            "good: its anchor phrase went with its text. A later analysis once the password is removed suggests "
            "links from it anew. Left the public site: \"Waxed gaiters\", \"Merino running socks\", \"Light rain "
            "jackets\" and 2 more.")
      << synced.dump();
  EXPECT_EQ(synced["unchecked_notice"], nullptr) << synced.dump();
  std::map<std::string, json> shown;
  for (const auto& item : listed["items"]) shown[item["id"]] = item;
  for (const auto& [id, post] : approved) {
    SCOPED_TRACE(std::string(post->name) + (approved_as_source[id] ? " as source" : " as target"));
    ASSERT_TRUE(shown.contains(id));
    EXPECT_EQ(shown[id]["status"], "deleted");
    // The protected source's row says it is lost, as the notice does.
    const bool lost = approved[id] == &leaving[4] && approved_as_source[id];
    EXPECT_EQ(shown[id]["withdrawn_reason"], lost ? kSourceProtectedLost : refusal_of(id));
  }
  // Previewed and applied after the sync, alone and in one batch with a link between two published posts, each
  // says what happened to its post, as its row does, and none of them writes anything.
  // The one that still holds, approved between two posts that stay published.
  const std::string kept = "stays-published";
  Opportunity holds;
  holds.id = kept;
  holds.site_id = site;
  holds.source_post_id = staying;
  holds.target_post_id = hub;
  holds.keyword = "soles";
  holds.score = 0.8;
  holds.status = "approved";
  holds.created_at = "2024-01-01T00:00:00Z";
  ASSERT_TRUE(insert_opportunity(db, holds));
  std::vector<std::string> batch_ids;
  for (const auto& [id, post] : approved) {
    SCOPED_TRACE(std::string(post->name) + (approved_as_source[id] ? " as source" : " as target"));
    auto preview = answer(app, "preview_opportunity_apply", {{"opportunityId", id}});
    EXPECT_EQ(preview["can_apply"], false) << preview.dump();
    EXPECT_EQ(preview["error"], refusal_of(id));
    auto applied = answer(app, "apply_opportunity", {{"opportunityId", id}});
    EXPECT_EQ(applied["success"], false) << applied.dump();
    EXPECT_EQ(applied["message"], refusal_of(id));
    batch_ids.push_back(id);
  }
  EXPECT_EQ(contents(), before);
  batch_ids.push_back(kept);
  auto batch = answer(app, "apply_opportunities_batch", {{"opportunityIds", batch_ids}});
  EXPECT_EQ(batch["succeeded"], 1) << batch.dump();
  EXPECT_EQ(batch["failed"], static_cast<int>(approved.size())) << batch.dump();
  ASSERT_EQ(batch["results"].size(), batch_ids.size()) << batch.dump();
  for (std::size_t i = 0; i + 1 < batch_ids.size(); ++i) {
    EXPECT_EQ(batch["results"][i]["success"], false) << batch_ids[i];
    EXPECT_EQ(batch["results"][i]["message"], refusal_of(batch_ids[i])) << batch_ids[i];
  }
  EXPECT_EQ(batch["results"].back()["success"], true) << batch.dump();
  auto after = contents();
  EXPECT_NE(after[staying].find("<a href=\"" + rest("GET", path(hub) + "?_fields=link")["link"].get<std::string>() +
                                    "\">soles</a>"),
            std::string::npos)
      << after[staying];
  after[staying] = before.at(staying);
  EXPECT_EQ(after, before);
  for (const auto& [id, post] : approved) EXPECT_EQ((**get_opportunity(db, id)).status, "deleted") << post->name;

  // None of their text went to the provider: no embedding, cleaning, profiling or anchor request.
  ASSERT_GT(vendor.request_count(), 0u);
  for (const auto& request : vendor.requests())
    for (const auto& post : leaving)
      EXPECT_EQ(request.body.find(std::string(post.seed) + "marker"), std::string::npos)
          << post.name << " in " << request.path;
  // The Posts list holds the protected post (still published), not the others.
  std::set<std::int64_t> listed_posts;
  for (const auto& p : answer(app, "get_site_posts", {{"siteId", site}})) listed_posts.insert(p["id"].get<std::int64_t>());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(listed_posts.contains(leaving[i].id)) << leaving[i].name;
  EXPECT_TRUE(listed_posts.contains(leaving[4].id));
  auto status = answer(app, "get_processing_status", {{"siteId", site}});
  EXPECT_EQ(status["posts_with_clean"], status["total_posts"]) << status.dump();

  // Published again with new text: it takes part at the next sync, as source and as target.
  rest("POST", path(leaving[0].id),
       {{"status", "publish"},
        {"content", "<p>Merino wool keeps blisters away in trail shoes.</p><p>trailtopic againmarker" +
                        filler("again", 120) + "</p>"}});
  vendor.clear_requests();
  answer(app, "sync_and_analyze_site", {{"siteId", site}});
  // What the user approved from it and towards it is approved again.
  EXPECT_FALSE(suggestion(app, site, leaving[0].id, hub, "approved").empty());
  EXPECT_FALSE(suggestion(app, site, hub, leaving[0].id, "approved").empty());
  bool sent = false;
  for (const auto& request : vendor.requests()) sent |= request.body.find("againmarker") != std::string::npos;
  EXPECT_TRUE(sent);
  listed_posts.clear();
  for (const auto& p : answer(app, "get_site_posts", {{"siteId", site}})) listed_posts.insert(p["id"].get<std::int64_t>());
  EXPECT_TRUE(listed_posts.contains(leaving[0].id));
}

// A post and a page with suggestions the user approved or left to review, from them and towards them, made private
// and published again: in between the rows tell why with the right noun, no reply holds the post's sentence, and
// the sync that withdrew the approved ones said so; back, each returns to what it was and apply writes the approved
// one. A post that had a password and is then trashed is told it left the site.
TEST_F(UnpublishedPostLive, SuggestionsOfAPostThatLeavesAndComesBackKeepWhatTheUserDecided) {
  const auto hub = publish("Trail shoes for wet rock",
                           "Trail shoes grip wet rock. Pack merino running socks, a light rain jacket and waxed "
                           "gaiters.",
                           "hub");
  const auto socks = publish("Merino running socks", "Merino wool keeps blisters away in trail shoes.", "socks");
  const auto gaiters = publish("Waxed gaiters", "Gaiters keep grit out of trail shoes.", "gaiter");
  const std::string page_html = "<p>A shell that packs small beside trail shoes.</p><p>trailtopic jacketmarker" +
                                filler("jacket", 120) + "</p>";
  const auto jackets = rest("POST", "/wp-json/wp/v2/pages",
                            {{"title", "Light rain jackets"}, {"content", page_html}, {"status", "publish"}})
                           .value("id", std::int64_t{-1});
  ASSERT_GT(hub, 0);
  ASSERT_GT(socks, 0);
  ASSERT_GT(gaiters, 0);
  ASSERT_GT(jackets, 0);

  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  DbConnection& db = *app.state->db;
  ASSERT_TRUE(execute(db, "PRAGMA synchronous = OFF"));
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  vendor.set_embedder(topic_embedding);
  vendor.set_chat_responder(chat_model);
  ASSERT_TRUE(set_secret(db, kAppIdentifier, api_key_entry("openai"), "sk-live"));
  auto added = app.call("add_site", json{{"request", {{"name", "Trails"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];

  answer(app, "sync_and_analyze_site", {{"siteId", site}});
  const auto from_socks = suggestion(app, site, socks, hub, "pending");
  const auto to_socks = suggestion(app, site, hub, socks, "pending");
  const auto from_page = suggestion(app, site, jackets, hub, "pending");
  const auto to_page = suggestion(app, site, hub, jackets, "pending");
  const auto from_gaiters = suggestion(app, site, gaiters, hub, "pending");
  for (const auto& id : {from_socks, to_socks, from_page, to_page, from_gaiters}) ASSERT_FALSE(id.empty());
  // The one from the post is approved, the one towards it left to review.
  for (const auto& id : {from_socks, from_page, to_page, from_gaiters})
    answer(app, "update_opportunity_status", {{"id", id}, {"status", "approved"}});

  const auto path = [](const char* kind, std::int64_t id) {
    return std::string("/wp-json/wp/v2/") + kind + "/" + std::to_string(id);
  };
  rest("POST", path("posts", socks), {{"status", "private"}});
  rest("POST", path("pages", jackets), {{"status", "private"}});
  rest("POST", path("posts", gaiters), {{"password", "members-only"}});
  auto synced = answer(app, "sync_and_analyze_site", {{"siteId", site}});
  EXPECT_EQ(synced["approved_withdrawn"], 4) << synced.dump();
  EXPECT_EQ(synced["withdrawal_notice"],
            "3 approved suggestions were withdrawn because a post or page they link is no longer published on the "
            "site. They return to approved at the first sync after those posts are public again. 1 approved "
            "suggestion from a post or page now password-protected was withdrawn for good: its anchor phrase went "
            "with its text. A later analysis once the password is removed suggests links from it anew. Left the "
            "public site: \"Waxed gaiters\", \"Merino running socks\" and \"Light rain jackets\".")
      << synced.dump();

  const auto status_of = [&](const std::string& id) { return get_opportunity(db, id)->value_or(Opportunity{}).status; };
  auto listed = answer(app, "get_opportunities", {{"siteId", site}, {"perPage", 500}});
  std::map<std::string, json> shown;
  for (const auto& item : listed["items"]) shown[item["id"]] = item;
  const std::string kSourcePage =
      "No link can be written: the source page is no longer published on the site. Sync the site once it is "
      "published again.";
  const std::string kTargetPage =
      "No link can be written: the target page is no longer published on the site. Sync the site once it is "
      "published again.";
  const std::vector<std::pair<std::string, std::string>> told = {{from_socks, testing::kSourceUnpublished},
                                                                 {to_socks, testing::kTargetUnpublished},
                                                                 {from_page, kSourcePage},
                                                                 {to_page, kTargetPage},
                                                                 {from_gaiters, testing::kSourceProtected}};
  for (const auto& [id, text] : told) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(shown.contains(id));
    EXPECT_EQ(shown[id]["status"], "deleted");
    EXPECT_EQ(shown[id]["withdrawn_reason"], id == from_gaiters ? kSourceProtectedLost : text);
    auto preview = answer(app, "preview_opportunity_apply", {{"opportunityId", id}});
    EXPECT_EQ(preview["error"], text);
    auto applied = answer(app, "apply_opportunity", {{"opportunityId", id}});
    EXPECT_EQ(applied["message"], text);
  }
  // No reply holds a sentence of the post or page that left.
  auto deleted = answer(app, "get_opportunities", {{"siteId", site}, {"status", "deleted"}, {"perPage", 500}});
  for (const auto& reply : {synced.dump(), listed.dump(), deleted.dump(),
                            answer(app, "preview_opportunity_apply", {{"opportunityId", from_socks}}).dump()}) {
    EXPECT_EQ(reply.find("blisters"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("packs small"), std::string::npos) << reply;
  }

  // Trashed after its password: it left the site, and is told so.
  rest("DELETE", path("posts", gaiters));
  auto again = answer(app, "sync_and_analyze_site", {{"siteId", site}});
  EXPECT_EQ(again["approved_withdrawn"], 0) << again.dump();
  const json relisted = answer(app, "get_opportunities", {{"siteId", site}, {"perPage", 500}});
  for (const auto& item : relisted["items"]) {
    if (item["id"] == from_gaiters) {
      EXPECT_EQ(item["withdrawn_reason"], testing::kSourceUnpublished);
    }
  }
  EXPECT_EQ(answer(app, "apply_opportunity", {{"opportunityId", from_gaiters}})["message"], testing::kSourceUnpublished);

  // Published again with new text: each returns to what it was, with its context from the new text.
  rest("POST", path("posts", socks),
       {{"status", "publish"},
        {"content", "<p>Merino wool, revised, keeps trail shoes dry.</p><p>trailtopic socksmarker" +
                        filler("socks", 120) + "</p>"}});
  rest("POST", path("pages", jackets), {{"status", "publish"}});
  auto crawled = answer(app, "crawl_site", {{"siteId", site}});
  // The crawl's own reply says what it gave back.
  EXPECT_EQ(crawled["approved_returned"], 3) << crawled.dump();
  EXPECT_EQ(crawled["returned_notice"],
            "3 approved suggestions withdrawn earlier are approved again: \"Merino running socks\" and \"Light rain "
            "jackets\" are public again.")
      << crawled.dump();
  EXPECT_EQ(status_of(from_socks), "approved");
  EXPECT_EQ(status_of(to_socks), "pending");
  EXPECT_EQ(status_of(from_page), "approved");
  EXPECT_EQ(status_of(to_page), "approved");
  const auto context = get_opportunity(db, from_socks)->value_or(Opportunity{}).context;
  ASSERT_TRUE(context.has_value());
  EXPECT_NE(context->find("revised"), std::string::npos) << *context;
  const json returned = answer(app, "get_opportunities", {{"siteId", site}, {"perPage", 500}});
  for (const auto& item : returned["items"]) {
    if (item["id"] == from_socks || item["id"] == to_page) {
      EXPECT_EQ(item["withdrawn_reason"], nullptr) << item.dump();
    }
  }

  // The full sync keeps what the user approved, and apply writes it.
  answer(app, "sync_and_analyze_site", {{"siteId", site}});
  EXPECT_EQ(status_of(from_socks), "approved");
  EXPECT_EQ(status_of(to_page), "approved");
  auto applied = answer(app, "apply_opportunity", {{"opportunityId", from_socks}});
  EXPECT_EQ(applied["success"], true) << applied.dump();
  EXPECT_NE(read_post(socks).first.find("\">trail shoes</a>"), std::string::npos) << read_post(socks).first;
  EXPECT_EQ(status_of(from_socks), "applied");
}

// A post made private whose read by id a security plugin answers (401 rest_cannot_access, with a password that
// works) and one a firewall answers (an HTML 403): neither is WordPress's word, so nothing is withdrawn, but until
// it is settled neither takes part: none of its text goes to the provider or into a reply, and preview and apply
// refuse with the answer they got, writing nothing. Public again, each takes part at the next sync. Beside them
// a post made a draft, withdrawn by a crawl that says so and given back by a sync that says how many, and a
// protected source whose approval the notice and the row both tell lost, as it stays once the password goes.
TEST_F(UnpublishedPostLive, AnItemWhoseReadAPluginOrAFirewallAnswersTakesNoPartUntilWordPressSettlesIt) {
  const auto hub = publish("Trail shoes for wet rock",
                           "Trail shoes grip wet rock. Pack merino running socks, a light rain jacket and waxed "
                           "gaiters, and read about every descent.",
                           "hub");
  // Published with the slugs the security plugin's must-use file guards once they are not public.
  const auto guarded = [&](const std::string& title, const std::string& slug, const std::string& first,
                           const std::string& seed) {
    const std::string html = "<p>" + first + "</p><p>trailtopic " + seed + "marker" + filler(seed, 120) + "</p>";
    return rest("POST", "/wp-json/wp/v2/posts",
                {{"title", title}, {"slug", slug}, {"content", html}, {"status", "publish"}})
        .value("id", std::int64_t{-1});
  };
  const auto socks = guarded("Merino running socks", "orvane-guard-plugin-socks",
                             "Merino wool keeps blisters away in trail shoes.", "plugged");
  const auto jackets = guarded("Light rain jackets", "orvane-guard-firewall-jackets",
                               "A shell that packs small beside trail shoes.", "walled");
  const auto descents = publish("Hill descents", "Short steps downhill in trail shoes.", "descent");
  const auto gaiters = publish("Waxed gaiters", "Gaiters keep grit out of trail shoes.", "gaiter");
  for (auto id : {hub, socks, jackets, descents, gaiters}) ASSERT_GT(id, 0);

  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  DbConnection& db = *app.state->db;
  ASSERT_TRUE(execute(db, "PRAGMA synchronous = OFF"));
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  vendor.set_embedder(topic_embedding);
  vendor.set_chat_responder(chat_model);
  ASSERT_TRUE(set_secret(db, kAppIdentifier, api_key_entry("openai"), "sk-live"));
  auto added = app.call("add_site", json{{"request", {{"name", "Trails"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];

  answer(app, "sync_and_analyze_site", {{"siteId", site}});
  std::map<std::string, std::string> ids;  // "from-socks" ... -> suggestion id, each approved
  for (const auto& [name, post] : {std::pair{"socks", socks}, {"jackets", jackets}, {"descents", descents}}) {
    ids[std::string("from-") + name] = suggestion(app, site, post, hub, "pending");
    ids[std::string("to-") + name] = suggestion(app, site, hub, post, "pending");
  }
  ids["from-gaiters"] = suggestion(app, site, gaiters, hub, "pending");
  ids["to-gaiters"] = suggestion(app, site, hub, gaiters, "pending");
  for (const auto& [name, id] : ids) {
    ASSERT_FALSE(id.empty()) << name;
    answer(app, "update_opportunity_status", {{"id", id}, {"status", "approved"}});
  }
  const auto status_of = [&](const std::string& name) {
    return get_opportunity(db, ids.at(name))->value_or(Opportunity{}).status;
  };
  const auto path = [](std::int64_t id) { return "/wp-json/wp/v2/posts/" + std::to_string(id); };

  // A draft, crawled alone: the crawl's own reply tells what it withdrew.
  rest("POST", path(descents), {{"status", "draft"}});
  auto crawled = answer(app, "crawl_site", {{"siteId", site}});
  EXPECT_EQ(crawled["approved_withdrawn"], 2) << crawled.dump();
  EXPECT_EQ(crawled["withdrawal_notice"],
            "2 approved suggestions were withdrawn because a post or page they link is no longer published on the "
            "site. They return to approved at the first sync after those posts are public again. Left the public "
            "site: \"Hill descents\".")
      << crawled.dump();
  rest("POST", path(descents), {{"status", "publish"}});

  // Private now; the plugin and the firewall answer their reads by id.
  rest("POST", path(socks), {{"status", "private"}});
  rest("POST", path(jackets), {{"status", "private"}});
  const WpClient as_admin = admin();
  auto plugged = as_admin.get_item_state("post", socks);
  ASSERT_FALSE(plugged);
  EXPECT_EQ(plugged.error(),
            "Reading post status: WordPress refused the request (401 rest_cannot_access): Only authenticated users "
            "can access the REST API.");
  auto walled = as_admin.get_item_state("post", jackets);
  ASSERT_FALSE(walled);
  EXPECT_EQ(walled.error(),
            "Reading post status: REST API access is blocked. Check security plugins (Wordfence, iThemes) or hosting "
            "firewall.");
  rest("POST", path(gaiters), {{"password", "members-only"}});

  const std::vector<std::int64_t> readable = {hub, descents, gaiters};
  const auto contents = [&] {
    std::map<std::int64_t, std::string> out;
    for (auto id : readable) out[id] = read_post(id).first;
    return out;
  };
  const auto before = contents();
  vendor.clear_requests();
  auto synced = answer(app, "sync_and_analyze_site", {{"siteId", site}});
  // Told by the plugin's answer, never as the password's fault; named by title.
  EXPECT_EQ(synced["unchecked_notice"],
            "2 stored items no longer in the listings could not be checked, so they take no part in suggestions until "
            "WordPress answers for them; their suggestions keep their status (the post \"Merino running "
            "socks\": " + plugged.error() + "; the post \"Light rain jackets\": " + walled.error() + ").")
      << synced.dump();
  EXPECT_EQ(synced.dump().find("Authentication failed"), std::string::npos) << synced.dump();
  // The draft is public again: its approvals came back, and the sync says how many. The protected source's
  // approval is told lost, the one towards it to come back.
  EXPECT_EQ(synced["approved_returned"], 2) << synced.dump();
  EXPECT_EQ(synced["returned_notice"],
            "2 approved suggestions withdrawn earlier are approved again: \"Hill descents\" is public again.")
      << synced.dump();
  EXPECT_EQ(synced["approved_withdrawn"], 2) << synced.dump();
  EXPECT_EQ(synced["withdrawal_notice"],
            "1 approved suggestion was withdrawn because a post or page it links is now password-protected. It "
            "returns to approved at the first sync after that post is public again. 1 approved suggestion from a "
            "post or page now password-protected was withdrawn for good: its anchor phrase went with its text. A "
            "later analysis once the password is removed suggests links from it anew. Left the public site: "
            "\"Waxed gaiters\".")
      << synced.dump();
  EXPECT_EQ(status_of("from-descents"), "approved");
  EXPECT_EQ(status_of("to-descents"), "approved");

  // Not withdrawn, but refused with the answer each got, on every road; nothing is written.
  const auto refusal = [](const char* end, const std::string& answer_text) {
    std::string told = answer_text;
    while (told.ends_with('.')) told.pop_back();
    return std::string("No link can be written: the ") + end +
           " post is no longer in the site's listings and could not be checked: " + told +
           ". Sync the site once WordPress answers for it.";
  };
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"from-socks", refusal("source", plugged.error())}, {"to-socks", refusal("target", plugged.error())},
      {"from-jackets", refusal("source", walled.error())}, {"to-jackets", refusal("target", walled.error())}};
  std::vector<std::string> batch;
  std::vector<std::string> replies = {synced.dump()};
  for (const auto& [name, text] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(status_of(name), "approved");
    auto preview = answer(app, "preview_opportunity_apply", {{"opportunityId", ids[name]}});
    EXPECT_EQ(preview["can_apply"], false);
    EXPECT_EQ(preview["error"], text);
    auto applied = answer(app, "apply_opportunity", {{"opportunityId", ids[name]}});
    EXPECT_EQ(applied["success"], false);
    EXPECT_EQ(applied["message"], text);
    replies.push_back(preview.dump());
    batch.push_back(ids[name]);
  }
  auto batched = answer(app, "apply_opportunities_batch", {{"opportunityIds", batch}});
  EXPECT_EQ(batched["failed"], 4) << batched.dump();
  for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(batched["results"][i]["message"], refused[i].second);
  EXPECT_EQ(contents(), before);
  // Neither is a source or target of a new suggestion, and no reply or provider request holds its text.
  for (const auto& row : rows(app, site, std::string("pending"))) {
    EXPECT_NE(row.source_post_id, socks);
    EXPECT_NE(row.target_post_id, socks);
    EXPECT_NE(row.source_post_id, jackets);
    EXPECT_NE(row.target_post_id, jackets);
  }
  replies.push_back(answer(app, "get_opportunities", {{"siteId", site}, {"perPage", 500}}).dump());
  for (const auto& reply : replies) {
    EXPECT_EQ(reply.find("blisters"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("packs small"), std::string::npos) << reply;
  }
  ASSERT_GT(vendor.request_count(), 0u);
  for (const auto& request : vendor.requests())
    for (const char* marker : {"pluggedmarker", "walledmarker", "blisters", "packs small"})
      EXPECT_EQ(request.body.find(marker), std::string::npos) << marker << " in " << request.path;

  // The protected source's approval is told lost in its row, as the notice said.
  const std::string& lost = kSourceProtectedLost;
  std::map<std::string, json> shown;
  const auto withdrawn_rows = [&] {
    shown.clear();
    // Held whole: a loop over a member of the temporary reply would outlive it.
    const json reply = answer(app, "get_opportunities", {{"siteId", site}, {"status", "deleted"}, {"perPage", 500}});
    for (const auto& item : reply["items"]) shown[item["id"]] = item;
  };
  withdrawn_rows();
  ASSERT_TRUE(shown.contains(ids["from-gaiters"]));
  EXPECT_EQ(shown[ids["from-gaiters"]]["withdrawn_reason"], lost);
  EXPECT_EQ(shown[ids["to-gaiters"]]["withdrawn_reason"], testing::kTargetProtected);

  // Public again, password removed: each takes part at the next sync.
  rest("POST", path(socks), {{"status", "publish"}});
  rest("POST", path(jackets), {{"status", "publish"}});
  rest("POST", path(gaiters), {{"password", ""}});
  auto back = answer(app, "sync_and_analyze_site", {{"siteId", site}});
  EXPECT_EQ(back["unchecked_notice"], nullptr) << back.dump();
  // What the toast promised: the one towards the protected post is approved again, the one from it lost.
  EXPECT_EQ(back["approved_returned"], 1) << back.dump();
  EXPECT_EQ(status_of("to-gaiters"), "approved");
  EXPECT_EQ(status_of("from-gaiters"), "deleted");
  withdrawn_rows();
  EXPECT_EQ(shown[ids["from-gaiters"]]["withdrawn_reason"],
            "No link can be written: the anchor phrase of this suggestion went with the text of the source post when "
            "it was password-protected, so it does not come back. A later analysis suggests links from it anew.");
  for (const char* name : {"from-socks", "to-socks", "from-jackets", "to-jackets"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(status_of(name), "approved");
    auto preview = answer(app, "preview_opportunity_apply", {{"opportunityId", ids[name]}});
    EXPECT_EQ(preview["can_apply"], true) << preview.dump();
  }
  auto applied = answer(app, "apply_opportunity", {{"opportunityId", ids["from-socks"]}});
  EXPECT_EQ(applied["success"], true) << applied.dump();
  EXPECT_NE(read_post(socks).first.find("\">trail shoes</a>"), std::string::npos) << read_post(socks).first;
}

}  // namespace
}  // namespace orvane
