#include "run/transfer_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "env/archive_paths.h"
#include "env/formstate.h"
#include "env/messages.h"
#include "env/user_access.h"
#include "platform/files.h"
#include "platform/presenter.h"
#include "platform/text.h"
#include "recordmgr/dbbridge.h"
#include "report/listing_pdf.h"
#include "run/archive_checks.h"
#include "run/new_headers.h"
#include "run/progress.h"
#include "run/section_reader.h"
#include "run/state.h"
#include "sql/state.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/forced_data.h"
#include "storage/keys.h"
#include "storage/locked_records.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "transfer/listing.h"

namespace ctb {
namespace {

constexpr int16_t kRegistryTable = 1;
constexpr int16_t kPeriodsTable = 4;
constexpr int16_t kSituationSettingsTable = 13;
constexpr int16_t kAccountsTable = 11;
constexpr int16_t kHeaderTable = 88;
constexpr int16_t kRegistryCopyTable = 301;
constexpr int16_t kConversionTable = 294;
constexpr char kCtrlZ = 26;
constexpr std::string_view kBlankSourceKey = "                 ";  // 17 blanks

// The period header of the current company as the passes test it.
struct PeriodHeader {
    bool missing = false;
    bool closed = false;  // offset 16
    bool xbrl = false;    // offset 454
    int16_t notes_type = 0;
    int16_t balance_sheet_type = 0;
};

struct Company {
    bool found = false;
    std::string number;
    std::string source_key;
};

// The numeric value of a one-character numeric text field: its digit, 0 for anything else.
int16_t DigitValue(char c) {
    return c >= '0' && c <= '9' ? static_cast<int16_t>(c - '0') : 0;
}

bool Incoherent(int16_t balance_sheet_type, int16_t notes_type) {
    switch (balance_sheet_type) {
        case 0:
            return notes_type != 0;
        case 1:
            return notes_type == 2;
        case 2:
            return notes_type == 0 || notes_type == 1;
        default:
            return false;
    }
}

// An empty area that a keyed read fills again (a kept position would stop the read).
void ClearArea(int16_t table) {
    AreaClear(table);
    AreaSetNoPosition(table);
}

// The record manager's change stamp of a table's file, taken before the reads it vouches for;
// none when it cannot tell.
std::optional<recordmgr::ChangeStamp> TableStamp(int16_t table) {
    recordmgr::DbBridge* bridge = CurrentDbBridge();
    recordmgr::ChangeStamp stamp;
    if (bridge == nullptr || !bridge->FileChangeStamp(NRTABIDX(table), &stamp)) return std::nullopt;
    return stamp;
}

// Registry records are kept for every company of a run, and blanks and zeros fill most of
// them: a kept record stores each run of at least kMinRun equal bytes as its length and byte.
// Chunks: a 2-byte literal length, the literal bytes, a 2-byte run length and, when it is not
// zero, the run's byte.
constexpr size_t kMinRun = 8;
constexpr size_t kMaxChunk = 0xffff;

void PutLength(size_t n, std::string* out) {
    out->push_back(static_cast<char>(n & 0xff));
    out->push_back(static_cast<char>(n >> 8));
}

std::string PackRuns(std::string_view bytes) {
    std::string out;
    size_t literal = 0;  // start of the bytes not yet stored
    const auto chunk = [&](size_t end, size_t run, char c) {
        while (end - literal > kMaxChunk) {
            PutLength(kMaxChunk, &out);
            out.append(bytes.substr(literal, kMaxChunk));
            PutLength(0, &out);
            literal += kMaxChunk;
        }
        PutLength(end - literal, &out);
        out.append(bytes.substr(literal, end - literal));
        PutLength(run, &out);
        if (run != 0) out.push_back(c);
    };
    for (size_t i = 0; i < bytes.size();) {
        // Runs are most of a record: they are crossed eight bytes at a time.
        const uint64_t eight = static_cast<uint8_t>(bytes[i]) * 0x0101010101010101ull;
        size_t j = i + 1;
        for (uint64_t w = 0; j + 8 <= bytes.size() && j - i + 8 <= kMaxChunk; j += 8) {
            std::memcpy(&w, bytes.data() + j, 8);
            if (w != eight) break;
        }
        while (j < bytes.size() && bytes[j] == bytes[i] && j - i < kMaxChunk) ++j;
        if (j - i >= kMinRun) {
            chunk(i, j - i, bytes[i]);
            literal = j;
        }
        i = j;
    }
    if (literal < bytes.size() || out.empty()) chunk(bytes.size(), 0, 0);
    return out;
}

// `length`: the size of the bytes packed. The buffer keeps its memory from call to call.
void UnpackRuns(std::string_view packed, size_t length, std::string* bytes) {
    bytes->resize(length);
    char* out = bytes->data();
    char* const end = out + length;
    const char* in = packed.data();
    const char* const in_end = in + packed.size();
    const auto next_length = [&] {
        const size_t n = static_cast<uint8_t>(in[0]) | static_cast<uint8_t>(in[1]) << 8;
        in += 2;
        return n;
    };
    while (in_end - in >= 4) {
        const size_t literal = std::min(next_length(), static_cast<size_t>(end - out));
        std::memcpy(out, in, literal);
        out += literal;
        in += literal;
        const size_t run = std::min(next_length(), static_cast<size_t>(end - out));
        if (run == 0) continue;
        std::memset(out, *in++, run);
        out += run;
    }
}

std::string Text(const char* utf8) {
    return platform::Utf8ToCp1252(utf8);
}

// Record-manager messages are off while a company's record is looked at under lock; an
// interactive run has them on again afterwards.
class QuietRecordManager {
  public:
    explicit QuietRecordManager(bool unattended) : unattended_(unattended) {
        StorageGlobals().g_NoBtrError = true;
    }
    ~QuietRecordManager() {
        if (!unattended_) StorageGlobals().g_NoBtrError = false;
    }

