// The balance-sheet section: the period's types, the period header fields, and the copies of
// the company's XML files into the period folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "env/archive_paths.h"
#include "env/sysutil.h"
#include "platform/files.h"
#include "platform/numimage.h"
#include "storage/areas.h"
#include "storage/forced_data.h"
#include "storage/keys.h"
#include "storage/recordset.h"
#include "storage/state.h"
#include "tests/transfer/transfer_fixture.h"
#include "transfer/balance_sheet.h"
#include "transfer/field_copier.h"
#include "transfer/listing.h"

namespace ctb {
namespace {

using test::Part;

const std::string kKey = "RSSMRA80A01H501U ";

class BalanceSheetTest : public test::TransferTest {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        ResetListingState();
        AddCompany("0001", kKey);
        ASSERT_EQ(platform::CreateFolders("C:\\EXPORT"), 0);
        period_folder_ = PeriodFolder("C:", ctx_.ArchiveNumber);
        ASSERT_TRUE(platform::IsFolder(period_folder_));
    }
    void TearDown() override {
        ResetListingState();
        TransferTest::TearDown();
    }

    void PutBilancio(const std::string& types_and_flags) {
        PutSource(803, {{3, "RSSMRA80A01H501U"}, {20, types_and_flags}});
    }
    // The header area as the run leaves it: read, or blank with the company's key.
    void ReadHeader() {
        StorageGlobals().g_Ilin = 88;
        AreaSetNoPosition(88);
        GetKeyRecord(1);
    }
    std::string Header() { return ZeroToBlank(AreaGet(88)); }
    int16_t HeaderInteger(int offset) { return platform::CVI(Part(AreaGet(88), offset, 2)); }

