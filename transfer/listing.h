// The anomaly listing of a transfer run: the single writer of IMPCEE<user>.LST. Lines of
// refusals and transfers are either written at once or kept per company and written, company
// by company, in the final block. Every line is Windows-1252 text followed by CR LF; framed
// lines are 78 characters: "|" label(15) "|" mark(1) "|" text(58) "|".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace ctb {

// What the writer keeps between its calls (one listing per process at a time).
struct ListingState {
    // The header's date and time; nullopt: the clock. For tests.
    std::optional<platform::LocalTime> fixed_time;
    std::string path;  // Windows-form path of the open listing; empty when none is open
    int AnomalySequence = 0;
    std::vector<std::string> AnomalyCompanies;  // insertion order = order of the final block
    std::map<std::string, std::string> CompanyHeaders;  // one per company of AnomalyCompanies
    std::map<std::string, std::string> RegistryMarks;
    std::map<std::string, std::string> SituationMarks;
    std::map<std::string, std::string> BalanceMarks;
    std::map<std::string, std::string> NotesMarks;
    std::map<std::string, std::string> NotesCoherence;
    // Key: sequence number "000000" + company number.
    std::map<std::string, std::string> NumberedAnomalies;
    int write_error = 0;  // first errno of a failed append, 0 when every line reached the file
};

ListingState& ListingGlobals();
// Forgets everything (the file is left as it is). For tests and the start of a run.
void ResetListingState();

// The listing's path: ProgramDrive of CurrentUserInfo + LogFolder + "\IMPCEE" + user number
// formatted "000" + ".LST".
std::string ListingPath();

// Creates the listing empty (overwriting an old one) and empties the collections. 0, or the
// errno of the failure (ENOENT when the LOG folder does not exist); nothing is open then.
int CreateListing();
bool ListingOpen();

// The single entry. Code -1 writes the header block; the codes written at once are appended
// immediately; the others are kept for the final block. Text is used by code 5 only; source
// code and subject form the source key of codes 18 and 29; section names the notes section
// of codes 18, 19, 20, 22, 26 and 29. Unknown codes write nothing. Without an open listing
// nothing is written but the collections are still kept.
void WriteAnomaly(int code, std::string_view text = {}, std::string_view source_code = {},
                  std::string_view source_subject = {}, std::string_view section = {});

// The shared sequence counter of numbered anomalies (the run sets it to 0).
int& AnomalySequence();

// Writes the final block (companies in insertion order, their marks, their numbered lines up
// to the first gap), empties the collections and closes the listing. 0, or the errno of the
// first line that could not be written during the whole listing.
int CloseListing();

// The 17-character source key: tax code trimmed and padded to 16, then the first character
// of the trimmed subject code (a blank when empty).
std::string SourceKey(std::string_view tax_code, std::string_view subject_code);

// The line of a code as the listing shows it, without CR LF; empty for codes with no line
// (and for codes 18 and 29 with a section outside their group). Text and source key as
// WriteAnomaly forms them.
std::string AnomalyLine(int code, std::string_view text28, std::string_view source_key,
                        std::string_view section);

}  // namespace ctb
