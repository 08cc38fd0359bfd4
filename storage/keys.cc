/*
 * Builds and splits key texts for the current table held in g_Ilin, going by the segments of key 1
 * of the table's file. FormKeyPrefix derives a new record's key-1 prefix from the parent chain,
 * and on the way writes the parent and custom parts into the table's area, where ParentKey later
 * reads them back for child tables. KeyParentPart, SameKeyParent and KeyMovPart cut a key text by
 * segment lengths, while KeyFromArea and KeyPrefixFromArea gather area bytes at segment positions.
 * GetKeyRecord and GetNextSameParent use these to position the area through engine reads, and
 * KeepTable switches g_Ilin for a scope.
 */
#include "storage/keys.h"

#include <algorithm>
#include <cstdio>

#include "platform/text.h"
#include "storage/areas.h"
#include "storage/catalogue.h"
#include "storage/engine.h"
#include "storage/engine_internal.h"
#include "storage/recordset.h"
#include "storage/state.h"

namespace ctb {
namespace {

// Every function without a table argument reads the table from this shared state, so callers set
// g_Ilin first, for instance with KeepTable.
int16_t CurrentTable() {
    return StorageGlobals().g_Ilin;
}

std::string ThreeDigits(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%03d", n);
    return b;
}

bool In(int f, std::initializer_list<int> list) {
    return std::find(list.begin(), list.end(), f) != list.end();
}

// The custom value of a table in file f (DEF bit 2).
std::string CustomValue(int16_t t, int f) {
    // The tree's ID_RACC is used when the index is in range (table 0 is never looked up) and the
    // entry is non-empty; otherwise the table number in three digits. Table 5 with an empty
    // ID_RACC in file 14 gives "005" plus "0", so "0050".
    const StorageState& s = StorageGlobals();
    std::string custom;
    if (t > 0 && t < static_cast<int>(s.tree.size()))
        custom = s.tree[static_cast<size_t>(t)].ID_RACC;
    if (custom.empty()) custom = ThreeDigits(t);
    // Files in this list always get "0", whatever ID_RACC holds.
    if (In(f, {12, 23, 24, 26, 27, 30, 31, 33, 35, 80, 85, 91, 199, 200})) return "0";
    if (In(f, {118, 119, 122, 123, 124, 125, 171, 172, 173, 174, 188, 189,
               190, 191, 14,  15,  16,  17,  81,  82,  83,  84,  104, 105}))
        custom += "0";
    return custom;
}

// KeyPadre is refreshed only when ParentKey yields something; otherwise the stored one is kept.
// The custom value is stored as KeyCustom before it is appended, so child tables can read both
// parts back through ParentKey.
std::string ParentDerived(int16_t t, int f) {
    const std::string parent = ParentKey(t);
    if (!parent.empty()) AreaSetKeyPadre(t, parent);
    std::string v = AreaGetKeyPadre(t);
    if (internal::TableFlagKey(t) & 2) {
        const std::string custom = CustomValue(t, f);
        AreaSetKeyCustom(t, custom);
        v += custom;
    }
    return v;
}

const std::vector<EngineKey::Seg>* Key1Segs(int16_t t) {
    const EngineFile& f = internal::FileInfo(internal::TableFile(t));
    return f.keys.empty() ? nullptr : &f.keys.front().segs;
}

// Segments of key 1 that are neither custom nor movement: the first `prefix` of them.
size_t PrefixSegments(int16_t t, size_t total) {
    // One segment is dropped for the movement part (bit 4) and one for the custom part (bit 2),
    // never below zero: 4 segments with DEF 6 leave 2.
    const int def = internal::TableFlagKey(t);
    size_t n = total;
    if ((def & 4) && n > 0) --n;
    if ((def & 2) && n > 0) --n;
    return n;
}

std::string AreaBytes(const std::string& area, const EngineKey::Seg& seg) {
    // Segment positions are 1-based; a segment starting past the area yields empty, and one
    // running past its end yields only the bytes present.
    const size_t from = static_cast<size_t>(seg.pos - 1);
    return from < area.size() ? area.substr(from, static_cast<size_t>(seg.len)) : std::string();
}

}  // namespace

std::string ParentKey(int16_t t) {
    // The parent's parts are joined in the order of key 1: KeyPadre, then KeyCustom and KeyMov by
    // the parent's own DEF bits.
    const int16_t p = GETPADRE(t);
    if (p <= 0) return std::string();
    const int def = internal::TableFlagKey(p);
    std::string v = AreaGetKeyPadre(p);
    if (def & 2) v += AreaGetKeyCustom(p);
    if (def & 4) v += AreaGetKeyMov(p);
    return v;
}

std::string FormKeyPrefix(int key_number) {
    if (key_number != 1) return std::string();
    const int16_t t = CurrentTable();
    const int f = internal::TableFile(t);
    // These files take a fixed prefix and skip ParentDerived, so no KeyPadre or KeyCustom is
    // written for them; file 1 reads the KeyPadre of table 1, not of the current table.
    switch (f) {
        case 1:
            return AreaGetKeyPadre(1);
        case 7:
        case 65:
            return AreaGetKeyPadre(t);
        case 21:
            return ThreeDigits(t);
        case 53:
            return "071";
        case 160:
            return "070";
        default:
            break;
    }
    std::string v = ParentDerived(t, f);
    if (internal::TableFlagKey(t) & 4) {
        // With no record set the prefix ends without a movement part.
        if (const ClsRs* rs = AreaRecordSet(t)) v += rs->KeyMov();  // AreaGetKeyMov, no copy
    }
    return v;
}

namespace {

// The length of the parent part of key 1 of the current table; 0 without key 1.
size_t KeyParentLength() {
    const int16_t t = CurrentTable();
    // The table's facts once: every update asks (TabUpdate's parent check).
    const EngineTable* info = internal::TableInfo(t);
    const EngineFile& f = internal::FileInfo(info ? info->file : NRTABIDX(t));
    // Without key 1 the length is 0, so KeyParentPart returns empty and SameKeyParent is true for
    // any two keys.
    if (f.keys.empty()) return 0;
    const std::vector<EngineKey::Seg>* segs = &f.keys.front().segs;
    size_t n = segs->size();
    const int16_t flags = info ? info->flag_key : GETFLAGKEY(t);
    if ((flags & 4) && n > 0) --n;  // all but the movement segment
    size_t len = 0;
    for (size_t i = 0; i < n; ++i) len += static_cast<size_t>((*segs)[i].len);
    return len;
}

}  // namespace

std::string KeyParentPart(std::string_view key) {
    return std::string(key.substr(0, std::min(KeyParentLength(), key.size())));
}

bool SameKeyParent(std::string_view a, std::string_view b) {
    const size_t len = KeyParentLength();
    return a.substr(0, std::min(len, a.size())) == b.substr(0, std::min(len, b.size()));
}

std::string KeyMovPart(std::string_view key) {
    const auto* segs = Key1Segs(CurrentTable());
    if (segs == nullptr || segs->empty()) return std::string();
    // A 10-byte key whose last segment is 4 long yields its last 4 bytes; a key shorter than the
    // segment is returned whole.
    const size_t len = std::min(static_cast<size_t>(segs->back().len), key.size());
    return std::string(key.substr(key.size() - len));
}

std::string KeyFromArea(int key_number) {
    const int16_t t = CurrentTable();
    const EngineFile& f = internal::FileInfo(internal::TableFile(t));
    if (key_number < 1 || static_cast<size_t>(key_number) > f.keys.size()) return std::string();
    const std::string area = AreaGet(t);
    std::string v;
    for (const EngineKey::Seg& seg : f.keys[static_cast<size_t>(key_number - 1)].segs)
        v += AreaBytes(area, seg);
    return v;
}

std::string KeyPrefixFromArea() {
    const int16_t t = CurrentTable();
    const auto* segs = Key1Segs(t);
    if (segs == nullptr) return std::string();
    const std::string area = AreaGet(t);
    std::string v;
    const size_t n = PrefixSegments(t, segs->size());
    for (size_t i = 0; i < n; ++i) v += AreaBytes(area, (*segs)[i]);
    return v;
}

KeyMovShapeResult KeyMovShape(int16_t table) {
    const auto* segs = Key1Segs(table);
    if (segs == nullptr || segs->empty()) return {};
    return {segs->back().len, static_cast<int>(segs->size())};
}

bool GetKeyRecord(int key_number) {
    const int16_t t = CurrentTable();
    // An area already positioned on a record counts as found without a read.
    if (AreaHasPosition(t)) return false;
    std::string key = FormKeyPrefix(key_number);
    std::string position, found;
    // The read may pad key in place; expected is copied after the call so it holds that padded
    // form.
    const int16_t status = BtrGetEqual(&position, key_number, &key, &found);
    std::string expected = key;  // as padded by the read
    ApplyCaseRule(internal::TableFile(t), key_number, &expected);
    AreaResetChanged(t);
    // Status 0 alone is not enough: the returned key must equal the expected one exactly.
    if (status == 0 && found == expected) {
        AreaSetPosition(t, position);
        return false;
    }
    AreaSetNoPosition(t);
    AreaNew(t);
    return true;
}

bool GetNextSameParent(int key_number) {
    const int16_t t = CurrentTable();
    std::string current;
    // The record at the stored position is reread to recover its key before stepping; a failed
    // reread skips the step and ends as at the end.
    int16_t status = BtrGetDirect(AreaGetPosition(t), key_number, &current);
    std::string position, found;
    if (status == 0) status = BtrGetNext(&position, key_number, current, &found);
    AreaResetChanged(t);
    // A next record with another parent part ends the walk as if at the end.
    if (status == 0 && KeyParentPart(found) == KeyParentPart(current)) {
        AreaSetPosition(t, position);
        return false;
    }
    AreaSetNoPosition(t);
    AreaNew(t);
    return true;
}

namespace internal {

// The destructor restores the saved table, so nested KeepTable objects unwind in reverse order.
KeepTable::KeepTable(int16_t t) : saved_(StorageGlobals().g_Ilin) {
    StorageGlobals().g_Ilin = t;
}
KeepTable::~KeepTable() {
    StorageGlobals().g_Ilin = saved_;
}

}  // namespace internal

}  // namespace ctb
