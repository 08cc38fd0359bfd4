// The transfer run: the passes over the section files of an export, company by company, with
// the anomaly listing as their report.
//
// Every section file is read line by line (never whole): a line ends at CR LF, NUL bytes
// become blanks, and the line is padded with blanks or cut to the record length of the
// section's table. The domain modules write the target records; the run decides, record by
// record, whether and when they are called, and which listing line reports the record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "run/params.h"
#include "transfer/context.h"

namespace ctb {

enum class SectionGroup { kRegistry, kSituation, kBalanceSheet, kFirstNotes, kSecondNotes };

struct SectionEntry {
    std::string_view code;  // also the file name in the import folder
    int16_t table;          // record table: layout and length from the definitions
    SectionGroup group;
};

// The sections in the order of the length test and of the passes.
inline constexpr std::array<SectionEntry, 24> kSectionTable = {{
    {"ANABIL", 801, SectionGroup::kRegistry},       {"SIT-CONT", 802, SectionGroup::kSituation},
    {"BILANCIO", 803, SectionGroup::kBalanceSheet}, {"NOTA-AT1", 840, SectionGroup::kFirstNotes},
    {"NOTA-PA1", 850, SectionGroup::kFirstNotes},   {"NOTA-INF", 870, SectionGroup::kFirstNotes},
    {"NOTA-REN", 880, SectionGroup::kFirstNotes},   {"RELG", 881, SectionGroup::kFirstNotes},
    {"NOTA-AT2", 841, SectionGroup::kSecondNotes},  {"NOTA-AT3", 842, SectionGroup::kSecondNotes},
    {"NOTA-AT4", 843, SectionGroup::kSecondNotes},  {"NOTA-AT5", 844, SectionGroup::kSecondNotes},
    {"NOTA-AT6", 845, SectionGroup::kSecondNotes},  {"NOTA-PA2", 851, SectionGroup::kSecondNotes},
    {"NOTA-PA3", 853, SectionGroup::kSecondNotes},  {"NOTA-EC2", 861, SectionGroup::kSecondNotes},
    {"NOTA-EC3", 882, SectionGroup::kSecondNotes},  {"NOTA-EC4", 883, SectionGroup::kSecondNotes},
    {"NOTA-EC5", 884, SectionGroup::kSecondNotes},  {"NOTA-EC6", 885, SectionGroup::kSecondNotes},
    {"NOTA-EC7", 886, SectionGroup::kSecondNotes},  {"NOTA-EC8", 887, SectionGroup::kSecondNotes},
    {"NOTA-EC9", 888, SectionGroup::kSecondNotes},  {"NOTA-E10", 889, SectionGroup::kSecondNotes},
}};

// The notes procedures the passes call, one per kind of notes section.
enum class NotesProcedure {
    kAssets,               // NOTA-AT1: previous-period flag, notes type
    kLiabilities,          // NOTA-PA1
    kOtherInformation,     // NOTA-INF: balance-sheet type
    kRendiconto,           // NOTA-REN
    kManagementReport,     // RELG: balance-sheet type
    kIntangibleMovements,  // NOTA-AT2 lines: previous-period flag
    kFixedAssetMovements,  // NOTA-AT3, NOTA-AT4 lines
    kHoldings,             // NOTA-AT5, NOTA-AT6 lines: previous-period flag
    kLiabilitiesLines,     // NOTA-PA2, NOTA-PA3 lines
    kIncomeLines,          // NOTA-EC2 lines
    kIncomeLinesWithFlag,  // NOTA-EC3 to NOTA-E10 lines: previous-period flag
};

// First notes group: the entries in pass order.
struct FirstNotesEntry {
    std::string_view section;
    NotesProcedure procedure;
    std::array<int16_t, 2> prepare;  // tables prepared once per company and archive (0: none)
    bool handled_with_notes_type_2;  // handled also for a company without notes
    bool has_previous_flag;          // the record's flag at offset 20 starts the flag
};
inline constexpr std::array<FirstNotesEntry, 5> kFirstNotesDispatch = {{
    {"NOTA-AT1", NotesProcedure::kAssets, {130, 131}, false, true},
    {"NOTA-PA1", NotesProcedure::kLiabilities, {0, 0}, false, false},
    {"NOTA-INF", NotesProcedure::kOtherInformation, {0, 0}, true, false},
    {"NOTA-REN", NotesProcedure::kRendiconto, {0, 0}, false, false},
    {"RELG", NotesProcedure::kManagementReport, {0, 0}, false, false},
}};

// Second notes group: what a record prepares and which procedure writes it. With a selector,
// the record's character at `selector_offset` picks the table at the same place in
// `prepare` as in `values`; a value outside the list prepares nothing and calls nothing.
struct SecondNotesEntry {
    std::string_view section;
    int selector_offset;  // -1: no selector, prepare[0] is the table
    std::string_view values;
    std::array<int16_t, 6> prepare;
    NotesProcedure procedure;
    bool delete_imported;  // instead of preparing: DeleteImportedRows once per company/archive
};
inline constexpr std::array<SecondNotesEntry, 16> kSecondNotesDispatch = {{
    {"NOTA-AT2", -1, "", {134}, NotesProcedure::kIntangibleMovements, false},
    {"NOTA-AT3", 21, "CDE", {136, 146, 138}, NotesProcedure::kFixedAssetMovements, false},
    {"NOTA-AT4",
     21,
     "ABCDEF",
     {142, 140, 141, 147, 139, 144},
     NotesProcedure::kFixedAssetMovements,
     false},
    {"NOTA-AT5", 22, "01", {137, 135}, NotesProcedure::kHoldings, false},
    {"NOTA-AT6", 22, "01", {126, 127}, NotesProcedure::kHoldings, false},
    {"NOTA-PA2", -1, "", {161}, NotesProcedure::kLiabilitiesLines, true},
    {"NOTA-PA3", -1, "", {165}, NotesProcedure::kLiabilitiesLines, false},
    {"NOTA-EC2", -1, "", {196}, NotesProcedure::kIncomeLines, false},
    {"NOTA-EC3", -1, "", {203}, NotesProcedure::kIncomeLinesWithFlag, false},
    {"NOTA-EC4", -1, "", {204}, NotesProcedure::kIncomeLinesWithFlag, false},
    {"NOTA-EC5", -1, "", {205}, NotesProcedure::kIncomeLinesWithFlag, false},
    {"NOTA-EC6", -1, "", {206}, NotesProcedure::kIncomeLinesWithFlag, false},
    {"NOTA-EC7", -1, "", {207}, NotesProcedure::kIncomeLinesWithFlag, false},
    {"NOTA-EC8", -1, "", {208}, NotesProcedure::kIncomeLinesWithFlag, false},
    {"NOTA-EC9", -1, "", {209}, NotesProcedure::kIncomeLinesWithFlag, false},
    {"NOTA-E10", -1, "", {210}, NotesProcedure::kIncomeLinesWithFlag, false},
}};

// What a notes procedure is called with. The section's record is in its table's area and the
// company's period header in the area of table 88.
struct NotesCall {
    NotesProcedure procedure;
    std::string_view section;
    int16_t section_table = 0;
    int16_t target_table = 0;  // the table the dispatch prepared (second group), else 0
    bool previous_flag = false;
    int16_t notes_type = 0;
    int16_t balance_sheet_type = 0;
};

// The domain operations of a run. The program uses DomainOperations(), which calls the
// transfer and notes modules; tests of the run's own decisions put a recording double in its
// place.
class TransferOperations {
  public:
    virtual ~TransferOperations() = default;
    // Called once when the run starts (installs the carry-forward and the write hook).
    virtual void Prepare(TransferContext& ctx) = 0;
    virtual void TransferCompanyRegistry(TransferContext& ctx, bool new_company) = 0;
    virtual void CreatePeriodHeader(TransferContext& ctx, bool new_company) = 0;
    // EnsurePeriod with mode 0 (the run's period made to exist and current).
    virtual void EnsurePeriod(TransferContext& ctx, std::string_view company) = 0;
    virtual bool HasOnePreviousPeriod(TransferContext& ctx, std::string_view company) = 0;
    virtual void PreparePeriodHeader(TransferContext& ctx, std::string_view source_key) = 0;
    virtual void BeginAccountsBatch(TransferContext& ctx) = 0;
    // False when records of the batch could not be written (they were reported).
    virtual bool EndAccountsBatch(TransferContext& ctx) = 0;
    // The company's stored accounts are to be replaced by those the section brings (once per
    // company per run, before its first account).
    virtual void ReplaceAccounts(TransferContext& ctx, std::string_view company) = 0;
    virtual bool AccountExists(const TransferContext& ctx, std::string_view key,
                               int key_number) = 0;
    virtual void WriteAccountBalance(TransferContext& ctx) = 0;
    virtual void FinishAccountsCompany() = 0;
    virtual void FinishSituationCompany() = 0;
    virtual void TransferBalanceSheet(TransferContext& ctx) = 0;
    virtual void CopyNotesXmlOnce(TransferContext& ctx, std::string_view source_key) = 0;
    virtual void RegisterExistingRows(TransferContext& ctx, std::string_view company,
                                      int16_t table) = 0;
    virtual void DeleteImportedRows(std::string_view company, int16_t section_table) = 0;
    virtual void DeleteStaleRows(TransferContext& ctx) = 0;
    virtual void TransferNotes(TransferContext& ctx, const NotesCall& call) = 0;
};

// The operations of the transfer and notes modules.
TransferOperations& DomainOperations();

// How a run ended.
enum class RunOutcome {
    kEnded,      // the run reached its end: the listing is written
    kNoListing,  // the listing could not be created (reported); nothing was transferred
};

// The whole run for the parameters of the start-up: preparation, passes 0 to 5, end.
RunOutcome RunTransfer(const RunParameters& params, TransferOperations& ops);
RunOutcome RunTransfer(const RunParameters& params);

// The record length of a section table from the definitions.
int SectionRecordLength(int16_t table);
// Whether a file of `size` bytes holds whole records of `record_length` + 2 bytes: no
// remainder, or a remainder of 1 when the last byte is Ctrl-Z (26).
bool SectionLengthValid(int64_t size, int record_length, bool last_byte_is_ctrl_z);

}  // namespace ctb
