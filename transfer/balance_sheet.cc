#include "transfer/balance_sheet.h"

#include "env/archive_paths.h"
#include "env/sysutil.h"
#include "platform/files.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/forced_data.h"
#include "storage/recordset.h"
#include "transfer/field_copier.h"
#include "transfer/internal.h"
#include "transfer/listing.h"
#include "transfer/periods.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

constexpr int16_t kSource = 803;
constexpr int16_t kHeader = 88;

// Source fields.
constexpr FieldMap kBalanceType = {20, 1, Read::kNumericText,   kHeader,
                                   17, 2, Write::kComboInteger, 7};
constexpr FieldMap kNotesType = {21,  1, Read::kNumericText,   kHeader,
                                 532, 2, Write::kComboInteger, 151};
constexpr FieldMap kFlagA = {22, 1, Read::kFlagX, kHeader, 54, 1, Write::kText};
constexpr FieldMap kFlagB = {23, 1, Read::kFlagX, kHeader, 551, 1, Write::kText, 0, When::kCaller1};
constexpr FieldMap kFlagC = {24, 1, Read::kFlagX, kHeader, 1006, 1, Write::kText};

// The period header fields of the balance-sheet record, in the order they are set. Flag B is
// for a header created in this run only (When::kCaller1); so is the "X" at 337, set beside.
constexpr FieldMap kHeaderMap[] = {kFlagA, kBalanceType, kNotesType, kFlagC, kFlagB};

// Characters that cannot be part of a file name the balance-sheet program may open: path
// separators, the drive colon, control characters, and the wildcards and marks Windows
// refuses in a name.
bool NamesAFile(std::string_view key) {
    if (key.find("..") != std::string_view::npos) return false;
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7F) return false;
        if (std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    }
    return true;
}

std::string CompanyXmlTarget(const TransferContext& ctx, const std::string& name) {
    return PeriodFolder(ctx.ArchiveDrive, ctx.ArchiveNumber) + "\\" + name;
}

}  // namespace

std::string CompanyXmlName(std::string_view prefix, std::string_view source_key) {
    if (!NamesAFile(source_key)) return {};
    std::string key(source_key);
    for (char& c : key)
        if (c == ' ') c = '_';
    return std::string(prefix) + key + ".XML";
}

int CopyCompanyXml(const TransferContext& ctx, std::string_view prefix,
                   std::string_view source_key) {
    const std::string name = CompanyXmlName(prefix, source_key);
    if (name.empty()) return -2;
    const std::string target = CompanyXmlTarget(ctx, name);
    const std::string source = ctx.ImportDrive + ctx.ImportFolder + name;
    // The source is read now and the copy written behind (SaveCopyBehind), replacing the old
    // one whole (written beside it, then renamed over it). Without a new one the old copy
    // goes, as it does when the copy fails.
    const int err = CopyFileBehind(source, target);
    if (err == 0) return 0;
    // An earlier copy to the same target may still be on its way.
    CopyOutcome(target);
    if (platform::IsFile(target)) {
        const int removed = platform::RemoveFile(target);
        if (err == -1 && removed != 0) return removed;
    }
    return err;
}

void CopyNotesXmlOnce(TransferContext& ctx, std::string_view source_key) {
    if (ctx.NotesXmlCopied.Contains(source_key)) {
        // Copied once, unless that copy turned out to fail: then it is made again, as a copy
        // that fails at once is.
        if (CopyOutcome(CompanyXmlTarget(ctx, CompanyXmlName("NI_", source_key))) == 0) return;
        ctx.NotesXmlCopied.Remove(source_key);
    }
    if (CopyCompanyXml(ctx, "NI_", source_key) == 0) ctx.NotesXmlCopied.Add(source_key, "C");
}

void TransferBalanceSheet(TransferContext& ctx) {
    ClsRs* source = AreaRecordSet(kSource);
    ClsRs* header = AreaRecordSet(kHeader);
    if (source == nullptr || header == nullptr) return;
    transfer_internal::TableScope scope;
    const std::string company = transfer_internal::CurrentCompany();
    const std::string key = SourceKey(source->CampoString(3, 16), source->CampoString(19, 1));
    const SourceValue balance_type = ReadSource(kSource, kBalanceType);
    const SourceValue notes_type = ReadSource(kSource, kNotesType);
    const std::string flag_a = platform::Trim(ReadSource(kSource, kFlagA).text);

    EnsurePeriod(ctx, company, false, ctx.PeriodStart, ctx.PeriodEnd, ctx.PeriodKind, 1,
                 static_cast<int16_t>(balance_type.number), 0, flag_a);
    EnsurePeriod(ctx, company, false, ctx.PeriodStart, ctx.PeriodEnd, ctx.PeriodKind, 2, 0,
                 static_cast<int16_t>(notes_type.number), flag_a);

    const bool created_here = ctx.NewPeriodCompanies.Contains(key);
    CopyOptions options;
    options.when = [&](const FieldMap&) { return created_here; };
    CopyFields(kHeaderMap, kSource, options);
    if (created_here) header->CampoString(337, 1, false, "X");
    StampHeaderImport(*header);

    WriteAnomaly(12);
    CopyCompanyXml(ctx, "BC_", key);
}

}  // namespace ctb
