/*
 * Writes and reads fixed-size little-endian byte images of integers and floats, whatever the
 * host's byte order.
 */
#include "platform/numimage.h"

#include <bit>
#include <cstring>

namespace ctb::platform {
namespace {

template <typename U>
std::string Image(U bits) {
    std::string out(sizeof(U), '\0');
    // Byte i holds bits 8i to 8i+7: MKI(-2) is 0xFFFE, written as FE FF.
    for (size_t i = 0; i < sizeof(U); ++i) out[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    return out;
}

template <typename U>
U Bits(std::string_view s) {
    U v = 0;
    for (size_t i = 0; i < sizeof(U) && i < s.size(); ++i)
        v |= static_cast<U>(static_cast<unsigned char>(s[i])) << (8 * i);
    return v;
}

}  // namespace

std::string MKI(int16_t v) {
    return Image(static_cast<uint16_t>(v));
}
std::string MKL(int32_t v) {
    return Image(static_cast<uint32_t>(v));
}
std::string MKS(float v) {
    return Image(std::bit_cast<uint32_t>(v));
}
std::string MKD(double v) {
    return Image(std::bit_cast<uint64_t>(v));
}

int16_t CVI(std::string_view s) {
    // The narrowing cast gives back two's complement: FE FF reads as 0xFFFE, which is -2.
    return static_cast<int16_t>(Bits<uint16_t>(s));
}
int32_t CVL(std::string_view s) {
    return static_cast<int32_t>(Bits<uint32_t>(s));
}
float CVS(std::string_view s) {
    return std::bit_cast<float>(Bits<uint32_t>(s));
}
double CVD(std::string_view s) {
    return std::bit_cast<double>(Bits<uint64_t>(s));
}

bool CSNull(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\0') return false;
    return true;
}

}  // namespace ctb::platform
