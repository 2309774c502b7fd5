// process_and_embed_site through the dispatcher, with posts crawled from the WordPress fake and every
// AI request answered by the OpenAI fake.
#include <fstream>

#include <gtest/gtest.h>

#include "ai/ollama.hpp"
#include "app/jobs.hpp"
#include "base/content_hash.hpp"
#include "pipeline/cleaner.hpp"
#include "pipeline/processing_fixture.hpp"
#include "storage/db/chunks.hpp"
#include "storage/db/posts.hpp"
#include "storage/db/settings.hpp"
#include "storage/secrets.hpp"
#include "support/vacant_port.hpp"
#include "vector/store.hpp"

namespace orvane {
namespace {

using nlohmann::json;
using testing::FakeFailure;
using testing::Report;

class ProcessingJobTest : public testing::ProcessingFixture {
 protected:
  // One heading and 30 words, which come out as one chunk per cleaned post. An uncleaned article
  // gives two, so chunk counts tell which text was stored.
  const std::string cleaned = "## Cleaned\n\n" + testing::words(30, "clean");

  std::vector<Report> phase(const std::string& name) const {
    std::vector<Report> out;
    for (const auto& r : process_events())
      if (r.phase == name) out.push_back(r);
    return out;
  }
  // Looks at the newest job of the site, or gives an empty string when there is none.
  std::string job_status(const std::string& site) {
    return text("SELECT status FROM jobs WHERE site_id = '" + site + "' ORDER BY started_at DESC LIMIT 1").value_or("");
  }
  bool logged_line(const std::string& level, const std::string& message) {
    for (const auto& m : logged(level))
      if (m == message) return true;
    return false;
  }
  // A missing file reads as an empty string, so comparing with "marker" also proves that the file
  // exists.
  std::string marker(const std::string& site) {
    std::ifstream in(collection_dir(site) / "hnsw.bin", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Opens the store afresh, so the count reflects what is on disk. The search asks for at most 10
  // hits, which bounds the counts a test can check this way.
  std::size_t search_hits(const std::string& site) {
    auto store = vector::open_vector_store(app.data_dir(), 1536, false);
    EXPECT_TRUE(store) << (store ? "" : store.error().display());
    if (!store) return 0;
    auto hits = vector::search_similar_chunks(*store, site, testing::fake_embedding("q", 1536), 10, {});
    EXPECT_TRUE(hits);
    return hits ? hits->size() : 0;
  }
};

// Follows three runs over the same site: everything new, nothing changed, and one post that lost
// its clean text.
TEST_F(ProcessingJobTest, ProcessesChangedPostsAndSkipsThemNextTime) {
  store_key();
  openai.set_chat_text(cleaned);
  const auto site = add_fake_site();
  for (const char* tag : {"alpha", "beta", "gamma"}) wp.add({0, "post", "publish", tag, testing::article_html(tag)});
  // 11 raw bytes, too short to be processed; this is the one skipped post in the answer.
  wp.add({0, "page", "publish", "Tiny", "<p>tiny</p>"});
  crawl(site);

  auto answer = process(site);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, json::parse(R"({"site_id":")" + site +
                                      R"(","posts_processed":3,"chunks_created":3,"posts_skipped":1,)"
                                      R"("chunks_embedded":3,"chunks_failed":0,"error":null})"));
  EXPECT_EQ(job_status(site), "completed");

  auto events = process_events();
  ASSERT_GE(events.size(), 2u);
  // The total is 0 until the filter has run, then 3 as the short page is left out.
  EXPECT_EQ(events[0], (Report{"processing", 0, 0, "Preparing posts..."}));
  EXPECT_EQ(events[1], (Report{"processing", 0, 3, "Processing 3 posts..."}));
  auto processing = phase("processing");
  // Two opening events and one for each of the three posts.
  ASSERT_EQ(processing.size(), 5u);
  EXPECT_EQ(processing.back().total, 3u);
  // Takes the highest count and not the last one, because the posts are not limited to one at a
  // time here and the check should not depend on their order.
  std::uint32_t most = 0;
  for (const auto& r : processing) most = std::max(most, r.current);
  EXPECT_EQ(most, 3u);
  // All three chunks fit in one batch, so progress goes from 0 straight to 3.
  EXPECT_EQ(phase("embedding"), (std::vector<Report>{{"embedding", 0, 0, "Starting embedding generation..."},
                                                     {"embedding", 3, 3, "Embedded 3/3 chunks"}}));
  EXPECT_EQ(phase("indexing"), (std::vector<Report>{{"indexing", 0, 0, "Indexing vectors..."},
                                                    {"indexing", 0, 3, "Indexing 3 vectors..."}}));
  EXPECT_EQ(events.back(), (Report{"complete", 3, 3, "Complete! 3 posts, 3 chunks embedded"}));

