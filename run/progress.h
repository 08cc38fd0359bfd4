// The progress window of the run. Nothing is drawn during a transfer: the run loads and
// unloads it but never displays it. When displayed on an interactive terminal it draws one
// status line on standard error.
#pragma once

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

}  // namespace ctb
