// Look-ups in the shared tables database (catalogue NVBD2004TAB): municipalities by cadastral
// code, activity descriptions by activity code, nation descriptions by nation code. Each runs
// one query through a ClsAccessoAdo bound to program 37, the code bound as a parameter.
// Trailing blanks of a code are not significant, as in a comparison of fixed-width text: "H501"
// and "H501 " find the same row.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ctb {

inline constexpr std::string_view kSharedTablesCatalog = "NVBD2004TAB";
inline constexpr int32_t kSharedTablesProgram = 37;

struct Municipality {
    std::string Comune;     // T160_Comune
    std::string Cap;        // T160_Cap
    std::string Provincia;  // T160_Provincia
};

// The row of the code, or nullopt when there is none (or the query failed, after its message;
// then *failed, when given, becomes true, so that a caller can tell the two apart).
std::optional<Municipality> FindMunicipality(std::string_view cadastral_code,
                                             bool* failed = nullptr);
std::optional<std::string> FindActivityDescription(std::string_view activity_code,
                                                   bool* failed = nullptr);
std::optional<std::string> FindNationDescription(std::string_view nation_code,
                                                 bool* failed = nullptr);

// As the transfer uses them: all fields empty when nothing is found.
Municipality LookupMunicipality(std::string_view cadastral_code);
std::string LookupActivityDescription(std::string_view activity_code);
std::string LookupNationDescription(std::string_view nation_code);

}  // namespace ctb
