#include "scene_input.h"

#include "AtomicFileWrite.h"

#include <csignal>
#include <cstdio>
#include <cstring>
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

SceneInputOptions SceneInputOptionsOf(const ParsedCommand& command) {
    SceneInputOptions options;
    options.Import.Animation = command.Text("--animation");
    options.TimeoutSeconds = static_cast<unsigned>(command.Number("--timeout", 0));
    options.AssetRoot = command.Text("--asset-root");
    options.MemoryLimitMiB = static_cast<uint64_t>(command.Number("--memory-limit", 0));
    return options;
}

void StartWatchdog(const SceneInputOptions& options, const std::string& file) {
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
