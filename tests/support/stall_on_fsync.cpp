// stall_on_fsync: preloaded into a process of the tool (LD_PRELOAD), it
// holds a save in the middle, at a moment that does not depend on timing:
// when the process flushes a file whose name starts with '.' (the temporary
// file of the atomic write, complete and about to be renamed), the calling
// thread waits for ever, so that the watchdog or a signal ends the process
// while the temporary file exists. Other flushes pass untouched.
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const Fsync next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        const char* name = std::strrchr(path, '/');
        if (name != nullptr && name[1] == '.')
            for (;;)
                ::pause();
    }
    return next(fd);
}
