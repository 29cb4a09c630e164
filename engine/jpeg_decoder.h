// jpeg_decoder: turns a JPEG file into 24-bit blue-green-red pixel rows.
//
// Pure decoding, no GL. Safe on any input: a corrupt, truncated, empty or
// non-JPEG file is reported as a failure with a reason; the process never
// exits and nothing leaks. Policies:
// - Any warning from the decoder about corrupt data (a truncated scan,
//   bad Huffman data, ...) makes the file not loadable: a texture that is
//   partly grey is a broken asset, not a picture.
// - Grayscale files come out as blue-green-red with equal channels.
// - CMYK and YCCK files are converted to blue-green-red (inverted values when
//   the file carries an Adobe marker, as such files do).
// - Images whose decoded buffer would exceed MaxDecodedImageBytes, and files
//   larger than MaxJpegFileBytes, are refused before anything is allocated
//   for them. Progressive files with more than MaxJpegScans scans are refused.
#pragma once

#include "ModelFileError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr size_t MaxDecodedImageBytes = size_t{256} << 20;
inline constexpr size_t MaxJpegFileBytes = size_t{256} << 20;
inline constexpr int MaxJpegScans = 1000;

struct TDecodedImage {
    int Width = 0;
    int Height = 0;
    // Width * Height * 3 bytes: rows bottom-up (the image's bottom row first),
    // tightly packed, each pixel blue, green, red.
    std::vector<uint8_t> Pixels;
};

// What a JPEG file's header says: its size in pixels.
struct TJpegHeader {
    int Width = 0;
    int Height = 0;
};

// On success fills image and returns nothing. On failure leaves image empty
// and returns the error: the path (empty for memory) and a one-line reason,
// which names the file itself ("'a.jpg' is empty"); no line or offset.
std::optional<ModelFileError> DecodeJpegMemory(const uint8_t* data, size_t size,
                                               TDecodedImage& image);
std::optional<ModelFileError> DecodeJpegFile(const std::string& path, TDecodedImage& image);

// Reads the file's markers up to its first scan, and no further: the bytes
// read and the time taken do not grow with the image. On success fills header
// and returns nothing. Fails as DecodeJpegFile does, with the same error (path
// and reason), for every fault the header shows: a missing, non-regular,
// empty or oversized file, a file that is not a JPEG or ends inside its
// header, an unsupported precision or colour space, an image without pixels
// or too large to decode. Faults in the scans (corrupt or missing data, too
// many scans) are not seen. On failure header is zero.
std::optional<ModelFileError> ReadJpegFileHeader(const std::string& path, TJpegHeader& header);
