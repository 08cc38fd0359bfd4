#include "recordmgr/keycodec.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/text.h"

namespace ctb::recordmgr {
namespace {

constexpr int kAttrDuplicates = 0x01;
constexpr int kAttrCaseInsensitive = 0x20;
constexpr int kTypeInteger = 1;
constexpr int kTypeFloat = 2;
constexpr int kTypeUnsigned = 14;

bool IsFloat(const SegmentSpec& s) {
    return s.type == kTypeFloat && (s.len == 4 || s.len == 8);
}

// Appends one segment's bytes (little-endian in the record) in memcmp order.
void EncodeSegment(const SegmentSpec& s, std::string_view in, std::string* out) {
    const size_t start = out->size();
    if (s.type == kTypeInteger || s.type == kTypeUnsigned || IsFloat(s)) {
        out->append(in.rbegin(), in.rend());
        char* b = out->data() + start;
        if (s.type == kTypeInteger) {
            b[0] = static_cast<char>(b[0] ^ 0x80);
        } else if (IsFloat(s)) {
            // Positive values: flip the sign bit; negative: flip every bit, so larger
            // magnitudes sort lower.
            const bool negative = (static_cast<unsigned char>(b[0]) & 0x80) != 0;
            for (int i = 0; i < s.len; ++i) {
                if (negative) b[i] = static_cast<char>(~b[i]);
            }
            if (!negative) b[0] = static_cast<char>(b[0] ^ 0x80);
        }
        return;
    }
    out->append(in);
    if ((s.attr & kAttrCaseInsensitive) != 0)
        UpperCaseKeyBytes(out->data() + start, out->data() + out->size());
}

void DecodeSegment(const SegmentSpec& s, std::string_view in, std::string* out) {
    if (s.type == kTypeInteger || s.type == kTypeUnsigned || IsFloat(s)) {
        std::string be(in);
        if (s.type == kTypeInteger) {
            be[0] = static_cast<char>(be[0] ^ 0x80);
        } else if (IsFloat(s)) {
            const bool was_positive = (static_cast<unsigned char>(be[0]) & 0x80) != 0;
            if (was_positive) {
                be[0] = static_cast<char>(be[0] ^ 0x80);
            } else {
                for (char& c : be) c = static_cast<char>(~c);
            }
        }
        out->append(be.rbegin(), be.rend());
        return;
    }
    out->append(in);  // text: the stored (already case-folded) bytes
}

// True when one of eight bytes is a lower-case ASCII letter or above 0x7F. With every byte
// below 0x80, adding 0x80 - 'a' sets a byte's top bit exactly when it is 'a' or more, and
// adding 0x80 - '{' when it is beyond 'z'; no byte carries into the next.
bool MayFold(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kTops = 0x8080808080808080u;
    if ((w & kTops) != 0) return true;
    const uint64_t from_a = w + kOnes * (0x80 - 'a');
    const uint64_t beyond_z = w + kOnes * (0x80 - '{');
    return (from_a & ~beyond_z & kTops) != 0;
}

std::string_view Slice(std::string_view bytes, size_t offset, size_t len, std::string* pad) {
    if (offset + len <= bytes.size()) return bytes.substr(offset, len);
    pad->assign(len, '\0');
    if (offset < bytes.size()) pad->replace(0, bytes.size() - offset, bytes.substr(offset));
    return *pad;
}

}  // namespace

void UpperCaseKeyBytes(char* begin, char* end) {
    // Keys are folded at every write and every read by them: a table lookup per byte, and
    // eight bytes at a time skipped when none of them can change (capitals, digits, blanks).
    static const std::array<char, 256> kUpper = [] {
        std::array<char, 256> t{};
        for (int b = 0; b < 256; ++b) t[b] = platform::UpperChar(static_cast<char>(b));
        return t;
    }();
    char* p = begin;
    for (; end - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (!MayFold(w)) continue;
        for (int i = 0; i < 8; ++i) p[i] = kUpper[static_cast<unsigned char>(p[i])];
    }
    for (; p != end; ++p) *p = kUpper[static_cast<unsigned char>(*p)];
}

int KeyLength(const KeySpec& key) {
    int n = 0;
    for (const SegmentSpec& s : key.segments) n += s.len;
    return n;
}

bool AllowsDuplicates(const KeySpec& key) {
    return key.duplicates ||
           std::any_of(key.segments.begin(), key.segments.end(),
                       [](const SegmentSpec& s) { return (s.attr & kAttrDuplicates) != 0; });
}

std::string EncodeKeyOfRecord(const KeySpec& key, std::string_view record) {
    std::string out;
    out.reserve(KeyLength(key) + 4);
    EncodeKeyOfRecord(key, record, &out);
    return out;
}

void EncodeKeyOfRecord(const KeySpec& key, std::string_view record, std::string* out) {
    out->clear();
    std::string pad;
    for (const SegmentSpec& s : key.segments) {
        EncodeSegment(s, Slice(record, s.pos - 1, s.len, &pad), out);
    }
}

std::string EncodeKeyValue(const KeySpec& key, std::string_view value) {
    std::string out, pad;
    out.reserve(KeyLength(key) + 4);
    size_t offset = 0;
    for (const SegmentSpec& s : key.segments) {
        EncodeSegment(s, Slice(value, offset, s.len, &pad), &out);
        offset += s.len;
    }
    return out;
}

namespace {

bool IsTextSegment(const SegmentSpec& s) {
    return !(s.type == kTypeInteger || s.type == kTypeUnsigned || IsFloat(s));
}

}  // namespace

std::string DecodeKey(const KeySpec& key, std::string_view encoded) {
    std::string out;
    DecodeKey(key, encoded, &out);
    return out;
}

void DecodeKey(const KeySpec& key, std::string_view encoded, std::string* out) {
    // Text segments are stored as they are: a key of text segments alone is its first bytes,
    // copied at once (every record call returns a key).
    size_t total = 0;
    bool all_text = true;
    for (const SegmentSpec& s : key.segments) {
        total += static_cast<size_t>(s.len);
        all_text = all_text && IsTextSegment(s);
    }
    if (all_text && total <= encoded.size()) {
        out->assign(encoded.data(), total);
        return;
    }
    out->clear();
    size_t offset = 0;
    for (const SegmentSpec& s : key.segments) {
        const size_t len = static_cast<size_t>(s.len);
        if (IsTextSegment(s) && offset + len <= encoded.size()) {
            out->append(encoded.data() + offset, len);  // the stored bytes, as DecodeSegment
        } else {
            std::string pad;
            DecodeSegment(s, Slice(encoded, offset, len, &pad), out);
        }
        offset += len;
    }
}

std::string PositionSuffix(uint32_t pos) {
    std::string s(4, '\0');
    for (int i = 3; i >= 0; --i, pos >>= 8) s[i] = static_cast<char>(pos & 0xFF);
    return s;
}

int16_t CheckKeySpec(const KeySpec& key, int record_length) {
    if (key.segments.empty()) return Status::kInvalidKeyLength;
    for (const SegmentSpec& s : key.segments) {
        if (s.len < 1 || s.len > 255) return Status::kInvalidKeyLength;
        if (s.pos < 1 || s.pos - 1 + s.len > record_length) return Status::kInvalidKeyPosition;
        if ((s.type == kTypeInteger || s.type == kTypeUnsigned) && s.len > 8) {
            return Status::kInvalidKeyLength;
        }
        if (s.type == kTypeFloat && !IsFloat(s)) return Status::kInvalidKeyLength;
    }
    return Status::kOk;
}

}  // namespace ctb::recordmgr
