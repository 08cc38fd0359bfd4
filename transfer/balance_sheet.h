// The balance-sheet section ("BILANCIO", record table 803): the balance-sheet type, notes
// type and flags of a company, stored in its period (table 4) and period header (table 88),
// and the copy of the company's balance-sheet XML file into the period folder. The notes
// passes copy the notes XML file the same way. The XML files are copied byte for byte and
// never read; a file in the period folder is replaced (deleted first), so a company whose
// export has no file keeps no stale one either.
//
// Export text never names a file: a source key holding a path separator, ":", ".." or a
// control character copies nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transfer/context.h"

namespace ctb {

// The company is current, its period header in the area of table 88 and the table-803 record
// in its area. Writes the period and header fields, code 12 and copies "BC_". The run writes
// the header afterwards.
void TransferBalanceSheet(TransferContext& ctx);

// prefix + source key with blanks as "_" + ".XML"; empty when the key cannot name a file.
std::string CompanyXmlName(std::string_view prefix, std::string_view source_key);

// Copies ImportDrive + ImportFolder + name into the run's period folder, replacing the file
// there. The source is read now and the copy written behind, with the company's register
// (CopyFileBehind). The copy's status: 0 when handed over; a missing source is not an error
// and copies nothing (-1); a key that names no file copies nothing (-2); otherwise the error
// number (the old copy is gone then, as it is when the write behind fails).
int CopyCompanyXml(const TransferContext& ctx, std::string_view prefix,
                   std::string_view source_key);

// Copies the "NI_" file of the company once per run: ctx.NotesXmlCopied gets the key with item
// "C" when the copy is handed over. A copy found failed (CopyOutcome) by the next call for the
// same key is made again.
void CopyNotesXmlOnce(TransferContext& ctx, std::string_view source_key);

}  // namespace ctb
