#include "core/store/wal_batching_vfs.hpp"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace ulvane::sql {

namespace {

constexpr const char* kName = "ulvane-wal-batching";
// The most one write may hand the default VFS: it writes at most 128 KiB - 1 bytes a call and takes
// a longer one as a short write. A larger transaction goes in parts.
constexpr std::size_t kMaxGathered = 0x1ffff;
// A log frame's header: page number, then the database size in pages after the commit (zero on
// every frame but a transaction's last), salts and checksums.
constexpr int kFrameHeader = 24;

sqlite3_vfs* g_root = nullptr;

struct File {
  sqlite3_file base;  // first: SQLite sees a File as a sqlite3_file
  sqlite3_file* real;
  bool log;
  std::string gathered;            // contiguous bytes not written yet
  sqlite3_int64 gathered_at = 0;    // their offset in the file
  sqlite3_int64 commit_page_at = -1;  // where the page of a gathered commit frame header goes
  sqlite3_int64 last_read_at = -1;    // where the last call on this file, when a read, read from
};

constexpr std::size_t kRealOffset = (sizeof(File) + 15) / 16 * 16;

File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real_of(sqlite3_file* f) { return as_file(f)->real; }
const sqlite3_io_methods* real_methods(sqlite3_file* f) { return real_of(f)->pMethods; }

// Writes what is gathered; on failure it is dropped, as a failed write would have left it.
int flush(File& f) {
  if (f.gathered.empty()) return SQLITE_OK;
  const int rc = f.real->pMethods->xWrite(f.real, f.gathered.data(), static_cast<int>(f.gathered.size()),
                                         f.gathered_at);
  f.gathered.clear();
  return rc;
}

// Every call but a write and a read writes what is gathered first, and ends what the last read and a
// gathered commit frame header said of the next write.
int flush_file(sqlite3_file* file) {
  File& f = *as_file(file);
  if (!f.log) return SQLITE_OK;
  f.last_read_at = -1;
  f.commit_page_at = -1;
  return flush(f);
}

bool is_commit_frame_header(const void* buf, int amount) {
  if (amount != kFrameHeader) return false;
  const auto* b = static_cast<const unsigned char*>(buf);
  return (b[4] | b[5] | b[6] | b[7]) != 0;
}

int batch_write(File& f, const void* buf, int amount, sqlite3_int64 offset) {
  const bool after_read_here = f.last_read_at == offset;
  f.last_read_at = -1;
  const auto size = static_cast<std::size_t>(amount);
  const bool commit_page = f.commit_page_at >= 0 && offset == f.commit_page_at;
  f.commit_page_at = -1;
  if (!f.gathered.empty() && (offset != f.gathered_at + static_cast<sqlite3_int64>(f.gathered.size()) ||
                              f.gathered.size() + size > kMaxGathered)) {
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
  }
  if (size > kMaxGathered) return f.real->pMethods->xWrite(f.real, buf, amount, offset);
  if (f.gathered.empty()) f.gathered_at = offset;
  f.gathered.append(static_cast<const char*>(buf), size);
  // The commit frame's page: the transaction is complete and must be in the file before SQLite
  // publishes it.
  if (commit_page) return flush(f);
  if (is_commit_frame_header(buf, amount)) {
    // SQLite refreshing a frame's checksums after the commit reads the frame, then writes its header
    // again, with no page after it: that header goes now. A new commit frame's header waits for its
    // page, the very next write.
    if (after_read_here) return flush(f);
    f.commit_page_at = offset + amount;
  }
  return SQLITE_OK;
}

int x_close(sqlite3_file* file) {
  File* f = as_file(file);
  int rc = flush_file(file);
  const int closed = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  f->~File();
  return rc != SQLITE_OK ? rc : closed;
}

int x_read(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset) {
  if (int rc = flush_file(file); rc != SQLITE_OK) return rc;
  as_file(file)->last_read_at = offset;
  return real_methods(file)->xRead(real_of(file), buf, amount, offset);
}

int x_write(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
  File& f = *as_file(file);
  if (!f.log) return f.real->pMethods->xWrite(f.real, buf, amount, offset);
  return batch_write(f, buf, amount, offset);
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (int rc = flush_file(file); rc != SQLITE_OK) return rc;
  return real_methods(file)->xTruncate(real_of(file), size);
}

int x_sync(sqlite3_file* file, int flags) {
  if (int rc = flush_file(file); rc != SQLITE_OK) return rc;
  return real_methods(file)->xSync(real_of(file), flags);
}

int x_file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (int rc = flush_file(file); rc != SQLITE_OK) return rc;
  return real_methods(file)->xFileSize(real_of(file), size);
}

int x_lock(sqlite3_file* file, int level) {
  if (int rc = flush_file(file); rc != SQLITE_OK) return rc;
  return real_methods(file)->xLock(real_of(file), level);
}

int x_unlock(sqlite3_file* file, int level) {
  if (int rc = flush_file(file); rc != SQLITE_OK) return rc;
  return real_methods(file)->xUnlock(real_of(file), level);
}

int x_check_reserved_lock(sqlite3_file* file, int* out) {
  return real_methods(file)->xCheckReservedLock(real_of(file), out);
}

int x_file_control(sqlite3_file* file, int op, void* arg) {
  if (int rc = flush_file(file); rc != SQLITE_OK) return rc;
  return real_methods(file)->xFileControl(real_of(file), op, arg);
}

