// jpeg_writer: writes JPEG files for tests with libjpeg's compressor.
//
// Tests generate every image they decode: from RGB or grayscale pixels, in
// the colour spaces the texture loader meets (YCbCr, grayscale, CMYK with or
// without an Adobe marker, YCCK), baseline or progressive, with a chosen
// quality and an optional explicit scan script. Failure: the functions return
// false and store libjpeg's message in *error; they never exit the process.
// The caller owns the bytes or file written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Pixels as given to the writer: rows top-down, tightly packed, Channels
// bytes per pixel (1 = gray, 3 = red, green, blue).
struct TTestImage {
    int Width = 0;
    int Height = 0;
    int Channels = 3;
    std::vector<uint8_t> Pixels;

    TTestImage() = default;
    TTestImage(int width, int height, int channels);
    uint8_t* At(int x, int y) { return Pixels.data() + (size_t(y) * Width + x) * Channels; }
    const uint8_t* At(int x, int y) const {
        return Pixels.data() + (size_t(y) * Width + x) * Channels;
    }
    // Sets one pixel; gray images take only the red value.
    void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b);
};

// How the file stores its colour.
enum class TJpegColour {
    YCbCr,     // the usual colour JPEG (with a JFIF marker)
    Grayscale, // one component; RGB input is converted
    CmykAdobe, // four components, Adobe marker, inverted values as Adobe stores them
    CmykPlain, // four components, no Adobe marker, plain ink values
    YcckAdobe, // Adobe's YCCK transform of the inverted CMYK values
};

// One scan of an explicit scan script (see libjpeg's jpeg_scan_info).
struct TJpegScan {
    int ComponentCount = 1;
    int Components[4] = {0, 0, 0, 0};
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

struct TJpegWriteOptions {
    int Quality = 100;
    TJpegColour Colour = TJpegColour::YCbCr;
    // Every component at full resolution (no chroma subsampling).
    bool FullResolutionChroma = true;
    // libjpeg's standard progressive script.
    bool Progressive = false;
    // When not empty, this script replaces the default or progressive one.
    std::vector<TJpegScan> ScanScript;
};

bool WriteJpegToMemory(const TTestImage& image, const TJpegWriteOptions& options,
                       std::vector<uint8_t>& jpeg, std::string* error = nullptr);
bool WriteJpegToFile(const std::string& path, const TTestImage& image,
                     const TJpegWriteOptions& options, std::string* error = nullptr);

// Writes raw bytes (damaged files, non-JPEG data) to path.
bool WriteBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes);
