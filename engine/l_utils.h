// l_utils: the millisecond clock and integer-to-text conversion.
#pragma once

#include <cstdint>
#include <string>

// Milliseconds from a monotonic clock, truncated toward zero and reduced to
// its low 32 bits (it wraps after about 49.7 days; compare with 32-bit
// differences).
int32_t GetTimeMs();

// Decimal digits of n, with a leading '-' for negative values, no padding.
std::string NumToStr(int32_t n);
