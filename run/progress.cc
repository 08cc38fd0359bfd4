/*
 * Keeps the progress window and the transfer status line as plain state in the run globals. When
 * anything is drawn, it is one line on standard error, redrawn by a carriage return.
 * LoadFormElabora resets the window; DisplayFormElabora does nothing unless the window is loaded
 * and not cancelled. UnloadFormElabora, or a confirmed ClickAnnulla, sets the cancel flag that
 * AnnullaFormElabora reports. ShowTransferProgress limits how often it redraws, and
 * EndTransferProgress closes the line and forgets its state.
 */
#include "run/progress.h"

#include <iostream>

#include "env/messages.h"
#include "platform/presenter.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/text.h"
#include "run/state.h"

namespace ctb {

const FrmElab& ProgressWindow() {
    return RunGlobals().progress;
}

void LoadFormElabora(std::string_view caption, bool cancel_visible,
                     std::string_view animation_folder) {
    FrmElab& w = RunGlobals().progress;
    // Resetting the whole window also clears a cancel flag left by an earlier unload.
    w = FrmElab{};
    w.loaded = true;
    w.caption = std::string(caption);
    w.cancel_label_visible = cancel_visible;
    w.animation =
        animation_folder.empty() ? "Loading.avi" : std::string(animation_folder) + "\\Loading.avi";
}

void DisplayFormElabora(std::string_view text) {
    FrmElab& w = RunGlobals().progress;
    if (w.cancel || !w.loaded) return;
    w.visible = true;
    w.label = std::string(text.substr(0, 40));
    // Padding to 40 lets a shorter label overwrite the tail of a longer one drawn before.
    if (!platform::Unattended() && platform::StderrIsTerminal())
        std::cerr << "\r" << platform::Cp1252ToUtf8(platform::PadRight(w.label, 40)) << std::flush;
}

void UnloadFormElabora() {
    FrmElab& w = RunGlobals().progress;
    if (w.visible && !platform::Unattended() && platform::StderrIsTerminal()) std::cerr << "\n";
    // Unloading counts as cancelling, so later DisplayFormElabora calls stay silent until
    // LoadFormElabora runs again.
    w.cancel = true;
    w.loaded = false;
    w.visible = false;
}

bool AnnullaFormElabora() {
    return RunGlobals().progress.cancel;
}

void ClickAnnulla() {
    if (!RunGlobals().progress.loaded) return;
    if (ShowMessage(95101) == platform::kIdYes) UnloadFormElabora();
}

namespace {
constexpr uint64_t kRedrawMillis = 250;
}  // namespace

std::string TransferProgressText(std::string_view section, int64_t read, int64_t total,
                                 int64_t companies) {
    // For example, section "AB" with 120 of 500 records read and 3 companies gives "AB" padded to
    // 8 characters, then "  record 120 di 500  aziende 3".
    return platform::PadRight(section, 8) + "  record " + std::to_string(read) + " di " +
           std::to_string(total) + "  aziende " + std::to_string(companies);
}

void ShowTransferProgress(std::string_view section, int64_t read, int64_t total,
                          int64_t companies) {
    TransferProgressLine& line = RunGlobals().progress_line;
    // Asked once per run: the line is drawn for every record read.
    if (line.terminal < 0)
        line.terminal = !platform::Unattended() && platform::StderrIsTerminal() ? 1 : 0;
    if (line.terminal == 0) return;
    const uint64_t now = platform::UptimeMillis();
    // A new section and its last record are always drawn; in between at most 4 times a second.
    if (line.drawn && section == line.last_section && read != total &&
        now - line.last_ms < kRedrawMillis)
        return;
    line.drawn = true;
    line.last_ms = now;
    line.last_section = std::string(section);
    // Padding to 60 blanks out whatever a longer earlier line left on screen.
    std::cerr << "\r"
              << platform::PadRight(TransferProgressText(section, read, total, companies), 60)
              << std::flush;
}

void EndTransferProgress() {
    TransferProgressLine& line = RunGlobals().progress_line;
    if (line.drawn) std::cerr << "\n";
    // The reset also forgets the terminal answer, so the next transfer asks again.
    line = TransferProgressLine{};
}

}  // namespace ctb
