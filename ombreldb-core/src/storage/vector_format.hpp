#pragma once
// On-disk layout of a collection's vector files (little-endian, packed, no header, version or checksum):
//
// "vectors.dat": slots of dimension × f32, one per stored id, at byte offsets that are multiples of the slot
//   size; memory-mapped, and grown ahead of use (zero-filled past the last slot in use).
// "vectors.idx": u64 entry count | count × (u64 point id, u64 byte offset of its slot in vectors.dat). Rewritten
//   whole by every flush (temporary file + rename), so its size is exactly what the count says; no two ids
//   share a slot, and every slot lies whole inside vectors.dat.
// "vectors.wal": records back to back, one per store: u8 op (1, store) | u64 point id | u32 byte length
//   (dimension × 4) | dimension × f32. Written for each store and emptied by every flush; never read back.

#include <cstdint>

namespace ombreldb::vector_format {

inline constexpr const char* kDataFile = "vectors.dat";
inline constexpr const char* kIndexFile = "vectors.idx";
inline constexpr const char* kLogFile = "vectors.wal";

inline constexpr std::uint64_t kIndexHeaderSize = 8;  // the entry count
inline constexpr std::uint64_t kIndexEntrySize = 16;

inline constexpr std::uint8_t kLogStoreOp = 1;
// A log record before its vector: op 1, id 8, byte length 4.
inline constexpr std::uint64_t kLogRecordHeaderSize = 13;

}  // namespace ombreldb::vector_format
