// The table copy at version update: the first start after a program update copies the table
// files its setup folder lists into the archives, under the program's exclusive lock, and
// records the new build in the archives so that the copy runs once.
#pragma once

#include <string_view>

namespace ctb {

// Given the program object's drive ("C:"): true when the program may go on (nothing to copy,
// or the copy succeeded); false when the exclusive lock was refused or the copy failed (after
// the critical box).
bool CheckTableCopy(std::string_view program_drive);

}  // namespace ctb
