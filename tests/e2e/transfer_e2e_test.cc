// The transfer's promises over a whole generated firm, with the real programs: a second run of
// the same export, runs killed at random instants, and two workstations at once all end with
// the archive of one clean run.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/archive_digest.h"
#include "tests/support/test_home.h"

namespace ctb::test {
namespace {
namespace fs = std::filesystem;

// The first test requires more than kCompanies * 10 = 240 records over all record files.
constexpr int kCompanies = 24;
// The clean run's time is cut into this many equal windows, with one kill in each.
constexpr int kKills = 10;
const std::vector<std::string> kPeriod = {"01012023-31122023"};

class TransferE2E : public HomeTest {
  protected:
    void SetUp() override {
        HomeTest::SetUp();
        MakeInstallation();
        std::string err;
        ASSERT_EQ(RunProgram("ctb2bil-genexport",
                             {drive_c_ + "/EXPORT", "--companies", std::to_string(kCompanies),
                              "--seed", "11", "--period", kPeriod[0]},
                             home_, nullptr, &err),
                  0)
            << err;
    }

    // Only the seventh argument, the user number, differs between workstations; the export is
    // given in its drive-letter form.
    std::vector<std::string> Args(int user) const {
        return {"C", "C", "C:\\EXPORT\\", kPeriod[0], "0", "0", std::to_string(user), "0"};
    }

    int Transfer(const std::string& home, int user, std::string* err = nullptr) {
        return RunProgram("ctb2bil", Args(user), home, nullptr, err);
    }

    std::string Database() const { return drive_c_ + "/STUDIO/DB/cvstudio.sqlite"; }

