/*
 * Stores chunk vectors in SQLite and reads them back, turning floats into little-endian bytes on
 * the way in and back into floats on the way out. Both writing paths share one upsert statement,
 * and both reading paths share one row mapper. The single upsert touches only the embeddings
 * table, while the batch save also marks the matching rows of `chunks` and holds the connection
 * lock from BEGIN to COMMIT.
 */
#include "storage/db/chunk_embeddings.hpp"

#include <bit>
#include <limits>

#include "storage/db/table_access.hpp"

namespace orvane {

static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "embeddings need IEEE-754 floats");

std::vector<std::uint8_t> embedding_to_blob(const std::vector<float>& embedding) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(embedding.size() * 4);
  // Shifting the bit pattern, rather than copying memory, fixes the byte order: 1.0f is 0x3F800000
  // and is stored as 00 00 80 3F.
  for (float value : embedding) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    bytes.push_back(static_cast<std::uint8_t>(bits));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 8));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 16));
    bytes.push_back(static_cast<std::uint8_t>(bits >> 24));
  }
  return bytes;
}

std::vector<float> blob_to_embedding(const std::uint8_t* data, std::size_t size) {
  std::vector<float> values;
  values.reserve(size / 4);
  // With 10 bytes, i takes 0 and 4, giving two floats and leaving bytes 8 and 9 unread; with size
  // 0, `data` is never dereferenced.
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    const std::uint32_t bits = static_cast<std::uint32_t>(data[i]) | (static_cast<std::uint32_t>(data[i + 1]) << 8) |
                               (static_cast<std::uint32_t>(data[i + 2]) << 16) |
                               (static_cast<std::uint32_t>(data[i + 3]) << 24);
    values.push_back(std::bit_cast<float>(bits));
  }
  return values;
}

DbResult<ChunkEmbedding> row_to_chunk_embedding(const Statement& row) {
  RowReader r(row);
  ChunkEmbedding e;
  // The column indexes follow the SELECT lists of both queries in this file, so a change of column
  // order must be made in all three places.
  const auto bytes = r.blob(1);
  e.embedding = blob_to_embedding(bytes.data(), bytes.size());
  e.chunk_id = r.text(0);
  e.model = r.text(2);
  e.dimension = r.int32(3);
  e.created_at = r.text(4);
  return r.finish(std::move(e));
}

DbResult<std::optional<ChunkEmbedding>> get_chunk_embedding(DbConnection& db, std::string_view chunk_id) {
  return query_row<ChunkEmbedding>(
      db, "SELECT chunk_id, embedding, model, dimension, created_at FROM chunk_embeddings WHERE chunk_id = ?1",
      row_to_chunk_embedding, chunk_id);
}

namespace {

constexpr const char* kUpsertEmbedding =
    "INSERT INTO chunk_embeddings (chunk_id, embedding, model, dimension, created_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "ON CONFLICT(chunk_id) DO UPDATE SET\n"
    "    embedding = excluded.embedding,\n"
    "    model = excluded.model,\n"
    "    dimension = excluded.dimension,\n"
    "    created_at = excluded.created_at";

// A null data pointer would bind NULL; an empty vector must stay a zero-length BLOB.
Blob blob_of(const std::vector<std::uint8_t>& bytes) {
  // Static, so its address stays valid after the return; the size passed with it is 0.
  static const std::uint8_t kNoBytes = 0;
  return Blob{bytes.empty() ? &kNoBytes : bytes.data(), bytes.size()};
}

}  // namespace

DbResult<void> upsert_chunk_embedding(DbConnection& db, const ChunkEmbedding& e) {
  const auto bytes = embedding_to_blob(e.embedding);
  return execute_write(db, kUpsertEmbedding, e.chunk_id, blob_of(bytes), e.model, e.dimension, e.created_at);
}

DbResult<SavedEmbeddings> save_chunk_embeddings(DbConnection& db, const std::vector<ChunkEmbedding>& rows) {
  auto guard = lock_connection(db);
  if (!guard) return tl::unexpected(guard.error());
  // SQLite may already have rolled back by itself after some errors, and a failed BEGIN opens
  // nothing; autocommit is then on and ROLLBACK is skipped.
  auto abandon = [&](DbError error) -> DbResult<SavedEmbeddings> {
    if (!sqlite3_get_autocommit(guard->handle())) sqlite3_exec(guard->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return tl::unexpected(std::move(error));
  };
  // IMMEDIATE takes the write lock at once, so a competing writer is met here and not halfway
  // through the rows.
  if (auto begun = run_locked(*guard, "BEGIN IMMEDIATE"); !begun) return abandon(begun.error());
  SavedEmbeddings outcome;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& e = rows[i];
    if (auto point = run_locked(*guard, "SAVEPOINT embedding_row"); !point) return abandon(point.error());
    const auto bytes = embedding_to_blob(e.embedding);
    auto saved = run_locked(*guard, kUpsertEmbedding, e.chunk_id, blob_of(bytes), e.model, e.dimension, e.created_at);
    DbResult<void> marked;
    if (saved) {
      marked = run_locked(*guard, "UPDATE chunks SET embedding_model = ?1, embedded_at = ?2 WHERE id = ?3", e.model,
                          e.created_at, e.chunk_id);
    }
    if (!saved || !marked) {
      // Undoes the upsert too when only the marking failed. ROLLBACK TO leaves the savepoint open,
      // so the RELEASE below runs in either case.
      if (auto undone = run_locked(*guard, "ROLLBACK TO embedding_row"); !undone) return abandon(undone.error());
    }
    if (auto released = run_locked(*guard, "RELEASE embedding_row"); !released) return abandon(released.error());
    // If row 1 of four fails to save and row 2 fails to be marked, row 0 is committed, both
    // failures are reported and row 3 is never tried.
    if (!saved) {
      outcome.failed_rows.emplace_back(i, saved.error());
    } else if (!marked) {
      outcome.marking_failure.emplace(i, marked.error());
      break;
    }
  }
  if (auto committed = run_locked(*guard, "COMMIT"); !committed) return abandon(committed.error());
  return outcome;
}

DbResult<std::vector<ChunkEmbedding>> list_site_embeddings(DbConnection& db, std::string_view site_id) {
  return query_rows<ChunkEmbedding>(
      db,
      "SELECT ce.chunk_id, ce.embedding, ce.model, ce.dimension, ce.created_at FROM chunk_embeddings ce "
      "INNER JOIN chunks c ON ce.chunk_id = c.id WHERE c.site_id = ?1",
      row_to_chunk_embedding, site_id);
}

DbResult<void> delete_site_embeddings(DbConnection& db, std::string_view site_id) {
  // Finds the embeddings through `chunks`, so it must run while the site's chunk rows still exist;
  // their embedding marks are left as they are.
  return execute_write(db, "DELETE FROM chunk_embeddings WHERE chunk_id IN (SELECT id FROM chunks WHERE site_id = ?1)",
                       site_id);
}

}  // namespace orvane
