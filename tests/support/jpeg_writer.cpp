// jpeg_writer: libjpeg compression into memory, with a longjmp error manager.

#include "jpeg_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include <stdlib.h>

#include <jpeglib.h>

// The size_t casts keep width * height * channels from overflowing int; the pixels start zeroed
// (black).
TTestImage::TTestImage(int width, int height, int channels)
    : Width(width), Height(height), Channels(channels),
      Pixels(size_t(width) * size_t(height) * size_t(channels)) {}

void TTestImage::Set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = At(x, y);
    p[0] = r;
    // A gray image has one byte per pixel, so writing g and b would spill into the next pixel.
    if (Channels >= 3) {
        p[1] = g;
        p[2] = b;
    }
}

namespace {

// Plain data only: it stays valid across the longjmp out of libjpeg.
struct TWriteState {
    jpeg_compress_struct Cinfo;
    jpeg_error_mgr ErrorMgr;
    std::jmp_buf Jump;
    char Reason[JMSG_LENGTH_MAX];
    unsigned char* Buffer;
    unsigned long BufferSize;
    const TTestImage* Image;
    const TJpegWriteOptions* Options;
    // Sized width * 4 by WriteJpegToMemory, enough for the widest layout (four CMYK bytes a
    // pixel).
    JSAMPLE* Row; // one input row, sized by the caller
};

// libjpeg calls error_exit on any fatal error and must not get control back; this formats its
// message into Reason and jumps to the setjmp in RunCompress instead of exiting the process.
[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
    auto* state = static_cast<TWriteState*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, state->Reason);
    std::longjmp(state->Jump, 1);
}

// Drops libjpeg's warnings and trace messages so tests print nothing.
void OnEmitMessage(j_common_ptr, int) {}

// One RGB pixel as stored CMYK bytes. The Adobe convention stores inverted
// inks: K' = max(R, G, B) and C' = R / K' (scaled), so that R = C' * K' / 255.
void RgbToStoredCmyk(const uint8_t* rgb, JSAMPLE* cmyk, bool inverted) {
    // Example: RGB (100, 200, 50) gives K' = 200 and C', M', Y' = (25600/200, 51100/200,
    // 12850/200) = 128, 255, 64; 128 * 200 / 255 is about 100, the red back. Black (k = 0) stores
    // 255, 255, 255, 0.
    const unsigned k = std::max({rgb[0], rgb[1], rgb[2]});
    for (int i = 0; i < 3; ++i) {
        cmyk[i] = k == 0 ? 255 : static_cast<JSAMPLE>(std::min(255u, (rgb[i] * 255u + k / 2) / k));
    }
    cmyk[3] = static_cast<JSAMPLE>(k);
    // Plain CMYK stores ink amounts, the complement of each inverted byte.
    if (!inverted) {
        for (int i = 0; i < 4; ++i)
            cmyk[i] = static_cast<JSAMPLE>(255 - cmyk[i]);
    }
}

// Input row y in the layout libjpeg was told about.
void FillRow(const TWriteState& state, int y, JSAMPLE* row) {
    const TTestImage& image = *state.Image;
    const TJpegColour colour = state.Options->Colour;
    // These three feed libjpeg four CMYK bytes a pixel; a gray source is repeated into R, G and B
    // first.
    const bool cmykInput = colour == TJpegColour::CmykAdobe || colour == TJpegColour::CmykPlain ||
                           colour == TJpegColour::YcckAdobe;
    for (int x = 0; x < image.Width; ++x) {
        const uint8_t* p = image.At(x, y);
        if (cmykInput) {
            uint8_t rgb[3] = {p[0], image.Channels >= 3 ? p[1] : p[0],
                              image.Channels >= 3 ? p[2] : p[0]};
            RgbToStoredCmyk(rgb, row + x * 4, colour != TJpegColour::CmykPlain);
        } else {
            for (int c = 0; c < image.Channels; ++c)
                row[x * image.Channels + c] = p[c];
        }
    }
}

