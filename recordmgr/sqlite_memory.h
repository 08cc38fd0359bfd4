// SQLite's memory routines for this process: the C library's allocator, with the blocks of
// one to sixty-four kilobytes that SQLite frees and asks for again at a high rate kept for
// their next use instead of going back to the C library each time.
//
// A write unit's undo copy of the pages it changes (its savepoint) is held in blocks of about
// one kilobyte that are all freed when the unit ends and asked for again by the next unit;
// splitting a B-tree page takes a scratch block of several kilobytes and frees it at once.
// Such sizes are above the C library's per-thread cache, so each of those calls searched and
// merged its free lists.
#pragma once

#include <sqlite3.h>

#include <cstddef>

namespace ctb::recordmgr {

// The routines to give SQLite with SQLITE_CONFIG_MALLOC. They are safe to call from any
// thread; the kept blocks live as long as the process.
const sqlite3_mem_methods* SqliteMemoryMethods();

// Bytes of freed blocks kept for reuse now; at most kSqliteMemoryKept.
size_t SqliteMemoryKeptBytes();
inline constexpr size_t kSqliteMemoryKept = size_t{2} << 20;

}  // namespace ctb::recordmgr