  private:
    bool unattended_;
};

class TransferRun {
  public:
    TransferRun(const RunParameters& p, TransferOperations& ops) : p_(p), ops_(ops) {}
    RunOutcome Run();

  private:
    bool Prepare();
    void PreScan();
    void RegistryPass();
    void RegistryRecord(const std::string& key);
    void NewCompany(const std::string& key);
    void SituationPass();
    void BalanceSheetPass();
    void FirstNotesPass();
    void SecondNotesPass();
    void End();

    using RecordHandler =
        std::function<void(const std::string& record, const std::string& source_key)>;
    // Reads every record of section i into its table's area and hands the non-blank ones on.
    // With `unit_per_company` the records of a company that follow one another make one write
    // unit and its company is released after the last of them; otherwise the handler decides
    // where a company starts and ends.
    void ForEachRecord(size_t i, const RecordHandler& handle, bool unit_per_company = true);
    bool PassMayRun(size_t i) const { return present_[i] && !bad_file_ && !conversion_; }
    std::string SectionPath(std::string_view code) const {
        return p_.ImportDrive + p_.ImportFolder + std::string(code);
    }
    void ReportUnreadable(std::string_view code, int error) const;

    Company Lookup(const std::string& source_key);
    Company LookupInUnit(const std::string& source_key);
    bool InUse(const Company& c);
    void Release();
    void CompanyDone();
    PeriodHeader ReadHeader();
    void CompleteMissingHeader(PeriodHeader* h, const std::string& source_key);
    void WriteHeader(PeriodHeader* h);
    void CopyRegistryToPeriod();
    void LoadForced(const std::string& company);
    void SaveForced();
    void PrepareTable(const std::string& company, int16_t table);
    bool PreviousFlag(const std::string& company, bool start);
    void EnsureRunPeriod(const std::string& company);

