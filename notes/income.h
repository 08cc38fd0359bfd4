// The income-statement notes: one line per record of NOTA-EC2 (table 196) and NOTA-EC3 ...
// NOTA-E10 (tables 203 ... 210), under the income-statement notes header (table 8). A line is
// found again by its description through the row registry (the run registers the target
// table before the section), so a re-transfer updates it in place.
#pragma once

#include <cstdint>

namespace ctb {

struct TransferContext;

// One NOTA-EC2 record in the area of table 861: its line of table 196 (prospect N52), unless
// the ExclusionFlag at 1910 of table 8 is "X".
void TransferIncomeRevenueLine(TransferContext& ctx);

// One record of NOTA-EC3 ... NOTA-E10, in the area of its section table (882 ... 889): its
// line of table 203 ... 210 (prospects N54 and N55). The opening value is written only when the
// record's first-column marker is "X" and `has_one_previous_period` holds; a changed line
// saved under that condition also gets its lock integer, so the carry-forward of last year's
// closing values leaves its opening value alone. A section table outside 882 ... 889 writes
// nothing.
void TransferIncomeDetailLine(TransferContext& ctx, int16_t section_table,
                              bool has_one_previous_period);

// The target table of a section table of NOTA-EC2 ... NOTA-E10 (861, 882 ... 889); 0 for any
// other table.
int16_t IncomeLineTable(int16_t section_table);

}  // namespace ctb
