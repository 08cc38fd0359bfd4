// The forced-data register: file layout, recording, saving, and the merge it feeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "env/archive_paths.h"
#include "env/locks.h"
#include "env/messages.h"
#include "env/user_access.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/engine_seam.h"
#include "storage/forced_data.h"
#include "storage/registry.h"
#include "storage/state.h"
#include "storage/vectors.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/test_home.h"

namespace ctb {
namespace {

class ForcedDataTest : public test::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        ResetStorageState();
        ResetForcedDataState();
        LoadMessageFile(std::string(CTB2BIL_COMPILED_DEFS) + "MESSAGGI.XML");
        std::string error;
        for (const char* fam : {"BIL", "TCO"}) {
            ASSERT_TRUE(LoadVectorTablesFrom(CTB2BIL_COMPILED_DEFS, fam, &error)) << error;
            ASSERT_TRUE(LoadCatalogueFrom(CTB2BIL_COMPILED_DEFS, fam, &error)) << error;
        }
        ASSERT_TRUE(InitRecordSets(&error)) << error;
        std::filesystem::create_directories(Folder());
        SetForcedDataPlace({"C:\\STUDIO\\BIL", "B-01012023-31122023", "0007"});
        SetForcedFamily(" ctb ");
    }
    void TearDown() override {
        ResetEngineState();
        ResetForcedDataState();
        ResetStorageState();
        HomeTest::TearDown();
    }
    std::string Folder() const { return drive_c_ + "/STUDIO/BIL/ARCHIVI/B-01012023-31122023"; }
    std::string File() const { return Folder() + "/COLORDATA0007.XML"; }
    // The file as it is now, whatever this process is still writing.
    std::string FileNow() const {
        std::ifstream in(File());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The file as another process finds it once this one lets the company go.
    std::string ReadFile() const {
        FinishForcedDataSaves();
        return FileNow();
    }
    // A change by hand (the register's own saves are done first).
    void WriteFile(const std::string& text) const {
        FinishForcedDataSaves();
        std::ofstream(File()) << text;
    }
};

TEST_F(ForcedDataTest, RecordsAndSavesTheRegister) {
    EXPECT_EQ(ForcedDataFile(), "C:\\STUDIO\\BIL\\ARCHIVI\\B-01012023-31122023\\COLORDATA0007.XML");
    EXPECT_FALSE(LoadForcedData(true));  // no register yet: an empty one
    SetForcedValue("130", "5", "first");
    SetForcedValue("130", "5", "second");
    ClsRs* rs = GetRecordSet(1, 5, 0);
    AreaNewWithPrefix(5, "0007");
    SetFieldValue(5, 101, 1234, "");
    RecordForcedValue(*rs, 101, false, "*");
    RecordForcedValue(*rs, 102, true, "");  // empty with the flag: nothing
    ASSERT_TRUE(SaveForcedData());
    const std::string text = ReadFile();
    EXPECT_NE(text.find("<ROOT>"), std::string::npos) << text;
    EXPECT_NE(text.find("<IP005 from=\"CTB\">second</IP005>"), std::string::npos) << text;
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("<TAB005>"), std::string::npos);
    EXPECT_NE(text.find("<IP101 from=\"CTB\">1234</IP101>"), std::string::npos);
    EXPECT_EQ(text.find("IP102"), std::string::npos);
    ResetForcedDataState();
    SetForcedDataPlace({"C:\\STUDIO\\BIL", "B-01012023-31122023", "0007"});
    EXPECT_TRUE(LoadForcedData(false));
    EXPECT_EQ(ForcedValue("130", "005"), "second");
}

// A rerun of the same export sets the values the register already holds: the file is left as
// it is. A value or a family that differs is written.
TEST_F(ForcedDataTest, AnUnchangedRegisterIsNotWrittenAgain) {
    const std::string kept = "<ROOT><TAB130><IP005 from=\"CTB\">1</IP005></TAB130></ROOT>";
    WriteFile(kept);
    ASSERT_TRUE(LoadForcedData(true));
    SetForcedValue("130", "5", "1");
    ASSERT_TRUE(SaveForcedData());
    EXPECT_EQ(ReadFile(), kept);
    SetForcedFamily("TCO");
    SetForcedValue("130", "5", "1");
    ASSERT_TRUE(SaveForcedData());
    EXPECT_NE(ReadFile().find("<IP005 from=\"TCO\">1</IP005>"), std::string::npos) << ReadFile();
    WriteFile(kept);
    ASSERT_TRUE(LoadForcedData(false));
    SetForcedFamily("CTB");
    SetForcedValue("130", "5", "2");
    ASSERT_TRUE(SaveForcedData());
    EXPECT_NE(ReadFile().find("<IP005 from=\"CTB\">2</IP005>"), std::string::npos) << ReadFile();
}

