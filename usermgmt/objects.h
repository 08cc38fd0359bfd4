// The user and program objects of the user-management component.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ctb::usermgmt {

// Orders program codes ignoring case, as the component's collections look them up.
struct CodeLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

struct Program {
    int32_t Id = 0;            // the component's number of the program
    std::string Key;           // program code without year ("BIL")
    std::string Year;          // "" or the year of the code ("2024")
    std::string name;          // title
    int32_t CatLenght = 0;     // above 0: catalogues are in use
    std::string Icon16x16;     // Base64 picture data, may be empty
    std::string DatiDrive;     // "C:", data drive
    std::string Drive;         // "C:", program drive
    std::string ArchiveDrive;  // "C:", archive drive
    std::string CompletePath;  // "\STUDIO\BIL", archive folder without drive
    std::string FileName;      // main file of an external program
    bool External = false;
    bool Enabled = true;
    std::map<std::string, std::string, CodeLess> attributes;

    std::string Code() const { return Key + Year; }
    // The named attribute; nullopt when unset.
    std::optional<std::string> getAttribute(std::string_view attribute) const;
};

// Keyed by program code with year.
using ProgramCollection = std::map<std::string, Program, CodeLess>;

struct User {
    int16_t Number = 0;
    std::string name;
    std::string Alias;
    // The password given to Login in this process; the store keeps only its hash, so a user
    // opened by number has none.
    std::string Password;
    int32_t Id = 0;  // the component's number of the user, distinct from Number
    bool Ipovedente = false;
    bool MaximizeWindow = false;
    bool ResizeWindow = true;
    bool Temporary = false;  // made by NewUserTemp, removed when its program ends
    ProgramCollection Programs;
};

}  // namespace ctb::usermgmt
