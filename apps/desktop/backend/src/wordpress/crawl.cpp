#include "wordpress/crawl.hpp"

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/content_hash.hpp"
#include "base/unicode_text.hpp"
#include "wordpress/plugin_cache.hpp"
#include "logging/logger.hpp"
#include "parser/html.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/existing_links.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/opportunity_put_backs.hpp"
#include "storage/db/plugin_capabilities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/sites.hpp"
#include "storage/secrets.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "wordpress/permalink_index.hpp"

namespace orvane {

namespace {

constexpr const char* kTarget = "orvane_lib::commands::crawl";
constexpr const char* kPhase = "crawling";

std::uint32_t u32(std::int64_t v) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)); }

// One item of a listing page made ready to store: its row, its link rows, and what they leave open.
struct PreparedItem {
  Post post;
  std::vector<ExistingLink> links;
  bool unresolved = false;  // an internal link whose target was not (yet) among the permalinks
  bool external = false;    // a link classed external, which a host learnt later could make internal
  bool protected_text = false;  // behind a password: whatever processing derived from its text goes
};

// Parses an item's content and builds its rows. A link is internal when the parser says so or when it
// names one of the site's hosts; internal links get the id of the post or page they point to, as far
// as the permalinks seen so far know it.
PreparedItem prepare_item(Post post, const Site& site, const wp::PermalinkIndex& permalinks) {
  const ParsedHtml parsed = parse_html(post.content_raw, site.base_url);
  PreparedItem prepared;
  post.content_clean = parsed.text;
  post.word_count = static_cast<std::int32_t>(parsed.word_count);
  post.internal_link_count = 0;
  post.external_link_count = 0;
  for (const auto& link : parsed.links) {
    const bool internal = link.is_internal || permalinks.is_site_host(link.url);
    ++(internal ? post.internal_link_count : post.external_link_count);
    ExistingLink row;
    row.id = new_uuid_v4();
    row.site_id = site.id;
    row.source_post_id = post.id;
    if (internal) row.target_post_id = permalinks.find(link.url, post.permalink);
    row.target_url = link.url;
    row.anchor_text = link.anchor_text;
    row.is_internal = internal;
    row.created_at = utc_now_rfc3339();
    prepared.unresolved |= internal && !row.target_post_id;
    prepared.external |= !internal;
    prepared.links.push_back(std::move(row));
  }
  prepared.post = std::move(post);
  return prepared;
}

// Whatever was derived from a protected item's text goes: its row's texts, its chunks (their embeddings go
// with them), and, the first time it is seen protected, what the site's suggestions hold of it.
DbResult<void> forget_protected_texts(DbTransaction& tx, const Post& post, bool was_protected) {
  if (!was_protected)
    if (auto forgot = forget_post_opportunity_texts(tx, post.site_id, post.id); !forgot) return forgot;
  if (auto forgot = forget_post_text(tx, post.site_id, post.id); !forgot) return forgot;
  return delete_post_chunks(tx, post.site_id, post.id);
}

// What a crawl did to the site's approved suggestions, for its notices.
struct ApprovedChanges {
  std::uint32_t unpublished = 0;      // withdrawn: a post they link is no longer published; they come back
  std::uint32_t target_protected = 0;  // withdrawn: the post they link to is protected; they come back
  std::uint32_t source_protected = 0;  // withdrawn for good: their phrase went with the protected source's text
  std::uint32_t returned = 0;          // approved again: their posts take part again
  std::vector<std::string> left;      // titles of the posts whose leaving withdrew approved ones
  std::vector<std::string> back;      // titles of the posts whose return gave approved ones back

  std::uint32_t withdrawn() const { return unpublished + target_protected + source_protected; }
};

