// The line writers of the notes: one section record becomes one line of a line table (lines of
// a company, key 1 = company + "00" + table + line counter). A line is identified across runs
// by its LineIdentityKey (company, "00", table, the line's identifying text, trailing blanks
// removed), the key RegisterExistingRows gives the lines already stored before the section:
//   1. the notes header (table 5, 6, ...) is read by key 1; the family's ExclusionFlag there
//      stops the writer;
//   2. a registered line is re-read and rewritten in place (ReuseRow: update, kept); any other
//      line is new (insert state, the table alone, a blank record with the next line counter);
//   3. the mapped fields are written; fields the marker condition governs keep the value of
//      the line as read (blank for a new line) when the condition does not hold;
//   4. only a line whose area changed is saved: provenance "X", the notes header inserted first
//      when it was missing, TabSaveAll, the period header stamped (MarkPeriodImported), a new
//      line registered (RegisterNewRow), the family's prospect marked present.
// An unchanged line is not rewritten and marks nothing. Lines of earlier transfers that are not
// sent again stay registered for deletion (DeleteStaleRows at the end of the run); lines the
// user entered (provenance blank) are never deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "transfer/context.h"

namespace ctb {

struct LineFamily {
    int16_t header_table;       // the notes header, created by the first changed line
    int16_t exclusion_offset;   // ExclusionFlag in the header; -1: no test of its own
    std::string_view prospect;  // notes-section flag set by a changed line; empty: none
    int16_t provenance_offset;  // 1 character in the line
    // False for lines without identity (every record inserts a line that is not registered).
    bool identified = true;
};

// The LineIdentityKey of the line a section record makes (company (4) + "00" + table (3
// digits) + identifying text, trimmed), built exactly as RegisterExistingRows builds it for a
// stored line (ExistingRowKey): `write_identity` writes the identifying fields into a blank
// area of the table, whose key is then read back. A line sent again therefore finds its stored
// twin whatever the accessors do to the identifying text (dates stored year first, text cut to
// the field's width). The table's area is left blank.
std::string StoredIdentityKey(int16_t table, const std::function<void()>& write_identity);

enum class LineOutcome : uint8_t {
    kExcluded,   // the family's ExclusionFlag is set: nothing read or written
    kUnchanged,  // the line holds the values already: not rewritten
    kWritten,    // inserted or updated
};

// One line of `table` for the company of the registry area (table 1), identified by `key` (see
// above; unused when the family has no identity). `fill` writes the mapped fields into the
// line's area (g_Ilin is the line table). `before_save`, when given, runs on a changed line
// right after its provenance is set, before it is saved (a member's extra mark, such as the
// lock integer of the income-statement lines). The current table is restored and the forced
// state is off on return; the line's area is cleared.
LineOutcome WriteNotesLine(TransferContext& ctx, const LineFamily& family, int16_t table,
                           std::string_view key, const std::function<void()>& fill,
                           const std::function<void()>& before_save = {});

}  // namespace ctb
