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
// A mesh block: its fixed part (the scrambled name, then the vertex, face and
// texture coordinate counts as 32-bit integers), then its arrays in this
// order: vertices, faces, texture coordinates, texture faces, frames.
inline constexpr int PmfMeshNameSize = 8;
inline constexpr int PmfMeshHeaderSize = PmfMeshNameSize + 3 * 4;
inline constexpr int PmfVertexSize = 12;  // x, y, z as 32-bit reals
inline constexpr int PmfFaceSize = 6;     // three 16-bit corner indices (faces and texture faces)
inline constexpr int PmfTexCoordSize = 8; // u, v as 32-bit reals
inline constexpr int PmfFrameSize = 28;   // position x, y, z, then rotation x, y, z, w
// Bytes of a mesh block's arrays, after its fixed part.
constexpr uint64_t PmfMeshArraysSize(int32_t vertexCount, int32_t faceCount, int32_t texCoordCount,
                                     int32_t frameCount) {
    return PmfVertexSize * uint64_t(uint32_t(vertexCount)) +
           2 * PmfFaceSize * uint64_t(uint32_t(faceCount)) +
           PmfTexCoordSize * uint64_t(uint32_t(texCoordCount)) +
           PmfFrameSize * uint64_t(uint32_t(frameCount));
}

// Fixed increment of the name key between successive name bytes. Part of the
// file format: every reader and writer uses the same value.
inline constexpr uint8_t NameKeyStep = 37;
// Range of the starting key drawn for each file.
inline constexpr int MinNameKey = 10;
inline constexpr int MaxNameKey = 254;

// The current value of the name key (of the calling thread).
extern thread_local uint8_t NameKey;

// Bytes 'A'..'Z' get 32 added, every other byte is unchanged.
constexpr char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
// LowerAscii of every byte; same length.
std::string LowerCaseAscii(const std::string& text);

// Draws a starting key uniformly from MinNameKey..MaxNameKey from the calling
// thread's generator, seeded from the clock on first use. Does not change
// NameKey.
uint8_t NewNameKey();

// NameKey := (NameKey + NameKeyStep) mod 256; returns the new NameKey.
uint8_t NextNameKey();
