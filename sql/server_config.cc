/*
 * Reads the database server settings from the configuration text, maps back-end names to their
 * numbers and back, and encodes and decodes stored values as nibbles carried by printable
 * characters. ParseServerSettings first normalises line ends. It then reads the instance name from
 * the "Instance" section and every other key from the section named after that instance, passing
 * CodiceStudio and SqlPwd through DecodeStoredValue. ServerConfigText keeps the file's text in the
 * shared SqlState, so only the first call reads the file. ServerConfigFolder derives the folder
 * that holds the file.
 */
#include "sql/server_config.h"

#include <random>

#include "env/sysutil.h"
#include "platform/files.h"
#include "platform/text.h"
#include "sql/state.h"

namespace ctb {
namespace {

// Low four bits of a character as a number 0..15.
int Nibble(char c) {
    // The unsigned cast and the mask keep only the low nibble, so 'C' (0x43) and 'c' (0x63) both
    // give 3.
    return static_cast<unsigned char>(c) & 0x0F;
}

// A printable character carrying `nibble` in its low four bits ("@A..O" or "`a..o").
char Carrier(int nibble, std::mt19937& random) {
    // One random bit picks the upper or lower base. OR-ing in the nibble works because both bases
    // have their low four bits zero, so nibble 5 gives 'E' or 'e'.
    const char base = (random() & 1) != 0 ? '@' : '`';
    return static_cast<char>(base | (nibble & 0x0F));
}

// The reader's success flag is dropped, so a missing key and an empty one both give the empty
// text.
std::string Value(std::string_view text, const std::string& section, std::string_view key) {
    std::string value;
    ReadIniValueFromText(text, section, key, &value);
    return value;
}

}  // namespace

// Trimming and upper-casing make " mysql " match. Any other text, empty included, falls back to
// SQL Server.
int16_t ParseTipoSql(std::string_view text) {
    const std::string t = platform::Upper(platform::Trim(text));
    if (t == "MYSQL") return kMySql;
    if (t == "POSTGRESQL") return kPostgreSql;
    if (t == "SQLITE") return kSqlite;
    return kSqlServer;
}

// Numbers outside the four kinds are also named SQLSERVER, matching ParseTipoSql's fallback.
std::string TipoSqlName(int16_t tipo) {
    switch (tipo) {
        case kMySql:
            return "MYSQL";
        case kPostgreSql:
            return "POSTGRESQL";
        case kSqlite:
            return "SQLITE";
        default:
            return "SQLSERVER";
    }
}

ServerSettings ParseServerSettings(std::string_view ini_text) {
    // The reader splits lines at CR LF; a file edited on Linux may end them with LF alone.
    std::string text;
    text.reserve(ini_text.size());
    for (size_t i = 0; i < ini_text.size(); ++i) {
        // A CR is inserted only before an LF that lacks one, so CR LF lines stay as they are and
        // "a\nb" becomes "a\r\nb".
        if (ini_text[i] == '\n' && (i == 0 || ini_text[i - 1] != '\r')) text += '\r';
        text += ini_text[i];
    }
    ServerSettings s;
    // An empty or missing Instance Name keeps the default instance.
    if (std::string name = Value(text, "Instance", "Name"); !name.empty()) s.InstanceName = name;
    // Refers to the field itself, so every later key is read from the section named by the
    // instance.
    const std::string& sec = s.InstanceName;
    s.DbUnico = platform::IEquals(Value(text, sec, "DbUnico"), "Y");
    s.CodiceStudio = DecodeStoredValue(Value(text, sec, "CodiceStudio"));
    s.TipoSql = ParseTipoSql(Value(text, sec, "TipoSql"));
    s.MachineName = Value(text, sec, "MachineName");
    s.IntegratedAuth = platform::IEquals(Value(text, sec, "IntegratedAuth"), "Y");
    std::string user;
    // Only a present, non-empty SqlUser replaces the default "sa".
    if (ReadIniValueFromText(text, sec, "SqlUser", &user) && !user.empty()) s.SqlUser = user;
    s.SqlPwd = DecodeStoredValue(Value(text, sec, "SqlPwd"));
    return s;
}

std::string DecodeStoredValue(std::string_view stored) {
    if (stored.empty() || stored.front() != kStoredValueMarker ||
        stored.back() != kStoredValueMarker)
        return std::string(stored);
    // Two markers plus the two-character header need at least four characters.
    if (stored.size() < 4) return "";
    const std::string_view body = stored.substr(1, stored.size() - 2);
    // The length is the header's nibble difference modulo 16, and the +16 keeps it non-negative:
    // nibbles 14 and 2 give (2 - 14 + 16) % 16 = 4.
    const size_t length = static_cast<size_t>((Nibble(body[1]) - Nibble(body[0]) + 16) % 16);
    // The body must hold the header and two carriers per byte; any filler after them is ignored.
    if (body.size() < 2 + 2 * length) return "";
    std::string clear;
    clear.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const int low = Nibble(body[2 + 2 * i]);
        const int high = Nibble(body[3 + 2 * i]);
        // Carriers 'A' and 'd' give 1 | (4 << 4) = 0x41.
        clear += static_cast<char>(low | (high << 4));
    }
    return clear;
}

std::optional<std::string> EncodeStoredValue(std::string_view clear) {
    // The header states the length only modulo 16, so 15 bytes is the most it can describe.
    if (clear.size() > kMaxStoredValueLength) return std::nullopt;
    std::mt19937 random(std::random_device{}());
    // A random starting nibble makes the same clear value encode differently each time; only its
    // difference to the second carrier matters.
    const int first = static_cast<int>(random() % 16);
    std::string out(1, kStoredValueMarker);
    out += Carrier(first, random);
    out += Carrier((first + static_cast<int>(clear.size())) % 16, random);
    for (char c : clear) {
        const auto byte = static_cast<unsigned char>(c);
        out += Carrier(byte & 0x0F, random);
        out += Carrier(byte >> 4, random);
    }
    while (out.size() < kEncodedLength - 1) out += Carrier(static_cast<int>(random()), random);
    out += kStoredValueMarker;
    return out;
}

std::string ServerConfigFolder(std::string_view archive_drive, std::string_view complete_path) {
    const std::string whole = std::string(archive_drive) + std::string(complete_path);
    // The search starts at index 3 to skip a root such as "C:\". For "C:\STUDIO\BIL" the first
    // backslash from there is at index 9, giving "C:\STUDIO\".
    const size_t cut = whole.size() > 3 ? whole.find('\\', 3) : std::string::npos;
    if (cut != std::string::npos) return whole.substr(0, cut + 1);
    // Without a deeper backslash the whole path is the folder, with a trailing backslash added
    // unless it is empty or already ends in one.
    return whole.empty() || whole.back() == '\\' ? whole : whole + "\\";
}

const std::string& ServerConfigText(const std::string& win_path, bool* found) {
    SqlState& s = SqlGlobals();
    // Only the first call reads. Later calls return the held text whatever win_path they pass,
    // until ResetSqlState.
    if (!s.server_config_text) {
        std::string text;
        // Any nonzero result from ReadWholeFile counts as a missing file and holds the empty text.
        s.server_config_found = platform::ReadWholeFile(win_path, &text) == 0;
        s.server_config_text = s.server_config_found ? text : "";
    }
    *found = s.server_config_found;
    // The reference points into the process-wide state and becomes stale when ResetSqlState
    // replaces it.
    return *s.server_config_text;
}

}  // namespace ctb
