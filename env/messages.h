// Numbered messages. Texts, buttons and icons live in MESSAGGI.XML; code names a message by
// its number and passes up to five substitutions. A message whose effective buttons are 16
// (OK with the critical icon) is fatal: once shown, the program ends through ShutdownProgram.
//
// A file holding the same "Id" twice keeps the first message of that number: the later one is
// ignored, as the collection refuses a second item under a key it already has. The file we ship
// is checked for duplicates by its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pugi {
class xml_node;
}

namespace ctb {

class ClsMsg {
  public:
    int32_t Buttons() const { return buttons_; }
    void Buttons(int32_t v) { buttons_ = v; }
    int32_t Id() const { return id_; }
    void Id(int32_t v) { id_ = v; }
    const std::string& Msg() const { return msg_; }  // Windows-1252
    void Msg(std::string v) { msg_ = std::move(v); }

    // Fills Id, Buttons and Msg from a "Messaggio" element.
    void ReadMessage(const pugi::xml_node& element);

  private:
    int32_t buttons_ = 0;
    int32_t id_ = 0;
    std::string msg_;
};

// Keyed by the decimal text of Id ("90028").
using MessageCollection = std::unordered_map<std::string, ClsMsg>;

// The program's messages; empty until a message file is loaded.
const MessageCollection& Messages();

// Replaces the collection with the messages of the file at `win_path`. A missing file shows
// 90028 (which, the collection being empty, appears as "File Messaggi non aperto"); a file
// that is not well-formed XML leaves the collection empty.
void LoadMessageFile(std::string_view win_path);

// Shows message `number` with "%1".."%5" replaced in order (each step works on the result of
// the one before) and returns the reply (1 OK, 2 Cancel, 6 Yes, 7 No), or 0 when no message
// could be shown. `buttons` above 0 is allowed only for messages whose Btns is -2.
int16_t ShowMessage(int32_t number, std::string_view t1 = "", std::string_view t2 = "",
                    std::string_view t3 = "", std::string_view t4 = "", std::string_view t5 = "",
                    int32_t buttons = 0);

// Shows a fixed text that has no number in the message file (the "[-]" boxes). When `style`
// carries the critical icon the program ends through ShutdownProgram afterwards only if
// `fatal` is set.
int16_t ShowFixedText(std::string_view text, int32_t style, bool fatal = false);

// Shows a numbered box whose text comes from the code (user management and locks); a critical
// icon ends the program.
int16_t ShowNumberedText(int32_t number, std::string_view text, int32_t style);

}  // namespace ctb
