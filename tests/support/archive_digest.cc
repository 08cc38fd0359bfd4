/*
 * Turns an archive database into a digest that can be compared, compares two digests, and starts
 * and reaps the programs under test. DigestArchive lists the record files from Sys_Files and skips
 * those with per-user or per-process columns. It hands each remaining table's rows to DigestLines,
 * which masks the run's date and time with MaskRunStamps, joins the columns and sorts the lines,
 * so equal archives give equal digests whatever their physical order. DigestDifferences depends on
 * that sorting to pair changed records. StartProgram and WaitProgram split RunProgram's fork and
 * wait, so a test can act while the child runs.
 */
#include "tests/support/archive_digest.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/test_home.h"

namespace ctb::test {
namespace {

// Fields stamped with the date and time of the run that wrote them, by record file number:
// the registry and its period snapshot (change stamp) and the period header (import stamp).
struct Stamp {
    int file_number;
    size_t offset;
    size_t length;
};
// Each entry masks a record only when the record is long enough to hold the whole field; shorter
// records are left as they are.
constexpr Stamp kRunStamps[] = {
    {1, 2957, 14},   // registry: date "ddmmyyyy" + time "hhnnss"
    {19, 2957, 14},  // registry snapshot of the period
    {11, 217, 14},   // period header
};

class Db {
  public:
    // On failure error_ holds SQLite's message, or "out of memory" when no handle was allocated,
    // so callers check error() before querying.
    explicit Db(const std::string& path, int flags = SQLITE_OPEN_READONLY) {
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
        }
        // Waits up to 10 seconds when another connection holds a lock, rather than failing at
        // once.
        if (db_ != nullptr) sqlite3_busy_timeout(db_, 10000);
    }
    // sqlite3_close also accepts the handle left by a failed open, and a null one.
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    const std::string& error() const { return error_; }

    // Every row of a query as its columns' bytes joined with '|'.
    std::vector<std::vector<std::string>> Rows(const std::string& sql) {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* st = nullptr;
        // A statement that fails to prepare fails the calling test and yields no rows.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return rows;
        }
        // Stepping stops at the first result that is not a row, so an error partway through keeps
        // the rows read so far.
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // Columns are read as blobs so text comes back byte for byte, with its length
                // taken from sqlite3_column_bytes; a NULL column gives an empty string.
                const auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
                row.emplace_back(
                    p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, c)))
                                 : std::string());
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(st);
        return rows;
    }

  private:
    sqlite3* db_ = nullptr;
    std::string error_;
};

std::string Quote(const std::string& name) {
    return "\"" + name + "\"";
}

}  // namespace

void MaskRunStamps(int file_number, std::string* rec) {
    // Example: for file 11, a record of at least 231 bytes has bytes 217 to 230 set to '#'; a
    // shorter record, or a file number not in the table, is left unchanged.
    for (const Stamp& s : kRunStamps)
        if (s.file_number == file_number && rec->size() >= s.offset + s.length)
            rec->replace(s.offset, s.length, s.length, '#');
}

ArchiveDigest DigestArchive(const std::string& db_path) {
    ArchiveDigest digest;
    // Opened read-only, so taking a digest never changes the archive.
    Db db(db_path);
    if (!db.error().empty()) {
        ADD_FAILURE() << db_path << ": " << db.error();
        return digest;
    }
    // Sys_Files gives each record file's number, and that number chooses which stamps get masked.
    for (const auto& file : db.Rows("SELECT name, file_number FROM Sys_Files ORDER BY name")) {
        const std::string& name = file[0];
        const int number = std::stoi(file[1]);
        // Temporary files (kept per user or per process) are not part of the archive.
        std::string columns;
        bool temporary = false;
        for (const auto& col : db.Rows("SELECT name FROM pragma_table_info(" + Quote(name) + ")")) {
            const std::string& c = col[0];
            // The archive number comes first and rec last, so each line starts with the archive
            // number and MaskRunStamps works on the record.
            if (c == "Sys_NumArc") columns += c + ", ";
            if (c == "Sys_UserNumber" || c == "Sys_ProcessId") temporary = true;
        }
        // A skipped table gets no entry in the digest at all.
        if (temporary) continue;
        digest[name] =
            DigestLines(number, db.Rows("SELECT " + columns + "rec FROM " + Quote(name)));
    }
    return digest;
}

