#include "AtomicFileWrite.h"

#include "FilePaths.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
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

// ---- the table of temporary files, for signal handlers

// A slot holds the path of one temporary file while it exists. Its state is
// Free, Taken (the owner fills or clears the path) or Live (the path may be
// read by a handler); only atomics that are always lock-free change it, so a
// handler may read the table at any moment.
constexpr int TemporarySlots = 256;
enum : int { SlotFree = 0, SlotTaken = 1, SlotLive = 2 };
struct TTemporarySlot {
    std::atomic<int> State{SlotFree};
    char Path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
TTemporarySlot TemporaryTable[TemporarySlots];

// A slot for path, live from now on; -1 when the table is full or the path
// too long (that temporary file is then not removed by a handler).
int RecordTemporary(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < TemporarySlots; ++i) {
        int expected = SlotFree;
        if (TemporaryTable[i].State.compare_exchange_strong(expected, SlotTaken)) {
            std::memcpy(TemporaryTable[i].Path, path.c_str(), path.size() + 1);
            TemporaryTable[i].State.store(SlotLive);
            return i;
        }
    }
    return -1;
}

void ForgetTemporary(int slot) {
    if (slot < 0) return;
    TemporaryTable[slot].State.store(SlotTaken);
    TemporaryTable[slot].Path[0] = '\0';
    TemporaryTable[slot].State.store(SlotFree);
}

extern "C" void RemoveTemporaryFilesAndEnd(int signal) {
    RemoveTemporaryFiles();
    // The handler was installed with SA_RESETHAND: the signal now does what
    // it would have done.
    ::raise(signal);
}

// Creates a new, empty temporary file beside target, open for writing, and
// records it in the table (slot). New files get 0666, which the kernel
// reduces by the umask in force now. The name is recorded before the file
// is created, so that no moment exists in which the file is there but not
// recorded.
int CreateTemporaryFile(const std::string& directory, const std::string& target,
                        std::string& temporary, int& slot) {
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
        slot = RecordTemporary(temporary);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        const int code = errno;
        ForgetTemporary(slot);
        slot = -1;
        errno = code;
        if (errno != EEXIST) return -1;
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

// Why the existing regular file target may not be replaced, if it may not:
// it has no write permission bit at all (which stops even the superuser's
// copy from writing over it unasked), or this user may not write it.
std::optional<std::string> ReadOnlyReason(const std::string& target, const struct stat& info) {
    if ((info.st_mode & 0222) == 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return target + " is read-only (mode " + mode + "): it is not replaced";
    }
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return Errno("cannot replace " + target);
    return std::nullopt;
}

// Where a temporary file renamed to destination lands, as a text equal for
// two destinations that are one directory entry: the folder's canonical path
// and the name (the name itself when the folder cannot be resolved).
std::string EntryKey(const std::string& destination) {
    char* folder = ::realpath(DirectoryOf(destination).c_str(), nullptr);
    if (folder == nullptr) return destination;
    std::string key = PathInFolder(folder, FileNameOf(destination));
    std::free(folder);
    return key;
}

} // namespace

struct TFileWriteSet::TMember {
    std::string Path; // as given
    FileRole Role = FileRole::Named;
    std::string Destination; // what is replaced (or written in place)
    bool InPlace = false;
    std::optional<mode_t> KeptMode; // an existing file keeps its permission bits
    std::string Temporary;          // while it exists
    int Slot = -1;                  // its place in the table
    bool Written = false;
};

TFileWriteSet::TFileWriteSet() = default;

TFileWriteSet::~TFileWriteSet() {
    Discard();
}

TFileWriteSet::TMember* TFileWriteSet::Find(const std::string& path) {
    for (TMember& member : members_)
        if (member.Path == path) return &member;
    return nullptr;
}

void TFileWriteSet::Discard() {
    for (TMember& member : members_) {
        if (member.Temporary.empty()) continue;
        ::unlink(member.Temporary.c_str());
        member.Temporary.clear();
        ForgetTemporary(member.Slot);
        member.Slot = -1;
    }
    members_.clear();
}

std::optional<ModelFileError> TFileWriteSet::Add(const std::string& path, FileRole role) {
    const auto refuse = [&](std::string reason) -> std::optional<ModelFileError> {
        failure_ = ModelFileError{path, 0, std::move(reason)};
        return failure_;
    };
    if (path.empty()) return refuse("no file name");
    if (Find(path) != nullptr) return refuse("is written twice by the same save");
    TMember member;
    member.Path = path;
    member.Role = role;
    struct stat existing {};
    if (role == FileRole::Named) {
        std::string reason;
        const std::optional<LinkEnd> end = FollowLinks(path, reason);
        if (!end) return refuse(reason);
        member.Destination = end->Path;
        member.InPlace = end->Opaque;
        if (!member.InPlace && ::stat(member.Destination.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) return refuse(member.Destination + " is a folder");
            member.InPlace = !S_ISREG(existing.st_mode);
            if (!member.InPlace) {
                if (std::optional<std::string> why = ReadOnlyReason(member.Destination, existing))
                    return refuse(*why);
                member.KeptMode = existing.st_mode & 07777;
            }
        } else if (!member.InPlace && errno != ENOENT) {
            return refuse(Errno("cannot reach " + member.Destination));
        }
    } else {
        // The name itself is replaced, whatever stands there but a folder or a
        // file that may not be replaced.
        member.Destination = path;
        if (::lstat(path.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) return refuse(path + " is a folder");
            if (S_ISREG(existing.st_mode)) {
                if (std::optional<std::string> why = ReadOnlyReason(path, existing))
                    return refuse(*why);
                member.KeptMode = existing.st_mode & 07777;
            }
        } else if (errno != ENOENT) {
            return refuse(Errno("cannot reach " + path));
        }
    }
    if (!member.InPlace) {
        const std::string key = EntryKey(member.Destination);
        for (const TMember& other : members_)
            if (!other.InPlace && EntryKey(other.Destination) == key)
                return refuse("is the same file as " + other.Path +
                              ", which this save also writes");
    }
    members_.push_back(std::move(member));
    return std::nullopt;
}

