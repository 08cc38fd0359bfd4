// The periods of a company (table 4): creation, the current mark, the types of the
// balance-sheet section and the previous period of a kind.
#include <gtest/gtest.h>

#include "storage/areas.h"
#include "storage/engine.h"
#include "storage/recordset.h"
#include "tests/transfer/transfer_fixture.h"
#include "transfer/internal.h"
#include "transfer/periods.h"

namespace ctb {
namespace {

class PeriodsTest : public test::TransferTest {
  protected:
    // The stored period record of the company for a start, end and kind; empty when none.
    std::string Period(const std::string& start, const std::string& end, const std::string& kind) {
        // Turns ddmmyyyy into yyyymmdd. Key 1 of table 4 takes company, start, end and kind in
        // that order, while the record itself keeps the end first.
        auto stored = [](const std::string& d) {
            return d.substr(4, 4) + d.substr(2, 2) + d.substr(0, 2);
        };
        return ReadRecord(4, 1, "0001" + stored(start) + stored(end) + kind);
    }
    void Ensure(const std::string& start, const std::string& end, const std::string& kind,
                int mode = 0, int16_t balance_type = 0, int16_t notes_type = 0,
                const std::string& flag = "") {
        EnsurePeriod(ctx_, "0001", false, start, end, kind, mode, balance_type, notes_type, flag);
    }
};

TEST_F(PeriodsTest, FirstTransferCreatesTheCurrentPeriodAndASecondOnlyMovesTheMark) {
    Ensure("01012022", "31122022", "B");
    // NewPeriods keys are kind, start and end joined by dashes, followed by the company number.
    EXPECT_TRUE(
        ctx_.NewPeriods.Contains("B-01012022-31122022"
                                 "0001"));
    Ensure("01012023", "31122023", "B");
    EXPECT_TRUE(
        ctx_.NewPeriods.Contains("B-01012023-31122023"
                                 "0001"));
    EXPECT_EQ(ctx_.NewPeriods.size(), 2u);
    std::string p2022 = Period("01012022", "31122022", "B");
    std::string p2023 = Period("01012023", "31122023", "B");
    ASSERT_FALSE(p2023.empty());
    EXPECT_EQ(test::Part(p2023, 12, 4), "0001");
    EXPECT_EQ(test::Part(p2023, 16, 8), "20231231");  // dates stored year first
    EXPECT_EQ(test::Part(p2023, 24, 8), "20230101");
    EXPECT_EQ(test::Part(p2023, 33, 1), "B");
    // The byte at 32 is the current mark; only the most recently ensured period carries it.
    EXPECT_EQ(test::Part(p2023, 32, 1), "X");
    EXPECT_EQ(test::Part(p2022, 32, 1), " ");

    // Back to 2022: no new record, the mark moves.
    ctx_.NewPeriods.Clear();
    Ensure("01012022", "31122022", "B");
    EXPECT_EQ(ctx_.NewPeriods.size(), 0u);
    EXPECT_EQ(CountRecords(4, 1, "0001"), 2);
    EXPECT_EQ(test::Part(Period("01012022", "31122022", "B"), 32, 1), "X");
    EXPECT_EQ(test::Part(Period("01012023", "31122023", "B"), 32, 1), " ");
    // A second mark beside the run's period's own: the run's period keeps it, the other goes.
    {
        transfer_internal::TableScope scope(4);
        std::string key =
                        "0001"
                        "20231231"
                        "20230101"
                        "B",
                    position;
        ASSERT_EQ(BtrGetEqual(&position, 6, &key), 0);
        AreaSetPosition(4, position);
        AreaRecordSet(4)->CampoString(32, 1, false, "X");
        ASSERT_EQ(transfer_internal::UpdateArea(4), 0);
    }
    Ensure("01012022", "31122022", "B");
    EXPECT_EQ(test::Part(Period("01012022", "31122022", "B"), 32, 1), "X");
    EXPECT_EQ(test::Part(Period("01012023", "31122023", "B"), 32, 1), " ");
    // PeriodExists takes the same kind-start-end text; both the kind and the company must match.
    EXPECT_TRUE(PeriodExists("0001", "B-01012022-31122022"));
    EXPECT_FALSE(PeriodExists("0001", "S-01012022-31122022"));
    EXPECT_FALSE(PeriodExists("0002", "B-01012022-31122022"));

    CompanyPeriodList list;
    ASSERT_TRUE(CompanyPeriods("0001", &list));
    // last is the period with the latest end, and current is the marked one.
    EXPECT_EQ(list.last.end, "31122023");
    EXPECT_EQ(list.current.start, "01012022");
    EXPECT_EQ(list.current.interim, "");
    // A company with no periods gives false.
    EXPECT_FALSE(CompanyPeriods("0002", &list));
    EXPECT_TRUE(boxes_->boxes().empty()) << BoxTexts();
}

TEST_F(PeriodsTest, ModesStoreTheTypesAndTypeTwoAlsoSetsTheNotesType) {
    // Mode 1 stores the balance type at 35 as a 2-byte integer ("\x02\x00" is 2). Type 2 also
    // writes 2 as the notes type at 37, and the flag goes at 39.
    Ensure("01012023", "31122023", "B", 1, 2, 0, "X");
    std::string p = Period("01012023", "31122023", "B");
    EXPECT_EQ(test::Part(p, 35, 2), std::string("\x02\x00", 2));
    EXPECT_EQ(test::Part(p, 37, 2), std::string("\x02\x00", 2));
    EXPECT_EQ(test::Part(p, 39, 1), "X");
    // Mode 2 writes only the notes type.
    Ensure("01012023", "31122023", "B", 2, 0, 1);
    p = Period("01012023", "31122023", "B");
    EXPECT_EQ(test::Part(p, 35, 2), std::string("\x02\x00", 2));  // mode 2 leaves it
    EXPECT_EQ(test::Part(p, 37, 2), std::string("\x01\x00", 2));
    Ensure("01012023", "31122023", "B", 1, 1, 0, "");
    p = Period("01012023", "31122023", "B");
    EXPECT_EQ(test::Part(p, 35, 2), std::string("\x01\x00", 2));
    EXPECT_EQ(test::Part(p, 37, 2), std::string("\x01\x00", 2));  // type 1 keeps the notes type
    // An empty flag is stored as a blank.
    EXPECT_EQ(test::Part(p, 39, 1), " ");
}

TEST_F(PeriodsTest, PreviousPeriodsOfTheSameKindInDateOrder) {
    Ensure("01012021", "31122021", "B");
    Ensure("01012022", "31122022", "B");
    // An interim situation ending on the day the annual period ends is not earlier than it.
    Ensure("01012023", "31122023", "S");
    // True only when exactly one earlier period of the same kind exists: for 2022 B that is 2021,
    // while 2021 B has none.
    EXPECT_TRUE(HasOnePreviousPeriod("0001", "01012022", "31122022", "B"));
    EXPECT_FALSE(HasOnePreviousPeriod("0001", "01012021", "31122021", "B"));
    Ensure("01012023", "31122023", "B");
    EXPECT_FALSE(HasOnePreviousPeriod("0001", "01012023", "31122023", "B"));  // 2021 and 2022
    EXPECT_FALSE(HasOnePreviousPeriod("0001", "01012023", "31122023", "S"));  // none
    // Periods are ordered by end, then start, so the S period with the same end and an earlier
    // start counts as the one previous period.
    EXPECT_TRUE(
        HasOnePreviousPeriod("0001", "01072023", "31122023", "S"));  // same end, earlier start

    // run is the run's period, here 2023 B; previous is the latest earlier period of the same
    // kind, which is 2022 rather than 2021.
    PreviousPeriodResult r = FindPreviousPeriod(ctx_, "0001");
    EXPECT_EQ(r.run.end, "31122023");
    EXPECT_EQ(r.run.start, "01012023");
    EXPECT_EQ(r.run.kind, "B");
    EXPECT_EQ(r.previous.end, "31122022");
    EXPECT_EQ(r.previous.start, "01012022");
    EXPECT_EQ(r.previous.kind, "B");

    // With the run set to 2021, no earlier B period exists, and all three fields come back empty.
    UsePeriod("01012021", "31122021", "B");
    r = FindPreviousPeriod(ctx_, "0001");
    EXPECT_TRUE(r.previous.end.empty() && r.previous.start.empty() && r.previous.kind.empty());
}

}  // namespace
}  // namespace ctb
