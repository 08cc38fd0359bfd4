// The whole transfer of a generated firm through the real ctb2bil, against loading the same
// target rows into an empty database of the same schema with plain prepared statements in one
// transaction (the storage engine's raw load speed), measured in the same run.
//
//   transfer_bench [--companies N] [--accounts M] [--bin DIR]
//
// Prints, for a first transfer (new companies: inserts) and a second one of the same export
// (every company exists: updates):
//   transfer companies=N records=R seconds=S raw_seconds=B ratio=S/B peak_rss_mb=M
//   retransfer companies=N records=R seconds=S raw_seconds=B ratio=S/B peak_rss_mb=M
// then the first transfer of a firm four times smaller:
//   scaling companies=N/4 seconds=s ratio=S/s
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "recordmgr/sqlite_db.h"

namespace ctb::bench {
namespace {
namespace fs = std::filesystem;

const char kPeriod[] = "01012023-31122023";

struct Child {
    int status = -1;
    double seconds = 0;
    long peak_rss_kb = 0;
};

// Runs a program with CTB2BIL_HOME = home, standard output and error to `log`.
Child RunChild(const std::string& exe, const std::vector<std::string>& args,
               const std::string& home, const std::string& log) {
    Child c;
    c.seconds = Seconds([&] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("CTB2BIL_HOME", home.c_str(), 1);
            std::FILE* f = std::freopen(log.c_str(), "a", stdout);
            if (f != nullptr) ::dup2(::fileno(stdout), 2);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        int status = 0;
        struct rusage ru {};
        ::wait4(pid, &status, 0, &ru);
        c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        c.peak_rss_kb = ru.ru_maxrss;
    });
    return c;
}

struct Firm {
    std::string dir, home, drive_c, bin;
};

std::string Exe(const std::string& bin, const char* sub, const char* name) {
    return bin + "/" + sub + "/" + name;
}

Firm MakeFirm(const std::string& bin, int companies, int accounts) {
    Firm f;
    f.bin = bin;
    f.dir = (fs::temp_directory_path() / "ctb2bil-tbench-XXXXXX").string();
    Check(::mkdtemp(f.dir.data()) != nullptr, "temporary folder");
    f.home = f.dir + "/home";
    f.drive_c = f.dir + "/c";
    fs::create_directories(f.drive_c);
    const std::string log = f.dir + "/setup.log";
    Check(RunChild(Exe(bin, "tools", "ctb2bil-admin"),
                   {"init", "--home", f.home, "--root", "STUDIO", "--drive", "C=" + f.drive_c},
                   f.home, log)
                  .status == 0,
          "ctb2bil-admin init (see " + log + ")");
    Check(RunChild(Exe(bin, "tools", "ctb2bil-genexport"),
                   {f.drive_c + "/EXPORT", "--companies", std::to_string(companies), "--accounts",
                    std::to_string(accounts), "--seed", "1", "--period", kPeriod},
                   f.home, log)
                  .status == 0,
          "ctb2bil-genexport (see " + log + ")");
    return f;
}

Child Transfer(const Firm& f) {
    const std::string log = f.dir + "/transfer.log";
    Child c = RunChild(Exe(f.bin, "run", "ctb2bil"),
                       {"C", "C", "C:\\EXPORT\\", kPeriod, "0", "0", "1", "0"}, f.home, log);
    Check(c.status == 0, "ctb2bil (see " + log + ")");
    return c;
}

// Rows of every non-temporary record file of the archive, with the schema that holds them.
struct Snapshot {
    std::vector<std::string> schema;  // CREATE statements of the record files and indexes
    struct Table {
        std::string insert;
        int columns = 0;
        std::vector<std::vector<std::string>> rows;  // every column as bytes
        std::vector<std::vector<int>> types;
    };
    std::vector<Table> tables;
    long records = 0;
};

Snapshot ReadArchive(const std::string& db_path) {
    Snapshot s;
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK,
          "open " + db_path);
    sqlite3_stmt* q = Prepare(db,
                              "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS "
                              "NOT NULL ORDER BY type DESC");
    std::vector<std::string> names;
    while (sqlite3_step(q) == SQLITE_ROW) {
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(q, 2));
        s.schema.push_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 3)));
        if (type == "table" && name.rfind("Sys_", 0) != 0) names.push_back(name);
    }
    sqlite3_finalize(q);
    for (const std::string& name : names) {
        Snapshot::Table t;
        sqlite3_stmt* r = Prepare(db, ("SELECT * FROM \"" + name + "\"").c_str());
        t.columns = sqlite3_column_count(r);
        t.insert = "INSERT INTO \"" + name + "\" VALUES (";
        for (int c = 0; c < t.columns; ++c) t.insert += c == 0 ? "?" : ",?";
        t.insert += ")";
        while (sqlite3_step(r) == SQLITE_ROW) {
            std::vector<std::string> row;
            std::vector<int> types;
            for (int c = 0; c < t.columns; ++c) {
                const auto* p = static_cast<const char*>(sqlite3_column_blob(r, c));
                types.push_back(sqlite3_column_type(r, c));
                row.emplace_back(
                    p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(r, c)))
                                 : std::string());
            }
            t.rows.push_back(std::move(row));
            t.types.push_back(std::move(types));
        }
        sqlite3_finalize(r);
        s.records += static_cast<long>(t.rows.size());
        s.tables.push_back(std::move(t));
    }
    sqlite3_close(db);
    return s;
}

