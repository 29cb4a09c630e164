#include "ModelTexture.h"

#include "FilePaths.h"
#include "MappedFile.h"
#include "SDK_Shared.h"
#include "gl_hooks.h"
#include "l_model.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string ExpectedTextureName(const std::string& modelPath) {
    const std::string base = FileNameOf(modelPath);
    return base.substr(0, base.size() >= 3 ? base.size() - 3 : 0) + "jpg";
}

std::string FindModelTexture(const std::string& modelPath) {
    const std::string textureName = ExpectedTextureName(modelPath);
    const std::string directory = DirectoryOf(modelPath);
    const std::string exact = PathInFolder(directory, textureName);
    if (IsRegularFile(exact)) return exact;

    std::vector<std::string> matches;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (EqualIgnoringAsciiCase(name, textureName)) matches.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(matches.begin(), matches.end());
    for (const std::string& name : matches) {
        const std::string candidate = PathInFolder(directory, name);
        if (IsRegularFile(candidate)) return candidate;
    }
    return {};
}

uint32_t LoadModelTexture(const std::string& modelPath, const TextureLoader& loadTexture) {
    if (!loadTexture) return 0;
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
        model.Anims.clear();
        error = ModelFileError{path, 0, FileChangedReason};
    }
    if (error) {
        if (texture != 0 && loadTexture.Free) loadTexture.Free(texture);
        return error;
    }
    model.Texture = texture;
    return std::nullopt;
}