// The item's row with its links replacing the ones stored before. A failed link statement also
// gives the warning that names the post, for the caller to log once the transaction is over. Approved
// suggestions withdrawn because the item is protected, or given back because it is public again, go into
// `approved`.
DbResult<void> store_item(DbTransaction& tx, const PreparedItem& item, std::optional<std::string>& warning,
                          ApprovedChanges& approved) {
  auto before = get_post_standing(tx, item.post.site_id, item.post.id);
  if (!before) return tl::unexpected(before.error());
  if (auto stored = upsert_post(tx, item.post); !stored) return stored;
  if (item.protected_text) {
    // Every crawl that sees it protected: a suggestion decided on before it was could still be applied.
    auto from_it = count_approved_opportunities_from(tx, item.post.site_id, item.post.id);
    if (!from_it) return tl::unexpected(from_it.error());
    auto withdrawn = withdraw_post_opportunities(tx, item.post.site_id, item.post.id);
    if (!withdrawn) return tl::unexpected(withdrawn.error());
    approved.source_protected += *from_it;
    approved.target_protected += *withdrawn - *from_it;
    if (*withdrawn > 0) approved.left.push_back(item.post.title);
    if (auto forgot = forget_protected_texts(tx, item.post, *before && (*before)->is_protected); !forgot) return forgot;
  } else if (*before && !(*before)->takes_part()) {
    // Back on the public site: what the user had decided on its suggestions holds again.
    const std::uint32_t returned_before = approved.returned;
    if (auto returned = return_post_opportunities(tx, item.post.site_id, item.post.id,
                                                     item.post.content_clean.value_or(std::string()),
                                                     &approved.returned);
        !returned)
      return returned;
    if (approved.returned > returned_before) approved.back.push_back(item.post.title);
  }
  if (auto deleted = delete_post_links(tx, item.post.site_id, item.post.id); !deleted) {
    warning = fmt::format("Failed to delete existing links for post {}: {}", item.post.id, deleted.error().description());
    return deleted;
  }
  for (const auto& link : item.links)
    if (auto stored = upsert_existing_link(tx, link); !stored) {
      warning = fmt::format("Failed to store existing link for post {}: {}", item.post.id, stored.error().description());
      return stored;
    }
  return {};
}

// The outcome of one transaction of the crawl: its warning logged, its error as the crawl's text.
TextResult<void> crawl_outcome(const DbResult<void>& result, const std::optional<std::string>& warning) {
  if (warning) log::warn(kTarget, "{}", *warning);
  if (!result) return tl::unexpected(db_error_text(result.error()));
  return {};
}

// Stores the crawl listing page by page. Between pages it keeps only what resolving links needs: the
// permalinks with the site's hosts, and for each item its id and whether its links need another look
// once every permalink is known (a link to an item of a later page, or a host learnt later).
class PageStore {
 public:
  PageStore(AppState& state, const Site& site) : db_(*state.db), site_(site) { permalinks_.add_site_address(site.base_url); }

  // Stores one listing page's items with their links as one transaction. Error: "Database error: {}";
  // the page's rows then stay exactly as they were.
  TextResult<void> store_page(std::vector<WpPost>& items) {
    if (items.empty()) return {};
    for (const auto& item : items) permalinks_.add(item.link, item.id);
    std::vector<PreparedItem> prepared;
    prepared.reserve(items.size());
    for (auto& item : items) {
      const bool is_protected = item.content.is_protected;
      prepared.push_back(prepare_item(listed_post(item), site_, permalinks_));
      prepared.back().protected_text = is_protected;
    }
    if (!put_back_sources_) {
      auto sources = list_site_put_back_sources(db_, site_.id);
      if (!sources) return tl::unexpected(db_error_text(sources.error()));
      put_back_sources_.emplace();
      for (auto& [id, hash] : *sources) put_back_sources_->emplace(id, std::move(hash));
    }
    std::optional<std::string> warning;
    ApprovedChanges approved = approved_;
    auto stored = run_in_transaction(db_, [&](DbTransaction& tx) -> DbResult<void> {
      for (const auto& p : prepared) {
        if (auto r = store_item(tx, p, warning, approved); !r) return r;
        if (auto r = forget_changed_put_backs(tx, p.post); !r) return r;
      }
      return {};
    });
    if (auto outcome = crawl_outcome(stored, warning); !outcome) return outcome;
    approved_ = std::move(approved);
    const std::size_t first = items_.size();
    for (const auto& p : prepared) {
      // A listing that shifted between two pages hands an item over twice: it is one item, stored as last seen.
      auto [seen, first_time] = position_.try_emplace(p.post.id, items_.size());
      if (!first_time) {
        // Its links were replaced just now: the entry takes their state. Its earlier page may see a host as
        // learnt since that this page already knew, which costs a needless look, never a missed one.
        Item& item = items_[seen->second];
        item.unresolved = p.unresolved;
        item.external = p.external;
        item.view_only = p.post.view_only;
        continue;
      }
      items_.push_back({p.post.id, p.unresolved, p.external, p.post.view_only});
      // The plugin would hand over a protected item's text as readily as WordPress's edit context.
      if (p.post.word_count < BUILDER_MIN_WORDS && !p.protected_text) builder_candidates_.push_back(p.post.id);
    }
    pages_.push_back({first, items_.size() - first, permalinks_.host_count()});
    return {};
  }

