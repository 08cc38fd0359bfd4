// The line writers of the asset notes and the carry-forward of the previous year's closing
// values. Each writer turns the section record in its table's area into one line of a line
// table through the line-writer pattern (notes/line_writer.h) and a constant mapping table:
//
//   family            section, selector          source   line tables        prospect
//   formation costs   NOTA-AT1 (assets notes)    840      130, 131           none
//   AT2 lines         NOTA-AT2                   841      134                N10
//   AT3/AT4 lines     NOTA-AT3 C D E             842      136 146 138        N18
//                     NOTA-AT4 A B C D E F       843      142 140 141 147 139 144
//   holdings          NOTA-AT5 "0" "1"           844      137 135            N14 N15
//                     NOTA-AT6 "0" "1"           845      126 127            N65 N92
//
// The run picks the table by the record's selector, registers the table's existing lines
// (RegisterExistingRows) and calls the writer. A writer reports nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "notes/line_writer.h"
#include "transfer/context.h"

namespace ctb {

// One formation-cost line of table 130 or 131 from the NOTA-AT1 record (table 840): the
// caption (written in capitals, also the line's identity), the row index k (1-based) and the
// first-column marker passed by the run. Column 0 is written only when the record's
// FirstColumnMarker is "X" and `first_column` holds.
LineOutcome WriteFormationCostLine(TransferContext& ctx, int16_t table, std::string_view caption,
                                   int k, bool first_column);

// One line of table 134 from the NOTA-AT2 record (table 841). The record's FirstColumnMarker
// alone is the marker condition.
LineOutcome TransferIntangibleMovementLine(TransferContext& ctx);

// One line of a fixed-asset movement table (136, 138, 139, 140, 141, 142, 144, 146, 147) from
// the NOTA-AT3 (table 842) or NOTA-AT4 (table 843) record. Another table writes nothing.
LineOutcome TransferFixedAssetLine(TransferContext& ctx, int16_t section_table, int16_t table);

// One holdings line of table 126, 127, 135 or 137 from the NOTA-AT5 (844) or NOTA-AT6 (845)
// record. The marker condition is the record's FirstColumnMarker together with
// `has_one_previous_period` (HasOnePreviousPeriod, computed by the run). Another table writes
// nothing.
LineOutcome TransferHoldingLine(TransferContext& ctx, int16_t section_table, int16_t table,
                                bool has_one_previous_period);

// The movement table of a NOTA-AT3 / NOTA-AT4 / NOTA-AT5 / NOTA-AT6 record by its selector
// character (offset 21 for AT3 and AT4, 22 for AT5 and AT6); 0 when the selector names none.
int16_t AssetLineTable(int16_t section_table, char selector);

// The carry-forward of the previous year's closing values into the opening column of the
// current year's lines (tables 130, 131 and 203 to 210), for the company of the registry area.
// Run while the company's missing period header is prepared (TransferContext::CarryForward):
// the previous period of the run's kind (FindPreviousPeriod) is opened for files 30, 33, 81
// and 84, each previous-year line with a closing value fills the opening column of the current
// line with the same description (trimmed, in capitals), or a new line, unless the current
// header excludes the pair or the line is locked (lock integer not 0). The current table and
// the archive number are put back; with no previous period nothing is carried.
void CarryForwardPreviousYear(TransferContext& ctx);

// Installs CarryForwardPreviousYear as the context's carry-forward hook.
void InstallCarryForward(TransferContext& ctx);

}  // namespace ctb
