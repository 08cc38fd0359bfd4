// The periods of a company (table 4): annual balance sheets ("B") and interim situations
// ("S"), each with a start and an end. Before any section of a company is written the run's
// period is made to exist and marked as the company's current period; the balance-sheet
// section also stores the period's types. Dates are "ddmmyyyy" texts and are compared in
// year, month, day order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/context.h"

namespace ctb {

// Makes the period exist (created when missing or when `force` is true; a created period is
// added to ctx.NewPeriods) and runs UpdatePeriodAttributes with the mode (0: only the current
// mark, 1: balance-sheet type and flag, 2: notes type).
void EnsurePeriod(TransferContext& ctx, std::string_view company, bool force,
                  std::string_view start, std::string_view end, std::string_view kind, int mode,
                  int16_t balance_sheet_type, int16_t notes_type, std::string_view flag);

// True when key 6 of table 4 finds the company's period of that archive number.
bool PeriodExists(std::string_view company, std::string_view archive_number);

// Clears the current mark of every period of the company, then marks the archive number's
// period current and stores the types the mode asks for.
void UpdatePeriodAttributes(std::string_view company, std::string_view archive_number,
                            int16_t balance_sheet_type, int16_t notes_type, std::string_view flag,
                            int mode);

// True when exactly one period of the kind ends before `end` (or on it, starting before
// `start`).
bool HasOnePreviousPeriod(std::string_view company, std::string_view start, std::string_view end,
                          std::string_view kind);

struct PeriodDates {
    std::string start;    // "ddmmyyyy"
    std::string end;      // "ddmmyyyy"
    std::string interim;  // "X" for kind "S", empty for "B"
};
struct CompanyPeriodList {
    PeriodDates last;     // the last period in key-2 order
    PeriodDates current;  // the one marked current (empty when none is)
};
// False when the company has no period.
bool CompanyPeriods(std::string_view company, CompanyPeriodList* out);

struct PeriodTriple {
    std::string end;    // "ddmmyyyy"
    std::string start;  // "ddmmyyyy"
    std::string kind;   // "B" / "S"
};
struct PreviousPeriodResult {
    PeriodTriple run;       // the run's own period
    PeriodTriple previous;  // the previous period of the run's kind; all empty when none
};
PreviousPeriodResult FindPreviousPeriod(const TransferContext& ctx, std::string_view company);

}  // namespace ctb
