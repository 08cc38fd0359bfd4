/*
 * Administers the user store, a SQLite database that LocateStore finds under the data folder.
 * CreateStore creates the store and saves a digest of a six-digit access code; WriteAccessCode
 * writes the plain code to its own file. Every other operation opens the store through
 * OpenChecked, which refuses a store whose saved digest does not match the code given. Writes run
 * in a WriteTxn, with programs upserted by code and users looked up by number or name. Each
 * failure fills *error, with its own message or, through Failed, the database's error text, and
 * returns false or nullopt.
 */
#include "usermgmt/admin.h"

#include <sodium.h>

#include <fmt/format.h>

#include <charconv>
#include <memory>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/text.h"
#include "usermgmt/component.h"
#include "usermgmt/db.h"
#include "usermgmt/password.h"
#include "usermgmt/rows.h"

namespace ctb::usermgmt {
namespace {

// Returns the opened store, owned by the caller, only when the file exists, can be read and
// matches the access code. The file check comes before Db::Open, so a missing store gets its own
// message with the hint to run init. A read failure and a wrong code give different messages.
std::unique_ptr<Db> OpenChecked(std::string_view data_folder, std::string_view access_code,
                                std::string* error) {
    StoreFiles files;
    if (!LocateStore(data_folder, &files, error)) return nullptr;
    if (!platform::IsFile(files.folder + "\\UTENTI.sqlite")) {
        *error = "no user store in " + files.folder + " (run ctb2bil-admin init)";
        return nullptr;
    }
    auto db = Db::Open(files.database, false, error);
    if (!db) return nullptr;
    bool matches = false;
    std::string failure;
    if (!CheckAccessCode(*db, access_code, &matches, &failure)) {
        *error = "cannot read the user store " + files.database + ": " + failure;
        return nullptr;
    }
    if (!matches) {
        *error = "the access code of the installation does not open the user store";
        return nullptr;
    }
    return db;
}

// Copies the database's current error text into *error and returns false, so a call site can end
// with `return Failed(...)` or `return txn.Commit() || Failed(...)`.
bool Failed(const Db& db, std::string* error) {
    *error = db.ErrorText();
    return false;
}

// The user's row id, by number or by name.
std::optional<int64_t> FindUser(const Db& db, std::string_view user) {
    // A string that parses whole as an int, such as "12", is looked up by number; "12a" or "Ann"
    // fails the full-length check and is looked up by name, so a name made only of digits is never
    // found by name.
    int number = 0;
    const auto [end, ec] = std::from_chars(user.data(), user.data() + user.size(), number);
    const bool by_number = ec == std::errc() && end == user.data() + user.size();
    Stmt s(db, by_number ? "SELECT id FROM users WHERE number = ?"
                         : "SELECT id FROM users WHERE name = ?");
    if (by_number)
        s.Bind(1, number);
    else
        s.Bind(1, user);
    // No matching row gives nullopt.
    if (!s.Row()) return std::nullopt;
    return s.Int(0);
}

// Maps a field name given to SetProgramField onto a column of programs; the column text from these
// tables is formatted into the UPDATE statement.
struct TextField {
    const char* name;
    const char* column;
};
const TextField kTextFields[] = {
    {"name", "name"},
    {"drive", "drive"},
    {"archive-drive", "archive_drive"},
    {"dati-drive", "dati_drive"},
    {"complete-path", "complete_path"},
    {"file-name", "file_name"},
    {"icon", "icon"},
};
// Columns that SetProgramField fills with an integer parsed from the value instead of the text.
const TextField kNumberFields[] = {
    {"cat-lenght", "cat_lenght"},
    {"external", "external"},
    {"enabled", "enabled"},
};

}  // namespace

std::string NewAccessCode() {
    // Empty string when libsodium cannot initialise.
    if (sodium_init() < 0) return "";
    // randombytes_uniform gives 0..999999, zero-padded to six digits, so 42 becomes "000042".
    return fmt::format("{:06}", randombytes_uniform(1000000));
}

bool CreateStore(std::string_view data_folder, std::string_view access_code, std::string* error) {
    // Anything but exactly six ASCII digits is rejected before the disk is touched.
    if (access_code.size() != 6 ||
        access_code.find_first_not_of("0123456789") != std::string_view::npos) {
        *error = "the access code must be six decimal digits";
        return false;
    }
    StoreFiles files;
    if (!LocateStore(data_folder, &files, error)) return false;
    // An existing store is not created again: the call succeeds only when the given code opens it.
    if (platform::IsFile(files.folder + "\\UTENTI.sqlite"))
        return OpenChecked(data_folder, access_code, error) != nullptr;
    if (int err = platform::CreateFolders(files.folder)) {
        *error = "cannot create " + files.folder + ": " + platform::ErrorText(err);
        return false;
    }
    auto db = Db::Open(files.database, true, error);
    if (!db) return false;
    WriteTxn txn(*db);
    Stmt s(*db, "INSERT INTO settings(name, value) VALUES('access_code', ?)");
    // Only the digest of the code is stored, under the settings name 'access_code'. The
    // transaction, the insert and the commit are checked in one chain, and the first to fail
    // reports the database error.
    if (!txn.ok() || !s.Bind(1, AccessCodeDigest(access_code)).Run() || !txn.Commit())
        return Failed(*db, error);
    return true;
}

bool WriteAccessCode(std::string_view data_folder, std::string_view access_code,
                     std::string* error) {
    StoreFiles files;
    if (!LocateStore(data_folder, &files, error)) return false;
    // The code itself, plus a newline, goes to the store's access_code file; nothing here checks
    // it against the store.
    if (int err = platform::CurrentEnv()->WriteSecretFile(files.access_code,
                                                          std::string(access_code) + "\n")) {
        *error = "cannot write " + files.access_code + ": " + platform::ErrorText(err);
        return false;
    }
    return true;
}

bool PutProgram(std::string_view data_folder, std::string_view access_code, const Program& p,
                std::string* error) {
    auto db = OpenChecked(data_folder, access_code, error);
    if (!db) return false;
    WriteTxn txn(*db);
    // Upsert keyed on code: on a conflict every other column is overwritten, while id keeps its
    // stored value.
    Stmt s(*db,
           "INSERT INTO programs(id, code, key, year, name, cat_lenght, icon, dati_drive, drive, "
           "archive_drive, complete_path, file_name, external, enabled) "
           "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(code) DO UPDATE SET "
           "key=excluded.key, year=excluded.year, name=excluded.name, "
           "cat_lenght=excluded.cat_lenght, icon=excluded.icon, dati_drive=excluded.dati_drive, "
           "drive=excluded.drive, archive_drive=excluded.archive_drive, "
           "complete_path=excluded.complete_path, file_name=excluded.file_name, "
           "external=excluded.external, enabled=excluded.enabled");
    // A non-positive Id is bound as NULL.
    if (p.Id > 0)
        s.Bind(1, p.Id);
    else
        s.BindNull(1);
    s.Bind(2, p.Code()).Bind(3, p.Key).Bind(4, p.Year).Bind(5, p.name).Bind(6, p.CatLenght);
    s.Bind(7, p.Icon16x16).Bind(8, p.DatiDrive).Bind(9, p.Drive).Bind(10, p.ArchiveDrive);
    s.Bind(11, p.CompletePath).Bind(12, p.FileName).Bind(13, p.External ? 1 : 0);
    s.Bind(14, p.Enabled ? 1 : 0);
    if (!txn.ok() || !s.Run()) return Failed(*db, error);
    // Attributes find the program through a subquery on code, so they reach its row whether it was
    // just inserted or already existed. Attributes absent from p are not removed.
    for (const auto& [name, value] : p.attributes) {
        Stmt a(*db,
               "INSERT OR REPLACE INTO program_attributes(program_id, name, value) "
               "SELECT id, ?, ? FROM programs WHERE code = ?");
        if (!a.Bind(1, name).Bind(2, value).Bind(3, p.Code()).Run()) return Failed(*db, error);
    }
    return txn.Commit() || Failed(*db, error);
}

std::optional<std::vector<Program>> ListPrograms(std::string_view data_folder,
                                                 std::string_view access_code, std::string* error) {
    auto db = OpenChecked(data_folder, access_code, error);
    if (!db) return std::nullopt;
    return ReadPrograms(*db, "");
}

bool SetProgramField(std::string_view data_folder, std::string_view access_code,
                     std::string_view code, std::string_view field, std::string_view value,
                     std::string* error) {
    auto db = OpenChecked(data_folder, access_code, error);
    if (!db) return false;
    // The program must exist before the transaction is opened.
    const auto program = ReadProgramByCode(*db, code);
    if (!program) {
        *error = "no program " + std::string(code) + " in the user store";
        return false;
    }
    WriteTxn txn(*db);
    if (!txn.ok()) return Failed(*db, error);
    // "attr:NAME" with a non-empty NAME edits that attribute: an empty value deletes it, any other
    // value is inserted or replaces it. "attr:" alone falls through and ends as an unknown field.
    if (field.rfind("attr:", 0) == 0 && field.size() > 5) {
        Stmt s(*db, value.empty()
                        ? "DELETE FROM program_attributes WHERE program_id = ? AND name = ?"
                        : "INSERT OR REPLACE INTO program_attributes(program_id, name, value) "
                          "VALUES(?, ?, ?)");
        s.Bind(1, program->Id).Bind(2, field.substr(5));
        // The delete has only two parameters, so the third is bound only for the insert.
        if (!value.empty()) s.Bind(3, value);
        if (!s.Run()) return Failed(*db, error);
        return txn.Commit() || Failed(*db, error);
    }
    // The first table entry whose name matches decides; each branch commits and returns.
    for (const TextField& f : kTextFields) {
        if (field != f.name) continue;
        Stmt s(*db, fmt::format("UPDATE programs SET {} = ? WHERE id = ?", f.column));
        if (!s.Bind(1, value).Bind(2, program->Id).Run()) return Failed(*db, error);
        return txn.Commit() || Failed(*db, error);
    }
    for (const TextField& f : kNumberFields) {
        if (field != f.name) continue;
        long long number = 0;
        // The whole value must parse as a long long: "12" passes, while "12x" or "" returns an
        // error before any write, with the transaction never committed.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (ec != std::errc() || end != value.data() + value.size()) {
            *error = std::string(field) + " takes a number, not '" + std::string(value) + "'";
            return false;
        }
        Stmt s(*db, fmt::format("UPDATE programs SET {} = ? WHERE id = ?", f.column));
        if (!s.Bind(1, number).Bind(2, program->Id).Run()) return Failed(*db, error);
        return txn.Commit() || Failed(*db, error);
    }
    *error = "unknown program field '" + std::string(field) + "'";
    return false;
}

