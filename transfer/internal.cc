/*
 * Implements the transfer's low-level record helpers over the engine's positioned record manager:
 * a walk of the keys that share a prefix, the current company, and reading, inserting, updating
 * and deleting by position. Each helper switches the current table through a TableScope, so the
 * caller's table is back however the function returns. Insert and a successful read or update
 * leave the area positioned and unchanged, ready for the caller's next edit.
 */
#include "transfer/internal.h"

#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/recordset.h"

namespace ctb::transfer_internal {

void WalkKeyPrefix(int16_t table, int key_number, std::string_view from, std::string_view prefix,
                   const std::function<bool(const std::string&, const std::string&)>& visit) {
    TableScope scope(table);
    std::string position, key;
    int16_t status = BtrGetGreaterOrEqual(&position, key_number, from, &key);
    // The walk ends at the first key past the prefix or on any non-zero status, such as running
    // past the last record.
    while (status == 0 && key.compare(0, prefix.size(), prefix) == 0) {
        if (!visit(position, key)) return;
        // visit may have switched the current table; it is set back before the next read.
        StorageGlobals().g_Ilin = table;
        // The found key is copied because the next read writes into `key` while it reads its
        // starting point from `at`.
        const std::string at = key;
        status = BtrGetNext(&position, key_number, at, &key);
    }
}

std::string CurrentCompany() {
    // Four characters from the 1-based start 13, that is byte offset 12; a number of blanks only
    // falls back to the registry's parent key, cut to four characters.
    std::string number = ZeroToBlank(AreaGetPart(1, 13, 4));
    if (number.find_first_not_of(' ') == std::string::npos) number = AreaGetKeyPadre(1);
    return number.substr(0, 4);
}

int16_t ReadAt(int16_t table, std::string_view position) {
    TableScope scope(table);
    const int16_t status = BtrGetDirect(position, 1);
    if (status == 0) {
        // The area takes the position, and its changed mark is cleared so the bytes just read do
        // not count as an edit.
        AreaSetPosition(table, position);
        AreaResetChanged(table);
    }
    return status;
}

int16_t InsertArea(int16_t table) {
    TableScope scope(table);
    std::string position, key;
    const int16_t status = BtrInsert(&position, 1, &key);
    if (status == 0) {
        AreaSetPosition(table, position);
        AreaResetChanged(table);
    }
    return status;
}

int16_t UpdateArea(int16_t table) {
    TableScope scope(table);
    std::string position = AreaGetPosition(table);
    // The record manager updates the record it is positioned on: re-read it by position,
    // keeping the area's new bytes.
    const std::string record = AreaGet(table);
    int16_t status = BtrGetDirect(position, 1);
    // Reading by position overwrites the area, so its new bytes are saved first and put back, even
    // when the read fails.
    AreaPut(table, record);
    if (status != 0) return status;
    std::string key;
    status = BtrUpdate(&position, 1, &key);
    // Only a successful update clears the changed mark; a failed one leaves the area marked
    // changed.
    if (status == 0) AreaResetChanged(table);
    return status;
}

int16_t DeleteAt(int16_t table, std::string_view position) {
    TableScope scope(table);
    // The record manager deletes the record it is positioned on.
    if (const int16_t status = BtrGetDirect(position, 1)) return status;
    return BtrDelete(position, 1);
}

}  // namespace ctb::transfer_internal