  // Once every page is stored: gives the open links their targets, in runs of whole listing pages of
  // about kResolveRun items, each run's changes in one transaction; `after_item` is called with each
  // item's position (from 1), outside the lock.
  TextResult<void> resolve_links(const std::function<void(std::uint32_t)>& after_item) {
    for (std::size_t first_page = 0; first_page < pages_.size();) {
      std::size_t end_page = first_page;
      std::size_t items = 0;
      bool any = false;
      while (end_page < pages_.size() && (items == 0 || items + pages_[end_page].count <= kResolveRun)) {
        const auto& page = pages_[end_page];
        for (std::size_t k = page.first; k < page.first + page.count; ++k) any |= open(page, items_[k]);
        items += page.count;
        ++end_page;
      }
      if (any) {
        std::optional<std::string> warning;
        auto resolved = run_in_transaction(db_, [&](DbTransaction& tx) -> DbResult<void> {
          for (std::size_t p = first_page; p < end_page; ++p) {
            const auto& page = pages_[p];
            for (std::size_t k = page.first; k < page.first + page.count; ++k) {
              const Item& item = items_[k];
              if (!open(page, item)) continue;
              auto r = item.external && hosts_grew(page) ? store_again(tx, item.id, warning) : fill_targets(tx, item.id);
              if (!r) return r;
            }
          }
          return {};
        });
        if (auto outcome = crawl_outcome(resolved, warning); !outcome) return outcome;
      }
      for (std::size_t k = pages_[first_page].first; k < pages_[first_page].first + items; ++k)
        after_item(static_cast<std::uint32_t>(k + 1));
      first_page = end_page;
    }
    return {};
  }

  // Items stored so far, each once.
  std::uint32_t item_count() const { return static_cast<std::uint32_t>(items_.size()); }
  // Whether a listing of this crawl handed the item over.
  bool listed(std::int64_t id) const { return position_.contains(id); }
  // Items stored so far that the password's user may not edit, as last stored.
  std::uint32_t view_only_count() const {
    std::uint32_t n = 0;
    for (const auto& item : items_) n += item.view_only ? 1 : 0;
    return n;
  }
  const std::vector<std::int64_t>& builder_candidates() const { return builder_candidates_; }
  // Approved suggestions withdrawn because an item is now protected, or given back because it is public again.
  const ApprovedChanges& approved() const { return approved_; }

 private:
  struct Item {
    std::int64_t id;
    bool unresolved;
    bool external;
    bool view_only;
  };
  struct StoredPage {
    std::size_t first;
    std::size_t count;
    std::size_t hosts_when_stored;
  };
  // Items whose open links one resolving transaction takes on: a few listing pages, so that the
  // lock is held for tens of milliseconds while the commits stay few.
  static constexpr std::size_t kResolveRun = 1000;
  // The sources of the site's put-backs with the content hash each was kept for, read once by the first page.
  std::optional<std::unordered_multimap<std::int64_t, std::string>> put_back_sources_;

  // A put-back said the post held what WordPress kept after a write: stored content other than that ends it.
  DbResult<void> forget_changed_put_backs(DbTransaction& tx, const Post& post) const {
    auto [first, last] = put_back_sources_->equal_range(post.id);
    if (first == last) return {};
    const std::string hash = hash_content(editable_content(post));
    for (auto it = first; it != last; ++it)
      if (it->second != hash) return clear_changed_put_backs(tx, post.site_id, post.id, hash);
    return {};
  }