  // Rows: clean text from the model, the hash of the Markdown before cleaning, embedded chunks.
  auto posts = list_site_posts(*app.state->db, site).value();
  ASSERT_EQ(posts.size(), 4u);
  // Gathered as a set, since the requests may arrive in another order than the posts.
  std::set<std::string> prompts;
  for (const auto& r : requests_to("/v1/chat/completions")) prompts.insert(r.json()["messages"][0]["content"]);
  for (const auto& p : posts) {
    if (p.title == "Tiny") {
      // A skipped post gets no Markdown stored, even though the filter had to look at it.
      EXPECT_FALSE(p.content_markdown);
      continue;
    }
    ASSERT_TRUE(p.content_markdown);
    EXPECT_TRUE(p.content_markdown->starts_with("## About " + p.title)) << *p.content_markdown;
    EXPECT_EQ(p.content_clean, cleaned);
    // The hash belongs to the Markdown and not to the model's text. The next run can therefore
    // compare it without asking the model again.
    EXPECT_EQ(p.content_hash, hash_content(*p.content_markdown));
    EXPECT_EQ(p.word_count, 32);  // "##" counts as a word
    EXPECT_TRUE(prompts.count(pipeline::build_cleaning_prompt(*p.content_markdown))) << p.title;
  }
  auto chunks = list_site_chunks(*app.state->db, site).value();
  ASSERT_EQ(chunks.size(), 3u);
  // The id is made of site, post and the chunk's position in the post, so processing a post again
  // yields the same ids.
  EXPECT_EQ(chunks[0].id, site + "_" + std::to_string(chunks[0].post_id) + "_0");
  EXPECT_EQ(chunks[0].heading, "Cleaned");
  EXPECT_EQ(chunks[0].embedding_model, "OpenAI");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_embeddings WHERE dimension = 1536 AND model = 'OpenAI'"), 3);
  EXPECT_EQ(marker(site), "marker");
  EXPECT_EQ(search_hits(site), 3u);
  EXPECT_TRUE(logged_line("INFO", "Step 1 complete: 3 posts to process, 1 skipped"));
  EXPECT_TRUE(logged_line("INFO", "Step 3 complete: 3 chunks embedded, 0 failed"));

  // Nothing changed: no request, no embedding, one event.
  const auto requests = openai.request_count();
  const auto before = process_events().size();
  auto again = process(site);
  ASSERT_TRUE(again.ok) << again.value.dump();
  // The three unchanged posts and the short page.
  EXPECT_EQ(again.value["posts_skipped"], 4);
  EXPECT_EQ(again.value["chunks_embedded"], 0);
  EXPECT_EQ(openai.request_count(), requests);
  auto later = process_events();
  ASSERT_EQ(later.size(), before + 1);
  EXPECT_EQ(later.back(), (Report{"processing", 0, 0, "Preparing posts..."}));