// A changed value moves to the end of its table, a new one is added there; the file is the
// document indented by two spaces.
TEST_F(ForcedDataTest, ChangedValuesMoveToTheEndOfTheirTable) {
    WriteFile(
        "<ROOT><TAB130><IP005 from=\"CTB\">1</IP005><IP006 from=\"CTB\">1</IP006></TAB130>"
        "</ROOT>");
    ASSERT_TRUE(LoadForcedData(false));
    SetForcedValue("130", "5", "2");
    SetForcedValue("130", "7", "1");
    SetForcedValue("130", "5", "3");
    SetForcedValue("131", "1", "1");
    ASSERT_TRUE(SaveForcedData());
    EXPECT_EQ(ReadFile(),
              "<?xml version=\"1.0\"?>\n<ROOT>\n  <TAB130>\n    <IP006 from=\"CTB\">1</IP006>\n"
              "    <IP007 from=\"CTB\">1</IP007>\n    <IP005 from=\"CTB\">3</IP005>\n  </TAB130>\n"
              "  <TAB131>\n    <IP001 from=\"CTB\">1</IP001>\n  </TAB131>\n</ROOT>\n");
}

// A register edited by hand may hold a name twice: the first table of a name takes the values,
// and the first field of a name is the one a new value replaces.
TEST_F(ForcedDataTest, NamesHeldTwiceTakeValuesInDocumentOrder) {
    WriteFile(
        "<ROOT><TAB130><IP005 from=\"CTB\">1</IP005><IP005 from=\"CTB\">2</IP005></TAB130>"
        "<TAB130><IP001 from=\"CTB\">9</IP001></TAB130></ROOT>");
    ASSERT_TRUE(LoadForcedData(false));
    SetForcedValue("130", "5", "3");
    EXPECT_EQ(ForcedValue("130", "5"), "2");
    SetForcedValue("130", "5", "3");
    SetForcedValue("130", "1", "y");
    ASSERT_TRUE(SaveForcedData());
    EXPECT_EQ(ReadFile(),
              "<?xml version=\"1.0\"?>\n<ROOT>\n  <TAB130>\n    <IP005 from=\"CTB\">3</IP005>\n"
              "    <IP005 from=\"CTB\">3</IP005>\n    <IP001 from=\"CTB\">y</IP001>\n  </TAB130>\n"
              "  <TAB130>\n    <IP001 from=\"CTB\">9</IP001>\n  </TAB130>\n</ROOT>\n");
}

// Names of another shape than three digits are elements of their own: "TAB05" is not table 5,
// "IP01" not field 1; longer numbers keep their digits. Accented values are held as UTF-8.
TEST_F(ForcedDataTest, NamesOfOtherShapesAndAccentedValues) {
    WriteFile(
        "<ROOT><TAB05><IP001 from=\"CTB\">a</IP001></TAB05>"
        "<TAB1234><IP1000 from=\"CTB\">b</IP1000><IP001 from=\"CTB\">x</IP001></TAB1234>"
        "<TAB005><IP01 from=\"CTB\">c</IP01><IP002 from=\"CTB\">d</IP002></TAB005></ROOT>");
    ASSERT_TRUE(LoadForcedData(false));
    SetForcedValue("5", "1", "citt\xE0");
    SetForcedValue(" 1234", "1000 ", "b");  // as registered: stays in place
    SetForcedValue("1234", "1", "y");
    SetForcedValue("5", "2", "d");
    SetForcedValue("5", "001", "e");
    EXPECT_EQ(ForcedValue("005", "01"), "e");
    SetForcedValue("5", "1", "citt\xE0");
    ASSERT_TRUE(SaveForcedData());
    EXPECT_EQ(ReadFile(),
              "<?xml version=\"1.0\"?>\n<ROOT>\n  <TAB05>\n    <IP001 from=\"CTB\">a</IP001>\n"
              "  </TAB05>\n  <TAB1234>\n    <IP1000 from=\"CTB\">b</IP1000>\n"
              "    <IP001 from=\"CTB\">y</IP001>\n  </TAB1234>\n  <TAB005>\n"
              "    <IP01 from=\"CTB\">c</IP01>\n    <IP002 from=\"CTB\">d</IP002>\n"
              "    <IP001 from=\"CTB\">citt\xC3\xA0</IP001>\n  </TAB005>\n</ROOT>\n");
    EXPECT_EQ(ForcedValue("5", "1"), "citt\xE0");
}

