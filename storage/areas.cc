/*
 * Reads and writes a table's record area (the current record held by its record set) and the
 * fields inside it. Every entry point gets the record set through AreaRecordSet. That function
 * reuses the current record set when it belongs to the table and follows the selected buffer
 * number. Field access uses FieldDescriptorOf and the g_Ilin table index, which CurrentTable sets
 * and restores around calls on another table. Key placement follows the catalogue's key and
 * segment descriptions, with key 1 facts cached per catalogue generation. LoadFormBuffers and
 * LoadTableRecord fill areas through the storage engine, and a forced-data source may merge
 * hand-set fields before a change check.
 */
#include "storage/areas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "env/formstate.h"
#include "env/messages.h"
#include "platform/numimage.h"
#include "platform/text.h"
#include "storage/catalogue.h"
#include "storage/engine_seam.h"
#include "storage/numtext.h"
#include "storage/recordset.h"
#include "storage/state.h"

namespace ctb {
namespace {

// Four zero bytes mean "no position": AreaGetPosition returns them when there is no record set,
// and AreaHasPosition compares against them.
const std::string kNoPosition(4, '\0');

// Bases whose field bytes are taken as text; FieldValue and FieldBytes treat them alike.
bool IsTextKind(int base) {
    return base == 1 || base == 2 || base == 4 || base == 10 || base == 11 || base == 12;
}

// Keeps g_Ilin for the length of a call that works on another table.
class CurrentTable {
  public:
    // Saving before setting lets nested scopes restore in reverse order.
    explicit CurrentTable(int16_t t) : saved_(StorageGlobals().g_Ilin) {
        StorageGlobals().g_Ilin = t;
    }
    ~CurrentTable() { StorageGlobals().g_Ilin = saved_; }

