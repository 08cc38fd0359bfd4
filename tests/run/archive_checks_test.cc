// Whether the accounting archives still need a conversion, on a real installation.
#include "run/archive_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "env/archive_paths.h"
#include "env/formstate.h"
#include "env/user_access.h"
#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "tests/storage/storage_fixture.h"

namespace ctb {
namespace {

constexpr int16_t kVersions = 294;  // file 250, CTBVERS.DAT of the accounting program

class ConversionTest : public test::StorageTest {
  protected:
    void SetUp() override {
        StorageTest::SetUp();
        MakeInstallation();
        LoadRecordSets();
        SetArchivePaths(MakeArchivePaths("STUDIO"));
        CurrentUserInfo().ProgramDrive = "C:";
        CurrentUserInfo().Number = 1;
        EngineGlobals().program_path_override = "C:";
        ConnectArchiveChecks();
        ASSERT_TRUE(StartUserAccessByNumber(50, 0, false));
        SetNumArc("B-01012023-31122023");
        ASSERT_TRUE(InitDbBridge());
        host_.Load();
    }
    void TearDown() override {
        host_.Unload();
        ResetEngineState();
        StorageTest::TearDown();
    }
    static int16_t Insert(int16_t t, int offset = -1, int16_t value = 0) {
        StorageGlobals().g_Ilin = t;
        AreaNew(t);
        if (offset >= 0) AreaRecordSet(t)->CampoInteger(offset, value);
        std::string position, key;
        return BtrInsert(&position, 1, &key);
    }
    FrmRidotto host_;
};

TEST_F(ConversionTest, EveryReasonOfTheCheck) {
    const int file = NRTABIDX(kVersions);
    // No table for the file: nothing pending, and asking does not create it.
    EXPECT_FALSE(ConversionPending(kVersions, false));
    StorageGlobals().g_NoBtrError = true;
    EXPECT_EQ(BtrOpenExisting(file, 0), 12);
    StorageGlobals().g_NoBtrError = false;
    // The table without records: nothing pending.
    ASSERT_EQ(BtrCreate(file), 0);
    EXPECT_FALSE(ConversionPending(kVersions, false));
    // A record: pending.
    ASSERT_EQ(Insert(kVersions), 0);
    EXPECT_TRUE(ConversionPending(kVersions, false));
    // The flag file says the conversion is under way, unless the caller ignores it.
    const std::string flag = Native("C:\\STUDIO\\BIL\\ARCHIVI\\FLAGCONV.TXT");
    std::ofstream(flag) << "";
    EXPECT_FALSE(ConversionPending(kVersions, false));
    EXPECT_TRUE(ConversionPending(kVersions, true));
    std::filesystem::remove(flag);
    // The settings forbid the check.
    ASSERT_EQ(Insert(70, 393, 1), 0);
    EXPECT_FALSE(ConversionPending(kVersions, false));
    for (const auto& b : boxes_->boxes()) ADD_FAILURE() << b.number.value_or(-1) << " " << b.text;
}

}  // namespace
}  // namespace ctb
