#include "storage/state.h"

namespace ctb {

void ResetStorageState() {
    // The generation goes on: what other subsystems worked out from the old catalogue must not
    // pass for facts of the next one.
    const uint64_t generation = StorageGlobals().catalogue_generation;
    StorageGlobals() = StorageState();
    StorageGlobals().catalogue_generation = generation + 1;
}

}  // namespace ctb