  private:
    int16_t saved_;
};

// Key 1 of the table's file as the catalogue describes it; a table outside the catalogue is
// looked up (and reported) every time.
AreaKeyFacts Key1Facts(int16_t t) {
    StorageState& s = StorageGlobals();
    // Only indexes from 1 to tree.size() - 1 are cached; any other table is looked up again on
    // each call.
    const bool cached = t > 0 && static_cast<size_t>(t) < s.tree.size();
    if (cached && static_cast<size_t>(t) < s.area_keys.size()) {
        const AreaKeyFacts& f = s.area_keys[static_cast<size_t>(t)];
        // An entry counts only if it was filled under the current catalogue generation; a new
        // generation forces a fresh look-up.
        if (f.known && f.generation == s.catalogue_generation) return f;
    }
    AreaKeyFacts f;
    const int file = NRTABIDX(t);
    const DesKey* key = FindDesKey(file, 1);
    const DesSeg* first = FindDesSeg(file, 1, 1);
    // The last segment is the key's SEGS-th one.
    const DesSeg* last = key ? FindDesSeg(file, 1, key->SEGS) : nullptr;
    f.has_key = key != nullptr;
    f.key_length = key ? key->KEYLEN : 0;
    f.has_first = first != nullptr;
    f.first_pos = first ? first->POS : 0;
    f.has_last = last != nullptr;
    f.last_len = last ? last->LEN : 0;
    if (cached) {
        // area_keys grows to the tree's size the first time a cached table needs it.
        if (static_cast<size_t>(t) >= s.area_keys.size()) s.area_keys.resize(s.tree.size());
        f.known = true;
        f.generation = s.catalogue_generation;
        s.area_keys[static_cast<size_t>(t)] = f;
    }
    return f;
}

// Where a key text of `text_size` bytes goes in a record of `record_size` bytes: from the first
// segment of key k of the table's file, at most the key's length, cut at the record's end.
// False when it goes nowhere.
bool KeyPlace(int16_t t, int k, size_t text_size, size_t record_size, size_t* at, size_t* n) {
    int16_t pos = 0, key_length = 0;
    if (k == 1) {
        const AreaKeyFacts f = Key1Facts(t);
        if (!f.has_key || !f.has_first) return false;
        pos = f.first_pos, key_length = f.key_length;
    } else {
        const int file = NRTABIDX(t);
        const DesKey* key = FindDesKey(file, k);
        const DesSeg* seg = FindDesSeg(file, k, 1);
        if (key == nullptr || seg == nullptr) return false;
        pos = seg->POS, key_length = key->KEYLEN;
    }
    // Catalogue positions are 1-based, so zero or less means the key has no place.
    if (pos < 1) return false;
    *at = static_cast<size_t>(pos - 1);
    if (*at >= record_size) return false;
    *n = std::min(std::min(text_size, static_cast<size_t>(key_length)), record_size - *at);
    return true;
}

// Writes `text` over `record` from the first segment of key k of the table's file.
void PlaceKey(int16_t t, int k, std::string_view text, std::string* record) {
    size_t at = 0, n = 0;
    if (KeyPlace(t, k, text.size(), record->size(), &at, &n))
        record->replace(at, n, text.substr(0, n));
}

// With no engine the prefix is empty, so KeyPlace then places nothing.
std::string FormedPrefix() {
    StorageEngine* e = StorageGlobals().engine;
    return e ? e->FormKeyPrefix(1) : std::string();
}

// The forced-data hook: fields the user changed by hand since the last transfer keep the
// value the record had when read (R) in the area about to be written (A).
std::string ApplyForcedData(int16_t t, ForcedDataSource& forced) {
    ClsRs* rs = AreaRecordSet(t);
    const std::optional<std::string> snapshot = forced.Snapshot(t);
    // Without a record set or a snapshot, the area is returned unchanged.
    if (rs == nullptr || !snapshot) return AreaGet(t);
    // FieldValue reads the table index from g_Ilin, so it must be t for the loop.
    CurrentTable keep(t);
    std::string a = rs->Value();
    const std::string& r = *snapshot;
    // The area holds R while fields are read, so FieldValue sees each field as it was read.
    rs->Value(r);
    for (const auto& [n, registered] : forced.RegisteredValues(t)) {
        const FieldDescriptor d = FieldDescriptorOf(t, n);
        const FieldRead from_r = FieldValue(d);
        // If R's field already equals the registered value (comma decimals normalised), nothing is
        // copied; otherwise R's value goes into A.
        if (platform::Trim(from_r.text) == NormaliseRegisteredNumber(registered, d.dec)) continue;
        // SetFieldValue works on the record set's current value, so A is loaded, written and
        // captured, and R is reloaded for the next field.
        rs->Value(a);
        SetFieldValue(t, n, from_r.number, from_r.text);
        a = rs->Value();
        rs->Value(r);
    }
    // The changed flag is set exactly when the merged A differs from R. The area still holds R on
    // return, so the caller must store the result, as AreaIsChanged does.
    rs->AreaUpd(a != r);
    return a;
}

// Field bytes for SetFieldValue; false after a conversion error (the text is written as is).
bool FieldBytes(int16_t t, int n, int base, double number, std::string_view text,
                std::string* bytes) {
    // The message names the table and the field; the raw text is kept, and false makes
    // SetFieldValue store it through CampoMemo.
    auto overflow = [&] {
        ShowMessage(90008, std::to_string(t), std::to_string(n));
        *bytes = std::string(text);
        return false;
    };
    switch (base) {
        case 1:
        case 2:
        case 4:
        case 10:
        case 11:
        case 12:
            *bytes = std::string(text);
            return true;
        case 6:
            // The number is rounded and must fit int16_t; -32768 is tested apart because the fabs
            // bound stops at 32767. NaN fails both tests and counts as overflow.
            if (!(std::fabs(std::nearbyint(number)) <= 32767 || std::nearbyint(number) == -32768))
                return overflow();
            *bytes = platform::MKI(static_cast<int16_t>(std::nearbyint(number)));
            return true;
        case 9:
            if (!(std::fabs(std::nearbyint(number)) <= 2147483647.0 ||
                  std::nearbyint(number) == -2147483648.0))
                return overflow();
            *bytes = platform::MKL(static_cast<int32_t>(std::nearbyint(number)));
            return true;
        case 7:
            // The negated test also sends NaN to overflow.
            if (!(std::fabs(number) <= std::numeric_limits<float>::max())) return overflow();
            *bytes = platform::MKS(static_cast<float>(number));
            return true;
        case 8:
            *bytes = platform::MKD(RoundTo(number, 8));
            return true;
        case 28:
            *bytes = platform::MKD(number);
            return true;
        case 0:
            *bytes = platform::MKI(0);
            return true;
        default:
            ShowMessage(90055);
            *bytes = std::string(text);
            return false;
    }
}

// Pairs the bytes with the number decoded from them, so LetDato gets both; text bases leave the
// number at zero.
Dato DatoFromBytes(int base, const std::string& bytes) {
    Dato v;
    v.text = bytes;
    switch (base) {
        case 6:
            v.number = platform::CVI(bytes);
            break;
        case 9:
            v.number = platform::CVL(bytes);
            break;
        case 7:
            v.number = platform::CVS(bytes);
            break;
        case 8:
        case 28:
            v.number = platform::CVD(bytes);
            break;
        default:
            break;
    }
    return v;
}

}  // namespace

ClsRs* AreaRecordSet(int16_t t) {
    StorageState& s = StorageGlobals();
    // Reused only for the same table. The buffer number is re-synced lazily if g_NumBuffer changed
    // since.
    if (s.current_rs != nullptr && s.current_table == t) {
        if (s.current_buffer != s.g_NumBuffer) {
            s.current_rs->NumBuffer(s.g_NumBuffer);
            s.current_buffer = s.g_NumBuffer;
        }
        return s.current_rs;
    }
    // May return null, which every caller checks.
    return GetRecordSet(s.g_NumBuffer, t, 0);
}

std::string AreaGet(int16_t t) {
    ClsRs* rs = AreaRecordSet(t);
    return rs ? rs->Value() : std::string();
}

void AreaGetInto(int16_t t, std::string* record) {
    if (ClsRs* rs = AreaRecordSet(t))
        rs->ValueInto(record);
    else
        record->clear();
}

bool AreaHolds(int16_t t, std::string_view record) {
    const ClsRs* rs = AreaRecordSet(t);
    // Without a record set, only the empty record counts as held.
    return rs ? rs->ValueEquals(record) : record.empty();
}

void AreaPut(int16_t t, std::string_view record) {
    ClsRs* rs = AreaRecordSet(t);
    if (rs == nullptr) return;
    // A wrong length only warns; text tables and the empty record are exempt, and the record is
    // stored in any case.
    if (!record.empty() && static_cast<int>(record.size()) != NRTABLEN(t) && !IsTextTable(t))
        ShowMessage(90004, std::to_string(t));
    rs->Value(record);
}

void AreaPutPadded(int16_t t, std::string_view record, int length) {
    // A record of the exact length is stored as is; otherwise it is cut or NUL-padded, so "AB"
    // with length 4 gives "AB\0\0". A negative length gives the empty record.
    if (record.size() == static_cast<size_t>(std::max(length, 0))) {
        if (ClsRs* rs = AreaRecordSet(t)) rs->Value(record);
        return;
    }
    std::string r(record.substr(0, static_cast<size_t>(std::max(length, 0))));
    r.resize(static_cast<size_t>(std::max(length, 0)), '\0');
    if (ClsRs* rs = AreaRecordSet(t)) rs->Value(r);
}

void AreaNew(int16_t t) {
    StorageGlobals().g_Ilin = t;
    AreaNewWithPrefix(t, FormedPrefix());
}

void AreaNewWithPrefix(int16_t t, std::string_view prefix) {
    StorageGlobals().g_Ilin = t;
    const int16_t len = NRTABLEN(t);
    ClsRs* rs = AreaRecordSet(t);
    if (rs == nullptr || len <= 0) return;
    // Every new record of the transfer comes here: built in the record set's buffer.
    const size_t length = static_cast<size_t>(len);
    size_t at = 0, n = 0;
    // Finds where the prefix goes in a record of the table's length. When key 1 has no place, the
    // record is only zeros after the leading "I".
    const bool keyed = KeyPlace(t, 1, prefix.size(), length, &at, &n);
    // A buffer that already has the table's length is zeroed and patched in place; otherwise a
    // whole record is built and stored.
    if (len == rs->Length()) {
        rs->ValueZeros();
        rs->PutBytes(0, "I");
        if (keyed) rs->PutBytes(at, prefix.substr(0, n));
        return;
    }
    std::string record = "I" + std::string(length - 1, '\0');
    if (keyed) record.replace(at, n, prefix.substr(0, n));
    rs->Value(record);
}

void AreaClear(int16_t t) {
    // The area becomes empty, not a zero-filled record.
    if (ClsRs* rs = AreaRecordSet(t)) rs->Value("");
}

bool AreaIsChanged(int16_t t) {
    StorageState& s = StorageGlobals();
    // The merge runs only while the source's switches are on, and MarkApplied is called before it.
    if (s.forced != nullptr && s.forced->SwitchesOn()) {
        s.forced->MarkApplied();
        const std::string merged = ApplyForcedData(t, *s.forced);
        // The merged A replaces the snapshot that ApplyForcedData left in the area.
        if (ClsRs* rs = AreaRecordSet(t)) rs->Value(merged);
    }
    ClsRs* rs = AreaRecordSet(t);
    return rs && rs->AreaUpd();
}

void AreaResetChanged(int16_t t) {
    if (ClsRs* rs = AreaRecordSet(t)) rs->AreaUpd(false);
}
void AreaMarkChanged(int16_t t) {
    if (ClsRs* rs = AreaRecordSet(t)) rs->AreaUpd(true);
}
void AreaMarkNew(int16_t t) {
    if (ClsRs* rs = AreaRecordSet(t)) rs->AreaIns(true);
}
void AreaSetNoPosition(int16_t t) {
    if (ClsRs* rs = AreaRecordSet(t)) rs->BtrRecIdx(kNoPosition);
}
void AreaSetPosition(int16_t t, std::string_view position) {
    if (ClsRs* rs = AreaRecordSet(t)) rs->BtrRecIdx(position);
}
std::string AreaGetPosition(int16_t t) {
    ClsRs* rs = AreaRecordSet(t);
    return rs ? rs->BtrRecIdx() : kNoPosition;
}
bool AreaHasPosition(int16_t t) {
    const ClsRs* rs = AreaRecordSet(t);
    return rs != nullptr && rs->BtrRecIdx() != kNoPosition;
}
int32_t AreaLength(int16_t t) {
    ClsRs* rs = AreaRecordSet(t);
    return rs ? rs->LenBuffer() : 0;
}

std::string AreaGetPart(int16_t t, int start, int length) {
    const ClsRs* rs = AreaRecordSet(t);
    if (rs == nullptr || start < 1) return std::string();
    return rs->ValuePart(static_cast<size_t>(start - 1), static_cast<size_t>(std::max(length, 0)));
}

void AreaPutPart(int16_t t, int start, int length, std::string_view text) {
    ClsRs* rs = AreaRecordSet(t);
    if (rs == nullptr || start < 1 || length <= 0) return;
    if (rs->PutPart(static_cast<size_t>(start - 1), static_cast<size_t>(length), text)) return;
    std::string v = rs->Value();
    if (v.empty()) v.assign(static_cast<size_t>(rs->Length()), '\0');
    if (static_cast<size_t>(start - 1 + length) > v.size()) return;
    std::string part(text.substr(0, static_cast<size_t>(length)));
    part.resize(static_cast<size_t>(length), ' ');
    v.replace(static_cast<size_t>(start - 1), static_cast<size_t>(length), part);
    rs->Value(v);
}

void AreaSetKeyPadre(int16_t t, std::string text) {
    if (ClsRs* rs = AreaRecordSet(t)) rs->KeyPadre(std::move(text));
}
void AreaSetKeyCustom(int16_t t, std::string text) {
    if (ClsRs* rs = AreaRecordSet(t)) rs->KeyCustom(std::move(text));
}
void AreaSetKeyMov(int16_t t, long number) {
    // The width comes from key 1's last segment: 42 with a 6-byte segment gives "000042". Longer
    // digit strings are not cut, and without a last segment the digits stay unpadded.
    const AreaKeyFacts f = Key1Facts(t);
    std::string digits = std::to_string(number);
    const size_t width = f.has_last ? static_cast<size_t>(f.last_len) : digits.size();
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (ClsRs* rs = AreaRecordSet(t)) rs->KeyMov(digits);
}
std::string AreaGetKeyPadre(int16_t t) {
    ClsRs* rs = AreaRecordSet(t);
    return rs ? rs->KeyPadre() : std::string();
}
std::string AreaGetKeyCustom(int16_t t) {
    ClsRs* rs = AreaRecordSet(t);
    return rs ? rs->KeyCustom() : std::string();
}
std::string AreaGetKeyMov(int16_t t) {
    ClsRs* rs = AreaRecordSet(t);
    return rs ? rs->KeyMov() : std::string();
}
void AreaClearKeys(int16_t t) {
    if (ClsRs* rs = AreaRecordSet(t)) {
        rs->KeyPadre("");
        rs->KeyCustom("");
        rs->KeyMov("");
    }
}

void AreaSetKeyValue(int16_t t, int k, std::string_view text) {
    StorageGlobals().g_Ilin = t;
    ClsRs* rs = AreaRecordSet(t);
    if (rs == nullptr) return;
    // For key 1 the text argument is ignored and the formed prefix is placed instead; other keys
    // place `text`.
    const std::string formed = k == 1 ? FormedPrefix() : std::string();
    std::string record = rs->Value();
    // An empty area becomes a zero-filled record of the record set's length, so the key has
    // somewhere to go.
    if (record.empty()) record.assign(static_cast<size_t>(rs->Length()), '\0');
    PlaceKey(t, k, k == 1 ? std::string_view(formed) : text, &record);
    rs->Value(record);
}

void AreaSelectBuffer(int16_t n) {
    StorageState& s = StorageGlobals();
    s.g_NumBuffer = n;
    // Every registered record set follows the buffer. Updating current_buffer spares AreaRecordSet
    // a re-sync.
    if (s.registry)
        for (ClsRs* rs : *s.registry) rs->NumBuffer(n);
    s.current_buffer = n;
}

FieldRead FieldValue(const FieldDescriptor& d) {
    const int16_t t = StorageGlobals().g_Ilin;
    FieldRead out;
    ClsRs* rs = AreaRecordSet(t);
    if (rs == nullptr) return out;
    // A field number beyond the record set's field count reports 90004 and gives an empty result.
    if (d.number > rs->Numcampi()) {
        ShowMessage(90004, std::to_string(t));
        return out;
    }
    // A zero-length field gives an empty result.
    if (d.len == 0) return out;
    const int base = BaseType(d.type);
    if (IsTextKind(base)) {
        out.text = rs->GetDato(d.offset, base, d.len);
        return out;
    }
    switch (base) {
        case 6:
            out.number = rs->CampoInteger(d.offset);
            break;
        case 9:
            out.number = rs->CampoLong(d.offset);
            break;
        case 7:
            out.number = RoundTo(rs->CampoSingleValue(d.offset, d.dec), 8);
            break;
        case 8:
            out.number = RoundTo(rs->CampoDouble(d.offset, d.dec, false), 8);
            break;
        case 28:
            out.number = rs->CampoDouble(d.offset, d.dec, true);
            break;
        default:
            ShowMessage(90055);
            return out;
    }
    // A zero number gives the empty text; any other number gives its DecimalText.
    out.text = out.number == 0 ? std::string() : DecimalText(out.number);
    return out;
}

// False after 90004 when n is not a field of the table.
static bool IsFieldOf(int16_t t, int n) {
    // Fields are numbered from 1 to FieldCount(t).
    if (n >= 1 && n <= FieldCount(t)) return true;
    ShowMessage(90004, std::to_string(t));
    return false;
}

std::string FieldText(int16_t t, int n) {
    CurrentTable keep(t);
    if (!IsFieldOf(t, n)) return std::string();
    return FieldValue(FieldDescriptorOf(t, n)).text;
}

double FieldNumber(int16_t t, int n) {
    CurrentTable keep(t);
    if (!IsFieldOf(t, n)) return 0;
    return FieldValue(FieldDescriptorOf(t, n)).number;
}

std::string GroupFieldText(int16_t t, int base, int step, int index) {
    // Index 0 is the base field, and each further index moves step - 1 fields: base 10, step 4,
    // index 2 gives field 16.
    return FieldText(t, base + index * (step - 1));
}

void SetFieldValue(int16_t t, int n, double number, std::string_view text) {
    ClsRs* rs = AreaRecordSet(t);
    if (rs == nullptr || !IsFieldOf(t, n)) return;
    const FieldDescriptor d = FieldDescriptorOf(t, n);
    if (rs == nullptr || d.len == 0) return;
    const int base = BaseType(d.type);
    // Both sides cut or blank-padded to the field's length, in place.
    std::string bytes;
    const bool converted = FieldBytes(t, n, base, number, text, &bytes);
    // Both sides are blank-padded to the field's length, so writing the value already held leaves
    // the record and its flags untouched.
    bytes.resize(static_cast<size_t>(d.len), ' ');
    std::string current = rs->GetDato(d.offset, base, d.len);
    current.resize(static_cast<size_t>(d.len), ' ');
    if (bytes == current) return;
    // Types 101 to 199 are passed to CheckAdmittedValue together with the bytes about to be
    // written.
    if (d.type > 100 && d.type < 200) CheckAdmittedValue(t, n, d.len, &bytes);
    // Converted values go through LetDato with both number and bytes; after a conversion error the
    // raw text is stored with CampoMemo.
    if (converted)
        rs->LetDato(d.offset, DatoFromBytes(base, bytes), base, d.len, d.dec);
    else
        rs->CampoMemo(d.offset, d.len, bytes);
    // Only a real change sets the changed and new flags.
    AreaMarkChanged(t);
    AreaMarkNew(t);
}

int16_t LoadFormBuffers() {
    ClsFrm frm;
    const std::vector<int>* list = frm.ColTabDb();
    if (list == nullptr || list->empty()) return 0;
    const int16_t state = frm.BufState();
    // Any state other than 1, 2 or 4 reports 90043 and returns 0 without loading anything.
    if (state != 1 && state != 2 && state != 4) {
        ShowMessage(90043, std::to_string(state));
        return 0;
    }
    StorageEngine* e = StorageGlobals().engine;
    // The first table of the list decides the mode (TABMOV, IsDef8Table) for every table in it.
    const int16_t m = static_cast<int16_t>(list->front());
    for (const int item : *list) {
        const int16_t t = static_cast<int16_t>(item);
        // A zero entry ends the list.
        if (t == 0) break;
        // This program has no memo or editor controls bound to tables, so a new buffer is
        // only the blank record.
        if (state == 1) {
            AreaNew(t);
            continue;
        }
        if (e == nullptr) return kNoEngine;
        StorageGlobals().g_Ilin = t;
        std::string key = e->FormKeyPrefix(1);
        std::string position;
        int16_t status = 0;
        // The record is read by its stored position when there is one, otherwise by an equal key.
        // On failure the copy taken before the read is put back, so the area is left as it was.
        if (TABMOV(m) && IsDef8Table(m)) {
            const std::string copy = AreaGet(t);
            status = AreaHasPosition(t) ? e->BtrGetDirect(AreaGetPosition(t))
                                        : e->BtrGetEqual(&position, 1, &key);
            if (status != 0)
                AreaPut(t, copy);
            else if (!position.empty())
                AreaSetPosition(t, position);
        } else if (!AreaHasPosition(t)) {
            // Without a position, key 1 is probed: greater-or-equal for a TABMOV table, equal
            // otherwise. A hit counts only if its parent part, or its prefix, matches the formed
            // key.
            std::string found = key;
            status =
                TABMOV(m) ? e->BtrKeyGetGreaterOrEqual(1, &found) : e->BtrKeyGetEqual(1, &found);
            const bool same =
                status == 0 && (TABMOV(m) ? e->KeyParentPart(found) == e->KeyParentPart(key)
                                          : found.substr(0, key.size()) == key);
            // With no matching record, a blank one is built and inserted.
            if (!same) {
                AreaNew(t);
                status = e->TabInsert();
            } else {
                std::string out;
                status = TABMOV(m) ? e->BtrGetGreaterOrEqual(&position, 1, key, &out)
                                   : e->BtrGetEqual(&position, 1, &key);
                if (status == 0) AreaSetPosition(t, position);
            }
        }
        // The first nonzero status stops the loop and is returned.
        if (status != 0) return status;
    }
    return 0;
}

int16_t LoadTableRecord(int16_t t) {
    // A table that already has a position counts as loaded.
    if (AreaHasPosition(t)) return 0;
    StorageEngine* e = StorageGlobals().engine;
    if (e == nullptr) return kNoEngine;
    const int file = NRTABIDX(t);
    // A closed file is created, opened, and closed again at the end, so the engine's set of open
    // files stays as it was.
    const bool open_here = !e->FileOpen(file);
    if (open_here) {
        e->BtrCreate(file);
        e->BtrOpen(file, 0);
    }
    StorageGlobals().g_Ilin = t;
    std::string key = e->FormKeyPrefix(1);
    std::string position;
    const int16_t status = e->BtrGetEqual(&position, 1, &key);
    // When nothing is found the area gets a new record, but the read's status is still returned.
    if (status != 0)
        AreaNew(t);
    else
        AreaSetPosition(t, position);
    if (open_here) e->BtrClose(file);
    return status;
}

void SetForcedDataSource(ForcedDataSource* source) {
    StorageGlobals().forced = source;
}

std::string NormaliseRegisteredNumber(std::string_view value, int decimals) {
    // Changed only when there are decimals and a comma: with 2 decimals, "12,50" gives "12.5" and
    // "3,00" gives "3".
    if (decimals <= 0 || value.find(',') == std::string_view::npos) return std::string(value);
    std::string v = platform::ReplaceAll(platform::Trim(value), ",", ".");
    const size_t dot = v.find('.');
    if (dot != std::string::npos) {
        while (v.size() > dot + 1 && v.back() == '0') v.pop_back();
        if (v.size() == dot + 1) v.pop_back();
    }
    return platform::Trim(v);
}

}  // namespace ctb
