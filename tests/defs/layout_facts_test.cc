// The compiled definitions, read back through the program's own loaders, hold every layout
// fact the transfer relies on: byte offsets, widths, types and field numbers of the targets
// and sources, control fields, key shapes, the files of the tables and the combo items.
#include <gtest/gtest.h>

#include <set>

#include "storage/catalogue.h"
#include "storage/registry.h"
#include "storage/state.h"
#include "storage/vectors.h"
#include "tests/support/test_home.h"

namespace ctb {
namespace {

// Base type codes, compared after BaseType has removed the modifier. A stored 106 is therefore
// kInt.
enum Kind { kText = 1, kInt = 6, kSingle = 7, kDouble = 8, kLong = 9, kDate = 11 };

// Each test loads BIL, then TCO, from the compiled definitions. The storage state is reset before
// and after each test. Without the reset, loading BIL again would find its tables already defined,
// and the load would return false.
class LayoutFacts : public test::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        ResetStorageState();
        std::string error;
        for (const char* fam : {"BIL", "TCO"}) {
            // A table defined by both families makes this fail, so the two families must define
            // disjoint table sets.
            ASSERT_TRUE(LoadVectorTablesFrom(CTB2BIL_COMPILED_DEFS, fam, &error)) << error;
            ASSERT_TRUE(LoadCatalogueFrom(CTB2BIL_COMPILED_DEFS, fam, &error)) << error;
        }
    }
    void TearDown() override {
        ResetStorageState();
        HomeTest::TearDown();
    }
};

// The field of a table at a byte offset (0 when none starts there).
int FieldAt(int t, int offset) {
    // Fields are scanned in number order, and the first one starting at the offset wins. An
    // unknown table has FieldCount 0, so it gives 0.
    for (int n = 1; n <= FieldCount(t); ++n)
        if (FieldDescriptorOf(t, n).offset == offset) return n;
    return 0;
}

