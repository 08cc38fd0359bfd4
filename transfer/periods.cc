/*
 * Keeps the periods of a company in table 4. Each record holds a start and an end stored year
 * first, a kind, a current mark, and the balance-sheet and notes types. EnsurePeriod inserts the
 * run's period when key 6 does not find it, then hands over to UpdatePeriodAttributes. That
 * function moves the current mark to the run's period and writes the types its mode asks for. The
 * lookups walk the company's records by key 1, 2 or 5 into StoredPeriod values, compare dates as
 * year-first strings and return them as ddmmyyyy through Shown. Company keys use the first four
 * characters of the company exactly as given.
 */
#include "transfer/periods.h"

#include <vector>

#include "env/archive_paths.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/recordset.h"
#include "transfer/field_copier.h"
#include "transfer/internal.h"

namespace ctb {
namespace {

using transfer_internal::TableScope;
using transfer_internal::WalkKeyPrefix;

// Table number of the periods; every area access, walk and read in this file goes through it.
constexpr int16_t kPeriods = 4;
// Fields of a period record.
constexpr int kEnd = 16;      // date 8
constexpr int kStart = 24;    // date 8
constexpr int kCurrent = 32;  // "X" on the company's current period
constexpr int kKind = 33;     // "B" / "S"
constexpr int kBalanceType = 35;
constexpr int kNotesType = 37;
constexpr int kFlag = 39;

// One period as read from the area; the dates stay year first so that plain string comparison
// orders them.
struct StoredPeriod {
    std::string end;    // year first, as stored
    std::string start;  // year first
    std::string kind;
    bool current = false;
};

ClsRs& Periods() {
    return *AreaRecordSet(kPeriods);
}

StoredPeriod FromArea() {
    ClsRs& rs = Periods();
    StoredPeriod p;
    // The dates are read one past the field offsets, eight characters each, and passed through
    // ZeroToBlank.
    p.end = ZeroToBlank(AreaGetPart(kPeriods, kEnd + 1, 8));
    p.start = ZeroToBlank(AreaGetPart(kPeriods, kStart + 1, 8));
    p.kind = rs.CampoString(kKind, 1);
    p.current = rs.CampoString(kCurrent, 1) == "X";
    return p;
}

// "yyyymmdd" as stored back to "ddmmyyyy".
std::string Shown(const std::string& stored) {
    // Anything not eight characters long, such as an empty date, is returned unchanged; "20231231"
    // becomes "31122023".
    if (stored.size() != 8) return stored;
    return stored.substr(6, 2) + stored.substr(4, 2) + stored.substr(0, 4);
}

// Takes the first four characters as they stand, without trimming or padding.
std::string Company4(std::string_view company) {
    return std::string(company.substr(0, 4));
}

// The company's periods in the order of a key.
std::vector<StoredPeriod> PeriodsOf(std::string_view company, int key_number,
                                    std::string_view from) {
    std::vector<StoredPeriod> out;
    // Starts at `from` in the order of key_number and continues while the key begins with the
    // company's four characters; the callback reads each record from the area and returns true to
    // go on.
    WalkKeyPrefix(kPeriods, key_number, from, Company4(company),
                  [&](const std::string&, const std::string&) {
                      out.push_back(FromArea());
                      return true;
                  });
    return out;
}

// Earlier than the run's period: ends before it, or ends on the same day and starts before.
bool IsEarlier(const StoredPeriod& p, const std::string& end_key, const std::string& start_key) {
    // End "20221231" is earlier than "20231231"; with equal ends, start "20230101" is earlier than
    // "20230701".
    return p.end < end_key || (p.end == end_key && p.start < start_key);
}

// Reads the company's period of the archive number by key 6 into the area; the status.
int16_t ReadPeriod(std::string_view company, std::string_view archive_number,
                   std::string* position) {
    // Status 4 is returned without touching the engine when the archive number is too short to
    // hold both dates.
    if (archive_number.size() < 19) return 4;
    TableScope scope(kPeriods);
    // Key 6 is the company, then the dates at characters 11-18 and 2-9, each in year-first order,
    // then the archive number's first character.
    std::string key = Company4(company) + DateOrderKey(archive_number.substr(11, 8)) +
                      DateOrderKey(archive_number.substr(2, 8)) +
                      std::string(archive_number.substr(0, 1));
    const int16_t status = BtrGetEqual(position, 6, &key);
    if (status == 0) {
        // On success the area stands on the found record with its changed state cleared.
        AreaSetPosition(kPeriods, *position);
        AreaResetChanged(kPeriods);
    }
    return status;
}

}  // namespace

bool PeriodExists(std::string_view company, std::string_view archive_number) {
    std::string position;
    return ReadPeriod(company, archive_number, &position) == 0;
}

void EnsurePeriod(TransferContext& ctx, std::string_view company, bool force,
                  std::string_view start, std::string_view end, std::string_view kind, int mode,
                  int16_t balance_sheet_type, int16_t notes_type, std::string_view flag) {
    const std::string archive = ArchiveNumber(kind, start, end);
    // A forced call skips both the existence check and the ctx.NewPeriods entry. A missing period
    // is recorded there, keyed by archive number plus company, before being created.
    if (!force && !PeriodExists(company, archive)) {
        ctx.NewPeriods.Add(archive + Company4(company), archive + Company4(company));
        force = true;
    }
    if (force) {
        TableScope scope(kPeriods);
        // Only start, end and kind are filled before insertion; the current mark and types are
        // left to UpdatePeriodAttributes.
        AreaSetNoPosition(kPeriods);
        AreaNewWithPrefix(kPeriods, Company4(company));
        ClsRs& rs = Periods();
        rs.CampoDate(kStart, 8, start);
        rs.CampoDate(kEnd, 8, end);
        rs.CampoString(kKind, 1, false, kind);
        transfer_internal::InsertArea(kPeriods);
    }
    UpdatePeriodAttributes(company, archive, balance_sheet_type, notes_type, flag, mode);
}

void UpdatePeriodAttributes(std::string_view company, std::string_view archive_number,
                            int16_t balance_sheet_type, int16_t notes_type, std::string_view flag,
                            int mode) {
    TableScope scope(kPeriods);
    // Positions first: the walk must not run over records it changes.
    std::vector<std::string> marked;
    // Key 1 with the company as both start and prefix visits every period of the company; only the
    // marked ones are remembered.
    WalkKeyPrefix(kPeriods, 1, Company4(company), Company4(company),
                  [&](const std::string& position, const std::string&) {
                      if (Periods().CampoString(kCurrent, 1) == "X") marked.push_back(position);
                      return true;
                  });
    std::string run_position;
    const bool found = ReadPeriod(company, archive_number, &run_position) == 0;
    // The run's period keeps its mark rather than losing it and getting it back: every section
    // of every company passes here, and most find the period already current and unchanged.
    bool moved = false;
    for (const std::string& position : marked) {
        // When the run's period is not found, every marked period loses its mark and the company
        // is left with none current.
        if (found && position == run_position) continue;
        // A marked record that can no longer be read is skipped and keeps its mark.
        if (transfer_internal::ReadAt(kPeriods, position) != 0) continue;
        Periods().CampoString(kCurrent, 1, false, " ");
        transfer_internal::UpdateArea(kPeriods);
        moved = true;
    }
    // After any update the area holds another record, so the run's period is read again and an
    // unreadable one ends the call. Example: with marked A and run R, A is cleared, and R is
    // re-read and keeps its X.
    if (!found || (moved && transfer_internal::ReadAt(kPeriods, run_position) != 0)) return;
    // The snapshot lets an unchanged record, the usual case in mode 0, go without an update call.
    const std::string before = AreaGet(kPeriods);
    ClsRs& rs = Periods();
    rs.CampoString(kCurrent, 1, false, "X");
    if (mode == 1) {
        rs.CampoInteger(kBalanceType, balance_sheet_type);
        // Balance-sheet type 2 also forces notes type 2, whatever notes_type holds.
        if (balance_sheet_type == 2) rs.CampoInteger(kNotesType, 2);
        rs.CampoString(kFlag, 1, false, flag);
    } else if (mode == 2) {
        rs.CampoInteger(kNotesType, notes_type);
    }
    if (AreaGet(kPeriods) != before) transfer_internal::UpdateArea(kPeriods);
}

bool HasOnePreviousPeriod(std::string_view company, std::string_view start, std::string_view end,
                          std::string_view kind) {
    const std::string end_key = DateOrderKey(end);
    const std::string start_key = DateOrderKey(start);
    int count = 0;
    // Walks key 5 from the company followed by sixteen zeros. Only same-kind periods that end
    // earlier, or on the same day with an earlier start, are counted.
    for (const StoredPeriod& p : PeriodsOf(company, 5, Company4(company) + std::string(16, '0'))) {
        if (p.kind == kind && IsEarlier(p, end_key, start_key)) ++count;
    }
    return count == 1;
}

bool CompanyPeriods(std::string_view company, CompanyPeriodList* out) {
    const std::vector<StoredPeriod> all = PeriodsOf(company, 2, Company4(company));
    *out = {};
    if (all.empty()) return false;
    auto dates = [](const StoredPeriod& p) {
        return PeriodDates{Shown(p.start), Shown(p.end), p.kind == "S" ? "X" : ""};
    };
    out->last = dates(all.back());
    // When several periods carry the mark, the last one in key-2 order wins; with none marked,
    // current stays empty.
    for (const StoredPeriod& p : all)
        if (p.current) out->current = dates(p);
    return true;
}

PreviousPeriodResult FindPreviousPeriod(const TransferContext& ctx, std::string_view company) {
    PreviousPeriodResult result;
    // The run's triple is copied from the context as given, without conversion.
    result.run = {ctx.PeriodEnd, ctx.PeriodStart, ctx.PeriodKind};
    const std::string end_key = DateOrderKey(ctx.PeriodEnd);
    const std::string start_key = DateOrderKey(ctx.PeriodStart);
    std::vector<StoredPeriod> same_kind;
    for (const StoredPeriod& p : PeriodsOf(company, 5, Company4(company) + std::string(16, '0'))) {
        if (p.kind == ctx.PeriodKind) same_kind.push_back(p);
    }
    // Scans the same-kind periods backwards from the end of key-5 order and takes the first one
    // earlier than the run's period; if none is earlier, previous stays empty.
    for (auto it = same_kind.rbegin(); it != same_kind.rend(); ++it) {
        if (IsEarlier(*it, end_key, start_key)) {
            result.previous = {Shown(it->end), Shown(it->start), it->kind};
            break;
        }
    }
    return result;
}

}  // namespace ctb
