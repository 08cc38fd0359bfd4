// The bookkeeping that lets the notes sections rewrite rows of the line tables run after run:
// every row an earlier transfer wrote ("X" provenance) and that is not sent again is deleted
// at the end of the run, rows sent again are updated in place, rows entered by hand survive.
// Also the small operations on the period header (table 88) that several sections share.
//
// Deleting happens only at the end of the run (DeleteStaleRows): an interrupted run deletes
// nothing, and running the same export again gives the archive of an uninterrupted run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/recordset.h"
#include "transfer/context.h"

namespace ctb {

// The key of a row of a line table as RegisterExistingRows builds it from the row in the
// table's area: company + "00" + table + the table's suffix, trimmed. Writers build the same.
std::string ExistingRowKey(std::string_view company, int16_t table);
// The provenance field number of a table (0: the table keeps none).
int ProvenanceField(int16_t table);

// Registers every row of the company in the table (descriptor with bDelete true) unless its
// key is registered already. Table 0 does nothing.
void RegisterExistingRows(TransferContext& ctx, std::string_view company, int16_t table);

// When the key is registered and its row can be read: the row is in the table's area, the
// form state is update with the table alone, the descriptor keeps its row (bDelete false,
// moved to the end). False otherwise, nothing changed.
bool ReuseRow(TransferContext& ctx, std::string_view key, int16_t table);

// Registers a row just written (position) under the key, provenance "X", for the current
// table, unless the key is registered.
void RegisterNewRow(TransferContext& ctx, std::string_view key, std::string_view position);

// End of the run: deletes every registered row still marked for deletion whose provenance is
// "X".
void DeleteStaleRows(TransferContext& ctx);

// For section table 851 only: deletes the company's rows of table 161 marked "X" (field 12).
void DeleteImportedRows(std::string_view company, int16_t section_table);

// The defaults of a new period header on its blank area, then the carry-forward; the source
// key goes into ctx.NewPeriodCompanies.
void PreparePeriodHeader(TransferContext& ctx, std::string_view source_key);

// Unless the mode is 2, marks the header's notes (552). Then the notes code's flag: blank when
// `clear` is true, "X" otherwise. A code not known changes nothing more.
void MarkNotesSection(std::string_view notes_code, int mode, bool clear);

// Marks the period header as imported with today's date and time.
void MarkPeriodImported();

// The stamp every import leaves on the period header: today (217) and the time (225), "X" at
// 470 when the header holds a calculation date or time (456, 464), "X" at 471, blanks at 472
// and 473.
void StampHeaderImport(ClsRs& header);

// True when any of the table's fields first..last (field numbers) holds a number other than
// 0 or a non-empty text.
bool VectorRangeHasData(int16_t table, int first, int last);

}  // namespace ctb
