/*
 * Reads and writes little-endian integers in record buffers, low byte first, and splits an
 * extended-insert buffer into views of its records.
 */
#include "recordmgr/byte_images.h"

#include "recordmgr/dbbridge.h"

namespace ctb::recordmgr {

// Needs at least 4 bytes. Example: bytes 01 02 00 00 give 0x0201 = 513.
uint32_t Le32(std::string_view b) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[i]);
    return v;
}

uint16_t Le16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 (static_cast<unsigned char>(b[at + 1]) << 8));
}

void AppendLe(std::string* out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) out->push_back(static_cast<char>(v & 0xFF));
}

int16_t SplitExtendedRecords(std::string_view buf, std::vector<std::string_view>* recs) {
    if (buf.size() < 2) return Status::kBufferTooShort;
    // The views point into buf, which must outlive them. On an error, the records not yet read
    // stay empty views.
    recs->assign(Le16(buf, 0), std::string_view());
    size_t at = 2;
    for (std::string_view& r : *recs) {
        if (at + 2 > buf.size()) return Status::kBufferTooShort;
        const size_t len = Le16(buf, at);
        if (len == 0 || at + 2 + len > buf.size()) return Status::kBufferTooShort;
        r = buf.substr(at + 2, len);
        at += 2 + len;
    }
    return Status::kOk;
}

}  // namespace ctb::recordmgr
