#include "run/progress.h"

#include <unistd.h>

#include <iostream>

#include "env/messages.h"
#include "platform/presenter.h"
#include "platform/text.h"
#include "run/state.h"

namespace ctb {

const FrmElab& ProgressWindow() {
    return RunGlobals().progress;
}

void LoadFormElabora(std::string_view caption, bool cancel_visible,
                     std::string_view animation_folder) {
    FrmElab& w = RunGlobals().progress;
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
    if (!platform::Unattended() && ::isatty(STDERR_FILENO))
        std::cerr << "\r" << platform::Cp1252ToUtf8(platform::PadRight(w.label, 40)) << std::flush;
}

void UnloadFormElabora() {
    FrmElab& w = RunGlobals().progress;
    if (w.visible && !platform::Unattended() && ::isatty(STDERR_FILENO)) std::cerr << "\n";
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

}  // namespace ctb
