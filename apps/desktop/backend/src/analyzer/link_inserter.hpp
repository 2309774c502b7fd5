#pragma once
// Putting one internal link into a post's HTML. The anchor phrase is looked for in the text a browser
// shows (see html_text_regions.hpp), as whole words in any letter case (see word_match.hpp); the chosen
// occurrence is wrapped in <a href="...">...</a> and every other byte of the content stays as it was.
// Before a result is given out it is parsed and compared with the original (insertion_check.hpp), so an
// occurrence whose link would change the page in any other way is never offered.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analyzer/body_parse.hpp"
#include "analyzer/html_text_regions.hpp"
#include "analyzer/insertion_check.hpp"
#include "analyzer/shown_occurrences.hpp"
#include "base/app_error.hpp"

namespace orvane::analyzer {

// A post's content in WordPress's two forms: `raw` as the editor stores it, where a link is written, and
// `rendered` as WordPress serves it to a reader, which decides where a link may stand. Where only the
// rendered form is known, both are that text. Both views must outlive every use of the pair.
struct PostContent {
  std::string_view raw;
  std::string_view rendered;
};

// Where a link was placed: the raw content with the link, and the bytes [start, end) of the raw content
// that the link now wraps. `in_body_text`: placed by place_link or place_link_at, which take only an
// occurrence the pair shows as body text outside every link: no link stood at that place of its page.
struct LinkPlacement {
  std::string content;
  std::size_t start = 0;
  std::size_t end = 0;
  bool in_body_text = false;
};

// Why a keyword has no linkable occurrence in a post's content. The reasons are told in this order: the
// first that holds is the one given.
enum class Unlinkable {
  // The raw content holds the keyword as words, but the raw or the rendered form has no tree (nested past
  // html::kMaxNestingDepth, or markup the parser gives up on, see body_parse.hpp), or the keyword stands
  // past a plaintext start tag the markup scan stops at (character_data_scan_stop).
  UnreadableMarkup,
  ChangesPage,     // it stands as text, but a link there would change the page around it
  // WordPress shows it as body text, and no place in the raw content answers to that for certain (a
  // shortcode writes it from an attribute or shows its content in another order, or the two forms were read
  // at different times).
  UncertainPlace,
  InLink,          // the page shows it only inside existing links
  // The page holds it only where no link is placed: a heading, a caption, code, a script, a form control,
  // hidden text (or in links there).
  NoLinkPlace,
  // It stands only inside shortcode tags: a shortcode's that WordPress replaced, or any tag WordPress reads
  // as a shortcode with attributes (find_attribute_shortcode_tags), where it is the shortcode's name or
  // settings, not prose.
  ShortcodeTag,
  NotInContent,    // the page does not show it, or only inside tags
};

// The one text of each refusal, which preview, apply ("Failed to insert link: {}") and the analysis's log
// all give: "Keyword '{}' not found in content", "Keyword '{}' is already inside an existing link", or one
// that says what happened and that nothing was written.
std::string unlinkable_text(Unlinkable why, std::string_view keyword);
// unlinkable_text of UncertainPlace, NoLinkPlace, ShortcodeTag and UnreadableMarkup.
std::string uncertain_place_error(std::string_view keyword);
std::string no_link_place_error(std::string_view keyword);
std::string shortcode_tag_error(std::string_view keyword);
std::string unreadable_markup_error(std::string_view keyword);

// The link placed at the `occurrence`-th (from 1) linkable occurrence of `keyword` in `content.raw`, as
// insert_link describes, an occurrence being linkable only where the rendered form shows it as body text
// (shown_occurrences.hpp). The answer depends on the pair alone. Errors: those of insert_link before the
// keyword is looked for, "Occurrence {} not found (only {} occurrences available)", and unlinkable_text
// where no occurrence is linkable.
TextResult<LinkPlacement> place_link(const PostContent& content, std::string_view keyword,
                                     std::string_view target_url, std::uint32_t occurrence);
TextResult<std::string> insert_link(const PostContent& content, std::string_view keyword, std::string_view target_url,
                                    std::uint32_t occurrence);
// The same for the occurrence of `keyword` at `at` in `content.raw`, wherever it stands among the linkable
// ones. Errors: those of place_link, uncertain_place_error where that occurrence has no certain place, the
// text of ChangesPage where a link there would change the page, and "Keyword '{}' can no longer take a link
// at the place the preview showed" where it is not linkable otherwise.
TextResult<LinkPlacement> place_link_at(const PostContent& content, std::string_view keyword,
                                        std::string_view target_url, TextSpan at);

// The content, known in its rendered form only, with the `occurrence`-th (from 1) linkable occurrence of `keyword` wrapped in a link to
// `target_url`, the matched text kept in its own letter case. Errors: "Keyword cannot be empty" (also for
// a keyword of blanks only), "Target URL cannot be empty", "Target URL must be an http or https address",
// "Occurrence {} not found (only {} occurrences available)", and unlinkable_text where no occurrence is
// linkable.
TextResult<std::string> insert_link(std::string_view content, std::string_view keyword, std::string_view target_url,
                                    std::uint32_t occurrence);

// How many occurrences `insert_link` could link; 0 for an empty or blank keyword. Never fails.
std::uint32_t count_insertable_occurrences(std::string_view content, std::string_view keyword);
std::uint32_t count_insertable_occurrences(const PostContent& content, std::string_view keyword);

// What tells the reasons apart, read of one post's pair at most once, when a refusal first asks.
class UnlinkableReasons {
 public:
  // `content` must outlive this object.
  explicit UnlinkableReasons(const PostContent& content) : content_(content) {}
  // Why no occurrence in `found` (what ShownOccurrenceFinder found of `keyword` in the pair) takes a link;
  // `proofs_refused`: some were in text, and the proof refused each. `raw_parse` is the finder's tree of the
  // raw content when the caller still holds it.
  Unlinkable why(std::string_view keyword, const ShownOccurrences& found, bool proofs_refused,
                 const std::optional<BodyParse>& raw_parse);

