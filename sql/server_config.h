// The firm's database server configuration, ServerConfig.ini: which back end holds the
// archives and how to reach it. The file lies in the first-level folder of the archives and is
// read once per process. "SqlPwd" and "CodiceStudio" may be stored encoded (below).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ctb {

// Back end kinds, as TipoSql numbers them.
enum TipoSqlKind : int16_t {
    kSqlServer = 0,
    kMySql = 1,
    kPostgreSql = 2,
    kSqlite = 3,  // the embedded default: one NAME.sqlite file per database beside the file
};

inline constexpr std::string_view kServerConfigFile = "ServerConfig.ini";
inline constexpr std::string_view kDefaultInstance = "NERVASTUDIO";

struct ServerSettings {
    std::string InstanceName{kDefaultInstance};  // also the section of the keys below
    bool DbUnico = false;
    std::string CodiceStudio;  // decoded
    int16_t TipoSql = kSqlServer;
    std::string MachineName;
    bool IntegratedAuth = false;
    std::string SqlUser = "sa";
    std::string SqlPwd;  // decoded
};

// "SQLSERVER" or empty: 0, "MYSQL": 1, "POSTGRESQL": 2, "SQLITE": 3, any case; others 0.
int16_t ParseTipoSql(std::string_view text);
// The name of a kind as the file writes it.
std::string TipoSqlName(int16_t tipo);

// Reads the settings from the file's text (section and key names ignoring case, values
// trimmed). Lines may end with CR LF or LF alone.
ServerSettings ParseServerSettings(std::string_view ini_text);

// Stored values. An encoded value is the marker, a two-character header whose low four bits
// differ by the clear length (modulo 16), two characters per clear byte (low four bits of the
// first: the byte's low half; of the second: its high half), filler up to a fixed length, and
// the marker again. Carriers and filler are drawn at random from "@A..O" and "`a..o", so the
// encoded text never holds ';', '=', quotes or blanks. This keeps a password out of plain
// sight in the file; it is not encryption: the file itself must be readable only by the
// firm's users.
inline constexpr char kStoredValueMarker = '~';
inline constexpr size_t kMaxStoredValueLength = 15;
inline constexpr size_t kEncodedLength = 2 + 2 + 2 * kMaxStoredValueLength;

// A value without the marker at both ends is clear text and comes back unchanged; any fault
// in an encoded value gives the empty text.
std::string DecodeStoredValue(std::string_view stored);
// The encoded form of at most 15 bytes; nullopt for a longer value.
std::optional<std::string> EncodeStoredValue(std::string_view clear);

// The folder of ServerConfig.ini for a program's archive drive and path: the two joined and
// cut after the first "\" from the fourth character on ("C:" + "\STUDIO\BIL" -> "C:\STUDIO\").
std::string ServerConfigFolder(std::string_view archive_drive, std::string_view complete_path);

// The file's text, read on the first call of the process and held from then on (also when the
// file is missing: then *found is false and the text empty).
const std::string& ServerConfigText(const std::string& win_path, bool* found);

}  // namespace ctb
