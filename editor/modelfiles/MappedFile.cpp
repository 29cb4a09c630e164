#include "MappedFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

std::function<void(const std::string& path)> MappedFile::BeforeReadForTest;

// The mappings open on this thread, newest first, and the handler that turns
// a fault in one of them into zero pages. Only plain data is touched in the
// handler: the list head is a constant-initialised thread-local pointer
// (initial-exec, so reading it allocates nothing), the nodes live in the
// MappedFile objects.
struct MappedFileGuard {
    [[gnu::tls_model("initial-exec")]] static thread_local MappedFile* Open;
    static struct sigaction Previous;
    static uintptr_t PageSize;

    static void Install() {
        static std::once_flag once;
        std::call_once(once, [] {
            PageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
            struct sigaction action {};
            action.sa_sigaction = OnBusError;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGBUS, &action, &Previous);
        });
    }

    static void Add(MappedFile& file) {
        file.nextGuarded_ = Open;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        Open = &file;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }

    static void Remove(MappedFile& file) {
        for (MappedFile** link = &Open; *link; link = &(*link)->nextGuarded_) {
            if (*link != &file) continue;
            *link = file.nextGuarded_;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            return;
        }
    }

    // A read past the end of a file cut short: the rest of its mapping becomes
    // zero pages (the read is then retried and finds zeros), and the file is
    // marked. Anything else is passed on.
    static void OnBusError(int signal, siginfo_t* info, void* context) {
        if (info->si_code == BUS_ADRERR) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
            for (MappedFile* file = Open; file; file = file->nextGuarded_) {
                const uintptr_t begin = reinterpret_cast<uintptr_t>(file->data_);
                const uintptr_t end = begin + file->size_;
                if (at < begin || at >= end) continue;
                const uintptr_t page = at & ~(PageSize - 1);
                const int savedErrno = errno;
                void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
                errno = savedErrno;
                if (zeros == MAP_FAILED) break;
                file->cutShort_ = 1;
                return;
            }
        }
        PassOn(signal, info, context);
    }

    static void PassOn(int signal, siginfo_t* info, void* context) {
        if (Previous.sa_flags & SA_SIGINFO) {
            Previous.sa_sigaction(signal, info, context);
            return;
        }
        const bool sent = info->si_code <= 0; // by a process, not by a fault
        if (Previous.sa_handler == SIG_IGN && sent) return;
        if (Previous.sa_handler != SIG_DFL && Previous.sa_handler != SIG_IGN) {
            Previous.sa_handler(signal);
            return;
        }
        // The default action (a fault cannot be ignored): a fault recurs once
        // the handler returns, a signal sent is sent again (it is blocked
        // until then).
        ::signal(signal, SIG_DFL);
        if (sent) ::raise(signal);
    }
};

thread_local MappedFile* MappedFileGuard::Open = nullptr;
struct sigaction MappedFileGuard::Previous {};
uintptr_t MappedFileGuard::PageSize = 4096;

namespace {

std::string SystemReason(const char* what, int code) {
    return std::string(what) + ": " + std::strerror(code);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Reads up to size bytes at data; the count read (short only at the end of
// the file), or -1 with errno set.
ssize_t ReadFully(int fd, char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

} // namespace

MappedFile::~MappedFile() {
    if (mapped_) {
        MappedFileGuard::Remove(*this);
        ::munmap(const_cast<char*>(data_), size_);
    }
    if (fd_ >= 0) ::close(fd_);
}

std::optional<ModelFileError> MappedFile::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return ModelFileError{path, 0, SystemReason("cannot open the file", errno)};
    if (::fstat(fd, &opened_) != 0 || !S_ISREG(opened_.st_mode)) {
        ::close(fd);
        return ModelFileError{path, 0, "not a regular file"};
    }
    const size_t size = static_cast<size_t>(opened_.st_size);
    if (size >= CopyBelowBytes) return Map(fd, size, path); // keeps fd
    std::optional<ModelFileError> error = size == 0 ? CopyUnsized(fd, path) : Copy(fd, size, path);
    ::close(fd);
    return error;
}

std::optional<ModelFileError> MappedFile::Copy(int fd, size_t size, const std::string& path) {
    if (BeforeReadForTest) BeforeReadForTest(path);
    // One byte more than the size, to see a file that grew.
    copy_ = std::make_unique_for_overwrite<char[]>(size + 1);
    const ssize_t got = ReadFully(fd, copy_.get(), size + 1);
    if (got < 0) return ModelFileError{path, 0, SystemReason("cannot read the file", errno)};
    struct stat now {};
    if (static_cast<size_t>(got) != size || ::fstat(fd, &now) != 0 || !SameFile(opened_, now))
        return ModelFileError{path, 0, FileChangedReason};
    data_ = copy_.get();
    size_ = size;
    return std::nullopt;
}

std::optional<ModelFileError> MappedFile::CopyUnsized(int fd, const std::string& path) {
    if (BeforeReadForTest) BeforeReadForTest(path);
    std::string content;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ReadFully(fd, chunk, sizeof chunk);
        if (got < 0) return ModelFileError{path, 0, SystemReason("cannot read the file", errno)};
        if (content.size() + static_cast<size_t>(got) > MaxUnsizedFileBytes)
            return ModelFileError{path, 0,
                                  "the file reports a size of 0 but holds more than " +
                                      std::to_string(MaxUnsizedFileBytes >> 20) + " MiB"};
        content.append(chunk, static_cast<size_t>(got));
        if (static_cast<size_t>(got) < sizeof chunk) break;
    }
    if (content.empty()) return std::nullopt; // an empty file: the empty view
    copy_ = std::make_unique_for_overwrite<char[]>(content.size());
    std::memcpy(copy_.get(), content.data(), content.size());
    data_ = copy_.get();
    size_ = content.size();
    return std::nullopt;
}

std::optional<ModelFileError> MappedFile::Map(int fd, size_t size, const std::string& path) {
    MappedFileGuard::Install();
    // Not populated at once (measured on the 100 MB text model: populating
    // is no faster and holds the whole file in the process from the start,
    // where a reader that gives back what it has read holds only the part it
    // reads; asking for the pages ahead, MADV_WILLNEED, is no faster either).
    // Each page is faulted in by the thread that reads it, with its
    // neighbours.
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
        const int code = errno;
        ::close(fd);
        return ModelFileError{path, 0, SystemReason("cannot read the file", code)};
    }
    ::madvise(data, size, MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(data);
    size_ = size;
    mapped_ = true;
    fd_ = fd;
    MappedFileGuard::Add(*this);
    if (BeforeReadForTest) BeforeReadForTest(path);
    return std::nullopt;
}

void MappedFile::GiveBack(std::string_view part) const {
    if (!mapped_ || part.empty()) return;
    const uintptr_t page = MappedFileGuard::PageSize;
    const uintptr_t first = reinterpret_cast<uintptr_t>(part.data()) & ~(page - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(part.data()) + part.size()) & ~(page - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

bool MappedFile::Changed() const {
    if (cutShort_) return true;
    if (!mapped_) return false; // read whole at Open
    struct stat now {};
    return ::fstat(fd_, &now) != 0 || !SameFile(opened_, now);
}