void CompressBody(TWriteState& state) {
    j_compress_ptr cinfo = &state.Cinfo;
    const TTestImage& image = *state.Image;
    const TJpegWriteOptions& options = *state.Options;
    jpeg_create_compress(cinfo);
    // With Buffer null and BufferSize 0 (the state is zeroed), libjpeg allocates the output with
    // malloc and grows it; WriteJpegToMemory frees it.
    jpeg_mem_dest(cinfo, &state.Buffer, &state.BufferSize);

    const bool cmyk = options.Colour == TJpegColour::CmykAdobe ||
                      options.Colour == TJpegColour::CmykPlain ||
                      options.Colour == TJpegColour::YcckAdobe;
    cinfo->image_width = static_cast<JDIMENSION>(image.Width);
    cinfo->image_height = static_cast<JDIMENSION>(image.Height);
    // in_color_space describes the rows FillRow produces and must be set before jpeg_set_defaults,
    // which reads it.
    if (cmyk) {
        cinfo->input_components = 4;
        cinfo->in_color_space = JCS_CMYK;
    } else {
        cinfo->input_components = image.Channels;
        cinfo->in_color_space = image.Channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    }
    jpeg_set_defaults(cinfo);
    // jpeg_set_colorspace picks what the file stores and turns the Adobe marker on for CMYK and
    // YCCK, so the marker flags are set after it; for YcckAdobe libjpeg converts the CMYK rows
    // itself.
    switch (options.Colour) {
    case TJpegColour::YCbCr:
        jpeg_set_colorspace(cinfo, JCS_YCbCr);
        break;
    case TJpegColour::Grayscale:
        jpeg_set_colorspace(cinfo, JCS_GRAYSCALE);
        break;
    case TJpegColour::CmykAdobe:
        jpeg_set_colorspace(cinfo, JCS_CMYK);
        cinfo->write_Adobe_marker = TRUE;
        break;
    case TJpegColour::CmykPlain:
        jpeg_set_colorspace(cinfo, JCS_CMYK);
        cinfo->write_Adobe_marker = FALSE;
        break;
    case TJpegColour::YcckAdobe:
        jpeg_set_colorspace(cinfo, JCS_YCCK);
        cinfo->write_Adobe_marker = TRUE;
        break;
    }
    // TRUE keeps quantization values within baseline's 8-bit range.
    jpeg_set_quality(cinfo, options.Quality, TRUE);
    // The defaults sample chroma 2x2 in YCbCr; every factor 1 keeps all components at full size.
    if (options.FullResolutionChroma) {
        for (int i = 0; i < cinfo->num_components; ++i) {
            cinfo->comp_info[i].h_samp_factor = 1;
            cinfo->comp_info[i].v_samp_factor = 1;
        }
    }
    // Built from the colour space chosen above, so it must follow jpeg_set_colorspace.
    if (options.Progressive) jpeg_simple_progression(cinfo);
    if (!options.ScanScript.empty()) {
        const size_t count = options.ScanScript.size();
        // Allocated from libjpeg's permanent pool, released by jpeg_destroy_compress; libjpeg
        // checks the script in jpeg_start_compress and reports a bad one through OnErrorExit.
        auto* scans = static_cast<jpeg_scan_info*>(
            (*cinfo->mem->alloc_large)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT,
                                       count * sizeof(jpeg_scan_info)));
        for (size_t i = 0; i < count; ++i) {
            const TJpegScan& from = options.ScanScript[i];
            jpeg_scan_info& to = scans[i];
            to.comps_in_scan = from.ComponentCount;
            for (int c = 0; c < MAX_COMPS_IN_SCAN; ++c)
                to.component_index[c] = from.Components[c];
            to.Ss = from.Ss;
            to.Se = from.Se;
            to.Ah = from.Ah;
            to.Al = from.Al;
        }
        cinfo->scan_info = scans;
        cinfo->num_scans = static_cast<int>(count);
    }

    jpeg_start_compress(cinfo, TRUE);
    // Every row is converted into the one shared Row buffer just before it is written.
    while (cinfo->next_scanline < cinfo->image_height) {
        FillRow(state, static_cast<int>(cinfo->next_scanline), state.Row);
        JSAMPROW row = state.Row;
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
}

bool RunCompress(TWriteState& state) {
    // A longjmp from OnErrorExit lands here with 1; both paths destroy the compressor, but neither
    // frees the output buffer.
    if (setjmp(state.Jump) != 0) {
        jpeg_destroy_compress(&state.Cinfo);
        return false;
    }
    CompressBody(state);
    jpeg_destroy_compress(&state.Cinfo);
    return true;
}

} // namespace

bool WriteJpegToMemory(const TTestImage& image, const TJpegWriteOptions& options,
                       std::vector<uint8_t>& jpeg, std::string* error) {
    jpeg.clear();
    // These checks keep At and FillRow inside Pixels.
    const bool validChannels = image.Channels == 1 || image.Channels == 3;
    if (image.Width <= 0 || image.Height <= 0 || !validChannels ||
        image.Pixels.size() != size_t(image.Width) * image.Height * image.Channels) {
        if (error) *error = "invalid test image";
        return false;
    }

    std::vector<JSAMPLE> row(size_t(image.Width) * 4);
    TWriteState state{};
    // The error manager is installed before jpeg_create_compress, which can itself fail through
    // it.
    state.Cinfo.err = jpeg_std_error(&state.ErrorMgr);
    state.ErrorMgr.error_exit = OnErrorExit;
    state.ErrorMgr.emit_message = OnEmitMessage;
    state.Cinfo.client_data = &state;
    state.Image = &image;
    state.Options = &options;
    state.Row = row.data();

    const bool ok = RunCompress(state);
    if (ok) jpeg.assign(state.Buffer, state.Buffer + state.BufferSize);
    // Freed on success and failure alike; it is still null when compression failed before
    // jpeg_mem_dest.
    std::free(state.Buffer);
    // Reason is written only by OnErrorExit.
    if (!ok && error) *error = state.Reason;
    return ok;
}

bool WriteJpegToFile(const std::string& path, const TTestImage& image,
                     const TJpegWriteOptions& options, std::string* error) {
    std::vector<uint8_t> jpeg;
    if (!WriteJpegToMemory(image, options, jpeg, error)) return false;
    if (!WriteBytesToFile(path, jpeg)) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool WriteBytesToFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    // An empty vector still creates an empty file.
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose can fail when flushing buffered data, so its result counts too.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}
