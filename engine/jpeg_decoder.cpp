// jpeg_decoder: libjpeg's decompressor behind a failure-safe interface.
//
// libjpeg reports fatal errors through error_exit, which must not return. Ours
// records the message and longjmps back to RunDecode (RunHeader for a header
// read). Only plain data is live across that jump: the decompressor, the
// error manager, the progress monitor and the file source sit in a
// TDecodeState owned by the frame of DecodeMemory or ReadHeaderOfFile, and
// the functions between the setjmp and the libjpeg calls (the file source's
// callbacks among them) hold no objects with destructors. The output vector
// is resized by a helper that turns std::bad_alloc into an ordinary failure
// before any jump can cross it.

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

#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr size_t ReasonLength = JMSG_LENGTH_MAX + 128;

// Bytes read from a file at a time when only its header is wanted.
constexpr size_t HeaderChunkBytes = 4096;

struct TDecodeState {
    jpeg_decompress_struct Cinfo;
    jpeg_error_mgr ErrorMgr;
    jpeg_progress_mgr Progress;
    std::jmp_buf Jump;
    char Reason[ReasonLength];
    std::vector<uint8_t> Pixels;
    int Width;
    int Height;
    // The file source of a header read.
    jpeg_source_mgr Source;
    int Fd;
    JOCTET Chunk[HeaderChunkBytes];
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

// What the header read by jpeg_read_header allows: the output colour space
// (true for CMYK output), a size with pixels and within the decoded-size
// limit. Fails (longjmps) otherwise.
bool CheckHeader(TDecodeState& state) {
    j_decompress_ptr cinfo = &state.Cinfo;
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
    return cmyk;
}

// The output dimensions (set by jpeg_start_decompress or
// jpeg_calc_output_dimensions) are the image's, in the expected components.
void CheckOutputLayout(TDecodeState& state, bool cmyk) {
    const j_decompress_ptr cinfo = &state.Cinfo;
    const int expectedComponents = cmyk ? 4 : 3;
    if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height ||
        cinfo->output_components != expectedComponents) {
        FailWith(state, "unexpected JPEG output layout");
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
    const bool cmyk = CheckHeader(state);
    const uint64_t width = cinfo->image_width;
    const uint64_t height = cinfo->image_height;

    jpeg_start_decompress(cinfo);
    CheckOutputLayout(state, cmyk);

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

// A source that reads the file a chunk at a time, so that a header read
// touches only the bytes of the header. At the end of the file it gives an
// end-of-image marker and warns, as libjpeg's own sources do (the warning
// fails the read).
void InitFileSource(j_decompress_ptr) {}

boolean FillFromFile(j_decompress_ptr cinfo) {
    TDecodeState& state = StateOf(reinterpret_cast<j_common_ptr>(cinfo));
    ssize_t got;
    do {
        got = ::read(state.Fd, state.Chunk, sizeof state.Chunk);
    } while (got < 0 && errno == EINTR);
    if (got < 0) FailWith(state, "cannot read the file: %s", std::strerror(errno));
    if (got == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        state.Chunk[0] = 0xFF;
        state.Chunk[1] = JPEG_EOI;
        got = 2;
    }
    state.Source.next_input_byte = state.Chunk;
    state.Source.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

void SkipInFile(j_decompress_ptr cinfo, long count) {
    jpeg_source_mgr& source = *cinfo->src;
    while (count > static_cast<long>(source.bytes_in_buffer)) {
        count -= static_cast<long>(source.bytes_in_buffer);
        source.bytes_in_buffer = 0;
        FillFromFile(cinfo);
    }
    if (count > 0) {
        source.next_input_byte += count;
        source.bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void TermFileSource(j_decompress_ptr) {}

// jpeg_read_header and the checks of a decode that need no pixel: the
// markers up to the first scan. Fails (longjmps) as DecodeBody does.
void HeaderBody(TDecodeState& state) {
    j_decompress_ptr cinfo = &state.Cinfo;
    jpeg_create_decompress(cinfo);
    state.Source.init_source = InitFileSource;
    state.Source.fill_input_buffer = FillFromFile;
    state.Source.skip_input_data = SkipInFile;
    state.Source.resync_to_restart = jpeg_resync_to_restart;
    state.Source.term_source = TermFileSource;
    state.Source.bytes_in_buffer = 0;
    state.Source.next_input_byte = nullptr;
    cinfo->src = &state.Source;

    jpeg_read_header(cinfo, TRUE);
    const bool cmyk = CheckHeader(state);
    jpeg_calc_output_dimensions(cinfo);
    CheckOutputLayout(state, cmyk);
    state.Width = static_cast<int>(cinfo->image_width);
    state.Height = static_cast<int>(cinfo->image_height);
}

// The one setjmp of each kind of run. State lives in the caller's frame, so
// nothing here needs to survive the jump except the reference itself, which
// is never modified.
bool RunDecode(TDecodeState& state, const uint8_t* data, size_t size) {
    if (setjmp(state.Jump) != 0) {
        jpeg_destroy_decompress(&state.Cinfo);
        return false;
    }
    DecodeBody(state, data, size);
    jpeg_destroy_decompress(&state.Cinfo);
    return true;
}

bool RunHeader(TDecodeState& state) {
    if (setjmp(state.Jump) != 0) {
        jpeg_destroy_decompress(&state.Cinfo);
        return false;
    }
    HeaderBody(state);
    jpeg_destroy_decompress(&state.Cinfo);
    return true;
}

bool Refuse(TDecodedImage& image, std::string* error, const std::string& reason) {
    image = TDecodedImage{};
    if (error) *error = reason;
    return false;
}

// Value-initialised first: a zeroed decompressor is safe to destroy at any
// point.
void Prepare(TDecodeState& state) {
    state.Cinfo.err = jpeg_std_error(&state.ErrorMgr);
    state.ErrorMgr.error_exit = OnErrorExit;
    state.ErrorMgr.emit_message = OnEmitMessage;
    state.Cinfo.client_data = &state;
    state.Fd = -1;
}

bool DecodeMemory(const uint8_t* data, size_t size, TDecodedImage& image, std::string* error) {
    if (data == nullptr || size == 0) return Refuse(image, error, "empty JPEG data");
    if (size > MaxJpegFileBytes) return Refuse(image, error, "JPEG data is too large");

    TDecodeState state{};
    Prepare(state);
    if (!RunDecode(state, data, size)) {
        return Refuse(image, error, state.Reason[0] ? state.Reason : "JPEG decoding failed");
    }
    image.Width = state.Width;
    image.Height = state.Height;
    image.Pixels = std::move(state.Pixels);
    return true;
}

struct FdCloser {
    int Fd = -1;
    ~FdCloser() {
        if (Fd >= 0) ::close(Fd);
    }
};

// Opens a JPEG file for reading: a regular file, not empty, within
// MaxJpegFileBytes. On failure stores the reason and returns false.
bool OpenJpegFile(const std::string& path, FdCloser& file, size_t& size, std::string& reason) {
    // Non-blocking, so that a named pipe cannot stall the open; the type is
    // checked right after.
    file.Fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.Fd < 0) {
        reason = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(file.Fd, &info) != 0) {
        reason = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = "'" + path + "' is not a file";
        return false;
    }
    if (info.st_size == 0) {
        reason = "'" + path + "' is empty";
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > MaxJpegFileBytes) {
        reason = "'" + path + "' is larger than a JPEG file may be";
        return false;
    }
    size = static_cast<size_t>(info.st_size);
    return true;
}

bool DecodeFile(const std::string& path, TDecodedImage& image, std::string* error) {
    FdCloser closer;
    size_t size = 0;
    std::string openReason;
    if (!OpenJpegFile(path, closer, size, openReason)) return Refuse(image, error, openReason);
    const int fd = closer.Fd;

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

bool ReadHeaderOfFile(const std::string& path, TJpegHeader& header, std::string* error) {
    header = TJpegHeader{};
    FdCloser closer;
    size_t size = 0;
    std::string reason;
    if (!OpenJpegFile(path, closer, size, reason)) {
        if (error) *error = reason;
        return false;
    }
    TDecodeState state{};
    Prepare(state);
    state.Fd = closer.Fd;
    if (!RunHeader(state)) {
        if (error)
            *error = "'" + path + "': " + (state.Reason[0] ? state.Reason : "JPEG decoding failed");
        return false;
    }
    header.Width = state.Width;
    header.Height = state.Height;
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

std::optional<ModelFileError> ReadJpegFileHeader(const std::string& path, TJpegHeader& header) {
    TDecodedImage unused;
    const std::optional<ModelFileError> error = Decoded(
        path, unused, [&](std::string* reason) { return ReadHeaderOfFile(path, header, reason); });
    if (error) header = TJpegHeader{};
    return error;
}
