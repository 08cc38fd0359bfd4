/*
 * Turns passwords into self-describing libsodium hash strings and checks a password against such a
 * string; both calls initialise libsodium first, which may be called again and again, and give up
 * when it reports failure.
 */
#include "usermgmt/password.h"

#include <sodium.h>

namespace ctb::usermgmt {

std::optional<std::string> HashPassword(std::string_view password, bool cheap) {
    if (sodium_init() < 0) return std::nullopt;
    char out[crypto_pwhash_STRBYTES];
    const auto ops = cheap ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const auto mem = cheap ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (crypto_pwhash_str(out, password.data(), password.size(), ops, mem) != 0)
        return std::nullopt;
    return std::string(out);
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
    if (sodium_init() < 0) return false;
    // 181: crypto_pwhash_str writes its result NUL-terminated into the fixed buffer, so the
    // returned string ends at that NUL.
    const std::string h(hash);  // NUL-terminated for libsodium
    return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

}  // namespace ctb::usermgmt
