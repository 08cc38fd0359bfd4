// The shared tables database of the embedded default, and what the direct database access
// needs to reach it: the ODBC driver map in the machine profile folder and the back end of
// ServerConfig.ini.
#include "platform/env.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/odbc_env.h"
#include "platform/profile.h"
#include "platform/sharing.h"
#include "platform/text.h"
#include "sql/archive_server.h"
#include "sql/connection_string.h"
#include "sql/lookups.h"
#include "sql/odbc.h"
#include "sql/recordset.h"
#include "sql/server_config.h"
#include "sql/shared_tables.h"
#include "tools/install_steps.h"

namespace ctb::tools {
namespace {

// A firm database new on the server has none of the shared tables, and every look-up of the
// firm would find nothing: they are loaded from the shipped data. A database that already
// holds any of them keeps its own.
bool LoadServerSharedTables(const ServerSettings& settings, const std::string& data_dir,
                            std::vector<std::string>* created, std::string* error) {
    if (platform::FindOdbcDriverLibrary("psqlodbcw.so").empty()) {
        *error = "the PostgreSQL ODBC driver (Debian package odbc-postgresql) is not installed";
        return false;
    }
    ConnectionInputs in;
    in.TipoSql = settings.TipoSql;
    in.Server = ServerName(settings.MachineName, "0");
    in.User = settings.SqlUser;
    in.Password = settings.SqlPwd;
    in.FirmDatabase = FirmDatabaseName(settings.CodiceStudio);
    OdbcConnection db;
    OdbcError e;
    if (!db.Open(OdbcConnectionString(in), &e)) {
        *error = "the firm database does not answer the direct database access: " +
                 platform::Cp1252ToUtf8(e.description);
        return false;
    }
    for (const char* table : {"T160Comuni", "T149Nazioni", "T125CodiciAttivita2008"}) {
        Recordset rows;
        if (db.Query(std::string("SELECT COUNT(*) FROM ") + table, {}, &rows, &e)) return true;
    }
    if (!LoadSharedTables(db, data_dir, nullptr, error)) return false;
    created->push_back("shared tables in database " + in.FirmDatabase + " on " +
                       settings.MachineName);
    return true;
}

// Names the PostgreSQL server of the archives in ServerConfig.ini (the password encoded) and
// checks that the firm database answers, making the archives' schema in it.
bool ConfigureArchiveServer(const InstallContext& ctx, const std::string& path,
                            platform::IniText* ini, const std::string& instance, int16_t* tipo,
                            std::vector<std::string>* created, std::string* error) {
    const ArchiveOptions& a = ctx.options.archives;
    // A server without instances: the direct database access reaches MachineName as it is.
    (void)instance;
    ini->Set("Instance", "Name", "0");
    const std::string section = "0";
    const std::optional<std::string> password = EncodeStoredValue(a.password);
    if (!password) {
        *error = "the server password is longer than " + std::to_string(kMaxStoredValueLength) +
                 " characters and cannot be stored";
        return false;
    }
    ini->Set(section, "TipoSql", TipoSqlName(kPostgreSql));
    ini->Set(section, "DbUnico", "N");
    ini->Set(section, "MachineName", a.server);
    ini->Set(section, "SqlUser", a.user);
    ini->Set(section, "SqlPwd", *password);
    ini->Set(section, "CodiceStudio", a.firm);
    const ServerSettings settings = ParseServerSettings(ini->Serialize());
    recordmgr::PgServer server;
    if (!ArchiveServerOf(settings, &server, error)) return false;
    const auto bridge = recordmgr::CreatePostgresBridge(nullptr, server);
    bridge->SetPartialNameDB("cvstudio");
    if (bridge->Initialize(ctx.root_path, "BIL", "TCO") != 0) {
        *error = "the archives' server does not answer: " + bridge->TextERRORSQL();
        return false;
    }
    bridge->Dispose();
    if (!LoadServerSharedTables(settings, ctx.options.data_dir, created, error)) return false;
    if (int err = platform::WriteWholeFile(path, ini->Serialize())) {
        *error = "cannot write " + path + ": " + platform::ErrorText(err);
        return false;
    }
    created->push_back(path);
    created->push_back("schema cvstudio of database " + server.database + " on " + server.host);
    *tipo = kPostgreSql;
    return true;
}

// Gives ServerConfig.ini the embedded default unless it already names a back end (or the
// archives go to a server); returns the back end in use.
bool ConfigureBackEnd(const InstallContext& ctx, int16_t* tipo, std::vector<std::string>* created,
                      std::string* error) {
    const std::string path = ctx.root_path + "\\" + std::string(kServerConfigFile);
    std::string text;
    platform::ReadWholeFile(path, &text);
    platform::IniText ini = platform::IniText::Parse(text);
    std::string instance = ini.Get("Instance", "Name").value_or("");
    if (instance.empty()) {
        instance = kDefaultInstance;
        ini.Set("Instance", "Name", instance);
    }
    const ArchiveOptions& a = ctx.options.archives;
    if (a.postgresql)
        return ConfigureArchiveServer(ctx, path, &ini, instance, tipo, created, error);
    if (const auto set = ini.Get(instance, "TipoSql")) {
        *tipo = ParseTipoSql(*set);
        return true;
    }
    ini.Set(instance, "TipoSql", TipoSqlName(kSqlite));
    ini.Set(instance, "DbUnico", "N");
    if (int err = platform::WriteWholeSecretFile(path, ini.Serialize())) {
        *error = "cannot write " + path + ": " + platform::ErrorText(err);
        return false;
    }
    created->push_back(path);
    *tipo = kSqlite;
    return true;
}

// Builds the database in a new file and puts it in place only when complete.
bool CreateSharedTablesFile(const std::string& target, const std::string& data_dir,
                            std::string* error) {
    const std::string building = target + ".new";
    platform::CurrentEnv()->RemoveFile(building);
    // Made here so that it has the shared folder's mode; the driver fills the empty file.
    if (int err = platform::PrepareFile(building, platform::FileAccess::kShared)) {
        *error = "cannot create " + building + ": " + platform::ErrorText(err);
        return false;
    }
    SharedTableCounts counts;
    {
        OdbcConnection db;
        OdbcError e;
        if (!db.Open(SqliteConnectionString(building, true), &e)) {
            *error = "cannot create " + building + ": " + platform::Cp1252ToUtf8(e.description);
            return false;
        }
        if (!LoadSharedTables(db, data_dir, &counts, error)) {
            db.Close();
            platform::CurrentEnv()->RemoveFile(building);
            return false;
        }
    }
    if (int err = platform::CurrentEnv()->RenameFile(building, target)) {
        platform::CurrentEnv()->RemoveFile(building);
        *error = "cannot put " + target + " in place: " + platform::ErrorText(err);
        return false;
    }
    return true;
}

}  // namespace

bool InstallSharedTables(const InstallContext& ctx, std::vector<std::string>* created,
                         std::string* error) {
    const std::string home = platform::HomeFolder();
    if (int err = platform::WriteOdbcDriverMap(home)) {
        *error = "cannot write " + home + "/odbcinst.ini: " + platform::ErrorText(err);
        return false;
    }
    created->push_back(home + "/odbcinst.ini");
    int16_t tipo = kSqlServer;
    if (!ConfigureBackEnd(ctx, &tipo, created, error)) return false;
    if (tipo != kSqlite) return true;  // a server's shared tables are the firm's own

    const std::string win = ctx.root_path + "\\" + std::string(kSharedTablesCatalog) + ".sqlite";
    const std::optional<std::string> target = platform::ToNative(win);
    if (!target) {
        *error = "the drive of " + win + " is not mapped";
        return false;
    }
    if (platform::IsFile(win) && !ctx.options.force) return true;
    if (platform::FindOdbcDriverLibrary("libsqlite3odbc.so").empty()) {
        *error = "the SQLite ODBC driver (Debian package libsqliteodbc) is not installed";
        return false;
    }
    if (!CreateSharedTablesFile(*target, ctx.options.data_dir, error)) return false;
    created->push_back(win);
    return true;
}

}  // namespace ctb::tools
