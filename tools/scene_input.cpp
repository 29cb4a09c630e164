#include "scene_input.h"

#include "AtomicFileWrite.h"

#include <algorithm>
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
    // A save under way is given up with the rest: its temporary files go.
    RemoveTemporaryFiles();
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, WatchdogMessage, WatchdogMessageSize);
    ::_exit(1);
}

} // namespace

bool SceneInputOptionsOf(const ParsedCommand& command, SceneInputOptions& options,
                         std::string& usage) {
    options.Import.Animation = command.Text("--animation");
    options.TimeoutSeconds = static_cast<unsigned>(command.Number("--timeout", 0));
    options.Import.TextureMaxSide = static_cast<int>(command.Number("--texture-max", 0));
    options.MemoryLimitMiB =
        static_cast<uint64_t>(command.Number("--memory-limit", DefaultSceneMemoryLimitMiB));
    if (const OptionValue* roots = command.Value("--asset-root")) {
        for (const std::string& root : roots->All) {
            struct stat info;
            if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                usage = std::string(command.Command->Name) + ": --asset-root " + VisibleName(root) +
                        " is not a folder";
                return false;
            }
            options.Import.AssetRoots.push_back(root);
        }
    }
    return true;
}

void LimitAddressSpace([[maybe_unused]] uint64_t mib) {
#if !defined(__SANITIZE_ADDRESS__)
    if (mib == 0) return;
    const rlimit space{rlim_t(mib << 20), rlim_t(mib << 20)};
    ::setrlimit(RLIMIT_AS, &space);
#endif
}

void ArmWatchdog(unsigned seconds, const std::string& message) {
    if (seconds == 0) return;
    WatchdogMessageSize = std::min(message.size(), sizeof WatchdogMessage);
    std::memcpy(WatchdogMessage, message.data(), WatchdogMessageSize);
    struct sigaction action {};
    action.sa_handler = OnWatchdog;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(seconds);
}

void StartWatchdog(const SceneInputOptions& options, const std::string& file) {
    if (IsSceneFile(file)) LimitAddressSpace(options.MemoryLimitMiB);
    ArmWatchdog(options.TimeoutSeconds, "ostrel: " + file + ": stopped after " +
                                            std::to_string(options.TimeoutSeconds) +
                                            " s (--timeout): the model was not read and "
                                            "written in time\n");
}

void PrintSceneWarnings(const std::string& file, const SceneImportResult& result) {
    for (const std::string& line : result.Warnings)
        std::fprintf(stderr, "warning: %s: %s\n", file.c_str(), line.c_str());
}