std::vector<std::string> DigestLines(int file_number, std::vector<std::vector<std::string>> rows) {
    std::vector<std::string> lines;
    lines.reserve(rows.size());
    for (auto& row : rows) {
        // The record is the last column of every row because each SELECT puts rec last.
        MaskRunStamps(file_number, &row.back());
        std::string joined;
        // Example: columns "A" and "xyz" give the line "A|xyz|", with a trailing '|'.
        for (const std::string& c : row) joined += c + '|';
        lines.push_back(std::move(joined));
    }
    // Sorting makes the lines independent of physical order, and set_difference in
    // DigestDifferences requires sorted input.
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string IntegrityCheck(const std::string& db_path) {
    // Read and write: after a kill the log may need the recovery that the next program to open
    // the database makes, which a read-only connection cannot make.
    Db db(db_path, SQLITE_OPEN_READWRITE);
    // When the open fails, its error is returned in place of the check's answer.
    if (!db.error().empty()) return db.error();
    const auto rows = db.Rows("PRAGMA integrity_check");
    return rows.empty() || rows[0].empty() ? "no answer" : rows[0][0];
}

std::vector<std::string> DigestDifferences(const ArchiveDigest& a, const ArchiveDigest& b,
                                           size_t limit) {
    std::vector<std::string> out;
    // Lines beyond `limit` are dropped, but the comparison still runs to the end.
    auto note = [&](std::string line) {
        if (out.size() < limit) out.push_back(std::move(line));
    };
    for (const auto& [name, records] : a) {
        const auto it = b.find(name);
        if (it == b.end()) {
            // A table found only in the first digest is reported only when it has records, so an
            // empty table missing on one side is not a difference.
            if (!records.empty()) note(name + ": only in the first archive");
            continue;
        }
        if (records.size() != it->second.size())
            note(name + ": " + std::to_string(records.size()) + " records against " +
                 std::to_string(it->second.size()));
        std::vector<std::string> only_a, only_b;
        // Duplicates are counted: a line present twice on one side and once on the other appears
        // once in the difference.
        std::set_difference(records.begin(), records.end(), it->second.begin(), it->second.end(),
                            std::back_inserter(only_a));
        std::set_difference(it->second.begin(), it->second.end(), records.begin(), records.end(),
                            std::back_inserter(only_b));
        // Records changed in place pair up in order: say where each pair first differs.
        const size_t pairs = only_a.size() == only_b.size() ? only_a.size() : 0;
        for (size_t i = 0; i < pairs; ++i) {
            const std::string &x = only_a[i], &y = only_b[i];
            // Example: "1|abc|" against "1|abd|" differ at byte 4; when one line is a prefix of
            // the other, the byte is the shorter length and the shorter side shows empty text.
            const size_t at = static_cast<size_t>(
                std::mismatch(x.begin(), x.begin() + std::min(x.size(), y.size()), y.begin())
                    .first -
                x.begin());
            note(name + ": " + x.substr(0, 40) + "... differs at byte " + std::to_string(at) +
                 ": \"" + x.substr(at, 40) + "\" against \"" + y.substr(at, 40) + "\"");
        }
        for (size_t i = pairs; i < only_a.size(); ++i)
            note(name + ": only first: " + only_a[i].substr(0, 80));
        for (size_t i = pairs; i < only_b.size(); ++i)
            note(name + ": only second: " + only_b[i].substr(0, 80));
    }
    // Mirrors the first loop for tables that only the second digest has.
    for (const auto& [name, records] : b)
        if (!a.count(name) && !records.empty()) note(name + ": only in the second archive");
    return out;
}

pid_t StartProgram(const std::string& bin, const std::vector<std::string>& args,
                   const std::string& home, const std::string& err_path) {
    // The path is resolved before the fork, so the child only sets up descriptors and execs.
    const std::string exe = BinaryPath(bin);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("CTB2BIL_HOME", home.c_str(), 1);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open("/dev/null", O_WRONLY);
        const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0), ::dup2(out, 1), ::dup2(e, 2);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null-terminated array; if execv returns, the child ends with status 127
        // through _exit, which skips the atexit handlers and stdio buffers copied from the parent.
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    // In the parent the pid is returned without waiting; a failed fork returns -1.
    return pid;
}

int WaitProgram(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Example: a child killed by SIGKILL gives 128 + 9 = 137, as shells report it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ctb::test
