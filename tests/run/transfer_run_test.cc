// The run's own decisions over real section files and a real archive: which records reach
// which domain operation, and the listing they give, byte for byte. The domain operations are
// replaced by a recorder so that each test sees the run alone.
#include "run/transfer_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "env/archive_paths.h"
#include "platform/presenter.h"
#include "platform/text.h"
#include "recordmgr/sqlite_db.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/keys.h"
#include "storage/locked_records.h"
#include "storage/state.h"
#include "tests/env/child.h"
#include "tests/support/archive_fixture.h"
#include "transfer/listing.h"
#include "transfer/periods.h"

namespace ctb {
namespace {

// Every listing opens with this header: a date line from the fixed time set in SetUp, then the
// five lines of the table's title. An empty run gives exactly this text.
const std::string kHeader =
    " PASSAGGIO DATI ESEGUITO IL  10/01/2024  ALLE  18:30\r\n"
    "+----------------------------------------------------------------------------+\r\n"
    "|             ELENCO ANOMALIE IMPORT IN BILANCIO DA CONTABILITA'             |\r\n"
    "|* = PASSAGGIO DATI ESEGUITO                                                 |\r\n"
    "|Tipo Import    |*|Mancato recupero                                          |\r\n"
    "+---------------+-+----------------------------------------------------------+\r\n";

// Records every domain call as one text; behaves as the domain does where the run relies on
// it (code 12 of the balance sheet, the new-period collection).
class RecordingOperations : public TransferOperations {
  public:
    // Each domain call in the order the run made it, one text per call, with the company as area 1
    // held it at that moment.
    std::vector<std::string> calls;

    void Prepare(TransferContext&) override {}
    // on_registry lets a case act in the middle of the registry pass, between records.
    void TransferCompanyRegistry(TransferContext&, bool new_company) override {
        Add("registry " + Company() + (new_company ? " new" : " existing"));
        if (on_registry) on_registry();
    }
    void CreatePeriodHeader(TransferContext&, bool) override { Add("create-header " + Company()); }
    void EnsurePeriod(TransferContext&, std::string_view company) override {
        Add("period " + std::string(company));
    }
    // The answer the run gets when it asks about earlier periods; cases switch it to follow the
    // run's other branches.
    bool HasOnePreviousPeriod(TransferContext&, std::string_view) override { return one_previous; }
    // Adds the key to the new-period collection as the domain does, since the run reads that
    // collection after the call.
    void PreparePeriodHeader(TransferContext& ctx, std::string_view key) override {
        ctx.NewPeriodCompanies.Add(key);
        Add("prepare-header " + Company());
    }
    void BeginAccountsBatch(TransferContext&) override { Add("batch-begin"); }
    bool EndAccountsBatch(TransferContext&) override {
        Add("batch-end");
        return true;
    }
    void ReplaceAccounts(TransferContext&, std::string_view company) override {
        Add("replace " + std::string(company));
    }
    // The first time a key is seen it is stored and false is returned; any later sight returns
    // true. For A1, A2, A1 the third record is the one reported as already present.
    bool AccountExists(const TransferContext&, std::string_view key, int) override {
        return !written.insert(std::string(key)).second;
    }
    void WriteAccountBalance(TransferContext&) override {
        // The account is the 12 bytes at offset 88 of area 802, so "A1" shows as "A1" and ten
        // blanks.
        Add("account " + Company() + " " + AreaGetPart(802, 88, 12));
    }
    void FinishAccountsCompany() override { Add("finish-accounts " + Company()); }
    void FinishSituationCompany() override { Add("finish-situation " + Company()); }
    // Anomaly 12 is written after the call, as the domain does and as the run depends on.
    void TransferBalanceSheet(TransferContext&) override {
        Add("balance " + Company());
        WriteAnomaly(12);
    }
    void CopyNotesXmlOnce(TransferContext&, std::string_view) override {}
    void RegisterExistingRows(TransferContext&, std::string_view company, int16_t t) override {
        Add("rows " + std::string(company) + " " + std::to_string(t));
    }
    void DeleteImportedRows(std::string_view company, int16_t t) override {
        Add("delete-imported " + std::string(company) + " " + std::to_string(t));
    }
    void DeleteStaleRows(TransferContext&) override {}
    void TransferNotes(TransferContext&, const NotesCall& call) override {
        Add("notes " + std::string(call.section) + " " + Company() + " target " +
            std::to_string(call.target_table) + " flag " + (call.previous_flag ? "1" : "0") +
            " nt " + std::to_string(call.notes_type));
        if (on_notes) on_notes();
    }

