// Small helpers shared by the benchmarks that time the record manager against plain SQLite.
#pragma once

#include <sqlite3.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/profile.h"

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

// A temporary machine profile (CTB2BIL_HOME set to it) whose drive C is a scratch folder
// holding `c_folders` (native, relative); the current directory is `current_directory`.
// Returns the temporary folder.
inline std::string MakeScratchProfile(const std::string& current_directory,
                                      const std::string& c_folders) {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "ctb2bil-bench-XXXXXX").string();
    Check(::mkdtemp(dir.data()) != nullptr, "temporary folder");
    fs::create_directories(dir + "/home");
    fs::create_directories(dir + "/c/" + c_folders);
    ::setenv("CTB2BIL_HOME", (dir + "/home").c_str(), 1);
    platform::MachineProfile p;
    p.home = dir + "/home";
    p.drives['C'] = dir + "/c";
    p.current_directory = current_directory;
    p.runtime_folder = dir + "/home/run";
    Check(platform::SaveProfile(p) == 0, "profile");
    platform::ReloadProfile();
    return dir;
}

}  // namespace ctb::bench
