// The file engine: the bridge, write grouping, opening and closing, file names and folders.
// The record operations are in engine_records.cc.
#include "storage/engine.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "env/archive_paths.h"
#include "env/globals.h"
#include "env/locks.h"
#include "env/logging.h"
#include "env/messages.h"
#include "env/sysutil.h"
#include "env/user_access.h"
#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/presenter.h"
#include "platform/process.h"
#include "platform/text.h"
#include "recordmgr/keycodec.h"
#include "storage/catalogue.h"
#include "storage/engine_internal.h"
#include "storage/forced_data.h"
#include "storage/state.h"

namespace ctb {

namespace Status = recordmgr::Status;

void ResetEngineState() {
    EngineState& e = EngineGlobals();
    // Disposing of the bridge gives up its locks: the registers saved under them go first.
    EndForcedDataSaves();
    if (e.bridge) e.bridge->Dispose();
    if (StorageGlobals().engine == &internal::EngineSeam()) SetStorageEngine(nullptr);
    platform::SetBeforeBoxHook(nullptr);
    EnvGlobals().before_fatal_box = nullptr;
    e = EngineState();
}

// ---- File descriptions -----------------------------------------------------------------------

namespace {

bool StartsWithMulti(std::string_view name) {
    return name.size() >= 6 && platform::IEquals(name.substr(0, 6), "MULTI_");
}

class CatalogueSpecs final : public recordmgr::FileSpecSource {
  public:
    bool FindFileSpec(int file_number, recordmgr::FileSpec* layout) const override {
        return CatalogueFileSpec(file_number, layout);
    }
};

}  // namespace

bool CatalogueFileSpec(int file_number, recordmgr::FileSpec* layout) {
    const StorageState& s = StorageGlobals();
    if (file_number <= 0 || file_number >= static_cast<int>(s.files.size())) return false;
    const DesFile& d = s.files[static_cast<size_t>(file_number)];
    if (d.ID.empty() || d.RECLEN <= 0) return false;
    *layout = recordmgr::FileSpec{};
    layout->file_number = file_number;
    layout->record_length = d.RECLEN;
    const std::string path = platform::Upper(platform::Trim(d.PATH));
    if (path == "ARC" && (d.DB & 1) != 0) {
        layout->partition = recordmgr::Partition::kArchive;
    } else if (path == "TMP") {
        layout->partition = recordmgr::Partition::kUser;
        layout->per_process = !StartsWithMulti(platform::Trim(d.NAME));
    }
    for (int k = 1; k <= d.KEY; ++k) {
        const DesKey* key = FindDesKey(file_number, k);
        if (key == nullptr) break;
        recordmgr::KeySpec ks;
        for (int g = 1; g <= key->SEGS; ++g) {
            const DesSeg* seg = FindDesSeg(file_number, k, g);
            if (seg == nullptr) break;
            ks.segments.push_back({seg->POS, seg->LEN, seg->ATTR, seg->TYPE});
            if (seg->ATTR & 1) ks.duplicates = true;
        }
        layout->keys.push_back(std::move(ks));
    }
    return true;
}

std::unique_ptr<recordmgr::FileSpecSource> MakeCatalogueFileSpecs() {
    return std::make_unique<CatalogueSpecs>();
}

namespace internal {

void JoinRanges(std::vector<std::pair<int32_t, int32_t>>* ranges) {
    std::erase_if(*ranges, [](const auto& r) { return r.first < 0 || r.second <= 0; });
    std::sort(ranges->begin(), ranges->end());
    size_t out = 0;
    for (const auto& [start, len] : *ranges) {
        if (out > 0 && start <= (*ranges)[out - 1].first + (*ranges)[out - 1].second) {
            auto& last = (*ranges)[out - 1];
            last.second = std::max(last.second, start + len - last.first);
        } else {
            (*ranges)[out++] = {start, len};
        }
    }
    ranges->resize(out);
}

const EngineFile& LoadFileInfo(int file) {
    EngineState& e = EngineGlobals();
    if (file < 0) file = 0;
    if (static_cast<size_t>(file) >= e.files.size()) e.files.resize(static_cast<size_t>(file) + 1);
    EngineFile& f = e.files[static_cast<size_t>(file)];
    const uint64_t generation = StorageGlobals().catalogue_generation;
    if ((f.known && f.generation == generation) || file == 0) return f;
    f.keys.clear();
    for (int k = 1;; ++k) {
        const DesKey* key = FindDesKey(file, k);
        if (key == nullptr) break;
        EngineKey ek;
        ek.length = key->KEYLEN;
        for (int g = 1; g <= key->SEGS; ++g) {
            const DesSeg* seg = FindDesSeg(file, k, g);
            if (seg == nullptr) break;
            ek.segs.push_back({seg->POS, seg->LEN, seg->ATTR, seg->TYPE});
        }
        f.keys.push_back(std::move(ek));
    }
    f.text_key_runs.clear();
    for (const EngineKey& key : f.keys)
        for (const EngineKey::Seg& seg : key.segs)
            if (seg.type == 0) f.text_key_runs.emplace_back(seg.pos - 1, seg.len);
    JoinRanges(&f.text_key_runs);
    f.known = true;
    f.generation = generation;
    return f;
}

const EngineTable* LoadTableInfo(int table) {
    const StorageState& s = StorageGlobals();
    if (table < 1 || static_cast<size_t>(table) >= s.tree.size()) return nullptr;
    EngineState& e = EngineGlobals();
    if (static_cast<size_t>(table) >= e.tables.size()) e.tables.resize(s.tree.size());
    EngineTable& i = e.tables[static_cast<size_t>(table)];
    if (i.known && i.generation == s.catalogue_generation) return &i;
    i.file = NRTABIDX(table);
    i.length = NRTABLEN(table);
    i.flag_key = GETFLAGKEY(table);
    i.text = IsTextTable(table);
    i.known = true;
    i.generation = s.catalogue_generation;
    return &i;
}

const DesFile* FileDes(int file) {
    const StorageState& s = StorageGlobals();
    if (file <= 0 || file >= static_cast<int>(s.files.size())) return nullptr;
    return &s.files[static_cast<size_t>(file)];
}

std::string& PosBlock(int file) {
    StorageState& s = StorageGlobals();
    if (file < 0) file = 0;
    if (static_cast<size_t>(file) >= s.PosBlk.size())
        s.PosBlk.resize(static_cast<size_t>(file) + 1);
    return s.PosBlk[static_cast<size_t>(file)];
}

}  // namespace internal

int16_t KeyLength(int file, int key) {
    // Every record call asks: the engine's copy spares a catalogue search.
    const EngineFile& f = internal::FileInfo(file);
    if (key < 1 || static_cast<size_t>(key) > f.keys.size()) return 0;
    return f.keys[static_cast<size_t>(key - 1)].length;
}

void ApplyCaseRule(int file, int key, std::string* key_text) {
    const EngineFile& f = internal::FileInfo(file);
    if (key < 1 || static_cast<size_t>(key) > f.keys.size()) return;
    size_t at = 0;
    for (const EngineKey::Seg& seg : f.keys[static_cast<size_t>(key - 1)].segs) {
        if (at >= key_text->size()) break;
        const size_t n = std::min(static_cast<size_t>(seg.len), key_text->size() - at);
        if (seg.attr & 0x20) {
            // In place: every key read comes here.
            char* p = key_text->data() + at;
            recordmgr::UpperCaseKeyBytes(p, p + n);
        }
        at += static_cast<size_t>(seg.len);
    }
}

// ---- Write grouping and units ----------------------------------------------------------------

namespace {

bool IsWriteOrWalk(int16_t code) {
    const int base = code % 50 == 0 ? code : (code >= 400 ? code - 400 : code % 50);
    const bool write = base == recordmgr::Op::kInsert || base == recordmgr::Op::kUpdate ||
                       base == recordmgr::Op::kDelete || code == recordmgr::Op::kInsertExt;
    const bool walk = base == recordmgr::Op::kGetNext || base == recordmgr::Op::kGetPrevious;
    return write || walk;
}

bool GroupLimitsReached(const EngineState& e) {
    return e.group_calls >= kGroupMaxCalls ||
           platform::UptimeMillis() - e.group_started_ms >= kGroupMaxMillis;
}

}  // namespace

namespace internal {

int16_t BeforeCall(int16_t code) {
    CheckStopRequest();  // a record call is a safe point: nothing of it is under way yet
    EngineState& e = EngineGlobals();
    if (!e.bridge) return 0;
    if (!e.unit_open) {
        // A group left open by the last unit ends before any call outside the units.
        if (e.bridge->Transaction()) CommitPendingWrites();
        return 0;
    }
    if (e.bridge->Transaction() || !IsWriteOrWalk(code)) return 0;
    // Inside a unit every write goes into the group: a write outside it would be committed
    // alone and the unit could no longer be undone whole. A database that stays busy refuses
    // the call (85), which the callers retry.
    const int16_t status = e.bridge->SetTransaction(true);
    if (status != Status::kOk) return status;
    e.group_started_ms = platform::UptimeMillis();
    e.group_calls = 0;
    e.unit_savepoint = false;  // the unit starts with the group
    return 0;
}

void AfterCall() {
    EngineState& e = EngineGlobals();
    if (e.bridge && e.bridge->Transaction()) ++e.group_calls;
}

bool LockReleasesWait() {
    const EngineState& e = EngineGlobals();
    return e.unit_open && e.bridge && e.bridge->Transaction();
}

void ReleaseDeferredLocks() {
    EngineState& e = EngineGlobals();
    // Most units that wrote nothing end here with nothing to release: no one gains access,
    // and the register writer goes on with its queue.
    if (e.deferred_unlocks.empty() && !HasDeferredLockFiles()) return;
    // Whoever takes one of these locks next reads the registers saved under it.
    FinishForcedDataSaves();
    // Straight to the record manager: a record call would first commit a group left open.
    for (const int file : std::exchange(e.deferred_unlocks, {})) {
        std::string& block = PosBlock(file);
        if (!e.bridge || block.empty()) continue;
        std::string data, key;
        int32_t len = 0;
        recordmgr::CallByCode(*e.bridge, recordmgr::Op::kUnlock, block, data, len, key, -2);
    }
    ReleaseDeferredLockFiles();
}

}  // namespace internal

int16_t BeginWriteUnit() {
    CheckStopRequest();
    EngineState& e = EngineGlobals();
    int16_t status = 0;
    if (e.unit_open) status = EndWriteUnit();
    e.unit_open = true;
    e.unit_savepoint = false;
    if (!e.bridge || !e.bridge->Transaction()) return status;
    if (GroupLimitsReached(e)) return CommitPendingWrites();
    if (e.bridge->SetSavepoint() == Status::kOk) {
        e.unit_savepoint = true;
        return status;
    }
    // A back end without savepoints: the unit starts a group of its own.
    return CommitPendingWrites();
}

int16_t EndWriteUnit() {
    EngineState& e = EngineGlobals();
    e.unit_open = false;
    e.unit_savepoint = false;
    int16_t status = 0;
    // Operation locks released during the unit stay held while the group goes on: they go
    // with its commit, which the group's time limit keeps as near as it keeps others' waits
    // for the database.
    if (e.bridge && e.bridge->Transaction()) {
        if (GroupLimitsReached(e)) status = CommitPendingWrites();
    } else {
        internal::ReleaseDeferredLocks();  // nothing written under them is pending
    }
    CheckStopRequest();  // the unit is complete: the orderly exit keeps it
    return status;
}

int16_t RollbackWriteUnit() {
    EngineState& e = EngineGlobals();
    const bool open = e.unit_open;
    const bool savepoint = e.unit_savepoint;
    e.unit_open = false;
    e.unit_savepoint = false;
    int16_t status = 0;
    if (open && e.bridge && e.bridge->Transaction()) {
        if (!savepoint) e.group_calls = 0;
        status = savepoint ? e.bridge->RollbackToSavepoint() : e.bridge->RollbackTransaction();
    }
    // Locks whose release waits go when nothing written under them is pending any more: the
    // whole group undone. Back to a savepoint, the earlier units' writes are still pending
    // (and may be under some of them): all go with the next commit. After a failed rollback
    // they stay until the next commit or the end of the process.
    if (status == Status::kOk && !(e.bridge && e.bridge->Transaction()))
        internal::ReleaseDeferredLocks();
    return status;
}

bool WriteUnitOpen() {
    return EngineGlobals().unit_open;
}

int16_t CommitPendingWrites() {
    // The registers saved with the group are in place before its writes are: after a kill, a
    // committed company never has an older register.
    FinishForcedDataSaves();
    EngineState& e = EngineGlobals();
    if (!e.bridge) return 0;
    const bool was_open = e.bridge->Transaction();
    const int16_t status = e.bridge->CommitTransaction();
    e.group_calls = 0;
    // The writes made under the locks whose release waited are in: the locks go.
    if (status == Status::kOk) internal::ReleaseDeferredLocks();
    // A unit still open starts again from here: what it wrote so far is committed.
    e.unit_savepoint = false;
    if (status != Status::kOk && (was_open || status == Status::kIoError)) {
        // The writes of the group are lost: shown even while messages are suppressed, and the
        // program ends, since what it goes on to do would rest on records that are not there.
        std::string text = std::to_string(status);
        if (!e.bridge->TextERRORSQL().empty()) text += " " + e.bridge->TextERRORSQL() + "\r\n";
        ShowMessage(90016, std::to_string(StorageGlobals().g_Ilin), "COMMIT", text);
        ShutdownProgram();
    }
    return status;
}

// ---- Bridge ------------------------------------------------------------------------------------

recordmgr::DbBridge* CurrentDbBridge() {
    return EngineGlobals().bridge.get();
}

std::string ProgramDrive() {
    const EngineState& e = EngineGlobals();
    if (!e.program_path_override.empty()) return e.program_path_override;
    return CurrentUserInfo().ProgramDrive;
}

bool InitDbBridge() {
    EngineState& e = EngineGlobals();
    if (e.bridge) return true;
    ConnectFileEngine();
    DebugMessagesEnabled();
    if (!e.read_only) EnsureFolders();
    BeginTimedSection(false, false);
    if (!e.layouts) e.layouts = MakeCatalogueFileSpecs();
    std::string why;
    std::unique_ptr<recordmgr::DbBridge> bridge =
        e.make_bridge ? e.make_bridge(e.layouts.get(), &why)
                      : recordmgr::CreateSqliteBridge(e.layouts.get());
    if (!bridge) {
        EndTimedSection("Caricamento del componente DB Sql -> ctb2bil", false, false);
        ShowMessage(90016, std::to_string(StorageGlobals().g_Ilin), "Initialize",
                    std::to_string(Status::kInactive) + " " + why + "\r\n");
        return false;
    }
    const std::string prefix = e.database_prefix ? e.database_prefix() : std::string();
    bridge->SetPartialNameDB("cvstudio" + prefix);
    bridge->SetSys_NumArc(e.num_arc);
    bridge->SetSys_UserNumber(CurrentUserInfo().Number);
    bridge->SetSys_ProcessId(e.process_id != 0 ? e.process_id : platform::CurrentProcessId());
    const ArchivePaths& paths = CurrentArchivePaths();
    std::string root;
    if (!e.program_path_override.empty()) {
        bridge->SetPathProgramma(e.program_path_override + paths.BilFolder);
        // BilFolder is "\" + root + "\BIL": the installation root is its first component.
        const std::string bil = paths.BilFolder;
        const size_t cut = bil.find('\\', 1);
        root = CurrentUserInfo().ProgramDrive + bil.substr(0, cut);
    } else {
        bridge->SetPathProgramma(std::string(1, static_cast<char>(CurrentDriveCode())) + ":" +
                                 paths.BilFolder);
        root = UserInstallFolder();
    }
    const int16_t status = bridge->Initialize(root, "BIL", "TCO");
    EndTimedSection("Caricamento del componente DB Sql -> ctb2bil", false, false);
    if (status != Status::kOk) {
        ShowMessage(90016, std::to_string(StorageGlobals().g_Ilin), "Initialize",
                    std::to_string(status) + " " + bridge->TextERRORSQL() + "\r\n");
        return false;
    }
    e.bridge = std::move(bridge);
    return true;
}

void DisposeDbBridge() {
    EngineState& e = EngineGlobals();
    if (!e.bridge) return;
    CommitPendingWrites();
    e.unit_open = false;
    e.unit_savepoint = false;
    e.bridge->Dispose();
    e.bridge.reset();
    for (std::string& block : StorageGlobals().PosBlk) block.clear();
}

void ClearDbCache() {
    if (auto* b = CurrentDbBridge()) b->ClearCache();
}

void SetExternalProcedure(std::string_view families) {
    auto* b = CurrentDbBridge();
    if (b && b->Sys_ExternalProcedure().empty()) b->SetSys_ExternalProcedure(std::string(families));
}

int16_t LoadCodCampiAlternativo(std::string_view file_path, std::string_view name) {
    auto* b = CurrentDbBridge();
    if (!b) return Status::kInactive;
    const std::string& over = EngineGlobals().program_path_override;
    const std::string path = over.empty() ? std::string(file_path) : over + std::string(file_path);
    return b->LoadCodCampiAlternativo(path, name);
}

int16_t DeleteFromTabTmp(bool all_files) {
    auto* b = CurrentDbBridge();
    if (!b) return 0;
    if (int16_t busy = internal::BeforeCall(recordmgr::Op::kDelete)) return busy;
    const int16_t s = b->DeleteFromTabTmp(all_files);
    internal::AfterCall();
    return s;
}

const std::string& GetNumArc() {
    return EngineGlobals().num_arc;
}

void SetNumArc(std::string_view num_arc) {
    EngineState& e = EngineGlobals();
    e.num_arc = std::string(num_arc);
    if (e.bridge) e.bridge->SetSys_NumArc(e.num_arc);
}

// ---- Calls, opening and closing ---------------------------------------------------------------

int16_t BtrCall(int16_t code, std::string& pos_block, std::string& data, int32_t& data_len,
                std::string& key, int16_t key_no) {
    EngineState& e = EngineGlobals();
    if (!e.bridge) return Status::kInactive;
    if (code != recordmgr::Op::kClose) e.bridge->SetILIN(StorageGlobals().g_Ilin);
    // Record locks given up (the whole block's at a close) let others at the registers too.
    if (code == recordmgr::Op::kUnlock || code == recordmgr::Op::kClose) FinishForcedDataSaves();
    if (int16_t busy = internal::BeforeCall(code)) return busy;
    const int16_t status =
        recordmgr::CallByCode(*e.bridge, code, pos_block, data, data_len, key, key_no);
    internal::AfterCall();
    return status;
}

bool FileIsOpen(int file) {
    return !internal::PosBlock(file).empty();
}

namespace {

// The engine's own exclusive check: a record file that exists on disk must not be open
// anywhere else. Record files kept by the record manager have no file of their own; then
// the record manager's exclusive open decides.
bool ExclusiveCheckPasses(int file) {
    const std::string name = BuildFileName(file);
    if (!platform::IsFile(name)) return true;
    const auto native = platform::ToNative(name);
    if (!native) return true;
    std::unique_ptr<platform::FileLock> lock;
    return platform::FileLock::TryAcquire(*native, 0, 0, false, &lock) == 0;
}

}  // namespace

int16_t BtrOpen(int file, int mode) {
    if (FileIsOpen(file)) return 0;
    if (EngineGlobals().read_only) return BtrOpenExisting(file, recordmgr::OpenMode::kReadOnly);
    BtrCreate(file, -1);
    return BtrOpenExisting(file, mode);
}

int16_t BtrOpenExisting(int file, int mode) {
    if (FileIsOpen(file)) return 0;
    const DesFile* d = internal::FileDes(file);
    if (d && d->OPEN != 0 && !EngineGlobals().read_only) mode = d->OPEN;
    int16_t status = 0;
    std::string block(recordmgr::kPositionBlockSize, ' ');
    EngineState& e = EngineGlobals();
    if (!e.bridge) {
        status = Status::kInactive;
    } else if (mode == recordmgr::OpenMode::kExclusive && !ExclusiveCheckPasses(file)) {
        status = Status::kIncompatibleMode;
    } else {
        status = e.bridge->MyBtrCall_OpenExt(static_cast<int16_t>(file), static_cast<int16_t>(mode),
                                             block);
    }
    if (status != 0) block.clear();
    internal::PosBlock(file) = block;
    BtrCheckStatus(file, 0, status);
    return status;
}

int16_t BtrOpenTable() {
    return BtrOpen(NRTABIDX(StorageGlobals().g_Ilin), 0);
}

int16_t BtrCreate(int file, int flag) {
    EngineState& e = EngineGlobals();
    MakeFolders(PeriodFolder(CurrentUserInfo().ProgramDrive, e.num_arc));
    if (!e.bridge) {
        BtrCheckStatus(file, recordmgr::Op::kCreate, Status::kInactive);
        return Status::kInactive;
    }
    std::string buffer(recordmgr::kPositionBlockSize, ' ');
    const int16_t status = e.bridge->MyBtrCall_CreateExt(static_cast<int16_t>(file),
                                                         static_cast<int16_t>(flag), buffer);
    BtrCheckStatus(file, recordmgr::Op::kCreate, status);
    return status;
}

int16_t BtrCreateTable() {
    return BtrCreate(NRTABIDX(StorageGlobals().g_Ilin), -1);
}

int16_t BtrClose(int file) {
    std::string& block = internal::PosBlock(file);
    if (block.empty()) return 0;
    // Closing drops the block's record locks: what was written under them goes first.
    if (CurrentDbBridge() && CurrentDbBridge()->Transaction()) CommitPendingWrites();
    std::string data, key;
    int32_t len = 0;
    const int16_t status = BtrCall(recordmgr::Op::kClose, block, data, len, key, 0);
    internal::PosBlock(file).clear();
    BtrCheckStatus(file, recordmgr::Op::kClose, status);
    return status;
}

int16_t BtrCloseTable() {
    return BtrClose(NRTABIDX(StorageGlobals().g_Ilin));
}

void BtrCloseAll() {
    CommitPendingWrites();
    const size_t n = StorageGlobals().PosBlk.size();
    for (size_t f = 1; f < n; ++f)
        if (!StorageGlobals().PosBlk[f].empty()) BtrClose(static_cast<int>(f));
    DeleteFromTabTmp(false);
    CommitPendingWrites();
}

void BtrCheckStatus(int /*file*/, int code, int16_t status) {
    if (status == 0 || status == 9 || status == 4 || status == 25 || status == 59) return;
    if (StorageGlobals().g_NoBtrError) return;
    std::string text = std::to_string(status);
    const auto* b = CurrentDbBridge();
    if (b && !b->TextERRORSQL().empty()) text += " " + b->TextERRORSQL() + "\r\n";
    ShowMessage(90016, std::to_string(StorageGlobals().g_Ilin), std::to_string(code), text);
}

// ---- Names and folders -------------------------------------------------------------------------

std::string BuildFileName(int file) {
    const DesFile* d = internal::FileDes(file);
    if (d == nullptr) return std::string();
    const EngineState& e = EngineGlobals();
    const std::string name = platform::Trim(d->NAME);
    const std::string kind = platform::Upper(platform::Trim(d->PATH));
    const ArchivePaths& paths = CurrentArchivePaths();
    const std::string& drive = CurrentUserInfo().ProgramDrive;
    std::string full;
    if (kind == "TAB") {
        full = drive + paths.ArchiveFolder + "\\" + name;
    } else if (kind == "ARC" || kind == "TMP") {
        full = PeriodFolder(CurrentUserInfo().ProgramDrive, e.num_arc) + "\\" + name;
        if (kind == "TMP") {
            char user[8];
            std::snprintf(user, sizeof user, "%02d", CurrentUserInfo().Number % 100);
            full = platform::ReplaceAll(full, "xx", user);
            if (!StartsWithMulti(name)) {
                const size_t slash = full.rfind('\\');
                const size_t dot = full.find('.', slash == std::string::npos ? 0 : slash);
                const int id = e.process_id != 0 ? e.process_id : platform::CurrentProcessId();
                const std::string pid = "_" + std::to_string(id);
                if (dot == std::string::npos)
                    full += pid;
                else
                    full.insert(dot, pid);
            }
        }
    } else if (kind == "DB_") {
        const usermgmt::Program p = GetProgramObject(16, 0);
        full = p.ArchiveDrive + p.CompletePath + "\\" + name;
    } else if (kind == "OLD") {
        std::string n = name;
        if (d->DB != 0) n = platform::ReplaceAll(n, "xxx", e.num_arc);
        full = drive + paths.ArchiveFolder + "\\" + n;
    }
    if (e.foreign_path) {
        const std::string foreign = e.foreign_path(kind, name);
        if (!foreign.empty()) full = foreign;
    }
    return full;
}

void MakeFolders(std::string_view path) {
    if (path.empty() || platform::IsFolder(path)) return;
    auto make = [](std::string_view p) {
        if (platform::IsFolder(p)) return;
        if (int err = platform::CreateFolders(p)) {
            ShowMessage(95205, std::to_string(err) + " " + platform::ErrorText(err),
                        std::string(p));
        }
    };
    for (size_t i = 3; i < path.size(); ++i)
        if (path[i] == '\\') make(path.substr(0, i));
    make(path);
}

void EnsureFolders() {
    const std::string& drive = CurrentUserInfo().ProgramDrive;
    const ArchivePaths& paths = CurrentArchivePaths();
    if (paths.BilFolder.empty()) return;
    // A missing archives folder means a wrong drive or a broken installation: the start-up's
    // check reports it (95149), so it is not made here behind its back.
    if (!platform::IsFolder(drive + paths.ArchiveFolder)) return;
    // Before the start-up sets the period's archive number there is no archive folder to make.
    if (!EngineGlobals().num_arc.empty()) MakeFolders(PeriodFolder(drive, EngineGlobals().num_arc));
    const usermgmt::Program shared = GetProgramObject(16, 0);
    if (!shared.CompletePath.empty()) MakeFolders(shared.ArchiveDrive + shared.CompletePath);
    for (const char* sub : {"\\LOG", "\\ELAB", "\\TMP", "\\CFG"})
        MakeFolders(drive + paths.ArchiveFolder + sub);
}

// ---- Connection with the other layers ---------------------------------------------------------

void ConnectFileEngine() {
    EngineState& e = EngineGlobals();
    SetStorageEngine(&internal::EngineSeam());
    LockContext& ctx = EnvGlobals().locks.context;
    ctx.current_table = [] {
        LockTable t;
        t.table = StorageGlobals().g_Ilin;
        const DesFile* d = internal::FileDes(NRTABIDX(t.table));
        if (d) t.kind = platform::Upper(platform::Trim(d->PATH));
        const StorageState& s = StorageGlobals();
        if (t.table > 0 && t.table < static_cast<int>(s.tree.size()))
            t.id_racc = platform::LeadingNumber(s.tree[static_cast<size_t>(t.table)].ID_RACC);
        return t;
    };
    ctx.current_archive = [] { return EngineGlobals().num_arc; };
    ctx.silent = [] { return StorageGlobals().g_NoBtrError || EngineGlobals().lock_messages_off; };
    ctx.before_release = [] {
        FinishForcedDataSaves();
        if (CurrentDbBridge() && CurrentDbBridge()->Transaction()) CommitPendingWrites();
    };
    // Inside a unit the locks are kept to its end (two-phase): a commit at each release would
    // write the company piecemeal, and a kill between two would leave it half-written.
    ctx.defer_release = [] { return internal::LockReleasesWait(); };
    platform::SetBeforeBoxHook([] {
        if (CurrentDbBridge() && CurrentDbBridge()->Transaction()) CommitPendingWrites();
    });
    UserAccess().close_all_files = [] { BtrCloseAll(); };
    UserAccess().prepare_file_engine = [] { InitDbBridge(); };
    e.connected = true;
    EnvGlobals().before_fatal_box = [] { RollbackWriteUnit(); };
    RegisterClosingStep(kCloseWriteUnit, "unit of work", [] { RollbackWriteUnit(); });
    RegisterClosingStep(kCloseRecordManager, "record files", [] {
        BtrCloseAll();
        DisposeDbBridge();
    });
}

}  // namespace ctb