  bool hosts_grew(const StoredPage& page) const { return page.hosts_when_stored < permalinks_.host_count(); }
  bool open(const StoredPage& page, const Item& item) const {
    return item.unresolved || (item.external && hosts_grew(page));
  }

  Post listed_post(WpPost& item) const {
    Post post;
    post.id = item.id;
    post.site_id = site_.id;
    post.type = std::move(item.type);
    post.title = std::move(item.title.rendered);
    post.permalink = std::move(item.link);
    // Only the edit context gives the editable form, and only of what the user may edit.
    post.view_only = !item.content.raw;
    // A protected item is kept as a reader without its password sees it: no text at all (the edit context
    // hands its text to a user who may edit it).
    if (!item.content.is_protected) {
      post.content_raw = std::move(item.content.rendered);
      post.content_editable = std::move(item.content.raw);
    }
    post.is_protected = item.content.is_protected;
    post.incoming_internal_links = 0;
    post.wp_modified_gmt = std::move(item.modified_gmt);
    post.last_synced_at = utc_now_rfc3339();
    return post;
  }

  // The post's internal links that had no target when its page was stored.
  DbResult<void> fill_targets(DbTransaction& tx, std::int64_t id) const {
    auto open = list_unresolved_links(tx, site_.id, id);
    if (!open) return tl::unexpected(open.error());
    for (const auto& link : *open)
      if (auto target = permalinks_.find(link.target_url, link.source_permalink))
        if (auto set = set_link_target(tx, link.id, *target); !set) return set;
    return {};
  }

  // A host of the site became known after the post's page was stored: classify its links again.
  DbResult<void> store_again(DbTransaction& tx, std::int64_t id, std::optional<std::string>& warning) const {
    auto row = get_post(tx, site_.id, id);
    if (!row) return tl::unexpected(row.error());
    if (!*row) return {};
    ApprovedChanges approved;  // stored once already this crawl: it withdraws and gives back nothing more
    return store_item(tx, prepare_item(std::move(**row), site_, permalinks_), warning, approved);
  }

  DbConnection& db_;
  const Site& site_;
  wp::PermalinkIndex permalinks_;
  std::vector<Item> items_;
  std::vector<StoredPage> pages_;
  std::vector<std::int64_t> builder_candidates_;
  std::unordered_map<std::int64_t, std::size_t> position_;  // of each item's entry in items_, by id
  ApprovedChanges approved_;
};

// A row no longer listed is marked unpublished, its chunks go (the next index rebuild leaves its vectors out)
// and its open suggestions are withdrawn, all at once. Returns how many approved ones were withdrawn.
TextResult<std::uint32_t> mark_unpublished(DbConnection& db, const std::string& site_id, std::int64_t id) {
  std::uint32_t approved = 0;
  auto marked = run_in_transaction(db, [&](DbTransaction& tx) -> DbResult<void> {
    if (auto r = mark_post_unpublished(tx, site_id, id); !r) return r;
    if (auto r = delete_post_chunks(tx, site_id, id); !r) return r;
    auto withdrawn = withdraw_post_opportunities(tx, site_id, id);
    if (!withdrawn) return tl::unexpected(withdrawn.error());
    approved = *withdrawn;
    return {};
  });
  if (auto outcome = crawl_outcome(marked, std::nullopt); !outcome) return tl::unexpected(outcome.error());
  return approved;
}

// For the log: the item's status, or the refusal's status and code.
std::string standing_detail(const WpItemState& state) {
  if (state.refused_with == 0) return state.status;
  return fmt::format("{} {}", state.refused_with, state.code);
}

// How the notices name an item: its title, or its noun and id when it has none.
std::string item_name(const PostRef& ref) {
  const char* noun = ref.type == "page" ? "page" : "post";
  if (text::is_blank(ref.title)) return fmt::format("{} {}", noun, ref.id);
  return fmt::format("the {} \"{}\"", noun, ref.title);
}

