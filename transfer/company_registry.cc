#include "transfer/company_registry.h"

#include "platform/text.h"
#include "storage/areas.h"
#include "storage/recordset.h"
#include "storage/tables.h"

namespace ctb {

void RegistryWriteHook(int16_t table) {
    ClsRs* rs = AreaRecordSet(table);
    if (rs == nullptr || rs->Value().empty()) return;
    if (table == 1 || table == 301) {
        rs->CampoString(56, 17, false, rs->CampoString(86, 16) + rs->CampoString(102, 1));
        rs->CampoString(16, 40, false, rs->CampoString(103, 60).substr(0, 40));
    } else if (table == 36) {
        rs->CampoString(92, 1, false, rs->CampoComboString(6, 73, 1) == "N" ? " " : "X");
    }
}

void InstallRegistryWriteHook() {
    SetPreWriteHook(RegistryWriteHook);
}

}  // namespace ctb