bool AddUser(std::string_view data_folder, std::string_view access_code, const NewUser& wanted,
             std::string* error) {
    // Numbers from kFirstTempNumber upward belong to temporary users and are refused here.
    if (wanted.number < 1 || wanted.number >= kFirstTempNumber) {
        *error = fmt::format("user numbers run from 1 to {} (higher ones are temporary users)",
                             kFirstTempNumber - 1);
        return false;
    }
    // A blank name, or one containing "Temp#", is refused before the store is opened.
    if (platform::Trim(wanted.name).empty() || wanted.name.find("Temp#") != std::string::npos) {
        *error = "a user name must not be blank nor contain \"Temp#\"";
        return false;
    }
    auto db = OpenChecked(data_folder, access_code, error);
    if (!db) return false;
    WriteTxn txn(*db);
    Stmt s(*db, "INSERT INTO users(number, name, alias) VALUES(?, ?, ?)");
    if (!txn.ok()) return Failed(*db, error);
    // A failed insert reports the number and name along with the database's error text.
    if (!s.Bind(1, wanted.number).Bind(2, wanted.name).Bind(3, wanted.alias).Run()) {
        *error = "cannot add user " + std::to_string(wanted.number) + " " + wanted.name + ": " +
                 db->ErrorText();
        return false;
    }
    // last_insert_rowid on the same connection gives the row id of the user just inserted.
    Stmt id(*db, "SELECT last_insert_rowid()");
    id.Row();
    const int64_t user_id = id.Int(0);
    // An empty program list grants every program the store holds.
    if (wanted.programs.empty()) {
        Stmt all(*db, "INSERT INTO user_programs(user_id, program_id) SELECT ?, id FROM programs");
        if (!all.Bind(1, user_id).Run()) return Failed(*db, error);
    }
    // Each listed code must exist; one unknown code returns before the commit, so the user is not
    // added. INSERT OR IGNORE lets a repeated code pass without error.
    for (const std::string& code : wanted.programs) {
        const auto program = ReadProgramByCode(*db, code);
        if (!program) {
            *error = "no program " + code + " in the user store";
            return false;
        }
        Stmt g(*db, "INSERT OR IGNORE INTO user_programs(user_id, program_id) VALUES(?, ?)");
        if (!g.Bind(1, user_id).Bind(2, program->Id).Run()) return Failed(*db, error);
    }
    return txn.Commit() || Failed(*db, error);
}

