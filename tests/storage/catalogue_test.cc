// Catalogue and vector-table loaders on small definition files.
#include <gtest/gtest.h>

#include "env/sysutil.h"
#include "platform/numimage.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/registry.h"
#include "storage/state.h"
#include "storage/vectors.h"
#include "tests/storage/storage_fixture.h"

namespace ctb {
namespace {

// Loads catalogue definitions (FIL_, IND_, TAB_, CMB_ XML) and the binary VET_/ILI_ vector tables
// from small files written to folder(), then checks StorageGlobals. The fixture's static helpers
// build XML text, and Family writes one family's files for Load, which reads them back. Tests
// cover the growth of the file array, the tree links of child tables, the sorting of combos, where
// new records place key 1, the boxes for out-of-range arguments, the texts of failed loads and the
// shift that vector tables of later families get.
class CatalogueTest : public test::StorageTest {
  protected:
    // One family: files, one key per file, tables as given.
    void Family(const std::string& fam, const std::string& files, const std::string& tables,
                const std::string& combos = "", const std::string& key1 = Key1(13, 4, 17, 5)) {
        Write("FIL_" + fam + ".XML", "<FILES>" + files + "</FILES>");
        // Only file 001 gets a key, so any other file has no segments.
        Write("IND_" + fam + ".XML",
              "<INDEXES><FILE ID=\"001\"><KEY ID=\"01\">" + key1 + "</KEY></FILE></INDEXES>");
        Write("TAB_" + fam + ".XML", "<TABLES>" + tables + "</TABLES>");
        if (!combos.empty()) Write("CMB_" + fam + ".XML", "<COMBOS>" + combos + "</COMBOS>");
    }
    // Key 1 of file 1: two text segments, the second case-insensitive.
    static std::string Key1(int pos1, int len1, int pos2, int len2) {
        // Key1(13, 4, 17, 5) gives segments covering bytes 13–16 and 17–21, a key of 4 + 5 = 9
        // bytes.
        return "<SEG ID=\"01\" POS=\"" + std::to_string(pos1) + "\" LEN=\"" + std::to_string(len1) +
               "\" ATTR=\"0\" TYPE=\"0\"/><SEG ID=\"02\" POS=\"" + std::to_string(pos2) +
               "\" LEN=\"" + std::to_string(len2) + "\" ATTR=\"33\" TYPE=\"0\"/>";
    }
    static std::string File(int id) {
        char buf[160];
        // File(1) gives ID "001" and NAME "F1.DAT"; File(250) gives "250" and "F250.DAT".
        std::snprintf(buf, sizeof buf,
                      "<FILE ID=\"%03d\" DB=\"1\" NAME=\"F%d.DAT\" COMP=\"y\" VAR=\"n\" KEY=\"1\" "
                      "PAGE=\"4096\" RECLEN=\"40\" FIXLEN=\"40\" PATH=\"ARC\" OPEN=\"0\"/>",
                      id, id);
        return buf;
    }
    static std::string Tab(int id, int padre, const std::string& extra = "") {
        // LEN " 40.6" has a leading blank and a fraction; the loaded length is rounded to 41.
        return "<TAB ID=\"" + std::to_string(id) + "\" FILE=\"1\" DB=\"1\" PADRE=\"" +
               std::to_string(padre) + "\" LEN=\" 40.6\" DEF=\"6\" MAXMOV=\"0\" TXT=\"y\" " +
               "T_MEMO=\"0\" SKIPCMBVALUE=\"N\"" + extra + "/>";
    }
    bool Load(const std::string& fam, std::string* error) {
        return LoadCatalogueFrom(folder(), fam, error);
    }
};

TEST_F(CatalogueTest, LoadsArraysTreeAndCombos) {
    // Table 10's children come in the order 12, 15, 13, so the tree's sibling order is not simply
    // the order of the file.
    Family("BIL", File(1) + File(250),
           Tab(10, 0, " ID_RACC=\"00010\"") + Tab(12, 10) + Tab(15, 10) + Tab(13, 10) + Tab(20, 0) +
               Tab(21, 20),
           "<Combo Ilin=\"012\" Ip=\"004\" FieldName=\"F\" FieldType=\"1\" DisableCheck=\"0\" "
           "Values=\"A|B|\"/><Combo Ilin=\"010\" Ip=\"002\" FieldType=\"8\" DisableCheck=\"0\" "
           "Values=\"1,005|2.5\"/>");
    std::string error;
    ASSERT_TRUE(Load("BIL", &error)) << error;
    const StorageState& s = StorageGlobals();
    // FILE 250 grows the file array and the position blocks; the slots between stay empty.
    EXPECT_EQ(FileUpperBound(), 250);
    EXPECT_EQ(s.PosBlk.size(), 251u);
    EXPECT_TRUE(s.files[100].ID.empty());
    // NAME is padded with blanks to 12 characters and COMP is upper-cased.
    EXPECT_EQ(s.files[1].NAME, "F1.DAT      ");
    EXPECT_EQ(s.files[1].COMP, "Y");
    EXPECT_EQ(s.files[1].SEGCOUNT, 2);
    EXPECT_EQ(s.files[250].SEGCOUNT, 0);
    // Key and segment IDs join the file ID "001", the key ID "01" and two more digits: "00" for
    // the key, the segment ID for a segment.
    EXPECT_EQ(s.keys[1].ID, "0010100");
    EXPECT_EQ(s.keys[1].KEYLEN, 9);
    EXPECT_EQ(s.segs[2].ID, "0010102");
    EXPECT_EQ(s.segs[2].ATTR, 33);
    // Children 12, 15, 13 of table 10 in that order: first child 12, siblings 12 -> 13 -> 15.
    EXPECT_EQ(s.tree[10].FIRSTCHILD, 12);
    EXPECT_EQ(s.tree[12].NEXT, 13);
    EXPECT_EQ(s.tree[13].NEXT, 15);
    EXPECT_EQ(s.tree[15].PREV, 13);
    // Table 21 is the only child of 20, so it has neither sibling.
    EXPECT_EQ(s.tree[21].NEXT, 0);
    EXPECT_EQ(s.tree[21].PREV, 0);
    EXPECT_EQ(NRTABLEN(12), 41);  // numeric attributes are rounded
    EXPECT_EQ(s.tree[10].ID_RACC, "00010");
    EXPECT_TRUE(s.tree[12].ID_RACC.empty());
    // DEF "6" is padded to two characters.
    EXPECT_EQ(s.tree[10].DEF, "6 ");
    EXPECT_TRUE(TABMOV(10));
    EXPECT_FALSE(IsDef8Table(10));
    EXPECT_TRUE(IsTextTable(10));
    // Combos sorted by key; "A|B|" gives three values; "1,005" reads 1 by the leading number.
    ASSERT_EQ(ComboUpperBound(), 2);
    // "010002" (Ilin 010, Ip 002) sorts before "012004", though it is second in the file.
    EXPECT_EQ(s.combos[1].KEY, "010002");
    EXPECT_EQ(s.combos[1].VALUES[0], platform::MKD(1.0));
    ASSERT_NE(FindCombo(12, 4), nullptr);
    // The trailing "|" gives an empty third value.
    EXPECT_EQ(FindCombo(12, 4)->VALUES, (std::vector<std::string>{"A", "B", ""}));
    // No combo exists at position 5 of table 12.
    EXPECT_EQ(FindCombo(12, 5), nullptr);
}

// New records place key 1 and the movement number by the layout of the catalogue loaded, also
// after one with another layout was forgotten.
TEST_F(CatalogueTest, NewRecordsFollowKey1OfTheCatalogueLoadedLast) {
    struct Case {
        std::string key1;
        size_t at;
        std::string placed, mov;
    };
    // The first layout puts key 1 at zero-based offset 12 for 9 bytes with a 5-digit movement; the
    // second puts it at offset 2 for 5 bytes with a 3-digit movement, as long as each layout's
    // second segment.
    const Case cases[] = {{Key1(13, 4, 17, 5), 12, "ABCDEFGHI", "00007"},
                          {Key1(3, 2, 5, 3), 2, "ABCDE", "007"}};
    std::string tables;  // a table for every record area, all in file 1
    for (const int16_t t : RecordSetTables())
        if (t > 0) tables += Tab(t, 0);
    for (const Case& c : cases) {
        // Each case starts from empty storage, so the second layout replaces the first.
        ResetStorageState();
        Family("BIL", File(1), tables, "", c.key1);
        std::string error;
        ASSERT_TRUE(Load("BIL", &error)) << error;
        ASSERT_TRUE(InitRecordSets(&error)) << error;
        // The 12-character prefix is longer than either key; only the key's length of it is
        // placed.
        AreaNewWithPrefix(803, "ABCDEFGHIJKL");
        const std::string r = AreaGet(803);
        ASSERT_GT(r.size(), c.at + c.placed.size()) << c.placed;
        // The byte after the placed key is still zero, so nothing past the key was written.
        EXPECT_EQ(r.substr(c.at, c.placed.size() + 1), c.placed + std::string(1, '\0'));
        AreaSetKeyMov(803, 7);
        EXPECT_EQ(AreaGetKeyMov(803), c.mov);
    }
}

TEST_F(CatalogueTest, RangeErrorsReportAndReturnNeutralValues) {
    Family("BIL", File(1), Tab(10, 0));
    std::string error;
    ASSERT_TRUE(Load("BIL", &error)) << error;
    // Table 0 gives length 0 and shows no box.
    EXPECT_EQ(NRTABLEN(0), 0);
    EXPECT_TRUE(boxes_->boxes().empty());
    EXPECT_EQ(NRTABIDX(0), 0);
    EXPECT_EQ(GETPADRE(11), 0);
    GetDesFile(1);
    GetDesFile(2);  // beyond: the current descriptor stays file 1
    EXPECT_EQ(CurrentDesFile().ID, "001");
    // Index 0, the unknown table 11 and file 2 show one 90042 box each; file 1's request shows
    // none.
    EXPECT_EQ(boxes_->Numbers(), (std::vector<int32_t>{90042, 90042, 90042}));
    EXPECT_NE(boxes_->boxes()[0].text.find("g_aTree NRTABIDX"), std::string::npos);
    EXPECT_NE(boxes_->boxes()[2].text.find("g_aDesFile"), std::string::npos);
}

TEST_F(CatalogueTest, FailuresNameTheFile) {
    std::string error;
    // Nothing has been written yet, so the first file, FIL_BIL.XML, is missing.
    EXPECT_FALSE(Load("BIL", &error));
    EXPECT_EQ(error, "File " + folder() + "FIL_BIL.XML non trovato.");
    Family("BIL", File(1), Tab(10, 0));
    // A cut-off index file makes the load fail.
    Write("IND_BIL.XML", "<INDEXES><FILE");
    EXPECT_FALSE(Load("BIL", &error));
    EXPECT_EQ(error, "File " + folder() + "IND_BIL.XML non valido.");
    // Overlapping table numbers stop the second family; overlapping files are overwritten.
    Family("BIL", File(1), Tab(10, 0));
    Family("TCO", File(1), Tab(10, 0));
    ASSERT_TRUE(Load("BIL", &error)) << error;
    EXPECT_FALSE(Load("TCO", &error));
    EXPECT_EQ(error, "Errore nel caricamento elemento Num 10 del file " + folder() + "TAB_TCO.XML");
}

TEST_F(CatalogueTest, LoadCatalogueEndsTheProgramOnFailure) {
    // LoadCatalogue shows a box and throws ProgramExit instead of returning an error.
    EXPECT_THROW(LoadCatalogue("BIL", "C:"), ProgramExit);
    ASSERT_FALSE(boxes_->boxes().empty());
    EXPECT_EQ(boxes_->boxes()[0].text.rfind("File C:", 0), 0u);
}

// VET record: field number, type, length, decimals, offset.
std::string Vet(int number, int type, int len, int dec, int offset) {
    // Layout: a zero byte, the 2-byte number, single bytes for type, length and decimals, then the
    // offset stored doubled.
    return std::string(1, '\0') + platform::MKI(static_cast<int16_t>(number)) +
           std::string(1, static_cast<char>(type)) + std::string(1, static_cast<char>(len)) +
           std::string(1, static_cast<char>(dec)) + platform::MKI(static_cast<int16_t>(2 * offset));
}

// 999 slots of 8 bytes, one per table; slot t − 1 holds two 4-byte values, start and count.
std::string Ili(const std::vector<std::tuple<int, int, int>>& tables) {
    std::string out(999 * 8, '\0');
    for (const auto& [t, start, count] : tables)
        out.replace((t - 1) * 8, 8, platform::MKL(start) + platform::MKL(count));
    return out;
}

TEST_F(CatalogueTest, VectorTablesShiftLaterFamilies) {
    std::string bil;
    for (int i = 0; i < 100; ++i) bil += Vet(i + 1, 1, 1, 0, i);
    std::string tco;
    // Numbers run from −4 to 3, and only the record with i = 5 has type 108.
    for (int i = 0; i < 8; ++i) tco += Vet(i - 4, i == 5 ? 108 : 1, 3, 2, 2 * i);
    Write("VET_BIL.TAB", bil);
    Write("ILI_BIL.TAB", Ili({{1, 1, 99}}));
    Write("VET_TCO.TAB", tco);
    Write("ILI_TCO.TAB", Ili({{801, 5, 3}}));
    std::string error;
    ASSERT_TRUE(LoadVectorTablesFrom(folder(), "BIL", &error)) << error;
    ASSERT_TRUE(LoadVectorTablesFrom(folder(), "TCO", &error)) << error;
    // ili[800] is table 801; its start 5 moved by BIL's 100 records to 105.
    EXPECT_EQ(StorageGlobals().ili[800][0], 105);
    EXPECT_EQ(FieldCount(801), 3);
    // Table 802 is not defined, so it has no fields.
    EXPECT_EQ(FieldCount(802), 0);
    // Field 1 of table 801 is the record with i = 5: number 1, type 108, stored offset 20 read
    // back as 10.
    const FieldDescriptor d = FieldDescriptorOf(801, 1);
    EXPECT_EQ(d.number, 1);
    EXPECT_EQ(d.type, 108);
    EXPECT_EQ(BaseType(d.type), 8);
    EXPECT_EQ(d.offset, 10);
    EXPECT_EQ(d.dec, 2);
    // A table that an earlier family defines stops the load, naming the table.
    Write("ILI_TCO.TAB", Ili({{1, 2, 1}}));
    EXPECT_FALSE(LoadVectorTablesFrom(folder(), "TCO", &error));
    EXPECT_EQ(error, "Errore caricamento del file " + folder() + "ILI_TCO.TAB Tabella n. 1");
    // An empty VET file is reported as not found.
    Write("VET_XXX.TAB", "");
    EXPECT_FALSE(LoadVectorTablesFrom(folder(), "XXX", &error));
    EXPECT_EQ(error, "File " + folder() + "VET_XXX.TAB non trovato");
}

TEST(VectorTypes, ModifiersAreRemoved) {
    // Every case agrees with the remainder after dividing by 50, for example 106 to 6 and 200 to
    // 0.
    const int cases[][2] = {{8, 8}, {58, 8}, {106, 6}, {201, 1}, {50, 0}, {100, 0}, {200, 0}};
    for (const auto& c : cases) EXPECT_EQ(BaseType(c[0]), c[1]) << c[0];
}

}  // namespace
}  // namespace ctb
