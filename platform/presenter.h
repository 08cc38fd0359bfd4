// Message boxes. A box has an optional message number, a text (Windows-1252) and a Windows
// message-box style: buttons (0 OK, 1 OK/Cancel, 2 Abort/Retry/Ignore, 3 Yes/No/Cancel,
// 4 Yes/No, 5 Retry/Cancel) plus icon (16 critical, 32 question, 48 warning, 64 information).
// The reply is the Windows result: 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No.
//
// Every box is one block on standard error whose first line starts with the number in
// brackets ("[1009] warning ..."), "[-]" for a fixed text without a number, the icon word
// following. An interactive run (standard input and error are terminals and the run is not
// unattended) asks the question on the terminal; any other run answers at once with the
// default reply and appends the box to the unattended log once its path is known.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ctb::platform {

enum : int32_t {
    kMbOk = 0,
    kMbOkCancel = 1,
    kMbAbortRetryIgnore = 2,
    kMbYesNoCancel = 3,
    kMbYesNo = 4,
    kMbRetryCancel = 5,
    kMbCritical = 16,
    kMbQuestion = 32,
    kMbWarning = 48,
    kMbInformation = 64,
};
enum : int16_t {
    kIdOk = 1,
    kIdCancel = 2,
    kIdAbort = 3,
    kIdRetry = 4,
    kIdIgnore = 5,
    kIdYes = 6,
    kIdNo = 7
};

struct Box {
    std::optional<int32_t> number;  // nullopt: a fixed text ("[-]")
    std::string text;               // Windows-1252
    int32_t style = kMbOk;
};

// The reply given without asking: No for Yes/No, Cancel where there is one, Abort for
// Abort/Retry/Ignore, OK otherwise.
int16_t DefaultReply(int32_t style);
// "critical", "question", "warning", "information" or "plain".
std::string IconWord(int32_t style);
// The block written on standard error and in the log (UTF-8, no trailing newline).
std::string FormatBox(const Box& box);

class Presenter {
  public:
    virtual ~Presenter() = default;
    virtual int16_t Show(const Box& box) = 0;
};

// Asks on the terminal; used only when standard input and error are terminals.
std::unique_ptr<Presenter> MakeTerminalPresenter();
// Prints and answers with the default reply; appends to the unattended log when set.
std::unique_ptr<Presenter> MakeUnattendedPresenter();

// For tests: keeps every box and answers from a script, then with the default reply.
class RecordingPresenter final : public Presenter {
  public:
    int16_t Show(const Box& box) override;
    void Script(std::vector<int16_t> replies) { replies_ = std::move(replies); }
    const std::vector<Box>& boxes() const { return boxes_; }
    // Numbers shown, -1 for fixed texts.
    std::vector<int32_t> Numbers() const;

  private:
    std::vector<Box> boxes_;
    std::vector<int16_t> replies_;
    size_t next_ = 0;
};

// Run before every box is shown: the file engine commits its pending writes there, so that a
// question to the user never keeps the database locked. An empty function removes it.
void SetBeforeBoxHook(std::function<void()> hook);

// The presenter in use, after running the before-box hook. On first use: the terminal one when
// standard input and error are terminals and the run is not unattended, else the unattended one.
Presenter& CurrentPresenter();
// Installs a presenter (tests install a RecordingPresenter; nullptr returns to the default
// choice). Returns the raw pointer for convenience.
Presenter* SetPresenter(std::unique_ptr<Presenter> presenter);

// The run has a user number: boxes never wait for an answer.
void SetUnattended(bool unattended);
bool Unattended();
// Windows path of the technician's log of unattended runs, and the user number written in it.
void SetUnattendedLog(std::string win_path, int user_number);

}  // namespace ctb::platform
