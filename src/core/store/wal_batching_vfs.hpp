// A SQLite VFS over the system's default one that hands the write-ahead log's writes of one
// transaction to the system as one write. SQLite writes each log frame as two calls (its 24-byte
// header, then the page), so a journal record of a few pages costs dozens of system calls; here the
// contiguous writes are gathered in memory and written in one call when the transaction's commit
// frame is complete, before SQLite makes the transaction visible to any reader. Anything else that
// touches the log (a read, a sync, a truncation, a lock, the shared-memory index) writes what is
// gathered first, so SQLite sees the file exactly as if every write had gone through at once.
// Database files and every other file pass straight through.
#pragma once

namespace ulvane::sql {

// The VFS's name for sqlite3_open_v2, registered on the first call (not as the default); null when
// it could not be registered, and then the default VFS serves.
const char* wal_batching_vfs();

}  // namespace ulvane::sql
