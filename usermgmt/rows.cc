/*
 * Reads program and user rows from the store into the component's objects and splits program codes
 * into key and year. ReadPrograms is the one path that fills Program objects: ReadProgramByCode
 * and ReadUser first find ids and then pass a condition on p.id to it, so every program comes back
 * with its attributes. The maps built here use CodeLess, so codes and attribute names that differ
 * only in case count as one entry.
 */
#include "usermgmt/rows.h"

#include <cctype>
#include <string>

#include "platform/text.h"

namespace ctb::usermgmt {

// Upper-cases both sides on every comparison; is_transparent in the header lets maps be searched
// with a string_view without building a key.
bool CodeLess::operator()(std::string_view a, std::string_view b) const {
    return platform::Upper(a) < platform::Upper(b);
}

std::optional<std::string> Program::getAttribute(std::string_view attribute) const {
    const auto it = attributes.find(attribute);
    if (it == attributes.end()) return std::nullopt;
    return it->second;
}

std::vector<Program> ReadPrograms(const Db& db, std::string_view where,
                                  std::optional<int64_t> arg) {
    // Column order here fixes the indexes read below; adding a column means shifting every later
    // index.
    std::string sql =
        "SELECT p.id, p.key, p.year, p.name, p.cat_lenght, p.icon, p.dati_drive, p.drive, "
        "p.archive_drive, p.complete_path, p.file_name, p.external, p.enabled FROM programs p";
    if (!where.empty()) sql += " WHERE " + std::string(where);
    sql += " ORDER BY p.code";
    Stmt s(db, sql);
    // Without `arg`, a "?" in `where` stays unbound.
    if (arg) s.Bind(1, *arg);
    std::vector<Program> out;
    while (s.Row()) {
        Program p;
        p.Id = static_cast<int32_t>(s.Int(0));
        p.Key = s.Text(1);
        p.Year = s.Text(2);
        p.name = s.Text(3);
        p.CatLenght = static_cast<int32_t>(s.Int(4));
        p.Icon16x16 = s.Text(5);
        p.DatiDrive = s.Text(6);
        p.Drive = s.Text(7);
        p.ArchiveDrive = s.Text(8);
        p.CompletePath = s.Text(9);
        p.FileName = s.Text(10);
        p.External = s.Int(11) != 0;
        p.Enabled = s.Int(12) != 0;
        out.push_back(std::move(p));
    }
    // Attributes are read in a second pass, one statement per program, after the program rows have
    // all been read. Names equal but for case collapse into one entry, and the last one read wins.
    for (Program& p : out) {
        Stmt a(db, "SELECT name, value FROM program_attributes WHERE program_id = ?");
        a.Bind(1, p.Id);
        while (a.Row()) p.attributes[a.Text(0)] = a.Text(1);
    }
    return out;
}

std::optional<Program> ReadProgramByCode(const Db& db, std::string_view code) {
    // Only the first matching id is used.
    Stmt s(db, "SELECT id FROM programs WHERE code = ?");
    s.Bind(1, code);
    if (!s.Row()) return std::nullopt;
    auto found = ReadPrograms(db, "p.id = ?", s.Int(0));
    if (found.empty()) return std::nullopt;
    return found.front();
}

// When `number` is given, `name` is ignored.
std::optional<User> ReadUser(const Db& db, std::optional<int64_t> number, std::string_view name) {
    Stmt s(db, number ? "SELECT id, number, name, alias, temporary, ipovedente, maximize_window, "
                        "resize_window FROM users WHERE number = ?"
                      : "SELECT id, number, name, alias, temporary, ipovedente, maximize_window, "
                        "resize_window FROM users WHERE name = ?");
    if (number)
        s.Bind(1, *number);
    else
        s.Bind(1, name);
    if (!s.Row()) return std::nullopt;
    User u;
    u.Id = static_cast<int32_t>(s.Int(0));
    // The stored number is narrowed to int16_t and the id to int32_t.
    u.Number = static_cast<int16_t>(s.Int(1));
    u.name = s.Text(2);
    u.Alias = s.Text(3);
    u.Temporary = s.Int(4) != 0;
    u.Ipovedente = s.Int(5) != 0;
    u.MaximizeWindow = s.Int(6) != 0;
    u.ResizeWindow = s.Int(7) != 0;
    for (Program& p :
         ReadPrograms(db, "p.id IN (SELECT program_id FROM user_programs WHERE user_id = ?)", u.Id))
        u.Programs.emplace(p.Code(), std::move(p));
    return u;
}

void SplitCode(std::string_view code, std::string* key, std::string* year) {
    // More than four characters are needed: "IMP2024" gives "IMP" and "2024", while "2024" alone
    // stays a key with an empty year. Both pointers must be valid.
    const bool has_year = code.size() > 4 &&
                          std::isdigit(static_cast<unsigned char>(code[code.size() - 1])) &&
                          std::isdigit(static_cast<unsigned char>(code[code.size() - 2])) &&
                          std::isdigit(static_cast<unsigned char>(code[code.size() - 3])) &&
                          std::isdigit(static_cast<unsigned char>(code[code.size() - 4]));
    *key = std::string(code.substr(0, has_year ? code.size() - 4 : code.size()));
    *year = has_year ? std::string(code.substr(code.size() - 4)) : std::string();
}

}  // namespace ctb::usermgmt
