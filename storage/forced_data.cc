#include "storage/forced_data.h"

#include <pugixml.hpp>

#include <cstdio>
#include <set>
#include <string>

#include "env/messages.h"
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

struct ForcedDataState {
    ForcedDataPlace place;
    std::string family;
    std::string family_utf8;  // as "from" holds it
    pugi::xml_document working;
    // Registers found unchanged and kept as they are during this run.
    std::set<std::string> kept;
    pugi::xml_document copy;
    // The copy is parsed from the text it was loaded from when the merge first asks for it
    // (most blocks are not forced).
    std::string copy_text;
    bool copy_pending = false;
    bool copy_loaded = false;  // the copy was read without a parse error
    // The working document is what the register file holds (just read or saved, no change
    // since): saving it again would write the same register.
    bool as_in_file = false;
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

std::string Digits3(std::string_view text) {
    std::string s = platform::Trim(text);
    if (s.size() < 3) s.insert(0, 3 - s.size(), '0');
    return s;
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
    // One read for both documents: a missing or unreadable file gives empty ones.
    std::string data;
    const bool read = platform::ReadWholeFile(ForcedDataFile(), &data) == 0;
    const bool loaded = read && ParseRegister(data, &s.working);
    if (!loaded) s.working.reset();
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
    std::string v(value);
    if (v == "*") v = FieldText(rs.NumTabella(), field);
    if (only_when_not_empty && v.empty()) return;
    SetForcedValue(std::to_string(rs.NumTabella()), std::to_string(field), v);
}

void SetForcedValue(std::string_view table, std::string_view field, std::string_view value) {
    pugi::xml_document& doc = State().working;
    const std::string tab_name = "TAB" + Digits3(table);
    const std::string ip_name = "IP" + Digits3(field);
    pugi::xml_node root = doc.document_element();
    if (!root) root = doc.append_child("ROOT");
    pugi::xml_node tab = root.child(tab_name.c_str());
    const std::string text = platform::Cp1252ToUtf8(value);
    const std::string& from = State().family_utf8;
    if (tab) {
        if (pugi::xml_node old = tab.child(ip_name.c_str())) {
            // The same value from the same family: the register stays as it is.
            if (text == old.text().get() && from == old.attribute("from").value() &&
                std::distance(old.attributes_begin(), old.attributes_end()) == 1)
                return;
            tab.remove_child(old);
        }
    } else {
        tab = root.append_child(tab_name.c_str());
    }
    pugi::xml_node ip = tab.append_child(ip_name.c_str());
    ip.text().set(text.c_str());
    ip.append_attribute("from") = from.c_str();
    State().as_in_file = false;
}

std::string ForcedValue(std::string_view table, std::string_view field) {
    const pugi::xml_node tab =
        State().working.document_element().child(("TAB" + Digits3(table)).c_str());
    return platform::Utf8ToCp1252(tab.child(("IP" + Digits3(field)).c_str()).text().get());
}

bool SaveForcedData() {
    // Unchanged since read or saved (a rerun of the same export): nothing to write. A run cut
    // short may have left the register's temporary beside it; it goes, once per run.
    if (State().as_in_file) {
        const std::string file = ForcedDataFile();
        if (State().kept.insert(file).second) platform::KeepWholeFile(file);
        return true;
    }
    // An empty register is still a document: its root alone.
    if (!State().working.document_element()) State().working.append_child("ROOT");
    TextWriter out;
    State().working.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    // Written beside the file and put in its place in one step: a reader, or a rerun after a
    // kill, finds the previous register or the new one whole. A run saves each register once
    // per pass: the previous version is kept beside it as the space of the next save.
    if (platform::RewriteWholeFile(ForcedDataFile(), out.text) == 0) {
        State().as_in_file = true;
        return true;
    }
    ShowFixedText(platform::Utf8ToCp1252(
                      "Rilevata una mancanza di autorizzazioni nella scrittura su disco delle "
                      "informazioni utili per la gestione della barratura \"Forza dati\".\n"
                      "Verificare le autorizzazioni e ripetere il passaggio dati."),
                  platform::kMbOk | platform::kMbWarning);
    return false;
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
    s.kept.clear();
    s.copy.reset();
    s.copy_text.clear();
    s.copy_pending = false;
    s.copy_loaded = false;
    s.as_in_file = false;
    s.snapshot.clear();
    s.active = s.forced = s.merge_applied = false;
    SetForcedDataSource(nullptr);
}

}  // namespace ctb
