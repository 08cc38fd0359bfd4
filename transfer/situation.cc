#include "transfer/situation.h"

#include "platform/text.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/keys.h"
#include "storage/recordset.h"
#include "transfer/field_copier.h"
#include "transfer/internal.h"
#include "transfer/shared_helpers.h"

namespace ctb {
namespace {

using transfer_internal::TableScope;

constexpr int16_t kSource = 802;
constexpr int16_t kAccounts = 11;
constexpr int16_t kChart = 36;
constexpr int16_t kPlans = 197;
constexpr int16_t kHeader = 88;

// Source fields.
constexpr int kSubAccount = 20;  // 15
constexpr int kAccount = 87;     // 12
constexpr int kPlanCode = 112;   // 6
// Company + account + sub-account.
constexpr size_t kAccountKeyLength = 31;

// The "SIT-CONT" record onto the account record.
constexpr FieldMap kAccountMap[] = {
    {kAccount, 12, Read::kText, kAccounts, 16, 12, Write::kText},
    {kSubAccount, 15, Read::kText, kAccounts, 107, 15, Write::kText},
    {35, 52, Read::kText, kAccounts, 122, 52, Write::kText},
    {99, 13, Read::kNumericText, kAccounts, 98, 8, Write::kDouble, 3},
};
// The account of the chart of accounts (table 36) onto the account record.
constexpr FieldMap kChartMap[] = {
    {13, 52, Read::kText, kAccounts, 28, 52, Write::kText},
    {65, 1, Read::kText, kAccounts, 80, 1, Write::kComboText, 8},
    {73, 1, Read::kText, kAccounts, 88, 1, Write::kComboText, 10},
};
// The account plan of the record onto table 197.
constexpr FieldMap kPlanMap[] = {
    {118, 40, Read::kText, kPlans, 7, 40, Write::kText},
};

ClsRs& Rs(int16_t table) {
    return *AreaRecordSet(table);
}

// Company + account + sub-account: key 5 of the accounts. Built once per record, in one buffer.
std::string AccountKey() {
    const ClsRs& src = Rs(kSource);
    std::string key = transfer_internal::CurrentCompany();
    key.reserve(kAccountKeyLength);
    std::string part;
    src.CampoStringInto(kAccount, 12, &part);
    key += part;
    src.CampoStringInto(kSubAccount, 15, &part);
    key += part;
    return key;
}

// Reads the account of the chart by its code; true when found.
bool ReadChartAccount(const std::string& account) {
    TableScope scope(kChart);
    std::string key = account;
    std::string position;
    const int16_t status = BtrGetEqual(&position, 1, &key);
    if (status == 0) AreaSetPosition(kChart, position);
    return status == 0;
}

int32_t BatchMaximum() {
    return kAccountsBatchRecords * (AreaLength(kAccounts) + 2);
}

// An account key as key 5 finds it (its case-insensitive segments in capitals).
std::string FoundAccountKey(std::string_view key) {
    std::string k(key);
    ApplyCaseRule(NRTABIDX(kAccounts), 5, &k);
    return k;
}

bool Replacing(const TransferContext& ctx, std::string_view key) {
    const std::string& company = ctx.ReplacingAccounts.company;
    return !company.empty() && key.substr(0, company.size()) == company;
}

// Deletes the stored accounts of the company being replaced that the section did not bring.
void EndReplacement(TransferContext& ctx) {
    TransferContext::AccountsReplacement& r = ctx.ReplacingAccounts;
    if (r.company.empty()) return;
    for (const auto& [key, account] : r.stored)
        if (!account.brought) transfer_internal::DeleteAt(kAccounts, account.position);
    r = {};
}

// WriteAccountBalance for the company being replaced: an account the section brought already is
// a duplicate; a stored one is kept, or rewritten in place when it differs; a new one goes
// through the batch.
bool KeepOrAddAccount(TransferContext& ctx, const std::string& key) {
    TransferContext::AccountsReplacement& r = ctx.ReplacingAccounts;
    const std::string found_key = FoundAccountKey(key);
    if (!r.written.insert(found_key).second) return false;
    const auto it = r.stored.find(found_key);
    if (it == r.stored.end()) {
        bool flushed = false;
        AreaGetInto(kAccounts, &ctx.AccountRecord);
        BtrInsertBatch(1, BatchMaximum(), ctx.AccountRecord, &flushed);
        if (flushed) ctx.InRunAccounts.clear();
        return true;
    }
    it->second.brought = true;
    if (AreaWriteImage(kAccounts) == it->second.record) return true;
    AreaSetPosition(kAccounts, it->second.position);
    return transfer_internal::UpdateArea(kAccounts) == 0;
}

}  // namespace

void DeleteByKeyPrefix(int16_t table, std::string_view prefix, int key_number) {
    if (table <= 0 || table > TableUpperBound()) return;
    TableScope scope(table);
    std::string position, key;
    int16_t status = BtrGetGreaterOrEqual(&position, key_number, prefix, &key);
    while (status == 0 && key.compare(0, prefix.size(), prefix) == 0) {
        // The record just read is the current one of the record manager.
        if (BtrDelete(position, key_number) != 0) return;
        status = BtrGetGreaterOrEqual(&position, key_number, prefix, &key);
    }
}

void ReplaceAccounts(TransferContext& ctx, std::string_view company) {
    EndReplacement(ctx);
    TransferContext::AccountsReplacement& r = ctx.ReplacingAccounts;
    r.company = std::string(company.substr(0, 4));
    transfer_internal::WalkKeyPrefix(
        kAccounts, 5, r.company, r.company, [&](const std::string& position, const std::string& k) {
            r.stored[k.substr(0, kAccountKeyLength)] = {position, AreaWriteImage(kAccounts)};
            return true;
        });
}

bool AccountExists(const TransferContext& ctx, std::string_view key, int key_number) {
    if (ctx.InRunAccounts.find(key) != ctx.InRunAccounts.end()) return true;
    if (key_number == 5 && Replacing(ctx, key))
        return ctx.ReplacingAccounts.written.contains(FoundAccountKey(key));
    TableScope scope(kAccounts);
    std::string k(key);
    return BtrKeyGetEqual(key_number, &k) == 0;
}

bool WriteAccountBalance(TransferContext& ctx) {
    TableScope scope(kAccounts);
    const std::string key = AccountKey();
    AreaSetKeyPadre(kAccounts, key);
    AreaSetNoPosition(kAccounts);
    AreaNew(kAccounts);
    AreaResetChanged(kAccounts);
    CopyFields(kAccountMap, kSource);
    if (ReadChartAccount(Rs(kSource).CampoString(kAccount, 12))) CopyFields(kChartMap, kChart);

    bool written = false;
    StorageGlobals().g_Ilin = kAccounts;
    if (AreaIsChanged(kAccounts) && Replacing(ctx, key)) {
        written = KeepOrAddAccount(ctx, key);
    } else if (AreaIsChanged(kAccounts) && !AccountExists(ctx, key, 5)) {
        bool flushed = false;
        StorageGlobals().g_Ilin = kAccounts;
        AreaGetInto(kAccounts, &ctx.AccountRecord);
        BtrInsertBatch(1, BatchMaximum(), ctx.AccountRecord, &flushed);
        // A flush wrote the earlier records; this one starts the next batch.
        if (flushed) ctx.InRunAccounts.clear();
        ctx.InRunAccounts.insert(key);
        written = true;
    }
    AreaClear(kAccounts);
    return written;
}

void FinishAccountsCompany() {
    // The code as the key holds it: six characters, blank-padded.
    const std::string code = Rs(kSource).CampoString(kPlanCode, 6);
    if (platform::Trim(code).empty()) return;
    TableScope scope(kPlans);
    AreaSetKeyPadre(kPlans, code);
    AreaSetNoPosition(kPlans);
    const bool missing = GetKeyRecord(1);
    CopyFields(kPlanMap, kSource);
    Rs(kPlans).CampoString(47, 1, false, "X");
    if (missing)
        transfer_internal::InsertArea(kPlans);
    else if (AreaIsChanged(kPlans))
        transfer_internal::UpdateArea(kPlans);
    AreaClear(kPlans);
    AreaSetNoPosition(kPlans);
}

void FinishSituationCompany() {
    TableScope scope(kHeader);
    const bool missing = GetKeyRecord(1);
    ClsRs& header = Rs(kHeader);
    const std::string code = Rs(kSource).CampoString(kPlanCode, 6);
    if (!platform::Trim(code).empty()) header.CampoString(1000, 6, false, code);
    header.CampoString(337, 1, false, "X");
    header.CampoString(1566, 1, false, "X");
    StampHeaderImport(header);
    if (missing)
        transfer_internal::InsertArea(kHeader);
    else if (AreaIsChanged(kHeader))
        transfer_internal::UpdateArea(kHeader);
}

void BeginAccountsBatch(TransferContext& ctx) {
    TableScope scope(kAccounts);
    BtrInsertBatch(0, BatchMaximum(), {}, nullptr);
    ctx.InRunAccounts.clear();
}

bool EndAccountsBatch(TransferContext& ctx) {
    EndReplacement(ctx);
    TableScope scope(kAccounts);
    const int16_t status = BtrInsertBatch(2, BatchMaximum(), {}, nullptr);
    ctx.InRunAccounts.clear();
    return status == 0;
}

}  // namespace ctb
