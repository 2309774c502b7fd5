// The analysis on generated sites: how often a suggestion's target shares the source's topic, how many
// sources get a suggestion, whether every stored anchor can be linked where the post shows it as text, and
// how long a 2,000-post site takes with a chat model that answers at once. Prints its figures; asserts none.
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gumbo.h>

#include "ai/provider.hpp"
#include "analyzer/link_inserter.hpp"
#include "analyzer/opportunity_analysis.hpp"
#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/setup_hook.hpp"
#include "base/identity.hpp"
#include "base/uuid.hpp"
#include "storage/db/chunk_embeddings.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/opportunities.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/statement.hpp"
#include "topic_corpus.hpp"
#include "vector/store.hpp"

namespace fs = std::filesystem;
using namespace orvane;

namespace {

// The width is shared by BenchChat::dimension, the vectors seed computes, the embedding rows and
// the vector store, so these must change together.
constexpr std::size_t kDimension = 64;
constexpr const char* kSiteUrl = "https://bench.test";
// Seeded permalinks have the form /p<id>/, so this address differs from each of them and
// linkable_as_text can tell the new link by its href.
constexpr const char* kLinkUrl = "https://bench.test/target/";

// Answers prompts from the corpus without a network call, so the timings hold the analysis's own
// work. The corpus is held by reference and must outlive the provider.
class BenchChat final : public ai::AiProvider {
 public:
  explicit BenchChat(const bench::TopicCorpus& corpus) : corpus_(corpus) {}
  // Equals the provider name that seed stores with the embeddings.
  std::string_view name() const override { return "OpenAI"; }
  std::size_t dimension() const override { return kDimension; }
  int calls() const { return calls_.load(); }

 protected:
  ai::AiResult<std::vector<ai::Embedding>> do_embed(std::vector<std::string>, std::stop_token) const override {
    // seed stores a vector for each chunk beforehand, so a request for another one comes back as
    // an error.
    return tl::unexpected(std::string("not used"));
  }
  ai::AiResult<std::string> do_generate(const std::string& prompt, std::stop_token) const override {
    // do_generate is const, hence the mutable counter; being atomic, it stays exact if calls
    // overlap on several threads.
    ++calls_;
    return bench::scripted_anchor_reply(corpus_, prompt);
  }

 private:
  const bench::TopicCorpus& corpus_;
  mutable std::atomic<int> calls_{0};
};

void require(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "setup failed: %s\n", what.c_str());
    std::exit(2);
  }
}

// Puts each chunk's vector in both the SQLite table and the vector store, from one embed_text
// result, so the two agree. The site gets a fresh id, which lets main seed two sites into one
// database and read their rows apart.
std::string seed(AppHandle& app, AppState& state, const bench::TopicCorpus& corpus) {
  auto& db = *state.db;
  const std::string site = new_uuid_v4();
  require(execute(db, "INSERT INTO sites (id, name, base_url, username, app_password_encrypted) VALUES (?1, 'Bench', ?2, 'u', '[stored]')",
                  site, kSiteUrl).has_value(), "site");
  // Seeding is not what is measured: its commits skip the disk flush.
  require(execute(db, "PRAGMA synchronous = OFF").has_value(), "pragma");
  std::vector<vector::VectorRecord> records;
  for (const auto& p : corpus.posts) {
    Post post;
    post.id = p.id;
    post.site_id = site;
    post.type = "post";
    post.title = p.title;
    post.permalink = std::string(kSiteUrl) + "/p" + std::to_string(p.id) + "/";
    post.content_raw = p.html;
    post.word_count = p.word_count;
    require(upsert_post(db, post).has_value(), "post");
    for (std::size_t i = 0; i < p.chunks.size(); ++i) {
      Chunk chunk;
      // The id is derived from site, post and position; the same position also picks the text and
      // word count and goes into the vector record.
      chunk.id = chunk_id(site, p.id, i);
      chunk.site_id = site;
      chunk.post_id = p.id;
      chunk.chunk_index = static_cast<std::int32_t>(i);
      chunk.content = p.chunks[i];
      chunk.content_hash = "h";
      chunk.word_count = p.chunk_words[i];
      chunk.created_at = "2024-01-01T00:00:00Z";
      require(upsert_chunk(db, chunk).has_value(), "chunk");
      const auto vector = bench::embed_text(p.chunks[i], kDimension);
      require(upsert_chunk_embedding(db, {chunk.id, vector, "OpenAI", kDimension, "2024-01-01T00:00:00Z"}).has_value(), "embedding");
      records.push_back(vector::new_vector_record(site, p.id, chunk.chunk_index, std::nullopt, p.chunks[i], post.title,
                                                  post.permalink, vector));
    }
  }
  // Full flushing must be back before the analysis starts: its commits belong to the measured
  // time, as main's closing note says.
  require(execute(db, "PRAGMA synchronous = FULL").has_value(), "pragma");
  const auto data_dir = app.app_data_dir();
  require(data_dir.has_value(), "data dir");
  auto store = vector::open_vector_store(*data_dir, kDimension, true);
  require(store.has_value(), "store");
  require(vector::ensure_site_collection(*store, site).has_value(), "collection");
  require(vector::add_vector_records(*store, site, std::move(records)).has_value(), "records");
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the analysis can look for it.
  std::ofstream(*data_dir / "vectors" / vector::collection_name(site) / "hnsw.bin", std::ios::binary) << "marker";
  return site;
}

