/*
 * Keeps the file engine's pointer in the shared storage globals, where CurrentStorageEngine reads
 * it back.
 */
#include "storage/engine_seam.h"

#include "storage/state.h"

namespace ctb {

void SetStorageEngine(StorageEngine* engine) {
    StorageGlobals().engine = engine;
}

StorageEngine* CurrentStorageEngine() {
    return StorageGlobals().engine;
}

}  // namespace ctb