  // A post without clean text is taken up again.
  sql("UPDATE posts SET content_clean = NULL WHERE title = 'beta'");
  auto third = process(site);
  ASSERT_TRUE(third.ok) << third.error();
  EXPECT_EQ(third.value["posts_processed"], 1);
  EXPECT_EQ(third.value["chunks_embedded"], 1);
  // Still three: the chunk of the post taken up again takes the place of its old one.
  EXPECT_EQ(search_hits(site), 3u);
}

// Gives each of five posts a different cleaning outcome and checks what is stored, then repeats
// the run with enough fallbacks to cross the warning mark.
TEST_F(ProcessingJobTest, CleaningVerdictsAndFallbacks) {
  store_key();
  auto options = testing::fast_options();
  options.posts_in_flight = 1;  // requests in post order, so the scripted replies meet their posts
  install(options);
  const auto site = add_fake_site();
  for (const char* tag : {"noise", "lower", "flaky", "denied", "fine"}) {
    wp.add({0, "post", "publish", tag, testing::article_html(tag)});
  }
  crawl(site);
  const auto crawled = list_site_posts(*app.state->db, site).value()[0];
  const auto noise_id = crawled.id;
  // Seeds a chunk under the id the pipeline itself would use for the post's first chunk, so the
  // test notices if a SKIP verdict removes or overwrites it.
  Chunk earlier;
  earlier.id = site + "_" + std::to_string(noise_id) + "_0";
  earlier.site_id = site;
  earlier.post_id = noise_id;
  earlier.content = "earlier chunk";
  earlier.content_hash = hash_content("earlier chunk");
  earlier.created_at = "2024-01-01T00:00:00+00:00";
  ASSERT_TRUE(upsert_chunk(*app.state->db, earlier));

  // Replies are used up in post order: noise gets SKIP, lower gets "skip", flaky fails all three
  // attempts, denied is refused once and fine is cleaned.
  openai.enqueue(testing::chat_reply("\n  SKIP \n"));
  openai.enqueue(testing::chat_reply("skip"));
  for (int i = 0; i < 3; ++i) openai.enqueue(FakeFailure::ServerError);
  openai.enqueue(FakeFailure::Unauthorized);
  openai.enqueue(testing::chat_reply(cleaned));
  auto answer = process(site);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["posts_processed"], 4);
  // The SKIP verdict is counted with the skipped posts, not with the processed ones.
  EXPECT_EQ(answer.value["posts_skipped"], 1);
  EXPECT_TRUE(answer.value["error"].is_null()) << answer.value.dump();  // 2 fallbacks of 4 is 50 %
  // 1 + 1 + 3 + 1 + 1: server errors are tried three times, a refused key once.
  EXPECT_EQ(requests_to("/v1/chat/completions").size(), 7u);

  auto posts = list_site_posts(*app.state->db, site).value();
  // Compares the whole row, so neither a hash nor Markdown was written.
  EXPECT_EQ(posts[0], crawled);  // noise: nothing written, the earlier chunk kept
  auto kept = list_site_chunks(*app.state->db, site).value();
  EXPECT_EQ(kept[0].content, "earlier chunk");
  EXPECT_EQ(posts[1].content_clean, "skip");
  // After a fallback the Markdown itself is stored as clean text, which is why clean text alone
  // does not show that the model answered.
  EXPECT_EQ(posts[2].content_clean, posts[2].content_markdown);
  EXPECT_EQ(posts[3].content_clean, posts[3].content_markdown);
  EXPECT_EQ(posts[4].content_clean, cleaned);
  const auto flaky = std::to_string(posts[2].id);
  bool fallback_logged = false, auth_stop = false;
  for (const auto& m : logged("WARN")) {
    fallback_logged = fallback_logged || (m.starts_with("Failed to clean post " + flaky + " after retries: OpenAI") &&
                                          m.ends_with(", using raw markdown"));
    // Found in the log for the refused post only by its id; the 401 ends its attempts at once.
    auth_stop = auth_stop || m == "Clean post " + std::to_string(posts[3].id) + " failed with non-retryable error, aborting";
  }
  EXPECT_TRUE(fallback_logged);
  EXPECT_TRUE(auth_stop);

  // Three fallbacks among four processed posts pass the 50 % mark.
  sql("UPDATE posts SET content_clean = NULL");
  openai.clear_requests();
  openai.enqueue(FakeFailure::Unauthorized);
  openai.enqueue(FakeFailure::Unauthorized);
  openai.enqueue(FakeFailure::Unauthorized);
  openai.enqueue(testing::chat_reply(cleaned));
  openai.enqueue(testing::chat_reply("SKIP"));
  auto warned = process(site);
  ASSERT_TRUE(warned.ok) << warned.value.dump();
  EXPECT_EQ(warned.value["posts_processed"], 4);
  EXPECT_EQ(warned.value["error"], "Content cleaning failed for 3 of 4 posts \xE2\x80\x94 results may be lower quality.");
}

