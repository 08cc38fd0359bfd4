/*
 * Turns an alternative field codes XML document into a map from (table, field) to column name,
 * which the SQLite bridge keeps. LoadAltFieldCodes reads the file and hands its text to
 * ParseAltFieldCodes. The bridge method clears its error text, stores the map on success and
 * reports the status otherwise.
 */
#include "recordmgr/alt_codes.h"

#include <pugixml.hpp>

#include <cctype>

#include "platform/files.h"
#include "platform/text.h"
#include "recordmgr/sqlite_bridge.h"

namespace ctb::recordmgr {
namespace {

bool IsSqlName(std::string_view s) {
    if (s.empty() || s.size() > 64 || std::isdigit(static_cast<unsigned char>(s[0]))) {
        return false;
    }
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    }
    return true;
}

// Takes one to five digits and nothing else, so stoi cannot overflow or meet a sign. Example:
// "002" reads as 2.
bool ReadNumber(const pugi::xml_node& n, const char* attr, int* out) {
    const std::string v = n.attribute(attr).value();
    if (v.empty() || v.size() > 5) return false;
    for (char c : v) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    *out = std::stoi(v);
    return true;
}

}  // namespace

bool ParseAltFieldCodes(std::string_view xml, std::string_view name, AltFieldCodes* codes,
                        std::string* error) {
    pugi::xml_document doc;
    const pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
    if (!r) {
        *error = std::string("not an XML document: ") + r.description();
        return false;
    }
    const pugi::xml_node root = doc.document_element();
    // The root name is compared case-insensitively, so <tabtrak> matches "TABTRAK".
    if (!platform::IEquals(root.name(), name)) {
        *error = "root element <" + std::string(root.name()) + "> instead of <" +
                 std::string(name) + ">";
        return false;
    }
    // Entries collect in a local map that replaces *codes only after every entry has passed, so a
    // failed parse leaves the caller's codes as they were. A repeated TAB and NUM pair keeps its
    // last COD.
    AltFieldCodes found;
    for (const pugi::xml_node& n : root.children("CAMPO")) {
        int table = 0, field = 0;
        const std::string cod = n.attribute("COD").value();
        if (!ReadNumber(n, "TAB", &table) || !ReadNumber(n, "NUM", &field) || !IsSqlName(cod)) {
            *error = "invalid CAMPO entry (TAB=\"" + std::string(n.attribute("TAB").value()) +
                     "\" NUM=\"" + n.attribute("NUM").value() + "\")";
            return false;
        }
        found[{table, field}] = cod;
    }
    *codes = std::move(found);
    return true;
}

int16_t LoadAltFieldCodes(std::string_view file_path, std::string_view name, AltFieldCodes* codes,
                          std::string* error) {
    std::string text;
    if (int err = platform::ReadWholeFile(file_path, &text)) {
        *error = std::string(file_path) + ": " + platform::ErrorText(err);
        return Status::kFileNotFound;
    }
    if (!ParseAltFieldCodes(text, name, codes, error)) {
        *error = std::string(file_path) + ": " + *error;
        return Status::kIoError;
    }
    return Status::kOk;
}

// Codes loaded earlier stay in place when the new file fails, because alt_codes_ is assigned only
// after a full parse.
int16_t SqliteBridge::LoadCodCampiAlternativo(std::string_view file_path, std::string_view name) {
    text_error_sql_.clear();
    std::string error;
    const int16_t s = LoadAltFieldCodes(file_path, name, &alt_codes_, &error);
    return s == Status::kOk ? s : Fail(s, error);
}

std::string SqliteBridge::CodCampoAlternativo(int16_t table, int16_t field) const {
    auto it = alt_codes_.find({table, field});
    return it == alt_codes_.end() ? "" : it->second;
}

}  // namespace ctb::recordmgr