    bool one_previous = true;
    std::set<std::string> written;
    std::function<void()> on_registry;
    std::function<void()> on_notes;

  private:
    // The four bytes at offset 13 of area 1 are the company number, e.g. "0001".
    static std::string Company() { return AreaGetPart(1, 13, 4); }
    void Add(std::string s) { calls.push_back(std::move(s)); }
};

class TransferRunTest : public test::ArchiveTest {
  protected:
    // The fixed time makes the header's date line constant. The defaults are an unattended run for
    // user 7 over 2023, kind B, with the listing not printed.
    void SetUp() override {
        ArchiveTest::SetUp();
        ResetListingState();
        ListingGlobals().fixed_time = platform::LocalTime{2024, 1, 10, 18, 30, 5, 0};
        p_.DefinitionDrive = "C:";
        p_.InstallDrive = "C:";
        p_.ImportDrive = "C:";
        p_.ImportFolder = "\\EXPORT\\";
        p_.PeriodStart = "01012023";
        p_.PeriodEnd = "31122023";
        p_.PeriodKind = "B";
        p_.PrintListing = "0";
        p_.UserNumber = 7;
        p_.Unattended = true;
        StorageGlobals().g_NoBtrError = true;
    }
    void TearDown() override {
        ResetListingState();
        ArchiveTest::TearDown();
    }
    // Switches to an interactive run: user 0, not unattended, and storage error flag cleared, so
    // the boxes these cases count are raised.
    void Interactive() {
        p_.Unattended = false;
        p_.UserNumber = 0;
        StorageGlobals().g_NoBtrError = false;
    }

    static test::SectionRecord Rec(int16_t table, const std::string& tax,
                                   const std::string& subject = "") {
        test::SectionRecord r(table);
        r.Company(tax, subject);
        return r;
    }
    // A period header (table 88) of the run's archive for a company, with bytes set.
    void InsertHeader(const std::string& company,
                      const std::vector<std::pair<int, std::string>>& fields) {
        StorageGlobals().g_Ilin = 88;
        AreaSetKeyPadre(1, company);
        AreaNew(88);
        for (const auto& [offset, bytes] : fields)
            AreaPutPart(88, offset + 1, static_cast<int>(bytes.size()), bytes);
        std::string position, key;
        ASSERT_EQ(BtrInsert(&position, 1, &key), 0);
    }
    // The listing is read back after every run; cases that run twice see only the second run's
    // text.
    RunOutcome Run() {
        const RunOutcome outcome = RunTransfer(p_, ops_);
        listing_ = ReadFile(ListingPath());
        return outcome;
    }
    std::string Block(const std::string& company, const std::string& name, const std::string& key) {
        std::string n = name;
        n.resize(40, ' ');
        return "|Azienda:     " + company + "-" + n + " " + key + "|\r\n";
    }