    std::string period_folder_;
};

TEST_F(BalanceSheetTest, HeaderCreatedInThisRun) {
    ctx_.NewPeriodCompanies.Add(kKey);
    ReadHeader();
    PutBilancio("22xXx");
    TransferBalanceSheet(ctx_);
    const std::string h = Header();
    EXPECT_EQ(Part(h, 54, 1), "X");
    EXPECT_EQ(HeaderInteger(17), 2);
    EXPECT_EQ(HeaderInteger(532), 2);
    EXPECT_EQ(Part(h, 1006, 1), "X");
    EXPECT_EQ(Part(h, 337, 1), "X");
    EXPECT_EQ(Part(h, 551, 1), "X");
    EXPECT_EQ(Part(h, 217, 8), TodayText());
    EXPECT_EQ(Part(h, 471, 3), "X  ");

    const std::string period = ReadRecord(4, 6, "00012023123120230101B");
    ASSERT_FALSE(period.empty());
    EXPECT_EQ(Part(period, 32, 1), "X");
    EXPECT_EQ(platform::CVI(Part(period, 35, 2)), 2);
    EXPECT_EQ(platform::CVI(Part(period, 37, 2)), 2);
    EXPECT_EQ(Part(period, 39, 1), "X");
    EXPECT_EQ(ListingGlobals().BalanceMarks.count("0001"), 1u);  // code 12
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_F(BalanceSheetTest, HeaderOfAnEarlierRunKeepsItsMarks) {
    ReadHeader();
    PutBilancio("101X1");
    TransferBalanceSheet(ctx_);
    const std::string h = Header();
    EXPECT_EQ(Part(h, 54, 1), " ");  // "1" is not a flag
    EXPECT_EQ(HeaderInteger(17), 1);
    EXPECT_EQ(HeaderInteger(532), 0);
    EXPECT_EQ(Part(h, 337, 1), " ");
    EXPECT_EQ(Part(h, 551, 1), " ");
    EXPECT_EQ(Part(h, 1006, 1), " ");
    const std::string period = ReadRecord(4, 6, "00012023123120230101B");
    EXPECT_EQ(platform::CVI(Part(period, 35, 2)), 1);
    EXPECT_EQ(platform::CVI(Part(period, 37, 2)), 0);
    EXPECT_EQ(Part(period, 39, 1), " ");
}

TEST_F(BalanceSheetTest, XmlFilesAreCopiedByteForByteUnderTheKeyName) {
    EXPECT_EQ(CompanyXmlName("BC_", kKey), "BC_RSSMRA80A01H501U_.XML");
    EXPECT_EQ(CompanyXmlName("NI_", "ABC             1"), "NI_ABC_____________1.XML");
    const std::string content = std::string("<?xml version=\"1.0\"?>\r\n<B>\0\xE0</B>", 32);
    ASSERT_EQ(platform::WriteWholeFile("C:\\EXPORT\\BC_RSSMRA80A01H501U_.XML", content), 0);
    ReadHeader();
    PutBilancio("00");
    TransferBalanceSheet(ctx_);
    FinishForcedDataSaves();  // the company is let go: its copies are in place
    std::string copied;
    ASSERT_EQ(platform::ReadWholeFile(period_folder_ + "\\BC_RSSMRA80A01H501U_.XML", &copied), 0);
    EXPECT_EQ(copied, content);

    // Without a source file the old copy goes, and nothing is reported.
    ASSERT_EQ(platform::RemoveFile("C:\\EXPORT\\BC_RSSMRA80A01H501U_.XML"), 0);
    EXPECT_EQ(CopyCompanyXml(ctx_, "BC_", kKey), -1);
    EXPECT_FALSE(platform::IsFile(period_folder_ + "\\BC_RSSMRA80A01H501U_.XML"));
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_F(BalanceSheetTest, NotesFileIsCopiedOncePerRun) {
    CopyNotesXmlOnce(ctx_, kKey);  // no file: not copied, not remembered
    EXPECT_FALSE(ctx_.NotesXmlCopied.Contains(kKey));
    ASSERT_EQ(platform::WriteWholeFile("C:\\EXPORT\\NI_RSSMRA80A01H501U_.XML", "one"), 0);
    CopyNotesXmlOnce(ctx_, kKey);
    EXPECT_EQ(ctx_.NotesXmlCopied.Item(kKey), "C");
    ASSERT_EQ(platform::WriteWholeFile("C:\\EXPORT\\NI_RSSMRA80A01H501U_.XML", "two"), 0);
    CopyNotesXmlOnce(ctx_, kKey);
    FinishForcedDataSaves();
    std::string copied;
    ASSERT_EQ(platform::ReadWholeFile(period_folder_ + "\\NI_RSSMRA80A01H501U_.XML", &copied), 0);
    EXPECT_EQ(copied, "one");
}

// A copy written behind that fails leaves no old copy, shows nothing and is kept as the last
// file error; the notes file is copied again at the next call, as after a copy that fails at
// once.
TEST_F(BalanceSheetTest, ACopyThatFailsBehindLeavesNoOldCopyAndIsMadeAgain) {
    const std::string target = period_folder_ + "\\NI_RSSMRA80A01H501U_.XML";
    ASSERT_EQ(platform::WriteWholeFile(target, "old"), 0);
    ASSERT_EQ(platform::WriteWholeFile("C:\\EXPORT\\NI_RSSMRA80A01H501U_.XML", "new"), 0);
    // A folder at the name the copy is written under before it is renamed over the old one.
    ASSERT_EQ(platform::CreateFolders(target + ".tmp~"), 0);
    CopyNotesXmlOnce(ctx_, kKey);
    FinishForcedDataSaves();
    EXPECT_FALSE(platform::IsFile(target));
    EXPECT_NE(LastFileError(), 0);
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();

    CopyNotesXmlOnce(ctx_, kKey);  // made again, and fails again: the folder is still there
    FinishForcedDataSaves();
    EXPECT_FALSE(platform::IsFile(target));
    ASSERT_TRUE(std::filesystem::remove(*platform::ToNative(target + ".tmp~")));
    CopyNotesXmlOnce(ctx_, kKey);
    FinishForcedDataSaves();
    std::string copied;
    ASSERT_EQ(platform::ReadWholeFile(target, &copied), 0);
    EXPECT_EQ(copied, "new");
    EXPECT_EQ(LastFileError(), 0);
    EXPECT_EQ(ctx_.NotesXmlCopied.Item(kKey), "C");
    // Made once: not again.
    ASSERT_EQ(platform::WriteWholeFile("C:\\EXPORT\\NI_RSSMRA80A01H501U_.XML", "newer"), 0);
    CopyNotesXmlOnce(ctx_, kKey);
    FinishForcedDataSaves();
    ASSERT_EQ(platform::ReadWholeFile(target, &copied), 0);
    EXPECT_EQ(copied, "new");
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

// Export text never names a file: a key that could leave the folders copies nothing.
TEST_F(BalanceSheetTest, HostileKeysCopyNothing) {
    ASSERT_EQ(platform::WriteWholeFile("C:\\EXPORT\\SECRET.XML", "secret"), 0);
    ASSERT_EQ(platform::CreateFolders("C:\\EXPORT\\BC_X"), 0);
    const std::string keys[] = {
        "X\\..\\..\\SECRET  ",
        "X/../../SECRET   ",
        "C:SECRET        1",
        "..SECRET        1",
        std::string("SECRET\x01        1"),
        std::string("SECRET\n         1"),
        "SECRET*         1",
    };
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_EQ(CompanyXmlName("BC_", key), "");
        EXPECT_EQ(CopyCompanyXml(ctx_, "BC_", key), -2);
        CopyNotesXmlOnce(ctx_, key);
        EXPECT_FALSE(ctx_.NotesXmlCopied.Contains(key));
    }
    std::vector<platform::DirEntry> entries;
    ASSERT_EQ(platform::ListFolder(period_folder_, &entries), 0);
    EXPECT_TRUE(entries.empty());
    ASSERT_EQ(platform::ListFolder("C:\\STUDIO\\BIL\\ARCHIVI", &entries), 0);
    for (const platform::DirEntry& e : entries) EXPECT_EQ(e.name.find("SECRET"), std::string::npos);

    // The run goes on: a record with such a key still gets its header fields.
    ReadHeader();
    PutSource(803, {{3, "X\\..\\..\\SECRET"}, {20, "11X"}});
    TransferBalanceSheet(ctx_);
    EXPECT_EQ(HeaderInteger(17), 1);
    EXPECT_EQ(Part(Header(), 54, 1), "X");
}

}  // namespace
}  // namespace ctb
