#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/state.h"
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

// Folders resolved once are remembered; one that another process removed and made again under
// another spelling is found afresh, for reads and writes alike.
TEST_F(FilesTest, ARememberedFolderReplacedByAnotherProcessIsResolvedAfresh) {
    fs::create_directories(drive_c_ + "/Export/Sub");
    std::ofstream(drive_c_ + "/Export/Sub/a") << "1";
    EXPECT_EQ(ToNative("C:\\EXPORT\\SUB\\A"), drive_c_ + "/Export/Sub/a");
    fs::remove_all(drive_c_ + "/Export/Sub");
    fs::create_directories(drive_c_ + "/Export/SUB");
    std::ofstream(drive_c_ + "/Export/SUB/A") << "2";
    bool exists = false;
    EXPECT_EQ(ToNative("C:\\EXPORT\\SUB\\A", &exists), drive_c_ + "/Export/SUB/A");
    EXPECT_TRUE(exists);
    fs::rename(drive_c_ + "/Export/SUB", drive_c_ + "/Export/sub");
    ASSERT_EQ(WriteWholeFile("C:\\EXPORT\\SUB\\NEW", "n"), 0);
    EXPECT_TRUE(fs::exists(drive_c_ + "/Export/sub/NEW"));
    std::string data;
    ASSERT_EQ(ReadWholeFile("C:\\EXPORT\\SUB\\a", &data), 0);
    EXPECT_EQ(data, "2");
    EXPECT_EQ(ToNative("C:\\EXPORT\\SUB\\NONE", &exists), drive_c_ + "/Export/sub/NONE");
    EXPECT_FALSE(exists);
}

// A whole-file read opens the name as written first, in a remembered folder: it must read
// exactly the file a lookup names, whatever changed since the folder was remembered.
TEST_F(FilesTest, AReadFindsTheFileALookupNames) {
    const std::string dir = drive_c_ + "/Dir";
    struct Case {
        const char* what;
        std::function<void()> change;
        int error;
        const char* want;
    };
    const auto put = [&](const std::string& name, const char* text) {
        std::ofstream(dir + "/" + name) << text;
    };
    const Case cases[] = {
        {"rewritten", [&] { put("F.XML", "2"); }, 0, "2"},
        {"only in another spelling", [&] { fs::remove(dir + "/F.XML"), put("f.xml", "3"); }, 0,
         "3"},
        {"in both: as written", [&] { put("f.xml", "4"), put("F.XML", "5"); }, 0, "5"},
        {"folder renamed to another spelling",
         [&] { fs::rename(dir, drive_c_ + "/DIR"), std::ofstream(drive_c_ + "/DIR/F.XML") << "6"; },
         0, "6"},
        {"folder replaced",
         [&] { fs::remove_all(dir), fs::create_directories(dir), put("F.XML", "7"); }, 0, "7"},
        {"gone", [&] { fs::remove(dir + "/F.XML"); }, ENOENT, ""},
        {"a folder at the name",
         [&] { fs::remove(dir + "/F.XML"), fs::create_directory(dir + "/F.XML"); }, EISDIR, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::remove_all(drive_c_ + "/DIR");
        fs::create_directories(dir);
        put("F.XML", "1");
        std::string data;
        ASSERT_EQ(ReadWholeFile("C:\\DIR\\F.XML", &data), 0);  // the folder is remembered
        ASSERT_EQ(data, "1");
        c.change();
        EXPECT_EQ(ReadWholeFile("C:\\DIR\\F.XML", &data), c.error);
        if (c.error == 0) {
            EXPECT_EQ(data, c.want);
        }
        const auto named = ToNative("C:\\DIR\\F.XML");
        ASSERT_TRUE(named.has_value());
        std::string by_lookup;
        EXPECT_EQ(CurrentEnv()->ReadFile(*named, &by_lookup), c.error);
        EXPECT_EQ(by_lookup, c.error == 0 ? data : "");
    }
}

// A name missing in its exact spelling is looked up among the folder's kept names (asked first
// for a name likely missing). Whatever changes the folder behind this process's back must show
// at once: a file made or renamed by another process under another spelling, one removed, the
// folder replaced, a parent replaced. The exact spelling wins over another.
TEST_F(FilesTest, AFolderChangedByAnotherProcessIsNeverAnsweredFromStaleNames) {
    for (const bool likely_missing : {false, true}) {
        SCOPED_TRACE(likely_missing ? "kept names first" : "stat first");
        for (const char* made : {"/Arc", "/ARC", "/Old", "/P", "/P0"})
            fs::remove_all(drive_c_ + made);
        const std::string dir = drive_c_ + "/Arc";
        fs::create_directories(dir);
        for (int i = 0; i < 50; ++i) std::ofstream(dir + "/f" + std::to_string(i)) << "x";
        const auto native = [likely_missing](const char* win) {
            bool exists = false;
            const std::string n = ToNative(win, &exists, likely_missing).value_or("?");
            return n + (exists ? " +" : " -");
        };
        EXPECT_EQ(native("C:\\ARC\\NEW.XML"), dir + "/NEW.XML -");
        EXPECT_EQ(native("C:\\ARC\\F7"), dir + "/f7 +");
        std::ofstream(dir + "/F8") << "x";
        EXPECT_EQ(native("C:\\ARC\\F8"), dir + "/F8 +");
        EXPECT_EQ(native("C:\\ARC\\f8"), dir + "/f8 +");
        // Another process makes the file under another spelling, renames it, removes it.
        const auto in_child = [](const std::function<void()>& change) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                change();
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
        };
        in_child([&] { std::ofstream(dir + "/new.xml") << "y"; });
        EXPECT_EQ(native("C:\\ARC\\NEW.XML"), dir + "/new.xml +");
        in_child([&] { fs::rename(dir + "/new.xml", dir + "/New.Xml"); });
        EXPECT_EQ(native("C:\\ARC\\NEW.XML"), dir + "/New.Xml +");
        std::string data;
        ASSERT_EQ(ReadWholeFile("C:\\ARC\\NEW.XML", &data), 0);
        EXPECT_EQ(data, "y");
        in_child([&] { fs::remove(dir + "/New.Xml"); });
        EXPECT_EQ(native("C:\\ARC\\NEW.XML"), dir + "/NEW.XML -");
        // A non-ASCII name, made after the names were kept.
        std::ofstream(dir + "/città.txt") << "z";
        EXPECT_EQ(native("C:\\ARC\\CITT\xC0.TXT"), dir + "/città.txt +");
        // A forked process that looks names up must not take this process's notices away.
        in_child([&] {
            std::ofstream(dir + "/other") << "o";
            (void)ToNative("C:\\ARC\\NONE");
        });
        EXPECT_EQ(native("C:\\ARC\\OTHER"), dir + "/other +");
        // The folder replaced by another under another spelling, then a parent replaced.
        fs::rename(dir, drive_c_ + "/Old");
        fs::create_directories(drive_c_ + "/ARC");
        std::ofstream(drive_c_ + "/ARC/NEW.xml") << "n";
        EXPECT_EQ(native("C:\\ARC\\NEW.XML"), drive_c_ + "/ARC/NEW.xml +");
        EXPECT_EQ(native("C:\\ARC\\F7"), drive_c_ + "/ARC/F7 -");
        fs::create_directories(drive_c_ + "/P/Arc");
        EXPECT_EQ(native("C:\\P\\ARC\\X"), drive_c_ + "/P/Arc/X -");
        fs::rename(drive_c_ + "/P", drive_c_ + "/P0");
        fs::create_directories(drive_c_ + "/P/Arc");
        std::ofstream(drive_c_ + "/P/Arc/x") << "x";
        EXPECT_EQ(native("C:\\P\\ARC\\X"), drive_c_ + "/P/Arc/x +");
        fs::remove_all(drive_c_ + "/P");
        EXPECT_EQ(native("C:\\P\\ARC\\X"), drive_c_ + "/P/ARC/X -");
    }
}

