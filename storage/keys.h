// Key forming: key 1 of a table's file is its prefix segments, then the custom segment (when
// the table's DEF has bit 2), then the movement segment (DEF bit 4, the last one, holding the
// movement number zero-padded). Each area carries KeyPadre (what the table inherits),
// KeyCustom and KeyMov. Every function works on the current table g_Ilin unless a table is
// given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctb {

// The formed key-1 value of the current table's new record; empty for other key numbers.
// Stores the parent key as the area's KeyPadre and the custom value as its KeyCustom.
std::string FormKeyPrefix(int key_number);
// The parent key a table inherits: its parent's KeyPadre, KeyCustom (parent DEF bit 2) and
// KeyMov (parent DEF bit 4); empty for a root table.
std::string ParentKey(int16_t table);
// The bytes of the prefix segments and the custom segment at the start of a key text.
std::string KeyParentPart(std::string_view key);
// KeyParentPart(a) == KeyParentPart(b).
bool SameKeyParent(std::string_view a, std::string_view b);
// The last LEN bytes of a key text, LEN of the last segment of key 1.
std::string KeyMovPart(std::string_view key);
// The area's bytes at every segment of key k, in order.
std::string KeyFromArea(int key_number);
// The area's bytes at the prefix segments of key 1.
std::string KeyPrefixFromArea();

struct KeyMovShapeResult {
    int length = 0;    // LEN of the last segment of key 1
    int segments = 0;  // segments of key 1
};
KeyMovShapeResult KeyMovShape(int16_t table);

// Fetches the current table's record for its formed key; true (with a blank area holding the
// formed prefix) when not found. An area that holds a read record is not read again.
bool GetKeyRecord(int key_number);
// Moves to the next record with the same parent part; true (and a blank area) at the end.
bool GetNextSameParent(int key_number);

}  // namespace ctb
