#include "ModelTexture.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace {

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string FindModelTexture(const std::string& modelPath) {
    const std::string base = BaseName(modelPath);
    const std::string textureName = base.substr(0, base.size() >= 3 ? base.size() - 3 : 0) + "jpg";
    const std::string directory = DirectoryOf(modelPath);
    const std::string exact = (directory == "/" ? "/" : directory + "/") + textureName;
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
        const std::string candidate = (directory == "/" ? "/" : directory + "/") + name;
        if (IsRegularFile(candidate)) return candidate;
    }
    return {};
}

uint32_t LoadModelTexture(const std::string& modelPath, const TextureLoader& loadTexture) {
    if (!loadTexture) return 0;
    try {
        const std::string texturePath = FindModelTexture(modelPath);
        return texturePath.empty() ? 0 : loadTexture(texturePath);
    } catch (const std::exception&) {
        return 0;
    }
}
