/*
 * Builds the shared NotesTest setup: company 0001 registered and current, and a blank period
 * header area in a fresh run. Section records are put together byte by byte in their areas. Stored
 * records are read back through the storage engine by the key prefix of company 0001 and the table
 * number. EditHeader reads the notes header, lets a callback change its area, then inserts or
 * updates it. NewRun resets the row registry and the list Prepare uses, so each table is
 * registered only once per run.
 */
#include "tests/notes/notes_fixture.h"

#include <algorithm>
#include <cstdio>

#include "platform/numimage.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/keys.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "storage/vectors.h"
#include "transfer/shared_helpers.h"

namespace ctb::test {

double AmountAt(const std::string& record, int offset) {
    // The 8-byte double is decoded with CVD. A record too short to hold it reads as 0.
    return record.size() < static_cast<size_t>(offset + 8) ? 0
                                                           : platform::CVD(Part(record, offset, 8));
}

void NotesTest::SetUp() {
    // The base fixture must be set up before the company can be added and made current. NewRun
    // comes last, so every test starts with an empty registry.
    TransferTest::SetUp();
    AddCompany("0001", "RSSMRA80A01H501U0");
    MakeCurrent("0001");
    NewRun();
}

std::string NotesTest::Amount12(long long value) {
    char b[16];
    // A negative value keeps one character for the sign. For example, -1234 gives "-00000001234"
    // and 42 gives "000000000042".
    std::snprintf(b, sizeof b, value < 0 ? "-%011lld" : "%012lld", value < 0 ? -value : value);
    return b;
}

void NotesTest::PutAt1(bool marker, const std::vector<std::pair<int, long long>>& amounts) {
    // The record spans the full length of table 840 in blanks, so unset fields read as blank.
    std::string record(static_cast<size_t>(AreaRecordSet(840)->Length()), ' ');
    record[20] = marker ? 'X' : ' ';
    // Field n starts at byte 22 + 12 * (n - 7). For example, field 7 is at 22 and field 27 at 262.
    for (const auto& [n, v] : amounts) Place(&record, 22 + 12 * (n - 7), Amount12(v));
    AreaPut(840, record);
}

std::string NotesTest::Header() {
    return ReadRecord(5, 1, "0001");
}

double NotesTest::HeaderAmount(int field) {
    return AmountAt(Header(), FieldDescriptorOf(5, field).offset);
}

void NotesTest::EditHeader(const std::function<void()>& edit) {
    StorageGlobals().g_Ilin = 5;
    AreaClear(5);
    AreaSetNoPosition(5);
    // The record is read by key 1 before the edit. A missing header is inserted afterwards and an
    // existing one updated.
    const bool missing = GetKeyRecord(1);
    edit();
    // The edit may select another table, so table 5 is selected again before writing.
    StorageGlobals().g_Ilin = 5;
    ASSERT_EQ(missing ? TabInsert() : TabUpdate(), 0) << BoxTexts();
    AreaClear(5);
    AreaSetNoPosition(5);
}

std::vector<StoredLine> NotesTest::Lines(int16_t table) {
    char prefix[16];
    // The prefix is company 0001 followed by the table in 3 digits. For example, table 136 gives
    // "000100136", and the first 9 key characters must match.
    std::snprintf(prefix, sizeof prefix, "000100%03d", static_cast<int>(table));
    // The selected table is restored afterwards, so reading lines does not disturb a writer that
    // is still running.
    const int16_t keep = StorageGlobals().g_Ilin;
    StorageGlobals().g_Ilin = table;
    std::vector<StoredLine> out;
    std::string position, found;
    int16_t status = BtrGetGreaterOrEqual(&position, 1, prefix, &found);
    while (status == 0 && found.compare(0, 9, prefix) == 0) {
        out.push_back({position, AreaGet(table)});
        const std::string at = found;
        status = BtrGetNext(&position, 1, at, &found);
    }
    AreaClear(table);
    AreaSetNoPosition(table);
    StorageGlobals().g_Ilin = keep;
    return out;
}

std::map<int16_t, std::vector<StoredLine>> NotesTest::Tables(const std::vector<int16_t>& tables) {
    std::map<int16_t, std::vector<StoredLine>> out;
    // Table 5 is taken as its single header record with an empty position.
    for (int16_t t : tables) out[t] = t == 5 ? std::vector<StoredLine>{{"", Header()}} : Lines(t);
    return out;
}

void NotesTest::InsertHandLine(int16_t table, long counter, const std::string& description) {
    StorageGlobals().g_Ilin = table;
    AreaSetKeyMov(table, counter);
    AreaNew(table);
    // Position 26 is byte offset 25. Provenance is left blank, which is what sets a hand line
    // apart from a transferred one.
    AreaPutPart(table, 26, static_cast<int>(description.size()), description);
    std::string position, key;
    ASSERT_EQ(BtrInsert(&position, 1, &key), 0) << BoxTexts();
    AreaClear(table);
}

std::string NotesTest::PeriodHeaderFlag(int offset) {
    // The area takes the position one past the byte offset.
    return AreaGetPart(88, offset + 1, 1);
}

void NotesTest::NewRun() {
    ctx_.RowRegistry.Clear();
    ctx_.NotesTablesDone.Clear();
    prepared_.clear();
    StorageGlobals().g_Ilin = 88;
    AreaClear(88);
    AreaSetNoPosition(88);
    // A new blank period header area has its changed flag reset. Any flag read later was then set
    // in this run.
    AreaNew(88);
    AreaResetChanged(88);
    StorageGlobals().g_Ilin = 1;
}

void NotesTest::Prepare(int16_t table) {
    // A table already registered in this run is skipped, so calling Prepare twice registers its
    // lines once.
    if (std::find(prepared_.begin(), prepared_.end(), table) != prepared_.end()) return;
    prepared_.push_back(table);
    RegisterExistingRows(ctx_, "0001", table);
}

}  // namespace ctb::test
