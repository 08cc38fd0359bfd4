/*
 * Checks how server settings are read from the configuration text, how stored values are encoded
 * and decoded, and how the folder holding the file is derived. `ParseServerSettings` picks the
 * section named by `[Instance]` and decodes `SqlPwd` through `DecodeStoredValue`.
 * `EncodeStoredValue` is the inverse, with a fixed output length and a 15-byte limit.
 */
#include <gtest/gtest.h>

#include "sql/server_config.h"

namespace ctb {
namespace {

// Matching ignores case, and an empty or unknown name falls back to SQL Server.
TEST(ServerConfigTest, TipoSqlNames) {
    const struct {
        const char* text;
        int16_t tipo;
    } cases[] = {{"", kSqlServer},    {"SQLSERVER", kSqlServer},
                 {"mysql", kMySql},   {"PostgreSql", kPostgreSql},
                 {"sqlite", kSqlite}, {"ORACLE", kSqlServer}};
    for (const auto& c : cases) EXPECT_EQ(ParseTipoSql(c.text), c.tipo) << c.text;
}

// Empty text gives the defaults. In the second text, `name = SQL2` selects section `[sql2]`. The
// `MachineName` in `[NERVASTUDIO]` is ignored, and section names, keys and `y`/`Y` flags match in
// any case. Values are trimmed and `SqlPwd` is decoded.
TEST(ServerConfigTest, SettingsWithDefaultsAndLineEnds) {
    const ServerSettings none = ParseServerSettings("");
    EXPECT_EQ(none.InstanceName, "NERVASTUDIO");
    EXPECT_EQ(none.SqlUser, "sa");
    EXPECT_EQ(none.TipoSql, kSqlServer);
    EXPECT_FALSE(none.DbUnico);

    // Keys of the instance's own section, any case; LF line ends as a Linux editor leaves them.
    const ServerSettings s = ParseServerSettings(
        "[instance]\nname = SQL2\n[NERVASTUDIO]\nMachineName=wrong\n[sql2]\n"
        "machinename = db.studio \nDBUNICO=y\nTipoSql=\nIntegratedAuth=Y\nSqlUser=admin\n"
        "SqlPwd=~@BAFBF~\nCodiceStudio=0042\n");
    EXPECT_EQ(s.InstanceName, "SQL2");
    EXPECT_EQ(s.MachineName, "db.studio");
    EXPECT_TRUE(s.DbUnico);
    EXPECT_EQ(s.TipoSql, kSqlServer);  // empty TipoSql is SQL Server
    EXPECT_TRUE(s.IntegratedAuth);
    EXPECT_EQ(s.SqlUser, "admin");
    EXPECT_EQ(s.SqlPwd, "ab");
    EXPECT_EQ(s.CodiceStudio, "0042");
}

TEST(ServerConfigTest, DecodingFollowsTheStoredLayout) {
    const struct {
        const char* stored;
        const char* clear;
    } cases[] = {
        {"plain", "plain"},     // no markers: clear text
        {"~plain", "~plain"},   // one marker only: clear text
        {"", ""},               //
        {"~@BAFBF~", "ab"},     // header 0 and 2: two bytes, 0x61 and 0x62
        {"~OAAFBFxyz~", "ab"},  // header 15 and 1: (1 - 15) mod 16 = 2; filler ignored
        {"~@@~", ""},           // length 0
        {"~@EAF~", ""},         // says 5 bytes, carries 1: a fault gives the empty text
        {"~~", ""},             // too short
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeStoredValue(c.stored), c.clear) << c.stored;
}

// Every encoding has length `kEncodedLength` and markers at both ends, and contains no `;`, `=`,
// quote, space or backslash. It can therefore sit unquoted in the ini file and in a connection
// string.
TEST(ServerConfigTest, EncodingRoundTripsAndHidesTheValue) {
    const std::string values[] = {"", "a", "pass;word=\"x\"", std::string("\xE8\xE0\x80 1", 5),
                                  "123456789012345"};
    for (const std::string& v : values) {
        const std::optional<std::string> enc = EncodeStoredValue(v);
        ASSERT_TRUE(enc) << v;
        EXPECT_EQ(enc->size(), kEncodedLength);
        EXPECT_EQ(enc->front(), kStoredValueMarker);
        EXPECT_EQ(enc->back(), kStoredValueMarker);
        EXPECT_EQ(enc->find_first_of(";=\"' \\"), std::string::npos) << *enc;
        // Values of one or two bytes are skipped, since they could appear in the encoded text by
        // chance.
        if (v.size() > 2) {
            EXPECT_EQ(enc->find(v), std::string::npos);
        }
        EXPECT_EQ(DecodeStoredValue(*enc), v);
    }
    // Sixteen bytes is one past the 15-byte limit, so the encoding gives no value.
    EXPECT_FALSE(EncodeStoredValue("1234567890123456"));
}

// The folder is the drive plus the first path component, ending in a backslash. For a network
// root, the result is the server part alone, and an empty path gives the drive's root.
TEST(ServerConfigTest, FolderOfTheFile) {
    EXPECT_EQ(ServerConfigFolder("C:", "\\STUDIO\\BIL"), "C:\\STUDIO\\");
    EXPECT_EQ(ServerConfigFolder("C:", "\\STUDIO"), "C:\\STUDIO\\");
    EXPECT_EQ(ServerConfigFolder("\\\\SERVER\\C", "\\STUDIO\\BIL"), "\\\\SERVER\\");
    EXPECT_EQ(ServerConfigFolder("C:", ""), "C:\\");
}

}  // namespace
}  // namespace ctb
