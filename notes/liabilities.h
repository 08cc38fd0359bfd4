// The liability side of the notes: the NOTA-PA1 record (table 850) into the liabilities notes
// header (table 6) and its companion record (table 167), prospect by prospect (N34 in two
// parts, N69, N37, N38, N42), and the lines of NOTA-PA2 (table 161, prospect N44) and NOTA-PA3
// (table 165, prospect N34).
#pragma once

namespace ctb {

struct TransferContext;

// One NOTA-PA1 record already in the area of table 850, the archives positioned on the company
// and period and the period header (table 88) in its area. Each prospect is copied unless its
// ExclusionFlag is "X" (the second part of N34, table 167, follows the N34 flag of table 6) and
// is written at the head of the next step. Restores the current table and the forced state.
void TransferNotesLiabilities(TransferContext& ctx);

// One NOTA-PA2 record in the area of table 851: a new line of table 161, unless N44 is
// excluded. The run deletes the company's imported lines of table 161 once before the section
// (DeleteImportedRows), so the lines are always inserted afresh and never registered.
void TransferLiabilityMovementLine(TransferContext& ctx);

// One NOTA-PA3 record in the area of table 853: the line of table 165 with its description,
// found again through the row registry (the run registers table 165 before the section),
// unless N34 is excluded. An unchanged line is not rewritten and marks nothing.
void TransferEquityLine(TransferContext& ctx);

}  // namespace ctb
