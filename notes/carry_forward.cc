// The carry-forward of the previous year's closing values (see notes/movements.h). The
// previous-year files live in the archive of the company's preceding period: they are opened
// while that archive number is current, so their position blocks keep it, and every other
// file keeps working on the run's archive.
#include <string>

#include "notes/movements.h"
#include "notes/notes_util.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/keys.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "transfer/periods.h"

namespace ctb {
namespace {

struct CarryPair {
    int16_t previous_lines;
    int16_t previous_header;
    int16_t lines;
    int16_t header;
    int16_t exclusion;  // ExclusionFlag of the pair in the current header
    int16_t closing;    // double, in the previous-year line
    int16_t opening;    // double, in the current line
    int16_t lock;       // 2-byte integer, in the current line: not 0 protects the opening value
    int16_t carried;    // "X" on a carried line
};
const CarryPair kCarryPairs[] = {
    {453, 15, 130, 5, 6934, 138, 106, 147, 149}, {454, 15, 131, 5, 6935, 138, 106, 147, 149},
    {495, 18, 203, 8, 2735, 123, 107, 105, 132}, {496, 18, 204, 8, 2736, 123, 107, 105, 132},
    {555, 18, 205, 8, 2729, 123, 107, 105, 132}, {556, 18, 206, 8, 2730, 123, 107, 105, 132},
    {557, 18, 207, 8, 2731, 123, 107, 105, 132}, {558, 18, 208, 8, 2732, 123, 107, 105, 132},
    {559, 18, 209, 8, 2733, 123, 107, 105, 132}, {560, 18, 210, 8, 2734, 123, 107, 105, 132},
};
constexpr int kPreviousYearFiles[] = {30, 33, 81, 84};
constexpr int kDescription = 25, kDescriptionWidth = 80;

std::string ArchiveNumberOf(const PeriodTriple& p) {
    return p.kind + "-" + p.start + "-" + p.end;
}

std::string Comparable(std::string_view description) {
    return platform::Upper(platform::Trim(description));
}

double AreaDouble(int16_t table, int offset) {
    const ClsRs* rs = AreaRecordSet(table);
    return rs ? rs->CampoDouble(offset, 0, true) : 0;
}

void SetAreaDouble(int16_t table, int offset, double value) {
    if (ClsRs* rs = AreaRecordSet(table)) rs->CampoDouble(offset, 0, true, value);
}

// Reads the company's record of a header table by key 1; false when it is missing.
bool ReadByKey1(int16_t table) {
    StorageGlobals().g_Ilin = table;
    AreaClear(table);
    AreaSetNoPosition(table);
    return !GetKeyRecord(1);
}

// Walks the company's lines of a table in key 1 order; `visit` sees each line in the area
// and returns false to stop. The walk goes on from the line's key and position, so `visit`
// may work on other tables.
template <typename Visit>
void WalkLines(int16_t table, Visit visit) {
    StorageGlobals().g_Ilin = table;
    AreaClear(table);
    AreaSetNoPosition(table);
    AreaNew(table);
    const std::string parent = KeyParentPart(KeyFromArea(1));
    std::string position, key;
    int16_t status = BtrGetGreaterOrEqual(&position, 1, parent, &key);
    while (status == 0 && KeyParentPart(key) == parent) {
        AreaSetPosition(table, position);
        if (!visit()) return;
        StorageGlobals().g_Ilin = table;
        const std::string from = key;
        status = BtrGetNext(&position, 1, from, &key);
    }
}

// The current header of the pair, inserted blank when missing. True when the pair may be
// carried (its ExclusionFlag is not "X").
bool CurrentHeaderAllows(const CarryPair& pair) {
    if (!ReadByKey1(pair.header)) {
        KeepCurrentTable keep(pair.header);
        TabInsert();
    }
    return !AreaFlagSet(pair.header, pair.exclusion);
}

// Carries one previous-year line into the current table: the first current line with the
// same description takes the closing value unless it is locked; none gives a new line.
void CarryLine(const CarryPair& pair, const std::string& description, double closing) {
    bool matched = false;
    WalkLines(pair.lines, [&] {
        if (Comparable(AreaText(pair.lines, kDescription, kDescriptionWidth)) !=
            Comparable(description))
            return true;
        matched = true;
        if (AreaInteger(pair.lines, pair.lock) == 0) {
            SetAreaDouble(pair.lines, pair.opening, closing);
            SetAreaFlag(pair.lines, pair.carried, true);
            KeepCurrentTable keep(pair.lines);
            if (AreaIsChanged(pair.lines)) TabUpdate();
        }
        return false;
    });
    if (matched) return;
    KeepCurrentTable keep(pair.lines);
    AreaClear(pair.lines);
    AreaSetNoPosition(pair.lines);
    AreaNew(pair.lines);
    NextLineNumber(pair.lines);
    if (ClsRs* rs = AreaRecordSet(pair.lines))
        rs->CampoString(kDescription, kDescriptionWidth, false, description);
    SetAreaDouble(pair.lines, pair.opening, closing);
    SetAreaFlag(pair.lines, pair.carried, true);
    TabInsert();
    AreaClear(pair.lines);
}

void CarryPairValues(const CarryPair& pair) {
    if (!ReadByKey1(pair.previous_header)) return;
    WalkLines(pair.previous_lines, [&] {
        const double closing = AreaDouble(pair.previous_lines, pair.closing);
        if (closing == 0) return true;
        const std::string description =
            AreaText(pair.previous_lines, kDescription, kDescriptionWidth);
        if (CurrentHeaderAllows(pair)) CarryLine(pair, description, closing);
        return true;
    });
}

// Switches to `archive`, runs `step` on the previous-year files, switches back.
template <typename Step>
void OnArchive(const std::string& archive, const std::string& current, Step step) {
    SetNumArc(archive);
    for (int file : kPreviousYearFiles) step(file);
    SetNumArc(current);
}

}  // namespace

void CarryForwardPreviousYear(TransferContext& ctx) {
    KeepCurrentTable keep;
    const std::string current = GetNumArc();
    const PreviousPeriodResult periods = FindPreviousPeriod(ctx, CurrentCompany());
    if (periods.previous.end.empty()) return;
    const std::string previous = ArchiveNumberOf(periods.previous);
    // Files opened earlier on the run's archive are re-pointed to the previous one.
    OnArchive(previous, current, [](int file) {
        if (FileIsOpen(file)) BtrClose(file);
        BtrOpen(file, 0);
    });
    for (const CarryPair& pair : kCarryPairs) CarryPairValues(pair);
    OnArchive(previous, current, [](int file) { BtrClose(file); });
    for (const CarryPair& pair : kCarryPairs) {
        AreaClear(pair.previous_lines);
        AreaClear(pair.previous_header);
        AreaClear(pair.lines);
    }
}

void InstallCarryForward(TransferContext& ctx) {
    ctx.CarryForward = [&ctx] { CarryForwardPreviousYear(ctx); };
}

}  // namespace ctb
