// l_utils: the millisecond clock and integer-to-text conversion.
#pragma once

#include <cstdint>
#include <string>

// Milliseconds from a monotonic clock, truncated toward zero and reduced to
// its low 32 bits (it wraps after about 49.7 days; compare with 32-bit
// differences). Reads the time source set by SetTimeSource when there is one.
int32_t GetTimeMs();

// Replaces the clock behind GetTimeMs (tests drive frame counting and
// animation with it); nullptr restores the monotonic clock.
using TTimeSource = int32_t (*)();
void SetTimeSource(TTimeSource source);

// Decimal digits of n, with a leading '-' for negative values, no padding.
std::string NumToStr(int32_t n);