    RunParameters p_;
    RecordingOperations ops_;
    std::string listing_;
};

// The text that follows the 20-character CF field on a not-found line.
const std::string kNotFound = " anagrafica non trovata              |\r\n";

TEST_F(TransferRunTest, EmptyImportFolderGivesTheHeaderOnly) {
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    EXPECT_EQ(listing_, kHeader);
    EXPECT_TRUE(ops_.calls.empty());
}

// One Ctrl-Z after the last record passes the length check, and the registry line gets its mark.
TEST_F(TransferRunTest, LengthTestWithCtrlZAndOneByteTooMany) {
    InsertCompany("0001", "AAA", "", "ALFA");
    const std::string good = test::SectionText({Rec(801, "AAA")});
    WriteSection("ANABIL", good + "\x1a");  // one Ctrl-Z after the records passes
    Interactive();
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    EXPECT_EQ(listing_, kHeader + Block("0001", "ALFA", "AAA              ") +
                            "|Anagrafica     |X|" + std::string(58, ' ') + "|\r\n");
    EXPECT_TRUE(boxes_->boxes().empty());

    // One byte more that is not Ctrl-Z: every file is tested, nothing is transferred.
    ops_.calls.clear();
    // A trailing blank, or two Ctrl-Z, fails the check. The run then transfers nothing, not even
    // the valid ANABIL left from before, and raises one box per bad file in file order.
    WriteSection("SIT-CONT", test::SectionText({Rec(802, "AAA")}) + " ");
    WriteSection("BILANCIO", test::SectionText({Rec(803, "AAA")}) + "\x1a\x1a");
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    EXPECT_EQ(listing_, kHeader);
    EXPECT_TRUE(ops_.calls.empty());
    ASSERT_EQ(boxes_->boxes().size(), 2u);
    EXPECT_NE(boxes_->boxes()[0].text.find("SIT-CONT"), std::string::npos);
    EXPECT_NE(boxes_->boxes()[1].text.find("BILANCIO"), std::string::npos);

    // Unattended: the same files stop the run without a message.
    p_.Unattended = true;
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    EXPECT_EQ(listing_, kHeader);
    EXPECT_EQ(boxes_->boxes().size(), 2u);
}

// The notes do not fit the company's balance-sheet type, so each pass that has records for it
// gives one incoherence line. In the listing the balance-sheet line comes first, then the notes,
// the registry and the situation, while the company line appears only once.
TEST_F(TransferRunTest, IncoherentCompanyIsReportedInEveryPass) {
    InsertCompany("0003", "RSSMRA80A01H501U", "", "ROSSI MARIO");
    const std::string key = "RSSMRA80A01H501U ";
    WriteSection("ANABIL", {Rec(801, "RSSMRA80A01H501U")});
    WriteSection("SIT-CONT", {Rec(802, "RSSMRA80A01H501U"), Rec(802, "RSSMRA80A01H501U")});
    WriteSection("BILANCIO", {Rec(803, "RSSMRA80A01H501U").Set(20, "01")});
    WriteSection("NOTA-AT1", {Rec(840, "RSSMRA80A01H501U")});
    WriteSection("RELG", {Rec(881, "RSSMRA80A01H501U")});
    WriteSection("NOTA-EC3", {Rec(882, "RSSMRA80A01H501U")});
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    const std::string incoherent =
        "Nota Integrativa non coerente con tipo bilancio           |\r\n";
    EXPECT_EQ(listing_, kHeader + Block("0003", "ROSSI MARIO", key) + "|Bilancio       | |" +
                            incoherent + "|Nota integrat. | |" + incoherent +
                            "|Anagrafica     | |" + incoherent + "|Sit. contabile | |" +
                            incoherent);
    // Only the period of the registry pass is ensured; nothing is written.
    EXPECT_EQ(ops_.calls, std::vector<std::string>({"period 0003", "batch-begin", "batch-end"}));
}

// A header with "X" at offset 16 makes 0001's registry pass end with "Bilancio chiuso", and
// nothing else runs for that company. For 0002 the two-byte values at offsets 532 and 17 lead to
// notes type 2; of its three notes sections only NOTA-INF reaches the domain, with target 0.
TEST_F(TransferRunTest, ClosedPeriodAndNotesTypeTwo) {
    InsertCompany("0001", "CLOSED", "", "CHIUSA");
    InsertCompany("0002", "NONOTES", "", "SENZA NOTA");
    InsertHeader("0001", {{16, "X"}});
    InsertHeader("0002", {{532, std::string("\x02\x00", 2)}, {17, std::string("\x02\x00", 2)}});
    WriteSection("ANABIL", {Rec(801, "CLOSED")});
    WriteSection("SIT-CONT", {Rec(802, "CLOSED")});
    WriteSection("BILANCIO", {Rec(803, "CLOSED"), Rec(803, "NONOTES").Set(20, "22")});
    WriteSection("NOTA-AT1", {Rec(840, "CLOSED"), Rec(840, "NONOTES")});
    WriteSection("NOTA-INF", {Rec(870, "CLOSED"), Rec(870, "NONOTES")});
    WriteSection("NOTA-AT2", {Rec(841, "NONOTES")});
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    const std::string transferred = "|" + std::string(58, ' ') + "|\r\n";
    EXPECT_EQ(
        listing_,
        kHeader + Block("0001", "CHIUSA", "CLOSED           ") +
            "|Anagrafica     | |Bilancio chiuso                                           |\r\n" +
            Block("0002", "SENZA NOTA", "NONOTES          ") + "|Bilancio       |X" + transferred +
            "|Nota Integrat. |X" + transferred);
    EXPECT_EQ(ops_.calls, std::vector<std::string>({"period 0001", "batch-begin", "batch-end",
                                                    "balance 0002", "period 0002",
                                                    "notes NOTA-INF 0002 target 0 flag 0 nt 2"}));
}

// A not-found line is written only when the key changes: three XXX in a row give one line, YYY
// another, and XXX again a third. The record with an empty tax code gives none, so six records
// give three lines. Each of the later sections gives its own line for ZZZ.
TEST_F(TransferRunTest, UnknownCompaniesOfTheSituationOncePerChangeOfKey) {
    WriteSection("SIT-CONT", {Rec(802, "XXX", "1"), Rec(802, "XXX", "1"), Rec(802, "XXX", "1"),
                              Rec(802, "YYY"), Rec(802, "XXX", "1"), Rec(802, std::string())});
    WriteSection("BILANCIO", {Rec(803, "ZZZ", "2")});
    WriteSection("NOTA-AT1", {Rec(840, "ZZZ", "2")});
    WriteSection("NOTA-PA3", {Rec(853, "ZZZ", "2")});
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    EXPECT_EQ(listing_, kHeader + "|Sit. contabile | |CF: XXX             1" + kNotFound +
                            "|Sit. contabile | |CF: YYY              " + kNotFound +
                            "|Sit. contabile | |CF: XXX             1" + kNotFound +
                            "|Bilancio       | |CF: ZZZ             2" + kNotFound +
                            "|N.I. ATTIVO    | |CF: ZZZ             2" + kNotFound +
                            "|N.I. PASSIVO   | |CF: ZZZ             2" + kNotFound);
    EXPECT_EQ(ops_.calls,
              std::vector<std::string>({"batch-begin", "batch-end", "batch-end", "batch-end"}));
}

// With no registry record the first new company is numbered 0001 and the next 0002. Each gets its
// registry call, its header and its period, in that order.
TEST_F(TransferRunTest, EmptyRegistryGivesTheFirstNewCompanyNumberOne) {
    WriteSection("ANABIL", {Rec(801, "NEWCO"), Rec(801, "OTHER")});
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    EXPECT_EQ(ops_.calls,
              std::vector<std::string>({"registry 0001 new", "create-header 0001", "period 0001",
                                        "registry 0002 new", "create-header 0002", "period 0002"}));
    // The registry writes belong to the domain; the run made the records and gave them up.
    const std::string mark = "|Anagrafica     |X|" + std::string(58, ' ') + "|\r\n";
    // The recorder writes no registry record, so both company lines show an empty name and a blank
    // 17-character key.
    EXPECT_EQ(listing_, kHeader + Block("0001", "", std::string(17, ' ')) + mark +
                            Block("0002", "", std::string(17, ' ')) + mark);
}

// Records for 0001 come back after 0002, yet each company's accounts are replaced only once, at
// its first record; A2 is written later without a second replace. The repeated A1 is reported as
// already present, and 0001's company line is written once.
TEST_F(TransferRunTest, SituationClearsEachCompanyOnceWhateverTheOrder) {
    InsertCompany("0001", "XXX", "", "X SPA");
    InsertCompany("0002", "YYY", "", "Y SPA");
    InsertHeader("0001", {});
    InsertHeader("0002", {});
    WriteSection("SIT-CONT", {Rec(802, "XXX").Set(87, "A1"), Rec(802, "YYY").Set(87, "B1"),
                              Rec(802, "XXX").Set(87, "A2"), Rec(802, "XXX").Set(87, "A1")});
    Interactive();
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    // Each company's accounts leave the batch before the run lets the company go.
    EXPECT_EQ(ops_.calls,
              std::vector<std::string>({"batch-begin", "replace 0001", "account 0001 A1          ",
                                        "finish-accounts 0001", "finish-situation 0001",
                                        "batch-end", "replace 0002", "account 0002 B1          ",
                                        "finish-accounts 0002", "finish-situation 0002",
                                        "batch-end", "account 0001 A2          ", "batch-end"}));
    const std::string mark = "|Sit. contabile |X|" + std::string(58, ' ') + "|\r\n";
    EXPECT_EQ(listing_, kHeader + Block("0001", "X SPA", "XXX              ") + mark +
                            "|Sit. contabile | |Conto " + platform::PadRight("A1          -", 28) +
                            " gia' presente          |\r\n" +
                            Block("0002", "Y SPA", "YYY              ") + mark);
}

// A table-13 record for 0001 with "X" at byte 65 locks the situation. Both situation records then
// give a single "Quadro bloccato" line and write no account, and the run stores "X" at byte 1769
// of the company's period header, read back here by key 1.
TEST_F(TransferRunTest, LockedSituationIsReportedOnceAndMarkedOnTheHeader) {
    InsertCompany("0001", "XXX", "", "X SPA");
    InsertHeader("0001", {});
    StorageGlobals().g_Ilin = 13;
    AreaSetKeyPadre(1, "0001");
    AreaNew(13);
    AreaPutPart(13, 65, 1, "X");
    std::string position, key;
    ASSERT_EQ(BtrInsert(&position, 1, &key), 0);
    WriteSection("SIT-CONT", {Rec(802, "XXX").Set(87, "A1"), Rec(802, "XXX").Set(87, "A2")});
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    EXPECT_EQ(ops_.calls, std::vector<std::string>({"batch-begin", "batch-end"}));
    EXPECT_EQ(listing_, kHeader + Block("0001", "X SPA", "XXX              ") +
                            "|Sit. contabile | |Quadro bloccato                                  "
                            "         |\r\n");
    StorageGlobals().g_Ilin = 88;
    AreaClear(88);
    AreaSetNoPosition(88);
    ASSERT_FALSE(GetKeyRecord(1));
    EXPECT_EQ(AreaGetPart(88, 1769, 1), "X");
}

// Of the two NOTA-AT3 records only the one with "D" at offset 21 reaches the domain, after table
// 146's rows are registered. NOTA-PA2 deletes the imported rows of 851 once and then passes both
// records. NOTA-EC5 registers table 205's rows before its record.
TEST_F(TransferRunTest, SecondGroupDispatchBySelector) {
    InsertCompany("0001", "XXX", "", "X SPA");
    InsertHeader("0001", {});
    WriteSection("NOTA-AT3", {Rec(842, "XXX").Set(21, "D"), Rec(842, "XXX").Set(21, "Z")});
    WriteSection("NOTA-PA2", {Rec(851, "XXX"), Rec(851, "XXX")});
    WriteSection("NOTA-EC5", {Rec(884, "XXX")});
    ops_.one_previous = false;
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    // The period is ensured once per section for the company's records that follow one another
    // (one unit, the company locked throughout).
    EXPECT_EQ(ops_.calls,
              std::vector<std::string>(
                  {"period 0001", "rows 0001 146", "notes NOTA-AT3 0001 target 146 flag 0 nt 0",
                   "period 0001", "delete-imported 0001 851",
                   "notes NOTA-PA2 0001 target 161 flag 0 nt 0",
                   "notes NOTA-PA2 0001 target 161 flag 0 nt 0", "period 0001", "rows 0001 205",
                   "notes NOTA-EC5 0001 target 205 flag 0 nt 0"}));
    EXPECT_EQ(listing_, kHeader + Block("0001", "X SPA", "XXX              ") +
                            "|Nota Integrat. |X|" + std::string(58, ' ') + "|\r\n");
}

// The later records of a company in its unit find the company again even when a handler left
// another company's record in the registry area.
TEST_F(TransferRunTest, LaterRecordsOfAUnitFindTheirCompanyWhateverTheAreaHolds) {
    InsertCompany("0001", "XXX", "", "X SPA");
    InsertCompany("0002", "YYY", "", "Y SPA");
    InsertHeader("0001", {});
    WriteSection("NOTA-PA2", {Rec(851, "XXX"), Rec(851, "XXX"), Rec(851, "XXX")});
    ops_.one_previous = false;
    int notes = 0;
    ops_.on_notes = [&] {
        if (++notes != 2) return;
        StorageGlobals().g_Ilin = 1;
        AreaClear(1);
        AreaSetNoPosition(1);
        AreaSetKeyPadre(1, "0002");
        ASSERT_FALSE(GetKeyRecord(1));
    };
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    const std::string line = "notes NOTA-PA2 0001 target 161 flag 0 nt 0";
    EXPECT_EQ(ops_.calls, std::vector<std::string>(
                              {"period 0001", "delete-imported 0001 851", line, line, line}));
}

// What a company's earlier sections read is used again only while nobody else committed: a
// colleague's change between two sections (made by another connection once the company's
// unit is over) is what the next section finds.
TEST_F(TransferRunTest, AColleaguesChangeBetweenSectionsIsSeenByTheNextSection) {
    const std::string registry = CurrentDbBridge()->SqlTableName(NRTABIDX(1));
    const std::string periods = CurrentDbBridge()->SqlTableName(NRTABIDX(4));
    const std::string database = Native("C:\\STUDIO\\DB\\cvstudio.sqlite");
    const auto colleague = [&](const std::string& sql) {
        CommitPendingWrites();  // the unit in progress before is over and committed
        recordmgr::SqliteDb db;
        ASSERT_EQ(db.Open(database, 5000), 0);
        ASSERT_EQ(db.Exec(sql), 0) << db.ErrorText(sql);
        db.Close();
    };
    // The double's answer about the earlier periods changes with the colleague's change: what
    // the first section learnt stands only while nobody committed.
    const std::string kept = "notes NOTA-EC2 0001 target 196 flag 0 nt 0";
    const std::string changed = "notes NOTA-EC2 0001 target 196 flag 1 nt 0";
    const struct {
        std::string change;  // the colleague's SQL; empty: none
        std::vector<std::string> second_section;
    } cases[] = {
        {"", {"rows 0001 196", kept}},
        {"UPDATE " + periods + " SET ver = ver + 1", {"period 0001", "rows 0001 196", changed}},
        {"DELETE FROM " + registry, {}},  // not found: the section names it in the listing
    };
    // Each pass makes 0001's period through the real EnsurePeriod before the companies are
    // inserted, and deletes the whole registry at its end, so every pass starts from the same
    // state.
    InsertHeader("0001", {});
    InsertHeader("0002", {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        TransferContext ctx;
        EnsurePeriod(ctx, "0001", false, "01012023", "31122023", "B", 0, 0, 0, "");
        InsertCompany("0001", "XXX", "", "X SPA");
        InsertCompany("0002", "YYY", "", "Y SPA");
        ASSERT_TRUE(PeriodExists("0001", test::kTestArchive));
        WriteSection("NOTA-PA3", {Rec(853, "XXX"), Rec(853, "YYY")});
        WriteSection("NOTA-EC2", {Rec(861, "XXX")});
        ops_.calls.clear();
        ops_.one_previous = false;
        // The change is made during 0002's notes call, the last record of the first section, and
        // from then on the recorder reports one earlier period.
        ops_.on_notes = [&] {
            if (AreaGetPart(1, 13, 4) != "0002") return;
            ops_.one_previous = true;
            if (!c.change.empty()) colleague(c.change);
        };
        // Without a change the second section reuses what the first learnt: no new period call,
        // and flag 0. A raised period version makes it ensure the period again and pass flag 1. An
        // empty registry leaves it no company, so it makes no call and the listing names the
        // company as not found.
        EXPECT_EQ(Run(), RunOutcome::kEnded);
        std::vector<std::string> expected = {
            "period 0001", "rows 0001 165", "notes NOTA-PA3 0001 target 165 flag 0 nt 0",
            "period 0002", "rows 0002 165", "notes NOTA-PA3 0002 target 165 flag 0 nt 0"};
        expected.insert(expected.end(), c.second_section.begin(), c.second_section.end());
        EXPECT_EQ(ops_.calls, expected);
        EXPECT_EQ(listing_.find("anagrafica non trovata") != std::string::npos,
                  c.second_section.empty());
        colleague("DELETE FROM " + registry);
    }
}

// The situation path is a folder, so the section cannot be read; a box names the path, the section
// is skipped, and the balance sheet still goes through.
TEST_F(TransferRunTest, UnreadableSectionIsSkippedWithAMessage) {
    InsertCompany("0001", "XXX", "", "X SPA");
    std::filesystem::create_directories(import_folder_ + "/SIT-CONT");
    WriteSection("BILANCIO", {Rec(803, "XXX")});
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    EXPECT_EQ(ops_.calls, std::vector<std::string>(
                              {"batch-begin", "batch-end", "prepare-header 0001", "balance 0001"}));
    ASSERT_FALSE(boxes_->boxes().empty());
    EXPECT_NE(boxes_->boxes()[0].text.find("C:\\EXPORT\\SIT-CONT"), std::string::npos);
    EXPECT_EQ(listing_, kHeader + Block("0001", "X SPA", "XXX              ") +
                            "|Bilancio       |X|" + std::string(58, ' ') + "|\r\n");
}

// The situation file is removed during the registry pass, after the length check, so opening it
// fails. A box names it, and the registry mark stays in the listing.
TEST_F(TransferRunTest, FileRemovedAfterTheLengthTestIsSaidAndSkipped) {
    WriteSection("ANABIL", {Rec(801, "NEWCO")});
    WriteSection("SIT-CONT", {Rec(802, "NEWCO")});
    ops_.on_registry = [this] { std::filesystem::remove(import_folder_ + "/SIT-CONT"); };
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    ASSERT_FALSE(boxes_->boxes().empty());
    EXPECT_NE(boxes_->boxes()[0].text.find("C:\\EXPORT\\SIT-CONT"), std::string::npos);
    EXPECT_EQ(listing_, kHeader + Block("0001", "", std::string(17, ' ')) + "|Anagrafica     |X|" +
                            std::string(58, ' ') + "|\r\n");
}

// Without the LOG folder the run returns kNoListing before any domain call, with one box naming
// the folder.
TEST_F(TransferRunTest, MissingLogFolderStopsBeforeAnything) {
    WriteSection("ANABIL", {Rec(801, "NEWCO")});
    std::filesystem::remove_all(Native("C:\\STUDIO\\BIL\\ARCHIVI\\LOG"));
    EXPECT_EQ(Run(), RunOutcome::kNoListing);
    EXPECT_TRUE(ops_.calls.empty());
    ASSERT_EQ(boxes_->boxes().size(), 1u);
    EXPECT_NE(boxes_->boxes()[0].text.find("C:\\STUDIO\\BIL\\ARCHIVI\\LOG"), std::string::npos);
}

// A company whose registry record another process holds: code 1 in the registry pass and,
// since each pass starts its numbering again, no second line for the same number; nothing is
// written for it in any pass. In no-lock mode the caller holds the company: it is written.
class InUseTest : public TransferRunTest {
  protected:
    // The child connects on its own first, and this process connects only after the child holds
    // its lock.
    InUseTest() { connect_in_setup_ = false; }
};

TEST_F(InUseTest, CompanyHeldByAnotherProcess) {
    // The child inserts 0001 and locks its registry record, answering 'y' once it holds the lock;
    // the lock is kept until Release at the end.
    test::Child holder([this] {
        Connect();
        InsertCompany("0001", "XXX", "", "X SPA");
        StorageGlobals().g_Ilin = 1;
        AreaSetKeyPadre(1, "0001");
        AreaNew(1);
        return ReadRecordLocked() == 0 ? 'y' : 'n';
    });
    ASSERT_EQ(holder.Result(), 'y');
    Connect();
    WriteSection("ANABIL", {Rec(801, "XXX")});
    WriteSection("SIT-CONT", {Rec(802, "XXX"), Rec(802, "XXX")});
    WriteSection("BILANCIO", {Rec(803, "XXX")});
    WriteSection("NOTA-AT1", {Rec(840, "XXX")});
    WriteSection("NOTA-EC2", {Rec(861, "XXX")});
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    // Only the registry pass reports the company as in use by another user; the other sections add
    // no line and write nothing.
    EXPECT_EQ(
        listing_,
        kHeader + Block("0001", "X SPA", "XXX              ") +
            "|Anagrafica     | |Anagrafica in uso da un altro utente                      |\r\n");
    EXPECT_EQ(ops_.calls, std::vector<std::string>({"batch-begin", "batch-end"}));

    // In no-lock mode the held record does not stop the company, so the balance-sheet call for
    // 0001 is made.
    p_.NoLockMode = true;
    EXPECT_EQ(Run(), RunOutcome::kEnded);
    EXPECT_NE(std::find(ops_.calls.begin(), ops_.calls.end(), "balance 0001"), ops_.calls.end());
    holder.Release();
}

}  // namespace
}  // namespace ctb
