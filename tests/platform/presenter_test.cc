/*
 * Checks how message boxes are answered when no user is asked, and how one box is rendered as a
 * single line of text.
 */
#include <gtest/gtest.h>

#include "platform/presenter.h"

namespace ctb::platform {
namespace {

TEST(Presenter, DefaultRepliesNeverWait) {
    const struct {
        int32_t style;
        int16_t reply;
    } cases[] = {{kMbOk | kMbCritical, kIdOk}, {kMbYesNo | kMbQuestion, kIdNo},
                 {kMbYesNoCancel, kIdCancel},  {kMbOkCancel, kIdCancel},
                 {kMbRetryCancel, kIdCancel},  {kMbAbortRetryIgnore, kIdAbort}};
    // The OK box gives OK. Yes/No falls back to No, any set with Cancel falls back to Cancel, and
    // Abort/Retry/Ignore falls back to Abort.
    for (const auto& c : cases) EXPECT_EQ(DefaultReply(c.style), c.reply) << c.style;
}

TEST(Presenter, BoxFirstLineCarriesNumberAndIcon) {
    EXPECT_EQ(FormatBox({1009, "Periodo\r\nerrato", kMbWarning}), "[1009] warning Periodo\nerrato");
    // A box without a number shows a dash. CRLF becomes LF, and code-page text comes out as UTF-8.
    EXPECT_EQ(FormatBox({std::nullopt, "Citt\xE0", kMbCritical}), "[-] critical Città");
    EXPECT_EQ(FormatBox({7, "x", kMbYesNo | kMbQuestion}), "[7] question x");
    EXPECT_EQ(FormatBox({8, "x", kMbInformation}), "[8] information x");
}

TEST(Presenter, RecordingAnswersFromScriptThenDefault) {
    RecordingPresenter rec;
    rec.Script({kIdYes});
    EXPECT_EQ(rec.Show({95101, "?", kMbYesNo | kMbQuestion}), kIdYes);
    // The script's single reply is used up by the first box, so the second box gets the style's
    // default. Both box numbers are still recorded.
    EXPECT_EQ(rec.Show({95101, "?", kMbYesNo | kMbQuestion}), kIdNo);
    EXPECT_EQ(rec.Numbers(), (std::vector<int32_t>{95101, 95101}));
}

}  // namespace
}  // namespace ctb::platform
