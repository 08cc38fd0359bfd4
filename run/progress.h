// The progress window of the run. Nothing is drawn during a transfer: the run loads and
// unloads it but never displays it. When displayed on an interactive terminal it draws one
// status line on standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctb {

struct FrmElab {
    bool loaded = false;
    bool visible = false;
    std::string caption;
    bool cancel_label_visible = false;  // cmdAnnulla
    std::string animation;              // folder + "\Loading.avi"
    std::string label;                  // LblElab, at most 40 characters
    bool cancel = false;                // the run-wide cancel flag
};

// The status line of a transfer as last drawn.
struct TransferProgressLine {
    int terminal = -1;  // standard error is an interactive terminal: -1 not asked yet
    bool drawn = false;
    uint64_t last_ms = 0;
    std::string last_section;
};

void LoadFormElabora(std::string_view caption, bool cancel_visible,
                     std::string_view animation_folder);
// Does nothing once cancelled; otherwise shows the window (the first time) and the first 40
// characters of the text.
void DisplayFormElabora(std::string_view text);
void UnloadFormElabora();
bool AnnullaFormElabora();
// A click on "Annulla" (or Escape/Enter/Alt+A with the label shown): asks 95101, and Yes
// unloads the window, which sets the cancel flag.
void ClickAnnulla();

const FrmElab& ProgressWindow();

// The status line of a transfer on an interactive terminal: section, records read of the
// file's total, companies seen. Redrawn at most four times a second; nothing at all when
// standard error is not a terminal or the run is unattended.
void ShowTransferProgress(std::string_view section, int64_t read, int64_t total, int64_t companies);
// Ends the status line (a line feed when one was drawn).
void EndTransferProgress();
// The status line's text (without the carriage return that redraws it).
std::string TransferProgressText(std::string_view section, int64_t read, int64_t total,
                                 int64_t companies);

}  // namespace ctb
