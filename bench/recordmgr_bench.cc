// File engine throughput against the plain database under it, measured in the same run.
//
//   recordmgr_bench [--backend sqlite|postgresql] [records [rounds]]   (defaults sqlite,
//                                                                       200000 and 3)
//
// With --backend postgresql the engine keeps its archives on the PostgreSQL server named by
// CTB2BIL_PG_HOST, _PORT, _USER and _PASSWORD (scripts/pg-test-server sets them), in a scratch
// database of its own, and the baseline is a raw libpq load of the same rows into a table
// with the same columns and indexes, in one transaction: by a prepared INSERT and by COPY,
// the faster of the two counting. Its walk is one SELECT in key-2 order, its update a SELECT
// in key-1 order with a prepared UPDATE per row, in one transaction.
//
// The engine side goes the program's own way: a definition family of its own ("BEN",
// compiled with the definition compiler into a temporary program folder and loaded like the
// installed ones) gives table 126 in archive file 50, 500-byte records with two keys: key 1
// company + line counter (insertion order), key 2 company + description (case-insensitive,
// duplicates allowed, in an order unrelated to insertion). Each record is formed in the table's
// area (AreaSetKeyPadre, AreaSetKeyMov, AreaNew, AreaPutPart) and written with TabInsert; the
// walk reads every record by key 2 with BtrGetFirst/BtrGetNext; the update walks by key 1 and
// rewrites a field of each record with TabUpdate. Like the transfer, the bench works in units
// of work of kUnitRecords records (a company's worth: BeginWriteUnit / EndWriteUnit), inside
// which the engine groups its calls into short transactions by itself (storage/engine.h).
//
// The baseline stores the same 500-byte records and key bytes in a plain table with the same
// indexes (key 1 unique, key 2 not) through prepared statements: INSERT in transactions of
// kGroupMaxCalls (BEGIN IMMEDIATE, the engine's largest write group), one SELECT stepped in key-2
// order, and a SELECT stepped in key-1 order with an UPDATE by rowid per record, in transactions of
// the same size. Both databases use the record manager's storage settings (WAL, synchronous=FULL,
// 64 MB page cache, memory-mapped reads).
//
// The raw reference is the fastest correct way to load those rows with SQLite: the same plain
// table and statements, WAL with synchronous=NORMAL, and each operation in ONE transaction. On
// PostgreSQL the baseline is that reference already, and the raw lines are not printed.
//
// One line per operation: "<op> engine_rps=N baseline_rps=N ratio=R", where ratio is
// baseline speed / engine speed (1.0 = as fast as raw SQLite), then one line per operation
// against the raw reference: "<op> engine_rps=N raw_rps=N ratio=R". Each side runs `rounds` times
// on a fresh database, alternating, and the best time of each operation counts, so that the load of
// a shared machine disturbs the figures less. Any message box the engine shows fails the run.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench/bench_util.h"
#include "defs/defc.h"
#include "env/archive_paths.h"
#include "env/formstate.h"
#include "env/user_access.h"
#include "platform/presenter.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "recordmgr/pg_server.h"
#include "recordmgr/sqlite_db.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/registry.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "storage/vectors.h"

namespace {

using ctb::bench::Check;
using ctb::bench::Exec;
using ctb::bench::Prepare;
using ctb::bench::Seconds;

namespace fs = std::filesystem;

constexpr int kRecordLength = 500;
// The baseline commits as often as the engine's write groups at most do.
constexpr int kPerTransaction = ctb::kGroupMaxCalls;
constexpr int kUnitRecords = 100;  // records per unit of work
constexpr int16_t kTable = 126;
constexpr const char* kArchive = "B-01012023-31122023";
constexpr const char* kCompany = "0001";
constexpr const char* kStorageSettings =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=-65536; "
    "PRAGMA mmap_size=268435456;";
constexpr const char* kRawSettings =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536; "
    "PRAGMA mmap_size=268435456;";

// Record layout (0-based offsets): state 0, company 12-15, counter 16-23, description 24-83,
// notes 84-483, two amounts 484-499.
constexpr const char* kDefinitions = R"(family BEN
file 50 name=BENCH.DAT path=ARC db=1 descr="Righe di prova"
key 1 13/4 17/8
key 2 13/4/1 25/60/33
file 51 name=ALTRE.DAT path=ARC db=1 descr="Altre tabelle"
key 1 13/4
table 126 file=50 parent=0 len=500 def=4 descr="Righe di prova"
@0 + STATO text 1
@12 + CODDITTA text 4
@16 + NUMRIGA text 8
@24 + DESCR text 60
@84 + NOTE1 text 200
@284 + NOTE2 text 200
@484 + IMPORTO double 2
@492 + QUANTITA double 3
)";

