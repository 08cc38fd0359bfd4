#include "recordmgr/sqlite_log_vfs.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>

namespace ctb::recordmgr {
namespace {

constexpr int kFrameHeader = 24;

// A log file: the system layer's file follows this header in the same block. SQLite gives
// the block unconstructed, so everything here is plain data.
struct LogFile {
    sqlite3_file base;
    sqlite3_file* real;
    sqlite3_int64 end;      // where the previous call, a write, ended; -1 otherwise
    sqlite3_int64 held_at;  // offset of the held header; -1 when none
    unsigned char held[kFrameHeader];
    unsigned char* joined;  // header and page together (sqlite3_malloc)
    int joined_size;
};

struct LogVfs {
    sqlite3_vfs vfs;
    sqlite3_vfs* real;
};

LogFile* Log(sqlite3_file* f) {
    return reinterpret_cast<LogFile*>(f);
}

const sqlite3_io_methods& Real(LogFile* f) {
    return *f->real->pMethods;
}

// Writes the held header, if any. Every call on the log but the write of its page starts
// here.
int WriteHeld(LogFile* f) {
    f->end = -1;
    if (f->held_at < 0) return SQLITE_OK;
    const sqlite3_int64 at = f->held_at;
    f->held_at = -1;
    return Real(f).xWrite(f->real, f->held, kFrameHeader, at);
}

int Written(LogFile* f, int rc, sqlite3_int64 end) {
    f->end = rc == SQLITE_OK ? end : -1;
    return rc;
}

// The held header and the page that follows it, as one write.
bool WriteJoined(LogFile* f, const void* page, int amt, sqlite3_int64 at, int* rc) {
    if (f->held_at < 0 || at != f->held_at + kFrameHeader) return false;
    const int total = kFrameHeader + amt;
    if (f->joined_size < total) {
        auto* grown = static_cast<unsigned char*>(sqlite3_realloc(f->joined, total));
        if (grown == nullptr) return false;
        f->joined = grown;
        f->joined_size = total;
    }
    std::memcpy(f->joined, f->held, kFrameHeader);
    std::memcpy(f->joined + kFrameHeader, page, amt);
    const sqlite3_int64 start = f->held_at;
    f->held_at = -1;
    *rc = Written(f, Real(f).xWrite(f->real, f->joined, total, start), at + amt);
    return true;
}

int LogWrite(sqlite3_file* file, const void* data, int amt, sqlite3_int64 at) {
    LogFile* f = Log(file);
    int rc = SQLITE_OK;
    if (WriteJoined(f, data, amt, at, &rc)) return rc;
    const sqlite3_int64 end = f->end;
    if (int held = WriteHeld(f); held != SQLITE_OK) return held;
    if (amt == kFrameHeader && at == end) {
        // A frame appended after the previous write: its page comes next.
        std::memcpy(f->held, data, kFrameHeader);
        f->held_at = at;
        return SQLITE_OK;
    }
    return Written(f, Real(f).xWrite(f->real, data, amt, at), at + amt);
}

int LogClose(sqlite3_file* file) {
    LogFile* f = Log(file);
    const int held = WriteHeld(f);
    const int rc = Real(f).xClose(f->real);
    sqlite3_free(f->joined);
    f->joined = nullptr;
    return held != SQLITE_OK ? held : rc;
}

int LogRead(sqlite3_file* file, void* data, int amt, sqlite3_int64 at) {
    LogFile* f = Log(file);
    if (int rc = WriteHeld(f); rc != SQLITE_OK) return rc;
    return Real(f).xRead(f->real, data, amt, at);
}

int LogTruncate(sqlite3_file* file, sqlite3_int64 size) {
    LogFile* f = Log(file);
    if (int rc = WriteHeld(f); rc != SQLITE_OK) return rc;
    return Real(f).xTruncate(f->real, size);
}

int LogSync(sqlite3_file* file, int flags) {
    LogFile* f = Log(file);
    if (int rc = WriteHeld(f); rc != SQLITE_OK) return rc;
    return Real(f).xSync(f->real, flags);
}

int LogFileSize(sqlite3_file* file, sqlite3_int64* size) {
    LogFile* f = Log(file);
    if (int rc = WriteHeld(f); rc != SQLITE_OK) return rc;
    return Real(f).xFileSize(f->real, size);
}

int LogLock(sqlite3_file* file, int level) {
    LogFile* f = Log(file);
    if (int rc = WriteHeld(f); rc != SQLITE_OK) return rc;
    return Real(f).xLock(f->real, level);
}

int LogUnlock(sqlite3_file* file, int level) {
    LogFile* f = Log(file);
    if (int rc = WriteHeld(f); rc != SQLITE_OK) return rc;
    return Real(f).xUnlock(f->real, level);
}

int LogCheckReservedLock(sqlite3_file* file, int* out) {
    LogFile* f = Log(file);
    if (int rc = WriteHeld(f); rc != SQLITE_OK) return rc;
    return Real(f).xCheckReservedLock(f->real, out);
}

int LogFileControl(sqlite3_file* file, int op, void* arg) {
    LogFile* f = Log(file);
    if (int rc = WriteHeld(f); rc != SQLITE_OK) return rc;
    return Real(f).xFileControl(f->real, op, arg);
}

int LogSectorSize(sqlite3_file* file) {
    LogFile* f = Log(file);
    return Real(f).xSectorSize(f->real);
}

int LogDeviceCharacteristics(sqlite3_file* file) {
    LogFile* f = Log(file);
    return Real(f).xDeviceCharacteristics(f->real);
}

// The log is never memory-mapped nor shared memory: version 1 is all it needs.
constexpr sqlite3_io_methods kLogMethods = {1,
                                            LogClose,
                                            LogRead,
                                            LogWrite,
                                            LogTruncate,
                                            LogSync,
                                            LogFileSize,
                                            LogLock,
                                            LogUnlock,
                                            LogCheckReservedLock,
                                            LogFileControl,
                                            LogSectorSize,
                                            LogDeviceCharacteristics,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr};

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    sqlite3_vfs* real = reinterpret_cast<LogVfs*>(vfs)->real;
    // Every other file is the system layer's own, in the same block.
    if ((flags & SQLITE_OPEN_WAL) == 0) return real->xOpen(real, name, file, flags, out_flags);
    LogFile* f = Log(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->end = -1;
    f->held_at = -1;
    f->joined = nullptr;
    f->joined_size = 0;
    const int rc = real->xOpen(real, name, f->real, flags, out_flags);
    f->base.pMethods = rc == SQLITE_OK ? &kLogMethods : nullptr;
    return rc;
}

}  // namespace

int RegisterLogVfs() {
    // SQLite keeps the pointer for the life of the process.
    static LogVfs shim;
    static const int rc = [] {
        sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
        if (real == nullptr) return SQLITE_ERROR;
        shim.real = real;
        shim.vfs = *real;
        shim.vfs.zName = kLogVfsName;
        shim.vfs.szOsFile = static_cast<int>(sizeof(LogFile)) + real->szOsFile;
        shim.vfs.pNext = nullptr;
        shim.vfs.xOpen = Open;
        return sqlite3_vfs_register(&shim.vfs, 1);
    }();
    return rc;
}

}  // namespace ctb::recordmgr
