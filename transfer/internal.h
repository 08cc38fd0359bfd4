// Helpers shared by the transfer modules; not part of their public names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "storage/state.h"

namespace ctb::transfer_internal {

// Keeps the current table and puts it back at the end of the scope, as every operation that
// moves between tables must.
class TableScope {
  public:
    TableScope() : keep_(StorageGlobals().g_Ilin) {}
    explicit TableScope(int16_t table) : TableScope() { StorageGlobals().g_Ilin = table; }
    ~TableScope() { StorageGlobals().g_Ilin = keep_; }
    TableScope(const TableScope&) = delete;
    TableScope& operator=(const TableScope&) = delete;

  private:
    int16_t keep_;
};

// Calls `visit` (position, found key) for every record of `table` read by key `key_number`
// from `from` onward while the found key begins with `prefix`; the record is in the table's
// area during the call. `visit` returns false to stop. Reads only: callers that change
// records collect positions first.
void WalkKeyPrefix(
    int16_t table, int key_number, std::string_view from, std::string_view prefix,
    const std::function<bool(const std::string& position, const std::string& key)>& visit);

// The company being written: the company number of the registry area (offset 12), else the
// parent key of the registry.
std::string CurrentCompany();

// Reads the record at a position into the table's area; the status.
int16_t ReadAt(int16_t table, std::string_view position);
// Inserts / updates / deletes the table's area record directly through the engine (key 1);
// the form state plays no part. Insert and update leave the position in the area.
int16_t InsertArea(int16_t table);
int16_t UpdateArea(int16_t table);
int16_t DeleteAt(int16_t table, std::string_view position);

}  // namespace ctb::transfer_internal
