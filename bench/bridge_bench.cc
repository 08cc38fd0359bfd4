// The record manager bridge alone (no file engine) against plain SQLite, in the same run.
//
//   bridge_bench [records [rounds]]      (defaults 200000 and 3)
//
// N records of 500 bytes with two keys: key 1 (bytes 1-8) in insertion order, key 2
// (bytes 9-18, duplicates allowed) in an order unrelated to it. Through the bridge: insert
// with Insert in transactions of 1000, walk all records by key 2 with GetFirst/GetNext,
// update every record (GetNext by key 1, then Update) in transactions of 1000. The baseline
// does the same work with plain prepared statements on a table with the same columns and
// indexes: INSERT, one SELECT stepped in key-2 order, UPDATE by rowid. Both use the same
// storage settings (WAL, full sync, 64 MB page cache, memory-mapped reads). One line per operation:
// "<op> bridge_rps=N baseline_rps=N ratio=R", where ratio is baseline speed / bridge speed (1.0 =
// as fast as raw SQLite). Each side runs `rounds` times on a fresh database, alternating, and the
// best time of each operation counts, so that the load of a shared machine disturbs the figures
// less.
//
// The walk is measured twice: "walk" calls GetNext outside any transaction, so every call is
// a read transaction of its own that sees what other processes committed a moment before;
// "walk_in_transaction" groups the calls in transactions of 1000 as the engine does with
// its writes (BEGIN IMMEDIATE: nobody else can commit meanwhile, so the reads are just as
// current). "seek" is the baseline doing what one GetNext does, one indexed statement per
// record in its own read transaction, against which the engine's "walk" is also compared.
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/bench_util.h"
#include "platform/profile.h"
#include "recordmgr/dbbridge.h"

namespace {

using ctb::bench::Check;
using ctb::bench::Exec;
using ctb::bench::Prepare;
using ctb::bench::Seconds;

namespace fs = std::filesystem;
namespace Op = ctb::recordmgr::Op;
using ctb::recordmgr::DbBridge;
using ctb::recordmgr::FileSpec;
using ctb::recordmgr::KeySpec;
using ctb::recordmgr::Partition;

constexpr int kRecordLength = 500;
constexpr int kPerTransaction = 1000;
constexpr const char* kStorageSettings =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=-65536; "
    "PRAGMA mmap_size=268435456;";

// An archive file, as most of the program's files are.
class BenchSpecs : public ctb::recordmgr::FileSpecSource {
  public:
    bool FindFileSpec(int file_number, FileSpec* layout) const override {
        if (file_number != 1) return false;
        layout->file_number = 1;
        layout->record_length = kRecordLength;
        layout->partition = Partition::kArchive;
        layout->keys = {KeySpec{{{1, 8, 0, 0}}, false}, KeySpec{{{9, 10, 1, 0}}, true}};
        return true;
    }
};

std::string Record(int i, int version) {
    char head[32];
    const unsigned scrambled = static_cast<unsigned>(i) * 2654435761u;
    std::snprintf(head, sizeof head, "%08d%010u%06d", i, scrambled, version);
    std::string r(head);
    r.resize(kRecordLength, static_cast<char>('a' + i % 26));
    return r;
}

struct Times {
    double insert = 1e99, walk = 1e99, walk_tx = 1e99, seek = 1e99, update = 1e99;
    void KeepBest(const Times& t) {
        insert = std::min(insert, t.insert);
        walk = std::min(walk, t.walk);
        walk_tx = std::min(walk_tx, t.walk_tx);
        seek = std::min(seek, t.seek);
        update = std::min(update, t.update);
    }
};

class EngineRun {
  public:
    EngineRun(int n, const std::string& name) : n_(n) {
        rm_ = ctb::recordmgr::CreateSqliteBridge(&layouts_);
        rm_->SetPartialNameDB(name);
        rm_->SetSys_NumArc("B-01012023-31122023");
        Check(rm_->Initialize("C:\\BENCH", "BIL", "TCO") == 0, "Initialize");
        std::string buf(128, ' ');
        pb_.assign(128, ' ');
        Check(rm_->MyBtrCall_CreateExt(1, -1, buf) == 0, "CreateExt");
        Check(rm_->MyBtrCall_OpenExt(1, 0, pb_) == 0, "OpenExt");
    }