// The store is kept between reads only while the file is unchanged: a rewrite in place by
// another process is seen even with the same size, and so is a file put in its place.
TEST_F(FilesTest, TheRegistryStoreIsReadAgainWhenAnotherProcessChangesIt) {
    State().registry_settled_ns = 0;  // kept from the first read on
    const auto get = [] { return RegistryGet(RegRoot::LocalMachine, "SOFTWARE\\X", "V")->text; };
    ASSERT_EQ(RegistrySet(RegRoot::LocalMachine, "SOFTWARE\\X", "V", {false, 0, "one"}), 0);
    const std::string store = home_ + "/registry.ini";
    fs::last_write_time(store, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(get(), "one");
    std::ifstream in(store, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    text.replace(text.find("one"), 3, "two");
    std::ofstream(store, std::ios::binary | std::ios::in) << text;  // in place, same size
    EXPECT_EQ(get(), "two");
    text.replace(text.find("two"), 3, "six");
    std::ofstream(store + ".new", std::ios::binary) << text;
    fs::rename(store + ".new", store);
    EXPECT_EQ(get(), "six");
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

// A copy onto a file that already holds the same bytes keeps that file (a rerun copies the same
// export again); any other target is replaced whole, and a link at the name is not followed.
TEST_F(FilesTest, CopyKeepsATargetHoldingTheSameBytesAndReplacesAnyOther) {
    const std::string dir = drive_c_ + "/D/";
    fs::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + name, std::ios::binary) << text;
    };
    auto inode = [&](const std::string& name) {
        struct stat st {};
        return ::lstat((dir + name).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    auto text = [&](const std::string& name) {
        std::string data;
        EXPECT_EQ(ReadWholeFile("C:\\D\\" + name, &data), 0);
        return data;
    };
    write("src", "same bytes");
    write("kept", "same bytes");
    write("kept.tmp~", "half");  // left by a killed writer
    write("changed", "same bytez");
    write("victim", "same bytes");
    fs::create_symlink(dir + "victim", dir + "link");
    write("linked", "same bytes");
    fs::create_hard_link(dir + "linked", dir + "other-name");
    const auto kept = inode("kept"), victim = inode("victim"), linked = inode("linked");

    for (const char* target : {"kept", "changed", "link", "linked"})
        ASSERT_EQ(CopyFileTo("C:\\D\\src", std::string("C:\\D\\") + target), 0) << target;

    EXPECT_EQ(inode("kept"), kept);
    EXPECT_FALSE(fs::exists(dir + "kept.tmp~"));
    EXPECT_EQ(text("changed"), "same bytes");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "link")));
    EXPECT_EQ(text("link"), "same bytes");
    EXPECT_EQ(inode("victim"), victim);
    EXPECT_NE(inode("linked"), linked);
    EXPECT_EQ(inode("other-name"), linked);
}

}  // namespace
}  // namespace ctb::platform
