/*
 * Tests for the message file and ShowMessage. Load wraps message elements in a Root/Sub document,
 * writes it to C:\M.XML and reloads it, so each test starts from its own file. A recording
 * presenter in boxes_ captures each shown box (text, style, number) and returns scripted replies.
 * The tests cover placeholder substitution, id parsing, duplicates, load and lookup failures,
 * question replies, and caller-chosen buttons. They also check that a fatal number ends through
 * the closing steps with ProgramExit; the last test checks the shipped MESSAGGI.XML.
 */
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <set>

#include "env/messages.h"
#include "env/sysutil.h"
#include "platform/files.h"
#include "tests/support/test_home.h"
#include "tools/install.h"

namespace ctb {
namespace {

class MessagesTest : public test::HomeTest {
  protected:
    void Load(const std::string& body) {
        ASSERT_EQ(platform::WriteWholeFile(
                      "C:\\M.XML", "<?xml version=\"1.0\"?><Root><Sub>" + body + "</Sub></Root>"),
                  0);
        LoadMessageFile("C:\\M.XML");
    }
};

TEST_F(MessagesTest, SubstitutesInOrderEachStepOnThePreviousResult) {
    Load("<Messaggio Id=\"1\" Btns=\"48\">a %1 b %2 c %1</Messaggio>");
    // Substitution runs in order on the text so far: %1→"%2" gives "a %2 b %2 c %2", then %2→"X"
    // gives "a X b X c X".
    ShowMessage(1, "%2", "X");
    ASSERT_EQ(boxes_->boxes().size(), 1u);
    EXPECT_EQ(boxes_->boxes()[0].text, "a X b X c X");
    // Btns is used as the box style unchanged.
    EXPECT_EQ(boxes_->boxes()[0].style, 48);
}

TEST_F(MessagesTest, IdsWithLeadingZerosOrSpacesAndWhitespaceKept) {
    // " 0090028" is read as number 90028, and the element text keeps its leading, trailing and
    // embedded whitespace.
    Load("<Messaggio Id=\" 0090028\" Btns=\"64\">  two\nlines </Messaggio>");
    ShowMessage(90028);
    ASSERT_EQ(boxes_->Numbers(), std::vector<int32_t>{90028});
    EXPECT_EQ(boxes_->boxes()[0].text, "  two\nlines ");
}

TEST_F(MessagesTest, DuplicateIdKeepsTheFirstAndEachLoadStartsAfresh) {
    Load(
        "<Messaggio Id=\"5\" Btns=\"0\">first</Messaggio><Messaggio Id=\"5\" "
        "Btns=\"0\">second</Messaggio>");
    ShowMessage(5);
    // Reloading drops every message from the earlier file, so id 5 is no longer found.
    Load("<Messaggio Id=\"6\" Btns=\"0\">other</Messaggio>");
    ShowMessage(5);
    ASSERT_EQ(boxes_->boxes().size(), 2u);
    EXPECT_EQ(boxes_->boxes()[0].text, "first");
    EXPECT_EQ(boxes_->boxes()[1].text, "Id 5 del messaggio non trovato");
    // The not-found box carries no message number.
    EXPECT_FALSE(boxes_->boxes()[1].number.has_value());
}

TEST_F(MessagesTest, FallbacksReturnZeroAndNeverEndTheProgram) {
    // With no file loaded, even fatal number 90016 shows only the fallback box and returns 0
    // instead of ending the program.
    LoadMessageFile("C:\\MISSING.XML");
    EXPECT_EQ(ShowMessage(90016), 0);  // a fatal number, but nothing can be shown
    Load("<Messaggio Id=\"1\" Btns=\"36\">domanda?</Messaggio");  // not well-formed
    EXPECT_EQ(ShowMessage(1), 0);
    for (const auto& b : boxes_->boxes()) EXPECT_EQ(b.text, "File Messaggi non aperto");
    // The two failed loads and the two calls produce three boxes, all with the same fallback text.
    EXPECT_EQ(boxes_->boxes().size(), 3u);
}

TEST_F(MessagesTest, QuestionRepliesAndMissingQuestion) {
    Load("<Messaggio Id=\"95101\" Btns=\"36\">Annullare?</Messaggio>");
    // The scripted reply is returned by the next box shown.
    boxes_->Script({platform::kIdYes});
    EXPECT_EQ(ShowMessage(95101), platform::kIdYes);
    // 90034 is absent from this file, so no question is asked and 0 comes back.
    EXPECT_EQ(ShowMessage(90034), 0);
}

TEST_F(MessagesTest, CallerButtonsOnlyForMinusTwo) {
    Load(
        "<Messaggio Id=\"1\" Btns=\"-2\">scelta</Messaggio><Messaggio Id=\"2\" "
        "Btns=\"48\">fisso</Messaggio>"
        "<Messaggio Id=\"90067\" Btns=\"48\">conflitto %1</Messaggio>");
    // Btns -2 takes the style from the last argument, here 4.
    ShowMessage(1, "", "", "", "", "", 4);
    EXPECT_EQ(boxes_->boxes().back().style, 4);
    // A fixed Btns combined with caller buttons is refused: 90067 is shown with its %1 left in
    // place, and 0 is returned.
    EXPECT_EQ(ShowMessage(2, "x", "", "", "", "", 4), 0);
    EXPECT_EQ(boxes_->boxes().back().number, 90067);
    EXPECT_EQ(boxes_->boxes().back().text, "conflitto %1");
}

TEST_F(MessagesTest, FatalMessageEndsThroughShutdown) {
    Load("<Messaggio Id=\"90016\" Btns=\"16\">errore %1</Messaggio>");
    bool closed = false;
    // The closing step must run before the exit propagates; the flag is checked after the catch.
    RegisterClosingStep(kCloseRecordManager, "files", [&] { closed = true; });
    try {
        ShowMessage(90016, "7");
        FAIL() << "a fatal message returned";
    } catch (const ProgramExit& e) {
        // A fatal message exits with status 2.
        EXPECT_EQ(e.status, 2);
    }
    EXPECT_TRUE(closed);
}

// The shipped message file: well-formed, no duplicate, every number the program raises.
TEST(ShippedMessages, EveryNumberOnceWithValidButtons) {
    const std::string path = tools::DefaultDefsDir() + "/MESSAGGI.XML";
    pugi::xml_document doc;
    // parse_ws_pcdata keeps text nodes that are only whitespace, matching the runtime loader that
    // preserves whitespace.
    ASSERT_TRUE(doc.load_file(path.c_str(), pugi::parse_default | pugi::parse_ws_pcdata)) << path;
    std::set<int> ids;
    for (const auto& n : doc.select_nodes("//Messaggio")) {
        const int id = n.node().attribute("Id").as_int();
        EXPECT_TRUE(ids.insert(id).second) << "duplicate " << id;
        const int btns = n.node().attribute("Btns").as_int();
        // In Win32 message-box style terms, the low four bits (the button set) must be at most 5,
        // and no bit above 0x7F may be set.
        EXPECT_TRUE((btns & 0x0F) <= 5 && (btns & ~0x7F) == 0) << id;
        EXPECT_FALSE(std::string(n.node().text().get()).empty()) << id;
    }
    const int required[] = {375,   1000,  1001,  1002,  1003,  1004,  1005,  1009,  1010,
                            90001, 90004, 90005, 90008, 90010, 90013, 90016, 90019, 90028,
                            90034, 90042, 90043, 90044, 90045, 90055, 90063, 90067, 90072,
                            90073, 95101, 95129, 95147, 95148, 95149, 95190, 95193, 95197,
                            95199, 95201, 95202, 95205, 95213, 95228, 95229, 95256};
    for (int id : required) EXPECT_TRUE(ids.count(id)) << "missing " << id;
    // Both question messages must use button set 4, Yes/No, since their callers test for kIdYes.
    EXPECT_EQ(doc.select_node("//Messaggio[@Id='95101']").node().attribute("Btns").as_int() & 0x0F,
              4);
    EXPECT_EQ(doc.select_node("//Messaggio[@Id='90034']").node().attribute("Btns").as_int() & 0x0F,
              4);
}

}  // namespace
}  // namespace ctb
