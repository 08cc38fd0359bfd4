/*
 * Sets up and tears down the transfer tests and offers helpers that write and read records through
 * a table's shared area. SetUp builds on StorageTest, then makes the installation, record sets,
 * archive paths, user identity, import and archive drives in ctx_, the 2023 period of kind "B" and
 * the database bridge, and loads the host form; TearDown undoes this in the reverse order. The
 * helpers set the current-table global g_Ilin before each engine call, because the Btr calls take
 * no table argument. ReadRecord and CountRecords save and restore g_Ilin and the area, so a test
 * can call them between steps of the code under test without changing what that code sees.
 */
#include "tests/transfer/transfer_fixture.h"

#include "env/archive_paths.h"
#include "env/user_access.h"
#include "platform/odbc_env.h"
#include "sql/state.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "transfer/company_registry.h"

namespace ctb::test {
namespace {

// The ODBC driver manager of this process reads its driver map once; give it one that
// outlives every test's temporary profile.
struct DriverMapForTests {
    // The directory lives as long as this static object, that is, for the whole process.
    TempDir dir;
    DriverMapForTests() {
        platform::WriteOdbcDriverMap(dir.path());
        platform::UseOdbcDriverMap(dir.path());
    }
};
// Built during static initialization, before any test's SetUp runs.
const DriverMapForTests kDriverMap;

}  // namespace

// An offset at or past the end gives an empty string; substr clips the length, so Part("ABC", 1,
// 5) is "BC".
std::string Part(const std::string& record, int offset, int length) {
    if (static_cast<size_t>(offset) >= record.size()) return {};
    return record.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
}

// An ASSERT failure at InitDbBridge ends SetUp there, so host_ is not loaded and the registry hook
// is not installed.
void TransferTest::SetUp() {
    StorageTest::SetUp();
    ResetSqlState();
    MakeInstallation();
    LoadRecordSets();
    SetArchivePaths(MakeArchivePaths("STUDIO"));
    CurrentUserInfo().ProgramDrive = "C:";
    CurrentUserInfo().Number = 7;
    CurrentUserInfo().Alias = "MROSSI";
    UserAccess().user = usermgmt::User{};
    UserAccess().user->Id = 3;
    UserAccess().code_with_year = "BIL";
    EngineGlobals().program_path_override = "C:";
    ctx_.ImportDrive = "C:";
    ctx_.ImportFolder = "\\EXPORT\\";
    ctx_.ArchiveDrive = "C:";
    UsePeriod("01012023", "31122023", "B");
    ASSERT_TRUE(InitDbBridge());
    host_.Load();
    InstallRegistryWriteHook();
}

// The host is unloaded before the engine and SQL state are reset, and the base TearDown runs last.
void TransferTest::TearDown() {
    host_.Unload();
    ResetEngineState();
    ResetSqlState();
    StorageTest::TearDown();
}

void TransferTest::UsePeriod(const std::string& start, const std::string& end,
                             const std::string& kind) {
    ctx_.PeriodStart = start;
    ctx_.PeriodEnd = end;
    ctx_.PeriodKind = kind;
    // The archive number comes from the kind and the two dates and is also handed to SetNumArc.
    ctx_.ArchiveNumber = ArchiveNumber(kind, start, end);
    SetNumArc(ctx_.ArchiveNumber);
}

void TransferTest::AddCompany(const std::string& company, const std::string& source_key,
                              const std::string& name) {
    // With no position, AreaNew starts a new record; the same source key goes to 57 and 87, and
    // after the insert the area is placed on it with its changes cleared, which makes it the
    // current company.
    StorageGlobals().g_Ilin = 1;
    AreaSetKeyPadre(1, company);
    AreaSetNoPosition(1);
    AreaNew(1);
    AreaPutPart(1, 57, 17, source_key);
    AreaPutPart(1, 87, 17, source_key);
    AreaPutPart(1, 104, static_cast<int>(name.size()), name);
    std::string position, key;
    ASSERT_EQ(BtrInsert(&position, 1, &key), 0) << BoxTexts();
    AreaSetPosition(1, position);
    AreaResetChanged(1);
}

void TransferTest::MakeCurrent(const std::string& company) {
    StorageGlobals().g_Ilin = 1;
    AreaSetKeyPadre(1, company);
    AreaSetNoPosition(1);
    std::string key = company;
    std::string position;
    // When the company is not found, the area keeps the key but has no position.
    if (BtrGetEqual(&position, 1, &key) == 0) AreaSetPosition(1, position);
    AreaResetChanged(1);
}

void TransferTest::Place(std::string* record, int offset, const std::string& text) {
    if (record->size() < offset + text.size()) record->resize(offset + text.size(), ' ');
    record->replace(static_cast<size_t>(offset), text.size(), text);
}

void TransferTest::PutSource(int16_t table,
                             std::initializer_list<std::pair<int, std::string>> fields) {
    // The area is filled with blanks to the record set's length; the final resize drops whatever
    // Place added past it, so with a length of 200 a 5-byte text at 198 grows the record to 203
    // and is cut back to 200.
    std::string record(static_cast<size_t>(AreaLength(table) > 0 ? AreaLength(table) : 0), ' ');
    ClsRs* rs = AreaRecordSet(table);
    ASSERT_NE(rs, nullptr);
    record.assign(static_cast<size_t>(rs->Length()), ' ');
    for (const auto& [offset, text] : fields) Place(&record, offset, text);
    record.resize(static_cast<size_t>(rs->Length()), ' ');
    AreaPut(table, record);
}

// BtrGetGreaterOrEqual loads the first record whose key is at least the given key; it counts only
// if that key starts with the given key, and then the area is read before its earlier contents and
// position are put back.
std::string TransferTest::ReadRecord(int16_t table, int k, const std::string& key) {
    const int16_t keep = StorageGlobals().g_Ilin;
    StorageGlobals().g_Ilin = table;
    const std::string area = AreaGet(table);
    const std::string position_kept = AreaGetPosition(table);
    std::string position, found;
    const int16_t status = BtrGetGreaterOrEqual(&position, k, key, &found);
    std::string record;
    if (status == 0 && found.compare(0, key.size(), key) == 0) record = AreaGet(table);
    AreaPut(table, area);
    AreaSetPosition(table, position_kept);
    StorageGlobals().g_Ilin = keep;
    return record;
}

// Walks forward from the first key at or after the prefix while keys still start with it; an empty
// prefix counts every record. The area contents are restored, but its position is not.
int TransferTest::CountRecords(int16_t table, int k, const std::string& prefix) {
    const int16_t keep = StorageGlobals().g_Ilin;
    StorageGlobals().g_Ilin = table;
    const std::string area = AreaGet(table);
    std::string position, found;
    int count = 0;
    int16_t status = BtrGetGreaterOrEqual(&position, k, prefix, &found);
    while (status == 0 && found.compare(0, prefix.size(), prefix) == 0) {
        ++count;
        const std::string at = found;
        status = BtrGetNext(&position, k, at, &found);
    }
    AreaPut(table, area);
    StorageGlobals().g_Ilin = keep;
    return count;
}

// A box with no number is shown as "[-]".
std::string TransferTest::BoxTexts() const {
    std::string all;
    for (const platform::Box& b : boxes_->boxes())
        all +=
            "[" + (b.number ? std::to_string(*b.number) : std::string("-")) + "] " + b.text + "\n";
    return all;
}

}  // namespace ctb::test
