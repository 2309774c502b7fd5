#include "storage/db/chunks.hpp"

#include <fmt/format.h>

#include "storage/db/posts.hpp"
#include "storage/db/table_access.hpp"

namespace orvane {

namespace {
constexpr const char* kChunkColumns =
    "SELECT id, site_id, post_id, chunk_index, heading, content, content_hash, word_count, token_count, "
    "embedding_model, embedded_at, created_at FROM chunks";

constexpr const char* kUpsertChunk =
    "INSERT INTO chunks (id, site_id, post_id, chunk_index, heading, content, content_hash, "
    "word_count, token_count, embedding_model, embedded_at, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)\n"
    "ON CONFLICT(site_id, post_id, chunk_index) DO UPDATE SET\n"
    "    heading = excluded.heading,\n"
    "    content = excluded.content,\n"
    "    content_hash = excluded.content_hash,\n"
    "    word_count = excluded.word_count,\n"
    "    token_count = excluded.token_count";

DbResult<void> insert_chunk_locked(const DbConnection::Guard& guard, const Chunk& c) {
  return run_locked(guard, kUpsertChunk, c.id, c.site_id, c.post_id, c.chunk_index, c.heading, c.content,
                    c.content_hash, c.word_count, c.token_count, c.embedding_model, c.embedded_at, c.created_at);
}
}

std::string chunk_id(std::string_view site_id, std::int64_t post_id, std::int64_t chunk_index) {
  return fmt::format("{}_{}_{}", site_id, post_id, chunk_index);
}

DbResult<Chunk> row_to_chunk(const Statement& row) {
  RowReader r(row);
  Chunk c;
  c.id = r.text(0);
  c.site_id = r.text(1);
  c.post_id = r.int64(2);
  c.chunk_index = r.int32(3);
  c.heading = r.optional_text(4);
  c.content = r.text(5);
  c.content_hash = r.text(6);
  c.word_count = r.int32(7);
  c.token_count = r.optional_int32(8);
  c.embedding_model = r.optional_text(9);
  c.embedded_at = r.optional_text(10);
  c.created_at = r.text(11);
  return r.finish(std::move(c));
}

DbResult<void> upsert_chunk(DbConnection& db, const Chunk& c) {
  return execute_write(db, kUpsertChunk, c.id, c.site_id, c.post_id, c.chunk_index, c.heading, c.content,
                       c.content_hash, c.word_count, c.token_count, c.embedding_model, c.embedded_at, c.created_at);
}

DbResult<std::vector<Chunk>> list_site_chunks(DbConnection& db, std::string_view site_id) {
  return query_rows<Chunk>(db, std::string(kChunkColumns) + " WHERE site_id = ?1 ORDER BY post_id, chunk_index",
                           row_to_chunk, site_id);
}

DbResult<std::vector<Chunk>> list_unembedded_chunks(DbConnection& db, std::string_view site_id) {
  return query_rows<Chunk>(
      db,
      std::string(kChunkColumns) +
          " WHERE site_id = ?1 AND embedded_at IS NULL AND post_id NOT IN (SELECT id FROM posts WHERE site_id = ?1 "
          "AND NOT " + std::string(kTakesPartSql) + ") ORDER BY post_id, chunk_index",
      row_to_chunk, site_id);
}

DbResult<void> delete_post_chunks(DbConnection& db, std::string_view site_id, std::int64_t post_id) {
  return execute_write(db, "DELETE FROM chunks WHERE site_id = ?1 AND post_id = ?2", site_id, post_id);
}

DbResult<void> delete_post_chunks(DbTransaction& tx, std::string_view site_id, std::int64_t post_id) {
  return execute_write(tx, "DELETE FROM chunks WHERE site_id = ?1 AND post_id = ?2", site_id, post_id);
}

DbResult<void> delete_site_chunks(DbConnection& db, std::string_view site_id) {
  return execute_write(db, "DELETE FROM chunks WHERE site_id = ?1", site_id);
}

DbResult<void> mark_chunk_embedded(DbConnection& db, std::string_view chunk_id, std::string_view model,
                                   std::string_view embedded_at) {
  return execute_write(db, "UPDATE chunks SET embedding_model = ?1, embedded_at = ?2 WHERE id = ?3", model,
                       embedded_at, chunk_id);
}

tl::expected<void, PostReplaceError> replace_post_content_and_chunks(DbConnection& db, std::string_view site_id,
                                                                     std::int64_t post_id,
                                                                     const ProcessedPostContent& content,
                                                                     const std::vector<Chunk>& chunks) {
  auto guard = lock_connection(db);
  if (!guard) return tl::unexpected(PostReplaceError{PostReplaceStep::SavePost, guard.error()});
  auto fail = [&](PostReplaceStep step, DbError error) -> tl::expected<void, PostReplaceError> {
    if (!sqlite3_get_autocommit(guard->handle())) sqlite3_exec(guard->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return tl::unexpected(PostReplaceError{step, std::move(error)});
  };
  if (auto begun = run_locked(*guard, "BEGIN IMMEDIATE"); !begun) return fail(PostReplaceStep::SavePost, begun.error());
  if (auto saved = run_locked(*guard,
                              "UPDATE posts SET content_markdown = ?1, content_clean = ?2, content_hash = ?3, "
                              "word_count = ?4 WHERE site_id = ?5 AND id = ?6",
                              content.markdown, content.clean_text, content.content_hash, content.word_count, site_id,
                              post_id);
      !saved) {
    return fail(PostReplaceStep::SavePost, saved.error());
  }
  if (auto deleted = run_locked(*guard, "DELETE FROM chunks WHERE site_id = ?1 AND post_id = ?2", site_id, post_id);
      !deleted) {
    return fail(PostReplaceStep::DeleteChunks, deleted.error());
  }
  for (const auto& chunk : chunks) {
    if (auto inserted = insert_chunk_locked(*guard, chunk); !inserted) {
      return fail(PostReplaceStep::InsertChunk, inserted.error());
    }
  }
  if (auto committed = run_locked(*guard, "COMMIT"); !committed) {
    return fail(PostReplaceStep::InsertChunk, committed.error());
  }
  return {};
}

}  // namespace orvane