::testing::AssertionResult HasField(int t, int offset, int len, int kind) {
    // The field is found by its offset alone; its number is not checked. Use IsField when the
    // number matters too.
    const int n = FieldAt(t, offset);
    if (n == 0)
        return ::testing::AssertionFailure() << "table " << t << ": no field at offset " << offset;
    const FieldDescriptor d = FieldDescriptorOf(t, n);
    // Only the base type is compared, so 6 and 106 both match kInt. The failure message shows the
    // raw type.
    if (d.len != len || BaseType(d.type) != kind)
        return ::testing::AssertionFailure()
               << "table " << t << " offset " << offset << ": field " << n << " has length "
               << d.len << " type " << d.type << ", expected " << len << "/" << kind;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsField(int t, int n, int offset, int len, int kind, int dec = -1) {
    // An unknown table or field gives a zero descriptor, whose number 0 never equals n. A dec of
    // -1 skips the decimals check.
    const FieldDescriptor d = FieldDescriptorOf(t, n);
    if (d.number != n || d.offset != offset || d.len != len || BaseType(d.type) != kind ||
        (dec >= 0 && d.dec != dec))
        return ::testing::AssertionFailure()
               << "table " << t << " field " << n << ": offset " << d.offset << " len " << d.len
               << " type " << d.type << " dec " << d.dec << ", expected " << offset << "/" << len
               << "/" << kind << "/" << dec;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsDouble(int t, int n) {
    // Only the number, an 8-byte length and the double base type are checked; the offset may be
    // anything.
    const FieldDescriptor d = FieldDescriptorOf(t, n);
    if (d.number != n || d.len != 8 || BaseType(d.type) != kDouble)
        return ::testing::AssertionFailure()
               << "table " << t << " field " << n << " is not a double";
    return ::testing::AssertionSuccess();
}

TEST_F(LayoutFacts, EveryTableIsDefinedAndConsistent) {
    // Table 294 is added by hand next to the record-set tables.
    std::vector<int> tables(RecordSetTables().begin(), RecordSetTables().end());
    tables.push_back(294);
    for (const int t : tables) {
        ASSERT_GT(NRTABIDX(t), 0) << t;
        ASSERT_GT(NRTABLEN(t), 0) << t;
        ASSERT_GT(FieldCount(t), 0) << t;
        std::set<int> used;
        // Fields must be numbered 1..FieldCount in order and fit in the record. Each byte may
        // belong to at most one field. For example, a field at 20 with length 8 claims bytes
        // 20..27, and a later field claiming any of them fails.
        for (int n = 1; n <= FieldCount(t); ++n) {
            const FieldDescriptor d = FieldDescriptorOf(t, n);
            ASSERT_EQ(d.number, n) << t;
            ASSERT_LE(d.offset + d.len, NRTABLEN(t)) << t << " field " << n;
            for (int b = d.offset; b < d.offset + d.len; ++b)
                ASSERT_TRUE(used.insert(b).second)
                    << "table " << t << " field " << n << " overlaps";
        }
        // The file that holds the table must have room for the table's whole record.
        const DesFile& f = StorageGlobals().files[NRTABIDX(t)];
        EXPECT_GE(f.RECLEN, NRTABLEN(t)) << t;
    }
    EXPECT_EQ(StorageGlobals().files[NRTABIDX(294)].PATH, "TAO");
}

TEST_F(LayoutFacts, FilesOfTablesAndArchiveKinds) {
    const struct {
        int table, file;
        const char* path;
        int db;
    } cases[] = {
        {1, 1, "TAB", 2},    {4, 2, "TAB", 2},    {36, 3, "TAB", 2},   {70, 160, "TAB", 2},
        {88, 11, "ARC", 1},  {301, 19, "ARC", 1}, {11, 10, "ARC", 1},  {5, 20, "ARC", 1},
        {130, 40, "ARC", 1}, {15, 30, "ARC", 1},  {18, 33, "ARC", 1},  {453, 81, "ARC", 1},
        {454, 81, "ARC", 1}, {495, 84, "ARC", 1}, {560, 84, "ARC", 1},
    };
    // Each table must map to the listed file number, and that file must have the listed path and
    // db value.
    for (const auto& c : cases) {
        EXPECT_EQ(NRTABIDX(c.table), c.file) << c.table;
        const DesFile& f = StorageGlobals().files[c.file];
        EXPECT_EQ(f.PATH, c.path) << c.table;
        EXPECT_EQ(f.DB, c.db) << c.table;
    }
    // Previous-year tables share the layouts of the current ones.
    const std::pair<int, int> same[] = {{15, 5},    {18, 8},    {453, 130}, {454, 131}, {495, 203},
                                        {496, 204}, {555, 205}, {560, 210}, {301, 1}};
    // Each pair is (previous-year table, current table). They must have the same field count and
    // the same offset for every field number.
    for (const auto& [prev, cur] : same) {
        ASSERT_EQ(FieldCount(prev), FieldCount(cur)) << prev;
        for (int n = 1; n <= FieldCount(cur); ++n)
            EXPECT_EQ(FieldDescriptorOf(prev, n).offset, FieldDescriptorOf(cur, n).offset) << prev;
    }
}

// Segments (POS, LEN) of key k of a table's file.
std::vector<std::pair<int, int>> Segments(int t, int k) {
    // A missing key gives an empty list. Segments are numbered from 1, and each segment up to SEGS
    // is assumed to exist.
    std::vector<std::pair<int, int>> out;
    const int f = NRTABIDX(t);
    const DesKey* key = FindDesKey(f, k);
    for (int s = 1; key && s <= key->SEGS; ++s) {
        const DesSeg* seg = FindDesSeg(f, k, s);
        out.emplace_back(seg->POS, seg->LEN);
    }
    return out;
}

using Segs = std::vector<std::pair<int, int>>;

TEST_F(LayoutFacts, KeysTheTransferForms) {
    // POS is 1-based: segment 13/4 of table 1 matches the 4-byte text field at 0-based offset 12
    // that the registry test checks.
    EXPECT_EQ(Segments(1, 1), (Segs{{13, 4}}));
    EXPECT_EQ(Segments(1, 3), (Segs{{57, 17}}));  // source key: tax code + subject code
    EXPECT_EQ(Segments(301, 1), (Segs{{13, 4}}));
    EXPECT_EQ(Segments(88, 1), (Segs{{13, 4}}));  // one header per company and archive
    EXPECT_EQ(Segments(4, 1).front(), std::make_pair(13, 4));
    EXPECT_EQ(Segments(4, 2).front(), std::make_pair(13, 4));
    EXPECT_EQ(Segments(4, 5), (Segs{{13, 4}, {17, 8}, {25, 8}}));
    EXPECT_EQ(Segments(4, 6), (Segs{{13, 4}, {17, 8}, {25, 8}, {34, 1}}));
    // KEYLEN is the sum of the segment lengths: 4+8+8+1 = 21.
    EXPECT_EQ(FindDesKey(NRTABIDX(4), 6)->KEYLEN, 21);
    EXPECT_EQ(Segments(11, 5), (Segs{{13, 4}, {17, 12}, {108, 15}}));
    // Here 4+12+15 = 31.
    EXPECT_EQ(FindDesKey(NRTABIDX(11), 5)->KEYLEN, 31);
    // Key 1 of table 11 covers company and account only, so a formed 31-byte prefix written
    // from its first segment never reaches the description at offset 28.
    EXPECT_EQ(Segments(11, 1), (Segs{{13, 4}, {17, 12}}));
    EXPECT_EQ(GETPADRE(11), 0);
    EXPECT_EQ(Segments(36, 1), (Segs{{2, 12}}));
    EXPECT_EQ(Segments(197, 1), (Segs{{2, 6}}));
    EXPECT_EQ(NRTABIDX(70), 160);  // key forming gives "070" for file 160
    // The single segment starts at byte 1 with length 3.
    EXPECT_EQ(Segments(70, 1), (Segs{{1, 3}}));
    // Line tables: company (4) + "00" + table number (custom part) + counter (4).
    for (const int t : {126, 127, 130, 131, 134, 135, 136, 137, 138, 139, 140, 141, 142, 144,
                        146, 147, 161, 165, 196, 203, 204, 205, 206, 207, 208, 209, 210}) {
        // The three segments take 4+5+4 = 13 bytes, starting at 0-based offset 12.
        EXPECT_EQ(Segments(t, 1), (Segs{{13, 4}, {17, 5}, {22, 4}})) << t;
        EXPECT_EQ(GETFLAGKEY(t), 6) << t;
        EXPECT_EQ(GETPADRE(t), 1) << t;
        // For example, table 130 must carry "00130", the form the compiler test writes from racc.
        EXPECT_EQ(StorageGlobals().tree[t].ID_RACC, "00" + std::to_string(t)) << t;
        const int f = NRTABIDX(t);
        const std::set<int> custom_rules = {12,  14,  15,  16,  17,  23,  24,  26,  27,  30,  31,
                                            33,  35,  80,  81,  82,  83,  84,  85,  91,  104, 105,
                                            118, 119, 122, 123, 124, 125, 171, 172, 173, 174, 188,
                                            189, 190, 191, 199, 200, 1,   7,   21,  53,  65,  160};
        // The file that holds a line table must not be any file number in this set.
        EXPECT_EQ(custom_rules.count(f), 0u) << "table " << t << " in file " << f;
    }
    // These four tables have a two-segment key of 4+3 bytes.
    for (const int t : {252, 253, 254, 270}) EXPECT_EQ(Segments(t, 1), (Segs{{13, 4}, {17, 3}}));
}

TEST_F(LayoutFacts, RegistryAndSnapshotTargets) {
    const struct {
        int offset, len, kind;
    } fields[] = {
        {12, 4, kText},    {16, 40, kText},   {56, 17, kText},   {73, 2, kInt},
        {75, 11, kText},   {86, 16, kText},   {102, 1, kText},   {103, 60, kText},
        {284, 4, kText},   {288, 28, kText},  {316, 2, kText},   {318, 40, kText},
        {358, 5, kText},   {375, 2, kText},   {377, 20, kText},  {397, 7, kText},
        {404, 8, kDouble}, {428, 8, kDouble}, {436, 32, kText},  {468, 28, kText},
        {497, 10, kText},  {507, 40, kText},  {547, 6, kText},   {553, 60, kText},
        {613, 60, kText},  {673, 3, kText},   {676, 40, kText},  {718, 1, kText},
        {719, 1, kText},   {856, 50, kText},  {907, 2, kInt},    {909, 8, kText},
        {1752, 3, kText},  {1755, 1, kText},  {1756, 60, kText}, {1816, 2, kText},
        {1818, 20, kText}, {1838, 7, kText},  {2957, 8, kText},  {2965, 6, kText},
        {2971, 10, kText}, {3812, 12, kText}, {6337, 8, kDate},
    };
    const int officers[] = {923,  943,  975,  995,  1027, 1047, 1080, 1100, 1133, 1153, 1185,
                            1205, 1238, 1258, 1291, 1311, 1344, 1364, 1397, 1417, 1450, 1470,
                            1502, 1522, 1554, 1574, 1606, 1626, 1658, 1678, 1710, 1730, 2688,
                            2708, 2740, 2760, 2792, 2812, 2844, 2864, 2896, 2916};
    for (const int t : {1, 301}) {
        // Tables 1 and 301 must give the same results, since they share one layout.
        for (const auto& f : fields) EXPECT_TRUE(HasField(t, f.offset, f.len, f.kind));
        // The officer offsets come in pairs 20 bytes apart, such as 923 and 943. Each must start a
        // 20-byte text field.
        for (const int o : officers) EXPECT_TRUE(HasField(t, o, 20, kText));
        EXPECT_TRUE(IsField(t, 8, 73, 2, kInt));
        EXPECT_TRUE(IsField(t, 72, 907, 2, kInt));
        // 106 minus the modifier 100 gives 6, which matches the kInt that IsField checked above.
        EXPECT_EQ(FieldDescriptorOf(t, 8).type, 106);
    }
    EXPECT_EQ(FieldDescriptorOf(1, FieldAt(1, 404)).dec, 3);
    // The four tables repeat a 52-byte group ten times. For j = 9, the two 20-byte texts start at
    // 487 and 507.
    for (const int t : {252, 253, 254, 270})
        for (int j = 0; j < 10; ++j) {
            EXPECT_TRUE(HasField(t, 19 + 52 * j, 20, kText));
            EXPECT_TRUE(HasField(t, 39 + 52 * j, 20, kText));
        }
}

TEST_F(LayoutFacts, PeriodsAccountsAndHeader) {
    EXPECT_TRUE(HasField(4, 12, 4, kText));
    EXPECT_TRUE(HasField(4, 16, 8, kDate));
    EXPECT_TRUE(HasField(4, 24, 8, kDate));
    EXPECT_TRUE(HasField(4, 32, 1, kText));
    EXPECT_TRUE(HasField(4, 33, 1, kText));
    EXPECT_TRUE(HasField(4, 35, 2, kInt));
    EXPECT_TRUE(HasField(4, 37, 2, kInt));
    EXPECT_TRUE(HasField(4, 39, 1, kText));
    EXPECT_TRUE(HasField(11, 16, 12, kText));
    EXPECT_TRUE(HasField(11, 28, 52, kText));
    // IsField also pins field numbers. These numbers, 11.8 and 11.10, and 36.4, 36.6 and 70.48
    // below, are the ones ComboItems looks up by number.
    EXPECT_TRUE(IsField(11, 8, 80, 1, kText));
    EXPECT_TRUE(IsField(11, 10, 88, 1, kText));
    EXPECT_TRUE(HasField(11, 98, 8, kDouble));
    EXPECT_EQ(FieldDescriptorOf(11, FieldAt(11, 98)).dec, 3);
    EXPECT_TRUE(HasField(11, 107, 15, kText));
    EXPECT_TRUE(HasField(11, 122, 52, kText));
    EXPECT_TRUE(IsField(36, 4, 65, 1, kText));
    EXPECT_TRUE(IsField(36, 6, 73, 1, kText));
    EXPECT_TRUE(HasField(36, 1, 12, kText));
    EXPECT_TRUE(HasField(36, 13, 52, kText));
    EXPECT_TRUE(HasField(36, 92, 1, kText));
    EXPECT_TRUE(HasField(197, 1, 6, kText));
    EXPECT_TRUE(HasField(197, 7, 40, kText));
    EXPECT_TRUE(HasField(197, 47, 1, kText));
    EXPECT_TRUE(HasField(13, 64, 1, kText));
    EXPECT_TRUE(IsField(70, 48, 393, 2, kInt));
    // Period header (table 88).
    for (const auto& [n, offset] : std::vector<std::pair<int, int>>{
             {7, 17}, {9, 20}, {151, 532}, {155, 537}, {156, 539}, {159, 544}, {160, 546}})
        EXPECT_TRUE(IsField(88, n, offset, 2, kInt));
    EXPECT_TRUE(IsField(88, 8, 19, 1, kText));
    EXPECT_TRUE(HasField(88, 22, 8, kText));
    EXPECT_TRUE(HasField(88, 30, 8, kText));
    EXPECT_TRUE(HasField(88, 217, 8, kText));
    EXPECT_TRUE(HasField(88, 225, 6, kText));
    EXPECT_TRUE(HasField(88, 456, 8, kText));
    EXPECT_TRUE(HasField(88, 464, 6, kText));
    EXPECT_TRUE(HasField(88, 1000, 6, kText));
    // Every offset listed here must start a 1-byte text field.
    for (const int o :
         {16,  54,  292, 328, 337, 342, 454, 470, 471, 472, 473, 474, 475,  476,  551,
          552, 557, 559, 562, 564, 566, 567, 568, 569, 572, 577, 582, 583,  586,  587,
          591, 593, 595, 596, 600, 602, 604, 608, 610, 611, 623, 629, 1006, 1566, 1768})
        EXPECT_TRUE(HasField(88, o, 1, kText));
}

TEST_F(LayoutFacts, NotesAssetsHeader) {
    // Field 607 and field 720 end where the integers at 4783 and 5725 begin.
    EXPECT_TRUE(IsField(5, 607, 4775, 8, kDouble));
    // The check of field 607 just above puts it at 4775 with length 8; 4775+8 = 4783.
    EXPECT_TRUE(HasField(5, 4783, 2, kInt));
    EXPECT_TRUE(IsField(5, 720, 5717, 8, kDouble));
    EXPECT_TRUE(HasField(5, 5725, 2, kInt));
    std::vector<int> targets = {234, 235, 236, 237, 240, 361, 362, 363, 364,
                                367, 552, 553, 554, 555, 556, 557, 847, 848,
                                849, 850, 851, 607, 610, 611, 720, 723, 724};
    // Only the field number, the 8-byte length and the double base type are checked for these
    // ranges, not their offsets.
    for (int n = 101; n <= 233; ++n) targets.push_back(n);  // N06
    for (int n = 271; n <= 360; ++n) targets.push_back(n);  // N08
    for (int n = 457; n <= 546; ++n) targets.push_back(n);  // N12
    for (int n = 797; n <= 811; ++n) targets.push_back(n);  // N30
    for (const int n : targets) EXPECT_TRUE(IsDouble(5, n));
    // Fields 854..857 carry the modifier 100 on the integer type; they are combo items in
    // ComboItems.
    for (int n = 854; n <= 857; ++n) EXPECT_EQ(FieldDescriptorOf(5, n).type, 106) << n;
    for (const int o : {6555, 6556, 6557, 6558, 6559, 6560, 6562, 6900, 6901, 6902, 6903,
                        6904, 6905, 6906, 6612, 6613, 6614, 6615, 6616, 6617, 6934, 6935})
        EXPECT_TRUE(HasField(5, o, 1, kText));
    for (const int o : {6907, 6909, 6911, 6913, 6915, 6917, 6919})
        EXPECT_TRUE(HasField(5, o, 2, kInt));
}

TEST_F(LayoutFacts, NotesLiabilities) {
    std::vector<int> targets = {165, 166, 167, 168, 172, 173, 174, 175, 179, 180,
                                182, 844, 845, 846, 847, 848, 186, 187, 188, 189,
                                461, 463, 464, 465, 466, 504, 505, 506, 860};
    // Groups of seven field numbers starting at 30, of which the first four are checked. For j = 1
    // these are 37..40; numbers 34..36 are not checked.
    for (int j = 0; j <= 17; ++j)
        for (int i = 0; i <= 3; ++i) targets.push_back(30 + 7 * j + i);
    for (const int base : {472, 478, 484, 490})
        for (int i = 0; i < 3; ++i) targets.push_back(base + i);
    // Groups of five starting at 616, first three checked. The last group, j = 14, is 686..688.
    for (int j = 0; j <= 14; ++j)
        for (int i = 0; i <= 2; ++i) targets.push_back(616 + 5 * j + i);
    for (const int n : targets) EXPECT_TRUE(IsDouble(6, n));
    for (const int o : {8069, 8070, 8071, 8072, 8073, 8074, 8186, 8187, 8188, 8189, 8190})
        EXPECT_TRUE(HasField(6, o, 1, kText));
    for (const int o : {8191, 8193, 8195, 8197, 8199}) EXPECT_TRUE(HasField(6, o, 2, kInt));
    for (int n = 8; n <= 25; ++n) EXPECT_TRUE(IsDouble(167, n));
    for (const int n : {27, 28, 30}) EXPECT_TRUE(IsDouble(167, n));
    EXPECT_TRUE(HasField(167, 213, 1, kText));
    EXPECT_TRUE(HasField(167, 214, 2, kInt));
}

TEST_F(LayoutFacts, OtherInformationAndRendiconto) {
    // Fields 9..13 lie back to back at 39, 47, 55, 63 and 71, each with 3 decimals.
    for (int n = 9; n <= 13; ++n) EXPECT_TRUE(IsField(12, n, 39 + 8 * (n - 9), 8, kDouble, 3));
    const int inf[][2] = {{60, 749}, {61, 757}, {62, 765}, {63, 773}, {64, 781},
                          {65, 789}, {67, 805}, {68, 813}, {69, 821}};
    for (const auto& [n, o] : inf) EXPECT_TRUE(IsField(12, n, o, 8, kDouble));
    EXPECT_TRUE(IsField(12, 394, 1803, 8, kDouble));
    const struct {
        int rows, cols, target, step, first;
    } grids[] = {{10, 5, 2238, 40, 223},
                 {11, 5, 2638, 40, 273},
                 {4, 4, 3078, 32, 328},
                 {3, 4, 3206, 32, 344},
                 {4, 4, 3302, 32, 356}};
    // Field first + cols·r + c must sit at target + step·r + 8·c. In the first grid, r = 1 and c =
    // 2 give field 230 at 2294. The step equals cols × 8, so rows follow each other, and grids
    // three to five run on without gaps: 328→344→356 in numbers and 3078→3206→3302 in offsets.
    for (const auto& g : grids)
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.cols; ++c)
                EXPECT_TRUE(IsField(12, g.first + g.cols * r + c, g.target + g.step * r + 8 * c, 8,
                                    kDouble));
    for (const int o : {2043, 3637, 1932, 2233, 2232}) EXPECT_TRUE(HasField(12, o, 1, kText));
    for (const int o : {3638, 3614, 2234}) EXPECT_TRUE(HasField(12, o, 2, kInt));

    const int ren188[][2] = {{10, 41},  {16, 89},  {44, 295}, {49, 335}, {52, 359},
                             {55, 383}, {58, 407}, {62, 439}, {63, 447}, {66, 465},
                             {67, 473}, {68, 481}, {76, 545}, {82, 593}, {83, 601},
                             {84, 609}, {85, 617}, {86, 625}, {87, 633}, {88, 641},
                             {89, 649}, {90, 657}, {96, 693}, {97, 701}, {98, 709}};
    // Each pair is (field number, offset) of an 8-byte double.
    for (const auto& [n, o] : ren188) EXPECT_TRUE(IsField(188, n, o, 8, kDouble));
    EXPECT_TRUE(HasField(188, 728, 1, kText));
    const int ren189[][2] = {{33, 135}, {34, 143}, {36, 159}, {37, 167}, {40, 191}, {41, 199},
                             {44, 223}, {45, 231}, {47, 247}, {48, 255}, {51, 279}, {52, 287},
                             {55, 311}, {56, 319}, {58, 335}, {68, 385}};
    for (const auto& [n, o] : ren189) EXPECT_TRUE(IsField(189, n, o, 8, kDouble));
    for (const int o : {395, 396, 397}) EXPECT_TRUE(HasField(189, o, 1, kText));
}

TEST_F(LayoutFacts, LineTablesAndProvenanceFields) {
    const struct {
        std::vector<int> tables;
        int provenance, offset;
    } prov[] = {{{126, 127, 135, 137}, 21, 219},
                {{130, 131}, 16, 146},
                {{134}, 35, 328},
                {{136, 138, 139, 140, 141, 142, 144, 146, 147}, 12, 121},
                {{165, 196}, 11, 113},
                {{203, 204, 205, 206, 207, 208, 209, 210}, 14, 131},
                {{161}, 12, 49}};
    // Each group of line tables shares one provenance field: a 1-byte text with the given number
    // and offset.
    for (const auto& p : prov)
        for (const int t : p.tables) EXPECT_TRUE(IsField(t, p.provenance, p.offset, 1, kText));
    // Tables 453 and 454 share the layouts of 130 and 131, so all four are held to the same facts.
    for (const int t : {130, 131, 453, 454}) {
        EXPECT_TRUE(HasField(t, 25, 80, kText));
        for (const int o : {106, 114, 122, 130, 138}) EXPECT_TRUE(HasField(t, o, 8, kDouble));
        EXPECT_TRUE(HasField(t, 147, 2, kInt));
        EXPECT_TRUE(HasField(t, 149, 1, kText));
    }
    EXPECT_TRUE(HasField(134, 25, 10, kText));
    EXPECT_TRUE(HasField(134, 35, 10, kText));
    EXPECT_TRUE(HasField(134, 45, 8, kDate));
    EXPECT_TRUE(HasField(134, 53, 60, kText));
    EXPECT_TRUE(HasField(134, 113, 60, kText));
    for (const int o : {173, 181, 189, 197}) EXPECT_TRUE(HasField(134, o, 8, kText));
    EXPECT_TRUE(HasField(134, 207, 1, kText));
    for (const int o : {208, 216, 224, 232, 240, 248, 256, 264, 272, 280, 288})
        EXPECT_TRUE(HasField(134, o, 8, kDouble));
    for (const int t : {136, 147}) {
        EXPECT_TRUE(HasField(t, 25, 80, kText));
        EXPECT_TRUE(HasField(t, 105, 8, kDouble));
        EXPECT_TRUE(HasField(t, 113, 8, kDouble));
    }
    for (const int t : {126, 127, 135, 137}) {
        const int fields[][3] = {{105, 9, kText},   {114, 9, kText},   {25, 80, kText},
                                 {123, 4, kText},   {127, 28, kText},  {171, 8, kDouble},
                                 {155, 16, kText},  {179, 8, kDouble}, {187, 8, kDouble},
                                 {195, 8, kDouble}, {203, 8, kDouble}, {211, 8, kDouble}};
        for (const auto& f : fields) EXPECT_TRUE(HasField(t, f[0], f[1], f[2]));
        // The double at offset 203 must have 3 decimals.
        EXPECT_EQ(FieldDescriptorOf(t, FieldAt(t, 203)).dec, 3);
    }
    EXPECT_TRUE(HasField(161, 25, 8, kText));
    EXPECT_TRUE(HasField(161, 33, 8, kDouble));
    EXPECT_TRUE(HasField(161, 41, 8, kDouble));
    for (const int t : {165, 196}) {
        EXPECT_TRUE(HasField(t, 25, 80, kText));
        EXPECT_TRUE(HasField(t, 105, 8, kDouble));
    }
    // Tables 495 and 560 share the layouts of 203 and 210.
    for (const int t : {203, 210, 495, 560}) {
        EXPECT_TRUE(HasField(t, 25, 80, kText));
        EXPECT_TRUE(HasField(t, 105, 2, kInt));
        EXPECT_TRUE(HasField(t, 107, 8, kDouble));
        EXPECT_TRUE(HasField(t, 123, 8, kDouble));
        EXPECT_TRUE(HasField(t, 132, 1, kText));
    }
    for (const int o : {1910, 1911, 1912, 2729, 2730, 2731, 2732, 2733, 2734, 2735, 2736})
        EXPECT_TRUE(HasField(8, o, 1, kText));
}

TEST_F(LayoutFacts, SectionRecords) {
    // Runs of consecutive 12-byte text fields. For example, field 257 of table 840 sits at
    // 22+12·250 = 3022.
    for (int n = 7; n <= 257; ++n) EXPECT_TRUE(IsField(840, n, 22 + 12 * (n - 7), 12, kText));
    for (int n = 6; n <= 187; ++n) EXPECT_TRUE(IsField(850, n, 21 + 12 * (n - 6), 12, kText));
    for (int n = 12; n <= 20; ++n) EXPECT_TRUE(IsField(870, n, 52 + 12 * (n - 12), 12, kText));
    for (int n = 7; n <= 11; ++n) EXPECT_TRUE(IsField(881, n, 22 + 6 * (n - 7), 6, kText));
    // Only record-set tables numbered 801 or above must have the 16-byte text at 3 and the 1-byte
    // text at 19.
    for (const int t : RecordSetTables()) {
        if (t < 801) continue;
        EXPECT_TRUE(HasField(t, 3, 16, kText)) << t;
        EXPECT_TRUE(HasField(t, 19, 1, kText)) << t;
    }
    const int anabil[][2] = {
        {20, 60},   {80, 11},   {91, 1},   {92, 4},    {96, 28},  {124, 2},  {126, 30}, {156, 5},
        {161, 10},  {171, 16},  {187, 16}, {203, 28},  {231, 28}, {259, 1},  {260, 8},  {680, 2},
        {682, 20},  {702, 7},   {709, 2},  {711, 20},  {731, 7},  {1098, 3}, {1101, 1}, {1102, 60},
        {1162, 50}, {1292, 40}, {1332, 6}, {1338, 60}, {1398, 3}, {1401, 1}, {1402, 1}, {3003, 12}};
    for (const auto& [o, l] : anabil) EXPECT_TRUE(HasField(801, o, l, kText));
    // Twenty 20-byte text fields from 268 to 648. The next three loops check other such runs.
    for (int o = 268; o < 668; o += 20) EXPECT_TRUE(HasField(801, o, 20, kText));
    for (int o = 738; o < 1098; o += 20) EXPECT_TRUE(HasField(801, o, 20, kText));
    for (int o = 1212; o < 1292; o += 20) EXPECT_TRUE(HasField(801, o, 20, kText));
    for (int o = 1403; o < 3003; o += 20) EXPECT_TRUE(HasField(801, o, 20, kText));
    const int sit[][2] = {{20, 15}, {35, 52}, {87, 12}, {99, 13}, {112, 6}, {118, 40}};
    for (const auto& [o, l] : sit) EXPECT_TRUE(HasField(802, o, l, kText));
    for (int o = 20; o <= 24; ++o) EXPECT_TRUE(HasField(803, o, 1, kText));
    const int at2[][2] = {{20, 1},   {22, 10},  {32, 10},  {42, 8},   {50, 60},  {110, 60},
                          {170, 8},  {178, 8},  {186, 8},  {194, 8},  {202, 1},  {203, 12},
                          {215, 12}, {227, 12}, {239, 12}, {251, 12}, {263, 12}, {275, 12},
                          {287, 12}, {299, 12}, {311, 12}, {323, 12}};
    for (const auto& [o, l] : at2) EXPECT_TRUE(HasField(841, o, l, kText));
    for (const int t : {842, 843}) {
        for (const auto& [o, l] :
             std::vector<std::pair<int, int>>{{20, 1}, {21, 1}, {22, 80}, {102, 12}, {114, 12}})
            EXPECT_TRUE(HasField(t, o, l, kText));
    }
    for (const int t : {844, 845}) {
        const int f[][2] = {{20, 1},   {22, 1},   {23, 9},   {32, 9},   {41, 60},
                            {101, 5},  {106, 16}, {122, 12}, {134, 12}, {146, 12},
                            {158, 12}, {170, 6},  {176, 12}};
        for (const auto& [o, l] : f) EXPECT_TRUE(HasField(t, o, l, kText));
    }
    for (const auto& [o, l] : std::vector<std::pair<int, int>>{{21, 8}, {29, 12}, {41, 12}})
        EXPECT_TRUE(HasField(851, o, l, kText));
    for (const int t : {853, 861}) {
        EXPECT_TRUE(HasField(t, 21, 80, kText));
        EXPECT_TRUE(HasField(t, 101, 12, kText));
    }
    EXPECT_TRUE(HasField(880, 20, 1, kText));
    // The loop runs for k = 0..78, that is 79 fields; the last starts at 957.
    for (int k = 0; 21 + 12 * k <= 957; ++k) EXPECT_TRUE(HasField(880, 21 + 12 * k, 12, kText));
    EXPECT_TRUE(HasField(881, 21, 1, kText));
    EXPECT_TRUE(HasField(881, 52, 1, kText));
    EXPECT_TRUE(HasField(881, 54, 6, kText));
    // The last 9-byte field starts at 60+9·148 = 1392 and ends at byte 1400. The next check pins
    // the record length to 1401, so this run fills the record to its end.
    for (int o = 60; o < 1401; o += 9) EXPECT_TRUE(HasField(881, o, 9, kText));
    EXPECT_EQ(NRTABLEN(881), 1401);
    for (int t = 882; t <= 889; ++t) {
        EXPECT_TRUE(HasField(t, 20, 1, kText));
        EXPECT_TRUE(HasField(t, 21, 80, kText));
        EXPECT_TRUE(HasField(t, 101, 13, kText));
        EXPECT_TRUE(HasField(t, 114, 13, kText));
    }
}

TEST_F(LayoutFacts, ComboItems) {
    const std::pair<int, int> items[] = {
        {1, 8},    {1, 72},   {301, 8},  {301, 72}, {11, 8},  {11, 10},  {36, 4},
        {36, 6},   {70, 48},  {88, 7},   {88, 8},   {88, 9},  {88, 151}, {88, 155},
        {88, 156}, {88, 159}, {88, 160}, {5, 854},  {5, 855}, {5, 856},  {5, 857}};
    // Each combo's FIELDTYPE must equal its field's base type. The raw type must lie strictly
    // between 100 and 200, the band where BaseType subtracts 100.
    for (const auto& [t, n] : items) {
        const DesCombo* c = FindCombo(t, n);
        ASSERT_NE(c, nullptr) << t << "." << n;
        EXPECT_EQ(c->FIELDTYPE, BaseType(FieldDescriptorOf(t, n).type)) << t << "." << n;
        EXPECT_EQ(c->DISABLECHECK, "0");
        const int type = FieldDescriptorOf(t, n).type;
        EXPECT_TRUE(type > 100 && type < 200) << t << "." << n;
    }
    // The values the transfer stores: balance-sheet and notes types 0..2, the period defaults.
    EXPECT_EQ(FindCombo(88, 7)->VALUES.size(), 3u);
    EXPECT_EQ(FindCombo(88, 151)->VALUES.size(), 3u);
    // Only the item counts are checked, not the item values.
    EXPECT_EQ(FindCombo(1, 8)->VALUES.size(), 10u);
}

}  // namespace
}  // namespace ctb
