// The asset side of the notes to the accounts: one NOTA-AT1 record (table 840) is copied into
// the company's notes header (table 5), prospect by prospect (N98, N06, N08, N12, N13, N22,
// N30), then the formation-cost lines (tables 130 and 131) are written.
//
// Order of the writes: the header is re-read before every prospect (ReadForImport keeps it as
// read for the forced merge) and written at the head of the next step, each prospect being a
// separate insert or update of the same record; the first write of a company without a header
// inserts it. The period header (table 88) is stamped in its area at every step; the run writes
// it. An interruption loses at most the prospect in hand.
#pragma once

#include <cstdint>

#include "transfer/context.h"

namespace ctb {

// `first_column` is the run's previous-period flag of the record; `notes_type` the notes type
// of the period header (table 88, combo field 151), which decides N98 (type 1: transferred;
// otherwise zeroed and its mark cleared) and the formation-cost lines (type 0 only). The
// current table is restored and the forced state is off on return.
void TransferNotesAssets(TransferContext& ctx, bool first_column, int16_t notes_type);

}  // namespace ctb
