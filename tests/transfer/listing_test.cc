// The anomaly listing, compared byte for byte with the lines users read.
#include "transfer/listing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "env/archive_paths.h"
#include "storage/areas.h"
#include "tests/support/archive_fixture.h"

namespace ctb {
namespace {

// Every line is 78 characters ended by CR LF; the date and time come from fixed_time, without the
// seconds.
const char* const kHeader =
    " PASSAGGIO DATI ESEGUITO IL  05/03/2024  ALLE  09:07\r\n"
    "+----------------------------------------------------------------------------+\r\n"
    "|             ELENCO ANOMALIE IMPORT IN BILANCIO DA CONTABILITA'             |\r\n"
    "|* = PASSAGGIO DATI ESEGUITO                                                 |\r\n"
    "|Tipo Import    |*|Mancato recupero                                          |\r\n"
    "+---------------+-+----------------------------------------------------------+\r\n";

class ListingTest : public test::ArchiveTest {
  protected:
    void SetUp() override {
        ArchiveTest::SetUp();
        ResetListingState();
        // A fixed clock keeps the header identical from run to run.
        ListingGlobals().fixed_time = platform::LocalTime{2024, 3, 5, 9, 7, 41, 0};
    }
    void TearDown() override {
        // The listing state is global, so it is reset on both sides of each test.
        ResetListingState();
        ArchiveTest::TearDown();
    }
    // Makes a company current in the registry area, as the run's lookup leaves it.
    void Current(const std::string& number, const std::string& name, const std::string& key) {
        // AreaPutPart counts from 1, so the name and the key land at 16 and 56, where the registry
        // keeps the short name and the source key.
        AreaNew(1);
        AreaPutPart(1, 13, 4, number);
        AreaPutPart(1, 17, static_cast<int>(name.size()), name);
        AreaPutPart(1, 57, static_cast<int>(key.size()), key);
    }
    std::string Listing() { return ReadFile(ListingPath()); }
};

// Code -1 writes the header. A new CreateListing empties the file, and nothing appears until the
// header is written again.
TEST_F(ListingTest, EmptyRunGivesTheHeaderOnlyAtTheUsersPath) {
    EXPECT_EQ(ListingPath(), "C:\\STUDIO\\BIL\\ARCHIVI\\LOG\\IMPCEE007.LST");
    ASSERT_EQ(CreateListing(), 0);
    WriteAnomaly(-1);
    EXPECT_EQ(CloseListing(), 0);
    EXPECT_EQ(Listing(), kHeader);
    // A new run overwrites the old listing.
    ASSERT_EQ(CreateListing(), 0);
    EXPECT_EQ(Listing(), "");
    CloseListing();
}

TEST_F(ListingTest, EveryLineIsSeventyEightCharacters) {
    const std::string key = SourceKey("RSSMRA80A01H501U", "");
    // Each code is tried with a 28-character subject in two sections, and every line comes out at
    // 78 characters.
    for (int code : {15, 1, 2, 3, 28, 10, 4, 7, 27, 5, 11, 14, 8, 9, 12, 25, 19, 20, 22, 26})
        for (const char* section : {"NOTA-AT1", "RELG"})
            EXPECT_EQ(AnomalyLine(code, std::string(28, 'x'), key, section).size(), 78u) << code;
    for (const char* s : {"NOTA-AT1", "NOTA-PA1", "NOTA-INF", "NOTA-REN", "RELG"})
        EXPECT_EQ(AnomalyLine(18, "", key, s).size(), 78u) << s;
    for (const char* s : {"NOTA-AT2", "NOTA-AT6", "NOTA-PA3", "NOTA-EC2", "NOTA-E10"})
        EXPECT_EQ(AnomalyLine(29, "", key, s).size(), 78u) << s;
    // Code 18 yields a line only for the first list of sections and code 29 only for the second;
    // code 6 yields none.
    EXPECT_EQ(AnomalyLine(18, "", key, "NOTA-AT2"), "");
    EXPECT_EQ(AnomalyLine(29, "", key, "RELG"), "");
    EXPECT_EQ(AnomalyLine(6, "", key, ""), "");
    // The first part is trimmed and padded to 16, then the first non-blank character of the second
    // is appended: "ab", 14 blanks, "P".
    EXPECT_EQ(SourceKey("  ab  ", " Pq"), "ab              P");
}

TEST_F(ListingTest, CompanyBlockOrderMarksAndNumberedLines) {
    ASSERT_EQ(CreateListing(), 0);
    WriteAnomaly(-1);
    WriteAnomaly(15);
    // Written at once, in the order of the events; an empty subject ends the key with a blank.
    AreaClear(1);
    WriteAnomaly(4, "", "RSSMRA80A01H501U", "");
    WriteAnomaly(29, "", "01234567890", "2", "NOTA-EC3");
    WriteAnomaly(18, "", "01234567890", "2", "RELG");

    Current("0002", "BETA SRL", "01234567890     2");
    // AnomalySequence numbers a company's lines; set to 0, the next line is number 1.
    AnomalySequence() = 0;
    WriteAnomaly(10);
    WriteAnomaly(10);  // the first line of a company wins
    AnomalySequence() = 0;
    // The subject is trimmed and cut to 28 characters: "CONTO-DI-TESTO-MOLTO-LUNGO-O".
    WriteAnomaly(5, "  CONTO-DI-TESTO-MOLTO-LUNGO-OLTRE-28  ");
    WriteAnomaly(12);
    WriteAnomaly(25);  // replaces the transferred line
    WriteAnomaly(12);  // and is not replaced again
    AnomalySequence() = 0;
    WriteAnomaly(7);  // number 1 again: dropped
    AnomalySequence() = 2;
    WriteAnomaly(9);  // number 3 without 2: never listed
    WriteAnomaly(26, "", "", "", "RELG");
    WriteAnomaly(22, "", "", "", "NOTA-AT1");

    // The name is longer than 40 characters. The block heading keeps "ALFA SPA CON UN NOME CHE
    // SUPERA I QUARAN", its first 40, with the key at the right end.
    Current("0001", "ALFA SPA CON UN NOME CHE SUPERA I QUARANTA CARATTERI", "RSSMRA80A01H501UA");
    AnomalySequence() = 0;
    WriteAnomaly(1);
    WriteAnomaly(19, "", "", "", "RELG");
    WriteAnomaly(20, "", "", "", "NOTA-EC2");
    WriteAnomaly(14);
    WriteAnomaly(11);
    // Closing writes the company blocks in the order the companies first reported, 0002 before
    // 0001, then empties the company list and closes the file.
    EXPECT_EQ(CloseListing(), 0);

    const std::string expected =
        std::string(kHeader) +
        "|               | |E' necessario eseguire la conversione                     |\r\n"
        "|Sit. contabile | |CF: RSSMRA80A01H501U  anagrafica non trovata              |\r\n"
        "|CONTO ECONOMICO| |CF: 01234567890     2 anagrafica non trovata              |\r\n"
        "|RELAZIONE GEST.| |CF: 01234567890     2 anagrafica non trovata              |\r\n"
        "|Azienda:     0002-BETA SRL                                 01234567890     2|\r\n"
        "|Anagrafica     |X|                                                          |\r\n"
        "|Bilancio       | |Nota Integrativa non coerente con tipo bilancio           |\r\n"
        "|Nota Integrat. |X|                                                          |\r\n"
        "|Relazione gest.| |Nota Integrativa non coerente con tipo bilancio           |\r\n"
        "|Sit. contabile | |Conto CONTO-DI-TESTO-MOLTO-LUNGO-O gia' presente          |\r\n"
        "|Azienda:     0001-ALFA SPA CON UN NOME CHE SUPERA I QUARAN RSSMRA80A01H501UA|\r\n"
        "|Sit. contabile | |Quadro bloccato                                           |\r\n"
        "|Anagrafica     | |Anagrafica in uso da un altro utente                      |\r\n"
        "|Relazione gest.| |Anagrafica in uso da un altro utente                      |\r\n"
        "|Nota integrat. | |Anagrafica in uso da un altro utente                      |\r\n";
    EXPECT_EQ(Listing(), expected);
    EXPECT_TRUE(ListingGlobals().AnomalyCompanies.empty());
    EXPECT_FALSE(ListingOpen());
}

// With the log folder missing, CreateListing fails and nothing is opened; a later header request
// neither writes anything nor recreates the folder.
TEST_F(ListingTest, MissingLogFolderIsReportedAndNothingIsWritten) {
    std::filesystem::remove_all(Native("C:\\STUDIO\\BIL\\ARCHIVI\\LOG"));
    EXPECT_NE(CreateListing(), 0);
    EXPECT_FALSE(ListingOpen());
    WriteAnomaly(-1);
    EXPECT_FALSE(std::filesystem::exists(Native("C:\\STUDIO\\BIL\\ARCHIVI\\LOG")));
}

}  // namespace
}  // namespace ctb
