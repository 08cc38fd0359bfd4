// Small helpers shared by the benchmarks that time the record manager against plain SQLite.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace ctb::bench {

// Wall-clock seconds of one call.
inline double Seconds(const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A benchmark that goes wrong measures nothing: it stops with the reason.
inline void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark: %s failed\n", what.c_str());
        std::exit(1);
    }
}

inline void Exec(sqlite3* db, const char* sql) {
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
}

inline sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    Check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK, sql);
    return st;
}

// One result line: "<op> <label>_rps=N baseline_rps=N ratio=R".
inline void PrintRatio(const char* op, const char* label, int n, double measured, double baseline) {
    std::printf("%s %s_rps=%.0f baseline_rps=%.0f ratio=%.2f\n", op, label, n / measured,
                n / baseline, measured / baseline);
}

}  // namespace ctb::bench
