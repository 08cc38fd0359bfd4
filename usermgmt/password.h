// Password hashes of the user store: libsodium's crypto_pwhash_str (Argon2id), so a copy of
// the store gives no password away.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ctb::usermgmt {

// The hash text to store; nullopt when libsodium cannot run or is out of memory.
std::optional<std::string> HashPassword(std::string_view password);
bool VerifyPassword(std::string_view hash, std::string_view password);

}  // namespace ctb::usermgmt