// Up to three quoted titles, then how many more: "\"A\", \"B\" and 2 more".
std::string title_list(const std::vector<std::string>& titles) {
  constexpr std::size_t kShown = 3;
  std::string out;
  for (std::size_t i = 0; i < titles.size() && i < kShown; ++i) {
    if (i > 0) out += i + 1 == titles.size() ? " and " : ", ";
    out += fmt::format("\"{}\"", text::is_blank(titles[i]) ? std::string("(no title)") : titles[i]);
  }
  if (titles.size() > kShown) out += fmt::format(" and {} more", titles.size() - kShown);
  return out;
}

// What became of the stored items the listings did not hold.
struct UnlistedOutcome {
  std::uint32_t marked = 0;
  std::uint32_t unchecked = 0;           // their read failed: kept as they were, taking no part
  std::vector<std::string> failures;     // each of those, named with the answer its read got
};

// Up to three failures, then how many more: "A: x; B: y; C: z; and 2 more".
std::string failure_list(const std::vector<std::string>& failures) {
  constexpr std::size_t kShown = 3;
  std::string out;
  for (std::size_t i = 0; i < failures.size() && i < kShown; ++i) out += (i > 0 ? "; " : "") + failures[i];
  if (failures.size() > kShown) out += fmt::format("; and {} more", failures.size() - kShown);
  return out;
}

// Records the answer that left the item unchecked, or clears it once a read settled it.
TextResult<void> note_unchecked(DbConnection& db, const Site& site, std::int64_t id,
                                const std::optional<std::string>& answer) {
  if (auto noted = set_post_unchecked(db, site.id, id, answer); !noted)
    return tl::unexpected(db_error_text(noted.error()));
  return {};
}

// Once every listing completed: each stored item they did not hold is read by its id, since a listing that
// shifted between two pages may have skipped it, and only one WordPress itself says it no longer publishes is
// marked. One whose read fails keeps its row and suggestions but takes no part until a read or a listing
// settles it: it may well have left the public site.
TextResult<UnlistedOutcome> mark_unlisted(DbConnection& db, const Site& site, const WpClient& client,
                                          const PageStore& store, ApprovedChanges& approved) {
  auto refs = list_published_post_refs(db, site.id);
  if (!refs) return tl::unexpected(db_error_text(refs.error()));
  UnlistedOutcome outcome;
  for (const auto& ref : *refs) {
    if (store.listed(ref.id)) continue;
    const bool page = ref.type == "page";
    auto standing = client.get_item_state(ref.type, ref.id);
    if (!standing) {
      log::warn(kTarget,
                "The listing no longer holds {} {}, and reading it failed; it takes no part until WordPress answers "
                "for it: {}",
                page ? "page" : "post", ref.id, standing.error());
      if (auto noted = note_unchecked(db, site, ref.id, standing.error()); !noted) return tl::unexpected(noted.error());
      ++outcome.unchecked;
      outcome.failures.push_back(fmt::format("{}: {}", item_name(ref), standing.error()));
      continue;
    }
    if (standing->published()) {
      log::info(kTarget, "The listing did not hold {} {}, which is still published; it is kept as it was",
                page ? "page" : "post", ref.id);
      if (auto noted = note_unchecked(db, site, ref.id, std::nullopt); !noted) return tl::unexpected(noted.error());
      continue;
    }
    auto done = mark_unpublished(db, site.id, ref.id);
    if (!done) return tl::unexpected(done.error());
    ++outcome.marked;
    approved.unpublished += *done;
    if (*done > 0) approved.left.push_back(ref.title);
    log::info(kTarget, "{} {} is no longer published ({}): it takes no part until WordPress publishes it again",
              page ? "Page" : "Post", ref.id, standing_detail(*standing));
  }
  return outcome;
}

