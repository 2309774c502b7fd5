#pragma once
// On-disk form of a file rewrite and of a commit of several files (storage/atomic_file.hpp):
//
// "<target>.tmp": the new content of `target`, complete and synced before it is renamed over the target.
// "index.commit": the names (inside the same directory) of the targets that a commit replaces together, each
//   followed by "\n"; present only while the renames run. A reader takes at most its first kMarkerReadLimit
//   bytes and skips empty names, "." and "..", and any name holding "/"; for each name left it renames a
//   "<name>.tmp" still there over "<name>", then removes the marker.

#include <cstddef>

namespace ombreldb::commit_format {

inline constexpr const char* kTempSuffix = ".tmp";
inline constexpr const char* kMarkerFile = "index.commit";
inline constexpr std::size_t kMarkerReadLimit = 4096;

}  // namespace ombreldb::commit_format