// Covers a provider that never answers in time, for cleaning and embedding alike, without waiting
// for real time to pass.
TEST_F(ProcessingJobTest, TimedOutCleaningFallsBackWithTheTimeoutText) {
  store_key();
  auto options = testing::fast_options();
  std::atomic<int> attempts{0};
  // Returning false reports a timeout. The work is never called, so no request leaves and each
  // attempt is counted at once.
  options.retry.run_with_limit = [&](const std::function<void(std::stop_token)>&, std::chrono::milliseconds) {
    ++attempts;
    return false;
  };
  install(options);
  const auto site = add_fake_site();
  wp.add({0, "post", "publish", "slow", testing::article_html("slow")});
  crawl(site);
  auto answer = process(site);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(attempts.load(), 6);  // three cleaning attempts, three for the one batch
  // A batch that timed out is not split into single texts; that would have raised the attempt
  // count above six.
  EXPECT_EQ(answer.value["chunks_failed"], answer.value["chunks_created"]);
  EXPECT_EQ(answer.value["error"],
            "All 2 chunks failed to embed (timeout). Content cleaning failed for 1 "
            "of 1 posts \xE2\x80\x94 results may be lower quality.");
  const auto id = std::to_string(list_site_posts(*app.state->db, site).value()[0].id);
  EXPECT_TRUE(logged_line("WARN", "Failed to clean post " + id + " after retries: timeout, using raw markdown"));
  // The 20s is the cleaning limit set by the fast options, not time that was spent.
  EXPECT_TRUE(logged_line("WARN", "Clean post " + id + " attempt 3 timed out after 20s"));
  // With no vector there is nothing to index, so that phase is not entered.
  EXPECT_TRUE(phase("indexing").empty());
}

// Five one-chunk posts in batches of two make batches {0, 1}, {2, 3} and {4}. The script breaks
// the first two in different ways and leaves the third alone.
TEST_F(ProcessingJobTest, FailedBatchesAreEmbeddedOneByOneAndRetriedNextRun) {
  store_key();
  auto options = testing::fast_options();
  options.posts_in_flight = 1;
  options.embed_batch_size = 2;
  install(options);
  const auto site = add_fake_site();
  for (int i = 0; i < 5; ++i) wp.add({0, "post", "publish", "p" + std::to_string(i), testing::article_html("p" + std::to_string(i))});
  crawl(site);

  // The number at the end gives each post a different clean text.
  for (int i = 0; i < 5; ++i) openai.enqueue(testing::chat_reply(cleaned + " " + std::to_string(i)));
  // The embedding replies queue behind the five cleaning replies, so their order here must match
  // the order of the requests. Once the script is used up, the fake's ordinary answers serve the
  // rest.
  openai.enqueue(testing::embeddings_reply(1));                          // batch 0: one vector for two texts
  openai.enqueue(testing::bad_request_reply());                          // its first text alone is refused
  openai.enqueue(testing::embeddings_reply(1));                          // its second text alone
  for (int i = 0; i < 3; ++i) openai.enqueue(FakeFailure::ServerError);  // batch 1, every attempt; then one by one
  auto answer = process(site);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["chunks_embedded"], 4);
  EXPECT_EQ(answer.value["chunks_failed"], 1);
  // The 500s of batch 1 come later than this 400, yet the 400 is reported: the texts of batch 1
  // were embedded one by one in the end, so their error cost nothing.
  EXPECT_EQ(answer.value["error"], "1 chunks failed to embed (OpenAI API error (400 Bad Request): " +
                                       testing::bad_request_reply().body + "). Results may be incomplete.");
  // Progress counts embedded chunks after each batch: 1 from the split first batch, 2 more from
  // the second, 1 from the third.
  EXPECT_EQ(phase("embedding"), (std::vector<Report>{{"embedding", 0, 0, "Starting embedding generation..."},
                                                     {"embedding", 1, 5, "Embedded 1/5 chunks"},
                                                     {"embedding", 3, 5, "Embedded 3/5 chunks"},
                                                     {"embedding", 4, 5, "Embedded 4/5 chunks"}}));
  EXPECT_TRUE(logged_line("WARN", "Embedding count mismatch in batch 0: expected 2, got 1"));
  bool batch_failure = false;
  for (const auto& m : logged("ERROR")) batch_failure = batch_failure || m.starts_with("Failed to embed batch 1 after retries: OpenAI API error (500");
  EXPECT_TRUE(batch_failure);
  // A chunk without `embedded_at` is what the next run picks up as left over.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE embedded_at IS NULL"), 1);
  EXPECT_EQ(search_hits(site), 4u);

  // No post changed: the chunk left over is embedded and the collection rebuilt with all five.
  auto retried = process(site);
  ASSERT_TRUE(retried.ok) << retried.value.dump();
  EXPECT_EQ(retried.value["chunks_embedded"], 1);
  EXPECT_EQ(retried.value["posts_processed"], 0);
  EXPECT_TRUE(retried.value["error"].is_null());
  // The new vector joins the four earlier ones; the rebuild does not hold just the chunk embedded
  // in this run.
  EXPECT_EQ(search_hits(site), 5u);
}

