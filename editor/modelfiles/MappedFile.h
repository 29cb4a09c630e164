// MappedFile: the bytes of a whole regular file, read-only, for parsing in
// place.
//
// Open fails for a missing, unreadable or non-regular file, with the path and
// the reason (no line or offset). How the bytes are held depends on the size
// the file reports:
//  - from CopyBelowBytes up: mapped, not copied (measured: reading 100 MB
//    into memory costs more than parsing it; mapping it costs a fraction);
//  - 1 byte to CopyBelowBytes - 1: read into memory (measured: a few times
//    cheaper than setting up and tearing down a mapping for such a file);
//  - 0: read into memory by its content, which a file of /proc or /sys has
//    although it reports 0, up to MaxUnsizedFileBytes (more is refused). An
//    empty file gives an empty view (never a null pointer).
//
// A file that changes while it is read: another process may cut a file
// short, or rewrite it, while it is held. A read past the new end of a
// mapping would fault (SIGBUS); while a MappedFile is open, such a fault in
// its mapping is caught, the pages from there to the end of the mapping read
// as zero bytes, and Changed() becomes true. Changed() is also true when the
// file's size, modification or change time differ from those at Open. A
// reader parses Bytes(), then asks Changed() and reports FileChangedReason
// instead of whatever the parse made of the bytes. A file read into memory
// that changes during that read fails Open with FileChangedReason.
//
// Threads: a MappedFile is opened, read and destroyed on one thread (the
// fault guard is kept per thread; a fault on another thread is not caught).
// Any number may be open on any number of threads at once. The fault handler
// is installed at the first Open that maps a file and stays; faults outside
// open mappings (and SIGBUS sent by another process) go to the handler that
// was installed before it, or end the process as they would without it.
#pragma once

#include "ModelFileError.h"

#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

inline constexpr size_t CopyBelowBytes = size_t{1} << 20;
inline constexpr size_t MaxUnsizedFileBytes = size_t{256} << 20;

// The reason every reader gives for a file that changed under it.
inline constexpr const char* FileChangedReason = "the file changed while it was read";

class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::optional<ModelFileError> Open(const std::string& path);
    std::string_view Bytes() const { return {data_, size_}; }
    // True when the bytes are mapped (not read into memory).
    bool Mapped() const { return mapped_; }
    // Gives back the memory of the pages that hold part (a piece of
    // Bytes()), from the page of its first byte up to, not including, the
    // page of its end: they are dropped from the process and read again from
    // the file if touched later, so the bytes stay the same (a read-only
    // mapping of the file is never written). For a reader that is done with
    // the text behind it; safe while other threads read the same pages (they
    // read them again). Nothing for bytes read into memory.
    void GiveBack(std::string_view part) const;
    // See above: the file differs from what Open found, or was cut short
    // under the mapping. One fstat for a mapped file; false for one read
    // into memory.
    bool Changed() const;

    // Test seam: when set, Open calls it with the path once the file is open
    // and its size taken, before any of its bytes is read (for a mapped file,
    // right after mapping it), so that a test can change the file there as
    // another process might. Set and cleared by tests only, while no file is
    // being opened.
    static std::function<void(const std::string& path)> BeforeReadForTest;

  private:
    std::optional<ModelFileError> Copy(int fd, size_t size, const std::string& path);
    std::optional<ModelFileError> CopyUnsized(int fd, const std::string& path);
    std::optional<ModelFileError> Map(int fd, size_t size, const std::string& path);

    const char* data_ = "";
    size_t size_ = 0;
    std::unique_ptr<char[]> copy_;
    bool mapped_ = false;
    int fd_ = -1;                             // kept open while mapped, for Changed()
    struct stat opened_ {};                   // the file as Open found it
    volatile std::sig_atomic_t cutShort_ = 0; // set by the fault handler
    MappedFile* nextGuarded_ = nullptr;

    friend struct MappedFileGuard;
};