// Every other table that gets a record area must exist for the areas to be built: a small
// table each, in a file of their own that the bench never opens.
std::string Definitions() {
    std::string text = kDefinitions;
    for (const int16_t t : ctb::RecordSetTables()) {
        if (t == kTable) continue;
        text += "table " + std::to_string(t) + " file=51 parent=0 len=16\n@0 + STATO text 1\n";
    }
    return text;
}

std::string Counter(int i) {
    char b[16];
    std::snprintf(b, sizeof b, "%08d", i + 1);
    return b;
}

// A description whose order has nothing to do with i (mixed case: key 2 folds it).
std::string Description(int i) {
    const unsigned scrambled = static_cast<unsigned>(i) * 2654435761u;
    char b[64];
    std::snprintf(b, sizeof b, "%sriga %010u", (scrambled & 1) ? "Conto " : "CONTO ", scrambled);
    std::string d(b);
    d.resize(60, ' ');
    return d;
}

std::string Note(int i, int version) {
    std::string n = "versione " + std::to_string(version) + " ";
    n.resize(400, static_cast<char>('a' + (i + version) % 26));
    return n;
}

// The record bytes the engine stores for record i: what AreaNew and the field writes make of
// it, text fields blanked (the amounts stay zero).
std::string Record(int i, int version) {
    std::string r =
        "I" + std::string(11, '\0') + kCompany + Counter(i) + Description(i) + Note(i, version);
    r.resize(kRecordLength, '\0');
    return r;
}
std::string Key1(const std::string& r) {
    return r.substr(12, 12);
}
// Key 2 as the engine stores it: its description segment is case-insensitive, so folded.
std::string Key2(const std::string& r) {
    std::string k = r.substr(12, 4) + r.substr(24, 60);
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

struct Times {
    double insert = 1e99, walk = 1e99, update = 1e99;
    void KeepBest(const Times& t) {
        insert = std::min(insert, t.insert);
        walk = std::min(walk, t.walk);
        update = std::min(update, t.update);
    }
};

// ---- Engine ----------------------------------------------------------------------------------

// A temporary machine profile whose drive C is a scratch folder, holding a program folder with
// the compiled bench definitions.
std::string MakeScratchInstallation() {
    const std::string dir = ctb::bench::MakeScratchProfile("C:\\BENCH\\BIL", "BENCH/BIL/ARCHIVI");

    namespace defc = ctb::defc;
    std::vector<defc::Family> families(1);
    std::string error;
    Check(defc::Parse(Definitions(), "bench", &families[0], &error), error);
    Check(defc::Compile(&families, &error), error);
    const std::string program = dir + "/c/BENCH/BIL/";
    for (const auto& [name, text] : defc::Emit(families[0])) {
        std::ofstream out(program + name, std::ios::binary);
        out << text;
        Check(static_cast<bool>(out), "definition file");
    }
    Check(ctb::LoadVectorTablesFrom(program, "BEN", &error), error);
    Check(ctb::LoadCatalogueFrom(program, "BEN", &error), error);
    Check(ctb::InitRecordSets(&error), error);
    return dir;
}

// ---- PostgreSQL ------------------------------------------------------------------------------

// A connection of the bench's own (admin work and the baseline).
class PgConn {
  public:
    explicit PgConn(const ctb::recordmgr::PgServer& s) {
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char* values[] = {s.host.c_str(),     s.port.c_str(),     s.user.c_str(),
                                s.password.c_str(), s.database.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        Check(PQstatus(conn_) == CONNECTION_OK, std::string("connect: ") + PQerrorMessage(conn_));
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    }
    ~PgConn() { PQfinish(conn_); }
    void Exec(const std::string& sql) {
        PGresult* r = PQexec(conn_, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        Check(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK,
              sql + ": " + PQresultErrorMessage(r));
        PQclear(r);
    }
    PGconn* get() const { return conn_; }

  private:
    PGconn* conn_ = nullptr;
};

// The server of CTB2BIL_PG_*, with a scratch database for the run ("" when not set).
struct PgTarget {
    ctb::recordmgr::PgServer admin, bench;
};

std::unique_ptr<PgTarget> g_pg;

void OpenPgTarget() {
    g_pg = std::make_unique<PgTarget>();
    ctb::recordmgr::PgServer& a = g_pg->admin;
    a.host = ctb::platform::EnvironmentValue("CTB2BIL_PG_HOST");
    a.port = ctb::platform::EnvironmentValue("CTB2BIL_PG_PORT");
    a.user = ctb::platform::EnvironmentValue("CTB2BIL_PG_USER");
    a.password = ctb::platform::EnvironmentValue("CTB2BIL_PG_PASSWORD");
    a.database = "postgres";
    Check(!a.host.empty() && !a.user.empty(),
          "--backend postgresql: CTB2BIL_PG_HOST/_PORT/_USER/_PASSWORD name no server "
          "(run under scripts/pg-test-server)");
    g_pg->bench = a;
    g_pg->bench.database = "ctb2bil_bench_" + std::to_string(::getpid());
    PgConn admin(a);
    admin.Exec("DROP DATABASE IF EXISTS \"" + g_pg->bench.database + "\"");
    admin.Exec("CREATE DATABASE \"" + g_pg->bench.database + "\"");
}

void ClosePgTarget() {
    if (!g_pg) return;
    PgConn(g_pg->admin)
        .Exec("DROP DATABASE IF EXISTS \"" + g_pg->bench.database + "\" WITH (FORCE)");
    g_pg.reset();
}

class EngineRun {
  public:
    EngineRun(int n, const std::string& dir) : n_(n), dir_(dir) {
        ctb::ResetEngineState();
        if (g_pg) {
            ctb::EngineGlobals().make_bridge = [](const ctb::recordmgr::FileSpecSource* layouts,
                                                  std::string*) {
                return ctb::recordmgr::CreatePostgresBridge(layouts, g_pg->bench);
            };
        }
        ctb::SetArchivePaths(ctb::MakeArchivePaths("BENCH"));
        ctb::CurrentUserInfo().ProgramDrive = "C:";
        ctb::CurrentUserInfo().Number = 1;
        ctb::EngineGlobals().program_path_override = "C:";
        ctb::SetNumArc(kArchive);
        Check(ctb::InitDbBridge(), "InitDbBridge");
        host_.Load();
    }
    ~EngineRun() {
        ctb::BtrCloseAll();
        host_.Unload();
        ctb::DisposeDbBridge();
        if (g_pg) PgConn(g_pg->bench).Exec("DROP SCHEMA IF EXISTS cvstudio CASCADE");
        std::error_code ec;
        fs::remove_all(dir_ + "/c/BENCH/DB", ec);
        fs::remove_all(dir_ + "/c/BENCH/BIL/ARCHIVI/" + kArchive, ec);
    }

    // Ends the unit of work every kUnitRecords calls and opens the next.
    static void UnitStep(int i) {
        if (i % kUnitRecords != 0) return;
        if (i > 0) Check(ctb::EndWriteUnit() == 0, "EndWriteUnit");
        Check(ctb::BeginWriteUnit() == 0, "BeginWriteUnit");
    }
    static void UnitEnd() { Check(ctb::EndWriteUnit() == 0, "EndWriteUnit"); }

    Times Run() {
        Times t;
        t.insert = Seconds([&] { Insert(); });
        t.walk = Seconds([&] { Walk(); });
        t.update = Seconds([&] { Update(); });
        Check(ctb::CommitPendingWrites() == 0, "commit");
        return t;
    }

  private:
    void Insert() {
        for (int i = 0; i < n_; ++i) {
            UnitStep(i);
            ctb::AreaSetKeyPadre(kTable, kCompany);
            ctb::AreaSetKeyMov(kTable, i + 1);
            ctb::AreaNew(kTable);
            ctb::AreaPutPart(kTable, 25, 60, Description(i));
            ctb::AreaPutPart(kTable, 85, 400, Note(i, 0));
            Check(ctb::TabInsert() == 0, "TabInsert");
            if (i == 0) Check(ctb::AreaGet(kTable) == Record(0, 0), "record layout");
        }
        UnitEnd();
    }

    // Every record by key 2, which is not in insertion order.
    void Walk() {
        ctb::StorageGlobals().g_Ilin = kTable;
        std::string position, key;
        int walked = 0;
        UnitStep(0);
        int16_t s = ctb::BtrGetFirst(&position, 2, &key);
        for (; s == 0; ++walked) {
            UnitStep(walked + 1);
            s = ctb::BtrGetNext(&position, 2, key, &key);
        }
        UnitEnd();
        Check(s == 9 && walked == n_, "walk");
    }

    // Every record by key 1, one field rewritten.
    void Update() {
        ctb::StorageGlobals().g_Ilin = kTable;
        ctb::AreaSetKeyPadre(kTable, kCompany);
        std::string position, key;
        int i = 0;
        int16_t s = ctb::BtrGetFirst(&position, 1, &key);
        for (; s == 0; ++i) {
            UnitStep(i);
            ctb::AreaSetPosition(kTable, position);
            ctb::AreaPutPart(kTable, 85, 400, Note(i, 1));
            ctb::AreaMarkChanged(kTable);
            Check(ctb::TabUpdate() == 0, "TabUpdate");
            s = ctb::BtrGetNext(&position, 1, key, &key);
        }
        UnitEnd();
        Check(s == 9 && i == n_, "update");
    }

    int n_;
    std::string dir_;
    ctb::FrmRidotto host_;
};

// ---- Baseline --------------------------------------------------------------------------------

// The plain SQLite side: the baseline, committing every kPerTransaction rows with the record
// manager's settings, or the raw reference (Raw()), one transaction per operation.
class BaselineRun {
  public:
    BaselineRun(int n, const std::string& path, const char* settings = kStorageSettings,
                int per_transaction = kPerTransaction)
        : n_(n), per_transaction_(per_transaction), path_(path) {
        Check(sqlite3_open(path.c_str(), &db_) == SQLITE_OK, "open baseline");
        Exec(db_, settings);
        Exec(db_,
             "CREATE TABLE t (id INTEGER PRIMARY KEY, rec BLOB NOT NULL, k1 BLOB, k2 BLOB);"
             "CREATE UNIQUE INDEX t1 ON t (k1); CREATE INDEX t2 ON t (k2);");
    }
    ~BaselineRun() {
        sqlite3_close(db_);
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path_ + suffix, ec);
    }

    Times Run() {
        Times t;
        t.insert = Seconds([&] { Insert(); });
        t.walk = Seconds([&] { Walk(); });
        t.update = Seconds([&] { Update(); });
        return t;
    }

    static BaselineRun Raw(int n, const std::string& path) {
        return BaselineRun(n, path, kRawSettings, n);
    }

  private:
    void Begin(int i) {
        if (i % per_transaction_ == 0) Exec(db_, "BEGIN IMMEDIATE");
    }
    void Commit(int i) {
        if (i % per_transaction_ == per_transaction_ - 1 || i == n_ - 1) Exec(db_, "COMMIT");
    }

    void Insert() {
        sqlite3_stmt* st = Prepare(db_, "INSERT INTO t (id, rec, k1, k2) VALUES (?1, ?2, ?3, ?4)");
        for (int i = 0; i < n_; ++i) {
            Begin(i);
            const std::string r = Record(i, 0);
            const std::string k1 = Key1(r), k2 = Key2(r);
            sqlite3_bind_int64(st, 1, i + 1);
            sqlite3_bind_blob(st, 2, r.data(), kRecordLength, SQLITE_STATIC);
            sqlite3_bind_blob(st, 3, k1.data(), static_cast<int>(k1.size()), SQLITE_STATIC);
            sqlite3_bind_blob(st, 4, k2.data(), static_cast<int>(k2.size()), SQLITE_STATIC);
            Check(sqlite3_step(st) == SQLITE_DONE, "baseline insert");
            sqlite3_reset(st);
            Commit(i);
        }
        sqlite3_finalize(st);
    }

    void Take(sqlite3_stmt* st) {
        id_ = sqlite3_column_int64(st, 0);
        rec_.assign(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                    static_cast<size_t>(sqlite3_column_bytes(st, 1)));
        key_.assign(static_cast<const char*>(sqlite3_column_blob(st, 2)),
                    static_cast<size_t>(sqlite3_column_bytes(st, 2)));
    }

    void Walk() {
        sqlite3_stmt* st = Prepare(db_, "SELECT id, rec, k2 FROM t ORDER BY k2, id");
        int walked = 0;
        for (; sqlite3_step(st) == SQLITE_ROW; ++walked) Take(st);
        sqlite3_finalize(st);
        Check(walked == n_, "baseline walk");
    }

    void Update() {
        sqlite3_stmt* read = Prepare(db_, "SELECT id, rec, k1 FROM t ORDER BY k1");
        sqlite3_stmt* write = Prepare(db_, "UPDATE t SET rec = ?1 WHERE id = ?2");
        int i = 0;
        for (; sqlite3_step(read) == SQLITE_ROW; ++i) {
            Begin(i);
            Take(read);
            rec_.replace(84, 400, Note(i, 1));
            sqlite3_bind_blob(write, 1, rec_.data(), kRecordLength, SQLITE_STATIC);
            sqlite3_bind_int64(write, 2, id_);
            Check(sqlite3_step(write) == SQLITE_DONE, "baseline update");
            sqlite3_reset(write);
            Commit(i);
        }
        sqlite3_finalize(write);
        sqlite3_finalize(read);
        Check(i == n_, "baseline update");
    }

    int n_;
    int per_transaction_;
    std::string path_;
    sqlite3* db_ = nullptr;
    int64_t id_ = 0;
    std::string rec_, key_;
};

// The same rows in a table with the engine's columns and indexes (archive number leading
// both keys, duplicates of key 2 ordered by position), loaded through libpq alone.
class PgBaselineRun {
  public:
    explicit PgBaselineRun(int n) : n_(n), db_(g_pg->bench) {}
    ~PgBaselineRun() { db_.Exec("DROP TABLE IF EXISTS t"); }

    Times Run() {
        Times t;
        const double prepared = Seconds([&] { InsertPrepared(); });
        const double copy = Seconds([&] { InsertCopy(); });
        std::fprintf(stderr, "baseline insert: prepared statement %.0f rps, COPY %.0f rps\n",
                     n_ / prepared, n_ / copy);
        t.insert = std::min(prepared, copy);
        t.walk = Seconds([&] { Walk(); });
        t.update = Seconds([&] { Update(); });
        return t;
    }

  private:
    void Create() {
        db_.Exec(
            "DROP TABLE IF EXISTS t; CREATE TABLE t (id bigint PRIMARY KEY, num_arc text NOT "
            "NULL, ver bigint NOT NULL, rec bytea NOT NULL, k1 bytea NOT NULL, k2 bytea NOT "
            "NULL); CREATE UNIQUE INDEX t1 ON t (num_arc, k1); CREATE INDEX t2 ON t (num_arc, "
            "k2, id)");
    }

    void InsertPrepared() {
        Create();
        PGresult* p = PQprepare(db_.get(), "ins",
                                "INSERT INTO t (id, num_arc, ver, rec, k1, k2) VALUES ($1::int8, "
                                "$2::text, 0, $3::bytea, $4::bytea, $5::bytea)",
                                0, nullptr);
        Check(PQresultStatus(p) == PGRES_COMMAND_OK, "prepare baseline insert");
        PQclear(p);
        db_.Exec("BEGIN");
        for (int i = 0; i < n_; ++i) {
            const std::string r = Record(i, 0), k1 = Key1(r), k2 = Key2(r);
            const std::string id = std::to_string(i + 1);
            const char* v[] = {id.c_str(), kArchive, r.data(), k1.data(), k2.data()};
            const int len[] = {0, 0, kRecordLength, static_cast<int>(k1.size()),
                               static_cast<int>(k2.size())};
            const int fmt[] = {0, 0, 1, 1, 1};
            PGresult* res = PQexecPrepared(db_.get(), "ins", 5, v, len, fmt, 0);
            Check(PQresultStatus(res) == PGRES_COMMAND_OK, "baseline insert");
            PQclear(res);
        }
        db_.Exec("COMMIT");
        db_.Exec("DEALLOCATE ins");
    }

    static void Hex(std::string* out, std::string_view bytes) {
        static const char kDigits[] = "0123456789abcdef";
        *out += "\\\\x";
        for (unsigned char c : bytes) {
            *out += kDigits[c >> 4];
            *out += kDigits[c & 15];
        }
    }

    void InsertCopy() {
        Create();
        db_.Exec("BEGIN");
        PGresult* res = PQexec(db_.get(), "COPY t (id, num_arc, ver, rec, k1, k2) FROM STDIN");
        Check(PQresultStatus(res) == PGRES_COPY_IN, "baseline COPY");
        PQclear(res);
        std::string chunk;
        for (int i = 0; i < n_; ++i) {
            const std::string r = Record(i, 0);
            chunk += std::to_string(i + 1) + "\t" + kArchive + "\t0\t";
            Hex(&chunk, r);
            chunk += '\t';
            Hex(&chunk, Key1(r));
            chunk += '\t';
            Hex(&chunk, Key2(r));
            chunk += '\n';
            if (chunk.size() > (1 << 20) || i == n_ - 1) {
                Check(PQputCopyData(db_.get(), chunk.data(), static_cast<int>(chunk.size())) == 1,
                      "baseline COPY data");
                chunk.clear();
            }
        }
        Check(PQputCopyEnd(db_.get(), nullptr) == 1, "baseline COPY end");
        res = PQgetResult(db_.get());
        Check(PQresultStatus(res) == PGRES_COMMAND_OK, "baseline COPY");
        PQclear(res);
        while ((res = PQgetResult(db_.get())) != nullptr) PQclear(res);
        db_.Exec("COMMIT");
    }

    void Walk() {
        PGresult* res = PQexecParams(db_.get(),
                                     "SELECT id, rec, k2 FROM t WHERE num_arc = 'B-01012023-"
                                     "31122023' ORDER BY num_arc, k2, id",
                                     0, nullptr, nullptr, nullptr, nullptr, 1);
        Check(PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) == n_, "baseline walk");
        for (int i = 0; i < PQntuples(res); ++i)
            rec_.assign(PQgetvalue(res, i, 1), PQgetlength(res, i, 1));
        PQclear(res);
    }

    void Update() {
        db_.Exec("BEGIN");
        PGresult* read = PQexecParams(db_.get(), "SELECT id, rec FROM t ORDER BY num_arc, k1", 0,
                                      nullptr, nullptr, nullptr, nullptr, 1);
        Check(PQresultStatus(read) == PGRES_TUPLES_OK && PQntuples(read) == n_, "baseline read");
        PGresult* p = PQprepare(db_.get(), "upd",
                                "UPDATE t SET ver = ver + 1, rec = $1::bytea WHERE id = $2::int8",
                                0, nullptr);
        Check(PQresultStatus(p) == PGRES_COMMAND_OK, "prepare baseline update");
        PQclear(p);
        for (int i = 0; i < n_; ++i) {
            rec_.assign(PQgetvalue(read, i, 1), PQgetlength(read, i, 1));
            rec_.replace(84, 400, Note(i, 1));
            uint64_t id = 0;
            for (int b = 0; b < 8; ++b)
                id = (id << 8) | static_cast<unsigned char>(PQgetvalue(read, i, 0)[b]);
            const std::string id_text = std::to_string(id);
            const char* v[] = {rec_.data(), id_text.c_str()};
            const int len[] = {kRecordLength, 0};
            const int fmt[] = {1, 0};
            PGresult* res = PQexecPrepared(db_.get(), "upd", 2, v, len, fmt, 0);
            Check(PQresultStatus(res) == PGRES_COMMAND_OK, "baseline update");
            PQclear(res);
        }
        PQclear(read);
        db_.Exec("COMMIT");
        db_.Exec("DEALLOCATE upd");
    }

    int n_;
    PgConn db_;
    std::string rec_;
};

void Print(const char* op, int n, double measured, double baseline) {
    ctb::bench::PrintRatio(op, "engine", n, measured, baseline);
}

void PrintRaw(const char* op, int n, double measured, double raw) {
    std::printf("%s engine_rps=%.0f raw_rps=%.0f ratio=%.2f\n", op, n / measured, n / raw,
                measured / raw);
}

}  // namespace

