// jpeg_decoder: libjpeg's decompressor behind a failure-safe interface.
//
// libjpeg reports fatal errors through error_exit, which must not return. Ours
// records the message and longjmps back to RunDecode. Only plain data is live
// across that jump: the decompressor, the error manager and the progress
// monitor sit in a TDecodeState owned by DecodeJpegMemory's frame, and the
// functions between the setjmp and the libjpeg calls hold no objects with
// destructors. The output vector is resized by a helper that turns
// std::bad_alloc into an ordinary failure before any jump can cross it.

#include "jpeg_decoder.h"

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace {

constexpr size_t ReasonLength = JMSG_LENGTH_MAX + 128;

struct TDecodeState {
    jpeg_decompress_struct Cinfo;
    jpeg_error_mgr ErrorMgr;
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    char Reason[ReasonLength];
    std::vector<uint8_t> Pixels;
    int Width;
    int Height;
};

TDecodeState& StateOf(j_common_ptr cinfo) {
    return *static_cast<TDecodeState*>(cinfo->client_data);
}

[[noreturn]] void Fail(TDecodeState& state) {
    std::longjmp(state.Jump, 1);
}

[[noreturn]] [[gnu::format(printf, 2, 3)]] void FailWith(TDecodeState& state, const char* format,
                                                         ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(state.Reason, sizeof state.Reason, format, args);
    va_end(args);
    Fail(state);
}

// Fatal libjpeg errors: keep the text, leave libjpeg.
[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
    TDecodeState& state = StateOf(cinfo);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    std::snprintf(state.Reason, sizeof state.Reason, "JPEG error: %s", message);
    Fail(state);
}

// Level -1 is a warning about corrupt data: such a file is not loadable.
// Levels 0 and above are trace messages and are ignored.
void OnEmitMessage(j_common_ptr cinfo, int msgLevel) {
    if (msgLevel >= 0) return;
    TDecodeState& state = StateOf(cinfo);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    std::snprintf(state.Reason, sizeof state.Reason, "JPEG warning: %s", message);
    Fail(state);
}

// Called between input passes; a progressive file can carry a huge number of
// tiny scans, each of which costs a pass over the whole coefficient buffer.
void OnProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const auto* dinfo = reinterpret_cast<const jpeg_decompress_struct*>(cinfo);
    if (dinfo->input_scan_number > MaxJpegScans) {
        FailWith(StateOf(cinfo), "JPEG file has more than %d scans", MaxJpegScans);
    }
}