// What the crawl tells of approved suggestions it withdrew; none when it withdrew none.
std::optional<std::string> withdrawal_notice(const ApprovedChanges& approved) {
  const std::uint32_t back = approved.unpublished + approved.target_protected;
  const std::uint32_t lost = approved.source_protected;
  if (back + lost == 0) return std::nullopt;
  std::vector<std::string> parts;
  if (back > 0) {
    const bool one = back == 1;
    std::string cause;
    if (approved.target_protected == 0)
      cause = "is no longer published on the site";
    else if (approved.unpublished == 0)
      cause = "is now password-protected";
    else
      cause = fmt::format("left the public site ({} no longer published, {} password-protected)", approved.unpublished,
                          approved.target_protected);
    parts.push_back(fmt::format("{} approved suggestion{} {} withdrawn because a post or page {} {}. {} to approved "
                                "at the first sync after {} public again.",
                                back, one ? "" : "s", one ? "was" : "were", one ? "it links" : "they link", cause,
                                one ? "It returns" : "They return", one ? "that post is" : "those posts are"));
  }
  if (lost > 0) {
    const bool one = lost == 1;
    parts.push_back(fmt::format("{} approved suggestion{} from a post or page now password-protected {} withdrawn for "
                                "good: {} anchor phrase went with its text. A later analysis once the password is "
                                "removed suggests links from it anew.",
                                lost, one ? "" : "s", one ? "was" : "were", one ? "its" : "their"));
  }
  return fmt::format("{} Left the public site: {}.", fmt::join(parts, " "), title_list(approved.left));
}

// What the crawl tells of approved suggestions it gave back; none when it gave none back.
std::optional<std::string> returned_notice(const ApprovedChanges& approved) {
  if (approved.returned == 0) return std::nullopt;
  const bool one = approved.returned == 1;
  return fmt::format("{} approved suggestion{} withdrawn earlier {} approved again: {} {} public again.",
                     approved.returned, one ? "" : "s", one ? "is" : "are", title_list(approved.back),
                     approved.back.size() == 1 ? "is" : "are");
}

// What the crawl tells of stored items whose read failed; none when every read succeeded.
std::optional<std::string> unchecked_notice(const UnlistedOutcome& outcome) {
  if (outcome.unchecked == 0) return std::nullopt;
  const bool one = outcome.unchecked == 1;
  return fmt::format("{} stored item{} no longer in the listings could not be checked, so {} no part in "
                     "suggestions until WordPress answers for {}; {} suggestions keep their status ({}).",
                     outcome.unchecked, one ? "" : "s", one ? "it takes" : "they take", one ? "it" : "them",
                     one ? "its" : "their", failure_list(outcome.failures));
}

SitePluginCapabilities empty_capabilities(const std::string& site_id) {
  SitePluginCapabilities caps;
  caps.site_id = site_id;
  caps.checked_at = utc_now_rfc3339();
  return caps;
}

// Checks the companion plugin and caches its answer; true when it is installed and healthy.
bool check_and_cache_plugin(AppState& state, const Site& site, const WpClient& client) {
  DbConnection& db = *state.db;
  auto check = client.check_plugin();
  SitePluginCapabilities caps = empty_capabilities(site.id);
  if (!check) {
    log::warn(kTarget, "Plugin check failed (treating as not installed): {}", check.error());
    if (auto w = upsert_plugin_capabilities(db, caps); !w)
      log::warn(kTarget, "Failed to cache plugin capabilities after check failure: {}", w.error().description());
    return false;
  }
  if (!*check) {
    log::info(kTarget, "Orvane Helper plugin not installed on {}", site.base_url);
  } else if (!(*check)->ok) {
    log::warn(kTarget, "Orvane Helper responded but reported unhealthy state (ok=false) on {}", site.base_url);
    caps.plugin_version = (*check)->plugin_version;
  } else {
    record_reported_capabilities(**check, caps);
  }
  if (auto w = upsert_plugin_capabilities(db, caps); !w)
    log::warn(kTarget, "Failed to cache plugin capabilities: {}", w.error().description());
  if (!*check || !(*check)->ok) return false;
  log::info(kTarget, "Orvane Helper plugin detected: v{} bricks_support={} bricks_detected_on_site={}",
            (*check)->plugin_version.value_or("unknown"), caps.supports_bricks, caps.bricks_detected);
  return true;
}

