/*
 * Shows message boxes through a Presenter that is chosen once and kept in the platform state. The
 * terminal one asks, the unattended one prints and answers with DefaultReply, and tests install a
 * RecordingPresenter. CurrentPresenter runs the before-box hook on every call, then picks a
 * presenter if none is set. SetUnattended drops the presenter when the flag changes, so the next
 * call picks again. FormatBox gives the text printed on standard error, and AppendToLog the line
 * of the unattended log.
 */
#include "platform/presenter.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/state.h"
#include "platform/text.h"

namespace ctb::platform {
namespace {

// Style 52 (48 + 4) has buttons 4, Yes/No, and IconWord reads its 0xF0 bits as warning.
int32_t Buttons(int32_t style) {
    return style & 0x0F;
}

std::string Header(const Box& box) {
    return (box.number ? "[" + std::to_string(*box.number) + "]" : std::string("[-]")) + " " +
           IconWord(box.style);
}

void AppendToLog(const Box& box, int16_t reply) {
    PlatformState& st = State();
    if (st.unattended_log.empty()) return;
    const LocalTime t = Now();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d/%02d/%04d %02d:%02d:%02d", t.day, t.month, t.year,
                  t.hour, t.minute, t.second);
    // The text stays Windows-1252 in the log; CR LF is replaced before LF, so each line break
    // becomes one separator.
    std::string line = std::string(stamp) + " utente " + std::to_string(st.log_user) + " pid " +
                       std::to_string(CurrentProcessId()) + " " + Header(box) + " " +
                       ReplaceAll(ReplaceAll(box.text, "\r\n", " | "), "\n", " | ");
    if (Buttons(box.style) != kMbOk) line += " -> " + std::to_string(reply);
    // The log never stops the program, but a technician who finds it empty must learn why:
    // the first failure of a process is told on standard error.
    const int err = AppendToFile(st.unattended_log, line + "\r\n");
    // The flag stays set in the platform state, so later failures pass silently.
    if (err != 0 && !State().unattended_log_failed) {
        State().unattended_log_failed = true;
        std::cerr << "[-] warning Impossibile scrivere il log " << Cp1252ToUtf8(st.unattended_log)
                  << ": " << ErrorText(err) << std::endl;
    }
}

class UnattendedPresenter final : public Presenter {
  public:
    int16_t Show(const Box& box) override {
        const int16_t reply = DefaultReply(box.style);
        std::string out = FormatBox(box);
        // Only boxes with a choice note the reply given, as the log line does.
        if (Buttons(box.style) != kMbOk) out += "\n(risposta automatica: " + ReplyWord(reply) + ")";
        std::cerr << out << std::endl;
        AppendToLog(box, reply);
        return reply;
    }
    static std::string ReplyWord(int16_t r) {
        switch (r) {
            case kIdYes:
                return "Si";
            case kIdNo:
                return "No";
            case kIdCancel:
                return "Annulla";
            case kIdAbort:
                return "Interrompi";
            default:
                return "OK";
        }
    }
};

class TerminalPresenter final : public Presenter {
  public:
    int16_t Show(const Box& box) override {
        std::cerr << '\a' << FormatBox(box) << std::endl;
        const int32_t b = Buttons(box.style);
        if (b == kMbOk) {
            std::cerr << "[Invio per continuare]" << std::flush;
            std::string ignored;
            // An OK box returns OK even when standard input is closed.
            std::getline(std::cin, ignored);
            return kIdOk;
        }
        const bool yes_no = b == kMbYesNo || b == kMbYesNoCancel;
        const std::string prompt =
            yes_no ? (b == kMbYesNoCancel ? "(s/n/a) " : "(s/n) ") : "(o=OK, a=Annulla) ";
        for (;;) {
            std::cerr << prompt << std::flush;
            std::string answer;
            // End of input returns the default reply instead of asking forever; any other unknown
            // answer asks again.
            if (!std::getline(std::cin, answer)) return DefaultReply(box.style);
            // Answers are trimmed and upper-cased before comparing, so " si " counts as SI.
            const std::string a = Upper(Trim(answer));
            if (yes_no && (a == "S" || a == "SI" || a == "Y")) return kIdYes;
            if (yes_no && a == "N") return kIdNo;
            // For Retry/Cancel, O answers Retry.
            if (!yes_no && (a == "O" || a == "OK")) return b == kMbRetryCancel ? kIdRetry : kIdOk;
            if (a == "A" && b != kMbYesNo) return kIdCancel;
        }
    }
};

}  // namespace

int16_t DefaultReply(int32_t style) {
    switch (Buttons(style)) {
        case kMbYesNo:
            return kIdNo;
        case kMbOkCancel:
        case kMbYesNoCancel:
        case kMbRetryCancel:
            return kIdCancel;
        case kMbAbortRetryIgnore:
            return kIdAbort;
        default:
            return kIdOk;
    }
}

std::string IconWord(int32_t style) {
    switch (style & 0xF0) {
        case kMbCritical:
            return "critical";
        case kMbQuestion:
            return "question";
        case kMbWarning:
            return "warning";
        case kMbInformation:
            return "information";
        default:
            return "plain";
    }
}

std::string FormatBox(const Box& box) {
    std::string text = ReplaceAll(Cp1252ToUtf8(box.text), "\r\n", "\n");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return Header(box) + " " + text;
}

int16_t RecordingPresenter::Show(const Box& box) {
    boxes_.push_back(box);
    // Every box is recorded, including those after the script is used up, which get the default
    // reply.
    if (next_ < replies_.size()) return replies_[next_++];
    return DefaultReply(box.style);
}

std::vector<int32_t> RecordingPresenter::Numbers() const {
    std::vector<int32_t> out;
    for (const Box& b : boxes_) out.push_back(b.number.value_or(-1));
    return out;
}

void SetBeforeBoxHook(std::function<void()> hook) {
    State().before_box = std::move(hook);
}

Presenter& CurrentPresenter() {
    // The hook runs on every call, before the presenter is chosen.
    if (State().before_box) State().before_box();
    auto& p = State().presenter;
    if (!p) {
        // Both must be terminals: a question needs a reader on input and a visible prompt on
        // error.
        const bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDERR_FILENO);
        p = terminal && !State().unattended ? MakeTerminalPresenter() : MakeUnattendedPresenter();
    }
    return *p;
}

Presenter* SetPresenter(std::unique_ptr<Presenter> presenter) {
    State().presenter = std::move(presenter);
    return State().presenter.get();
}

std::unique_ptr<Presenter> MakeTerminalPresenter() {
    return std::make_unique<TerminalPresenter>();
}
std::unique_ptr<Presenter> MakeUnattendedPresenter() {
    return std::make_unique<UnattendedPresenter>();
}

void SetUnattended(bool unattended) {
    PlatformState& st = State();
    // A RecordingPresenter survives the change, so a test keeps its script; any other installed
    // presenter is dropped.
    if (st.unattended != unattended && !dynamic_cast<RecordingPresenter*>(st.presenter.get()))
        st.presenter.reset();  // choose again on next use
    st.unattended = unattended;
}

bool Unattended() {
    return State().unattended;
}

void SetUnattendedLog(std::string win_path, int user_number) {
    State().unattended_log = std::move(win_path);
    State().log_user = user_number;
}

}  // namespace ctb::platform
