/*
 * Supplies a millisecond clock that a process-wide function pointer can replace, plus decimal text
 * of integers; GetTimeMs reads the pointer that SetTimeSource stores.
 */
#include "l_utils.h"

#include <chrono>

namespace {

TTimeSource TimeSource = nullptr;

} // namespace

int32_t GetTimeMs() {
    if (TimeSource != nullptr) return TimeSource();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
}

void SetTimeSource(TTimeSource source) {
    TimeSource = source;
}

std::string NumToStr(int32_t n) {
    return std::to_string(n);
}