// Replaces thin items' text by their page-builder text; returns how many were enriched.
std::int32_t enrich_from_builder(AppState& state, const Site& site, const WpClient& client,
                                 const std::vector<std::int64_t>& candidates, ProgressReporter& reporter) {
  DbConnection& db = *state.db;
  const auto m = static_cast<std::uint32_t>(candidates.size());
  reporter.report(kPhase, 0, m, fmt::format("Fetching builder content for {} pages...", m));
  std::int32_t enriched = 0;
  for (std::uint32_t j = 1; j <= m; ++j) {
    const std::int64_t id = candidates[j - 1];
    auto reply = client.get_builder_content(id);
    if (!reply) {
      log::warn(kTarget, "Plugin content fetch failed for post {}: {}", id, reply.error());
    } else if (!*reply) {
      log::warn(kTarget, "Plugin present but endpoint 404 for post {}", id);
    } else if (const auto& content = **reply;
               content.word_count >= BUILDER_MIN_WORDS && !text::is_blank(content.plain_text)) {
      if (auto w = set_post_clean_content(db, site.id, id, content.plain_text, content.word_count); !w) {
        log::warn(kTarget, "Failed to update clean content for post {}: {}", id, w.error().description());
        continue;
      }
      if (auto w = set_post_builder_type(db, site.id, id, normalize_builder_type(content.builder)); !w)
        log::warn(kTarget, "Failed to update builder_type for post {}: {}", id, w.error().description());
      ++enriched;
      log::info(kTarget, "Plugin enriched post {} (builder={}, {} words)", id, content.builder, content.word_count);
    }
    if ((j - 1) % 5 == 0 || j == m) reporter.report(kPhase, j, m, fmt::format("Builder content {}/{}", j, m));
  }
  return enriched;
}

}  // namespace

std::optional<std::string> normalize_builder_type(std::string_view builder) {
  for (const char* known : {"elementor", "wpbakery", "bricks", "beaver"})
    if (builder == known) return std::string(known);
  return std::nullopt;
}

std::string nothing_editable_message(std::string_view username, std::int32_t items) {
  return fmt::format(
      "Permission denied. The WordPress user {} of this Application Password may not edit any of the {} published "
      "posts and pages of this site, so no link can be proposed or applied. Delete the site and add it again with "
      "an Application Password of a user whose role may edit them, such as an Editor or Administrator.",
      username, items);
}

