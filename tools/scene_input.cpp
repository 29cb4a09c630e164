#include "scene_input.h"

#include "AtomicFileWrite.h"

#include <charconv>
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
