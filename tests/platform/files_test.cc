#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/test_home.h"

namespace ctb::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public test::HomeTest {};

TEST_F(FilesTest, MapsDrivesAndMatchesExistingComponentsIgnoringCase) {
    fs::create_directories(drive_c_ + "/Export/Sub");
    std::ofstream(drive_c_ + "/Export/Sub/anabil") << "x";
    EXPECT_EQ(ToNative("c:\\EXPORT\\sub\\ANABIL"), drive_c_ + "/Export/Sub/anabil");
    EXPECT_EQ(ToNative("C:\\EXPORT\\NEW\\FILE.TXT"), drive_c_ + "/Export/NEW/FILE.TXT");
    EXPECT_EQ(ToNative("C:\\a\\..\\Export\\.\\Sub"), drive_c_ + "/Export/Sub");
    EXPECT_FALSE(ToNative("Q:\\anything").has_value());
    EXPECT_FALSE(IsFile("Q:\\anything"));
    EXPECT_TRUE(IsFile("C:\\export\\SUB\\anabil"));
    EXPECT_TRUE(IsFolder("C:\\EXPORT"));
    EXPECT_EQ(FileSize("C:\\EXPORT\\SUB\\ANABIL"), 1);
    EXPECT_EQ(FileSize("C:\\EXPORT\\SUB"), -1);
}

TEST_F(FilesTest, RelativePathsUseTheCurrentDirectory) {
    EXPECT_EQ(ToNative("MESSAGGI.XML"), drive_c_ + "/STUDIO/BIL/MESSAGGI.XML");
    EXPECT_EQ(ToNative("\\STUDIO"), drive_c_ + "/STUDIO");
    EXPECT_EQ(DriveOf("\\x"), "C:");
}

TEST_F(FilesTest, CreateWriteAppendFindAndText) {
    ASSERT_EQ(CreateFolders("C:\\STUDIO\\BIL\\ARCHIVI\\LOG"), 0);
    ASSERT_EQ(WriteWholeFile("C:\\STUDIO\\BIL\\ARCHIVI\\LOG\\Citt\xE0.txt", "a"), 0);
    ASSERT_EQ(AppendToFile("C:\\studio\\bil\\archivi\\log\\CITT\xC0.TXT", "b"), 0);
    std::string data;
    ASSERT_EQ(ReadWholeFile("C:\\STUDIO\\BIL\\ARCHIVI\\LOG\\Citt\xE0.txt", &data), 0);
    EXPECT_EQ(data, "ab");
    EXPECT_TRUE(fs::exists(drive_c_ + "/STUDIO/BIL/ARCHIVI/LOG/Città.txt"));  // UTF-8 on disk
    EXPECT_EQ(FindFiles("C:\\STUDIO\\BIL\\ARCHIVI\\LOG\\*.TXT"),
              std::vector<std::string>{"Citt\xE0.txt"});
    EXPECT_TRUE(FindFiles("C:\\STUDIO\\BIL\\ARCHIVI\\LOG\\?.TXT").empty());
    EXPECT_EQ(ReadWholeFile("C:\\STUDIO\\NONE", &data), ENOENT);
}

TEST_F(FilesTest, RegistryStoreKeepsStringsAndDwords) {
    ASSERT_EQ(
        RegistrySet(RegRoot::LocalMachine, "SOFTWARE\\X\\RootPath", "C:", {false, 0, "STUDIO"}), 0);
    ASSERT_EQ(RegistrySet(RegRoot::LocalMachine, "SOFTWARE\\X", "Size", {true, 4096, ""}), 0);
    ASSERT_EQ(RegistrySet(RegRoot::CurrentUser, "SOFTWARE\\X", "Pad", {false, 0, " a "}), 0);
    EXPECT_EQ(RegistryGet(RegRoot::LocalMachine, "software\\x\\rootpath", "c:")->text, "STUDIO");
    const auto size = RegistryGet(RegRoot::LocalMachine, "SOFTWARE\\X", "Size");
    ASSERT_TRUE(size && size->is_dword);
    EXPECT_EQ(size->dword, 4096u);
    EXPECT_EQ(RegistryGet(RegRoot::CurrentUser, "SOFTWARE\\X", "Pad")->text, " a ");
    EXPECT_FALSE(RegistryGet(RegRoot::CurrentUser, "SOFTWARE\\X", "Size").has_value());
}

// A disk that fails: the failed write leaves the old content in place.
TEST_F(FilesTest, FailedWriteKeepsTheOldFile) {
    struct FailingWrites : EnvWrapper {
        using EnvWrapper::EnvWrapper;
        int WriteFile(const std::string&, std::string_view) override { return ENOSPC; }
    } failing(Env::Default());
    ASSERT_EQ(WriteWholeFile("C:\\f.txt", "old"), 0);
    SetEnvForTest(&failing);
    EXPECT_EQ(WriteWholeFile("C:\\f.txt", "new"), ENOSPC);
    SetEnvForTest(nullptr);
    std::string data;
    ASSERT_EQ(ReadWholeFile("C:\\f.txt", &data), 0);
    EXPECT_EQ(data, "old");
}

}  // namespace
}  // namespace ctb::platform
