// Reads with lock, their release, and the allocation of progressive keys through the file
// engine on the current table g_Ilin. The operation lock files (env/locks.h) are taken by the
// engine's lock test.
#pragma once

#include <cstdint>
#include <string_view>

#include "storage/engine.h"

namespace ctb {

// Reads the record equal to the area's key 1 with lock. 0: the area holds it. 4: it did not
// exist and was inserted from the area's key (other fields cleared) and read with lock;
// 999 when that read failed. Any other status (84: held by another) clears the area.
int16_t ReadRecordLocked(const LockArgs& lock = {});
// Releases the record manager's locks of the file and the operation lock of the area's
// record; 81 when the release is refused.
int16_t UnlockRecords(const LockArgs& lock = {});
// Writes the area's record under a new key whose last `counter_length` characters are the
// next counter after the highest key below `search` (prefix + a run of "9"; mode 1: the run
// alone). The new record is read with lock into the area and unlocked. Lock messages are
// silenced during the call. 0, or the status that stopped it.
int16_t NextProgressiveKey(std::string_view search, std::string_view prefix, int mode,
                           int counter_length, int key_number);

}  // namespace ctb
