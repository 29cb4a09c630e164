/*
 * Opens a model by comparing its first bytes with PmfMagic and hands it to the binary reader or
 * the text import. A file that cannot be opened, or is shorter than the magic, goes to the text
 * path.
 */
#include "ModelFiles.h"

#include "SDK_Shared.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

ModelFormat DetectModelFormat(const std::string& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO; only the magic's bytes are read before
    // closing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ModelFormat::Text;
    char magic[sizeof PmfMagic];
    const ssize_t n = ::read(fd, magic, sizeof magic);
    ::close(fd);
    const bool binary =
        n == ssize_t(sizeof magic) && std::memcmp(magic, PmfMagic, sizeof magic) == 0;
    return binary ? ModelFormat::Binary : ModelFormat::Text;
}

std::optional<ModelFileError> OpenModelFile(TModel& model, const std::string& path,
                                            const TextureLoader& loadTexture, ModelFormat* format,
                                            BinaryModelFacts* facts) {
    const ModelFormat detected = DetectModelFormat(path);
    if (format) *format = detected;
    if (detected == ModelFormat::Binary)
        return ReadBinaryModelFile(model, path, loadTexture, facts);
    return ImportModelFile(model, path, loadTexture);
}
