// One item's state read by its id: what WordPress serves and what it answers instead of a post that is gone
// or not readable, against the loopback WordPress.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wordpress_fake.hpp"
#include "wordpress/client.hpp"

namespace orvane {
namespace {

using testing::FakeAnswer;
using testing::FakeItem;
using testing::WordPressFake;

// A result without a value means the read itself failed. A result with a value is a state, and
// refused_with tells the two kinds apart: 0 for an item that was served, otherwise the HTTP status
// of the refusal, with WordPress's error code beside it.
TEST(WpItemState, TellsStatusPasswordAndTheAnswersOfAPostThatIsNotThere) {
  WordPressFake fake;
  const WpClient client(fake.base_url(), "admin", "abcd efgh ijkl mnop");
  // Kept out of the table because the password is set after the braces. Its status stays
  // "publish", so protection has to be reported by its own flag.
  FakeItem guarded{0, "post", "publish", "Guarded", "<p>secret words</p>"};
  guarded.password = "pw";
  struct Case {
    std::string name;
    FakeItem item;
    std::string status;
    bool is_protected;
  };
  const std::vector<Case> served = {
      {"published", FakeItem{0, "post", "publish", "P", "<p>x</p>"}, "publish", false},
      {"protected", guarded, "publish", true},
      {"trashed", FakeItem{0, "post", "trash", "T", "<p>x</p>"}, "trash", false},
      {"private page", FakeItem{0, "page", "private", "V", "<p>x</p>"}, "private", false},
      {"draft", FakeItem{0, "post", "draft", "D", "<p>x</p>"}, "draft", false},
  };
  for (const auto& c : served) {
    SCOPED_TRACE(c.name);
    // Empties the log of the earlier rows, so that the count of one below speaks for this row's
    // read alone.
    fake.clear_requests();
    const auto id = fake.add(c.item);
    auto state = client.get_item_state(c.item.type, id);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->refused_with, 0);
    EXPECT_EQ(state->status, c.status);
    EXPECT_EQ(state->is_protected, c.is_protected);
    // Password protection does not affect published(): the protected row expects both published()
    // and is_protected to be true.
    EXPECT_EQ(state->published(), c.status == "publish");
    const auto requests = fake.requests();
    // Has to stop the test on a mismatch, since requests[0] is read right after.
    ASSERT_EQ(requests.size(), 1u);
    // The type picks the collection by an added "s": a page with id 5 is read at
    // /wp-json/wp/v2/pages/5.
    EXPECT_EQ(requests[0].path, "/wp-json/wp/v2/" + c.item.type + "s/" + std::to_string(id));
    // No text: a protected or private post's words never leave WordPress for this read.
    EXPECT_TRUE(requests[0].query.starts_with("_fields=id,status,content.protected&fresh=")) << requests[0].query;
  }

  // A deleted post, and what WordPress answers of another user's trashed, draft or private post: states.
  const auto gone = fake.add(FakeItem{0, "post", "publish", "Gone", "<p>x</p>"});
  // Adding and then removing gives an id that did exist. No canned answer is set here, so the 404
  // and its code come from the fake's own handling of a missing post.
  fake.remove(gone);
  auto deleted = client.get_item_state("post", gone);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->refused_with, 404);
  EXPECT_EQ(deleted->code, "rest_post_invalid_id");
  EXPECT_FALSE(deleted->published());
  const std::string kForbidden = "Sorry, you are not allowed to do that.";
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    const auto id = fake.add(FakeItem{0, "post", "publish", "Hidden", "<p>x</p>"});
    // The item in the fake is published, but the canned answer takes its place, so published()
    // must turn false because of the refusal.
    fake.answer("GET", "/wp-json/wp/v2/posts/" + std::to_string(id),
                FakeAnswer{status, testing::wp_error_body("rest_forbidden", kForbidden, status)});
    auto state = client.get_item_state("post", id);
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->refused_with, status);
    EXPECT_EQ(state->code, "rest_forbidden");
    EXPECT_FALSE(state->published());
  }

  // Anything else says nothing of the item: a failure naming what failed, never a state.
  struct Refusal {
    std::string name;
    FakeAnswer answer;
    std::string error;  // the start of the failure's text
  };
  // Status and code count together. A 401 with "incorrect_password" and a 410 with
  // "rest_forbidden" both fail, though 401 with "rest_forbidden" was a state above. A 200 must
  // carry an object with a text status, or it fails too.
  const std::vector<Refusal> refusals = {
      {"password not taken",
       {401, testing::wp_error_body("incorrect_password", "The provided password is an invalid application password.", 401)},
       "Reading post status: Authentication failed."},
      {"firewall page", {403, "<html><body><h1>Access denied</h1>Blocked by the firewall.</body></html>"},
       "Reading post status: REST API access is blocked."},
      {"another code on 403", {403, testing::wp_error_body("rest_cookie_invalid_nonce", "Cookie check failed", 403)},
       "Reading post status: REST API access is blocked."},
      {"404 without WordPress's code", {404, "<html>Not Found</html>"}, "Reading post status: "},
      {"410", {410, testing::wp_error_body("rest_forbidden", kForbidden, 410)}, "Reading post status"},
      {"server error", {500, "oops"},
       "Reading post status: Your WordPress server returned an error (500 Internal Server Error). This is usually a "
       "hosting issue."},
      {"no status", {200, R"({"id":1})"}, "Reading post status: "},
      {"status not a text", {200, R"({"id":1,"status":7})"}, "Reading post status: "},
      {"an array", {200, R"([])"}, "Reading post status: "},
      {"not JSON", {200, "<html>Cached page</html>"}, "Reading post status: "},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const auto id = fake.add(FakeItem{0, "post", "publish", "Unread", "<p>x</p>"});
    fake.answer("GET", "/wp-json/wp/v2/posts/" + std::to_string(id), c.answer);
    auto state = client.get_item_state("post", id);
    // The message reads through state, which works because it is evaluated just when the assertion
    // fails, that is, when state holds a value.
    ASSERT_FALSE(state) << "refused_with " << state->refused_with << " status " << state->status;
    EXPECT_TRUE(state.error().starts_with(c.error)) << state.error();
  }
}

}  // namespace
}  // namespace orvane
