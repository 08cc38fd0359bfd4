// Administration of the user store: creating it, and managing its users and programs
// (ctb2bil-admin init, user and program commands). Every function opens the store of a data
// folder (Windows form) with the installation's access code and returns false with *error set
// when it cannot do what it was asked; nothing is half changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "usermgmt/objects.h"

namespace ctb::usermgmt {

// A fresh six-digit access code for a new installation.
std::string NewAccessCode();

// Creates the store (its folder, database and access code) when missing; an existing store
// must have the same access code.
bool CreateStore(std::string_view data_folder, std::string_view access_code, std::string* error);

// Writes the installation's access code beside its store (component.h, ReadAccessCode),
// readable by the owner and the firm's group only.
bool WriteAccessCode(std::string_view data_folder, std::string_view access_code,
                     std::string* error);

// Adds or replaces a program (by code). Attributes given replace those of the same name.
bool PutProgram(std::string_view data_folder, std::string_view access_code, const Program& program,
                std::string* error);
std::optional<std::vector<Program>> ListPrograms(std::string_view data_folder,
                                                 std::string_view access_code, std::string* error);
// Sets one field of a program by its name as `program list` shows it (name, drive,
// archive-drive, dati-drive, complete-path, file-name, cat-lenght, icon, external, enabled),
// or, for any other name given as "attr:NAME", the attribute NAME (an empty value removes it).
bool SetProgramField(std::string_view data_folder, std::string_view access_code,
                     std::string_view code, std::string_view field, std::string_view value,
                     std::string* error);

struct NewUser {
    int16_t number = 0;  // 1 .. kFirstTempNumber - 1
    std::string name;
    std::string alias;
    std::vector<std::string> programs;  // codes; empty: every program of the store
};
bool AddUser(std::string_view data_folder, std::string_view access_code, const NewUser& wanted,
             std::string* error);
// The user by number, or by name when the text is not a number.
bool SetUserPassword(std::string_view data_folder, std::string_view access_code,
                     std::string_view user, std::string_view password, std::string* error);
bool RemoveUser(std::string_view data_folder, std::string_view access_code, std::string_view user,
                std::string* error);

struct UserListing {
    User user;
    bool has_password = false;
};
std::optional<std::vector<UserListing>> ListUsers(std::string_view data_folder,
                                                  std::string_view access_code, std::string* error);

}  // namespace ctb::usermgmt
