// Little-endian integers in record-manager buffers, and the record list of an extended insert:
// a 2-byte count, then each record as a 2-byte length and its bytes. Shared by the back ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctb::recordmgr {

uint32_t Le32(std::string_view b);
uint16_t Le16(std::string_view b, size_t at);
void AppendLe(std::string* out, uint32_t v, int bytes);

// The records of an extended-insert buffer, as views into it. Status::kBufferTooShort when the
// buffer is cut or holds an empty record; 0 otherwise.
int16_t SplitExtendedRecords(std::string_view buf, std::vector<std::string_view>* recs);

}  // namespace ctb::recordmgr