    Times Run() {
        Times t;
        t.insert = Seconds([&] { Insert(); });
        t.walk = Seconds([&] { Walk(false); });
        t.walk_tx = Seconds([&] { Walk(true); });
        t.update = Seconds([&] { Update(); });
        return t;
    }

  private:
    void Begin(int i) {
        if (i % kPerTransaction == 0) Check(rm_->SetTransaction(true) == 0, "begin");
    }
    void Commit(int i) {
        if (i % kPerTransaction == kPerTransaction - 1) {
            Check(rm_->CommitTransaction() == 0, "commit");
        }
    }

    void Insert() {
        for (int i = 0; i < n_; ++i) {
            Begin(i);
            data_ = Record(i, 0);
            len_ = kRecordLength;
            key_.assign(8, ' ');
            Check(rm_->MyBtrCall_Insert(Op::kInsert, pb_, data_, len_, key_, 8, 0) == 0, "Insert");
            Commit(i);
        }
        Check(rm_->CommitTransaction() == 0, "commit");
    }

    // All records by key 2, which is not in insertion order.
    void Walk(bool grouped) {
        data_.assign(kRecordLength, '\0');
        len_ = kRecordLength;
        key_.assign(10, ' ');
        int walked = 0;
        if (grouped) Begin(walked);
        int16_t s = rm_->MyBtrCall_GetFirst(Op::kGetFirst, pb_, data_, len_, key_, 10, 1);
        while (s == 0) {
            if (grouped) Commit(walked);
            ++walked;
            if (grouped) Begin(walked);
            len_ = kRecordLength;
            s = rm_->MyBtrCall_GetNext(Op::kGetNext, pb_, data_, len_, key_, 10, 1);
        }
        Check(s == 9 && walked == n_, "walk");
        Check(rm_->CommitTransaction() == 0, "commit");
    }

    // Every record by key 1, rewritten.
    void Update() {
        data_.assign(kRecordLength, '\0');
        len_ = kRecordLength;
        int16_t s = rm_->MyBtrCall_GetFirst(Op::kGetFirst, pb_, data_, len_, key_, 8, 0);
        int i = 0;
        for (; s == 0; ++i) {
            Begin(i);
            data_ = Record(i, 1);
            len_ = kRecordLength;
            Check(rm_->MyBtrCall_Update(Op::kUpdate, pb_, data_, len_, key_, 8, 0) == 0, "Update");
            Commit(i);
            len_ = kRecordLength;
            s = rm_->MyBtrCall_GetNext(Op::kGetNext, pb_, data_, len_, key_, 8, 0);
        }
        Check(rm_->CommitTransaction() == 0 && s == 9 && i == n_, "update");
    }

    int n_;
    BenchSpecs layouts_;
    std::unique_ptr<DbBridge> rm_;
    std::string pb_, data_, key_;
    int32_t len_ = 0;
};

// The same rows and indexes in a plain table, with plain prepared statements.
class BaselineRun {
  public:
    BaselineRun(int n, const std::string& path) : n_(n) {
        Check(sqlite3_open(path.c_str(), &db_) == SQLITE_OK, "open baseline");
        Exec(db_, kStorageSettings);
        Exec(db_,
             "CREATE TABLE t (id INTEGER PRIMARY KEY, rec BLOB, k1 BLOB, k2 BLOB);"
             "CREATE UNIQUE INDEX t1 ON t (k1); CREATE INDEX t2 ON t (k2);");
    }
    ~BaselineRun() { sqlite3_close(db_); }

