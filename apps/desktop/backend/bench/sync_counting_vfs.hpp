#pragma once
// A VFS shim over SQLite's default one that counts xSync calls (each one an fdatasync or fsync of
// the database or its journal), so a benchmark can report syncs per stored item without strace.
#include <cstdint>

namespace orvane::bench {

// Registers the shim as the default VFS. Call once, before the database is opened.
void install_sync_counting_vfs();
// xSync calls since installation.
std::uint64_t sync_count();

}  // namespace orvane::bench