std::optional<ModelFileError> TFileWriteSet::Write(const std::string& path,
                                                   const std::vector<TFilePiece>& pieces) {
    TMember* member = Find(path);
    if (member == nullptr) {
        if (std::optional<ModelFileError> error = Add(path, FileRole::Named)) {
            Discard();
            failure_ = error;
            return error;
        }
        member = &members_.back();
    }
    const auto fail = [&](std::string reason) -> std::optional<ModelFileError> {
        ModelFileError error{path, 0, std::move(reason)};
        Discard();
        failure_ = error;
        return error;
    };
    if (member->Written) return fail("is written twice by the same save");
    member->Written = true;
    if (member->InPlace) {
        if (std::optional<std::string> reason = WriteInPlace(member->Destination, pieces))
            return fail(std::move(*reason));
        return std::nullopt;
    }

    const std::string directory = DirectoryOf(member->Destination);
    const int fd =
        CreateTemporaryFile(directory, member->Destination, member->Temporary, member->Slot);
    if (fd < 0) {
        member->Temporary.clear();
        return fail(Errno("cannot create a temporary file in " + directory));
    }
    std::string reason;
    if (member->KeptMode && ::fchmod(fd, *member->KeptMode) != 0) {
        reason = Errno("cannot set the file's permissions");
        ::close(fd);
        return fail(reason);
    }
    if (!WriteAll(fd, pieces, reason)) {
        ::close(fd);
        return fail(reason);
    }
    if (::fsync(fd) != 0) {
        reason = Errno("cannot flush the file to disk");
        ::close(fd);
        return fail(reason);
    }
    if (::close(fd) != 0) return fail(Errno("cannot write the file"));
    return std::nullopt;
}

std::optional<ModelFileError> TFileWriteSet::Commit() {
    if (failure_) return failure_;
    for (const TMember& member : members_) {
        if (!member.Written) {
            ModelFileError error{member.Path, 0, "nothing was written for it"};
            Discard();
            return error;
        }
    }
    std::vector<std::string> folders;
    for (const FileRole role : {FileRole::Side, FileRole::Named}) {
        for (TMember& member : members_) {
            if (member.Role != role || member.InPlace) continue;
            if (::rename(member.Temporary.c_str(), member.Destination.c_str()) != 0) {
                ModelFileError error{member.Path, 0, Errno("cannot replace " + member.Destination)};
                Discard();
                return error;
            }
            member.Temporary.clear();
            ForgetTemporary(member.Slot);
            member.Slot = -1;
            const std::string folder = DirectoryOf(member.Destination);
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
        }
    }
    members_.clear();
    // Make the renames themselves durable; a failure here loses nothing already written.
    for (const std::string& folder : folders) {
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }
    return std::nullopt;
}

SideFileState SideFileAgainst(const std::string& path, const uint8_t* data, size_t size) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? SideFileState::Absent : SideFileState::Different;
    if (!S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) != size)
        return SideFileState::Different;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return SideFileState::Different;
    std::vector<uint8_t> chunk(64 * 1024);
    size_t offset = 0;
    bool same = true;
    while (same) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = n == 0 && offset == size;
            break;
        }
        const auto got = static_cast<size_t>(n);
        same = offset + got <= size && std::memcmp(chunk.data(), data + offset, got) == 0;
        offset += got;
    }
    ::close(fd);
    return same ? SideFileState::Same : SideFileState::Different;
}

void RemoveTemporaryFiles() {
    for (TTemporarySlot& slot : TemporaryTable)
        if (slot.State.load() == SlotLive) ::unlink(slot.Path);
}

void RemoveTemporaryFilesOnTermination() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryFilesAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

std::optional<ModelFileError> WriteFileAtomically(const std::string& path, const uint8_t* data,
                                                  size_t size, FileRole role) {
    TFileWriteSet file;
    if (std::optional<ModelFileError> error = file.Add(path, role)) return error;
    if (std::optional<ModelFileError> error = file.Write(path, {{data, size}})) return error;
    return file.Commit();
}

std::optional<ModelFileError> WriteFileAtomically(const std::string& path,
                                                  const std::vector<TFilePiece>& pieces) {
    TFileWriteSet file;
    if (std::optional<ModelFileError> error = file.Write(path, pieces)) return error;
    return file.Commit();
}

std::optional<ModelFileError> WriteOpenFile(int fd, const std::string& name,
                                            const std::vector<TFilePiece>& pieces) {
    if (std::optional<std::string> reason = WriteDescriptor(fd, pieces))
        return ModelFileError{name, 0, std::move(*reason)};
    return std::nullopt;
}

bool TakesSideFiles(const std::string& path) {
    std::string reason;
    const std::optional<LinkEnd> end = FollowLinks(path, reason);
    return end && !end->Descriptor && !IsWrittenInPlace(path);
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
