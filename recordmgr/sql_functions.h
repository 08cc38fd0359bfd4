// SQL functions that read fields out of the record BLOB, registered on every connection of
// the SQLite back end so that statements of the SQL statement object can compare fields:
//   ctb_txt(rec, off, len, width)  the bytes, zero bytes as blanks, padded with blanks to width
//   ctb_int(rec, off, len)         little-endian signed integer of 2 or 4 bytes
//   ctb_real(rec, off, len)        IEEE single (read as its 7 significant digits) or double
//   ctb_empty(rec, off, len)       1 when the bytes are only blanks and zero bytes
//   ctb_like(pattern, value)       % and _ wildcards, case folded with the Windows-1252 table
// Bytes beyond the end of a shorter record read as zero bytes. A numeric field that holds
// blanks or zero bytes reads 0.
#pragma once

#include <sqlite3.h>

namespace ctb::recordmgr {

// SQLite result code.
int RegisterRecordFunctions(sqlite3* db);

}  // namespace ctb::recordmgr