TEST_F(ForcedDataTest, AnEmptyRegisterIsSavedAsADocument) {
    EXPECT_FALSE(LoadForcedData(false));
    ASSERT_TRUE(SaveForcedData());
    EXPECT_NE(ReadFile().find("<ROOT />"), std::string::npos) << ReadFile();
    EXPECT_TRUE(LoadForcedData(false));  // it reads back as a register
}

TEST_F(ForcedDataTest, BrokenRegisterLoadsEmptyAndFailedSaveKeepsTheOldOne) {
    WriteFile("<ROOT><TAB130><IP005>1");
    EXPECT_FALSE(LoadForcedData(true));
    EXPECT_EQ(ForcedValue("130", "005"), "");
    SetForcedValue("130", "005", "new");
    // The new register cannot be written: one warning per failed save, when the saves are
    // finished, and the old file is left as it was.
    std::filesystem::create_directories(File() + ".tmp~");  // where the new one is written
    EXPECT_TRUE(SaveForcedData());
    SetForcedValue("130", "005", "newer");
    EXPECT_TRUE(SaveForcedData());
    EXPECT_TRUE(boxes_->boxes().empty());
    FinishForcedDataSaves();
    ASSERT_EQ(boxes_->boxes().size(), 2u);
    for (const auto& box : boxes_->boxes())
        EXPECT_NE(box.text.find("Forza dati"), std::string::npos) << box.text;
    FinishForcedDataSaves();
    EXPECT_EQ(boxes_->boxes().size(), 2u);  // each told once
    EXPECT_EQ(ReadFile(), "<ROOT><TAB130><IP005>1");
    // The register was not written: saving it again writes it.
    std::filesystem::remove(File() + ".tmp~");
    EXPECT_TRUE(SaveForcedData());
    EXPECT_NE(ReadFile().find(">newer<"), std::string::npos) << ReadFile();
    // A register with no place to go is told at once.
    SetForcedDataPlace({"Q:\\STUDIO\\BIL", "B-01012023-31122023", "0007"});
    EXPECT_FALSE(SaveForcedData());
    EXPECT_EQ(boxes_->boxes().size(), 3u);
}

// Saves are written on a thread of their own. Loading the register, and each point where the
// file engine lets others at the company's data (a commit, a lock given up, inside a unit that
// ends or is undone too), find the latest save in place.
TEST_F(ForcedDataTest, TheLatestSaveIsInPlaceWhenLoadedAndWhenTheCompanyIsLetGo) {
    for (int i = 1; i <= 20; ++i) {
        SetForcedValue("130", "5", "load " + std::to_string(i));
        ASSERT_TRUE(SaveForcedData());
        ASSERT_TRUE(LoadForcedData(false));
        ASSERT_EQ(ForcedValue("130", "5"), "load " + std::to_string(i));
    }
    MakeInstallation();
    test::SignInToArchive("B-01012023-31122023");
    ConnectFileEngine();
    struct Case {
        const char* what;
        std::function<void()> take, let_go;
    };
    const Case cases[] = {
        {"commit", [] {}, [] { CommitPendingWrites(); }},
        {"lock given up", [] { ASSERT_EQ(LockOperation("0007"), 1); },
         [] { UnlockOperation("0007"); }},
        {"unit end",
         [] {
             BeginWriteUnit();
             ASSERT_EQ(LockOperation("0007"), 1);
         },
         [] {
             UnlockOperation("0007");
             EndWriteUnit();
         }},
        {"unit undone",
         [] {
             BeginWriteUnit();
             ASSERT_EQ(LockOperation("0007"), 1);
         },
         [] {
             UnlockOperation("0007");
             RollbackWriteUnit();
         }},
    };
    // A copy made with the register goes the same way; it holds what its source held when it
    // was handed over, whatever the source holds by the time it is written.
    const std::string source = drive_c_ + "/STUDIO/NI_0007.XML";
    const std::string copy = Folder() + "/NI_0007.XML";
    for (const Case& c : cases) {
        for (int i = 1; i <= 20; ++i) {
            const std::string value = std::string(c.what) + " " + std::to_string(i);
            c.take();
            SetForcedValue("130", "5", value);
            ASSERT_TRUE(SaveForcedData());
            std::ofstream(source) << value;
            ASSERT_EQ(CopyFileBehind("C:\\STUDIO\\NI_0007.XML",
                                     "C:\\STUDIO\\BIL\\ARCHIVI\\B-01012023-31122023\\NI_0007.XML"),
                      0);
            std::ofstream(source) << "changed after the copy";
            c.let_go();
            ASSERT_NE(FileNow().find(">" + value + "<"), std::string::npos) << FileNow();
            std::ifstream in(copy);
            ASSERT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), value);
        }
    }
    EXPECT_TRUE(boxes_->boxes().empty());
}