    // The user is padded to three digits, so user 1 reads IMPCEE001.LST; a missing listing yields
    // an empty string.
    std::string Listing(int user) const {
        char name[32];
        std::snprintf(name, sizeof name, "IMPCEE%03d.LST", user);
        std::ifstream f(drive_c_ + "/STUDIO/BIL/ARCHIVI/LOG/" + name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // The archive of one uninterrupted run on a fresh installation; the installation is
    // made fresh again afterwards.
    ArchiveDigest CleanRunDigest(double* seconds = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        std::string err;
        // EXPECT rather than ASSERT, since ASSERT_* cannot be used in a function returning a
        // value.
        EXPECT_EQ(Transfer(home_, 1, &err), 0) << err;
        if (seconds != nullptr)
            *seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ArchiveDigest digest = DigestArchive(Database());
        // Only the installation folders go; the export under drive C stays, so later runs transfer
        // the same firm.
        fs::remove_all(drive_c_ + "/STUDIO");
        fs::remove_all(drive_c_ + "/ORVA-STD");
        MakeInstallation();
        return digest;
    }

    void ExpectSameArchive(const ArchiveDigest& want, const ArchiveDigest& got) {
        // Each difference is its own failure, so every mismatching record is reported, not only
        // the first.
        for (const std::string& d : DigestDifferences(want, got)) ADD_FAILURE() << d;
    }
};

TEST_F(TransferE2E, SecondTransferOfTheSameExportLeavesTheArchiveOfOne) {
    std::string err;
    ASSERT_EQ(Transfer(home_, 1, &err), 0) << err;
    const ArchiveDigest once = DigestArchive(Database());
    size_t records = 0;
    for (const auto& [file, recs] : once) records += recs.size();
    EXPECT_GT(records, static_cast<size_t>(kCompanies) * 10) << "the run wrote almost nothing";
    // The Anagrafica row is marked X when the run did its work.
    EXPECT_NE(Listing(1).find("|Anagrafica     |X|"), std::string::npos);

    // Rerunning the same export must change nothing: no record doubled, none lost.
    ASSERT_EQ(Transfer(home_, 1, &err), 0) << err;
    ExpectSameArchive(once, DigestArchive(Database()));
}

TEST_F(TransferE2E, RunsKilledAtRandomInstantsThenRunAgainGiveTheArchiveOfOneRun) {
    double seconds = 0;
    // A clean run of, say, 20 s gives windows of 2 s, so kill i falls between 2i and 2i+2 seconds.
    const ArchiveDigest reference = CleanRunDigest(&seconds);

    // The seed appears in every failure's trace, so the same kill instants can be replayed.
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("kill instants seed " + std::to_string(seed));
    for (int i = 0; i < kKills; ++i) {
        // One instant in each tenth of a clean run's time, so the kills reach every pass.
        std::uniform_real_distribution<double> within(i * seconds / kKills,
                                                      (i + 1) * seconds / kKills);
        const auto delay = std::chrono::duration<double>(within(rng));
        const pid_t pid = StartProgram("ctb2bil", Args(1), home_, tmp_->path() + "/killed.err");
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
        const int status = WaitProgram(pid);
        // A late window may open after the run has already finished, so a normal exit is accepted
        // too.
        EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << "kill " << i << ": " << status;
        // A kill before the database exists leaves nothing to check.
        if (fs::exists(Database())) {
            EXPECT_EQ(IntegrityCheck(Database()), "ok") << "after kill " << i;
        }
    }
    std::string err;
    ASSERT_EQ(Transfer(home_, 1, &err), 0) << err;
    ExpectSameArchive(reference, DigestArchive(Database()));
}

// Every line a listing may hold when nothing but a colleague's run stood in the way.
bool ExpectedConcurrentLine(const std::string& line) {
    if (line.rfind(" PASSAGGIO DATI ESEGUITO IL", 0) == 0 || line.rfind("+---", 0) == 0 ||
        line.rfind("|Azienda:", 0) == 0)
        return true;
    // Table rows are 78 characters wide; in "|Anagrafica     |X|" the mark "|X|" starts at offset
    // 16.
    if (line.size() != 78) return false;
    return line.compare(16, 3, "|X|") == 0 ||
           line.find("Anagrafica in uso da un altro utente") != std::string::npos ||
           line.find("ELENCO ANOMALIE") != std::string::npos ||
           line.find("PASSAGGIO DATI ESEGUITO    ") != std::string::npos ||
           line.find("Mancato recupero") != std::string::npos;
}

TEST_F(TransferE2E, TwoWorkstationsAtOnceThenARerunGiveTheArchiveOfOneRun) {
    const ArchiveDigest reference = CleanRunDigest();

    // A second workstation: its own machine profile for the same installation, another user.
    const std::string home2 = tmp_->path() + "/home2";
    fs::copy(home_, home2, fs::copy_options::recursive);
    // The copied runtime folder is dropped so the second workstation does not start with the first
    // one's.
    fs::remove_all(home2 + "/run");
    {
        // Its own runtime folder: the single-instance guard is per machine.
        std::ifstream in(home2 + "/machine.ini", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string ini = text.str();
        // The search restarts after the inserted text, so a home2 that begins with home_ is not
        // matched again without end.
        for (size_t at = ini.find(home_); at != std::string::npos; at = ini.find(home_, at))
            ini.replace(at, home_.size(), home2), at += home2.size();
        if (ini.find("RuntimeFolder=") == std::string::npos)
            ini.replace(ini.find("[Machine]"), 9, "[Machine]\r\nRuntimeFolder=" + home2 + "/run");
        std::ofstream(home2 + "/machine.ini", std::ios::binary | std::ios::trunc) << ini;
    }
    std::string err;
    // User 2 is added through the first profile; both profiles point at the same installation, so
    // both see it.
    ASSERT_EQ(RunProgram("ctb2bil-admin", {"user", "add", "2", "UTENTE2"}, home_, nullptr, &err), 0)
        << err;

    const pid_t a = StartProgram("ctb2bil", Args(1), home_, tmp_->path() + "/a.err");
    // Both runs start before either is waited on, so they overlap.
    const pid_t b = StartProgram("ctb2bil", Args(2), home2, tmp_->path() + "/b.err");
    EXPECT_EQ(WaitProgram(a), 0);
    EXPECT_EQ(WaitProgram(b), 0);
    EXPECT_EQ(IntegrityCheck(Database()), "ok");
    for (int user : {1, 2}) {
        std::istringstream lines(Listing(user));
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            // Listing lines end in CRLF; the CR is dropped so the 78-character check holds.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            EXPECT_TRUE(ExpectedConcurrentLine(line)) << "user " << user << ": " << line;
            ++count;
        }
        EXPECT_GE(count, 6) << "user " << user << " wrote no listing";
    }

    // A rerun after the concurrent runs must restore the archive of one clean run.
    ASSERT_EQ(Transfer(home_, 1, &err), 0) << err;
    ExpectSameArchive(reference, DigestArchive(Database()));
}

}  // namespace
}  // namespace ctb::test
