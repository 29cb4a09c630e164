// shrink_on_map: preloaded into a process of the tool (LD_PRELOAD), it plays
// another program cutting a file short while the tool reads it, at a moment
// that does not depend on timing: right after the process maps the file
// named by OSTREL_SHRINK_FILE, the file is truncated to OSTREL_SHRINK_TO
// bytes. It acts once per process; every other mapping passes untouched.
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::atomic<bool> Done{false};

void ShrinkIfNamed(int fd) {
    const char* target = std::getenv("OSTREL_SHRINK_FILE");
    const char* size = std::getenv("OSTREL_SHRINK_TO");
    if (!target || !size || Done.load()) return;
    char wanted[PATH_MAX];
    if (!::realpath(target, wanted)) return;
    char mapped[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), mapped, sizeof mapped - 1);
    if (length <= 0) return;
    mapped[length] = '\0';
    if (std::strcmp(mapped, wanted) != 0 || Done.exchange(true)) return;
    if (::truncate(wanted, std::atoll(size)) != 0) std::abort();
}

} // namespace

extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd,
                      off_t offset) {
    using Mmap = void* (*)(void*, size_t, int, int, int, off_t);
    static const Mmap next = reinterpret_cast<Mmap>(::dlsym(RTLD_NEXT, "mmap"));
    void* mapping = next(address, length, protection, flags, fd, offset);
    if (mapping != MAP_FAILED && fd >= 0) ShrinkIfNamed(fd);
    return mapping;
}