    const RunParameters& p_;
    TransferOperations& ops_;
    TransferContext ctx_;
    std::set<std::string> incoherent_;  // IncoherentCompanies
    std::set<std::string> in_use_;      // InUseCompanies
    std::set<std::string> seen_;        // companies found, for the progress line
    std::array<bool, kSectionTable.size()> present_{};
    bool bad_file_ = false;
    bool conversion_ = false;
    bool locked_ = false;  // the current company's registry record is held by the run
    // What the unit learnt of the locked company's periods: the run's period made current, and
    // whether exactly one earlier period exists (unknown when empty). Nobody else writes the
    // company while the run holds its lock, so the answers hold until the lock goes.
    bool period_ensured_ = false;
    std::optional<bool> one_previous_;
    // The registry record the last Lookup found: the company, and the registry area's bytes and
    // position just after the read. The source key is unique and the record does not change
    // while the run holds its company's lock, so an area that still holds them is what a new
    // read of the same key would give (LookupInUnit).
    struct FoundRegistry {
        Company company;
        std::string area;
        std::string position;
    };
    std::optional<FoundRegistry> last_found_;
    // What earlier passes read of each company, with the change stamp of its file taken before
    // the read. Between passes the lock was given up and others may have written; an equal
    // stamp says that nobody did (no commit of another connection, no write of this process
    // to the file, nothing undone), so a new read would give the same.
    struct KeptRegistry {
        Company company;
        std::string packed_area;  // PackRuns
        size_t area_length = 0;
        std::string position;
        recordmgr::ChangeStamp stamp;
    };
    std::unordered_map<std::string, KeptRegistry> kept_registry_;  // by source key
    std::string unpacked_;  // a kept record unpacked, its memory reused from call to call
    struct KeptPeriods {
        // The file as the last EnsurePeriod of the company left it without writing anything.
        std::optional<recordmgr::ChangeStamp> ensured;
        std::optional<bool> one_previous;
        recordmgr::ChangeStamp previous_stamp;
    };
    std::unordered_map<std::string, KeptPeriods> kept_periods_;  // by company number
    std::vector<std::string> skipped_files_;
    NewHeaderJournal journal_{""};  // headers created by unfinished runs
};

// ---- Preparation and end ------------------------------------------------------------------

bool LastByteIsCtrlZ(const std::string& path, int64_t size) {
    if (size <= 0) return false;
    std::unique_ptr<platform::ReadableFile> f;
    if (platform::OpenFileForRead(path, &f) != 0) return false;
    std::string last;
    return f->Read(size - 1, 1, &last) == 0 && last.size() == 1 && last[0] == kCtrlZ;
}

bool TransferRun::Prepare() {
    ctx_.PeriodStart = p_.PeriodStart;
    ctx_.PeriodEnd = p_.PeriodEnd;
    ctx_.PeriodKind = p_.PeriodKind;
    ctx_.ArchiveNumber = ArchiveNumber(p_.PeriodKind, p_.PeriodStart, p_.PeriodEnd);
    ctx_.ImportDrive = p_.ImportDrive;
    ctx_.ImportFolder = p_.ImportFolder;
    ctx_.ArchiveDrive = CurrentUserInfo().ProgramDrive;
    ctx_.Unattended = p_.Unattended;
    SetForcedFamily("CTB");
    // Headers created by a run that did not reach its end count as created by this one.
    journal_ = NewHeaderJournal(NewHeaderJournalPath(
        ctx_.ArchiveDrive + CurrentArchivePaths().ElabFolder, ctx_.ArchiveNumber));
    for (const std::string& key : journal_.Load()) ctx_.NewPeriodCompanies.Add(key);
    ctx_.OnNewPeriodCompany = [this](const std::string& key) { journal_.Created(key); };

    for (size_t i = 0; i < kSectionTable.size(); ++i) {
        const SectionEntry& s = kSectionTable[i];
        const std::string path = SectionPath(s.code);
        if (platform::IsFolder(path)) {
            present_[i] = true;  // reported when its pass comes
            continue;
        }
        const int64_t size = platform::FileSize(path);
        if (size < 0) continue;
        present_[i] = true;
        if (SectionLengthValid(size, SectionRecordLength(s.table), LastByteIsCtrlZ(path, size)))
            continue;
        bad_file_ = true;
        if (!p_.Unattended) ShowMessage(95147, s.code);
    }

    conversion_ = ConversionPending(kConversionTable, false);
    if (conversion_ && p_.PrintListing != "1") ShowMessage(95213);

    if (const int rc = CreateListing(); rc != 0) {
        const std::string folder = CurrentUserInfo().ProgramDrive + CurrentArchivePaths().LogFolder;
        ShowFixedText(
            Text("Impossibile creare l'elenco anomalie ") + ListingPath() + ": " +
                (platform::IsFolder(folder) ? Text("errore ") + std::to_string(rc)
                                            : Text("la cartella ") + folder + Text(" non esiste")) +
                Text(". Nessun dato è stato trasferito."),
            platform::kMbCritical);
        return false;
    }
    WriteAnomaly(-1);
    if (conversion_) WriteAnomaly(15);
    ops_.Prepare(ctx_);
    return true;
}

void TransferRun::End() {
    ops_.DeleteStaleRows(ctx_);
    CommitPendingWrites();
    const std::string listing = ListingPath();
    if (const int rc = CloseListing(); rc != 0)
        ShowFixedText(Text("Scrittura dell'elenco anomalie ") + listing +
                          Text(" non completa: errore ") + std::to_string(rc),
                      platform::kMbWarning);
    // A company held by a colleague keeps its mark for the run that will write it.
    if (!bad_file_ && !conversion_) journal_.Settle(in_use_);
    incoherent_.clear();
    in_use_.clear();
    ctx_ = TransferContext{};
    RunGlobals().database_access.reset();
    CloseSqlConnections();
    EndTransferProgress();
    for (const std::string& path : skipped_files_)
        ShowFixedText(Text("Sezione non trasferita: il file ") + path + Text(" non è stato letto."),
                      platform::kMbWarning);
    if (p_.PrintListing == "1") PrintListingToPdf(listing, false, p_.DefinitionDrive);
    UnloadFormElabora();
}

RunOutcome TransferRun::Run() {
    if (!Prepare()) return RunOutcome::kNoListing;
    PreScan();
    RegistryPass();
    SituationPass();
    BalanceSheetPass();
    FirstNotesPass();
    SecondNotesPass();
    End();
    return RunOutcome::kEnded;
}

// ---- Records -------------------------------------------------------------------------------

void TransferRun::ReportUnreadable(std::string_view code, int error) const {
    const std::string path = SectionPath(code);
    ShowFixedText(Text("Il file della sezione ") + std::string(code) + " (" + path +
                      Text(") non può essere letto (errore ") + std::to_string(error) +
                      Text("): la sezione non viene trasferita."),
                  platform::kMbWarning);
}

void TransferRun::ForEachRecord(size_t i, const RecordHandler& handle, bool unit_per_company) {
    if (!PassMayRun(i)) return;
    const SectionEntry& s = kSectionTable[i];
    const int length = SectionRecordLength(s.table);
    SectionReader reader;
    const std::string path = SectionPath(s.code);
    int rc = platform::IsFolder(path) ? EISDIR : reader.Open(path, length);
    if (rc != 0) {
        ReportUnreadable(s.code, rc);
        skipped_files_.push_back(path);
        return;
    }
    const int64_t total = reader.size() / (length + 2);
    std::string record;
    std::string unit_key;  // the company whose lock the unit in progress may hold
    // The records of a company follow one another: its key is made once from the bytes that
    // hold it.
    std::string key_bytes, key;
    while (reader.Next(&record)) {
        AreaPut(s.table, record);
        const std::string_view bytes = std::string_view(record).substr(3, 17);
        if (key_bytes.empty() || bytes != key_bytes) {
            key_bytes.assign(bytes);
            key = SourceKey(bytes.substr(0, 16), bytes.substr(16, 1));
        }
        ShowTransferProgress(s.code, reader.count(), total, static_cast<int64_t>(seen_.size()));
        if (key == kBlankSourceKey) continue;
        if (!unit_per_company) {
            handle(record, key);
            continue;
        }
        // The records of a company that follow one another share its unit and its lock: the
        // lock is not given up and taken again between them.
        if (key != unit_key) {
            CompanyDone();
            BeginWriteUnit();
            unit_key = key;
        }
        handle(record, key);
    }
    if (unit_per_company) CompanyDone();
    if (reader.error() != 0) {
        ReportUnreadable(s.code, reader.error());
        skipped_files_.push_back(path);
    }
    CommitPendingWrites();
}

// A company found by an earlier pass whose registry file nobody changed since is put back in
// the area as the read would fill it: bytes, position and key parent (the currency of the
// file is not used by what follows a look-up: the locked read and the writes go by key or by
// the area's position).
Company TransferRun::Lookup(const std::string& source_key) {
    StorageGlobals().g_Ilin = kRegistryTable;
    const std::optional<recordmgr::ChangeStamp> stamp = TableStamp(kRegistryTable);
    if (stamp) {
        const auto kept = kept_registry_.find(source_key);
        if (kept != kept_registry_.end() && kept->second.stamp.SameRecords(*stamp)) {
            const KeptRegistry& k = kept->second;
            UnpackRuns(k.packed_area, k.area_length, &unpacked_);
            AreaPut(kRegistryTable, unpacked_);
            if (!last_found_) last_found_.emplace();
            last_found_->area.assign(unpacked_);
            last_found_->company = k.company;
            last_found_->position = k.position;
            AreaSetPosition(kRegistryTable, k.position);
            AreaSetKeyPadre(kRegistryTable, k.company.number);
            seen_.insert(k.company.number);
            return k.company;
        }
    }
    Company c;
    c.source_key = source_key;
    std::string key = source_key;
    std::string position;
    if (BtrGetEqual(&position, 3, &key) == 0) {
        AreaSetPosition(kRegistryTable, position);
        c.found = true;
        c.number = AreaGetPart(kRegistryTable, 13, 4);
        AreaSetKeyPadre(kRegistryTable, c.number);
        seen_.insert(c.number);
        last_found_ = FoundRegistry{c, AreaGet(kRegistryTable), std::move(position)};
        // A record of another length than the table's is read again each time, as it warns.
        if (stamp && last_found_->area.size() == static_cast<size_t>(NRTABLEN(kRegistryTable)))
            kept_registry_.insert_or_assign(
                source_key, KeptRegistry{c, PackRuns(last_found_->area), last_found_->area.size(),
                                         last_found_->position, *stamp});
        else
            kept_registry_.erase(source_key);
    } else {
        ClearArea(kRegistryTable);
        AreaSetKeyPadre(kRegistryTable, "");
        last_found_.reset();
        kept_registry_.erase(source_key);
    }
    return c;
}

// Lookup for a record of the notes passes, whose handlers never write the registry: the later
// records of a company in its unit find it without reading it again, as long as the lock is
// held and the area was left as the read filled it.
Company TransferRun::LookupInUnit(const std::string& source_key) {
    if (!locked_ || !last_found_ || last_found_->company.source_key != source_key ||
        AreaGetPosition(kRegistryTable) != last_found_->position ||
        AreaGet(kRegistryTable) != last_found_->area)
        return Lookup(source_key);
    StorageGlobals().g_Ilin = kRegistryTable;
    AreaSetKeyPadre(kRegistryTable, last_found_->company.number);
    return last_found_->company;
}

// The access check. A failed attempt leaves the registry area holding the company as found,
// so that the listing names the company that is in use.
bool TransferRun::InUse(const Company& c) {
    if (in_use_.contains(c.source_key)) return true;
    if (locked_) return false;  // held by this run since an earlier record of the company
    StorageGlobals().g_Ilin = kRegistryTable;
    const std::string found = AreaGet(kRegistryTable);
    const std::string position = AreaGetPosition(kRegistryTable);
    int16_t status = 0;
    {
        QuietRecordManager quiet(p_.Unattended);
        if (p_.NoLockMode) {
            std::string key = c.number;
            std::string at;
            status = BtrGetEqual(&at, 1, &key);
            if (status == 0) AreaSetPosition(kRegistryTable, at);
        } else {
            status = ReadRecordLocked();
            locked_ = status == 0;
        }
    }
    if (status != 0) {
        AreaPut(kRegistryTable, found);
        AreaSetPosition(kRegistryTable, position);
        AreaSetKeyPadre(kRegistryTable, c.number);
    }
    return status != 0;
}

void TransferRun::Release() {
    if (!locked_) return;
    StorageGlobals().g_Ilin = kRegistryTable;
    QuietRecordManager quiet(p_.Unattended);
    UnlockRecords();
    locked_ = false;
    period_ensured_ = false;
    one_previous_.reset();
    last_found_.reset();
    ctx_.KeepLinesHeader = false;
    ctx_.LastLinesHeader.reset();
}

void TransferRun::CompanyDone() {
    Release();
}

PeriodHeader TransferRun::ReadHeader() {
    PeriodHeader h;
    StorageGlobals().g_Ilin = kHeaderTable;
    ClearArea(kHeaderTable);
    h.missing = GetKeyRecord(1);
    if (const ClsRs* rs = AreaRecordSet(kHeaderTable)) {
        h.closed = rs->CampoString(16, 1) == "X";
        h.xbrl = rs->CampoString(454, 1) == "X";
        h.notes_type = rs->CampoComboInteger(151, 532);
        h.balance_sheet_type = rs->CampoComboInteger(7, 17);
    }
    return h;
}

// A missing header gets the defaults of a new one (PreparePeriodHeader also registers the
// company in NewPeriodCompanies and runs the carry-forward).
void TransferRun::CompleteMissingHeader(PeriodHeader* h, const std::string& source_key) {
    if (!h->missing) return;
    StorageGlobals().g_Ilin = kHeaderTable;
    ctx_.LastLinesHeader.reset();  // the carry-forward writes notes headers
    ops_.PreparePeriodHeader(ctx_, source_key);
}

void TransferRun::WriteHeader(PeriodHeader* h) {
    StorageGlobals().g_Ilin = kHeaderTable;
    if (h->missing) {
        TabInsert();
        CopyRegistryToPeriod();
        h->missing = false;
    } else {
        TabUpdate();
    }
}

// The registry record kept with a new period header (table 301, same layout as table 1).
void TransferRun::CopyRegistryToPeriod() {
    const std::string registry = AreaGet(kRegistryTable);
    StorageGlobals().g_Ilin = kRegistryCopyTable;
    ClearArea(kRegistryCopyTable);
    const bool missing = GetKeyRecord(1);
    const std::string position = AreaGetPosition(kRegistryCopyTable);
    AreaPut(kRegistryCopyTable, registry);
    if (missing) {
        AreaSetNoPosition(kRegistryCopyTable);
        TabInsert();
    } else {
        AreaSetPosition(kRegistryCopyTable, position);
        TabUpdate();
    }
    ClearArea(kRegistryCopyTable);
    StorageGlobals().g_Ilin = kHeaderTable;
}

void TransferRun::LoadForced(const std::string& company) {
    SetForcedDataPlace(
        ForcedDataPlace{CurrentUserInfo().ProgramDrive + CurrentArchivePaths().BilFolder,
                        ctx_.ArchiveNumber, company});
    LoadForcedData(true);
    SetForcedDataActive(true);
    SetForcedState(false);
}

void TransferRun::SaveForced() {
    SaveForcedData();
    SetForcedDataActive(false);
    SetForcedState(false);
}

void TransferRun::PrepareTable(const std::string& company, int16_t table) {
    if (table == 0) return;
    if (ctx_.NotesTablesDone.Add(company + ctx_.ArchiveNumber + std::to_string(table)))
        ops_.RegisterExistingRows(ctx_, company, table);
}

// The previous-period flag: cleared unless the company has exactly one earlier period.
bool TransferRun::PreviousFlag(const std::string& company, bool start) {
    if (!start) return false;
    if (locked_ && one_previous_) return *one_previous_;
    const std::optional<recordmgr::ChangeStamp> stamp = TableStamp(kPeriodsTable);
    KeptPeriods& kept = kept_periods_[company];
    bool one = false;
    if (stamp && kept.one_previous && kept.previous_stamp.SameRecords(*stamp)) {
        one = *kept.one_previous;
    } else {
        one = ops_.HasOnePreviousPeriod(ctx_, company);
        kept.one_previous = stamp ? std::optional<bool>(one) : std::nullopt;
        if (stamp) kept.previous_stamp = *stamp;
    }
    if (locked_) one_previous_ = one;
    return one;
}

// EnsurePeriod (mode 0), once per unit while the company's lock is held: the later records of
// the company in the unit would find the period current and change nothing. Across units, a
// call that neither wrote nor tried to write found the period as it must be; as long as the
// periods file stays as that call left it, the same call would again change nothing.
void TransferRun::EnsureRunPeriod(const std::string& company) {
    if (locked_ && period_ensured_) return;
    const std::optional<recordmgr::ChangeStamp> before = TableStamp(kPeriodsTable);
    KeptPeriods& kept = kept_periods_[company];
    if (before && kept.ensured && kept.ensured->SameRecords(*before)) {
        period_ensured_ = locked_;
        return;
    }
    ops_.EnsurePeriod(ctx_, company);
    period_ensured_ = locked_;
    const std::optional<recordmgr::ChangeStamp> after = TableStamp(kPeriodsTable);
    kept.ensured.reset();
    if (before && after && *before == *after) kept.ensured = *after;
}

// ---- Pass 0: which companies' notes type does not fit their balance-sheet type -------------

void TransferRun::PreScan() {
    ForEachRecord(2, [this](const std::string& record, const std::string& key) {
        const Company c = Lookup(key);
        if (c.found) ReadHeader();
        if (Incoherent(DigitValue(record[20]), DigitValue(record[21]))) incoherent_.insert(key);
    });
}

// ---- Pass 1: registry ----------------------------------------------------------------------

void TransferRun::RegistryPass() {
    ForEachRecord(0, [this](const std::string&, const std::string& key) {
        AnomalySequence() = 0;
        RegistryRecord(key);
    });
}

void TransferRun::RegistryRecord(const std::string& key) {
    const Company c = Lookup(key);
    if (!c.found) return NewCompany(key);
    if (InUse(c)) {
        WriteAnomaly(1);
        in_use_.insert(key);
        return;
    }
    EnsureRunPeriod(c.number);
    PeriodHeader h = ReadHeader();
    if (h.closed) return WriteAnomaly(2);
    if (h.xbrl) return WriteAnomaly(3);
    if (incoherent_.contains(key)) return WriteAnomaly(28);
    if (!p_.Unattended) {
        LoadForced(c.number);
        ClsFrm().BufState(2);
        StorageGlobals().g_Ilin = kRegistryTable;
        ops_.TransferCompanyRegistry(ctx_, false);
        WriteAnomaly(10);
        SaveForced();
    }
    CompleteMissingHeader(&h, key);
    WriteHeader(&h);
}

void TransferRun::NewCompany(const std::string& key) {
    StorageGlobals().g_Ilin = kRegistryTable;
    std::string position, last;
    const int16_t status = BtrGetLessThan(&position, 1, "9999", &last);
    int next = 0;
    if (status == 0)
        next = static_cast<int>(platform::LeadingNumber(last.substr(0, 4))) + 1;
    else if (status == 4 || status == 9)
        next = 1;
    if (next <= 0 || next > 9999) return;
    char number[8];
    std::snprintf(number, sizeof number, "%04d", next);
    AreaSetKeyPadre(kRegistryTable, number);
    AreaNew(kRegistryTable);
    int16_t created = 0;
    {
        QuietRecordManager quiet(p_.Unattended);
        created = ReadRecordLocked();
    }
    if (created != 4) return;
    locked_ = true;
    seen_.insert(number);
    LoadForced(number);
    ClsFrm().BufState(1);
    StorageGlobals().g_Ilin = kRegistryTable;
    ops_.TransferCompanyRegistry(ctx_, true);
    ops_.CreatePeriodHeader(ctx_, true);
    EnsureRunPeriod(number);
    ctx_.AddNewPeriodCompany(key);
    WriteAnomaly(10);
    SaveForced();
}

// ---- Pass 2: accounting situation ------------------------------------------------------------

void TransferRun::SituationPass() {
    if (!PassMayRun(1)) return;
    ops_.BeginAccountsBatch(ctx_);
    std::string last_key;
    bool started = false;
    Company c;
    PeriodHeader h;
    bool situation_locked = false;
    bool incoherent = false;
    // Per run: companies whose accounts were replaced (once, whatever the order of their
    // records), whose situation was finished, and who got codes 7 and 14.
    std::set<std::string> replaced, finished, reported_in_use, reported_locked;
    // The same, for the company of the records in hand: once it is in the sets, its further
    // records need not look it up again.
    bool replaced_seen = false, finished_seen = false;
    ForEachRecord(
        1,
        [&](const std::string& record, const std::string& key) {
            if (!started || key != last_key) {
                // The company's last accounts are written inside its own unit, under its lock:
                // a batch carried into the next company would leave it half-written if the run
                // stopped there, and a colleague could take it before they reach the archive.
                if (started) ops_.EndAccountsBatch(ctx_);
                CompanyDone();
                BeginWriteUnit();
                started = true;
                last_key = key;
                replaced_seen = finished_seen = false;
                AnomalySequence() = 0;
                c = Lookup(key);
                incoherent = incoherent_.contains(key);
                if (!c.found)
                    return WriteAnomaly(4, "", record.substr(3, 16), record.substr(19, 1));
                StorageGlobals().g_Ilin = kSituationSettingsTable;
                ClearArea(kSituationSettingsTable);
                GetKeyRecord(1);
                const ClsRs* settings = AreaRecordSet(kSituationSettingsTable);
                situation_locked = settings != nullptr && settings->CampoString(64, 1) == "X";
                h = ReadHeader();
            }
            if (!c.found) return;
            if (incoherent) return WriteAnomaly(27);
            if (h.closed || h.xbrl) return;
            if (InUse(c)) {
                in_use_.insert(key);
                if (reported_in_use.insert(key).second) WriteAnomaly(7);
                return;
            }
            if (h.missing) {
                CompleteMissingHeader(&h, key);
                EnsureRunPeriod(c.number);
                WriteHeader(&h);
            }
            if (ClsRs* header = AreaRecordSet(kHeaderTable))
                header->CampoString(1768, 1, false, situation_locked ? "X" : " ");
            if (situation_locked) {
                if (reported_locked.insert(c.number).second) {
                    WriteAnomaly(14);
                    WriteHeader(&h);  // the lock mark reaches the archive
                }
                return;
            }
            if (!std::exchange(replaced_seen, true) && replaced.insert(c.number).second)
                ops_.ReplaceAccounts(ctx_, c.number);
            if (!p_.Unattended) {
                const std::string account = record.substr(87, 12);
                const std::string sub_account = record.substr(20, 15);
                if (ops_.AccountExists(ctx_, c.number + account + sub_account, 5))
                    return WriteAnomaly(5, account + "-" + sub_account);
            }
            StorageGlobals().g_Ilin = kAccountsTable;
            ops_.WriteAccountBalance(ctx_);
            if (!std::exchange(finished_seen, true) && finished.insert(c.number).second) {
                ops_.FinishAccountsCompany();
                ops_.FinishSituationCompany();
                WriteAnomaly(11);
            }
        },
        false);
    ops_.EndAccountsBatch(ctx_);
    CompanyDone();
    CommitPendingWrites();
}

// ---- Pass 3: balance sheet ---------------------------------------------------------------------

void TransferRun::BalanceSheetPass() {
    ForEachRecord(2, [this](const std::string& record, const std::string& key) {
        AnomalySequence() = 0;
        const Company c = Lookup(key);
        if (!c.found) return WriteAnomaly(8, "", record.substr(3, 16), record.substr(19, 1));
        PeriodHeader h = ReadHeader();
        if (incoherent_.contains(key)) return WriteAnomaly(25);
        if (h.closed || h.xbrl) return;
        if (InUse(c)) {
            in_use_.insert(key);
            return WriteAnomaly(9);
        }
        CompleteMissingHeader(&h, key);
        StorageGlobals().g_Ilin = kHeaderTable;
        ops_.TransferBalanceSheet(ctx_);
        WriteHeader(&h);
    });
}

// ---- Pass 4: first notes group -------------------------------------------------------------

void TransferRun::FirstNotesPass() {
    AnomalySequence() = 0;
    for (size_t e = 0; e < kFirstNotesDispatch.size(); ++e) {
        const FirstNotesEntry& entry = kFirstNotesDispatch[e];
        const size_t i = 3 + e;
        const SectionEntry& s = kSectionTable[i];
        ForEachRecord(i, [&](const std::string& record, const std::string& key) {
            const Company c = LookupInUnit(key);
            if (!c.found)
                return WriteAnomaly(18, "", record.substr(3, 16), record.substr(19, 1), s.code);
            PeriodHeader h = ReadHeader();
            if (incoherent_.contains(key)) return WriteAnomaly(26, "", "", "", s.code);
            if ((h.notes_type == 2 && !entry.handled_with_notes_type_2) || h.closed || h.xbrl)
                return;
            if (InUse(c)) {
                in_use_.insert(key);
                return WriteAnomaly(19, "", "", "", s.code);
            }
            CompleteMissingHeader(&h, key);
            EnsureRunPeriod(c.number);
            LoadForced(c.number);
            const bool flag = entry.has_previous_flag && PreviousFlag(c.number, record[20] == 'X');
            for (int16_t t : entry.prepare) PrepareTable(c.number, t);
            NotesCall call{entry.procedure,     s.code, s.table, 0, flag, h.notes_type,
                           h.balance_sheet_type};
            ops_.TransferNotes(ctx_, call);
            ops_.CopyNotesXmlOnce(ctx_, key);
            WriteAnomaly(22, "", "", "", s.code);
            SaveForced();
            WriteHeader(&h);
        });
    }
}

// ---- Pass 5: second notes group --------------------------------------------------------------

void TransferRun::SecondNotesPass() {
    for (size_t e = 0; e < kSecondNotesDispatch.size(); ++e) {
        const SecondNotesEntry& entry = kSecondNotesDispatch[e];
        const size_t i = 8 + e;
        const SectionEntry& s = kSectionTable[i];
        ForEachRecord(i, [&](const std::string& record, const std::string& key) {
            AnomalySequence() = 0;
            const Company c = LookupInUnit(key);
            if (!c.found)
                return WriteAnomaly(29, "", record.substr(3, 16), record.substr(19, 1), s.code);
            PeriodHeader h = ReadHeader();
            if (incoherent_.contains(key)) return WriteAnomaly(26);
            if (h.notes_type == 2 || h.closed || h.xbrl) return;
            if (InUse(c)) {
                in_use_.insert(key);
                return WriteAnomaly(20, "", "", "", s.code);
            }
            CompleteMissingHeader(&h, key);
            EnsureRunPeriod(c.number);
            ctx_.KeepLinesHeader = locked_;
            const bool flag = PreviousFlag(c.number, true);
            int16_t target = 0;
            if (entry.selector_offset < 0) {
                target = entry.prepare[0];
            } else if (const size_t at = entry.values.find(record[entry.selector_offset]);
                       at != std::string_view::npos) {
                target = entry.prepare[at];
            }
            if (target != 0) {
                if (!entry.delete_imported)
                    PrepareTable(c.number, target);
                else if (ctx_.NotesTablesDone.Add(c.number + ctx_.ArchiveNumber +
                                                  std::string(s.code)))
                    ops_.DeleteImportedRows(c.number, s.table);
                NotesCall call{entry.procedure,     s.code, s.table, target, flag, h.notes_type,
                               h.balance_sheet_type};
                ops_.TransferNotes(ctx_, call);
            }
            ops_.CopyNotesXmlOnce(ctx_, key);
            WriteAnomaly(22);
            WriteHeader(&h);
        });
    }
}

}  // namespace

int SectionRecordLength(int16_t table) {
    return NRTABLEN(table);
}

bool SectionLengthValid(int64_t size, int record_length, bool last_byte_is_ctrl_z) {
    if (record_length <= 0) return false;
    const int64_t rest = size % (record_length + 2);
    return rest == 0 || (rest == 1 && last_byte_is_ctrl_z);
}

RunOutcome RunTransfer(const RunParameters& params, TransferOperations& ops) {
    TransferRun run(params, ops);
    return run.Run();
}

}  // namespace ctb
