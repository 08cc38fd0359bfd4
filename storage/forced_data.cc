#include "storage/forced_data.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "env/globals.h"
#include "env/messages.h"
#include "platform/env.h"
#include "platform/file_writer.h"
#include "platform/files.h"
#include "platform/presenter.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/engine_seam.h"
#include "storage/recordset.h"
#include "storage/state.h"

namespace ctb {
namespace {

// The register as the area layer sees it.
class RegisterSource final : public ForcedDataSource {
  public:
    bool SwitchesOn() const override;
    void MarkApplied() override;
    std::optional<std::string> Snapshot(int16_t table) const override;
    std::vector<std::pair<int, std::string>> RegisteredValues(int16_t table) const override;
};

// Where the elements of the working document lie, so that recording a value does not search
// the document. Names of the usual shape ("TAB" or "IP" and three digits) are found through
// direct tables of a thousand slots, kept from one load to the next; any other name is searched
// in the document. The root's tables are indexed when the first value is recorded after a load,
// the fields of a table when that table is first used; the first element of a name is the one
// found, as a search finds it.
constexpr int kSlots = 1000;

struct TableElements {
    pugi::xml_node node;
    bool fields_indexed = false;
    bool searched = false;               // a field name appears twice: the table is searched
    std::vector<pugi::xml_node> fields;  // kSlots once indexed
};
struct WorkingIndex {
    bool built = false;
    std::vector<TableElements> tables;  // kSlots
    std::vector<int> used;              // slots filled since the last load
};

struct ForcedDataState {
    ForcedDataPlace place;
    std::string family;
    std::string family_utf8;  // as "from" holds it
    pugi::xml_document working;
    WorkingIndex index;
    pugi::xml_document copy;
    // The copy is parsed from the text it was loaded from when the merge first asks for it
    // (most blocks are not forced).
    std::string copy_text;
    bool copy_pending = false;
    bool copy_loaded = false;  // the copy was read without a parse error
    // The working document is what the register file holds (just read or saved, no change
    // since): saving it again would write the same register.
    bool as_in_file = false;
    // Saves are written on a thread of their own. `saved_ticket` is the writer's ticket of the
    // save that made `as_in_file` true: if that save fails, it is not.
    platform::BackgroundFileWriter writer;
    uint64_t saved_ticket = 0;
    // The copies handed over to the writer, by target: the last one's ticket and, once found
    // failed, its error. `unfinished_copies` names the copies' tickets not yet seen done, so
    // that their failures are told apart from the registers'.
    struct CopyMade {
        uint64_t ticket = 0;
        int error = 0;
    };
    std::map<std::string, CopyMade, std::less<>> copies;
    std::map<uint64_t, std::string> unfinished_copies;
    std::map<std::string, std::string> snapshot;
    bool active = false;
    bool forced = false;
    bool merge_applied = false;
    RegisterSource source;
};

ForcedDataState& State() {
    static ForcedDataState state;
    return state;
}

// The area layer's pointer is part of the storage state, which tests reset: set it whenever
// the register is used.
void Install() {
    SetForcedDataSource(&State().source);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The slot of a name made of `prefix` and three digits, or -1.
int SlotOf(const char* name, std::string_view prefix) {
    if (std::strncmp(name, prefix.data(), prefix.size()) != 0) return -1;
    const char* d = name + prefix.size();
    if (!IsDigit(d[0]) || !IsDigit(d[1]) || !IsDigit(d[2]) || d[3] != '\0') return -1;
    return (d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0');
}

// An element name formed from a number as the caller gives it: blanks trimmed, zeros in front
// up to three digits ("TAB" and " 5" give "TAB005").
class ElementName {
  public:
    ElementName(std::string_view prefix, std::string_view number) { Form(prefix, number); }
    // A table or field number of the record layer; most have three digits at most and need no
    // formatting through text.
    ElementName(std::string_view prefix, int number) {
        if (number < 0 || number >= kSlots) {
            char digits[16];
            const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
            Form(prefix, std::string_view(digits, end - digits));
            return;
        }
        prefix.copy(small_, prefix.size());
        char* d = small_ + prefix.size();
        d[0] = static_cast<char>('0' + number / 100);
        d[1] = static_cast<char>('0' + number / 10 % 10);
        d[2] = static_cast<char>('0' + number % 10);
        d[3] = '\0';
        name_ = small_;
        slot_ = number;
    }
    ElementName(const ElementName&) = delete;
    ElementName& operator=(const ElementName&) = delete;
    const char* c_str() const { return name_; }
    int slot() const { return slot_; }

  private:
    void Form(std::string_view prefix, std::string_view number) {
        while (!number.empty() && (number.front() == ' ' || number.front() == '\t'))
            number.remove_prefix(1);
        while (!number.empty() && (number.back() == ' ' || number.back() == '\t'))
            number.remove_suffix(1);
        const size_t zeros = number.size() < 3 ? 3 - number.size() : 0;
        const size_t size = prefix.size() + zeros + number.size();
        char* out = small_;
        if (size >= sizeof small_) {
            large_.resize(size);
            out = large_.data();
        }
        std::memcpy(out, prefix.data(), prefix.size());
        std::memset(out + prefix.size(), '0', zeros);
        std::memcpy(out + prefix.size() + zeros, number.data(), number.size());
        out[size] = '\0';
        name_ = out;
        slot_ = SlotOf(name_, prefix);
    }

    char small_[24];
    std::string large_;
    const char* name_;
    int slot_;
};

void ForgetIndex() {
    WorkingIndex& index = State().index;
    for (const int slot : index.used) {
        TableElements& t = index.tables[slot];
        t.node = pugi::xml_node();
        if (t.fields_indexed) std::fill(t.fields.begin(), t.fields.end(), pugi::xml_node());
        t.fields_indexed = t.searched = false;
    }
    index.used.clear();
    index.built = false;
}

WorkingIndex& Index() {
    WorkingIndex& index = State().index;
    if (index.built) return index;
    index.tables.resize(kSlots);
    for (const pugi::xml_node tab : State().working.document_element().children()) {
        const int slot = SlotOf(tab.name(), "TAB");
        if (slot < 0 || index.tables[slot].node) continue;
        index.tables[slot].node = tab;
        index.used.push_back(slot);
    }
    index.built = true;
    return index;
}

void IndexFields(TableElements* t) {
    t->fields.resize(kSlots);
    t->fields_indexed = true;
    for (const pugi::xml_node ip : t->node.children()) {
        const int slot = SlotOf(ip.name(), "IP");
        if (slot < 0) continue;
        if (t->fields[slot]) {
            t->searched = true;
            return;
        }
        t->fields[slot] = ip;
    }
}

// The table's element, appended to the root when there is none.
pugi::xml_node TableElement(WorkingIndex& index, pugi::xml_node root, const ElementName& name,
                            TableElements** slot) {
    *slot = nullptr;
    if (name.slot() < 0) {
        const pugi::xml_node tab = root.child(name.c_str());
        return tab ? tab : root.append_child(name.c_str());
    }
    TableElements& t = index.tables[name.slot()];
    *slot = &t;
    if (!t.node) {
        t.node = root.append_child(name.c_str());
        index.used.push_back(name.slot());
    }
    if (!t.fields_indexed) IndexFields(&t);
    return t.node;
}

void ShowSaveWarning() {
    ShowFixedText(platform::Utf8ToCp1252(
                      "Rilevata una mancanza di autorizzazioni nella scrittura su disco delle "
                      "informazioni utili per la gestione della barratura \"Forza dati\".\n"
                      "Verificare le autorizzazioni e ripetere il passaggio dati."),
                  platform::kMbOk | platform::kMbWarning);
}

bool IsAscii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void SetValue(const ElementName& tab_name, const ElementName& ip_name, std::string_view value) {
    pugi::xml_document& doc = State().working;
    WorkingIndex& index = Index();
    pugi::xml_node root = doc.document_element();
    if (!root) root = doc.append_child("ROOT");
    // The register holds UTF-8; plain ASCII is the same in both.
    std::string converted;
    std::string_view text = value;
    if (!IsAscii(value)) text = converted = platform::Cp1252ToUtf8(value);
    const std::string& from = State().family_utf8;
    TableElements* slots = nullptr;
    pugi::xml_node tab = TableElement(index, root, tab_name, &slots);
    const bool indexed = slots != nullptr && !slots->searched && ip_name.slot() >= 0;
    pugi::xml_node old = indexed ? slots->fields[ip_name.slot()] : tab.child(ip_name.c_str());
    if (old) {
        // The same value from the same family: the register stays as it is.
        if (text == std::string_view(old.text().get()) && from == old.attribute("from").value() &&
            std::distance(old.attributes_begin(), old.attributes_end()) == 1)
            return;
        tab.remove_child(old);
    }
    pugi::xml_node ip = tab.append_child(ip_name.c_str());
    // The text stops at a NUL, as a C string does.
    text = text.substr(0, text.find('\0'));
    ip.text().set(text.data(), text.size());
    ip.append_attribute("from") = from.c_str();
    if (indexed) slots->fields[ip_name.slot()] = ip;
    State().as_in_file = false;
}

// Collects what pugixml saves.
struct TextWriter final : pugi::xml_writer {
    void write(const void* data, size_t size) override {
        text.append(static_cast<const char*>(data), size);
    }
    std::string text;
};

// Parses the register's text into `doc`; false (and an empty document) when it is not a
// well-formed document.
bool ParseRegister(const std::string& data, pugi::xml_document* doc) {
    doc->reset();
    if (!doc->load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
        doc->reset();
        return false;
    }
    return true;
}

// The copy as loaded, parsed now if it has not been yet.
const pugi::xml_document& Copy() {
    ForcedDataState& s = State();
    if (s.copy_pending) {
        s.copy_loaded = ParseRegister(s.copy_text, &s.copy);
        s.copy_pending = false;
        s.copy_text.clear();
    }
    return s.copy;
}

bool RegisterSource::SwitchesOn() const {
    return State().active && State().forced;
}

void RegisterSource::MarkApplied() {
    State().merge_applied = true;
}

std::optional<std::string> RegisterSource::Snapshot(int16_t table) const {
    const ForcedDataState& s = State();
    Copy();
    const auto it = s.snapshot.find(std::to_string(table));
    if (!s.copy_loaded || it == s.snapshot.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<int, std::string>> RegisterSource::RegisteredValues(int16_t table) const {
    std::vector<std::pair<int, std::string>> out;
    const pugi::xml_node root = Copy().document_element();
    for (const pugi::xml_node tab : root.children()) {
        const std::string name = tab.name();
        if (name.size() < 4 || platform::LeadingNumber(name.substr(3)) != table) continue;
        for (const pugi::xml_node ip : tab.children()) {
            const std::string field = ip.name();
            if (field.size() < 3) continue;
            out.emplace_back(static_cast<int>(platform::LeadingNumber(field.substr(2))),
                             platform::Utf8ToCp1252(ip.text().get()));
        }
    }
    return out;
}

}  // namespace

void SetForcedDataPlace(ForcedDataPlace place) {
    State().place = std::move(place);
    State().as_in_file = false;
}

std::string ForcedDataFile() {
    const ForcedDataPlace& p = State().place;
    return p.program_folder + "\\ARCHIVI\\" + p.archive_number + "\\COLORDATA" + p.company + ".XML";
}

void SetForcedFamily(std::string_view family) {
    State().family = platform::Upper(platform::Trim(family));
    State().family_utf8 = platform::Cp1252ToUtf8(State().family);
}

bool LoadForcedData(bool keep_copy) {
    ForcedDataState& s = State();
    Install();
    // One read for both documents: a missing or unreadable file gives empty ones. A save of
    // this register still being written is waited for: the read finds the latest one.
    std::string data;
    const std::string file = ForcedDataFile();
    int err = ENOENT;
    // Usually spelt as written (this program makes it so): that name is read first.
    if (const auto as_spelt = platform::ToNativeAsSpelt(file)) {
        s.writer.WaitFor(*as_spelt);
        err = platform::CurrentEnv()->ReadFile(*as_spelt, &data);
    }
    if (err == ENOENT || err == ENOTDIR) {
        if (const auto native = platform::ToNative(file)) {
            s.writer.WaitFor(*native);
            err = platform::CurrentEnv()->ReadFile(*native, &data);
        }
    }
    const bool read = err == 0;
    const bool loaded = read && ParseRegister(data, &s.working);
    if (!loaded) s.working.reset();
    ForgetIndex();
    s.as_in_file = loaded;
    if (keep_copy) {
        s.copy.reset();
        s.copy_loaded = false;
        s.copy_pending = read;
        s.copy_text = read ? std::move(data) : std::string();
    }
    return loaded;
}

void ReleaseForcedDataCopy() {
    State().copy.reset();
    State().copy_text.clear();
    State().copy_pending = false;
    State().copy_loaded = false;
}

void RecordForcedValue(const ClsRs& rs, int field, bool only_when_not_empty,
                       std::string_view value) {
    std::string current;
    if (value == "*") value = current = FieldText(rs.NumTabella(), field);
    if (only_when_not_empty && value.empty()) return;
    SetValue(ElementName("TAB", rs.NumTabella()), ElementName("IP", field), value);
}

void SetForcedValue(std::string_view table, std::string_view field, std::string_view value) {
    SetValue(ElementName("TAB", table), ElementName("IP", field), value);
}

std::string ForcedValue(std::string_view table, std::string_view field) {
    const pugi::xml_node tab =
        State().working.document_element().child(ElementName("TAB", table).c_str());
    return platform::Utf8ToCp1252(tab.child(ElementName("IP", field).c_str()).text().get());
}

bool SaveForcedData() {
    // Unchanged since read or saved (a rerun of the same export): nothing to write.
    if (State().as_in_file) return true;
    // An empty register is still a document: its root alone.
    if (!State().working.document_element()) State().working.append_child("ROOT");
    TextWriter out;
    State().working.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    // The writer writes beside the file and renames over it: a reader, or a rerun after a
    // kill, finds the previous register or the new one whole.
    int error = 0;
    const uint64_t ticket = State().writer.Write(ForcedDataFile(), std::move(out.text), &error);
    if (ticket != 0) {
        State().as_in_file = true;
        State().saved_ticket = ticket;
        return true;
    }
    ShowSaveWarning();
    return false;
}

namespace {

// Takes the failures of the writes done so far: a copy's is kept with it, a register's shows
// the warning.
void TakeSaveFailures() {
    ForcedDataState& s = State();
    // Taken before any is shown: a box commits the group first, which comes back here.
    std::vector<uint64_t> failed_registers;
    for (const platform::BackgroundFileWriter::Failure& failure : s.writer.TakeFailures()) {
        const auto copy = s.unfinished_copies.find(failure.ticket);
        if (copy == s.unfinished_copies.end()) {
            failed_registers.push_back(failure.ticket);
            continue;
        }
        EnvGlobals().last_file_error = failure.error;
        const auto made = s.copies.find(copy->second);
        if (made != s.copies.end() && made->second.ticket == failure.ticket)
            made->second.error = failure.error;
    }
    for (const uint64_t ticket : failed_registers) {
        if (ticket == s.saved_ticket) s.as_in_file = false;
        ShowSaveWarning();
    }
}

}  // namespace

void FinishForcedDataSaves() {
    ForcedDataState& s = State();
    s.writer.Wait();
    TakeSaveFailures();
    s.unfinished_copies.clear();
}

int CopyFileBehind(std::string_view source, std::string_view target) {
    ForcedDataState& s = State();
    std::string data;
    int error = platform::ReadWholeFile(source, &data);
    // No file there, in any spelling, or a folder: nothing to copy. A file that went between
    // being found and being opened is an error of the copy, as it was.
    if ((error == ENOENT || error == ENOTDIR || error == EISDIR) && !platform::IsFile(source))
        return -1;
    uint64_t ticket = 0;
    if (error == 0) ticket = s.writer.WriteCopy(target, std::move(data), &error);
    EnvGlobals().last_file_error = error;
    if (ticket == 0) return error;
    s.copies[std::string(target)] = {ticket, 0};
    s.unfinished_copies.emplace(ticket, target);
    return 0;
}

int CopyOutcome(std::string_view target) {
    ForcedDataState& s = State();
    const auto made = s.copies.find(target);
    if (made == s.copies.end()) return 0;
    const uint64_t ticket = made->second.ticket;
    if (s.unfinished_copies.count(ticket) != 0) {
        s.writer.WaitUntil(ticket);
        TakeSaveFailures();
        std::erase_if(s.unfinished_copies, [&](const auto& c) { return c.first <= ticket; });
    }
    const auto now = s.copies.find(target);
    return now == s.copies.end() ? 0 : now->second.error;
}

void EndForcedDataSaves() {
    FinishForcedDataSaves();
    State().writer.Stop();
}

bool ReadForImport() {
    const int16_t t = StorageGlobals().g_Ilin;
    StorageEngine* engine = CurrentStorageEngine();
    const bool not_found = engine == nullptr || engine->GetKeyRecord(1);
    State().snapshot = {{std::to_string(t), AreaGet(t)}};
    return not_found;
}

void SnapshotTables(const std::vector<int16_t>& tables) {
    std::map<std::string, std::string> snapshot;
    for (const int16_t t : tables) snapshot[std::to_string(t)] = AreaGet(t);
    State().snapshot = std::move(snapshot);
}

void DropRecordSnapshot() {
    State().snapshot.clear();
}

const std::map<std::string, std::string>& RecordSnapshot() {
    return State().snapshot;
}

void SetForcedDataActive(bool on) {
    Install();
    State().active = on;
}
bool ForcedDataActive() {
    return State().active;
}
void SetForcedState(bool on) {
    Install();
    State().forced = on;
}
bool ForcedState() {
    return State().forced;
}
bool ForcedMergeApplied() {
    return State().merge_applied;
}

void ResetForcedDataState() {
    ForcedDataState& s = State();
    s.place = {};
    s.family.clear();
    s.family_utf8.clear();
    s.working.reset();
    ForgetIndex();
    s.copy.reset();
    s.copy_text.clear();
    s.copy_pending = false;
    s.copy_loaded = false;
    s.as_in_file = false;
    s.writer.Stop();
    s.writer.TakeFailures();
    s.saved_ticket = 0;
    s.copies.clear();
    s.unfinished_copies.clear();
    s.snapshot.clear();
    s.active = s.forced = s.merge_applied = false;
    SetForcedDataSource(nullptr);
}

}  // namespace ctb
