#include "AtomicFileWrite.h"

#include "FilePaths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The part of target's name that goes into its temporary file's name, which
// adds 8 bytes (".NAME.XXXXXX"): all of it when that fits within the longest
// name the folder's file system takes, else its start, cut before a UTF-8
// continuation byte so that no character is split.
std::string TemporaryStem(const std::string& directory, const std::string& target) {
    std::string name = FileNameOf(target);
    long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    const size_t room = longest > 8 ? static_cast<size_t>(longest - 8) : 0;
    if (name.size() <= room) return name;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    name.resize(cut);
    return name;
}

// Creates a new, empty temporary file beside target, open for writing. New
// files get 0666, which the kernel reduces by the umask in force now.
int CreateTemporaryFile(const std::string& directory, const std::string& target,
                        std::string& temporary) {
    static constexpr char Letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<uint64_t>(::getpid())
                                                                     << 32);
    const std::string stem = TemporaryStem(directory, target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, ' ');
        for (char& c : suffix)
            c = Letters[random() % (sizeof Letters - 1)];
        temporary = directory + "/." + stem + "." + suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes every piece in order, as many at a time as the system takes, going
// on after short writes and interruptions, and waiting while a descriptor
// that does not block (one shared with another process) is full.
bool WriteAll(int fd, const std::vector<TFilePiece>& pieces, std::string& reason) {
    std::vector<iovec> rest;
    rest.reserve(pieces.size());
    for (const TFilePiece& piece : pieces)
        if (piece.Size > 0) rest.push_back(iovec{const_cast<uint8_t*>(piece.Data), piece.Size});
    size_t first = 0;
    while (first < rest.size()) {
        const int count = static_cast<int>(std::min<size_t>(rest.size() - first, IOV_MAX));
        const ssize_t n = ::writev(fd, rest.data() + first, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd ready{fd, POLLOUT, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
            }
            reason = Errno("cannot write the file");
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            reason = Errno("cannot write the file");
            return false;
        }
        auto written = static_cast<size_t>(n);
        while (first < rest.size() && written >= rest[first].iov_len)
            written -= rest[first++].iov_len;
        if (written > 0) {
            rest[first].iov_base = static_cast<uint8_t*>(rest[first].iov_base) + written;
            rest[first].iov_len -= written;
        }
    }
    return true;
}

std::optional<std::string> WriteDescriptor(int fd, const std::vector<TFilePiece>& pieces) {
    std::string reason;
    if (!WriteAll(fd, pieces, reason)) return reason;
    return std::nullopt;
}

std::optional<std::string> WriteInPlace(const std::string& path,
                                        const std::vector<TFilePiece>& pieces) {
    // Blocking: a pipe's writer waits for its reader and for room in the pipe.
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        struct stat info {};
        if (errno == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            if (const std::optional<int> own = OwnDescriptorOf(path))
                return WriteDescriptor(*own, pieces);
        return Errno("cannot open " + path);
    }
    std::string reason;
    const bool written = WriteAll(fd, pieces, reason);
    if (::close(fd) != 0 && written) return Errno("cannot write the file");
    if (!written) return reason;
    return std::nullopt;
}

// The whole write; the reason when it fails.
std::optional<std::string> WriteReplacing(const std::string& path,
                                          const std::vector<TFilePiece>& pieces) {
    if (path.empty()) return std::string("no file name");
    std::string reason;
    const std::optional<LinkEnd> end = FollowLinks(path, reason);
    if (!end) return reason;
    if (end->Opaque) return WriteInPlace(end->Path, pieces);
    const std::string& target = end->Path;

    std::optional<mode_t> keptMode; // an existing file keeps its permission bits
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return target + " is a folder";
        if (!S_ISREG(existing.st_mode)) return WriteInPlace(target, pieces);
        keptMode = existing.st_mode & 07777;
    } else if (errno != ENOENT) {
        return Errno("cannot reach " + target);
    }

    const std::string directory = DirectoryOf(target);
    std::string temporary;
    const int fd = CreateTemporaryFile(directory, target, temporary);
    if (fd < 0) return Errno("cannot create a temporary file in " + directory);

    const auto fail = [&](std::string why) -> std::optional<std::string> {
        ::unlink(temporary.c_str());
        return why;
    };
    if (keptMode && ::fchmod(fd, *keptMode) != 0) {
        const std::string why = Errno("cannot set the file's permissions");
        ::close(fd);
        return fail(why);
    }
    if (!WriteAll(fd, pieces, reason)) {
        ::close(fd);
        return fail(reason);
    }
    if (::fsync(fd) != 0) {
        const std::string why = Errno("cannot flush the file to disk");
        ::close(fd);
        return fail(why);
    }
    if (::close(fd) != 0) return fail(Errno("cannot write the file"));
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return fail(Errno("cannot replace " + target));

    // Make the rename itself durable; a failure here loses nothing already written.
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return std::nullopt;
}

} // namespace

std::optional<ModelFileError> WriteFileAtomically(const std::string& path, const uint8_t* data,
                                                  size_t size) {
    return WriteFileAtomically(path, std::vector<TFilePiece>{TFilePiece{data, size}});
}

std::optional<ModelFileError> WriteFileAtomically(const std::string& path,
                                                  const std::vector<TFilePiece>& pieces) {
    if (std::optional<std::string> reason = WriteReplacing(path, pieces))
        return ModelFileError{path, 0, std::move(*reason)};
    return std::nullopt;
}

std::optional<ModelFileError> WriteOpenFile(int fd, const std::string& name,
                                            const std::vector<TFilePiece>& pieces) {
    if (std::optional<std::string> reason = WriteDescriptor(fd, pieces))
        return ModelFileError{name, 0, std::move(*reason)};
    return std::nullopt;
}

bool IsWrittenInPlace(const std::string& path) {
    std::string reason;
    const std::optional<LinkEnd> end = FollowLinks(path, reason);
    if (!end) return false;
    if (end->Opaque) return true;
    struct stat info {};
    return ::stat(end->Path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) &&
           !S_ISDIR(info.st_mode);
}