int x_sector_size(sqlite3_file* file) { return real_methods(file)->xSectorSize(real_of(file)); }

int x_device_characteristics(sqlite3_file* file) {
  return real_methods(file)->xDeviceCharacteristics(real_of(file));
}

int x_shm_map(sqlite3_file* file, int page, int page_size, int extend, void volatile** out) {
  return real_methods(file)->xShmMap(real_of(file), page, page_size, extend, out);
}

int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real_methods(file)->xShmLock(real_of(file), offset, n, flags);
}

void x_shm_barrier(sqlite3_file* file) { real_methods(file)->xShmBarrier(real_of(file)); }

int x_shm_unmap(sqlite3_file* file, int delete_flag) {
  return real_methods(file)->xShmUnmap(real_of(file), delete_flag);
}

int x_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  if (int rc = flush_file(file); rc != SQLITE_OK) return rc;
  return real_methods(file)->xFetch(real_of(file), offset, amount, out);
}

int x_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
  return real_methods(file)->xUnfetch(real_of(file), offset, p);
}

// Our methods, of the version the real file's methods have: SQLite asks for a method only when
// the version says it is there.
sqlite3_io_methods methods_of_version(int version) {
  sqlite3_io_methods m{};
  m.iVersion = version;
  m.xClose = x_close;
  m.xRead = x_read;
  m.xWrite = x_write;
  m.xTruncate = x_truncate;
  m.xSync = x_sync;
  m.xFileSize = x_file_size;
  m.xLock = x_lock;
  m.xUnlock = x_unlock;
  m.xCheckReservedLock = x_check_reserved_lock;
  m.xFileControl = x_file_control;
  m.xSectorSize = x_sector_size;
  m.xDeviceCharacteristics = x_device_characteristics;
  if (version >= 2) {
    m.xShmMap = x_shm_map;
    m.xShmLock = x_shm_lock;
    m.xShmBarrier = x_shm_barrier;
    m.xShmUnmap = x_shm_unmap;
  }
  if (version >= 3) {
    m.xFetch = x_fetch;
    m.xUnfetch = x_unfetch;
  }
  return m;
}

const sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2), methods_of_version(3)};

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  std::memset(real, 0, static_cast<std::size_t>(g_root->szOsFile));
  const int rc = g_root->xOpen(g_root, name, real, flags, out_flags);
  if (real->pMethods == nullptr) {
    file->pMethods = nullptr;
    return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
  }
  File* f = new (file) File{};
  f->real = real;
  f->log = (flags & SQLITE_OPEN_WAL) != 0;
  const int version = real->pMethods->iVersion < 1 ? 1 : real->pMethods->iVersion > 3 ? 3 : real->pMethods->iVersion;
  f->base.pMethods = &kMethods[version - 1];
  return rc;
}

sqlite3_vfs make_vfs() {
  sqlite3_vfs v = *g_root;
  v.szOsFile = static_cast<int>(kRealOffset) + g_root->szOsFile;
  v.zName = kName;
  v.pNext = nullptr;
  v.pAppData = nullptr;
  v.xOpen = x_open;
  v.xDelete = [](sqlite3_vfs*, const char* name, int sync_dir) { return g_root->xDelete(g_root, name, sync_dir); };
  v.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_root->xAccess(g_root, name, flags, out);
  };
  v.xFullPathname = [](sqlite3_vfs*, const char* name, int size, char* out) {
    return g_root->xFullPathname(g_root, name, size, out);
  };
  v.xDlOpen = [](sqlite3_vfs*, const char* name) { return g_root->xDlOpen(g_root, name); };
  v.xDlError = [](sqlite3_vfs*, int size, char* out) { g_root->xDlError(g_root, size, out); };
  v.xDlSym = [](sqlite3_vfs*, void* handle, const char* symbol) { return g_root->xDlSym(g_root, handle, symbol); };
  v.xDlClose = [](sqlite3_vfs*, void* handle) { g_root->xDlClose(g_root, handle); };
  v.xRandomness = [](sqlite3_vfs*, int size, char* out) { return g_root->xRandomness(g_root, size, out); };
  v.xSleep = [](sqlite3_vfs*, int micros) { return g_root->xSleep(g_root, micros); };
  v.xCurrentTime = [](sqlite3_vfs*, double* out) { return g_root->xCurrentTime(g_root, out); };
  v.xGetLastError = [](sqlite3_vfs*, int size, char* out) { return g_root->xGetLastError(g_root, size, out); };
  if (g_root->iVersion >= 2) {
    v.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) { return g_root->xCurrentTimeInt64(g_root, out); };
  }
  if (g_root->iVersion >= 3) {
    v.xSetSystemCall = [](sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
      return g_root->xSetSystemCall(g_root, name, call);
    };
    v.xGetSystemCall = [](sqlite3_vfs*, const char* name) { return g_root->xGetSystemCall(g_root, name); };
    v.xNextSystemCall = [](sqlite3_vfs*, const char* name) { return g_root->xNextSystemCall(g_root, name); };
  }
  return v;
}

}  // namespace

const char* wal_batching_vfs() {
  static sqlite3_vfs vfs;
  static const char* registered = [] () -> const char* {
    if (sqlite3_initialize() != SQLITE_OK) return nullptr;
    g_root = sqlite3_vfs_find(nullptr);
    if (g_root == nullptr) return nullptr;
    vfs = make_vfs();
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kName : nullptr;
  }();
  return registered;
}

}  // namespace ulvane::sql