// The raw load: an empty database of the same schema, the same rows, one transaction, WAL with
// synchronous=NORMAL, one prepared statement per table.
double RawLoad(const Snapshot& s, const std::string& db_path) {
    fs::remove(db_path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(db_path.c_str(), &db) == SQLITE_OK, "open " + db_path);
    Exec(db, "PRAGMA journal_mode=WAL");
    Exec(db, "PRAGMA synchronous=NORMAL");
    for (const std::string& sql : s.schema) Exec(db, sql.c_str());
    const double seconds = Seconds([&] {
        Exec(db, "BEGIN");
        for (const Snapshot::Table& t : s.tables) {
            sqlite3_stmt* ins = Prepare(db, t.insert.c_str());
            for (size_t i = 0; i < t.rows.size(); ++i) {
                for (int c = 0; c < t.columns; ++c) {
                    const std::string& v = t.rows[i][static_cast<size_t>(c)];
                    switch (t.types[i][static_cast<size_t>(c)]) {
                        case SQLITE_INTEGER:
                            sqlite3_bind_int64(ins, c + 1, std::strtoll(v.c_str(), nullptr, 10));
                            break;
                        case SQLITE_TEXT:
                            sqlite3_bind_text(ins, c + 1, v.data(), static_cast<int>(v.size()),
                                              SQLITE_STATIC);
                            break;
                        case SQLITE_NULL:
                            sqlite3_bind_null(ins, c + 1);
                            break;
                        default:
                            sqlite3_bind_blob(ins, c + 1, v.data(), static_cast<int>(v.size()),
                                              SQLITE_STATIC);
                    }
                }
                Check(sqlite3_step(ins) == SQLITE_DONE, "raw insert");
                sqlite3_reset(ins);
            }
            sqlite3_finalize(ins);
        }
        Exec(db, "COMMIT");
    });
    sqlite3_close(db);
    return seconds;
}

struct RawFigures {
    long records = 0;
    double seconds = 0;
};

// Reads the archive and loads its rows in a child process. A child's peak resident size starts
// at its parent's size when forked, so the transfers that follow must be started by a parent
// that never held the rows: this one.
RawFigures ReadAndLoadInChild(const std::string& db_path, const std::string& raw_path) {
    int fds[2];
    Check(::pipe(fds) == 0, "pipe");
    const pid_t pid = ::fork();
    Check(pid >= 0, "fork");
    if (pid == 0) {
        ::close(fds[0]);
        const Snapshot rows = ReadArchive(db_path);
        const RawFigures f{rows.records, RawLoad(rows, raw_path)};
        const bool sent = ::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    RawFigures f;
    const bool got = ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Check(got && WIFEXITED(status) && WEXITSTATUS(status) == 0, "raw load");
    return f;
}

void PrintLine(const char* what, int companies, const RawFigures& raw, const Child& c) {
    std::printf(
        "%s companies=%d records=%ld seconds=%.2f raw_seconds=%.2f ratio=%.2f "
        "peak_rss_mb=%.1f\n",
        what, companies, raw.records, c.seconds, raw.seconds, c.seconds / raw.seconds,
        c.peak_rss_kb / 1024.0);
    std::fflush(stdout);
}

}  // namespace
}  // namespace ctb::bench

int main(int argc, char** argv) {
    ctb::recordmgr::ConfigureSqliteForProcess();  // the engine and the raw load alike
    using namespace ctb::bench;
    int companies = 2000, accounts = 200;
    std::string bin = CTB2BIL_BIN_DIR_DEFAULT;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--companies")
            companies = std::atoi(argv[i + 1]);
        else if (opt == "--accounts")
            accounts = std::atoi(argv[i + 1]);
        else if (opt == "--bin")
            bin = argv[i + 1];
        else
            Check(false, "option " + opt);
    }
    Check(companies >= 4 && accounts >= 1, "--companies (at least 4) and --accounts");

    const Firm firm = MakeFirm(bin, companies, accounts);
    const std::string db = firm.drive_c + "/STUDIO/DB/cvstudio.sqlite";
    const Child first = Transfer(firm);
    const RawFigures raw = ReadAndLoadInChild(db, firm.dir + "/raw.sqlite");
    PrintLine("transfer", companies, raw, first);
    const Child second = Transfer(firm);
    PrintLine("retransfer", companies, raw, second);

    const Firm small = MakeFirm(bin, companies / 4, accounts);
    const Child quarter = Transfer(small);
    std::printf("scaling companies=%d seconds=%.2f ratio=%.2f\n", companies / 4, quarter.seconds,
                first.seconds / quarter.seconds);

    std::filesystem::remove_all(firm.dir);
    std::filesystem::remove_all(small.dir);
    return 0;
}
