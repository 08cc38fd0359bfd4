/*
 * Encoded keys must compare bytewise in key order for each segment type, and decode back to the
 * record image, upper-cased where the segment is case-insensitive. Case-insensitive segments are
 * checked to fold through the code-page table, even across long segments. Multi-segment keys are
 * checked to order by their segment list and to zero-pad short records. CheckKeySpec must refuse
 * segment definitions that cannot fit or cannot hold their type.
 */
#include "recordmgr/keycodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/text.h"

namespace ctb::recordmgr {
namespace {

// Gives v's bytes as the host holds them in memory: on a little-endian host, Bytes<int16_t>(256)
// is the bytes 00 01.
template <typename T>
std::string Bytes(T v) {
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &v, sizeof(T));  // little-endian, as records hold numbers
    return s;
}

struct OrderCase {
    const char* name;
    SegmentSpec seg;
    std::vector<std::string> ascending;  // record images of the segment, in key order
};

// Segment fields run position (from 1), length, attribute, type. In the text case, plain byte
// order puts space below letters and capitals below small letters, so "AB " < "ABC" < "Ab " < "a
// ". In the case-insensitive case "abd" falls between "ABC" and "ABE" because it is folded.
std::vector<OrderCase> OrderCases() {
    return {
        {"int16",
         {1, 2, 0, 1},
         {Bytes<int16_t>(-32768), Bytes<int16_t>(-300), Bytes<int16_t>(-1), Bytes<int16_t>(0),
          Bytes<int16_t>(1), Bytes<int16_t>(256), Bytes<int16_t>(32767)}},
        {"int32",
         {1, 4, 0, 1},
         {Bytes<int32_t>(INT32_MIN), Bytes<int32_t>(-70000), Bytes<int32_t>(-1), Bytes<int32_t>(0),
          Bytes<int32_t>(65536), Bytes<int32_t>(INT32_MAX)}},
        {"float",
         {1, 4, 0, 2},
         {Bytes<float>(-1e10f), Bytes<float>(-2.5f), Bytes<float>(-0.25f), Bytes<float>(0.0f),
          Bytes<float>(0.25f), Bytes<float>(3.0f), Bytes<float>(1e10f)}},
        {"double",
         {1, 8, 0, 2},
         {Bytes<double>(-1e300), Bytes<double>(-1.5), Bytes<double>(-1e-9), Bytes<double>(0.0),
          Bytes<double>(1e-9), Bytes<double>(2.0), Bytes<double>(1e300)}},
        {"unsigned16",
         {1, 2, 0, 14},
         {Bytes<uint16_t>(0), Bytes<uint16_t>(1), Bytes<uint16_t>(255), Bytes<uint16_t>(256),
          Bytes<uint16_t>(65535)}},
        {"unsigned32",
         {1, 4, 0, 14},
         {Bytes<uint32_t>(0), Bytes<uint32_t>(255), Bytes<uint32_t>(65536),
          Bytes<uint32_t>(0xFFFFFFFFu)}},
        {"text", {1, 3, 0, 0}, {std::string("AB "), "ABC", "Ab ", "a  ", "b  "}},
        {"text99", {1, 2, 0, 99}, {std::string("\0\0", 2), "00", "09", "10"}},
        {"case-insensitive", {1, 3, 0x20, 0}, {"ABC", "abd", "ABE", "b  "}},
    };
}

// Each segment starts at byte 1 and spans the whole image, so EncodeKeyOfRecord and EncodeKeyValue
// must agree. Strictly rising encodings under std::string's bytewise comparison show that byte
// order is key order.
TEST(KeyCodec, EveryTypeSortsInKeyOrderAndDecodesBack) {
    for (const OrderCase& c : OrderCases()) {
        KeySpec key{{c.seg}, false};
        std::string previous;
        for (size_t i = 0; i < c.ascending.size(); ++i) {
            const std::string enc = EncodeKeyOfRecord(key, c.ascending[i]);
            ASSERT_EQ(enc.size(), static_cast<size_t>(c.seg.len)) << c.name;
            if (i > 0) {
                EXPECT_LT(previous, enc) << c.name << " item " << i;
            }
            previous = enc;
            // A case-insensitive segment keeps only the upper-cased form, so that is what decoding
            // gives back.
            const std::string expected =
                (c.seg.attr & 0x20) ? platform::Upper(c.ascending[i]) : c.ascending[i];
            EXPECT_EQ(DecodeKey(key, enc), expected) << c.name << " item " << i;
            EXPECT_EQ(EncodeKeyValue(key, c.ascending[i]), enc) << c.name;
        }
    }
}

TEST(KeyCodec, CaseInsensitiveSegmentsFoldWithTheCodePageTable) {
    KeySpec key{{{1, 4, 0x20, 0}, {5, 2, 0, 0}}, false};
    const std::string lower = platform::Utf8ToCp1252("àbcdxy");
    const std::string upper = platform::Utf8ToCp1252("ÀBCDxy");
    EXPECT_EQ(EncodeKeyOfRecord(key, lower), EncodeKeyOfRecord(key, upper));
    EXPECT_EQ(DecodeKey(key, EncodeKeyOfRecord(key, lower)), upper);
    // The second segment keeps its case.
    EXPECT_NE(EncodeKeyValue(key, "ABCDxy"), EncodeKeyValue(key, "ABCDXY"));
    // Every byte value, in a long segment (folded eight bytes at a time), and shifted by one
    // so that each value meets every place in a group of eight.
    for (int shift = 0; shift < 8; ++shift) {
        std::string all;
        // 255 bytes fill the segment, one value short of all 256: shift 0 leaves out 255, shift 3
        // leaves out 2.
        for (int b = 0; b < 255; ++b) all += static_cast<char>((b + shift) % 256);
        KeySpec wide{{{1, 255, 0x20, 0}}, false};
        EXPECT_EQ(EncodeKeyOfRecord(wide, all), platform::Upper(all)) << shift;
    }
}

TEST(KeyCodec, MultiSegmentKeysComparePerSegmentAndShortInputIsZeroPadded) {
    // Key: signed 2-byte at offset 3, then text at offset 1.
    KeySpec key{{{3, 2, 0, 1}, {1, 2, 0, 0}}, false};
    // Bytes 1-2 are text and bytes 3-4 the int16. The int segment is listed first, so -1 sorts a
    // before b although "ZZ" is above "AA".
    const std::string a = "ZZ" + Bytes<int16_t>(-1);
    const std::string b = "AA" + Bytes<int16_t>(0);
    EXPECT_LT(EncodeKeyOfRecord(key, a), EncodeKeyOfRecord(key, b));
    EXPECT_EQ(KeyLength(key), 4);
    // The one-byte record reads as zero-filled: its int segment becomes 0 and its text "A" then a
    // zero byte. That must equal the value laid out segment by segment in key order.
    EXPECT_EQ(EncodeKeyOfRecord(key, "A"), EncodeKeyValue(key, Bytes<int16_t>(0) + "A"));
}

TEST(KeyCodec, DefinitionsThatCannotWorkAreRefused) {
    struct Case {
        SegmentSpec seg;
        int16_t status;
    };
    // For a 10-byte record, a segment from byte 8 of length 4 would end at byte 11, and there is
    // no byte 0; both give 27. A zero length, type 2 in 3 bytes and type 1 in 9 bytes each give
    // 29.
    const Case cases[] = {{{1, 4, 0, 0}, 0},  {{8, 4, 0, 0}, 27}, {{0, 2, 0, 0}, 27},
                          {{1, 0, 0, 0}, 29}, {{1, 3, 0, 2}, 29}, {{1, 9, 0, 1}, 29}};
    for (const Case& c : cases) {
        EXPECT_EQ(CheckKeySpec(KeySpec{{c.seg}, false}, 10), c.status)
            << c.seg.pos << "/" << c.seg.len << "/" << c.seg.type;
    }
    // Attribute bit 1 lets the key take duplicates; 0x20 alone does not.
    EXPECT_TRUE(AllowsDuplicates(KeySpec{{{1, 2, 1, 0}}, false}));
    EXPECT_FALSE(AllowsDuplicates(KeySpec{{{1, 2, 0x20, 0}}, false}));
}

}  // namespace
}  // namespace ctb::recordmgr
