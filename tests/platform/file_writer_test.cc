// Whole files replaced on a thread of their own.
#include "platform/file_writer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/env.h"
#include "platform/state.h"
#include "tests/support/test_home.h"

namespace ctb::platform {
namespace {

namespace fs = std::filesystem;

class FileWriterTest : public test::HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        fs::create_directories(drive_c_ + "/DATA");
    }
    void TearDown() override {
        DeferFileSyncs(false);
        HomeTest::TearDown();
    }
    std::string Path(const std::string& name) const { return drive_c_ + "/DATA/" + name; }
    static std::string Read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Version(char file, int n) {
        // Sizes that grow and shrink, so that a stale or mixed version shows.
        return std::string(1 + (n * 7919) % 20000, file) + std::to_string(n);
    }
    int TemporariesLeft() const {
        int n = 0;
        for (const auto& e : fs::directory_iterator(drive_c_ + "/DATA"))
            n += e.path().string().ends_with(".tmp~");
        return n;
    }
};

// Many versions of a few files, with room for only two writes at a time: each file ends with
// the last version handed over, and waiting for one file finds it so before the others.
TEST_F(FileWriterTest, EachFileEndsWithItsLastVersionAndWaitingForOneFindsItInPlace) {
    DeferFileSyncs(true);
    BackgroundFileWriter writer(BackgroundFileWriter::Limits{30000, 2});
    std::ofstream(Path("B.XML")) << "old";
    fs::permissions(Path("B.XML"), fs::perms(0640));
    uint64_t last_ticket = 0;
    for (int n = 1; n <= 40; ++n) {
        for (const char file : {'A', 'B', 'C'}) {
            int error = -1;
            const uint64_t ticket =
                writer.Write(std::string("C:\\DATA\\") + file + ".XML", Version(file, n), &error);
            ASSERT_EQ(error, 0);
            ASSERT_GT(ticket, last_ticket);
            last_ticket = ticket;
        }
        writer.WaitFor(Path("C.XML"));
        ASSERT_EQ(Read(Path("C.XML")), Version('C', n));
    }
    writer.Wait();
    for (const char file : {'A', 'B', 'C'})
        EXPECT_EQ(Read(Path(std::string(1, file) + ".XML")), Version(file, 40)) << file;
    EXPECT_EQ(fs::status(Path("B.XML")).permissions(), fs::perms(0640));  // its mode is kept
    EXPECT_EQ(TemporariesLeft(), 0);
    EXPECT_TRUE(writer.TakeFailures().empty());
    // Not synced one by one: the end of the run syncs their file system.
    EXPECT_EQ(State().unsynced_folders.count(Path("")), 1u);
}

// A write that fails leaves the file as it was and is kept, in order, until taken; the writes
// around it are made. A path with no place is refused at once.
TEST_F(FileWriterTest, FailuresAreKeptInOrderAndLeaveTheFileWhole) {
    BackgroundFileWriter writer;
    std::ofstream(Path("B.XML")) << "old";
    fs::create_directories(Path("B.XML.tmp~"));  // where the new version would be written
    int error = 0;
    const uint64_t first = writer.Write("C:\\DATA\\B.XML", "new", &error);
    writer.Write("C:\\DATA\\A.XML", "a", &error);
    const uint64_t second = writer.Write("C:\\DATA\\B.XML", "newer", &error);
    EXPECT_EQ(writer.Write("Q:\\DATA\\A.XML", "q", &error), 0u);
    EXPECT_EQ(error, ENOENT);
    writer.Stop();
    EXPECT_EQ(Read(Path("B.XML")), "old");
    EXPECT_EQ(Read(Path("A.XML")), "a");
    const std::vector<BackgroundFileWriter::Failure> failures = writer.TakeFailures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].ticket, first);
    EXPECT_EQ(failures[1].ticket, second);
    EXPECT_EQ(failures[1].win_path, "C:\\DATA\\B.XML");
    EXPECT_NE(failures[1].error, 0);
    EXPECT_TRUE(writer.TakeFailures().empty());
    // A write after the stop starts the thread again.
    fs::remove(Path("B.XML.tmp~"));
    writer.Write("C:\\DATA\\B.XML", "again", &error);
    writer.WaitFor(Path("B.XML"));
    EXPECT_EQ(Read(Path("B.XML")), "again");
}

// A forked child has its parent's memory but not the writer's thread, whose lock and condition
// it may have held or waited on: the child writes with a thread of its own, never sees the
// parent's writes or failures, and can drop the inherited writer. A child that used the
// parent's would wait forever; the alarm ends it then.
TEST_F(FileWriterTest, AForkedChildWritesWithAThreadOfItsOwn) {
    std::optional<BackgroundFileWriter> writer(std::in_place);
    fs::create_directories(Path("B.XML.tmp~"));
    int error = 0;
    writer->Write("C:\\DATA\\B.XML", "fails", &error);
    writer->Write("C:\\DATA\\A.XML", "parent", &error);
    writer->Wait();  // the thread now idles, waiting for work
    for (const bool drop : {false, true}) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(20);
            if (drop) {
                writer.reset();
                ::_exit(0);
            }
            int err = 0;
            if (writer->Write("C:\\DATA\\C.XML", "child", &err) == 0) ::_exit(1);
            writer->Wait();
            const bool ok = writer->TakeFailures().empty() && Read(Path("C.XML")) == "child";
            writer->Stop();
            ::_exit(ok ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << drop << " " << status;
    }
    EXPECT_EQ(Read(Path("A.XML")), "parent");
    EXPECT_EQ(writer->TakeFailures().size(), 1u);  // the parent's own, still there
}

}  // namespace
}  // namespace ctb::platform
