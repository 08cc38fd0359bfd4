// The run's domain operations: the transfer modules (registry, periods, situation, balance
// sheet, shared helpers) and the notes modules, called by their own names.
#include "notes/assets.h"
#include "notes/income.h"
#include "notes/liabilities.h"
#include "notes/movements.h"
#include "notes/other_info.h"
#include "notes/rendiconto.h"
#include "run/transfer_run.h"
#include "transfer/balance_sheet.h"
#include "transfer/company_registry.h"
#include "transfer/periods.h"
#include "transfer/shared_helpers.h"
#include "transfer/situation.h"

namespace ctb {
namespace {

// Binds each TransferOperations hook to the ctb free function of the same name, filling period
// arguments in from the context. It holds no state, so its single static instance serves every
// run.
class DomainTransferOperations final : public TransferOperations {
  public:
    // Prepare installs two hooks; no other operation here installs anything.
    void Prepare(TransferContext& ctx) override {
        InstallRegistryWriteHook();
        InstallCarryForward(ctx);
    }
    void TransferCompanyRegistry(TransferContext& ctx, bool new_company) override {
        // Period start, end and interim flag always come from the context, so the caller chooses
        // only `new_company`.
        ctb::TransferCompanyRegistry(ctx, new_company, ctx.PeriodStart, ctx.PeriodEnd,
                                     ctx.InterimFlag());
    }
    void CreatePeriodHeader(TransferContext& ctx, bool new_company) override {
        ctb::CreatePeriodHeader(ctx, new_company, ctx.PeriodStart, ctx.PeriodEnd,
                                ctx.InterimFlag());
    }
    void EnsurePeriod(TransferContext& ctx, std::string_view company) override {
        // The remaining arguments are fixed here for every call: false, three zeros and an empty
        // string.
        ctb::EnsurePeriod(ctx, company, false, ctx.PeriodStart, ctx.PeriodEnd, ctx.PeriodKind, 0, 0,
                          0, "");
    }
    // The archive number's start (characters 3-10), end (12-19) and kind (1).
    bool HasOnePreviousPeriod(TransferContext& ctx, std::string_view company) override {
        // For a number shaped "K-SSSSSSSS-EEEEEEEE", the kind is "K", the start "SSSSSSSS" and the
        // end "EEEEEEEE". At least 19 characters are needed, and a shorter number reports no
        // previous period instead of reading past its end.
        const std::string_view a = ctx.ArchiveNumber;
        if (a.size() < 19) return false;
        return ctb::HasOnePreviousPeriod(company, a.substr(2, 8), a.substr(11, 8), a.substr(0, 1));
    }
    void PreparePeriodHeader(TransferContext& ctx, std::string_view source_key) override {
        ctb::PreparePeriodHeader(ctx, source_key);
    }
    void BeginAccountsBatch(TransferContext& ctx) override { ctb::BeginAccountsBatch(ctx); }
    // Always reports success, since the free function returns nothing.
    bool EndAccountsBatch(TransferContext& ctx) override {
        ctb::EndAccountsBatch(ctx);
        return true;
    }
    void ReplaceAccounts(TransferContext& ctx, std::string_view company) override {
        ctb::ReplaceAccounts(ctx, company);
    }
    bool AccountExists(const TransferContext& ctx, std::string_view key, int key_number) override {
        return ctb::AccountExists(ctx, key, key_number);
    }
    void WriteAccountBalance(TransferContext& ctx) override { ctb::WriteAccountBalance(ctx); }
    void FinishAccountsCompany() override { ctb::FinishAccountsCompany(); }
    void FinishSituationCompany() override { ctb::FinishSituationCompany(); }
    void TransferBalanceSheet(TransferContext& ctx) override { ctb::TransferBalanceSheet(ctx); }
    void CopyNotesXmlOnce(TransferContext& ctx, std::string_view source_key) override {
        ctb::CopyNotesXmlOnce(ctx, source_key);
    }
    void RegisterExistingRows(TransferContext& ctx, std::string_view company,
                              int16_t table) override {
        ctb::RegisterExistingRows(ctx, company, table);
    }
    void DeleteImportedRows(std::string_view company, int16_t section_table) override {
        ctb::DeleteImportedRows(company, section_table);
    }
    void DeleteStaleRows(TransferContext& ctx) override { ctb::DeleteStaleRows(ctx); }
    void TransferNotes(TransferContext& ctx, const NotesCall& call) override;
};

// Dispatches on call.procedure, passing each function only the NotesCall fields it takes; the
// other fields are ignored. A procedure value not listed here does nothing.
void DomainTransferOperations::TransferNotes(TransferContext& ctx, const NotesCall& call) {
    switch (call.procedure) {
        case NotesProcedure::kAssets:
            TransferNotesAssets(ctx, call.previous_flag, call.notes_type);
            break;
        case NotesProcedure::kLiabilities:
            TransferNotesLiabilities(ctx);
            break;
        case NotesProcedure::kOtherInformation:
            TransferOtherInformation(ctx, call.balance_sheet_type);
            break;
        case NotesProcedure::kRendiconto:
            TransferRendiconto(ctx);
            break;
        case NotesProcedure::kManagementReport:
            TransferManagementReport(ctx, call.balance_sheet_type);
            break;
        case NotesProcedure::kIntangibleMovements:
            TransferIntangibleMovementLine(ctx);
            break;
        case NotesProcedure::kFixedAssetMovements:
            TransferFixedAssetLine(ctx, call.section_table, call.target_table);
            break;
        case NotesProcedure::kHoldings:
            TransferHoldingLine(ctx, call.section_table, call.target_table, call.previous_flag);
            break;
        case NotesProcedure::kLiabilitiesLines:
            // Section table 851 selects the liability movement lines; any other table goes to
            // equity lines.
            if (call.section_table == 851)
                TransferLiabilityMovementLine(ctx);
            else
                TransferEquityLine(ctx);
            break;
        case NotesProcedure::kIncomeLines:
            TransferIncomeRevenueLine(ctx);
            break;
        // Unlike kIncomeLines, this case passes the section table and the previous flag.
        case NotesProcedure::kIncomeLinesWithFlag:
            TransferIncomeDetailLine(ctx, call.section_table, call.previous_flag);
            break;
    }
}

}  // namespace

// A function-local static, built once on the first call; every call returns the same object.
TransferOperations& DomainOperations() {
    static DomainTransferOperations operations;
    return operations;
}

// Runs with the domain operations; the two-argument form takes any other TransferOperations.
RunOutcome RunTransfer(const RunParameters& params) {
    return RunTransfer(params, DomainOperations());
}

}  // namespace ctb
