// A post the owner protects with a password after a sync: against a real WordPress, the next sync leaves no
// sentence of it in any column of the database (the suggestions made from it and towards it included) and in
// no reply of the read commands, a suggestion approved from it is refused as from a protected post, and the
// site reads fully processed with no page-builder page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/identity.hpp"
#include "live/live_wordpress.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "support/stored_text_scan.hpp"

namespace orvane {
namespace {

using nlohmann::json;

constexpr std::size_t kDimension = 1536;

std::string filler(const std::string& seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " " + seed + std::to_string(i);
  return out;
}

// Pieces of every sentence of the post that gets protected, and of its filler words.
const std::vector<std::string> kSecretPieces = {"sticky sole", "grip wet rock", "lugs shed mud", "screefield loop",
                                                "jacket for the hills", "shoe41 shoe42"};

// The hiking texts lie close together, the seeded site's further off.
std::vector<float> topic_embedding(const std::string& text) {
  const bool topic = text.find("trailtopic") != std::string::npos;
  return testing::axis_embedding(text, kDimension, 0, topic ? 0.02f : 0.5f);
}

// Each target title's anchor, proposed wherever the source's text holds it; the reasoning quotes the target's
// summary, as a chat model's may. Cleaning hands the Markdown back unchanged.
std::string chat_model(const std::string& prompt) {
  if (prompt.starts_with("You are analyzing a website"))
    return R"({"site_type":"blog","niche":"hiking","audience":"walkers","tone":"plain","themes":["trails"],"content_style":"guides","confidence":0.8})";
  if (prompt.starts_with("Find an anchor text phrase")) {
    const std::string source = testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
    const std::string title = testing::text_between(prompt, "\nTitle: ", "\n");
    const std::string summary = testing::text_between(prompt, "\nSummary: ", "\n");
    const std::vector<std::pair<std::string, std::string>> anchors = {
        {"Merino running socks", "merino running socks"}, {"Light rain jackets", "light rain jacket"},
        {"Hill descents", "every descent"},               {"Road shoes", "road shoes"},
        {"Trail shoes for wet rock", "trail shoes"}};
    for (const auto& [target, anchor] : anchors)
      if (title == target && source.find(anchor) != std::string::npos)
        return json{{"anchor", anchor},
                    {"reasoning", "The target says: " + summary.substr(0, 160)},
                    {"confidence", 0.9}}
            .dump();
    return R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})";
  }
  return testing::text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProtectedPostLive : public testing::LiveWordPressFixture {
 protected:
  std::int64_t publish(const std::string& title, const std::string& html) {
    return rest("POST", "/wp-json/wp/v2/posts", {{"title", title}, {"content", html}, {"status", "publish"}})
        .value("id", std::int64_t{-1});
  }

  json answer(testing::AppFixture& app, const std::string& command, const json& args) {
    auto a = app.call(command, args, std::chrono::minutes(3));
    EXPECT_TRUE(a.ok) << command << ": " << a.error();
    return a.value;
  }

  std::string status_of(testing::AppFixture& app, const std::string& id) {
    auto o = get_opportunity(*app.state->db, id);
    return o && *o ? (*o)->status : std::string("(missing)");
  }

  // The id of the site's suggestion from `source` to `target` of `status`, empty when there is none.
  std::string suggestion(testing::AppFixture& app, const std::string& site, std::int64_t source, std::int64_t target,
                         const std::string& status) {
    auto rows = list_opportunities_paged(*app.state->db, site, status, std::nullopt, 500u);
    EXPECT_TRUE(rows);
    for (const auto& row : rows.value_or(std::vector<Opportunity>{}))
      if (row.source_post_id == source && row.target_post_id == target) return row.id;
    return {};
  }

  // Every reply of the read commands a window shows of the site, the previews of each suggestion included.
  std::vector<std::string> read_replies(testing::AppFixture& app, const std::string& site) {
    std::vector<std::string> replies;
    auto listed = answer(app, "get_opportunities", {{"siteId", site}, {"perPage", 500}});
    replies.push_back(listed.dump());
    for (const auto& item : listed["items"]) {
      auto preview = app.call("preview_opportunity_apply", json{{"opportunityId", item["id"]}});
      replies.push_back(preview.ok ? preview.value.dump() : preview.error());
    }
    for (const char* command : {"get_site_posts", "get_processing_status", "get_plugin_status", "get_site_profile"})
      replies.push_back(answer(app, command, {{"siteId", site}}).dump());
    replies.push_back(answer(app, "get_sites", json::object()).dump());
    return replies;
  }
};

TEST_F(ProtectedPostLive, APostProtectedAfterASyncLeavesNoTextAndCountsInNoFigure) {
  // The seeded short note is the site's only item under the page-builder word count: without it, a builder
  // count above 0 is the protected post's.
  rest("DELETE", "/wp-json/wp/v2/posts/" + std::to_string(id_of("Short note")) + "?force=true");
  const auto shoes = publish("Trail shoes for wet rock",
                             "<p>Trail shoes with a sticky sole grip wet rock far better than road shoes do.</p>"
                             "<p>The deep lugs shed mud on every descent of the screefield loop.</p>"
                             "<p>Pack merino running socks and a light rain jacket for the hills.</p><p>trailtopic" +
                                 filler("shoe", 120) + "</p>");
  // Every text of the hiking posts holds "trailtopic", which puts them close together.
  auto topic_post = [&](const std::string& title, const std::string& first, const std::string& seed) {
    return publish(title, "<p>" + first + "</p><p>trailtopic" + filler(seed, 120) + "</p>");
  };
  const auto socks =
      topic_post("Merino running socks", "Merino wool keeps blisters away inside trail shoes on long walks.", "sock");
  const auto jackets = topic_post("Light rain jackets", "A shell that packs small.", "jacket");
  const auto descents = topic_post("Hill descents", "Short steps downhill.", "hill");
  const auto road = topic_post("Road shoes", "Cushioning for tarmac.", "road");
  for (auto id : {shoes, socks, jackets, descents, road}) ASSERT_GT(id, 0);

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

  // The first sync, the user's decisions on its suggestions, and a second analysis that withdraws the rest.
  answer(app, "sync_and_analyze_site", {{"siteId", site}});
  const std::string applied = suggestion(app, site, shoes, socks, "pending");
  const std::string rejected = suggestion(app, site, shoes, jackets, "pending");
  const std::string approved = suggestion(app, site, shoes, descents, "pending");
  const std::string withdrawn = suggestion(app, site, shoes, road, "pending");
  const std::string towards = suggestion(app, site, socks, shoes, "pending");
  for (const auto& id : {applied, rejected, approved, withdrawn, towards}) ASSERT_FALSE(id.empty());
  auto written = answer(app, "apply_opportunity", {{"opportunityId", applied}});
  ASSERT_EQ(written["success"], true) << written.dump();
  answer(app, "update_opportunity_status", {{"id", rejected}, {"status", "rejected"}});
  answer(app, "update_opportunity_status", {{"id", approved}, {"status", "approved"}});
  answer(app, "analyze_site", {{"siteId", site}});
  EXPECT_EQ(status_of(app, withdrawn), "deleted");
  EXPECT_EQ(status_of(app, towards), "deleted");
  const std::string pending = suggestion(app, site, shoes, road, "pending");
  const std::string pending_towards = suggestion(app, site, socks, shoes, "pending");
  ASSERT_FALSE(pending.empty());
  ASSERT_FALSE(pending_towards.empty());
  for (const auto& piece : kSecretPieces) ASSERT_FALSE(testing::columns_holding(db, piece).empty()) << piece;
  EXPECT_EQ(answer(app, "get_plugin_status", {{"siteId", site}})["builder_post_count"], 0);

  rest("POST", "/wp-json/wp/v2/posts/" + std::to_string(shoes), {{"password", "members-only"}});
  auto synced = answer(app, "sync_and_analyze_site", {{"siteId", site}});
  EXPECT_EQ(synced.value("failure_reason", json(nullptr)), nullptr) << synced.dump();

  const auto replies = read_replies(app, site);
  std::vector<std::pair<std::filesystem::path, std::string>> vector_files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app.data_dir() / "vectors")) {
    if (entry.is_regular_file()) vector_files.emplace_back(entry.path(), file_text(entry.path()));
  }
  for (const auto& piece : kSecretPieces) {
    EXPECT_EQ(testing::columns_holding(db, piece), std::vector<std::string>{}) << piece;
    for (const auto& reply : replies) EXPECT_EQ(reply.find(piece), std::string::npos) << reply;
    for (const auto& [path, bytes] : vector_files)
      EXPECT_EQ(bytes.find(piece), std::string::npos) << piece << " in " << path;
  }
  // What the user applied or rejected stays as the record of it; what was approved or still to review is
  // withdrawn, the approved one saying why.
  EXPECT_EQ(status_of(app, applied), "applied");
  EXPECT_EQ(status_of(app, rejected), "rejected");
  EXPECT_EQ(status_of(app, approved), "deleted");
  EXPECT_EQ(get_opportunity(db, approved)->value_or(Opportunity{}).withdrawn,
            (Withdrawal{WithdrawnEnd::Source, LeftHow::Protected}));
  EXPECT_EQ(status_of(app, withdrawn), "deleted");
  EXPECT_EQ(status_of(app, pending), "deleted");
  EXPECT_EQ(status_of(app, pending_towards), "deleted");
  auto fresh = list_opportunities_paged(db, site, std::string("pending"), std::nullopt, 500u);
  ASSERT_TRUE(fresh);
  for (const auto& row : *fresh) {
    EXPECT_NE(row.source_post_id, shoes) << row.keyword;
    EXPECT_NE(row.target_post_id, shoes) << row.keyword;
  }

  // The suggestion approved from it before, its keyword forgotten, is refused for what happened to the post.
  const std::string locked =
      "No link can be written: the source post is now password-protected. Sync the site once its password is "
      "removed.";
  const auto shoes_before = read_post(shoes);
  auto preview = answer(app, "preview_opportunity_apply", {{"opportunityId", approved}});
  EXPECT_EQ(preview["can_apply"], false) << preview.dump();
  EXPECT_EQ(preview["error"], locked);
  auto refused = answer(app, "apply_opportunity", {{"opportunityId", approved}});
  EXPECT_EQ(refused["success"], false) << refused.dump();
  EXPECT_EQ(refused["message"], locked);
  EXPECT_EQ(read_post(shoes), shoes_before);

  auto status = answer(app, "get_processing_status", {{"siteId", site}});
  EXPECT_EQ(status["is_fully_processed"], true) << status.dump();
  EXPECT_EQ(status["is_fully_embedded"], true) << status.dump();
  EXPECT_EQ(status["posts_with_clean"], status["total_posts"]) << status.dump();
  auto plugin = answer(app, "get_plugin_status", {{"siteId", site}});
  EXPECT_EQ(plugin["builder_post_count"], 0) << plugin.dump();
}

}  // namespace
}  // namespace orvane
