// scene_input: the commands' side of reading scenes (foreign 3D formats,
// SceneImport.h): their options, the watchdog, and the warnings.
//
// --animation NAME|INDEX picks the animation a scene's frames are sampled
// from; --timeout SECONDS arms a watchdog over the whole command: when it
// has not finished by then, the process writes "ostrel: FILE: stopped after
// N s (--timeout): ..." to standard error and ends with exit code 1,
// whatever it was doing (a hung parser cannot be stopped any other way).
// The temporary files of a save under way are removed first.
// The watchdog is process-wide (SIGALRM); one per process.
//
// --asset-root DIR (any number of times, each an existing folder) lets a
// scene read files under DIR besides its own folder's (SceneImport.h).
// --up y|z, --scale F, --fit SIZE and --center none|origin|bottom place the
// scene's model once it is mapped (ModelPlacement.h, in that order); --scale
// and --fit exclude each other.
// --memory-limit MIB, the model budget of every command (ModelBudget.h, set
// by main), also bounds the address space of a scene's import to
// SceneAddressSpacePerBudget times it, at least LeastSceneAddressSpaceMiB
// (the programs and libraries take their part; default DefaultSceneMemoryLimitMiB,
// the editor's limit for its import child; 0 for none): the scene library's
// own copy of the scene and its work come on top of the model. So a scene
// too large for the machine fails with "out of memory" instead of calling
// the kernel's out-of-memory killer. Not applied in builds with
// AddressSanitizer, which reserves far more up front.
#pragma once

#include "ModelBudget.h"
#include "ModelFiles.h"
#include "SceneImport.h"
#include "command_line.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr uint64_t SceneAddressSpacePerBudget = 4;
inline constexpr uint64_t LeastSceneAddressSpaceMiB = 1024;
inline constexpr uint64_t DefaultSceneMemoryLimitMiB =
    SceneAddressSpacePerBudget * (MaxModelBytes >> 20);

struct SceneInputOptions {
    SceneImportOptions Import;
    unsigned TimeoutSeconds = 0;                          // 0: no limit
    uint64_t MemoryLimitMiB = DefaultSceneMemoryLimitMiB; // 0: no limit
};

// The scene-reading options of a command line (--animation, --timeout, --asset-root,
// --memory-limit, --up, --scale, --fit, --center), already checked by the parser; false,
// with the usage error in usage, for an asset root that is not a folder, a --scale or
// --fit of 0, or both of them.
bool SceneInputOptionsOf(const ParsedCommand& command, SceneInputOptions& options,
                         std::string& usage);

// Applies the memory limit (when file is a scene), and arms the watchdog for options.TimeoutSeconds
// (nothing when 0); file names the input in its message.
void StartWatchdog(const SceneInputOptions& options, const std::string& file);

// The two halves of StartWatchdog, for a command with limits of its own
// (thumbnail): bounds the process's address space to mib MiB (nothing when 0,
// or in builds with AddressSanitizer); arms the watchdog to write message
// (one line, cut at 1 KiB) and end the process with exit 1 after seconds
// (nothing when 0).
void LimitAddressSpace(uint64_t mib);
void ArmWatchdog(unsigned seconds, const std::string& message);

// The report's warnings on standard error, one line each:
// "warning: FILE: LINE".
void PrintSceneWarnings(const std::string& file, const SceneImportResult& result);

// A scene as a binary model in a temporary folder of its own ("model.pmf",
// its texture "model.jpg" beside it), for the commands that work on a model
// file (render, export): read through the same import as convert, with the
// same options and limits, its warnings printed (PrintSceneWarnings). The
// folder and its files go with the object (not when a watchdog or a signal
// ends the process: the folder is in the temporary directory,
// "ostrel-scene-XXXXXX").
class TConvertedScene {
  public:
    TConvertedScene() = default;
    ~TConvertedScene();
    TConvertedScene(const TConvertedScene&) = delete;
    TConvertedScene& operator=(const TConvertedScene&) = delete;

    // Converts scene; nullopt on success, else why not (the scene's import
    // error, or the temporary folder's).
    std::optional<ModelFileError> Convert(const std::string& scene,
                                          const SceneInputOptions& options);
    // The binary model written, empty before a successful Convert.
    const std::string& ModelPath() const { return model_; }

  private:
    std::string folder_, model_;
};