int main(int argc, char** argv) {
    ctb::recordmgr::ConfigureSqliteForProcess();  // the engine and the raw load alike
    std::string backend = "sqlite";
    int arg = 1;
    if (argc > 2 && std::string(argv[1]) == "--backend") {
        backend = argv[2];
        arg = 3;
    }
    const int n = argc > arg ? std::atoi(argv[arg]) : 200000;
    const int rounds = argc > arg + 1 ? std::atoi(argv[arg + 1]) : 3;
    if (n <= 0 || n > 99999999 || rounds <= 0 || (backend != "sqlite" && backend != "postgresql")) {
        std::fprintf(stderr,
                     "usage: recordmgr_bench [--backend sqlite|postgresql] [records [rounds]]\n");
        return 2;
    }
    if (backend == "postgresql") OpenPgTarget();
    auto presenter = std::make_unique<ctb::platform::RecordingPresenter>();
    const ctb::platform::RecordingPresenter* boxes = presenter.get();
    ctb::platform::SetPresenter(std::move(presenter));
    const std::string dir = MakeScratchInstallation();
    Times engine, baseline, raw;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which side goes first, and let the disk settle before each: the pages one
        // side leaves to be written back must not slow the other down.
        for (int side = 0; side < 2; ++side) {
            ::sync();
            if ((side + r) % 2 == 0 && g_pg)
                baseline.KeepBest(PgBaselineRun(n).Run());
            else if ((side + r) % 2 == 0)
                baseline.KeepBest(BaselineRun(n, dir + "/baseline.sqlite").Run());
            else
                engine.KeepBest(EngineRun(n, dir).Run());
            for (const ctb::platform::Box& b : boxes->boxes())
                std::fprintf(stderr, "recordmgr_bench: message %d: %s\n", b.number.value_or(-1),
                             b.text.c_str());
            Check(boxes->boxes().empty(), "run without messages");
        }
        if (backend == "postgresql") continue;  // the baseline is already the server's raw load
        ::sync();
        raw.KeepBest(BaselineRun::Raw(n, dir + "/raw.sqlite").Run());
    }
    ctb::ResetEngineState();
    ClosePgTarget();
    Print("insert", n, engine.insert, baseline.insert);
    Print("walk", n, engine.walk, baseline.walk);
    Print("update", n, engine.update, baseline.update);
    if (backend != "postgresql") {
        PrintRaw("insert", n, engine.insert, raw.insert);
        PrintRaw("walk", n, engine.walk, raw.walk);
        PrintRaw("update", n, engine.update, raw.update);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
