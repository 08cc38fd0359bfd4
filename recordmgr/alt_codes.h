// The alternative field codes document ("TABTRAK.XML"): column names that the SQL statement
// builder uses for chosen fields instead of the ones the definitions give.
//
//   <TABTRAK>
//     <CAMPO TAB="002" NUM="015" COD="RAGSOC"/>
//   </TABTRAK>
//
// The root element carries the name the caller hands over; an empty root is a valid
// document with no codes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace ctb::recordmgr {

using AltFieldCodes = std::map<std::pair<int, int>, std::string>;  // (table, field) -> column

// False with *error when the text is not such a document: not XML, another root, an entry
// without numeric TAB and NUM, or a COD that is not a plain SQL name (letters, digits, "_").
bool ParseAltFieldCodes(std::string_view xml, std::string_view name, AltFieldCodes* codes,
                        std::string* error);

// Reads the document from a file and parses it: 0, or Status::kFileNotFound when the file
// cannot be read and Status::kIoError when it is not such a document, with *error naming the
// file and the cause. The back ends' LoadCodCampiAlternativo.
int16_t LoadAltFieldCodes(std::string_view file_path, std::string_view name, AltFieldCodes* codes,
                          std::string* error);

}  // namespace ctb::recordmgr