// An independent reading of one link: the bytes around it unchanged, the phrase standing as whole words,
// and the parsed page holding one new link element, outside every other link, with the phrase as its text.
bool linkable_as_text(const std::string& html, const std::string& keyword) {
  auto linked = analyzer::insert_link(html, keyword, kLinkUrl, 1);
  if (!linked) return false;
  // The search wants this exact opening tag; another attribute or other quotes would count the
  // anchor as not linkable.
  const std::string open = std::string("<a href=\"") + kLinkUrl + "\">";
  const std::size_t at = linked->find(open);
  if (at == std::string::npos) return false;
  const std::size_t end = at + keyword.size();
  // Compares what precedes the link, the phrase and what follows it; 4 is the length of "</a>".
  // For "see trail shoes now" and "trail shoes", at is 4, end is 15 and the opening tag has 37
  // bytes, so " now" is expected at 4 + 37 + 11 + 4 = 56. The first comparison also guards the
  // second: it fails if html is shorter than at.
  if (html.compare(0, at, *linked, 0, at) != 0 || html.compare(at, keyword.size(), *linked, at + open.size(), keyword.size()) != 0 ||
      html.compare(end, std::string::npos, *linked, at + open.size() + keyword.size() + 4, std::string::npos) != 0)
    return false;
  // The start and end of the content count as word edges. The casts are needed because isalnum is
  // undefined for negative char values.
  if ((at > 0 && std::isalnum(static_cast<unsigned char>(html[at - 1]))) ||
      (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))))
    return false;
  const std::string page = "<!DOCTYPE html><html><body>" + *linked;
  GumboOutput* out = gumbo_parse(page.c_str());
  int found = 0;
  bool sound = true;
  // A stack of its own keeps deep nesting off the call stack. Each entry carries the number of
  // links around its node, which is how a link inside another link is noticed.
  std::vector<std::pair<const GumboNode*, int>> stack{{out->root, 0}};
  while (!stack.empty()) {
    auto [node, links_around] = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const bool is_link = node->v.element.tag == GUMBO_TAG_A;
    const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href");
    if (is_link && href && std::string(href->value) == kLinkUrl) {
      ++found;
      const auto& kids = node->v.element.children;
      // Markup inside the link, or text that differs from the keyword even in case, makes the
      // result false.
      sound = sound && links_around == 0 && kids.length == 1 &&
              static_cast<const GumboNode*>(kids.data[0])->type == GUMBO_NODE_TEXT &&
              std::string(static_cast<const GumboNode*>(kids.data[0])->v.text.text) == keyword;
    }
    for (unsigned i = 0; i < node->v.element.children.length; ++i)
      stack.emplace_back(static_cast<const GumboNode*>(node->v.element.children.data[i]), links_around + (is_link ? 1 : 0));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  // A tag string that landed in a comment or an attribute value passes the byte checks but yields
  // no element, so found stays 0.
  return found == 1 && sound;
}

struct RunFigures {
  double seconds = 0;
  double cpu_seconds = 0;
  int chat_calls = 0;
  std::size_t suggestions = 0;
  std::size_t same_topic = 0;
  std::size_t sources = 0;
  std::size_t sources_with_suggestion = 0;
  std::size_t linkable = 0;
};

