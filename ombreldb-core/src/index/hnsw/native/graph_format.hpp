#pragma once
// On-disk layout of the two graph files (little-endian, packed, no checksum):
//
// "<base>.vectors": u32 version (1) | u64 vector count | u32 dimension (0 when empty) | count × dimension f32.
// "<base>.graph":   u32 version (1) | u32 layer count | u32 M | u32 M0 | u32 ef_construction | u64 entry point
//                   (0 when none) | u32 max layer | u64 node count | then per layer, layer 0 first:
//                   u64 slot count, and per slot u32 neighbour count followed by that many u32 node ids.

#include <cstdint>

namespace ombreldb::graph_format {

inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint64_t kVectorsHeaderSize = 16;
inline constexpr std::uint64_t kGraphHeaderSize = 40;
inline constexpr const char* kVectorsSuffix = ".vectors";
inline constexpr const char* kGraphSuffix = ".graph";

}  // namespace ombreldb::graph_format
