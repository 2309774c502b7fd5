#pragma once
// On-disk layout of a collection's payload files (little-endian, packed):
//
// "payloads.log": no header, no version, no checksum; records back to back, appended only:
//   store  u8 marker (1) | u64 point id | u32 byte length | that many bytes of JSON text (UTF-8)
//   delete u8 marker (2) | u64 point id
//   A later record for an id replaces every earlier one. A crash during an append leaves a prefix of one record
//   at the end (a torn tail, cut off at the next repairing open); any other marker byte is damage.
// "payloads.snapshot" (read, never written by the engine): magic "OMBS" | u8 version (1) | u64 log offset |
//   u64 entry count | count × (u64 point id, u64 position of that id's store record's length field in the log) |
//   u32 CRC-32 (IEEE) of every byte before it. The entries cover the log's records before the log offset; the
//   rest of the log is replayed on top. It holds no trace of deleted ids.

#include <cstdint>
#include <string_view>

namespace ombreldb::payload_format {

inline constexpr const char* kLogFile = "payloads.log";
inline constexpr const char* kSnapshotFile = "payloads.snapshot";

inline constexpr std::uint8_t kStoreMarker = 1;
inline constexpr std::uint8_t kDeleteMarker = 2;
// Marker and id: the whole of a delete record, and where a store record's length field starts.
inline constexpr std::uint64_t kRecordKeySize = 9;
inline constexpr std::uint64_t kLengthFieldSize = 4;
// A store record before its JSON text.
inline constexpr std::uint64_t kStoreHeaderSize = kRecordKeySize + kLengthFieldSize;

inline constexpr std::string_view kSnapshotMagic = "OMBS";
inline constexpr std::uint8_t kSnapshotVersion = 1;
inline constexpr std::uint64_t kSnapshotHeaderSize = 21;  // magic 4, version 1, log offset 8, count 8
inline constexpr std::uint64_t kSnapshotEntrySize = 16;
inline constexpr std::uint64_t kSnapshotCrcSize = 4;
// A snapshot without entries.
inline constexpr std::uint64_t kSnapshotMinSize = kSnapshotHeaderSize + kSnapshotCrcSize;

}  // namespace ombreldb::payload_format
