/*
 * Registers SQLite scalar functions that cut a field out of a record BLOB by offset and length and
 * return it as padded text, an integer, a real, an emptiness flag or a LIKE match. Each field
 * function first copies the wanted bytes with FieldBytes, which fills any position outside the
 * blob with a zero byte, then converts them with the platform numeric-image helpers.
 * RegisterRecordFunctions installs all of them as deterministic, innocuous UTF-8 functions and
 * stops at the first SQLite error.
 */
#include "recordmgr/sql_functions.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/numimage.h"
#include "platform/text.h"

namespace ctb::recordmgr {
namespace {

// The field's bytes; missing bytes of a short record are zero bytes.
std::string FieldBytes(sqlite3_value** argv) {
    // argv[0] is the record, argv[1] the offset and argv[2] the length; a NULL or zero-length
    // record gives a null pointer, so every byte reads as zero.
    const auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    const int off = sqlite3_value_int(argv[1]);
    const int len = sqlite3_value_int(argv[2]);
    // A zero or negative length gives an empty string; e.g. offset 10, length 4 on a 12-byte
    // record copies bytes 10 and 11 and leaves the last two as zero bytes.
    std::string out(len > 0 ? static_cast<size_t>(len) : 0, '\0');
    for (int i = 0; i < len; ++i)
        if (off >= 0 && off + i < n && p != nullptr) out[i] = p[off + i];
    return out;
}

// The result is a BLOB, so comparisons are bytewise; e.g. the 3 bytes "AB\0" with width 5 return
// "AB   ".
void Txt(sqlite3_context* ctx, int, sqlite3_value** argv) {
    std::string s = FieldBytes(argv);
    for (char& c : s)
        if (c == '\0') c = ' ';
    const int width = sqlite3_value_int(argv[3]);
    // A width at or below the field length leaves the bytes as they are; nothing is cut.
    if (width > static_cast<int>(s.size())) s.resize(width, ' ');
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the local string goes away.
    sqlite3_result_blob(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void Int(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const std::string s = FieldBytes(argv);
    if (platform::CSNull(s)) return sqlite3_result_int(ctx, 0);
    // Any length other than 2 is read with CVL.
    sqlite3_result_int64(ctx, s.size() == 2 ? platform::CVI(s) : platform::CVL(s));
}

void Real(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const std::string s = FieldBytes(argv);
    if (platform::CSNull(s)) return sqlite3_result_double(ctx, 0);
    if (s.size() == 4) {
        // A single holds about 7 digits: compare it as those digits show it.
        char buf[32];
        // e.g. a stored 0.1f widens to 0.100000001490116, but prints as "0.1" and so compares
        // equal to a bound 0.1.
        std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(platform::CVS(s)));
        return sqlite3_result_double(ctx, std::strtod(buf, nullptr));
    }
    sqlite3_result_double(ctx, platform::CVD(s));
}

void Empty(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_int(ctx, platform::CSNull(FieldBytes(argv)) ? 1 : 0);
}

// A NULL or zero-length value becomes an empty view instead of a null pointer.
std::string_view Bytes(sqlite3_value* v) {
    const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
    return p == nullptr ? std::string_view() : std::string_view(p, sqlite3_value_bytes(v));
}

// Iterative match with backtracking to the last %: linear in practice, never exponential.
bool Like(std::string_view pat, std::string_view s) {
    // star keeps the pattern index of the last %, mark the text position that % covers up to; on a
    // mismatch the % takes one more character and matching restarts after it. e.g. "A%C" on "ABC":
    // A matches, % sets mark 1, C fails on B, the % takes B, then C matches.
    size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
    while (i < s.size()) {
        if (p < pat.size() && (pat[p] == '_' || pat[p] == s[i])) {
            ++p;
            ++i;
        } else if (p < pat.size() && pat[p] == '%') {
            star = p++;
            mark = i;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (p < pat.size() && pat[p] == '%') ++p;
    return p == pat.size();
}

void LikeFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
        return sqlite3_result_null(ctx);
    // argv[0] is the pattern; both sides go through platform::Upper, so the match ignores case.
    sqlite3_result_int(ctx, Like(platform::Upper(Bytes(argv[0])), platform::Upper(Bytes(argv[1]))));
}

}  // namespace

int RegisterRecordFunctions(sqlite3* db) {
    struct Fn {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    };
    static const Fn kFunctions[] = {{"ctb_txt", 4, Txt},
                                    {"ctb_int", 3, Int},
                                    {"ctb_real", 3, Real},
                                    {"ctb_empty", 3, Empty},
                                    {"ctb_like", 2, LikeFn}};
    for (const Fn& f : kFunctions) {
        const int rc = sqlite3_create_function_v2(
            db, f.name, f.args, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
            f.fn, nullptr, nullptr, nullptr);
        // Functions registered before a failure stay registered; the failing code is returned.
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

}  // namespace ctb::recordmgr
