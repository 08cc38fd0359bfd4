/*
 * Loads the numbered messages of an XML file into the process-wide collection and shows them
 * through the current presenter. Every box follows the same path: BeforeFatal runs the
 * before_fatal_box hook for a fatal box, the presenter shows the box, ShutdownProgram ends the run
 * when it is fatal, and AfterBox lets a stop signal received while the box waited end the program
 * before the reply is returned.
 */
#include "env/messages.h"

#include <pugixml.hpp>

#include "env/globals.h"
#include "env/sysutil.h"
#include "platform/files.h"
#include "platform/presenter.h"
#include "platform/text.h"

namespace ctb {
namespace {

using platform::Box;

constexpr int32_t kFatal = platform::kMbOk | platform::kMbCritical;

int32_t ReadNumber(const pugi::xml_node& e, const char* name) {
    return static_cast<int32_t>(platform::LeadingNumber(e.attribute(name).value()));
}

// Reports a missing message number in a plain OK box and yields 0, the reply that means nothing
// was shown.
int16_t NotFound(int32_t number) {
    platform::CurrentPresenter().Show(
        Box{std::nullopt, "Id " + std::to_string(number) + " del messaggio non trovato",
            platform::kMbOk});
    return 0;
}

// A fatal box ends the program: the unit of work in progress is undone before the box.
void BeforeFatal(bool fatal) {
    // Skipped once shutdown is under way, so the hook does not run again for a closing step's own
    // fatal box.
    if (fatal && EnvGlobals().before_fatal_box && !ShutdownUnderWay())
        EnvGlobals().before_fatal_box();
}

// After a box: a stop signal that came while it waited ends the program here.
int16_t AfterBox(int16_t reply) {
    CheckStopRequest();
    return reply;
}

}  // namespace

void ClsMsg::ReadMessage(const pugi::xml_node& element) {
    id_ = ReadNumber(element, "Id");
    buttons_ = ReadNumber(element, "Btns");
    msg_ = platform::Utf8ToCp1252(element.text().get());
}

const MessageCollection& Messages() {
    return EnvGlobals().messages;
}

void LoadMessageFile(std::string_view win_path) {
    MessageCollection& messages = EnvGlobals().messages;
    // Cleared first: any failure below leaves the collection empty, and ShowMessage(90028) then
    // falls back to its fixed text.
    messages.clear();
    std::string data;
    if (!platform::IsFile(win_path) || platform::ReadWholeFile(win_path, &data) != 0) {
        ShowMessage(90028, win_path);
        return;
    }
    pugi::xml_document doc;
    // parse_ws_pcdata keeps text nodes made only of whitespace, so a message made of blanks is
    // kept as it is.
    if (!doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata))
        return;
    for (const pugi::xpath_node& node : doc.select_nodes("//Messaggio")) {
        ClsMsg msg;
        msg.ReadMessage(node.node());
        messages.try_emplace(std::to_string(msg.Id()), std::move(msg));  // first one wins
    }
}

int16_t ShowMessage(int32_t number, std::string_view t1, std::string_view t2, std::string_view t3,
                    std::string_view t4, std::string_view t5, int32_t buttons) {
    const MessageCollection& messages = EnvGlobals().messages;
    platform::Presenter& presenter = platform::CurrentPresenter();
    if (messages.empty()) {
        presenter.Show(Box{std::nullopt, "File Messaggi non aperto", platform::kMbOk});
        return 0;
    }
    const auto it = messages.find(std::to_string(number));
    if (it == messages.end()) return NotFound(number);
    const ClsMsg& msg = it->second;

    // Btns -2 marks a message whose buttons the caller supplies. Asking for buttons on any other
    // message shows 90067 instead and returns 0 without showing `number`.
    int32_t effective = msg.Buttons();
    if (buttons > 0) {
        if (msg.Buttons() != -2) {
            const auto conflict = messages.find("90067");
            if (conflict == messages.end()) return NotFound(number);
            BeforeFatal(conflict->second.Buttons() == kFatal);
            presenter.Show(Box{90067, conflict->second.Msg(), conflict->second.Buttons()});
            if (conflict->second.Buttons() == kFatal) ShutdownProgram();
            return AfterBox(0);
        }
        effective = buttons;
    }

    std::string text = msg.Msg();
    const std::string_view subs[5] = {t1, t2, t3, t4, t5};
    // Order matters: with t1 "%2" and t2 "x", "%1" first becomes "%2" and then "x".
    for (int i = 0; i < 5; ++i)
        text = platform::ReplaceAll(text, "%" + std::to_string(i + 1), subs[i]);

    BeforeFatal(effective == kFatal);
    const int16_t reply = presenter.Show(Box{number, std::move(text), effective});
    // ShutdownProgram throws ProgramExit on a first shutdown, so a fatal box does not reach
    // AfterBox.
    if (effective == kFatal) ShutdownProgram();
    return AfterBox(reply);
}

int16_t ShowFixedText(std::string_view text, int32_t style, bool fatal) {
    BeforeFatal(fatal);
    const int16_t reply =
        platform::CurrentPresenter().Show(Box{std::nullopt, std::string(text), style});
    if (fatal) ShutdownProgram();
    return AfterBox(reply);
}

int16_t ShowNumberedText(int32_t number, std::string_view text, int32_t style) {
    // Unlike ShowMessage, which needs exactly OK plus the critical icon, any buttons combined with
    // the critical icon make the box fatal here.
    const bool fatal = (style & 0xF0) == platform::kMbCritical;
    BeforeFatal(fatal);
    const int16_t reply = platform::CurrentPresenter().Show(Box{number, std::string(text), style});
    if (fatal) ShutdownProgram();
    return AfterBox(reply);
}

}  // namespace ctb
