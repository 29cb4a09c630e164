#include "l_utils.h"

#include <chrono>

int32_t GetTimeMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
}

std::string NumToStr(int32_t n) { return std::to_string(n); }
