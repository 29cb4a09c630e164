/*
 * Finds a model's texture beside its file and ties loading it to reading the model file.
 * ReadModelFileWithTexture is the shared path: it clears the model, maps the file and loads the
 * texture before parsing. It then either hands the texture to the model or gives it back through
 * the loader when the parse fails or the file changed meanwhile. The string_view overload only
 * wraps its parse to read the mapped bytes.
 */
#include "ModelTexture.h"

#include "FilePaths.h"
#include "MappedFile.h"
#include "SDK_Shared.h"
#include "gl_hooks.h"
#include "l_model.h"

#include <sys/stat.h>

namespace {

// Only regular files count, so a folder carrying the texture's name is never chosen.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string ExpectedTextureName(const std::string& modelPath) {
    const std::string base = FileNameOf(modelPath);
    // For example "tree.md2" gives "tree.jpg"; a name under three characters gives just "jpg".
    return base.substr(0, base.size() >= 3 ? base.size() - 3 : 0) + "jpg";
}

std::string FindModelTexture(const std::string& modelPath) {
    return FindIgnoringCase(DirectoryOf(modelPath), ExpectedTextureName(modelPath), IsRegularFile);
}

uint32_t LoadModelTexture(const std::string& modelPath, const TextureLoader& loadTexture) {
    if (!loadTexture) return 0;
    // Any exception from finding or loading counts as no texture, so a missing texture never fails
    // a read.
    try {
        const std::string texturePath = FindModelTexture(modelPath);
        return texturePath.empty() ? 0 : loadTexture.Load(texturePath);
    } catch (const std::exception&) {
        return 0;
    }
}

TextureLoader TextureCacheLoader() {
    return TextureLoader(
        [](const std::string& path) { return GlSide.LoadTexture ? GlSide.LoadTexture(path) : 0u; },
        [](uint32_t texture) { ReleaseTexture(texture); });
}

std::optional<ModelFileError> ReadModelFileWithTexture(
    TModel& model, const std::string& path, const TextureLoader& loadTexture,
    const std::function<std::optional<ModelFileError>(std::string_view bytes)>& parse) {
    return ReadModelFileWithTexture(model, path, loadTexture,
                                    [&](const MappedFile& file) { return parse(file.Bytes()); });
}

std::optional<ModelFileError> ReadModelFileWithTexture(
    TModel& model, const std::string& path, const TextureLoader& loadTexture,
    const std::function<std::optional<ModelFileError>(const MappedFile& file)>& parse) {
    model.Clear();
    MappedFile file;
    if (std::optional<ModelFileError> error = file.Open(path)) return error;
    const uint32_t texture = LoadModelTexture(path, loadTexture);
    std::optional<ModelFileError> error = parse(file);
    // Whatever the parse made of a file that changed under it is not the file.
    if (file.Changed()) {
        model.Clear();
        // Animations are cleared on their own here, besides Clear.
        model.Anims.clear();
        error = ModelFileError{path, 0, FileChangedReason};
    }
    if (error) {
        // Zero is never freed, and a loader without Free frees nothing.
        if (texture != 0 && loadTexture.Free) loadTexture.Free(texture);
        return error;
    }
    model.Texture = texture;
    return std::nullopt;
}
