#include "scene_input.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written by StartWatchdog before the alarm is armed; read by the handler only.
char WatchdogMessage[1024];
size_t WatchdogMessageSize = 0;

extern "C" void OnWatchdog(int) {
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, WatchdogMessage, WatchdogMessageSize);
    ::_exit(1);
}

} // namespace

bool TakeSceneOption(const std::vector<std::string>& args, size_t& i, SceneInputOptions& options,
                     const std::string& command, std::string& usage) {
    const std::string& arg = args[i];
    if (arg == "--animation") {
        if (i + 1 >= args.size() || args[i + 1].empty())
            usage = command + ": --animation needs an animation's name or index";
        else
            options.Import.Animation = args[++i];
        return true;
    }
    if (arg == "--asset-root") {
        struct stat info;
        if (i + 1 >= args.size() || args[i + 1].empty())
            usage = command + ": --asset-root needs a folder";
        else if (::stat(args[i + 1].c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            usage = command + ": --asset-root " + VisibleName(args[i + 1]) + " is not a folder";
        else
            options.Import.AssetRoots.push_back(args[i + 1]);
        i += i + 1 < args.size() ? 1 : 0;
        return true;
    }
    if (arg == "--memory-limit") {
        uint64_t value = 0;
        const std::string text = i + 1 < args.size() ? args[++i] : std::string();
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (text.empty() || text[0] < '0' || text[0] > '9' || error != std::errc() || stop != end ||
            value > (uint64_t{1} << 30))
            usage = command + ": --memory-limit takes a whole number of MiB (0 for none), not '" +
                    text + "'";
        else
            options.MemoryLimitMiB = value;
        return true;
    }
    if (arg == "--timeout") {
        unsigned value = 0;
        const std::string text = i + 1 < args.size() ? args[++i] : std::string();
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (text.empty() || text[0] < '0' || text[0] > '9' || error != std::errc() || stop != end ||
            value < 1 || value > 86400 * 365)
            usage = command + ": --timeout takes a whole number of seconds (at least 1), not '" +
                    text + "'";
        else
            options.TimeoutSeconds = value;
        return true;
    }
    return false;
}

void StartWatchdog(const SceneInputOptions& options, const std::string& file) {
#if !defined(__SANITIZE_ADDRESS__)
    if (options.MemoryLimitMiB > 0 && IsSceneFile(file)) {
        const rlimit space{rlim_t(options.MemoryLimitMiB << 20),
                           rlim_t(options.MemoryLimitMiB << 20)};
        ::setrlimit(RLIMIT_AS, &space);
    }
#endif
    if (options.TimeoutSeconds == 0) return;
    const int n = std::snprintf(WatchdogMessage, sizeof WatchdogMessage,
                                "ostrel: %s: stopped after %u s (--timeout): the model was "
                                "not read and written in time\n",
                                file.c_str(), options.TimeoutSeconds);
    WatchdogMessageSize = n < 0 ? 0 : std::min(size_t(n), sizeof WatchdogMessage - 1);
    struct sigaction action {};
    action.sa_handler = OnWatchdog;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(options.TimeoutSeconds);
}

void PrintSceneWarnings(const std::string& file, const SceneImportResult& result) {
    for (const std::string& line : result.Warnings)
        std::fprintf(stderr, "warning: %s: %s\n", file.c_str(), line.c_str());
}
