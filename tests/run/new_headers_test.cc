#include "run/new_headers.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/test_home.h"

namespace ctb::test {
namespace {

class NewHeaderJournalTest : public HomeTest {};

const std::string kA = "AAAAAAAAAAAAAAAA ";
const std::string kB = "BBBBBBBBBBBBBBBB1";
const std::string kC = "CCCCCCCCCCCCCCCC ";

TEST_F(NewHeaderJournalTest, KeysStayPendingUntilAFinishedRunSettlesThem) {
    const std::string path = "C:\\ELAB\\NEWHDR_B-01012023-31122023.TXT";
    ASSERT_EQ(platform::CreateFolders("C:\\ELAB"), 0);

    NewHeaderJournal killed(path);
    EXPECT_TRUE(killed.Load().empty());
    ASSERT_EQ(killed.Created(kA), 0);
    ASSERT_EQ(killed.Created(kB), 0);
    // A kill in the middle of an append leaves a cut line, which counts for nothing.
    ASSERT_EQ(platform::AppendToFile(path, "+" + kC.substr(0, 9)), 0);

    NewHeaderJournal rerun(path);
    EXPECT_EQ(rerun.Load(), (std::set<std::string>{kA, kB}));
    ASSERT_EQ(rerun.Settle({kB}), 0);  // B was in use: it stays for a later run

    NewHeaderJournal later(path);
    EXPECT_EQ(later.Load(), (std::set<std::string>{kB}));
    ASSERT_EQ(later.Settle({}), 0);
    EXPECT_TRUE(NewHeaderJournal(path).Load().empty());
}

}  // namespace
}  // namespace ctb::test
