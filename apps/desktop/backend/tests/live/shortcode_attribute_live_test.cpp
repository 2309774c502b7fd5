// How a real WordPress reads a shortcode's attributes, and what a link inside one does to it: a registered
// shortcode given a value with a link in it, in each of the three forms its attribute pattern reads, never
// shows that link; an unregistered one is shown as text, what it encloses as prose. The inserter leaves every
// such value alone and links the prose.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analyzer/link_inserter.hpp"
#include "live/live_wordpress.hpp"
#include "wordpress/client.hpp"

namespace orvane {
namespace {

using nlohmann::json;

constexpr const char* kUrl = "https://site.test/trail/";

class ShortcodeAttributeLive : public testing::LiveWordPressFixture {
 protected:
  // A published post; its id, or -1.
  std::int64_t create(const std::string& html) {
    http::Request r;
    r.method = "POST";
    r.url = base() + "/wp-json/wp/v2/posts";
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = json{{"title", "Shortcode values"}, {"content", html}, {"status", "publish"}}.dump();
    auto response = admin().send_request(r, "Creating post");
    EXPECT_TRUE(response && response->success()) << (response ? response->body : response.error());
    if (!response || !response->success()) return -1;
    return json::parse(response->body, nullptr, false).value("id", std::int64_t{-1});
  }

  WpEditableContent read(std::int64_t id) {
    auto content = admin().get_editable_post_content(id);
    EXPECT_TRUE(content) << (content ? "" : content.error());
    return content ? *content : WpEditableContent{};
  }
};

TEST_F(ShortcodeAttributeLive, ALinkInAValueWordPressReadsIsNeverShownAndTheInserterLeavesValuesAlone) {
  // orvane_notice writes its `text` attribute as the notice's text (wordpress_instance.sh).
  const std::string link = "<a href=\"" + std::string(kUrl) + "\">trail shoes</a>";
  struct Form {
    const char* name;
    std::string tag;     // the notice with the value as the editor holds it
    std::string linked;  // the same with a link inside the value
  };
  const std::vector<Form> forms = {
      {"double_quoted", "[orvane_notice text=\"Buy trail shoes today\"]",
       "[orvane_notice text=\"Buy " + link + " today\"]"},
      {"single_quoted", "[orvane_notice text='Buy trail shoes today']", "[orvane_notice text='Buy " + link + " today']"},
      {"unquoted", "[orvane_notice text=trail-shoes]", "[orvane_notice text=" + link + "]"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const auto plain = create("<p>" + form.tag + "</p>");
    const auto broken = create("<p>" + form.linked + "</p>");
    ASSERT_GT(plain, 0);
    ASSERT_GT(broken, 0);
    const auto shown = read(plain);
    EXPECT_NE(shown.rendered.find("orvane-notice"), std::string::npos) << shown.rendered;
    EXPECT_NE(shown.rendered.find("trail"), std::string::npos) << shown.rendered;
    // WordPress ends the double-quoted value at the link's own quotes, or takes the link as text.
    const auto linked = read(broken);
    EXPECT_NE(linked.rendered.find("orvane-notice"), std::string::npos) << linked.rendered;
    EXPECT_EQ(linked.rendered.find("<a "), std::string::npos) << linked.rendered;
    // The inserter finds only the value, and refuses it.
    auto placed = analyzer::place_link({shown.raw, shown.rendered}, "trail", kUrl, 1);
    ASSERT_FALSE(placed) << placed->content;
    EXPECT_EQ(analyzer::count_insertable_occurrences(analyzer::PostContent{shown.raw, shown.rendered}, "trail"), 0u);
  }

  // No plugin registers orvane_unregistered: WordPress shows its tag as text and what it encloses as prose.
  const std::string value = "<p>[orvane_unregistered text=\"Buy trail shoes today\"]</p>";
  const std::string enclosed = "<p>[orvane_unregistered id=\"1\"]Our trail shoes last.[/orvane_unregistered]</p>";
  const auto only_value = create(value);
  const auto with_prose = create(value + "\n" + enclosed);
  ASSERT_GT(only_value, 0);
  ASSERT_GT(with_prose, 0);
  const auto alone = read(only_value);
  EXPECT_NE(alone.rendered.find("[orvane_unregistered text="), std::string::npos) << alone.rendered;
  auto refused = analyzer::place_link({alone.raw, alone.rendered}, "trail shoes", kUrl, 1);
  ASSERT_FALSE(refused) << refused->content;
  EXPECT_EQ(refused.error(), analyzer::shortcode_tag_error("trail shoes"));

  const auto both = read(with_prose);
  auto placed = analyzer::place_link({both.raw, both.rendered}, "trail shoes", kUrl, 1);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(placed->content, value + "\n<p>[orvane_unregistered id=\"1\"]Our " + link + " last.[/orvane_unregistered]</p>");
  auto written = admin().write_post_content(with_prose, placed->content);
  ASSERT_TRUE(written) << written.error();
  const auto after = read(with_prose);
  EXPECT_EQ(after.raw, placed->content);
  // The reader sees the link once, in the prose, and the tag as before.
  std::size_t links = 0;
  for (auto at = after.rendered.find("<a "); at != std::string::npos; at = after.rendered.find("<a ", at + 1)) ++links;
  EXPECT_EQ(links, 1u) << after.rendered;
  EXPECT_NE(after.rendered.find(">trail shoes</a> last."), std::string::npos) << after.rendered;
  EXPECT_NE(after.rendered.find("[orvane_unregistered text="), std::string::npos) << after.rendered;
}

}  // namespace
}  // namespace orvane