TextResult<CrawlResult> crawl_site_content(AppState& state, std::string_view site_id, ProgressReporter& reporter,
                                           const WpClientOptions& client_options) {
  auto site_row = db_error_text(get_site_by_id(*state.db, site_id));
  if (!site_row) return tl::unexpected(site_row.error());
  if (!*site_row) return tl::unexpected(std::string("Site not found"));
  const Site site = std::move(**site_row);

  auto password = get_wp_password(*state.db, state.secret_service, site_id);
  if (!password) return tl::unexpected(password.error());
  if (!*password) return tl::unexpected(std::string("Password not found. Please delete and re-add the site."));
  log::info(kTarget, "Password retrieved for site: {}", site_id);

  const WpClient client(site.base_url, site.username, std::move(**password), client_options);
  PageStore store(state, site);
  std::optional<std::string> store_error;
  // An item the edit context handed over: its one read tells the preview what the account's saves keep.
  std::optional<std::pair<std::string, std::int64_t>> editable_item;
  auto store_page = [&](std::vector<WpPost>& items) {
    for (const WpPost& item : items)
      if (!editable_item && item.content.raw) editable_item.emplace(item.type, item.id);
    if (auto stored = store.store_page(items); !stored) store_error = stored.error();
    return !store_error;
  };

  // The edit context gives each item's content as the editor stores it beside the rendered one, for the
  // items the password's user may edit; the others are stored as readers see them.
  WpContext context = WpContext::Edit;
  using Listing = WpResult<WpContext> (WpClient::*)(const WpPageCallback&, const WpItemsSink&, WpContext) const;
  // Lists one kind into the store: how many items it stored, each counted once however often it was listed.
  // A listing cut at its last allowed page may have left items out: nothing is then taken as unpublished.
  bool listings_complete = true;
  auto list_kind = [&](const char* noun, Listing list) -> TextResult<std::int32_t> {
    reporter.report(kPhase, 0, 0, fmt::format("Fetching {}...", noun));
    const std::uint32_t items_before = store.item_count();
    const std::uint32_t view_only_before = store.view_only_count();
    auto listed = (client.*list)(
        [&](std::uint32_t page, std::int64_t total) {
          if (page >= WP_MAX_PAGES) listings_complete = false;
          reporter.report(kPhase, page, u32(total), fmt::format("Fetching {} page {}/{}", noun, page, u32(total)));
        },
        store_page, context);
    if (!listed) return tl::unexpected(fmt::format("Failed to fetch {}: {}", noun, listed.error()));
    if (store_error) return tl::unexpected(*store_error);
    // A user refused the edit context for posts is refused it for pages too.
    context = *listed;
    const std::uint32_t items = store.item_count() - items_before;
    const std::uint32_t view_only = store.view_only_count() - view_only_before;
    if (view_only > 0)
      log::warn(kTarget,
                "The user {} may not edit {} of the {} {} of {}: they are stored as readers see them and are link "
                "targets only, never a post a link is written into",
                site.username, view_only, items, noun, site.base_url);
    return static_cast<std::int32_t>(items);
  };
  auto posts_listed = list_kind("posts", &WpClient::list_posts);
  if (!posts_listed) return tl::unexpected(posts_listed.error());
  auto pages_listed = list_kind("pages", &WpClient::list_pages);
  if (!pages_listed) return tl::unexpected(pages_listed.error());

  if (editable_item) {
    // Unknown (NULL) where WordPress did not say: the apply's own read then decides.
    auto saves = client.get_saves_unfiltered_html(editable_item->first, editable_item->second);
    if (!saves) log::warn(kTarget, "Could not read whether {} saves unfiltered markup: {}", site.username, saves.error());
    if (auto kept = set_site_saves_unfiltered_html(*state.db, site.id, saves ? *saves : std::nullopt); !kept)
      return tl::unexpected(db_error_text(kept.error()));
  }

  const std::uint32_t n = store.item_count();
  reporter.report(kPhase, 0, n, "Parsing content...");
  auto resolved = store.resolve_links([&](std::uint32_t i) {
    if ((i - 1) % 10 == 0 || i == n) reporter.report(kPhase, i, n, fmt::format("Parsing {}/{} items", i, n));
  });
  if (!resolved) return tl::unexpected(resolved.error());
  UnlistedOutcome unlisted;
  ApprovedChanges approved = store.approved();
  if (listings_complete) {
    auto marked = mark_unlisted(*state.db, site, client, store, approved);
    if (!marked) return tl::unexpected(marked.error());
    unlisted = std::move(*marked);
  } else {
    log::warn(kTarget, "The listings of {} reached their last allowed page: no item is taken as unpublished",
              site.base_url);
  }
  const auto& builder_candidates = store.builder_candidates();

  const bool plugin_installed = check_and_cache_plugin(state, site, client);
  std::int32_t enriched = 0;
  if (plugin_installed && !builder_candidates.empty())
    enriched = enrich_from_builder(state, site, client, builder_candidates, reporter);

  if (auto stamped = set_last_crawl(*state.db, site_id, utc_now_rfc3339()); !stamped)
    return tl::unexpected(db_error_text(stamped.error()));
  reporter.report(kPhase, n, n, "Crawl complete!");

  CrawlResult result;
  result.site_id = std::string(site_id);
  result.posts_crawled = *posts_listed;
  result.pages_crawled = *pages_listed;
  result.total_content = static_cast<std::int32_t>(n);
  result.view_only_items = static_cast<std::int32_t>(store.view_only_count());
  result.builder_posts_enriched = enriched;
  result.plugin_installed = plugin_installed;
  result.approved_withdrawn = static_cast<std::int32_t>(approved.withdrawn());
  result.withdrawal_notice = withdrawal_notice(approved);
  result.approved_returned = static_cast<std::int32_t>(approved.returned);
  result.returned_notice = returned_notice(approved);
  result.unchecked_notice = unchecked_notice(unlisted);
  return result;
}

}  // namespace orvane