class OneRecordEngine : public StorageEngine {
  public:
    std::string FormKeyPrefix(int) override { return "0007"; }
    std::string KeyParentPart(std::string_view k) override { return std::string(k); }
    bool GetKeyRecord(int) override {
        AreaPut(StorageGlobals().g_Ilin, record);
        return false;
    }
    int16_t BtrGetDirect(std::string_view) override { return 0; }
    int16_t BtrGetEqual(std::string*, int, std::string*) override { return 4; }
    int16_t BtrGetGreaterOrEqual(std::string*, int, std::string_view, std::string*) override {
        return 4;
    }
    int16_t BtrKeyGetEqual(int, std::string*) override { return 4; }
    int16_t BtrKeyGetGreaterOrEqual(int, std::string*) override { return 4; }
    int16_t TabInsert() override { return 0; }
    bool FileOpen(int) override { return true; }
    int16_t BtrCreate(int) override { return 0; }
    int16_t BtrOpen(int, int) override { return 0; }
    int16_t BtrClose(int) override { return 0; }
    std::string record;
};

TEST_F(ForcedDataTest, ForcedBlockKeepsValuesChangedByHand) {
    // Last transfer registered 500 (field 101) and 1,50 (field 9 of table 12, 3 decimals).
    WriteFile(
        "<ROOT><TAB005><IP101 from=\"CTB\">500</IP101><IP102 from=\"CTB\">600</IP102></TAB005>"
        "<TAB012><IP009 from=\"CTB\">1,50</IP009></TAB012></ROOT>");
    ASSERT_TRUE(LoadForcedData(true));
    // The merge compares with the register as loaded, whatever is recorded and saved since.
    SetForcedValue("5", "101", "550");
    ASSERT_TRUE(SaveForcedData());
    // As stored now: the user changed field 101 to 550; field 102 is still 600.
    AreaNewWithPrefix(5, "0007");
    SetFieldValue(5, 101, 550, "");
    SetFieldValue(5, 102, 600, "");
    OneRecordEngine engine;
    engine.record = AreaGet(5);
    SetStorageEngine(&engine);
    StorageGlobals().g_Ilin = 5;
    EXPECT_FALSE(ReadForImport());
    EXPECT_EQ(RecordSnapshot().count("5"), 1u);
    SetFieldValue(5, 101, 800, "");
    SetFieldValue(5, 102, 900, "");
    SetForcedDataActive(true);
    SetForcedState(false);
    EXPECT_TRUE(AreaIsChanged(5));
    EXPECT_FALSE(ForcedMergeApplied());
    SetForcedState(true);
    EXPECT_TRUE(AreaIsChanged(5));
    EXPECT_TRUE(ForcedMergeApplied());
    EXPECT_EQ(FieldText(5, 101), "550");
    EXPECT_EQ(FieldText(5, 102), "900");

    // 1.5 as read equals the registered "1,50" once normalised: the new value goes in.
    AreaNewWithPrefix(12, "0007");
    SetFieldValue(12, 9, 1.5, "");
    engine.record = AreaGet(12);
    StorageGlobals().g_Ilin = 12;
    ReadForImport();
    SetFieldValue(12, 9, 2.25, "");
    EXPECT_TRUE(AreaIsChanged(12));
    EXPECT_EQ(FieldText(12, 9), "2.25");
    SetStorageEngine(nullptr);
}

}  // namespace
}  // namespace ctb
