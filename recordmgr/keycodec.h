// Key values as the record manager stores them: one BLOB per key whose bytes compare, with
// memcmp, in the key's order. Text segments are kept as they are (case-insensitive ones
// upper-cased with the Windows-1252 table), integers and floats are rewritten big-endian
// with the sign handled so that byte order is numeric order, unsigned binaries big-endian.
//
// A key that allows duplicates has the record's 4-byte position appended big-endian, so its
// column is unique too and its byte order is the order (key, position): duplicates come in
// insertion order, and continuing after a record is a single comparison on one indexed
// column (SQLite seeks a row value (k, rowid) on k alone, which would make a walk through a
// run of duplicates quadratic).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recordmgr/dbbridge.h"

namespace ctb::recordmgr {

// Length of the key value as callers see it: the sum of the segment lengths.
int KeyLength(const KeySpec& key);
bool AllowsDuplicates(const KeySpec& key);

// The encoded key of a record (bytes beyond the record's end read as zero).
std::string EncodeKeyOfRecord(const KeySpec& key, std::string_view record);
// The same into *out, whose buffer is reused (every write encodes its keys).
void EncodeKeyOfRecord(const KeySpec& key, std::string_view record, std::string* out);
// The encoded form of a caller's key value (its segments concatenated; zero-padded or cut to
// KeyLength).
std::string EncodeKeyValue(const KeySpec& key, std::string_view value);
// Back to the caller's form, from an encoded key (a trailing position, if any, is ignored).
std::string DecodeKey(const KeySpec& key, std::string_view encoded);
// The same into *out, whose buffer is reused (a record call returns a key every time);
// `encoded` must not lie in *out.
void DecodeKey(const KeySpec& key, std::string_view encoded, std::string* out);

// Upper-cases [begin, end) in place with the Windows-1252 table, as case-insensitive key
// segments are stored.
void UpperCaseKeyBytes(char* begin, char* end);

// The 4-byte big-endian suffix of a position, for keys with duplicates.
std::string PositionSuffix(uint32_t pos);

// 0, or 27 / 29 when a segment does not fit the record or has a length its type cannot have.
int16_t CheckKeySpec(const KeySpec& key, int record_length);

}  // namespace ctb::recordmgr
