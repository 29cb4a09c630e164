#include "SceneFiles.h"

#include "FilePaths.h"
#include "ModelFileError.h"
#include "SceneImport.h"

#include <linux/openat2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// ---- opening beneath a folder

namespace {

std::atomic<SceneFilesOpening> Opening{SceneFilesOpening::Kernel};
// Cleared once the kernel says it has no openat2 (ENOSYS; EPERM from a
// sandbox's system call filter that does not know it).
std::atomic<bool> KernelHasOpenat2{true};

// Links followed on the way to one file at most, as the kernel's lookup does.
constexpr int MaxLinksFollowed = 40;

constexpr int FileFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The kernel's confined lookup; -1 with errno ENOSYS or EPERM where there
// is none.
int OpenWithKernel(int folder, const std::string& path) {
    struct open_how how;
    std::memset(&how, 0, sizeof how);
    how.flags = FileFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long descriptor = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
        if (descriptor >= 0) return int(descriptor);
        // (EAGAIN: a rename meanwhile kept the kernel from making sure a ".."
        // stayed beneath; it asks to try again.)
        if ((errno != EAGAIN && errno != EINTR) || attempt == 8) return -1;
    }
}

// The same by hand: one component at a time from folder, never following a
// link by the kernel; a link is read and its target walked in its place,
// as long as it is relative and its ".." stay beneath folder.
int OpenByWalk(int folder, const std::string& path) {
    if (path.empty()) return errno = ENOENT, -1;
    if (path[0] == '/') return errno = EXDEV, -1;
    std::deque<std::string> parts;
    const auto pushFront = [&parts](const std::string& text) {
        std::vector<std::string> split;
        for (size_t at = 0; at <= text.size();) {
            const size_t slash = std::min(text.find('/', at), text.size());
            split.push_back(text.substr(at, slash - at));
            at = slash + 1;
        }
        parts.insert(parts.begin(), split.begin(), split.end());
    };
    pushFront(path);
    std::vector<int> below; // the folders walked into, innermost last (folder not among them)
    const auto fail = [&below](int error) {
        for (int descriptor : below)
            ::close(descriptor);
        errno = error;
        return -1;
    };
    int links = 0;
    while (!parts.empty()) {
        const std::string part = parts.front();
        parts.pop_front();
        // (Trailing slashes and "." name the folder itself.)
        const bool last = std::none_of(parts.begin(), parts.end(),
                                       [](const std::string& p) { return !p.empty() && p != "."; });
        if (part.empty() || part == ".") {
            if (last) return fail(EISDIR);
            continue;
        }
        const int at = below.empty() ? folder : below.back();
        if (part == "..") {
            if (below.empty()) return fail(EXDEV);
            ::close(below.back());
            below.pop_back();
            if (last) return fail(EISDIR);
            continue;
        }
        const bool folderNext = !parts.empty(); // (a folder wanted: more follows)
        const int descriptor =
            folderNext ? ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                       : ::openat(at, part.c_str(), FileFlags | O_NOFOLLOW);
        if (descriptor >= 0) {
            if (last && !folderNext) {
                for (int open : below)
                    ::close(open);
                return descriptor;
            }
            below.push_back(descriptor);
            if (last) return fail(EISDIR);
            continue;
        }
        // A link (O_NOFOLLOW: ELOOP for a file, ENOTDIR for a folder's O_PATH)?
        const int error = errno;
        if (error != ELOOP && error != ENOTDIR) return fail(error);
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(at, part.c_str(), target, sizeof target);
        if (length < 0) return fail(error); // no link: a file where a folder was wanted
        if (length == 0 || size_t(length) == sizeof target) return fail(ENOENT);
        if (++links > MaxLinksFollowed) return fail(ELOOP);
        if (target[0] == '/') return fail(EXDEV);
        pushFront(std::string(target, size_t(length)));
    }
    return fail(EISDIR);
}

} // namespace

