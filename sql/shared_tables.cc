/*
 * Rebuilds three look-up tables from shipped ';'-separated files inside one transaction. Shapes
 * lists each table's data file, DDL, parameterised insert and column limits. LoadAll walks that
 * list in order: for each table, ReadRows reads and checks the whole file, and only then is the
 * table dropped, recreated and filled by one batch insert. LoadSharedTables wraps LoadAll in a
 * transaction, rolls back on any failure, and copies the row counts to the caller only after a
 * successful commit.
 */
#include "sql/shared_tables.h"

#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "sql/odbc.h"

namespace ctb {
namespace {

// One table's load recipe. max_length needs `columns` entries because ReadRows indexes it by field
// position.
struct TableShape {
    const char* file;
    const char* table;
    const char* create;
    const char* insert;
    size_t columns;
    std::vector<size_t> max_length;  // of each column, in characters
};

// The order matters: LoadAll pairs entry i with the i-th counter, so the entries must stay
// municipalities, nations, activities. The list is built once, on the first call.
const std::vector<TableShape>& Shapes() {
    static const std::vector<TableShape> shapes = {
        {"comuni.csv",
         "T160Comuni",
         "CREATE TABLE T160Comuni (PK_CodiceCat VARCHAR(5) NOT NULL PRIMARY KEY, "
         "T160_Comune VARCHAR(60) NOT NULL, T160_Cap VARCHAR(5) NOT NULL, "
         "T160_Provincia VARCHAR(2) NOT NULL)",
         "INSERT INTO T160Comuni (PK_CodiceCat, T160_Comune, T160_Cap, T160_Provincia) "
         "VALUES (?, ?, ?, ?)",
         4,
         {5, 60, 5, 2}},
        {"nazioni.csv",
         "T149Nazioni",
         "CREATE TABLE T149Nazioni (PK_CodiceNaz VARCHAR(3) NOT NULL PRIMARY KEY, "
         "T149_Descrizione VARCHAR(60) NOT NULL)",
         "INSERT INTO T149Nazioni (PK_CodiceNaz, T149_Descrizione) VALUES (?, ?)",
         2,
         {3, 60}},
        {"attivita.csv",
         "T125CodiciAttivita2008",
         "CREATE TABLE T125CodiciAttivita2008 (PK_CodiceIstatAtt VARCHAR(6) NOT NULL PRIMARY KEY, "
         "T125_Descrizione VARCHAR(255) NOT NULL)",
         "INSERT INTO T125CodiciAttivita2008 (PK_CodiceIstatAtt, T125_Descrizione) VALUES (?, ?)",
         2,
         {6, 255}},
    };
    return shapes;
}

// Characters of a UTF-8 text.
size_t CharCount(std::string_view utf8) {
    size_t n = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "città" is six bytes but
    // five characters.
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Every ';' separates, with no quoting. "a; b;" gives "a", "b" and "", and ReadRows then rejects
// the empty last field.
std::vector<std::string> SplitFields(std::string_view line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t semi = line.find(';', start);
        // When no ';' is left, semi is npos; substr clamps the count, so the last field runs to
        // the line's end.
        fields.push_back(platform::Trim(line.substr(start, semi - start)));
        if (semi == std::string_view::npos) return fields;
        start = semi + 1;
    }
}

// The rows of a data file as Windows-1252 texts, checked against the table's shape.
bool ReadRows(const std::string& path, const TableShape& shape,
              std::vector<std::vector<SqlParam>>* rows, std::string* error) {
    std::string text;
    // Any nonzero result is an error code, described by ErrorText.
    if (int err = platform::ReadWholeFile(path, &text)) {
        *error = "cannot read " + path + ": " + platform::ErrorText(err);
        return false;
    }
    size_t line_no = 0, pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view raw = std::string_view(text).substr(pos, end - pos);
        // Drops the CR of a CR LF line end.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        const std::string line = platform::Trim(raw);
        // Moves past the LF. After a last line without one, pos becomes size + 1 and the loop
        // ends.
        pos = end + 1;
        // line_no counts every physical line, blank ones included, so error messages match the
        // file's own numbering.
        if (++line_no == 1 || line.empty()) continue;  // the header, blank lines
        const std::vector<std::string> fields = SplitFields(line);
        bool fits = fields.size() == shape.columns;
        for (size_t c = 0; fits && c < fields.size(); ++c)
            fits = !fields[c].empty() && CharCount(fields[c]) <= shape.max_length[c];
        if (!fits) {
            *error = path + " line " + std::to_string(line_no) + ": expected " +
                     std::to_string(shape.columns) +
                     " non-empty fields separated by ';', each within its column's length";
            return false;
        }
        std::vector<SqlParam> row;
        // Conversion to Windows-1252 happens only after the whole row has passed; parameters are
        // bound in column order.
        for (const std::string& f : fields) row.emplace_back(platform::Utf8ToCp1252(f));
        rows->push_back(std::move(row));
    }
    // A file with only a header fails before its table is dropped.
    if (rows->empty()) {
        *error = path + " holds no rows";
        return false;
    }
    return true;
}

bool Run(OdbcConnection& db, std::string_view sql, std::string* error) {
    OdbcError e;
    if (db.Execute(sql, {}, &e)) return true;
    *error = std::string(sql.substr(0, 40)) + "...: " + platform::Cp1252ToUtf8(e.description);
    return false;
}

bool LoadAll(OdbcConnection& db, const std::string& data_dir, SharedTableCounts* counts,
             std::string* error) {
    // Pointers into the caller's counts, indexed like Shapes().
    size_t* const count_of[] = {&counts->municipalities, &counts->nations, &counts->activities};
    for (size_t i = 0; i < Shapes().size(); ++i) {
        const TableShape& shape = Shapes()[i];
        std::vector<std::vector<SqlParam>> rows;
        // Each file is checked before its own table is dropped, but earlier tables are already
        // rebuilt by then; undoing them rests on the transaction.
        if (!ReadRows(data_dir + "/" + shape.file, shape, &rows, error)) return false;
        if (!Run(db, std::string("DROP TABLE IF EXISTS ") + shape.table, error) ||
            !Run(db, shape.create, error))
            return false;
        OdbcError e;
        if (!db.ExecuteBatch(shape.insert, rows, &e)) {
            *error = std::string(shape.table) + ": " + platform::Cp1252ToUtf8(e.description);
            return false;
        }
        *count_of[i] = rows.size();
    }
    return true;
}

}  // namespace

bool LoadSharedTables(OdbcConnection& db, const std::string& data_dir, SharedTableCounts* counts,
                      std::string* error) {
    // Counts are gathered locally so the caller's struct changes only after the commit.
    SharedTableCounts made;
    OdbcError e;
    if (!db.BeginTransaction(&e)) {
        *error = platform::Cp1252ToUtf8(e.description);
        return false;
    }
    if (!LoadAll(db, data_dir, &made, error)) {
        // LoadAll's message stays in *error; the rollback's own outcome is not reported.
        db.Rollback(&e);
        return false;
    }
    if (!db.Commit(&e)) {
        *error = platform::Cp1252ToUtf8(e.description);
        return false;
    }
    // counts may be null when the caller does not want them.
    if (counts != nullptr) *counts = made;
    return true;
}

}  // namespace ctb
