// Writing areas back (insert, update, save of the form state's table list), opening, closing
// and creating every file of a database, and the line counter of line tables.
#pragma once

#include <cstdint>
#include <functional>

namespace ctb {

// Nothing in buffer states 4 and 999. With the form state's WriteLockPrg (not for text
// tables) the key comes from NextProgressiveKey; otherwise BtrInsert on key 1 and the area
// gets the position. The status of the write.
int16_t TabInsert();
// Re-reads the record at the area's position (keeping the area), warns with 90001 when its
// parent part differs from the formed one, and updates. Without a position nothing is
// written: 90005 when the area holds no change.
int16_t TabUpdate();
// The form state's table list by its buffer state (1: insert, table 1 updated; 2: update).
void TabSaveAll();

// Every file whose DB shares a bit with the mask, in file-number order. BtrOpenDb stops at
// the first failure, closes them again and returns its status.
int16_t BtrOpenDb(int mask);
void BtrCloseDb(int mask);
void BtrCreateDb(int mask);

// Puts the next line counter (the last segment of key 1, after the records with the same
// key prefix) into the table's area; 1 when there is none. The status of the search.
int16_t NextLineNumber(int16_t table);

// The transfer's hook run before every insert and update of a table (it decides which tables
// it changes: the registry 1, its snapshot 301, the chart of accounts 36); none until set.
void SetPreWriteHook(std::function<void(int16_t table)> hook);

}  // namespace ctb