bool SetUserPassword(std::string_view data_folder, std::string_view access_code,
                     std::string_view user, std::string_view password, std::string* error) {
    // An empty password is refused before the store is opened.
    if (password.empty()) {
        *error = "the password must not be empty";
        return false;
    }
    auto db = OpenChecked(data_folder, access_code, error);
    if (!db) return false;
    // Hashing happens before the transaction, so a libsodium failure writes nothing.
    const auto hash = HashPassword(password);
    if (!hash) {
        *error = "cannot hash the password (libsodium)";
        return false;
    }
    WriteTxn txn(*db);
    // The lookup runs inside the transaction; an unknown user returns without a commit.
    const auto id = FindUser(*db, user);
    if (!id) {
        *error = "no user " + std::string(user);
        return false;
    }
    Stmt s(*db, "UPDATE users SET password_hash = ? WHERE id = ?");
    if (!txn.ok() || !s.Bind(1, *hash).Bind(2, *id).Run()) return Failed(*db, error);
    return txn.Commit() || Failed(*db, error);
}

bool RemoveUser(std::string_view data_folder, std::string_view access_code, std::string_view user,
                std::string* error) {
    auto db = OpenChecked(data_folder, access_code, error);
    if (!db) return false;
    WriteTxn txn(*db);
    const auto id = FindUser(*db, user);
    if (!id) {
        *error = "no user " + std::string(user);
        return false;
    }
    // Only the users row is deleted here.
    Stmt s(*db, "DELETE FROM users WHERE id = ?");
    if (!txn.ok() || !s.Bind(1, *id).Run()) return Failed(*db, error);
    return txn.Commit() || Failed(*db, error);
}

std::optional<std::vector<UserListing>> ListUsers(std::string_view data_folder,
                                                  std::string_view access_code,
                                                  std::string* error) {
    auto db = OpenChecked(data_folder, access_code, error);
    if (!db) return std::nullopt;
    std::vector<UserListing> out;
    // The second column is 1 when the user has a password hash and 0 otherwise.
    Stmt s(*db, "SELECT number, password_hash IS NOT NULL FROM users ORDER BY number");
    while (s.Row()) {
        // ReadUser loads the full user by number; a user it cannot read is left out of the list
        // instead of failing the listing.
        auto user = ReadUser(*db, s.Int(0));
        if (user) out.push_back({std::move(*user), s.Int(1) != 0});
    }
    return out;
}

}  // namespace ctb::usermgmt
