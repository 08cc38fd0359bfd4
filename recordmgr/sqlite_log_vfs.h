// The file layer SQLite uses in this process: the system's own, except that the write-ahead
// log's frames reach the file in one write each instead of two.
//
// SQLite appends a frame to the log as two writes, its 24-byte header and then the page right
// after it; on a commit of a thousand pages that is two thousand system calls, half of them
// for 24 bytes. Here a header appended where the previous write ended is held back and goes
// out together with its page. Nothing else is held: any other call on the log (a read, a
// sync, a write elsewhere, closing it) first writes the held header, and a header written
// anywhere but at the end of the previous write (SQLite rewriting the checksums of frames
// already in the log) goes out at once. A frame is one write, so when SQLite's commit
// returns, every byte it wrote is in the file, as before; a process killed between a
// header and its page leaves neither, which the log's checksums treat as they treat a frame
// cut short.
#pragma once

namespace ctb::recordmgr {

// Name of the file layer, for sqlite3_open_v2.
inline constexpr char kLogVfsName[] = "ctb-unix";

// Registers the file layer over the system's default one and makes it the default. SQLite
// code; may be called more than once.
int RegisterLogVfs();

}  // namespace ctb::recordmgr