// Seeds a new site, times one analysis of it, then derives the figures from the stored rows. With
// check_anchors false, linkable stays 0.
RunFigures run(AppHandle& app, AppState& state, std::size_t posts, std::size_t topics, bool check_anchors) {
  const auto corpus = bench::make_topic_corpus(posts, topics, 20240611);
  const std::string site = seed(app, state, corpus);
  auto chat = std::make_shared<BenchChat>(corpus);
  NullProgressReporter reporter;
  // Both clocks start after seeding. std::clock adds up the CPU time of the process's threads, so
  // cpu_seconds can exceed the wall time when work runs in parallel.
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  auto result = analyzer::run_opportunity_analysis(app, state, site, chat, reporter);
  RunFigures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  // Arguments are evaluated before require runs, so error() may be read only when there is no
  // result.
  require(result.has_value(), result ? "" : result.error());
  f.chat_calls = chat->calls();
  // Points into corpus.posts, which must not change while the map is in use.
  std::map<std::int64_t, const bench::CorpusPost*> by_id;
  for (const auto& p : corpus.posts) {
    by_id[p.id] = &p;
    // Posts of 100 words or more form the base of the share of sources with a suggestion.
    if (p.word_count >= 100) ++f.sources;
  }
  auto rows = list_opportunities_paged(*state.db, site, std::string("pending"), std::nullopt, 1000000);
  require(rows.has_value(), "rows");
  std::map<std::int64_t, int> per_source;
  for (const auto& row : *rows) {
    ++f.suggestions;
    ++per_source[row.source_post_id];
    // Both ids must belong to the corpus, since operator[] would insert a null pointer for an
    // unknown one.
    if (by_id[row.source_post_id]->topic == by_id[row.target_post_id]->topic) ++f.same_topic;
    // Each anchor is tried on the original content alone, not on content already linked by earlier
    // rows.
    if (check_anchors && linkable_as_text(by_id[row.source_post_id]->html, row.keyword)) ++f.linkable;
  }
  // Counts distinct sources: rows from posts 5, 5 and 9 give three suggestions but two sources.
  f.sources_with_suggestion = per_source.size();
  return f;
}

// An empty whole gives 0 instead of a division by zero; 3 of 8 gives 37.5.
double share(std::size_t part, std::size_t whole) { return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

}  // namespace

int main(int argc, char** argv) {
  const bool quality_only = argc > 1 && std::string(argv[1]) == "--quality-only";
  const fs::path root = fs::temp_directory_path() / ("orvane-analysis-bench-" + new_uuid_v4());
  // The directory and XDG_DATA_HOME are set up before AppHandle is built, so a data path taken
  // from that variable falls under the temporary root.
  fs::create_directories(root / "data");
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  {
    // The inner block destroys the app and its state before the directory beneath them is removed.
    AppHandle app(kAppIdentifier, ORVANE_VERSION);
    setup_app(app);
    auto state = app.state<AppState>();

    const auto quality = run(app, *state, 400, 8, true);
    std::printf("quality site: 400 posts in 8 topics\n");
    std::printf("  suggestions: %zu, target in the source's topic: %.1f %%\n", quality.suggestions,
                share(quality.same_topic, quality.suggestions));
    std::printf("  sources with a suggestion: %zu of %zu (%.1f %%)\n", quality.sources_with_suggestion, quality.sources,
                share(quality.sources_with_suggestion, quality.sources));
    std::printf("  anchors linkable as whole words in shown text outside links and tags: %zu of %zu (%.1f %%)\n",
                quality.linkable, quality.suggestions, share(quality.linkable, quality.suggestions));
    std::printf("  analysis: %.2f s wall, %.2f s CPU, %d chat calls\n", quality.seconds, quality.cpu_seconds,
                quality.chat_calls);

    if (!quality_only) {
      // Runs in the same app and database, after the quality site; anchors are not checked because
      // their share is not printed here.
      const auto scale = run(app, *state, 2000, 10, false);
      std::printf("large site: 2000 posts in 10 topics\n");
      std::printf("  analysis: %.2f s wall, %.2f s CPU, %d chat calls, %zu suggestions from %zu of %zu sources\n",
                  scale.seconds, scale.cpu_seconds, scale.chat_calls, scale.suggestions, scale.sources_with_suggestion,
                  scale.sources);
      std::printf("  (wall time includes one durable commit per stored or withdrawn row)\n");
    }
  }
  // With an error code, a failed removal does not throw and the run still ends with 0.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
