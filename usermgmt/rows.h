// Reading program and user objects from the store (shared by the component and the
// administration functions).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "usermgmt/db.h"
#include "usermgmt/objects.h"

namespace ctb::usermgmt {

// Programs whose row matches `where` (an SQL condition on table p, with at most one "?"
// bound to `arg` when given), with their attributes, in code order.
std::vector<Program> ReadPrograms(const Db& db, std::string_view where,
                                  std::optional<int64_t> arg = std::nullopt);
std::optional<Program> ReadProgramByCode(const Db& db, std::string_view code);

// A user by number (or by name when `name` is given), with the programs it holds.
std::optional<User> ReadUser(const Db& db, std::optional<int64_t> number,
                             std::string_view name = {});

// Splits a code with year ("IMP2024") into key and year; a code without four trailing digits
// has an empty year.
void SplitCode(std::string_view code, std::string* key, std::string* year);

}  // namespace ctb::usermgmt
