#include "SceneFiles.h"

#include "FilePaths.h"
#include "ModelFileError.h"
#include "SceneImport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// ---- TSceneStream

TSceneStream::~TSceneStream() {
    ::close(descriptor_);
}

size_t TSceneStream::Read(void* buffer, size_t size, size_t count) {
    if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
    const size_t wanted = size * count;
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(descriptor_, static_cast<char*>(buffer) + got, wanted - got,
                                  off_t(position_ + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    position_ += got;
    return got / size;
}

bool TSceneStream::ReadAt(uint64_t offset, size_t length, char* into) const {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(descriptor_, into + got, length - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

aiReturn TSceneStream::Seek(size_t offset, aiOrigin origin) {
    size_t to = 0;
    if (origin == aiOrigin_SET)
        to = offset;
    else if (origin == aiOrigin_CUR)
        to = position_ + offset;
    else if (origin == aiOrigin_END && offset <= size_)
        to = size_ - offset;
    else
        return aiReturn_FAILURE;
    if (to > size_) return aiReturn_FAILURE;
    position_ = to;
    return aiReturn_SUCCESS;
}

// ---- TSceneFiles

namespace {

// The real path of path (links resolved), or empty when it does not exist.
std::string RealPathOf(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

} // namespace

TSceneFiles::TSceneFiles(const std::string& scene, const std::vector<std::string>& folders,
                         SceneImportResult& result)
    : result_(result) {
    if (!scene.empty()) sceneReal_ = RealPathOf(scene);
    for (const std::string& folder : folders) {
        std::string real = RealPathOf(folder.empty() ? "." : folder);
        if (real.empty()) continue;
        if (real.back() != '/') real += '/';
        roots_.push_back(real);
    }
}

Assimp::IOStream* TSceneFiles::Open(const char* name, const char* mode) {
    if (!name || (mode && std::strpbrk(mode, "wa+"))) return nullptr;
    const std::string real = Admit(name);
    if (real.empty()) return nullptr;
    // Not blocking on a FIFO swapped in since the check; not following a
    // link put in its place either.
    const int descriptor = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) return nullptr;
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        Refuse(name, real, "not a regular file");
        return nullptr;
    }
    if (real != sceneReal_ && std::find(result_.FilesRead.begin(), result_.FilesRead.end(), real) ==
                                  result_.FilesRead.end())
        result_.FilesRead.push_back(real);
    return new TSceneStream(descriptor, size_t(info.st_size));
}

bool TSceneFiles::ComparePaths(const char* a, const char* b) const {
    const std::string ra = RealPathOf(a), rb = RealPathOf(b);
    return !ra.empty() && ra == rb;
}

std::string TSceneFiles::Admit(const std::string& name) const {
    const std::string real = RealPathOf(name);
    if (real.empty()) return {};
    struct stat info;
    // (A folder is no file to read: the library asks after some.)
    if (::stat(real.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
    const bool inside =
        real == sceneReal_ || std::any_of(roots_.begin(), roots_.end(), [&](const auto& root) {
            return real.compare(0, root.size(), root) == 0;
        });
    if (!inside) {
        Refuse(name, real, "outside the scene's folder");
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        Refuse(name, real, "not a regular file");
        return {};
    }
    return real;
}

std::string TSceneFiles::FindAnyCase(const std::string& path) const {
    if (!Admit(path).empty()) return path;
    std::vector<std::string> parts;
    for (size_t at = 0; at <= path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    std::string current = !path.empty() && path[0] == '/' ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            current = PathInFolder(current.empty() ? "." : current, "..");
            continue;
        }
        const bool last = i + 1 == parts.size();
        const std::string folder = current.empty() ? "." : current;
        std::string next;
        if (!MayList(folder))
            next = PathInFolder(current, part);
        else if (last)
            next = FindIgnoringCase(folder, part,
                                    [&](const std::string& p) { return !Admit(p).empty(); });
        else
            next = FindIgnoringCase(folder, part, [&](const std::string& p) {
                struct stat info;
                return ::stat(p.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && MayList(p);
            });
        if (next.empty()) return {};
        if (current.empty() && next.starts_with("./")) next = next.substr(2);
        current = next;
    }
    return Admit(current).empty() ? std::string() : current;
}

bool TSceneFiles::ReadWhole(const std::string& name, uint64_t limit, std::string& bytes,
                            std::string& reason, uint64_t readAtMost, uint64_t* fileSize) {
    std::unique_ptr<Assimp::IOStream> stream(Open(name.c_str(), "rb"));
    if (!stream) {
        reason = "cannot open " + VisibleName(name) + ": " + std::strerror(errno);
        return false;
    }
    if (stream->FileSize() > limit) {
        reason = VisibleName(name) + " is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    if (fileSize) *fileSize = stream->FileSize();
    bytes.resize(std::min<uint64_t>(stream->FileSize(), readAtMost));
    if (!bytes.empty() && stream->Read(bytes.data(), bytes.size(), 1) != 1) {
        reason = "cannot read " + VisibleName(name);
        return false;
    }
    return true;
}

bool TSceneFiles::MayList(const std::string& folder) const {
    std::string real = RealPathOf(folder);
    if (real.empty()) return false;
    if (real.back() != '/') real += '/';
    return std::any_of(roots_.begin(), roots_.end(), [&](const std::string& root) {
        return real.compare(0, root.size(), root) == 0 || root.compare(0, real.size(), real) == 0;
    });
}

void TSceneFiles::Refuse(const std::string& name, const std::string& real,
                         const std::string& why) const {
    for (const SceneRefusedFile& seen : result_.Refused)
        if (seen.RealPath == real) return;
    SceneRefusedFile refused;
    refused.Reference = name;
    refused.RealPath = real;
    refused.Why = why;
    const bool outside = why == "outside the scene's folder";
    if (outside) refused.AllowingRoot = DirectoryOf(real);
    result_.Refused.push_back(refused);
    std::string line = "the scene names " + VisibleName(name);
    if (real != name) line += " (" + VisibleName(real) + ")";
    line += ", " + why + "; not read";
    if (outside) line += " (--asset-root " + VisibleName(refused.AllowingRoot) + " allows it)";
    result_.Warnings.push_back(line);
}
