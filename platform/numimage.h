// Number images of the record format: little-endian two's complement integers and IEEE 754
// floating point, as the records of the archives hold them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ctb::platform {

std::string MKI(int16_t v);  // 2 bytes
std::string MKL(int32_t v);  // 4 bytes
std::string MKS(float v);    // 4 bytes
std::string MKD(double v);   // 8 bytes

// Readers take the first bytes of `s`; a shorter text is read as if padded with zero bytes.
int16_t CVI(std::string_view s);
int32_t CVL(std::string_view s);
float CVS(std::string_view s);
double CVD(std::string_view s);

// True when the text holds only blanks and zero bytes (an empty text too).
bool CSNull(std::string_view s);

}  // namespace ctb::platform
