/*
 * Turns a parsed command's scene options into SceneInputOptions, bounds the process while a model
 * is read, and converts a scene into a temporary model file. SceneInputOptionsOf fills the options
 * and returns false with a usage message on a bad value. StartWatchdog then caps the address space
 * for scene files and arms an alarm that removes temporary files and exits.
 * TConvertedScene::Convert imports the scene and writes it as a model into a fresh temporary
 * folder. That folder belongs to the object, and its destructor removes it.
 */
#include "scene_input.h"

#include "AtomicFileWrite.h"
#include "BinaryModelWriter.h"
#include "FilePaths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Written by StartWatchdog before the alarm is armed; read by the handler only.
char WatchdogMessage[1024];
// The message is copied in before the alarm is armed, so the handler needs only write and _exit,
// both async-signal-safe.
size_t WatchdogMessageSize = 0;

extern "C" void OnWatchdog(int) {
    // A save under way is given up with the rest: its temporary files go.
    RemoveTemporaryFiles();
    // The result of write is ignored, and _exit ends the process at once, skipping destructors and
    // atexit handlers.
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, WatchdogMessage, WatchdogMessageSize);
    ::_exit(1);
}

// --up, --scale, --fit and --center into placement; false with the usage error for a
// value the parser cannot check (a size of 0, both --scale and --fit).
bool PlacementOf(const ParsedCommand& command, ModelPlacement& placement, std::string& usage) {
    const std::string name = command.Command->Name;
    // Placement is reset first, so any option not given keeps its default value.
    placement = ModelPlacement();
    if (command.Text("--up") == "z") placement.Up = UpAxis::Z;
    const std::string center = command.Text("--center", "none");
    placement.Center = center == "origin"   ? CenterRule::Origin
                       : center == "bottom" ? CenterRule::Bottom
                                            : CenterRule::None;
    for (const char* option : {"--scale", "--fit"}) {
        const OptionValue* value = command.Value(option);
        // Writing !(Distance > 0) rather than Distance <= 0 also rejects NaN.
        if (value && !(value->Distance > 0)) {
            usage = name + ": " + option + " takes a number above 0, not '" + value->Text + "'";
            return false;
        }
    }
    if (command.Has("--scale") && command.Has("--fit")) {
        usage = name + ": --scale and --fit cannot be given together (--fit sets the scale)";
        return false;
    }
    if (const OptionValue* scale = command.Value("--scale")) placement.Scale = scale->Distance;
    if (const OptionValue* fit = command.Value("--fit")) placement.FitSize = fit->Distance;
    return true;
}

} // namespace

bool SceneInputOptionsOf(const ParsedCommand& command, SceneInputOptions& options,
                         std::string& usage) {
    options.Import.Animation = command.Text("--animation");
    // A timeout of 0 means none, since ArmWatchdog returns early for 0 seconds.
    options.TimeoutSeconds = static_cast<unsigned>(command.Number("--timeout", 0));
    options.Import.TextureMaxSide = static_cast<int>(command.Number("--texture-max", 0));
    options.MemoryLimitMiB = DefaultSceneMemoryLimitMiB;
    if (command.Has("--memory-limit")) {
        const uint64_t budget = static_cast<uint64_t>(command.Number("--memory-limit", 0));
        // A budget of 0 means no limit, since LimitAddressSpace returns on 0. Any other budget is
        // scaled by SceneAddressSpacePerBudget and raised to at least LeastSceneAddressSpaceMiB.
        options.MemoryLimitMiB =
            budget == 0 ? 0
                        : std::max(SceneAddressSpacePerBudget * budget, LeastSceneAddressSpaceMiB);
    }
    if (!PlacementOf(command, options.Import.Placement, usage)) return false;
    if (const OptionValue* roots = command.Value("--asset-root")) {
        for (const std::string& root : roots->All) {
            struct stat info;
            // Each root must be an existing folder (stat follows links), and the first one that is
            // not stops with a usage error.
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
    // Shifting by 20 turns MiB into bytes: 2048 gives 2147483648. Setting the hard limit equal to
    // the soft one means the process cannot raise it later.
    const rlimit space{rlim_t(mib << 20), rlim_t(mib << 20)};
    ::setrlimit(RLIMIT_AS, &space);
#endif
}

void ArmWatchdog(unsigned seconds, const std::string& message) {
    if (seconds == 0) return;
    // A message longer than the 1024-byte buffer is cut short.
    WatchdogMessageSize = std::min(message.size(), sizeof WatchdogMessage);
    std::memcpy(WatchdogMessage, message.data(), WatchdogMessageSize);
    struct sigaction action {};
    action.sa_handler = OnWatchdog;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(seconds);
}

void StartWatchdog(const SceneInputOptions& options, const std::string& file) {
    // The memory limit applies to scene files only, while the timeout applies to any file.
    if (IsSceneFile(file)) LimitAddressSpace(options.MemoryLimitMiB);
    ArmWatchdog(options.TimeoutSeconds, "ostrel: " + VisibleMessage(file) + ": stopped after " +
                                            std::to_string(options.TimeoutSeconds) +
                                            " s (--timeout): the model was not read and "
                                            "written in time\n");
}

void PrintSceneWarnings(const std::string& file, const SceneImportResult& result) {
    for (const std::string& line : result.Warnings)
        std::fprintf(stderr, "warning: %s\n", VisibleMessage(file + ": " + line).c_str());
}

// folder_ is empty unless Convert made a temporary folder; the folder and all its contents are
// then removed, and errors are ignored.
TConvertedScene::~TConvertedScene() {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::optional<ModelFileError> TConvertedScene::Convert(const std::string& scene,
                                                       const SceneInputOptions& options) {
    TModel model;
    SceneImportResult imported;
    const std::optional<ModelFileError> readError =
        ImportSceneFile(model, scene, options.Import, imported);
    // Warnings are printed even when the import failed.
    PrintSceneWarnings(scene, imported);
    if (readError) return readError;
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the XXXXXX in place, so
    // pattern then holds the new folder's path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ostrel-scene-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        ModelFileError error;
        error.File = pattern;
        error.Reason = std::string("cannot make a temporary folder: ") + std::strerror(errno);
        return error;
    }
    // folder_ is recorded right after the folder is made, so the destructor removes it even when a
    // later step fails.
    folder_ = pattern;
    const std::string path = folder_ + "/model.pmf";
    TFileWriteSet files;
    // The model and its texture are staged in one TFileWriteSet and written by Commit. model_ is
    // set only after Commit succeeds.
    if (std::optional<ModelFileError> error = files.Add(path, FileRole::Named)) return error;
    if (std::optional<ModelFileError> error = WriteSceneTexture(imported, path, files))
        return error;
    if (std::optional<ModelFileError> error =
            SaveModelFile(model, path, ContentNameKey(model), files))
        return error;
    if (std::optional<ModelFileError> error = files.Commit()) return error;
    model_ = path;
    return std::nullopt;
}
