/*
 * Implements the notes test fixture over the storage engine: it makes company 0001 current, loads
 * and saves its period header through table 88's area, reads and stores records by key, and
 * converts numbers to and from their stored 8- and 2-byte images. The storage calls act on the
 * table held in StorageGlobals().g_Ilin, so each helper sets it before calling them. Records and
 * StoreRecord put the previous value back, and Records also restores the area and position it
 * found, so both can run between a section's steps without disturbing what the run holds.
 */
#include "tests/notes/notes_rest_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "platform/numimage.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/keys.h"
#include "storage/state.h"
#include "storage/tables.h"
#include "storage/vectors.h"

namespace ctb::test {

void NotesRestTest::SetUp() {
    TransferTest::SetUp();
    ::unsetenv("DERAZED_WS");
    AddCompany(kCompany, "RSSMRA80A01H501U1");
    MakeCurrent(kCompany);
    LoadPeriodHeader();
}

void NotesRestTest::LoadPeriodHeader(int16_t notes_type, int16_t kind) {
    StorageGlobals().g_Ilin = 88;
    AreaClear(88);
    AreaSetNoPosition(88);
    // The notes type and kind are set after the read, so they replace whatever the stored header
    // held.
    GetKeyRecord(1);
    SetFieldValue(88, 151, notes_type, {});
    SetFieldValue(88, 7, kind, {});
}

void NotesRestTest::SavePeriodHeader() {
    StorageGlobals().g_Ilin = 88;
    // A header found by the read has a position and is updated; a blank one is inserted.
    if (AreaHasPosition(88))
        TabUpdate();
    else
        TabInsert();
}

std::vector<std::string> NotesRestTest::Lines(int16_t table) {
    char prefix[16];
    // Company, "00", then the table padded to three digits: table 165 gives "000100165".
    std::snprintf(prefix, sizeof prefix, "%s00%03d", kCompany, static_cast<int>(table));
    return Records(table, prefix);
}

std::vector<std::string> NotesRestTest::Records(int16_t table, const std::string& prefix) {
    const int16_t keep = StorageGlobals().g_Ilin;
    StorageGlobals().g_Ilin = table;
    const std::string area = AreaGet(table);
    const std::string position_kept = AreaGetPosition(table);
    std::vector<std::string> out;
    std::string position, found;
    // Scans from the first key at or after the prefix and stops at the first key that lacks it, or
    // at a non-zero status; no match gives an empty vector.
    int16_t status = BtrGetGreaterOrEqual(&position, 1, prefix, &found);
    while (status == 0 && found.compare(0, prefix.size(), prefix) == 0) {
        out.push_back(AreaGet(table));
        const std::string at = found;
        status = BtrGetNext(&position, 1, at, &found);
    }
    // Puts back the area and position that were there before the scan.
    AreaPut(table, area);
    AreaSetPosition(table, position_kept);
    StorageGlobals().g_Ilin = keep;
    return out;
}

void NotesRestTest::StoreRecord(int16_t table, long line,
                                const std::vector<std::pair<int, std::string>>& at) {
    const int16_t keep = StorageGlobals().g_Ilin;
    StorageGlobals().g_Ilin = table;
    AreaSetKeyPadre(1, kCompany);
    if (line > 0) AreaSetKeyMov(table, line);
    AreaSetNoPosition(table);
    AreaNew(table);
    for (const auto& [offset, bytes] : at)
        AreaPutPart(table, offset + 1, static_cast<int>(bytes.size()), bytes);
    std::string position, key;
    ASSERT_EQ(BtrInsert(&position, 1, &key), 0) << BoxTexts();
    // The area is left blank and without a position, so a later read or insert does not start from
    // this record.
    AreaClear(table);
    AreaSetNoPosition(table);
    StorageGlobals().g_Ilin = keep;
}

double NotesRestTest::Number(int16_t table, const std::string& record, int field) {
    const FieldDescriptor d = FieldDescriptorOf(table, field);
    // A field that is not 8 bytes wide fails the expectation but is still read as 8 bytes.
    EXPECT_EQ(d.len, 8) << "table " << table << " field " << field;
    return Double(record, d.offset);
}

double NotesRestTest::Double(const std::string& record, int offset) {
    const std::string bytes = Part(record, offset, 8);
    // A record too short for the field gives 0 instead of a read past its end.
    return bytes.size() == 8 ? platform::CVD(bytes) : 0;
}

int16_t NotesRestTest::Integer(const std::string& record, int offset) {
    const std::string bytes = Part(record, offset, 2);
    return bytes.size() == 2 ? platform::CVI(bytes) : 0;
}

std::string NotesRestTest::DoubleBytes(double v) {
    return platform::MKD(v);
}

std::string NotesRestTest::IntegerBytes(int16_t v) {
    return platform::MKI(v);
}

std::string NotesRestTest::Num(double v, int width) {
    char text[32];
    // Right-aligned to `width` with up to 15 significant digits: Num(45) gives ten spaces then
    // "45"; longer texts go past the width.
    std::snprintf(text, sizeof text, "%*.15g", width, v);
    return text;
}

}  // namespace ctb::test
