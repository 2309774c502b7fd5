#pragma once
// Table `chunk_embeddings`: the vector of every embedded chunk, as 32-bit little-endian floats.
// It is the durable source of the site's vector collection and of the analysis' query vectors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/connection.hpp"
#include "storage/db/statement.hpp"

namespace orvane {

struct ChunkEmbedding {
  std::string chunk_id;
  std::vector<float> embedding;
  std::string model;             // the AI provider's display name
  std::int32_t dimension = 0;    // the configured dimension, stored as given
  std::string created_at;
};

// Each float as its 4 IEEE-754 bytes, least significant first, whatever the host's byte order.
std::vector<std::uint8_t> embedding_to_blob(const std::vector<float>& embedding);
// Consecutive 4-byte little-endian groups; 1 to 3 trailing bytes are ignored. Bit patterns are kept.
std::vector<float> blob_to_embedding(const std::uint8_t* data, std::size_t size);

// Maps a row of chunk_id, embedding (must be a BLOB), model, dimension, created_at.
DbResult<ChunkEmbedding> row_to_chunk_embedding(const Statement& row);

// Absent when the chunk has no embedding.
DbResult<std::optional<ChunkEmbedding>> get_chunk_embedding(DbConnection& db, std::string_view chunk_id);
// Stores the vector, replacing an earlier one of the chunk whole. The chunk must exist.
DbResult<void> upsert_chunk_embedding(DbConnection& db, const ChunkEmbedding& embedding);
// The embeddings of every chunk of the site, in no particular order.
DbResult<std::vector<ChunkEmbedding>> list_site_embeddings(DbConnection& db, std::string_view site_id);
DbResult<void> delete_site_embeddings(DbConnection& db, std::string_view site_id);

// The outcome of save_chunk_embeddings for the rows it was given, by their position.
struct SavedEmbeddings {
  std::vector<std::pair<std::size_t, DbError>> failed_rows;       // not saved; their chunks stay unmarked
  std::optional<std::pair<std::size_t, DbError>> marking_failure;  // that row and the ones after it not saved
};

// Stores each embedding row and marks its chunk embedded (embedding_model = the row's model, embedded_at =
// its created_at), all in one transaction under one hold of the connection, so a batch costs one commit.
// A row that fails to save is reported and the others go on; a chunk that fails to be marked ends the list
// there, with the rows before it saved. The error is the transaction's own (nothing saved).
DbResult<SavedEmbeddings> save_chunk_embeddings(DbConnection& db, const std::vector<ChunkEmbedding>& rows);

}  // namespace orvane
