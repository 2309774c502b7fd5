// What stands between the application and a real WordPress (mu-plugins/between-wordpress.php, switched per case):
// a page cache that keeps answers whatever they say, redirects to another host, answers in WordPress's place and
// saves answered with a failure. Each apply is told as WordPress holds the post afterwards, nothing reaches the
// other host, no link, text or putting back is lost, and the next apply with WordPress answering normally works.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "apply/write_check.hpp"
#include "live/live_wordpress.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/opportunity_put_backs.hpp"
#include "support/app_fixture.hpp"
#include "support/left_site_texts.hpp"
#include "support/wordpress_fake.hpp"

namespace orvane {
namespace {

using nlohmann::json;

std::string paragraph(const std::string& text, const std::string& attrs = "") {
  return "<!-- wp:paragraph" + (attrs.empty() ? "" : " " + attrs) + " -->\n<p>" + text + "</p>\n<!-- /wp:paragraph -->\n\n";
}

std::string filler(const std::string& seed, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + seed + std::to_string(i);
  return out;
}

class BetweenWordPressLive : public testing::LiveWordPressFixture {
 protected:
  // A REST call the must-use plugin lets through untouched: the test's own look at WordPress.
  json direct(const std::string& method, const std::string& path, const json& body = nullptr) {
    http::Request r;
    r.method = method;
    r.url = base() + path;
    r.headers.emplace_back("X-Orvane-Direct", "1");
    if (!body.is_null()) {
      r.headers.emplace_back("Content-Type", "application/json");
      r.body = body.dump();
    }
    auto response = admin().send_request(r, method + " " + path);
    EXPECT_TRUE(response && response->success()) << path << ": " << (response ? response->body : response.error());
    if (!response) return nullptr;
    return json::parse(response->body, nullptr, false);
  }
  std::string held(std::int64_t id) {
    return direct("GET", "/wp-json/wp/v2/posts/" + std::to_string(id) + "?context=edit&_fields=content")["content"]["raw"];
  }
  std::string link(std::int64_t id) {
    return direct("GET", "/wp-json/wp/v2/posts/" + std::to_string(id) + "?_fields=link")["link"];
  }
  void between(const json& setting) { rest("POST", "/wp-json/orvane-test/v1/between", setting); }
  std::int64_t post(const std::string& title, const std::string& content, const std::string& status = "publish") {
    return rest("POST", "/wp-json/wp/v2/posts", {{"title", title}, {"content", content}, {"status", status}})
        .value("id", std::int64_t{-1});
  }
};

// The message of an apply, a result's or an error's.
std::string told(const testing::CommandAnswer& answer) {
  if (!answer.ok) return answer.error();
  return answer.value.value("message", std::string());
}

TEST_F(BetweenWordPressLive, OnlyWordPresssOwnFreshAnswerAboutThePostDecidesAnApply) {
  // The other host: a second listener on another loopback address that must never be asked anything.
  testing::WordPressFake elsewhere("127.0.0.2");
  const std::string other_host = elsewhere.base_url();

  const std::string visible = paragraph("Pick trail shoes by grip and fit.");
  const std::string hidden = paragraph("Our trail shoes last for years.", "{\"orvaneHidden\":true}") +
                             "<!-- wp:shortcode -->\n[orvane_tagline]\n<!-- /wp:shortcode -->\n\n";
  const std::string put_back = std::string(kLinkNotShown) + " " + kPutBack;
  const std::string redirected = "The site answered with a redirect to " + other_host + "/wp-json/wp/v2/posts/";
  const std::string applied = "Link applied successfully";
  const std::string not_kept = "The link was not kept: ";
  const std::string shown_though = "The link was written and WordPress shows it, though the write was answered so: ";

  const auto guide = post("Trail shoes guide", "<p>Grip, drop and fit decide which trail shoes suit you.</p>");
  const auto jackets = post("Rain jackets", "<p>Which rain jackets keep you dry.</p>");
  const auto poles = post("Hiking poles", "<p>Poles for steep hiking.</p>");
  const auto draft = post("A draft about trail shoes", "<p>Not yet.</p>", "draft");
  ASSERT_GT(guide, 0);
  ASSERT_GT(draft, 0);
  const std::string guide_tag = "<a href=\"" + link(guide) + "\">trail shoes</a>";

  enum class Holds { Before, Linked };
  struct Case {
    std::string name;
    std::string shape;
    json between;        // the switch; a fault's "post" is the source unless `on_target`
    bool on_target;
    std::vector<std::string> first;  // what the first apply's message holds
    bool first_applied;
    Holds holds;
    std::string again;   // the start of the next apply's message, WordPress answering normally
  };
  const auto fault = [](json f) { return json{{"fault", std::move(f)}}; };
  std::vector<Case> cases = {
      {"a cached page, a hidden write put back", hidden, {{"cache", true}}, false, {put_back}, false, Holds::Before,
       not_kept},
      {"the write answered with another post's JSON", visible,
       fault({{"method", "POST"}, {"do", "other"}, {"other", jackets}}), false,
       {shown_though, "the answer was another post's JSON (id " + std::to_string(jackets) + ")"}, true, Holds::Linked,
       ""},
      {"the write answered with an HTML page", visible, fault({{"method", "POST"}, {"do", "html"}}), false,
       {"Failed to update WordPress: Updating post: ", "the answer was an HTML page"}, false, Holds::Before, applied},
      {"the write answered empty", visible, fault({{"method", "POST"}, {"do", "empty"}}), false,
       {"Failed to update WordPress: Updating post: ", "the answer was empty"}, false, Holds::Before, applied},
      {"the target's read answered with a draft's JSON", visible,
       fault({{"method", "GET"}, {"read", "state"}, {"do", "other"}, {"other", draft}}), true,
       {"Failed to check the target post: ", "another post's (id " + std::to_string(draft) + ")"}, false,
       Holds::Before, applied},
      {"a save answered 500 after it was stored", visible, fault({{"method", "POST"}, {"do", "fail"}}), false,
       {shown_though, "(500 Internal Server Error)", "There has been a critical error on this website."}, true,
       Holds::Linked, ""},
      {"a hidden save answered 500 after it was stored", hidden, fault({{"method", "POST"}, {"do", "fail"}}), false,
       {put_back}, false, Holds::Before, not_kept},
      {"a proxy's comment added to the answer only", visible, fault({{"method", "POST"}, {"do", "comment"}}), false,
       {applied}, true, Holds::Linked, ""},
  };

  // Every kind of redirect on each request of an apply and of its putting back.
  struct Redirected {
    std::string request;
    std::string shape;
    json fault;
    bool on_target;
    std::vector<std::string> told;
    Holds holds;
    std::string again;
  };
  const std::string holds_link = "The post holds this link already: ";
  const std::vector<Redirected> requests = {
      {"the edit read", visible, {{"method", "GET"}, {"read", "edit"}}, false, {"Failed to fetch current content: "},
       Holds::Before, applied},
      {"the target's read", visible, {{"method", "GET"}, {"read", "state"}}, true,
       {"Failed to check the target post: "}, Holds::Before, applied},
      {"the write", visible, {{"method", "POST"}}, false, {"Failed to update WordPress: Updating post: "},
       Holds::Before, applied},
      {"the read before the putting back", hidden, {{"method", "GET"}, {"read", "edit"}, {"skip", 1}}, false,
       {kLinkNotShown, "was not put back, since reading it first"}, Holds::Linked, holds_link},
      {"the putting back", hidden, {{"method", "POST"}, {"skip", 1}}, false,
       {kLinkNotShown, "Putting the post back failed: Updating post: ", "The post still holds the link"},
       Holds::Linked, holds_link},
  };
  for (const auto& r : requests) {
    for (const int status : {301, 302, 303, 307, 308}) {
      json f = r.fault;
      f["do"] = "redirect";
      f["status"] = status;
      f["to"] = other_host;
      std::vector<std::string> told = r.told;
      told.push_back(redirected);
      told.push_back("not the site's own address; nothing was sent there.");
      cases.push_back({r.request + " redirected (" + std::to_string(status) + ")", r.shape, fault(f), r.on_target,
                       told, false, r.holds, r.again});
    }
  }

  std::vector<std::int64_t> sources;
  std::vector<std::string> before;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string html = cases[i].shape + paragraph(filler("bw" + std::to_string(i) + "x", 60));
    sources.push_back(post(cases[i].name, html));
    ASSERT_GT(sources.back(), 0) << cases[i].name;
    before.push_back(read_post(sources.back()).first);
  }
  // Two suggestions into one post, alone and in a batch; a person's edit between two applies; a target made
  // private between two applies: all behind the cache.
  const std::string two = visible + paragraph(filler("bwtwo", 60)) + paragraph("Pack rain jackets for the ridge.") +
                          paragraph(filler("bwtwoend", 40));
  const auto twice = post("Two suggestions", two);
  const auto twice_batch = post("Two suggestions in a batch", two);
  const auto edited = post("Edited between two applies", two);
  const auto old_copy = post("Behind a cache that drops the query", two);
  const auto to_poles_1 = post("Poles first", paragraph("Take hiking poles on steep trails."));
  const auto to_poles_2 = post("Poles second", paragraph("Good hiking poles fold small."));