    Times Run() {
        Times t;
        t.insert =
            Seconds([&] { Write("INSERT INTO t (rec, k1, k2, id) VALUES (?1, ?2, ?3, ?4)"); });
        t.walk = t.walk_tx = Seconds([&] { Scan(); });
        t.seek = Seconds([&] { Seek(); });
        t.update = Seconds([&] { Write("UPDATE t SET rec = ?1, k1 = ?2, k2 = ?3 WHERE id = ?4"); });
        return t;
    }

  private:
    void Write(const char* sql) {
        sqlite3_stmt* st = Prepare(db_, sql);
        const bool update = sql[0] == 'U';
        for (int i = 0; i < n_; ++i) {
            if (i % kPerTransaction == 0) Exec(db_, "BEGIN IMMEDIATE");
            const std::string r = Record(i, update ? 1 : 0);
            sqlite3_bind_blob(st, 1, r.data(), kRecordLength, SQLITE_STATIC);
            sqlite3_bind_blob(st, 2, r.data(), 8, SQLITE_STATIC);
            sqlite3_bind_blob(st, 3, r.data() + 8, 10, SQLITE_STATIC);
            sqlite3_bind_int64(st, 4, i + 1);
            Check(sqlite3_step(st) == SQLITE_DONE, sql);
            sqlite3_reset(st);
            if (i % kPerTransaction == kPerTransaction - 1 || i == n_ - 1) Exec(db_, "COMMIT");
        }
        sqlite3_finalize(st);
    }

    void Take(sqlite3_stmt* st) {
        id_ = sqlite3_column_int64(st, 0);
        rec_.assign(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                    sqlite3_column_bytes(st, 1));
        key_.assign(static_cast<const char*>(sqlite3_column_blob(st, 2)),
                    sqlite3_column_bytes(st, 2));
    }

    void Scan() {
        sqlite3_stmt* st = Prepare(db_, "SELECT id, rec, k2 FROM t ORDER BY k2");
        int walked = 0;
        for (; sqlite3_step(st) == SQLITE_ROW; ++walked) Take(st);
        sqlite3_finalize(st);
        Check(walked == n_, "baseline walk");
    }

    void Seek() {
        sqlite3_stmt* st = Prepare(
            db_, "SELECT id, rec, k2 FROM t WHERE (k2, id) > (?1, ?2) ORDER BY k2, id LIMIT 1");
        key_.clear();
        id_ = 0;
        int walked = 0;
        for (;; ++walked) {
            sqlite3_bind_blob(st, 1, key_.data(), static_cast<int>(key_.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 2, id_);
            if (sqlite3_step(st) != SQLITE_ROW) break;
            Take(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        Check(walked == n_, "baseline seek");
    }

    int n_;
    sqlite3* db_ = nullptr;
    int64_t id_ = 0;
    std::string rec_, key_;
};

void Print(const char* op, int n, double measured, double baseline) {
    ctb::bench::PrintRatio(op, "bridge", n, measured, baseline);
}

// A temporary machine profile whose drive C is a scratch folder.
std::string MakeScratchProfile() {
    return ctb::bench::MakeScratchProfile("C:\\BENCH", "");
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (n <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bridge_bench [records [rounds]]\n");
        return 2;
    }
    const std::string dir = MakeScratchProfile();
    Times engine, baseline;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which side goes first, and let the disk settle before each: the pages one
        // side leaves to be written back must not slow the other down.
        const std::string name = "bench" + std::to_string(r);
        for (int side = 0; side < 2; ++side) {
            ::sync();
            if ((side + r) % 2 == 0) {
                baseline.KeepBest(BaselineRun(n, dir + "/" + name + ".sqlite").Run());
            } else {
                engine.KeepBest(EngineRun(n, name).Run());
            }
        }
        std::error_code ec;
        fs::remove_all(dir + "/c/BENCH/DB", ec);
        fs::remove(dir + "/" + name + ".sqlite", ec);
    }
    Print("insert", n, engine.insert, baseline.insert);
    Print("walk", n, engine.walk, baseline.walk);
    Print("walk_in_transaction", n, engine.walk_tx, baseline.walk);
    Print("walk_vs_seek", n, engine.walk, baseline.seek);
    Print("update", n, engine.update, baseline.update);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
