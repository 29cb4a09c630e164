#include "MappedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

MappedFile::~MappedFile() {
    if (data_) ::munmap(data_, size_);
}

std::optional<ModelFileError> MappedFile::Open(const std::string& path) {
    const auto fail = [&](std::string reason) {
        return ModelFileError{path, 0, std::move(reason)};
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(std::string("cannot open the file: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    const size_t size = static_cast<size_t>(info.st_size);
    if (size > 0) {
        // Populated at once: one system call instead of a fault per page.
        void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (data == MAP_FAILED) {
            const int code = errno;
            ::close(fd);
            return fail(std::string("cannot read the file: ") + std::strerror(code));
        }
        ::madvise(data, size, MADV_SEQUENTIAL);
        data_ = data;
        size_ = size;
    }
    ::close(fd);
    return std::nullopt;
}