// A refused key would fail each single text just as it fails the batch, so splitting would only
// add requests.
TEST_F(ProcessingJobTest, AnAuthenticationFailureFailsEveryBatchWithoutOneByOne) {
  store_key();
  auto options = testing::fast_options();
  options.embed_batch_size = 2;
  install(options);
  const auto site = add_fake_site();
  for (int i = 0; i < 3; ++i) wp.add({0, "post", "publish", "p" + std::to_string(i), testing::article_html("p" + std::to_string(i))});
  crawl(site);
  // Refuses cleaning too, so the three posts keep their raw Markdown. That makes two chunks each,
  // six in all, in three batches.
  openai.fail_all(FakeFailure::Unauthorized);
  auto answer = process(site);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["chunks_embedded"], 0);
  EXPECT_EQ(answer.value["chunks_failed"], 6);
  EXPECT_TRUE(answer.value["error"].get<std::string>().starts_with(
      "All 6 chunks failed to embed. Check your API key and provider settings. Content cleaning failed for 3 of 3"));
  EXPECT_EQ(requests_to("/v1/embeddings").size(), 3u);  // one attempt per batch, no single texts
  EXPECT_TRUE(phase("indexing").empty());
  // A first run that embeds nothing does not leave an empty collection behind.
  EXPECT_FALSE(std::filesystem::exists(collection_dir(site)));

  // Lifts the failure; the six stored chunks are then embedded and indexed.
  openai.fail_all(std::nullopt);
  auto repaired = process(site);
  ASSERT_TRUE(repaired.ok) << repaired.value.dump();
  EXPECT_EQ(repaired.value["chunks_embedded"], 6);
  EXPECT_EQ(search_hits(site), 6u);
}

// The vectors are also kept in the database, so a collection can be built again from there without
// asking the provider.
TEST_F(ProcessingJobTest, AMissingOrDamagedCollectionIsRebuiltWithoutChanges) {
  store_key();
  openai.set_chat_text(cleaned);
  const auto site = add_fake_site();
  for (const char* tag : {"one", "two"}) wp.add({0, "post", "publish", tag, testing::article_html(tag)});
  crawl(site);
  ASSERT_TRUE(process(site).ok);
  ASSERT_EQ(search_hits(site), 2u);

  // The cases run on one site in turn, each starting from the collection the previous one left or
  // rebuilt. The first does no damage and shows that a healthy collection is not rebuilt.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"healthy", [](const std::filesystem::path&) {}},
      {"marker removed", [](const std::filesystem::path& d) { std::filesystem::remove(d / "hnsw.bin"); }},
      {"collection removed", [](const std::filesystem::path& d) { std::filesystem::remove_all(d); }},
      {"configuration damaged", [](const std::filesystem::path& d) { std::ofstream(d / "config.json") << "{oops"; }},
      {"vector directory removed", [](const std::filesystem::path& d) { std::filesystem::remove_all(d.parent_path()); }},
  };
  for (const auto& c : cases) {
    c.damage(collection_dir(site));
    // Indexing events are the sign of a rebuild. They add up over all runs, so the count is taken
    // before and compared after.
    const auto before = phase("indexing").size();
    auto answer = process(site);
    ASSERT_TRUE(answer.ok) << c.name << ": " << answer.value.dump();
    EXPECT_EQ(answer.value["chunks_embedded"], 0) << c.name;
    const bool rebuilt = phase("indexing").size() > before;
    EXPECT_EQ(rebuilt, std::string(c.name) != "healthy") << c.name;
    EXPECT_EQ(marker(site), "marker") << c.name;
    EXPECT_EQ(search_hits(site), 2u) << c.name;
  }
  // The single request of the first run; none of the five later runs embedded anything.
  EXPECT_TRUE(requests_to("/v1/embeddings").size() == 1u);
}

