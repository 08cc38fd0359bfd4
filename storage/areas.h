// Record areas: the current buffer of a table's record set, addressed by table number, and
// field access by field number through the vector tables. The forced-data register plugs its
// merge in through ForcedDataSource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/vectors.h"

namespace ctb {

class ClsRs;

// The record set of a table through the current-record-set cache; nullptr when unregistered.
ClsRs* AreaRecordSet(int16_t t);

std::string AreaGet(int16_t t);
void AreaGetInto(int16_t t, std::string* record);    // the same into *record, reusing its buffer
bool AreaHolds(int16_t t, std::string_view record);  // AreaGet(t) == record, without a copy
// Stores the record; a non-empty record whose length is not the table's shows 90004 first
// (not for text tables) and is stored anyway.
void AreaPut(int16_t t, std::string_view record);
// Pads with zero bytes or cuts to `length`, then stores; never reports.
void AreaPutPadded(int16_t t, std::string_view record, int length);
// A blank record: "I", then zero bytes, with the formed key-1 prefix written from the
// position of key 1's first segment (at most KEYLEN bytes). Sets g_Ilin = t.
void AreaNew(int16_t t);
// The same with a prefix the caller formed.
void AreaNewWithPrefix(int16_t t, std::string_view prefix);
void AreaClear(int16_t t);
// AreaUpd after the forced-data merge (when both forced switches are on).
bool AreaIsChanged(int16_t t);
void AreaResetChanged(int16_t t);
void AreaMarkChanged(int16_t t);
void AreaMarkNew(int16_t t);
void AreaSetNoPosition(int16_t t);
void AreaSetPosition(int16_t t, std::string_view position);
std::string AreaGetPosition(int16_t t);
bool AreaHasPosition(int16_t t);
int32_t AreaLength(int16_t t);
// 1-based start.
std::string AreaGetPart(int16_t t, int start, int length);
void AreaPutPart(int16_t t, int start, int length, std::string_view text);
void AreaSetKeyPadre(int16_t t, std::string text);
void AreaSetKeyCustom(int16_t t, std::string text);
// KeyMov = the number with leading zeros to the length of the last segment of key 1.
void AreaSetKeyMov(int16_t t, long number);
std::string AreaGetKeyPadre(int16_t t);
std::string AreaGetKeyCustom(int16_t t);
std::string AreaGetKeyMov(int16_t t);
void AreaClearKeys(int16_t t);
// Writes `text` at the position of key k's first segment (for k = 1 the formed prefix).
void AreaSetKeyValue(int16_t t, int k, std::string_view text);
// g_NumBuffer = n and every record set's buffer = n.
void AreaSelectBuffer(int16_t n);

struct FieldRead {
    double number = 0;
    std::string text;
};
// The field of the current table (g_Ilin) described by d, as number and text.
FieldRead FieldValue(const FieldDescriptor& d);
std::string FieldText(int16_t t, int n);
double FieldNumber(int16_t t, int n);
std::string GroupFieldText(int16_t t, int base, int step, int index);
// Writes field n of table t from a value (number for numeric types, text for text kinds).
void SetFieldValue(int16_t t, int n, double number, std::string_view text);

// Loads the areas of the form-state table list (ColTabDb) by the buffer state. Returns the
// first non-zero status of a read (kNoEngine when a read is needed and no engine exists).
int16_t LoadFormBuffers();
// Reads a table's record by its formed key-1 prefix when its area holds none.
int16_t LoadTableRecord(int16_t t);

// Registered values of the forced-data register, seen by the merge of AreaIsChanged.
class ForcedDataSource {
  public:
    virtual ~ForcedDataSource() = default;
    // ForcedDataActive and the forced state of the block being written.
    virtual bool SwitchesOn() const = 0;
    virtual void MarkApplied() = 0;
    // The table's record as read before the transfer changed it, when the register copy
    // loaded without error; nullopt otherwise.
    virtual std::optional<std::string> Snapshot(int16_t table) const = 0;
    // Field number and registered text of every field of the table in the register copy.
    virtual std::vector<std::pair<int, std::string>> RegisteredValues(int16_t table) const = 0;
};
void SetForcedDataSource(ForcedDataSource* source);  // not owned; nullptr removes it

// The number normalisation of a registered value for a field with decimals: "1,50" -> "1.5".
std::string NormaliseRegisteredNumber(std::string_view value, int decimals);

}  // namespace ctb