  testing::AppFixture app;
  auto added = app.call("add_site", json{{"request", {{"name", "Live between"}, {"url", base()},
                                                      {"username", "admin"}, {"app_password", password()}}}});
  ASSERT_TRUE(added.ok) << added.error();
  const std::string site = added.value["id"];
  auto crawled = app.call("crawl_site", json{{"siteId", site}}, std::chrono::minutes(2));
  ASSERT_TRUE(crawled.ok) << crawled.error();
  const auto seed = [&](const std::string& id, std::int64_t source, std::int64_t target, const std::string& keyword) {
    Opportunity row;
    row.id = id;
    row.site_id = site;
    row.source_post_id = source;
    row.target_post_id = target;
    row.keyword = keyword;
    row.score = 0.8;
    row.status = "approved";
    row.created_at = "2024-01-01T00:00:00Z";
    ASSERT_TRUE(insert_opportunity(*app.state->db, row));
  };
  const auto apply = [&](const std::string& id) { return app.call("apply_opportunity", json{{"opportunityId", id}}); };

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name + " (post " + std::to_string(sources[i]) + ")");
    const std::string row = "bw-" + std::to_string(sources[i]);
    seed(row, sources[i], guide, "trail shoes");
    json setting = c.between;
    if (setting.contains("fault")) setting["fault"]["post"] = c.on_target ? guide : sources[i];
    between(setting);
    const auto first = apply(row);
    if (setting.contains("fault")) {
      EXPECT_EQ(rest("GET", "/wp-json/orvane-test/v1/between")["fault"].value("fired", 0), 1);
    }
    between(json::object());
    const std::string message = told(first);
    for (const auto& part : c.first) EXPECT_NE(message.find(part), std::string::npos) << message;
    EXPECT_EQ(first.ok && first.value.value("success", false), c.first_applied) << message;
    const std::string now = held(sources[i]);
    if (c.holds == Holds::Before) {
      EXPECT_EQ(now, before[i]);
    } else {
      EXPECT_NE(now.find(guide_tag), std::string::npos) << now;
      EXPECT_EQ(now.find("edge-proxy"), std::string::npos) << now;
    }
    EXPECT_EQ((*get_opportunity(*app.state->db, row))->status, c.first_applied ? "applied" : "approved");
    // Nothing a later apply would meet stands on the row, but for a write WordPress itself did not show.
    EXPECT_EQ(get_opportunity_put_back(*app.state->db, row)->has_value(), c.again == not_kept);
    if (c.first_applied) continue;
    const auto again = apply(row);
    const std::string next = told(again);
    EXPECT_TRUE(next.starts_with(c.again)) << next;
    if (c.again == applied) {
      EXPECT_NE(held(sources[i]).find(guide_tag), std::string::npos);
    }
  }

  between({{"cache", true}});
  seed("bw-twice-1", twice, guide, "trail shoes");
  seed("bw-twice-2", twice, jackets, "rain jackets");
  EXPECT_EQ(told(apply("bw-twice-1")), applied);
  EXPECT_EQ(told(apply("bw-twice-2")), applied);
  const std::string jackets_tag = "<a href=\"" + link(jackets) + "\">rain jackets</a>";
  EXPECT_NE(held(twice).find(guide_tag), std::string::npos) << held(twice);
  EXPECT_NE(held(twice).find(jackets_tag), std::string::npos) << held(twice);

  seed("bw-batch-1", twice_batch, guide, "trail shoes");
  seed("bw-batch-2", twice_batch, jackets, "rain jackets");
  auto batch = app.call("apply_opportunities_batch", json{{"opportunityIds", {"bw-batch-1", "bw-batch-2"}}});
  ASSERT_TRUE(batch.ok) << batch.error();
  EXPECT_EQ(batch.value["succeeded"], 2) << batch.value.dump();
  EXPECT_NE(held(twice_batch).find(guide_tag), std::string::npos);
  EXPECT_NE(held(twice_batch).find(jackets_tag), std::string::npos);

  seed("bw-edited-1", edited, guide, "trail shoes");
  seed("bw-edited-2", edited, jackets, "rain jackets");
  EXPECT_EQ(told(apply("bw-edited-1")), applied);
  const std::string note = paragraph("A note the editor added by hand.");
  direct("POST", "/wp-json/wp/v2/posts/" + std::to_string(edited), {{"content", held(edited) + note}});
  const std::string after_edit = told(apply("bw-edited-2"));
  const std::string edited_now = held(edited);
  EXPECT_NE(edited_now.find(note), std::string::npos) << after_edit;
  EXPECT_NE(edited_now.find(guide_tag), std::string::npos) << after_edit;
  EXPECT_EQ(after_edit, applied);
  EXPECT_NE(edited_now.find(jackets_tag), std::string::npos) << after_edit;

  seed("bw-poles-1", to_poles_1, poles, "hiking poles");
  seed("bw-poles-2", to_poles_2, poles, "hiking poles");
  EXPECT_EQ(told(apply("bw-poles-1")), applied);
  // The cache answers an address it has seen with its copy, whatever WordPress holds now.
  const std::string poles_state = "/wp-json/wp/v2/posts/" + std::to_string(poles) + "?_fields=id,status";
  EXPECT_EQ(rest("GET", poles_state)["status"], "publish");
  direct("POST", "/wp-json/wp/v2/posts/" + std::to_string(poles), {{"status", "private"}});
  EXPECT_EQ(rest("GET", poles_state)["status"], "publish") << "the cache kept its copy";
  EXPECT_EQ(told(apply("bw-poles-2")), testing::kTargetUnpublished);
  EXPECT_EQ(held(to_poles_2), paragraph("Good hiking poles fold small."));

  // A cache that drops the query answers the second apply's read with its copy from before the first write: an
  // old copy, told, and nothing written over the first link.
  between({{"cache", "path"}});
  seed("bw-old-1", old_copy, guide, "trail shoes");
  seed("bw-old-2", old_copy, jackets, "rain jackets");
  EXPECT_EQ(told(apply("bw-old-1")), applied);
  const std::string old_told = told(apply("bw-old-2"));
  EXPECT_NE(old_told.find("the answer is an old copy"), std::string::npos) << old_told;
  EXPECT_NE(held(old_copy).find(guide_tag), std::string::npos);
  EXPECT_EQ(held(old_copy).find(jackets_tag), std::string::npos);
  between(json::object());
  EXPECT_EQ(told(apply("bw-old-2")), applied);
  EXPECT_NE(held(old_copy).find(guide_tag), std::string::npos);
  EXPECT_NE(held(old_copy).find(jackets_tag), std::string::npos);

  EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests().front().method << " "
                                            << elsewhere.requests().front().path;
}

}  // namespace
}  // namespace orvane