void SetSceneFilesOpening(SceneFilesOpening opening) {
    Opening = opening;
}

int OpenBeneath(int folder, const std::string& path) {
    if (Opening == SceneFilesOpening::Kernel && KernelHasOpenat2) {
        const int descriptor = OpenWithKernel(folder, path);
        if (descriptor >= 0 || (errno != ENOSYS && errno != EPERM)) return descriptor;
        KernelHasOpenat2 = false;
    }
    return OpenByWalk(folder, path);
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

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

TSceneFiles::TSceneFiles(const std::string& scene, const std::vector<std::string>& folders,
                         SceneImportResult& result)
    : result_(result) {
    if (!scene.empty()) {
        sceneReal_ = RealPathOf(scene);
        struct stat info;
        if (!sceneReal_.empty() && ::stat(sceneReal_.c_str(), &info) == 0)
            sceneDevice_ = info.st_dev, sceneInode_ = info.st_ino;
        else
            sceneReal_.clear();
    }
    for (const std::string& folder : folders) {
        // Held open as found; its real path must be the same folder.
        const std::string given = folder.empty() ? "." : folder;
        const int descriptor = ::open(given.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) continue;
        std::string real = RealPathOf(given);
        struct stat held, found;
        if (real.empty() || ::fstat(descriptor, &held) != 0 || ::stat(real.c_str(), &found) != 0 ||
            !SameFile(held, found)) {
            ::close(descriptor);
            continue;
        }
        if (real.back() != '/') real += '/';
        roots_.push_back({real, descriptor});
    }
}

TSceneFiles::~TSceneFiles() {
    for (const TRoot& root : roots_)
        ::close(root.Descriptor);
}

int TSceneFiles::OpenAdmitted(const std::string& real) const {
    for (const TRoot& root : roots_)
        if (real.compare(0, root.Real.size(), root.Real) == 0)
            return OpenBeneath(root.Descriptor, real.substr(root.Real.size()));
    // The scene itself outside every folder: by its path, as given.
    if (real == sceneReal_) return ::open(real.c_str(), FileFlags | O_NOFOLLOW);
    errno = EACCES;
    return -1;
}

Assimp::IOStream* TSceneFiles::Open(const char* name, const char* mode) {
    if (!name || (mode && std::strpbrk(mode, "wa+"))) return nullptr;
    const std::string real = Admit(name);
    if (real.empty()) return nullptr;
    // Beneath the folder it was found in, whatever has changed since: a
    // folder on the way swapped for a link out is not followed, a FIFO
    // swapped in does not block.
    const int descriptor = OpenAdmitted(real);
    if (descriptor < 0) {
        const int error = errno;
        if (error == EXDEV || error == ELOOP) {
            // Where it leads now (or where it was found, when it is gone).
            const std::string now = RealPathOf(name);
            Refuse(name, now.empty() ? real : now, "outside the scene's folder");
        }
        errno = error;
        return nullptr;
    }
    struct stat info;
    const bool isScene = real == sceneReal_;
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        Refuse(name, real, "not a regular file");
        errno = EACCES;
        return nullptr;
    }
    // The scene is the file that was given, not one put in its place since.
    if (isScene && (info.st_dev != sceneDevice_ || info.st_ino != sceneInode_)) {
        ::close(descriptor);
        errno = ENOENT;
        return nullptr;
    }
    if (!isScene && std::find(result_.FilesRead.begin(), result_.FilesRead.end(), real) ==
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
        real == sceneReal_ || std::any_of(roots_.begin(), roots_.end(), [&](const TRoot& root) {
            return real.compare(0, root.Real.size(), root.Real) == 0;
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
    return std::any_of(roots_.begin(), roots_.end(), [&](const TRoot& root) {
        return real.compare(0, root.Real.size(), root.Real) == 0 ||
               root.Real.compare(0, real.size(), real) == 0;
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
