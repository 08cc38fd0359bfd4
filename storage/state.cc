#include "storage/state.h"

namespace ctb {

StorageState& StorageGlobals() {
    static StorageState state;
    return state;
}

void ResetStorageState() {
    StorageGlobals() = StorageState();
}

}  // namespace ctb