 private:
  bool raw_has_tree(const std::optional<BodyParse>& raw_parse);
  bool rendered_has_tree();

  PostContent content_;
  std::optional<bool> raw_tree_;
  std::optional<bool> rendered_tree_;
  std::optional<std::pair<std::size_t, std::size_t>> scan_stops_;  // character_data_scan_stop of raw, rendered
};

// count_insertable_occurrences for many keywords in one content, which is parsed once for all of
// them instead of once per keyword. `content` must outlive the counter.
class InsertableOccurrenceCounter {
 public:
  explicit InsertableOccurrenceCounter(std::string_view content) : content_{content, content}, reasons_(content_) {}
  explicit InsertableOccurrenceCounter(const PostContent& content) : content_(content), reasons_(content_) {}
  InsertableOccurrenceCounter(const InsertableOccurrenceCounter&) = delete;
  InsertableOccurrenceCounter& operator=(const InsertableOccurrenceCounter&) = delete;
  std::uint32_t count(std::string_view keyword);
  // Why count(keyword) is 0, as place_link would tell it; asked only then.
  Unlinkable why_none(std::string_view keyword);

 private:
  PostContent content_;
  UnlinkableReasons reasons_;
  std::optional<ShownOccurrenceFinder> finder_;
  std::optional<BodyParse> raw_parse_;  // the finder's tree of the raw content, until the check is made of it
  std::optional<InsertionCheck> check_;
};

// Whether `content` (raw or rendered) already holds the link `insert_link` would make: a link to `target_url`
// whose words are `keyword`, as rendered_links.hpp reads links (keyword_links), whatever markup is inside it.
// A start tag standing in a comment, a script, an attribute or a shortcode is no link.
bool holds_link(std::string_view content, std::string_view keyword, std::string_view target_url);
// The same with the target told by `is_target`, which is given each link's href as parsed.
bool holds_link(std::string_view content, std::string_view keyword,
                const std::function<bool(std::string_view href)>& is_target);

struct LinkPreview {
  std::string original_excerpt;
  std::string modified_excerpt;
};

// Excerpts around the link `insert_link` would make: the unchanged content from `window` bytes before the
// occurrence to `window` bytes after it, trimmed, as "...{}..."; the new content from `window` bytes before
// the link's start tag to `window` + 100 bytes after that tag's start, as "...{}". Cuts fall on character
// boundaries. On failure: the insertion's error, followed by "\n\nContext: " and an excerpt around the
// keyword's first occurrence when the content holds one.
TextResult<LinkPreview> preview_link_insertion(std::string_view content, std::string_view keyword,
                                               std::string_view target_url, std::uint32_t occurrence,
                                               std::size_t window);
// The same for the link place_link puts into `content.raw`; excerpts are of the raw content.
TextResult<LinkPreview> preview_link_insertion(const PostContent& content, std::string_view keyword,
                                               std::string_view target_url, std::uint32_t occurrence,
                                               std::size_t window);


// The start tag of every link the inserter writes, for an address already passed through html::escape:
// `<a href="{escaped_url}">`. The interface marks inserted links by the same tag (see
// apps/desktop/contract/inserted_link_start_tag.txt).
std::string link_start_tag(std::string_view escaped_url);

}  // namespace orvane::analyzer
