#pragma once
// Table `chunks`: the heading-aware pieces of each post's cleaned text, with the embedding stamps
// set once the chunk's vector is stored. Deleting a chunk deletes its embedding (cascade).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/connection.hpp"
#include "storage/db/statement.hpp"

namespace orvane {

struct Chunk {
  std::string id;  // chunk_id(site, post, index)
  std::string site_id;
  std::int64_t post_id = 0;
  std::int32_t chunk_index = 0;
  std::optional<std::string> heading;
  std::string content;
  std::string content_hash;
  std::int32_t word_count = 0;
  std::optional<std::int32_t> token_count;
  std::optional<std::string> embedding_model;  // embedding stamp; absent until embedded
  std::optional<std::string> embedded_at;      // embedding stamp; absent until embedded
  std::string created_at;

  bool operator==(const Chunk&) const = default;
};

// "{site}_{post}_{index}": the id of a chunk row and of the chunk's vector record.
std::string chunk_id(std::string_view site_id, std::int64_t post_id, std::int64_t chunk_index);

// Maps a row of the twelve columns in the order of `Chunk`.
DbResult<Chunk> row_to_chunk(const Statement& row);

// Inserts the chunk; for an existing (site, post, index) it replaces heading, content, hash and the
// counts only, so the row keeps its id, embedding stamps and created_at.
DbResult<void> upsert_chunk(DbConnection& db, const Chunk& chunk);
// The site's chunks by ascending post id, then chunk index.
DbResult<std::vector<Chunk>> list_site_chunks(DbConnection& db, std::string_view site_id);
// Like list_site_chunks, only chunks whose embedded_at is absent, of posts not left unchecked (none of their
// text goes to a provider until a crawl settles them).
DbResult<std::vector<Chunk>> list_unembedded_chunks(DbConnection& db, std::string_view site_id);
DbResult<void> delete_post_chunks(DbConnection& db, std::string_view site_id, std::int64_t post_id);
// The same statement inside a transaction; the chunks' embeddings go with them (ON DELETE CASCADE).
DbResult<void> delete_post_chunks(DbTransaction& tx, std::string_view site_id, std::int64_t post_id);
DbResult<void> delete_site_chunks(DbConnection& db, std::string_view site_id);
DbResult<void> mark_chunk_embedded(DbConnection& db, std::string_view chunk_id, std::string_view model,
                                   std::string_view embedded_at);

// What processing derived from one post: its Markdown, clean text, the hash of the Markdown and the words.
struct ProcessedPostContent {
  std::string_view markdown;
  std::string_view clean_text;
  std::string_view content_hash;
  std::int32_t word_count = 0;
};

// The step of replace_post_content_and_chunks that failed.
enum class PostReplaceStep { SavePost, DeleteChunks, InsertChunk };
struct PostReplaceError {
  PostReplaceStep step;
  DbError error;
};

// One transaction under one hold of the connection, so no other statement joins it: updates the post's
// row (update_post_content's columns; a post id that matches no row changes nothing), deletes the post's
// chunks (their embeddings go with them) and inserts `chunks` in order. On any failure everything is rolled
// back and the post keeps its row and chunks as they were.
tl::expected<void, PostReplaceError> replace_post_content_and_chunks(DbConnection& db, std::string_view site_id,
                                                                     std::int64_t post_id,
                                                                     const ProcessedPostContent& content,
                                                                     const std::vector<Chunk>& chunks);

}  // namespace orvane