// A protected post is kept as a reader without its password sees it: nothing of its text is processed or
// sent to the provider, and a post protected after it was processed loses its text, chunks and vectors at
// the next crawl and processing, with no other change.
TEST_F(ProcessingJobTest, AProtectedPostLeavesNoTextChunkOrVectorAndReachesNoProvider) {
  store_key();
  openai.set_chat_text(cleaned);
  const auto site = add_fake_site();
  const auto one = wp.add({0, "post", "publish", "one", testing::article_html("sealedone")});
  wp.add({0, "post", "publish", "two", testing::article_html("two")});
  // This post has a password from the start, whereas "one" gets its password after it has been
  // processed.
  testing::FakeItem three{0, "post", "publish", "three", testing::article_html("sealedthree")};
  three.password = "pw";
  wp.add(three);
  crawl(site);
  ASSERT_TRUE(process(site).ok);
  ASSERT_EQ(search_hits(site), 2u);

  // Adds the same item again with a password; its text is left as it was.
  auto item = *wp.item(one);
  item.password = "pw";
  wp.add(item);
  crawl(site);
  auto answer = process(site);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // Taking a post's vectors out of the collection needs no new embedding, since the remaining
  // vector is already stored.
  EXPECT_EQ(answer.value["chunks_embedded"], 0);
  EXPECT_EQ(search_hits(site), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE post_id = " + std::to_string(one)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_embeddings"), 1);
  // "sealed" is part of both protected texts, so one search covers them. The `ifnull` calls matter
  // because joining with NULL gives NULL in SQLite, and such a row would drop out of the count
  // unseen.
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE instr(content_raw || ifnull(content_editable, '') || "
                  "ifnull(content_clean, '') || ifnull(content_markdown, ''), 'sealed') > 0"),
            0);
  // Looks for "sealedthree" alone, because the text of "one" was rightly sent while that post was
  // still public.
  for (const auto& request : requests_to("/v1/embeddings")) EXPECT_EQ(request.body.find("sealedthree"), std::string::npos);
  for (const auto& request : requests_to("/v1/chat/completions"))
    EXPECT_EQ(request.body.find("sealedthree"), std::string::npos);
  // Nothing is left to do: the protected posts are no unfinished work.
  auto status = call("get_processing_status", {{"siteId", site}});
  ASSERT_TRUE(status.ok) << status.value.dump();
  // Protected posts are left out of the total as well; otherwise the site could never be reported
  // as fully processed.
  EXPECT_EQ(status.value["total_posts"], 1);
  EXPECT_EQ(status.value["posts_with_clean"], 1);
  EXPECT_EQ(status.value["is_fully_processed"], true);
  EXPECT_EQ(status.value["is_fully_embedded"], true);
}

// The same missing key fails the job when posts have changed, as the test without a provider
// shows. Here the posts are unchanged, so it ends up in the answer's error field.
TEST_F(ProcessingJobTest, AFailedRetryOfLeftoverChunksIsAWarningOfARunWithoutChanges) {
  store_key();
  openai.set_chat_text(cleaned);
  const auto site = add_fake_site();
  wp.add({0, "post", "publish", "one", testing::article_html("one")});
  crawl(site);
  ASSERT_TRUE(process(site).ok);
  // Turns an embedded chunk into a leftover one while the post's hash and clean text still match.
  sql("UPDATE chunks SET embedded_at = NULL");
  ASSERT_TRUE(delete_secret(*app.state->db, kAppIdentifier, api_key_entry("openai")));

  // Nothing changed, so nothing of this run is lost: the retry's failure is reported, the run completes.
  auto answer = process(site);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["posts_processed"], 0);
  EXPECT_EQ(answer.value["chunks_embedded"], 0);
  EXPECT_EQ(answer.value["error"],
            "Embedding the chunks left from an earlier run failed: AI provider error: OpenAI API key not configured. "
            "Please add it in Settings.");
}

