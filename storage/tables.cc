/*
 * Writes the current table's area back through the engine, saves the form state's table list,
 * opens, closes and creates all files of a database mask, and computes a table's next line
 * counter. TabInsert and TabUpdate run the pre-write hook, if set, for the current table (g_Ilin)
 * before writing. Both clear the area's change flags once the write has been tried, whatever its
 * status. The writes take no table argument, so TabSaveAll and NextLineNumber hold an
 * internal::KeepTable for each table while they work.
 */
#include "storage/tables.h"

#include <string>

#include "env/formstate.h"
#include "env/messages.h"
#include "platform/text.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/engine_internal.h"
#include "storage/keys.h"
#include "storage/locked_records.h"
#include "storage/state.h"

namespace ctb {
namespace {

int16_t CurrentTable() {
    return StorageGlobals().g_Ilin;
}

void PreWrite(int16_t t) {
    if (EngineGlobals().pre_write) EngineGlobals().pre_write(t);
}

// The files whose DB shares a bit with the mask, in number order.
std::vector<int> FilesOf(int mask) {
    // Element 0 of the catalogue's file list is unused, and files with an empty ID are skipped, so
    // only defined files come back.
    std::vector<int> out;
    const StorageState& s = StorageGlobals();
    for (size_t f = 1; f < s.files.size(); ++f)
        if (!s.files[f].ID.empty() && (s.files[f].DB & mask) != 0)
            out.push_back(static_cast<int>(f));
    return out;
}

}  // namespace

void SetPreWriteHook(std::function<void(int16_t)> hook) {
    EngineGlobals().pre_write = std::move(hook);
}

int16_t TabInsert() {
    ClsFrm frm;
    const int16_t state = frm.BufState();
    // Buffer states 4 and 999 return 0 without running the hook or touching the change flags.
    if (state == 4 || state == 999) return 0;
    const int16_t t = CurrentTable();
    PreWrite(t);
    int16_t status = 0;
    // The progressive key is searched from the highest possible counter. With more than one
    // segment it starts with the parent part of the area's key 1; e.g. parent "A1" and length 3
    // give "A1999".
    if (frm.WriteLockPrg() && !internal::TableIsText(t)) {
        const KeyMovShapeResult shape = KeyMovShape(t);
        const std::string prefix =
            shape.segments > 1 ? KeyParentPart(KeyFromArea(1)) : std::string();
        const std::string search = prefix + std::string(static_cast<size_t>(shape.length), '9');
        status = NextProgressiveKey(search, prefix, shape.segments, shape.length, 1);
    } else {
        std::string position, key;
        status = BtrInsert(&position, 1, &key);
        if (status == 0) AreaSetPosition(t, position);
    }
    AreaResetChanged(t);
    return status;
}

int16_t TabUpdate() {
    ClsFrm frm;
    if (frm.BufState() == 4) return 0;
    const int16_t t = CurrentTable();
    PreWrite(t);
    if (!AreaHasPosition(t)) {
        if (!AreaIsChanged(t)) ShowMessage(90005);
        return 0;
    }
    std::string position = AreaGetPosition(t);
    std::string reread;
    const int16_t status = internal::PositionOnRecord(position, 1, &reread);
    // A failed re-read returns before the change flags are cleared, so the area stays marked as
    // changed.
    if (status != 0) return status;
    if (!SameKeyParent(reread, FormKeyPrefix(1))) ShowMessage(90001, std::to_string(t));
    const int16_t s = BtrUpdate(&position, 1, nullptr);
    if (s == 0) AreaSetPosition(t, position);
    AreaResetChanged(t);
    return s;
}

void TabSaveAll() {
    ClsFrm frm;
    const std::vector<int>* list = frm.ColTabDb();
    if (list == nullptr || list->empty()) return;
    std::vector<int16_t> tables;
    for (int item : *list) {
        if (item == 0) break;
        tables.push_back(static_cast<int16_t>(item));
    }
    if (tables.empty()) return;
    bool any = false;
    for (int16_t t : tables) any = AreaIsChanged(t) || any;  // each evaluation counts
    const int16_t state = frm.BufState();
    // In state 1 the list is written even without a change when its first table is 1 or 2. Table 1
    // is updated and every other table inserted.
    if (state == 1 && (any || tables.front() == 1 || tables.front() == 2)) {
        for (int16_t t : tables) {
            internal::KeepTable keep(t);
            if (t == 1)
                TabUpdate();
            else
                TabInsert();
        }
    } else if (state == 2 && any) {
        for (int16_t t : tables) {
            internal::KeepTable keep(t);
            TabUpdate();
        }
    }
}

int16_t BtrOpenDb(int mask) {
    for (int f : FilesOf(mask)) {
        const int16_t s = BtrOpen(f, 0);
        if (s != 0) {
            // On a failure, every file of the mask is closed, not only those already opened in
            // this loop.
            BtrCloseDb(mask);
            return s;
        }
    }
    return 0;
}

void BtrCloseDb(int mask) {
    for (int f : FilesOf(mask)) BtrClose(f);
}

void BtrCreateDb(int mask) {
    for (int f : FilesOf(mask)) BtrCreate(f, -1);
}

int16_t NextLineNumber(int16_t table) {
    internal::KeepTable keep(table);
    const KeyMovShapeResult shape = KeyMovShape(table);
    if (shape.length <= 0) return 0;
    const std::string key = KeyFromArea(1);
    // The counter is the last shape.length bytes of the formed key 1. E.g. key "AB005" with length
    // 3 gives prefix "AB" and searches the greatest key at or below "AB999".
    const size_t counter_at = key.size() - std::min(key.size(), static_cast<size_t>(shape.length));
    const std::string prefix = key.substr(0, counter_at);
    std::string found = prefix + std::string(static_cast<size_t>(shape.length), '9');
    const int16_t status = BtrKeyGetLessOrEqual(1, &found);
    long long next = 1;
    // A found key with another prefix counts as none. E.g. a found "AB007" gives 8, written "008";
    // a failed search or "AA123" gives 1, written "001".
    if (status == 0 && found.compare(0, prefix.size(), prefix) == 0)
        next =
            platform::LeadingNumber(found.substr(counter_at, static_cast<size_t>(shape.length))) +
            1;
    const size_t width = static_cast<size_t>(shape.length);
    std::string text = std::to_string(next);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    text.resize(width);
    // The counter goes at the position of the last segment of the file's first key, so that key
    // must have at least one segment.
    const EngineFile& f = internal::FileInfo(internal::TableFile(table));
    const int pos = f.keys.front().segs.back().pos;
    AreaPutPart(table, pos, shape.length, text);
    // Statuses 4 and 9 of the search are reported as 0, with the counter then 1.
    return status == 4 || status == 9 ? 0 : status;
}

// ---- The area layer's seam -------------------------------------------------------------------

namespace {

// Forwards each call of the area layer to the free function of the same name. Direct reads use key
// 1, and creation passes -1 as BtrCreate's second argument.
class Seam final : public StorageEngine {
  public:
    std::string FormKeyPrefix(int k) override { return ctb::FormKeyPrefix(k); }
    std::string KeyParentPart(std::string_view key) override { return ctb::KeyParentPart(key); }
    bool GetKeyRecord(int k) override { return ctb::GetKeyRecord(k); }
    int16_t BtrGetDirect(std::string_view position) override {
        return ctb::BtrGetDirect(position, 1);
    }
    int16_t BtrGetEqual(std::string* position, int k, std::string* key) override {
        return ctb::BtrGetEqual(position, k, key);
    }
    int16_t BtrGetGreaterOrEqual(std::string* position, int k, std::string_view key_in,
                                 std::string* key_out) override {
        return ctb::BtrGetGreaterOrEqual(position, k, key_in, key_out);
    }
    int16_t BtrKeyGetEqual(int k, std::string* key) override { return ctb::BtrKeyGetEqual(k, key); }
    int16_t BtrKeyGetGreaterOrEqual(int k, std::string* key) override {
        return ctb::BtrKeyGetGreaterOrEqual(k, key);
    }
    int16_t TabInsert() override { return ctb::TabInsert(); }
    bool FileOpen(int file) override { return FileIsOpen(file); }
    int16_t BtrCreate(int file) override { return ctb::BtrCreate(file, -1); }
    int16_t BtrOpen(int file, int mode) override { return ctb::BtrOpen(file, mode); }
    int16_t BtrClose(int file) override { return ctb::BtrClose(file); }
};

}  // namespace

namespace internal {
StorageEngine& EngineSeam() {
    static Seam seam;
    return seam;
}
}  // namespace internal

}  // namespace ctb
