#include "storage/state.h"

namespace ctb {

void ResetStorageState() {
    StorageGlobals() = StorageState();
}

}  // namespace ctb
