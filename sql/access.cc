#include "sql/access.h"

#include <unordered_set>

#include "env/messages.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "sql/state.h"

namespace ctb {
namespace {

constexpr const char* kConnectStep = "connessione database";
constexpr const char* kQueryStep = "esecuzione query";

std::string ErrorText(const OdbcError& e) {
    return std::to_string(e.number) + " " + e.description;
}

// The neutral value of a null by field type; false when the type has none.
bool NeutralValue(int16_t type, ColumnValue* value) {
    switch (type) {
        case adInteger:
            *value = int64_t{0};
            return true;
        case adNumeric:
            *value = 0.0;
            return true;
        case adBoolean:
        case adTinyInt:
            *value = false;
            return true;
        case adBinary:
            return true;  // stays null
        case adDBTimeStamp:
            *value = DateTime{};
            return true;
        case adVarChar:
        case adVarWChar:
            *value = std::string();
            return true;
        default:
            return false;
    }
}

// A copy without the fields whose name repeats an earlier one (ignoring case).
Recordset WithoutRepeatedNames(const Recordset& rs) {
    Recordset copy;
    std::vector<size_t> kept;
    std::unordered_set<std::string> seen;
    for (size_t i = 0; i < rs.Fields().size(); ++i) {
        if (!seen.insert(platform::Upper(rs.Fields()[i].Name)).second) continue;
        kept.push_back(i);
        copy.AppendField(rs.Fields()[i]);
    }
    for (size_t r = 0; r < rs.RecordCount(); ++r) {
        std::vector<ColumnValue> row;
        row.reserve(kept.size());
        for (size_t i : kept) row.push_back(rs.At(r, i));
        copy.AppendRow(std::move(row));
    }
    copy.MoveFirst();
    return copy;
}

// Device and inode of a native file; false when it cannot be read.
bool FileIdentity(const std::string& native, uint64_t* device, uint64_t* inode) {
    platform::FileInfo info;
    if (platform::CurrentEnv()->Stat(native, &info) != 0 || !info.exists) return false;
    *device = info.device;
    *inode = info.inode;
    return true;
}

// Whether a kept connection can serve the next query: a SQLite connection only while its file
// is still the one it opened (a connection to a replaced file would read the old one).
bool StillServes(const PooledConnection& kept) {
    if (!kept.connection->IsOpen()) return false;
    if (kept.sqlite_file.empty()) return true;
    uint64_t device = 0, inode = 0;
    return FileIdentity(kept.sqlite_file, &device, &inode) && device == kept.device &&
           inode == kept.inode;
}

// The connection kept for `odbc_string`, opened when none can serve; nullptr (error filled)
// when it cannot be opened. *fresh: opened by this call.
OdbcConnection* PooledConnectionFor(const std::string& odbc_string, const std::string& sqlite_file,
                                    bool* fresh, OdbcError* error) {
    SqlState& state = SqlGlobals();
    if (auto it = state.connections.find(odbc_string); it != state.connections.end()) {
        if (StillServes(it->second)) {
            *fresh = false;
            return it->second.connection.get();
        }
        state.connections.erase(it);
    }
    *fresh = true;
    PooledConnection kept;
    kept.sqlite_file = sqlite_file;
    // Read before the open: a file replaced in between is then seen as changed at the next
    // query (one needless reopen), never the other way round.
    if (!sqlite_file.empty()) FileIdentity(sqlite_file, &kept.device, &kept.inode);
    kept.connection = std::make_unique<OdbcConnection>();
    if (!kept.connection->Open(odbc_string, error)) return nullptr;
    ++state.connections_opened;
    RegisterClosingStep(kCloseRecordManager, "connessioni database", CloseSqlConnections);
    return state.connections.emplace(odbc_string, std::move(kept)).first->second.connection.get();
}

}  // namespace

void SetProgramLocator(ProgramLocator locator) {
    SqlGlobals().program_locator = std::move(locator);
}

ProgramLocation LocateProgram(int32_t key, int32_t year) {
    const ProgramLocator& locator = SqlGlobals().program_locator;
    return locator ? locator(key, year) : DefaultProgramLocation(key, year);
}

ProgramLocation DefaultProgramLocation(int32_t, int32_t) {
    ProgramLocation loc;
    loc.Name = "ctb2bil";
    loc.ArchiveDrive = CurrentUserInfo().ProgramDrive;
    if (loc.ArchiveDrive.empty())
        loc.ArchiveDrive = platform::DriveOf(platform::Profile().current_directory);
    const std::string root =
        ReadRegistryValue(platform::RegRoot::LocalMachine, kRootPathKey, loc.ArchiveDrive);
    loc.CompletePath = root.empty() ? "" : "\\" + root;
    return loc;
}

std::string ServerConfigPath(int32_t key, int32_t year) {
    const ProgramLocation loc = LocateProgram(key, year);
    return ServerConfigFolder(loc.ArchiveDrive, loc.CompletePath) + std::string(kServerConfigFile);
}

void ClsAccessoAdo::SetApplication(int32_t program_key, int32_t year) {
    program_key_ = program_key;
    year_ = year;
    const ProgramLocation loc = LocateProgram(program_key, year);
    object_name_ = loc.Name;
    config_path_ =
        ServerConfigFolder(loc.ArchiveDrive, loc.CompletePath) + std::string(kServerConfigFile);
    application_set_ = true;
    built_ = false;
    BuildConnectionString("");
}

bool ClsAccessoAdo::BuildConnectionString(std::string_view catalog) {
    if (!application_set_) {
        ShowMessage(95201);
        return false;
    }
    // Built once per catalogue: a caller naming another database gets a string for it.
    const std::string wanted =
        catalog.empty() ? DefaultCatalog(program_key_) : std::string(catalog);
    if (built_ && built_catalog_ == wanted) return true;
    if (!built_) {
        bool found = false;
        const std::string& text = ServerConfigText(config_path_, &found);
        if (!found || platform::Trim(text).empty()) ShowMessage(95199, object_name_, config_path_);
        settings_ = ParseServerSettings(text);
        if (ServerBackEnd() && settings_.MachineName.empty())
            ShowMessage(95202, object_name_, config_path_, settings_.InstanceName);
    }
    ConnectionInputs in;
    in.TipoSql = settings_.TipoSql;
    if (ServerBackEnd()) {
        if (!settings_.MachineName.empty())
            in.Server = ServerName(settings_.MachineName, settings_.InstanceName);
        in.IntegratedAuth = settings_.IntegratedAuth;
        in.User = settings_.SqlUser;
        in.Password = settings_.SqlPwd;
        in.Catalog = wanted;
        in.FirmDatabase = FirmDatabaseName(settings_.CodiceStudio);
    } else {
        // One file per database beside ServerConfig.ini; with DbUnico the firm's database.
        const std::string name =
            settings_.DbUnico || wanted.empty() ? FirmDatabaseName(settings_.CodiceStudio) : wanted;
        const size_t cut = config_path_.rfind('\\');
        const std::string win = config_path_.substr(0, cut + 1) + name + ".sqlite";
        in.SqliteFile = platform::ToNative(win).value_or(win);
    }
    inputs_ = std::move(in);
    connection_string_ = ConnectionString(inputs_);
    odbc_string_ = OdbcConnectionString(inputs_);
    built_ = true;
    built_catalog_ = wanted;
    return true;
}

std::optional<Recordset> ClsAccessoAdo::EseguiQuery(std::string_view sql, bool replace_null,
                                                    std::string_view catalog,
                                                    const std::vector<SqlParam>& params) {
    if (!BuildConnectionString(catalog)) return std::nullopt;
    // Without a server name (already reported) a driver would pick a default host instead.
    if (ServerBackEnd() && inputs_.Server.empty()) return std::nullopt;
    const auto shown = [this] {
        return OdbcConnectionString(MaskedInputs(inputs_, settings_.CodiceStudio));
    };
    const std::string sqlite_file = ServerBackEnd() ? "" : inputs_.SqliteFile;
    Recordset rs;
    for (;;) {
        OdbcError error;
        bool fresh = false;
        OdbcConnection* db = PooledConnectionFor(odbc_string_, sqlite_file, &fresh, &error);
        if (db == nullptr) {
            ShowMessage(95193, object_name_, kConnectStep, ErrorText(error), shown());
            return std::nullopt;
        }
        if (db->Query(sql, params, &rs, &error)) break;
        const bool lost = db->Lost(error);
        if (lost) SqlGlobals().connections.erase(odbc_string_);
        // A kept connection that lost its link says nothing about the query: once more on a
        // new connection, whose failure is then reported.
        if (lost && !fresh) continue;
        ShowMessage(95197, object_name_, kQueryStep, ErrorText(error), shown());
        return std::nullopt;
    }
    if (replace_null) ReplaceDbNull(rs);
    return rs;
}

bool ClsAccessoAdo::ConnectionAlreadyOpen() const {
    const auto& kept = SqlGlobals().connections;
    const auto it = built_ ? kept.find(odbc_string_) : kept.end();
    return it != kept.end() && it->second.connection->IsOpen();
}

std::string ClsAccessoAdo::PrepareTable(std::string_view database, std::string_view table) const {
    if (settings_.TipoSql == kSqlServer && !settings_.DbUnico)
        return "[" + std::string(database) + "].." + std::string(table);
    return std::string(table);
}

void ClsAccessoAdo::ReplaceDbNull(Recordset& rs) const {
    if (settings_.TipoSql == kPostgreSql) rs = WithoutRepeatedNames(rs);
    const auto& fields = rs.Fields();
    for (size_t r = 0; r < rs.RecordCount(); ++r) {
        for (size_t f = 0; f < fields.size(); ++f) {
            ColumnValue& v = rs.At(r, f);
            if (IsNull(v)) {
                if (!NeutralValue(fields[f].Type, &v))
                    ShowMessage(95129,
                                fields[f].Name + " (" + std::to_string(fields[f].Type) + ")");
            } else if (settings_.TipoSql == kMySql && fields[f].Type == adTinyInt) {
                if (const auto* n = std::get_if<int64_t>(&v)) v = *n != 0;
            }
        }
    }
    rs.MoveFirst();
}

}  // namespace ctb
