// Other information and the management report: the NOTA-INF record (table 870, prospect N68)
// and the RELG record (table 881: prospect N84 and five grids of figures) both go into the
// company's other-information record (table 12).
#pragma once

#include <cstdint>

namespace ctb {

struct TransferContext;

// One NOTA-INF record already in the area of table 870: its nine amounts (prospect N68) into
// table 12 unless N68 is excluded. Runs for every balance-sheet kind; `balance_sheet_kind`
// (combo field 7 of the period header) is not used.
void TransferOtherInformation(TransferContext& ctx, int16_t balance_sheet_kind);

// One RELG record already in the area of table 881, in two parts written one after the other
// into table 12: the five values of prospect N84, and the single value and five grids of the
// second part. A part is copied only when its marker is "X" (either case) and the kind is not
// 2; the first part also only when N84 is not excluded.
void TransferManagementReport(TransferContext& ctx, int16_t balance_sheet_kind);

}  // namespace ctb
