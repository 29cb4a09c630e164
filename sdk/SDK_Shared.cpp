/*
 * Lowercases ASCII text and keeps each thread's name key, drawn by NewNameKey and stepped by
 * NextNameKey.
 */
#include "SDK_Shared.h"

#include <chrono>
#include <functional>
#include <random>
#include <thread>

thread_local uint8_t NameKey = 0;

std::string LowerCaseAscii(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

uint8_t NewNameKey() {
    // Seeded once per thread, mixing the clock with a hash of the thread id.
    thread_local std::mt19937 generator(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count() ^
        static_cast<long long>(std::hash<std::thread::id>{}(std::this_thread::get_id()))));
    std::uniform_int_distribution<int> distribution(MinNameKey, MaxNameKey);
    return static_cast<uint8_t>(distribution(generator));
}

uint8_t NextNameKey() {
    // The cast wraps modulo 256, so 250 + 37 gives 31.
    NameKey = static_cast<uint8_t>(NameKey + NameKeyStep);
    return NameKey;
}