// Clearing removes chunks, vectors, hashes and the collection directory but keeps the clean text.
TEST_F(ProcessingJobTest, ClearThenReprocess) {
  store_key();
  openai.set_chat_text(cleaned);
  const auto site = add_fake_site();
  for (const char* tag : {"one", "two"}) wp.add({0, "post", "publish", tag, testing::article_html(tag)});
  crawl(site);
  ASSERT_TRUE(process(site).ok);
  auto status = call("get_processing_status", {{"siteId", site}});
  ASSERT_TRUE(status.ok) << status.value.dump();
  EXPECT_EQ(status.value, json::parse(R"({"site_id":")" + site +
                                      R"(","total_posts":2,"posts_with_markdown":2,"posts_with_clean":2,)"
                                      R"("total_chunks":2,"embedded_chunks":2,"is_fully_processed":true,)"
                                      R"("is_fully_embedded":true})"));

  auto cleared = call("clear_site_processing", {{"siteId", site}});
  ASSERT_TRUE(cleared.ok) << cleared.value.dump();
  EXPECT_TRUE(cleared.value.is_null());
  auto after = call("get_processing_status", {{"siteId", site}}).value;
  EXPECT_EQ(after["total_chunks"], 0);
  EXPECT_EQ(after["embedded_chunks"], 0);
  // The clean text stays, so the site still counts as fully processed. It is not fully embedded,
  // because having no chunks at all does not count as done.
  EXPECT_EQ(after["posts_with_clean"], 2);
  EXPECT_EQ(after["is_fully_processed"], true);
  EXPECT_EQ(after["is_fully_embedded"], false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunk_embeddings"), 0);
  // Without a hash to match, the posts are taken up by the next run even though their clean text
  // exists.
  EXPECT_EQ(count("SELECT COUNT(*) FROM posts WHERE content_hash IS NOT NULL"), 0);
  EXPECT_FALSE(std::filesystem::exists(collection_dir(site)));
  EXPECT_TRUE(logged_line("INFO", "Processing data cleared for site: " + site));

  auto again = process(site);
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(again.value["posts_processed"], 2);
  EXPECT_EQ(again.value["chunks_embedded"], 2);
  EXPECT_EQ(search_hits(site), 2u);
}

TEST_F(ProcessingJobTest, StatusAndClearRefuseUnknownSitesAndClearRefusesRunningJobs) {
  const std::string unknown = "0b5e2f7c-3c1d-4a8e-9f00-123456789abc";
  for (const char* command : {"get_processing_status", "clear_site_processing"}) {
    auto answer = call(command, {{"siteId", unknown}});
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.error(), "Site not found") << command;
  }
  const auto site = add_fake_site();
  // A site without posts reports false for both flags, not true for having nothing left to do.
  auto empty = call("get_processing_status", {{"siteId", site}});
  EXPECT_EQ(empty.value["is_fully_processed"], false);
  EXPECT_EQ(empty.value["is_fully_embedded"], false);

  // Holds the site with a job of another kind. Both commands are refused, and the message names
  // the kind that is running.
  auto job = begin_job(app.state, site, JobType::Syncing);
  ASSERT_TRUE(job);
  auto refused = call("clear_site_processing", {{"siteId", site}});
  EXPECT_EQ(refused.error(), "A syncing job is already running for this site");
  auto busy = process(site);
  EXPECT_EQ(busy.error(), "A syncing job is already running for this site");
  // Ending the job frees the site, so the same clear command now succeeds.
  job->complete();
  EXPECT_TRUE(call("clear_site_processing", {{"siteId", site}}).ok);
  EXPECT_EQ(call("clear_site_processing", json::object()).error(),
            "invalid args `siteId` for command `clear_site_processing`: command clear_site_processing missing required key siteId");
}

