#pragma once
// What stays of a link written on the content road is decided by the page WordPress serves after the write:
// the update's reply carries `content.rendered`, rendered through the same filters as the page. The link
// stays only when that page shows, at the place it was written (found by the words around it), a link to the
// target whose words are the keyword, in body text, where the page read just before the write showed none
// (analyzer/rendered_links.hpp). Otherwise the post is written back at once as it was read before, and
// WordPress's answer must hold that content byte for byte. What dynamic blocks, shortcodes and boxes print
// elsewhere on the page, links to the target among it, decides nothing. On ordinary content this costs no
// request: the reply already holds the page. The post is put back only while it still holds what was written
// (a save made in WordPress meanwhile is kept and told), and an answer to the write or to the putting back that
// failed, came too late or was not WordPress's JSON for the post is followed by one read that tells what the post
// holds. Every read holds to what WordPress answered the application's own last write into the post with.
#include <optional>
#include <string>
#include <string_view>

#include "analyzer/link_inserter.hpp"
#include "apply/target_address.hpp"
#include "storage/db/posts.hpp"
#include "wordpress/client.hpp"

namespace orvane {

// The source's content in the edit context, and the write of new content, through the pages endpoint for type
// "page" and the posts one for any other. A read whose `modified_gmt` is older than `not_before` (what WordPress
// answered this application's own last write into the post with) is an old copy kept on the way: an error.
WpResult<WpEditableContent> read_source_content(const WpClient& client, const Post& source,
                                                std::string_view not_before = {});
WpResult<std::optional<WpPost>> write_source_content(const WpClient& client, const Post& source,
                                                     const std::string& content, WpUpdateFault* fault = nullptr);

// The reason told when the page does not show the link, before what became of the post.
inline constexpr const char* kLinkNotShown =
    "WordPress does not show the link where it was written: a block, shortcode or filter on this site hides, "
    "moves or wraps that text.";
inline constexpr const char* kPutBack = "The post was put back as it was.";

// Whether `after_rendered`, the page after the write of `placed` (the link to `target_url` around `keyword`)
// into the content `before` read just before it, shows the link where it was written. `is_target` tells the
// target's links. `shape` says what the page showed, for the log.
struct WrittenLinkVerdict {
  bool shown = false;
  std::string shape;
};
WrittenLinkVerdict judge_written_link(const analyzer::PostContent& before, const analyzer::LinkPlacement& placed,
                                      std::string_view target_url, std::string_view after_rendered,
                                      std::string_view keyword, const LinkTargetMatcher& is_target);

// One link written into `source` (`before` as the edit read gave it, `placed` what was written, `target_url`
// its address), with `reply` what WordPress answered to the update (none when it could not be read).
struct ContentWrite {
  const Post& source;
  const WpEditableContent& before;
  const analyzer::LinkPlacement& placed;
  std::string_view target_url;
  std::string_view keyword;
  std::string_view opportunity_id;
  std::string_view not_before = {};  // as for read_source_content: every read of the post holds to it
};

// Writes `write.placed` and gives what WordPress holds after it: its answer when that is WordPress's JSON for the
// post. After any other answer but WordPress's own refusal (a failure, a time-out, a page in its place) one read
// tells: when the post holds what was sent, that read stands for the answer; when it holds anything else, the
// error says what answered and what the post holds, and nothing is left to judge. `answered` gets the failed
// answer's text when the read stood for it.
WpResult<WpPost> write_link(const WpClient& client, const ContentWrite& write,
                            std::optional<std::string>* answered = nullptr);

// What became of the write: `refusal` set when the link does not stay, telling why and whether the post was
// put back (or what it now holds when that failed); `after` the post's raw and rendered content as WordPress
// last gave both, when it did and the link stays.
struct NotKeptWrite {
  std::string reason;  // why the page did not keep it
  std::string holds;   // the raw content WordPress holds after it
};
struct WriteOutcome {
  std::optional<std::string> refusal;
  std::optional<std::pair<std::string, std::string>> after;  // (raw, rendered)
  // When the link stays: a sentence saying what else WordPress changed in the content it saved (its answer's
  // `content.raw` next to what was sent, from the first differing byte), or that its answer did not tell;
  // none when it holds exactly what was sent.
  std::optional<std::string> also_changed;
  // Set when the page did not show the link and WordPress now holds content without what was written (put
  // back, not changed by anyone else meanwhile): what the suggestion's row keeps so that the next apply does
  // not repeat it.
  std::optional<NotKeptWrite> not_kept;
  // The `modified_gmt` WordPress gave the post with the write, for the next read of it to hold to.
  std::string modified_gmt;
};

// The link standing in `content` at bytes [from, to) with the text around it, as an excerpt for a message.
std::string link_excerpt(std::string_view content, std::size_t from, std::size_t to);

// What the saved content `held` (WordPress's answer) changed of the `sent` content, as a sentence quoting
// both from the first byte where they differ; none when they are the same bytes.
std::optional<std::string> other_changes(std::string_view sent, std::string_view held);

// Judges the page after the write (read once in the edit context when the reply holds none), puts the post
// back where the page does not show the link, and logs every such case with the post and what WordPress
// showed.
WriteOutcome confirm_written_link(const WpClient& client, const ContentWrite& write, const std::optional<WpPost>& reply,
                                  const LinkTargetMatcher& is_target);

}  // namespace orvane