bool AllocatePixels(TDecodeState& state, size_t bytes) noexcept {
    try {
        state.Pixels.resize(bytes);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Stored CMYK bytes -> blue, green, red. Files with an Adobe marker store
// inverted inks (255 = no ink), others store the inks themselves.
void CmykRowToBgr(const JSAMPLE* cmyk, uint8_t* bgr, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        bgr[0] = static_cast<uint8_t>((y * k + 127) / 255);
        bgr[1] = static_cast<uint8_t>((m * k + 127) / 255);
        bgr[2] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

// Everything between jpeg_create_decompress and the last scanline. Any libjpeg
// error longjmps out of here; no local object has a destructor.
void DecodeBody(TDecodeState& state, const uint8_t* data, size_t size) {
    j_decompress_ptr cinfo = &state.Cinfo;
    jpeg_create_decompress(cinfo);
    state.Progress.progress_monitor = OnProgress;
    cinfo->progress = &state.Progress;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));

    jpeg_read_header(cinfo, TRUE);

    bool cmyk = false;
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo->out_color_space = JCS_EXT_BGR;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo->out_color_space = JCS_CMYK;
        cmyk = true;
        break;
    default:
        FailWith(state, "unsupported JPEG colour space (%d components)", cinfo->num_components);
    }

    const uint64_t width = cinfo->image_width;
    const uint64_t height = cinfo->image_height;
    if (width == 0 || height == 0) FailWith(state, "JPEG image has no pixels");
    if (width * height * 3 > MaxDecodedImageBytes) {
        FailWith(state, "JPEG image of %llux%llu pixels is too large to decode",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
    }

    jpeg_start_decompress(cinfo);
    const int expectedComponents = cmyk ? 4 : 3;
    if (cinfo->output_width != width || cinfo->output_height != height ||
        cinfo->output_components != expectedComponents) {
        FailWith(state, "unexpected JPEG output layout");
    }

    const size_t rowBytes = static_cast<size_t>(width) * 3;
    if (!AllocatePixels(state, rowBytes * static_cast<size_t>(height))) {
        FailWith(state, "out of memory for a %llux%llu image",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
    }

    JSAMPARRAY cmykRow = nullptr;
    if (cmyk) {
        cmykRow = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                              cinfo->output_width * 4, 1);
    }
    const bool inverted = cinfo->saw_Adobe_marker;

    while (cinfo->output_scanline < cinfo->output_height) {
        // Image row r (0 = top) lands in buffer row height - 1 - r.
        const JDIMENSION row = cinfo->output_scanline;
        uint8_t* dest = state.Pixels.data() + (static_cast<size_t>(height) - 1 - row) * rowBytes;
        JSAMPROW target = cmyk ? cmykRow[0] : dest;
        if (jpeg_read_scanlines(cinfo, &target, 1) != 1) FailWith(state, "JPEG data ended early");
        if (cmyk) CmykRowToBgr(cmykRow[0], dest, cinfo->output_width, inverted);
    }

    jpeg_finish_decompress(cinfo);
    state.Width = static_cast<int>(width);
    state.Height = static_cast<int>(height);
}

// The one setjmp. State lives in the caller's frame, so nothing here needs to
// survive the jump except the reference itself, which is never modified.
bool RunDecode(TDecodeState& state, const uint8_t* data, size_t size) {
    if (setjmp(state.Jump) != 0) {
        jpeg_destroy_decompress(&state.Cinfo);
        return false;
    }
    DecodeBody(state, data, size);
    jpeg_destroy_decompress(&state.Cinfo);
    return true;
}

bool Refuse(TDecodedImage& image, std::string* error, const std::string& reason) {
    image = TDecodedImage{};
    if (error) *error = reason;
    return false;
}

bool DecodeMemory(const uint8_t* data, size_t size, TDecodedImage& image, std::string* error) {
    if (data == nullptr || size == 0) return Refuse(image, error, "empty JPEG data");
    if (size > MaxJpegFileBytes) return Refuse(image, error, "JPEG data is too large");

    // Value-initialised: a zeroed decompressor is safe to destroy at any point.
    TDecodeState state{};
    state.Cinfo.err = jpeg_std_error(&state.ErrorMgr);
    state.ErrorMgr.error_exit = OnErrorExit;
    state.ErrorMgr.emit_message = OnEmitMessage;
    state.Cinfo.client_data = &state;

    if (!RunDecode(state, data, size)) {
        return Refuse(image, error, state.Reason[0] ? state.Reason : "JPEG decoding failed");
    }
    image.Width = state.Width;
    image.Height = state.Height;
    image.Pixels = std::move(state.Pixels);
    return true;
}

bool DecodeFile(const std::string& path, TDecodedImage& image, std::string* error) {
    // Non-blocking, so that a named pipe cannot stall the open; the type is
    // checked right after.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Refuse(image, error, "cannot open '" + path + "': " + std::strerror(errno));
    }
    struct FdCloser {
        int Fd;
        ~FdCloser() { ::close(Fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return Refuse(image, error, "cannot read '" + path + "': " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) return Refuse(image, error, "'" + path + "' is not a file");
    if (info.st_size == 0) return Refuse(image, error, "'" + path + "' is empty");
    if (static_cast<uint64_t>(info.st_size) > MaxJpegFileBytes) {
        return Refuse(image, error, "'" + path + "' is larger than a JPEG file may be");
    }

    const size_t size = static_cast<size_t>(info.st_size);
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return Refuse(image, error, "out of memory reading '" + path + "'");
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return Refuse(image, error, "cannot read '" + path + "': " + std::strerror(errno));
        }
        if (got == 0) return Refuse(image, error, "'" + path + "' was cut short while reading");
        done += static_cast<size_t>(got);
    }

    std::string reason;
    if (!DecodeMemory(bytes.data(), bytes.size(), image, &reason)) {
        return Refuse(image, error, "'" + path + "': " + reason);
    }
    return true;
}

// Out of memory anywhere else (building a reason, say) is one more failure.
bool OutOfMemory(TDecodedImage& image, std::string* error) noexcept {
    image.Width = image.Height = 0;
    image.Pixels.clear();
    image.Pixels.shrink_to_fit();
    if (error) {
        try {
            *error = "out of memory";
        } catch (const std::bad_alloc&) {
            error->clear();
        }
    }
    return false;
}

// Runs decode(reason) on a fresh image; the error names file.
template <typename Decode>
std::optional<ModelFileError> Decoded(const std::string& file, TDecodedImage& image,
                                      Decode decode) {
    std::string reason;
    bool decoded = false;
    try {
        image = TDecodedImage{};
        decoded = decode(&reason);
    } catch (const std::bad_alloc&) {
        decoded = OutOfMemory(image, &reason);
    }
    if (decoded) return std::nullopt;
    return ModelFileError{file, 0, reason};
}

} // namespace

std::optional<ModelFileError> DecodeJpegMemory(const uint8_t* data, size_t size,
                                               TDecodedImage& image) {
    return Decoded({}, image,
                   [&](std::string* reason) { return DecodeMemory(data, size, image, reason); });
}

std::optional<ModelFileError> DecodeJpegFile(const std::string& path, TDecodedImage& image) {
    return Decoded(path, image,
                   [&](std::string* reason) { return DecodeFile(path, image, reason); });
}
