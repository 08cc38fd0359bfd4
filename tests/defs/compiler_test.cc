// The definition compiler refuses inconsistent sources with a message naming the table and
// field, and writes the layouts it is given.
#include <gtest/gtest.h>

#include "defs/defc.h"

namespace ctb::defc {
namespace {

// Two files for the family BIL. File 1's key 1 has one segment, 13/4. File 2's key 1 has three
// segments, 13/4, 17/5 and 22/4. A segment 13/4 covers 0-based bytes 12..15, as the third refused
// case below shows: a 14-byte record is too short for it.
const char kFiles[] =
    "family BIL\n"
    "file 1 name=A.DAT path=TAB db=2\n"
    "key 1 13/4\n"
    "file 2 name=B.DAT path=ARC db=1\n"
    "key 1 13/4 17/5 22/4\n";

// The shared file lines are put before the test's table text, and the result is parsed as one
// family. A parse failure returns false before *out is touched. After Compile, the families are
// copied out whatever its result.
bool Build(const std::string& tables, std::string* error, std::vector<Family>* out = nullptr) {
    std::vector<Family> fams(1);
    if (!Parse(std::string(kFiles) + tables, "test.def", &fams[0], error)) return false;
    const bool ok = Compile(&fams, error);
    if (out) *out = fams;
    return ok;
}

// A minimal valid table 1. Its CODDITTA field covers bytes 12..15, the same bytes as file 1's key
// segment 13/4, and both lie inside the 20-byte record.
const char kRoot[] =
    "table 1 file=1 parent=0 len=20\n"
    "@0 + STATO text 1\n"
    "@12 + CODDITTA text 4\n";

TEST(DefsCompiler, RefusesInconsistentSources) {
    // Each case must fail, and its message only needs to appear somewhere in the error. Worked
    // examples: A at 0 with length 10 covers bytes 0..9, so B at 5 overlaps it. B at 15 with
    // length 6 ends at byte 20, past the last byte 19. "@0 3 A" pins the only field to number 3,
    // which leaves number 1 unassigned.
    const struct {
        std::string tables;
        const char* message;
    } cases[] = {
        {"table 1 file=1 parent=0 len=20\n@0 + A text 10\n@5 + B text 4\n",
         "table 1 field 2 (B) at offset 5 overlaps field 1 (A)"},
        {"table 1 file=1 parent=0 len=20\n@0 + A text 10\n@15 + B text 6\n",
         "table 1 field 2 (B): bytes 15..20 lie beyond the record length 20"},
        {"table 1 file=1 parent=0 len=14\n@0 + A text 10\n",
         "table 1: key 1 segment 1 of file 1 (bytes 12..15) lies beyond the record length 14"},
        {"table 2 file=2 parent=1 len=30\n@0 + A text 1\n",
         "table 2: parent 1 is not defined before it"},
        {std::string(kRoot) + "table 1 file=1 parent=0 len=20\n@0 + A text 1\n",
         "table 1 defined twice"},
        {"table 1 file=1 parent=0 len=20\n@0 3 A text 1\n", "table 1: field 1 is missing"},
        {"table 1 file=1 parent=0 len=20\n@0 + A text 1\ncombo 1 values=\"1|2\"\n",
         "table 1 combo 1: the field is not a combo field"},
    };
    // The case's message is streamed into the first expectation, so a case that wrongly passes can
    // be told apart from the others.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Build(c.tables, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
    }
}

// In table 130, "+" fields are numbered around the pinned 3. "repeat 2x @12 K$ text 4" gives K1 at
// 12 and K2 at 16. Table 131 takes 130's layout through like= but has its own length.
TEST(DefsCompiler, NumbersFieldsAroundPinnedOnesAndSizesFiles) {
    std::vector<Family> fams;
    std::string error;
    ASSERT_TRUE(Build(std::string(kRoot) + "table 130 file=2 parent=1 len=40 def=6 racc=00130\n"
                                           "@0 + STATO text 1\n"
                                           "@25 3 IMPORTO double 2\n"
                                           "repeat 2x @12 K$ text 4\n"
                                           "table 131 file=2 parent=1 len=50 def=6 like=130\n",
                      &error, &fams))
        << error;
    // Field order follows the numbers, not the offsets: STATO, K1, IMPORTO at 25, then K2 at 16.
    const Table& t = fams[0].tables[1];
    ASSERT_EQ(t.fields.size(), 4u);
    EXPECT_EQ(t.fields[1].name, "K1");  // "+" fields take 1, 2, 4 around the pinned 3
    EXPECT_EQ(t.fields[1].number, 2);
    EXPECT_EQ(t.fields[3].name, "K2");
    EXPECT_EQ(t.fields[3].offset, 16);
    EXPECT_EQ(t.fields[2].dec, 2);
    // The record length of file 2 is the larger of the lengths 40 and 50.
    EXPECT_EQ(fams[0].files[1].reclen, 50);  // the longest table of the file
    const auto files = Emit(fams[0]);
    // 7992 is 999 index entries of 8 bytes each.
    EXPECT_EQ(files.at("ILI_BIL.TAB").size(), 7992u);
    // The VET file holds 8-byte records, 11 of them in all.
    EXPECT_EQ(files.at("VET_BIL.TAB").size(), 8u * (1 + 2 + 4 + 4));
    // The racc value is written unchanged as the ID_RACC attribute.
    EXPECT_NE(files.at("TAB_BIL.XML").find("ID_RACC=\"00130\""), std::string::npos);
}

}  // namespace
}  // namespace ctb::defc
