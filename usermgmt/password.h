// Password hashes of the user store: libsodium's crypto_pwhash_str (Argon2id), so a copy of
// the store gives no password away.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ctb::usermgmt {

// The hash text to store; nullopt when libsodium cannot run or is out of memory. `cheap`
// uses the smallest cost, for passwords that are no secret (a temporary user's password is
// its own name) and are made at every interactive start.
std::optional<std::string> HashPassword(std::string_view password, bool cheap = false);
bool VerifyPassword(std::string_view hash, std::string_view password);

}  // namespace ctb::usermgmt
