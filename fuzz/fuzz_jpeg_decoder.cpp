// Fuzz entry point: the JPEG decoder. A success must describe a whole image.
#include "jpeg_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TDecodedImage image;
    if (const std::optional<ModelFileError> error = DecodeJpegMemory(data, size, image)) {
        if (error->Reason.empty() || !image.Pixels.empty()) std::abort();
        return 0;
    }
    if (image.Width <= 0 || image.Height <= 0 ||
        image.Pixels.size() != size_t(image.Width) * size_t(image.Height) * 3)
        std::abort();
    return 0;
}
