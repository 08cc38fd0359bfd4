// The registry store: registry.ini in the machine profile's folder stands in for the Windows
// registry. One section per key path ("HKEY_LOCAL_MACHINE\SOFTWARE\..."), one name=value line
// per value; a value written "dword:NNN" is a 32-bit number, anything else a string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ctb::platform {

enum class RegRoot { LocalMachine, CurrentUser };

struct RegValue {
    bool is_dword = false;
    uint32_t dword = 0;
    std::string text;  // string values, Windows-1252
};

// nullopt when the key or the value is missing.
std::optional<RegValue> RegistryGet(RegRoot root, std::string_view key_path, std::string_view name);
// Creates the key when missing; 0 or errno.
int RegistrySet(RegRoot root, std::string_view key_path, std::string_view name, const RegValue& v);

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
std::string RootName(RegRoot root);

}  // namespace ctb::platform
