// The rendiconto (cash-flow statement of the notes): one NOTA-REN record (table 880) into the
// company's rendiconto header (table 188) and its companion (table 189). The record's method
// code ("1" or "2", byte 20) chooses the layout; the fields only the other method writes are
// zeroed first, so a company that changes method keeps no figures of the old layout.
#pragma once

#include <cstdint>

namespace ctb {

struct TransferContext;

// One NOTA-REN record already loaded into the area of table 880, the archives positioned on
// the company and period and the period header (table 88) in its area. Writes nothing when
// the rendiconto is excluded (table 188, offset 728 "X") or the method code is neither "1" nor
// "2". Marks no prospect. Restores the current table and switches the forced state off.
void TransferRendiconto(TransferContext& ctx);

}  // namespace ctb
