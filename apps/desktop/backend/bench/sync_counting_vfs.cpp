/*
 * Counts how often SQLite asks for a file to be flushed, by placing a thin layer between SQLite
 * and its default VFS. Installing copies the default VFS, replaces its open call and registers the
 * copy as the new default. Files opened from then on carry the method table below, whose entries
 * pass each call to the real file, and the sync entry also raises a shared counter. The counter
 * covers all files opened through the layer together.
 */
#include "sync_counting_vfs.hpp"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace orvane::bench {

namespace {

// Connections on several threads may sync at once, so the counter is atomic; relaxed order is
// enough because no other data depends on it.
std::atomic<std::uint64_t> g_syncs{0};
sqlite3_vfs* g_real = nullptr;
// SQLite keeps the pointer it is given at registration, so this must live as long as the process.
sqlite3_vfs g_vfs;

// Our file: the methods table in front, the real VFS's file right behind it.
struct CountingFile {
  // Must stay the first member: SQLite only knows a sqlite3_file pointer, and real_of casts that
  // back to CountingFile.
  sqlite3_file base;
  // Points into the same block of memory that SQLite allocated, so closing has nothing extra to
  // free.
  sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real; }

int x_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int x_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real_of(f)->pMethods->xRead(real_of(f), b, n, o); }
int x_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 s) { return real_of(f)->pMethods->xTruncate(real_of(f), s); }
// Counts before forwarding, so a sync that then fails is counted too.
int x_sync(sqlite3_file* f, int flags) {
  g_syncs.fetch_add(1, std::memory_order_relaxed);
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* s) { return real_of(f)->pMethods->xFileSize(real_of(f), s); }
int x_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int x_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int x_check_reserved(sqlite3_file* f, int* r) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r); }
int x_file_control(sqlite3_file* f, int op, void* a) { return real_of(f)->pMethods->xFileControl(real_of(f), op, a); }
int x_sector_size(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int x_device_characteristics(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int x_shm_map(sqlite3_file* f, int p, int s, int e, void volatile** o) {
  return real_of(f)->pMethods->xShmMap(real_of(f), p, s, e, o);
}
int x_shm_lock(sqlite3_file* f, int o, int n, int fl) { return real_of(f)->pMethods->xShmLock(real_of(f), o, n, fl); }
void x_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int x_shm_unmap(sqlite3_file* f, int d) { return real_of(f)->pMethods->xShmUnmap(real_of(f), d); }
int x_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real_of(f)->pMethods->xFetch(real_of(f), o, n, p); }
int x_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real_of(f)->pMethods->xUnfetch(real_of(f), o, p); }

// The leading 3 is the interface version: the shared-memory calls need at least 2, fetch and
// unfetch need 3. The forwards call the real table's entries directly, so the wrapped VFS has to
// offer them as well.
const sqlite3_io_methods kMethods = {3,           x_close,          x_read,       x_write,
                                     x_truncate,  x_sync,           x_file_size,  x_lock,
                                     x_unlock,    x_check_reserved, x_file_control, x_sector_size,
                                     x_device_characteristics, x_shm_map, x_shm_lock, x_shm_barrier,
                                     x_shm_unmap, x_fetch,          x_unfetch};

int x_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* file = reinterpret_cast<CountingFile*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  // The real VFS gets itself as first argument, not the shim, and writes only to the part of the
  // block behind our header.
  int rc = g_real->xOpen(g_real, name, file->real, flags, out_flags);
  // Only a file the real VFS opened may be closed through us.
  file->base.pMethods = file->real->pMethods ? &kMethods : nullptr;
  return rc;
}

}  // namespace

// A second call would find the shim itself as the default, and x_open would then call itself
// without end.
void install_sync_counting_vfs() {
  g_real = sqlite3_vfs_find(nullptr);
  if (!g_real) std::abort();
  g_vfs = *g_real;
  g_vfs.zName = "sync-counting";
  // SQLite allocates this many bytes per open file, so it must cover our header plus the real
  // file; with a 16-byte header and a real size of 120 it would be 136.
  g_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_real->szOsFile;
  g_vfs.pNext = nullptr;
  g_vfs.xOpen = x_open;
  // The other calls take the VFS itself; they read nothing of it but pAppData, which stays the real one's.
  if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK) std::abort();
}

std::uint64_t sync_count() { return g_syncs.load(std::memory_order_relaxed); }

}  // namespace orvane::bench
