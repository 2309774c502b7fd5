// WordPress's wptexturize against the analysis and the apply: a real WordPress serves "men's" as
// "men&#8217;s", "--" as "&#8211;" and straight quotes as curly ones, so the chunks the model reads carry the
// typographic spelling while content.raw keeps what the author typed. Whether the chat model answers in the
// typographic or the straight spelling, the anchor is proposed, previewed and applied, and the link wraps the
// raw content's own spelling.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

#include "base/identity.hpp"
#include "live/live_wordpress.hpp"
#include "logging/log_buffer.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/statement.hpp"
#include "storage/secrets.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_fixture.hpp"
#include "wordpress/client.hpp"

namespace orvane {
namespace {

using nlohmann::json;

constexpr std::size_t kDimension = 1536;

// Our three posts lie close together; the seeded ones are spread around them.
std::vector<float> embedding(const std::string& text) {
  return testing::axis_embedding(text, kDimension, 0, text.find("tread") != std::string::npos ? 0.02f : 0.5f);
}

std::string filler(const std::string& seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += " " + seed + std::to_string(i);
  return out;
}

// What each post says, what the model answers for each target from it, and the text the link must wrap.
struct Post {
  std::string title;
  std::string html;
  std::string marker;  // only this post's chunk holds it
  std::string typed;   // the anchor as content.raw spells it
  std::string shown;   // and as content.rendered does
};

const Post kPosts[] = {
    {"Trail shoes for men", "<p>Our men's trail shoes last for years on rocky ground.</p>", "rocky ground",
     "men's trail shoes", "men&#8217;s trail shoes"},
    {"The shoe debate", "<p>The trail--shoes debate goes on among runners every spring.</p>", "every spring",
     "trail--shoes debate", "trail&#8211;shoes debate"},
    {"Grip on rock", "<p>We tested the \"best\" grip soles on wet rock, one by one.</p>", "wet rock",
     "\"best\" grip soles", "&#8220;best&#8221; grip soles"},
};

// (source marker, target title) -> answer: one straight and one typographic answer from each source.
const std::map<std::pair<std::string, std::string>, std::string> kAnswers = {
    {{"rocky ground", "The shoe debate"}, "men's trail shoes"},
    {{"rocky ground", "Grip on rock"}, "men\u2019s trail shoes"},
    {{"every spring", "Trail shoes for men"}, "trail\u2013shoes debate"},
    {{"every spring", "Grip on rock"}, "trail--shoes debate"},
    {{"wet rock", "Trail shoes for men"}, "\u201cbest\u201d grip soles"},
    {{"wet rock", "The shoe debate"}, "\"best\" grip soles"},
};

std::string chat_model(const std::string& prompt) {
  if (prompt.starts_with("You are analyzing a website"))
    return R"({"site_type":"blog","niche":"running","audience":"runners","tone":"friendly","themes":["shoes"],"content_style":"guides","confidence":0.8})";
  if (prompt.starts_with("Find an anchor text phrase")) {
    const std::string source = testing::text_between(prompt, "SOURCE CONTENT:\n", "\n\nTARGET PAGE:");
    const std::string title = testing::text_between(prompt, "\nTitle: ", "\n");
    for (const auto& [key, anchor] : kAnswers)
      if (key.second == title && source.find(key.first) != std::string::npos)
        return json{{"anchor", anchor}, {"reasoning", "on topic"}, {"confidence", 0.9}}.dump();
    return R"({"anchor": null, "reasoning": "no suitable phrase found", "confidence": 0})";
  }
  return testing::text_between(prompt, "INPUT MARKDOWN:\n\n", "\n\n---\n\nCLEANED MARKDOWN:");
}

std::string logged_warnings() {
  std::string out;
  for (const auto& e : log_buffer()->all())
    if (e.level == "WARN") out += e.target + ": " + e.message + "\n";
  return out;
}

using TypographyLive = testing::LiveWordPressFixture;

TEST_F(TypographyLive, AnchorsInEitherSpellingAreProposedAndAppliedAroundTheRawSpelling) {
  std::map<std::int64_t, const Post*> ours;
  std::map<std::string, std::int64_t> id_by_title;
  for (const auto& post : kPosts) {
    auto made = rest("POST", "/wp-json/wp/v2/posts",
                     {{"title", post.title}, {"content", post.html + "<p>" + filler("tread", 110) + "</p>"},
                      {"status", "publish"}});
    const std::int64_t id = made.value("id", std::int64_t{-1});
    ASSERT_GT(id, 0);
    ours[id] = &post;
    id_by_title[post.title] = id;
  }
  // WordPress itself rewrites what a reader sees; the raw content keeps the typed spelling.
  const auto [raw, rendered] = read_post(id_by_title.at("Trail shoes for men"));
  ASSERT_NE(raw.find("men's trail shoes"), std::string::npos) << raw;
  ASSERT_NE(rendered.find("men&#8217;s trail shoes"), std::string::npos) << rendered;
  ASSERT_NE(read_post(id_by_title.at("The shoe debate")).second.find("trail&#8211;shoes"), std::string::npos);

  testing::AppFixture app;
  testing::ApiKeyStoreGuard keys(*app.state->db);
  ASSERT_TRUE(execute(*app.state->db, "PRAGMA synchronous = OFF"));
  testing::OpenAiFake vendor;
  auto redirect = vendor.redirect();
  vendor.set_embedder(embedding);
  vendor.set_chat_responder(chat_model);
  ASSERT_TRUE(set_secret(*app.state->db, kAppIdentifier, api_key_entry("openai"), "sk-live"));
  log_buffer()->clear();

  auto added = app.call("add_site", json{{"request", {{"name", "Live shoes"}, {"url", base()}, {"username", "admin"},
                                                      {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto synced = app.call("sync_and_analyze_site", json{{"siteId", site}}, std::chrono::minutes(3));
  ASSERT_TRUE(synced.ok) << synced.error();

  auto rows = list_opportunities_paged(*app.state->db, site, std::string("pending"), std::nullopt, std::nullopt);
  ASSERT_TRUE(rows);
  std::map<std::pair<std::int64_t, std::int64_t>, Opportunity> by_pair;
  for (const auto& o : *rows) by_pair[{o.source_post_id, o.target_post_id}] = o;
  EXPECT_EQ(synced.value["opportunities_found"], 6) << logged_warnings();
  for (const auto& [key, answer] : kAnswers) {
    std::int64_t source = -1;
    for (const auto& [id, post] : ours)
      if (post->marker == key.first) source = id;
    const auto found = by_pair.find({source, id_by_title.at(key.second)});
    ASSERT_NE(found, by_pair.end()) << answer << " was not proposed\n" << logged_warnings();
    EXPECT_EQ(found->second.keyword, answer);  // the model's own spelling is stored
    auto preview = app.call("preview_opportunity_apply", json{{"opportunityId", found->second.id}});
    ASSERT_TRUE(preview.ok) << preview.error();
    EXPECT_EQ(preview.value["can_apply"], true) << preview.value.dump();
    EXPECT_NE(preview.value["modified_excerpt"].get<std::string>().find("\">" + ours.at(source)->typed + "</a>"),
              std::string::npos)
        << preview.value.dump();
  }

  // One link per source (a second would stand in the first): a straight answer, then two typographic ones.
  const std::pair<std::string, std::string> applied[] = {{"Trail shoes for men", "The shoe debate"},
                                                         {"The shoe debate", "Trail shoes for men"},
                                                         {"Grip on rock", "Trail shoes for men"}};
  for (const auto& [from, to] : applied) {
    const std::int64_t source = id_by_title.at(from);
    const std::string before = read_post(source).first;
    const auto& row = by_pair.at({source, id_by_title.at(to)});
    auto one = app.call("apply_opportunity", json{{"opportunityId", row.id}});
    ASSERT_TRUE(one.ok) << one.error();
    EXPECT_EQ(one.value["success"], true) << row.keyword << ": " << one.value.dump();
    const auto [after, shown] = read_post(source);
    const std::string& typed = ours.at(source)->typed;
    const auto at = after.find("\">" + typed + "</a>");
    ASSERT_NE(at, std::string::npos) << after;
    const auto start = after.rfind("<a href=\"", at);
    ASSERT_NE(start, std::string::npos);
    // Nothing but the link was written: the raw spelling is the author's, byte for byte.
    std::string unlinked = after;
    unlinked.erase(at + 2 + typed.size(), 4).erase(start, at + 2 - start);
    EXPECT_EQ(unlinked, before);
    // WordPress shows the link around its own typographic spelling of the same words.
    EXPECT_NE(shown.find("\">" + ours.at(source)->shown + "</a>"), std::string::npos) << shown;
  }
}

}  // namespace
}  // namespace orvane