// A post's own fields and its chunks have to be stored together: if a chunk fails, a hash left
// behind would make the next run skip the post.
TEST_F(ProcessingJobTest, AFailedPostWriteLeavesThePostForTheNextRun) {
  store_key();
  openai.set_chat_text(cleaned);
  const auto site = add_fake_site();
  for (const char* tag : {"good", "bad"}) wp.add({0, "post", "publish", tag, testing::article_html(tag)});
  crawl(site);
  const auto bad = list_site_posts(*app.state->db, site).value()[1].id;
  // The trigger makes SQLite reject chunks of this one post with a known message, while the other
  // post is written normally.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON chunks WHEN NEW.post_id = " + std::to_string(bad) +
      " BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  auto answer = process(site);
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["posts_processed"], 1);
  // The failed post is counted as skipped, and the run itself still succeeds.
  EXPECT_EQ(answer.value["posts_skipped"], 1);
  EXPECT_TRUE(logged_line("ERROR", "Failed to process post " + std::to_string(bad) + ": Failed to create chunk: disk says no"));
  auto post = get_post(*app.state->db, site, bad).value();
  EXPECT_FALSE(post->content_hash);
  EXPECT_FALSE(post->content_markdown);

  sql("DROP TRIGGER refuse");
  auto again = process(site);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.value["posts_processed"], 1);
  // One chunk, not two: the good post was embedded in the first run and is left alone.
  EXPECT_EQ(again.value["chunks_embedded"], 1);
}

// No key is stored here. The posts are still converted and saved before the embedding step fails
// the job.
TEST_F(ProcessingJobTest, WithoutAProviderPostsAreStoredUncleanedAndTheJobFails) {
  const auto site = add_fake_site();
  wp.add({0, "post", "publish", "one", testing::article_html("one")});
  crawl(site);
  auto answer = process(site);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "AI provider error: OpenAI API key not configured. Please add it in Settings.");
  EXPECT_EQ(job_status(site), "failed");
  auto post = list_site_posts(*app.state->db, site).value()[0];
  EXPECT_EQ(post.content_clean, post.content_markdown);
  // Both sections of the raw Markdown are kept as chunks waiting for an embedding, so the
  // conversion work is not lost.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE embedded_at IS NULL"), 2);
  EXPECT_TRUE(phase("complete").empty());
  EXPECT_EQ(openai.request_count(), 0u);
  // The closing log line is written for a failed job too.
  EXPECT_TRUE(logged_line("INFO", "Job finished for site: " + site));
}

// A local server that refuses, or is not there, would fail every post's cleaning through its retries and only
// then the embedding step: the run ends before the first post with what the server answered, and no post is
// stored as if it had been cleaned.
TEST_F(ProcessingJobTest, AnOllamaServerThatRefusesOrIsDownEndsTheRunBeforeThePosts) {
  const auto site = add_fake_site();
  for (const char* tag : {"alpha", "beta"}) wp.add({0, "post", "publish", tag, testing::article_html(tag)});
  crawl(site);
  // Switches the provider after the crawl, so that the run talks to the local server and needs no
  // key.
  ASSERT_TRUE(set_setting_value(*app.state->db, "ai_provider", "ollama"));
  testing::OllamaFake ollama;
  const auto to_ollama = ollama.redirect();
  ollama.fail_all(FakeFailure::ServerError);
  const struct {
    const char* name;
    bool listening;
    std::string error;
  } cases[] = {
      {"answering 500", true,
       R"(Ollama API error (500 Internal Server Error): {"error":"llama runner process has terminated: signal: killed"})"},
      {"nothing listening", false, ai::kOllamaNotRunning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the vacant address holds for one case; it goes on top of
    // the redirect to the fake, which stays in place for the whole test.
    std::optional<testing::ScopedEnv> to_nowhere;
    if (!c.listening) to_nowhere.emplace("ORVANE_TEST_OLLAMA_BASE_URL", testing::vacant_loopback_url());
    // Empties the request log so that the count below belongs to this case.
    ollama.clear_requests();
    auto answer = process(site);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(job_status(site), "failed");
    const auto requests = ollama.requests();
    // The single request is the check at the start. It is not retried, and no cleaning or
    // embedding request follows it.
    ASSERT_EQ(requests.size(), c.listening ? 1u : 0u);
    if (c.listening) {
      EXPECT_EQ(requests[0].path, "/api/tags");
    }
    const auto posts = list_site_posts(*app.state->db, site);
    ASSERT_TRUE(posts);
    // Unlike the run without an OpenAI key, nothing is saved, so both posts remain new for a later
    // run with a working server.
    for (const auto& post : *posts) {
      EXPECT_FALSE(post.content_markdown) << post.id;
      EXPECT_FALSE(post.content_hash) << post.id;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);
  }
}

}  // namespace
}  // namespace orvane
