/*
 * Tests the synthetic export generator together with the export checker. The suite loads section
 * layouts once and makes one temporary folder shared by every test. Each test generates into its
 * own subfolder with 12 companies, 30 accounts and seed 5 unless it changes them. The tests check
 * that equal seeds give identical files, that every section file matches its layout's record
 * length, that amounts agree across sections, that the checker reports exactly the planted
 * anomalies, and that the admin and generator programs exit with the expected statuses. The static
 * members filled by SetUpTestSuite must exist before Options, Generate or Check are called.
 */
#include "tools/genexport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "storage/state.h"
#include "tests/support/test_home.h"
#include "tools/check_export.h"

namespace ctb::tools {
namespace {

namespace fs = std::filesystem;

// Expected counts follow from this number: ANABIL lines, XML files (two per company) and SIT-CONT
// lines (companies times the 30 accounts).
constexpr int kCompanies = 12;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lines splits on '\n' and strips a trailing '\r', so CRLF-ended records compare at their record
// length.
std::vector<std::string> Lines(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(ReadAll(p));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// Amount of a numeric-text field, in hundredths.
long long Hundredths(const std::string& rec, int offset, int width) {
    // llround of the value times 100 gives whole hundredths without a truncating cast, so 12.50
    // becomes 1250. The leading "0" makes an all-blank field read as zero.
    return std::llround(std::stod("0" + rec.substr(offset, width)) * 100);
}

class GenExport : public ::testing::Test {
  protected:
    // Layouts load once for the whole suite, after storage state is cleared. The folder is made
    // with new because static members outlive each test; TearDownTestSuite deletes it.
    static void SetUpTestSuite() {
        ResetStorageState();
        std::string error;
        ASSERT_TRUE(LoadSectionLayouts(CTB2BIL_COMPILED_DEFS, &layouts_, &error)) << error;
        tmp_ = new test::TempDir();
    }
    static void TearDownTestSuite() {
        delete tmp_;
        tmp_ = nullptr;
        ResetStorageState();
    }

    // Each test passes its own name, so the generators never write into one another's folders.
    static GenerateOptions Options(const std::string& name) {
        GenerateOptions o;
        o.out_dir = tmp_->path() + "/" + name;
        o.companies = kCompanies;
        o.accounts = 30;
        o.seed = 5;
        o.data_dir = CTB2BIL_SHIPPED_DATA;
        return o;
    }

    // EXPECT is used rather than ASSERT because googletest's ASSERT macros cannot be used in a
    // function that returns a value. A failure is still recorded and the anomaly list returned.
    static std::vector<PlantedAnomaly> Generate(const GenerateOptions& o) {
        std::vector<PlantedAnomaly> planted;
        std::string error;
        EXPECT_TRUE(GenerateExport(o, layouts_, nullptr, &planted, &error)) << error;
        return planted;
    }

    // The period is fixed to 2025. Standard output and error are joined, so a clean run must leave
    // both empty.
    static int Check(const std::string& dir, std::string* out) {
        CheckOptions c;
        c.folder = dir;
        c.period_start = "01012025";
        c.period_end = "31122025";
        std::ostringstream o, e;
        const int status = CheckExport(c, layouts_, o, e);
        *out = o.str() + e.str();
        return status;
    }

    static std::vector<SectionLayout> layouts_;
    static test::TempDir* tmp_;
};

std::vector<SectionLayout> GenExport::layouts_;
test::TempDir* GenExport::tmp_ = nullptr;

TEST_F(GenExport, SameSeedSameFilesAndEveryFileFollowsItsLayout) {
    // a and b share seed 5 and must match byte for byte. c only changes the seed and must differ.
    const GenerateOptions a = Options("a");
    GenerateOptions b = Options("b"), c = Options("c");
    c.seed = 6;
    // The comma operator runs the three generations in order.
    Generate(a), Generate(b), Generate(c);
    int xml = 0;
    // Every file of a, XML or section, is compared with the file of the same name in b. XML files
    // are counted by their suffix.
    for (const auto& entry : fs::directory_iterator(a.out_dir)) {
        const std::string name = entry.path().filename().string();
        xml += name.ends_with(".XML");
        EXPECT_EQ(ReadAll(entry.path()), ReadAll(fs::path(b.out_dir) / name)) << name;
    }
    EXPECT_EQ(xml, 2 * kCompanies);
    EXPECT_NE(ReadAll(fs::path(a.out_dir) / "ANABIL"), ReadAll(fs::path(c.out_dir) / "ANABIL"));
    for (const SectionLayout& l : layouts_) {
        const fs::path p = fs::path(a.out_dir) / l.section->code;
        const std::string bytes = ReadAll(p);
        ASSERT_FALSE(bytes.empty()) << l.section->code << " has no record";
        // Each record is record_length bytes plus a two-byte line end, so the file size is a
        // multiple of length plus 2. For example, SIT-CONT at 158 grows in steps of 160.
        EXPECT_EQ(bytes.size() % static_cast<size_t>(l.record_length + 2), 0u) << l.section->code;
        for (const std::string& line : Lines(p))
            ASSERT_EQ(line.size(), static_cast<size_t>(l.record_length)) << l.section->code;
    }
    EXPECT_EQ(Lines(fs::path(a.out_dir) / "ANABIL").size(), static_cast<size_t>(kCompanies));
    EXPECT_EQ(Lines(fs::path(a.out_dir) / "SIT-CONT").size(), static_cast<size_t>(kCompanies * 30));
    std::string out;
    // The generated export must satisfy the checker with no output at all.
    EXPECT_EQ(Check(a.out_dir, &out), kCheckClean) << out;
    EXPECT_EQ(out, "");
}

// The situation balances sum to zero per company, and the notes repeat its totals.
TEST_F(GenExport, SectionsAgreeWithTheSituation) {
    const GenerateOptions o = Options("sums");
    Generate(o);
    std::map<std::string, std::map<std::string, long long>> accounts;  // key -> account -> cents
    for (const std::string& r : Lines(fs::path(o.out_dir) / "SIT-CONT"))
        accounts[r.substr(3, 17)][r.substr(87, 4)] += Hundredths(r, 99, 13);
    ASSERT_EQ(accounts.size(), static_cast<size_t>(kCompanies));
    // Notes figures per company: section, amount offset and width, in whole euros.
    const auto sum = [&](const char* section, int offset, int width) {
        std::map<std::string, long long> out;
        for (const std::string& r : Lines(fs::path(o.out_dir) / section))
            out[r.substr(3, 17)] += Hundredths(r, offset, width);
        return out;
    };
    const auto revenue = sum("NOTA-EC2", 101, 12), interest = sum("NOTA-EC3", 114, 13),
               taxes = sum("NOTA-EC7", 114, 13), equity = sum("NOTA-PA3", 101, 12);
    // AT5 and AT6 are added together because together they are compared with the single account
    // 0301.
    auto holdings = sum("NOTA-AT5", 158, 12);
    for (const auto& [key, v] : sum("NOTA-AT6", 158, 12)) holdings[key] += v;
    std::map<std::string, long long> intangible;
    for (const std::string& r : Lines(fs::path(o.out_dir) / "NOTA-AT1"))
        for (int start : {27, 54, 77, 88, 99, 110, 121})  // closing value: column 10 of a block
            intangible[r.substr(3, 17)] += Hundredths(r, 22 + 12 * (start + 10 - 7), 12);
    // All balances of a company must net to zero. Accounts whose code starts with '1' also make up
    // the result that equity is compared with.
    for (auto& [key, acc] : accounts) {
        long long total = 0, result = 0;
        for (const auto& [code, cents] : acc) {
            total += cents;
            if (code[0] == '1') result += cents;  // revenue and costs
        }
        EXPECT_EQ(total, 0) << key;
        if (interest.count(key) != 0) {  // companies with notes
            // Revenue and equity are compared with the negated account balances. The other figures
            // are compared with the balances as they are.
            EXPECT_EQ(revenue.at(key), -acc["1001"]) << key;
            EXPECT_EQ(interest.at(key), acc["1105"]) << key;
            EXPECT_EQ(taxes.at(key), acc["1106"]) << key;
            EXPECT_EQ(equity.at(key), -(acc["0701"] + acc["0702"] + result)) << key;
            EXPECT_EQ(intangible.at(key), acc["0101"] + acc["0102"]) << key;
            EXPECT_EQ(holdings[key], acc["0301"]) << key;
        }
    }
}

// Takes the text before the first ": " of each line. With findings true it keeps lines whose first
// ": " does not start ": note: ", and with false it keeps notes. A line with no ": " counts as a
// note and is taken whole.
std::set<std::string> Places(const std::string& check_output, bool findings) {
    std::set<std::string> out;
    std::istringstream in(check_output);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(": ");
        if ((line.find(": note: ") == colon) != findings) out.insert(line.substr(0, colon));
    }
    return out;
}

TEST_F(GenExport, CheckFindsEveryPlantedAnomalyAndNothingElse) {
    GenerateOptions o = Options("anomalies");
    o.anomalies = true;
    const std::vector<PlantedAnomaly> planted = Generate(o);
    std::set<std::string> families;
    std::set<std::string> manifest;
    for (const PlantedAnomaly& a : planted) {
        manifest.insert(a.where);
        if (a.listing.starts_with("code "))
            families.insert(a.listing.substr(0, a.listing.find_first_not_of("0123456789", 5)));
    }
    EXPECT_EQ(families,
              (std::set<std::string>{"code 18", "code 28", "code 29", "code 4", "code 8"}));
    // The manifest has one line per planted anomaly plus two more.
    EXPECT_EQ(Lines(fs::path(o.out_dir) / kManifestName).size(), planted.size() + 2);
    std::string out;
    EXPECT_EQ(Check(o.out_dir, &out), kCheckFindings);
    std::set<std::string> reported = Places(out, true);
    for (const std::string& note : Places(out, false)) reported.insert(note);
    // Findings and notes together must equal the planted places exactly: nothing missing and
    // nothing extra.
    EXPECT_EQ(reported, manifest) << out;
    EXPECT_NE(out.find("RELG:"), std::string::npos);

    // A second run into a new folder adds bad_length, which must add exactly one anomaly, at the
    // end of the list. Its place must be among the findings, with the length message.
    o.out_dir += "-length";
    o.bad_length = true;
    const std::vector<PlantedAnomaly> with_length = Generate(o);
    ASSERT_EQ(with_length.size(), planted.size() + 1);
    EXPECT_EQ(Check(o.out_dir, &out), kCheckFindings);
    EXPECT_TRUE(Places(out, true).count(with_length.back().where)) << out;
    EXPECT_NE(out.find("is not a multiple of 129"), std::string::npos) << out;
}

// The admin command exits 0 on a clean folder, 1 once a section has findings, and 2 when the
// folder does not exist.
TEST_F(GenExport, AdminCommandExitStatus) {
    const GenerateOptions o = Options("admin");
    Generate(o);
    test::TempDir home;
    std::string out, err;
    EXPECT_EQ(
        test::RunProgram("ctb2bil-admin", {"check-export", o.out_dir}, home.path(), &out, &err), 0)
        << out << err;
    // One appended byte stops NOTA-EC2's size from being a whole number of records.
    std::ofstream(fs::path(o.out_dir) / "NOTA-EC2", std::ios::app) << "x";
    EXPECT_EQ(
        test::RunProgram("ctb2bil-admin", {"check-export", o.out_dir}, home.path(), &out, &err), 1);
    EXPECT_NE(out.find("NOTA-EC2:"), std::string::npos) << out;
    EXPECT_EQ(test::RunProgram("ctb2bil-admin", {"check-export", o.out_dir + "-none"}, home.path(),
                               &out, &err),
              2);
    EXPECT_NE(err.find("no such folder"), std::string::npos) << err;
}

// The command: options checked, nothing on standard error when it is not a terminal (no bar).
TEST_F(GenExport, GeneratorCommand) {
    test::TempDir home;
    const std::string dir = tmp_->path() + "/command";
    std::string out, err;
    EXPECT_EQ(test::RunProgram("ctb2bil-genexport",
                               {dir, "--companies", "200", "--accounts", "24", "--anomalies"},
                               home.path(), &out, &err),
              0)
        << err;
    // Standard output and error are not a terminal here, so the run must print nothing.
    EXPECT_EQ(out + err, "");
    EXPECT_TRUE(fs::exists(fs::path(dir) / kManifestName));
    EXPECT_EQ(Lines(fs::path(dir) / "ANABIL").size(), 200u);
    // Each set must exit with 2 and a message: a reversed period, 23 accounts (24 was accepted
    // above), --bad-length without --anomalies, and --defs naming the output folder.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{dir, "--companies", "2", "--period", "31122025-01012025"},
          std::vector<std::string>{dir, "--companies", "2", "--accounts", "23"},
          std::vector<std::string>{dir, "--companies", "2", "--bad-length"},
          std::vector<std::string>{dir, "--companies", "2", "--defs", dir}}) {
        EXPECT_EQ(test::RunProgram("ctb2bil-genexport", bad, home.path(), &out, &err), 2)
            << bad.back();
        EXPECT_NE(err, "") << bad.back();
    }
}

}  // namespace
}  // namespace ctb::tools
