#include "usermgmt/password.h"

#include <sodium.h>

namespace ctb::usermgmt {

std::optional<std::string> HashPassword(std::string_view password) {
    if (sodium_init() < 0) return std::nullopt;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    return std::string(out);
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
    if (sodium_init() < 0) return false;
    const std::string h(hash);  // NUL-terminated for libsodium
    return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

}  // namespace ctb::usermgmt
