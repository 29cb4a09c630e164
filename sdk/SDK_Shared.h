// SDK_Shared: declarations shared with the game's own code: the binary model
// format's constants and the name-key helpers that scramble mesh names.
//
// Standard library only. The name key is module state (NameKey), one per
// thread, so files can be written on several threads at once.
#pragma once

#include <cstdint>
#include <string>

// Magic bytes at the start of a binary model file (no terminator).
inline constexpr char PmfMagic[4] = {'P', 'M', 'F', '1'};
// Bytes before the first mesh block: magic, key byte, three counts.
inline constexpr int PmfHeaderSize = 17;
// Fixed increment of the name key between successive name bytes. Part of the
// file format: every reader and writer uses the same value.
inline constexpr uint8_t NameKeyStep = 37;
// Range of the starting key drawn for each file.
inline constexpr int MinNameKey = 10;
inline constexpr int MaxNameKey = 254;

// The current value of the name key (of the calling thread).
extern thread_local uint8_t NameKey;

// Same length; bytes 'A'..'Z' get 32 added, every other byte is unchanged.
std::string LowerCaseAscii(const std::string& text);

// Draws a starting key uniformly from MinNameKey..MaxNameKey from the calling
// thread's generator, seeded from the clock on first use. Does not change
// NameKey.
uint8_t NewNameKey();

// NameKey := (NameKey + NameKeyStep) mod 256; returns the new NameKey.
uint8_t NextNameKey();
