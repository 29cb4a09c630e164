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
// --memory-limit MIB bounds the process's address space (default
// DefaultSceneMemoryLimitMiB, the editor's limit for its import child; 0 for
// none), so that a scene too large for the machine fails with "out of
// memory" instead of calling the kernel's out-of-memory killer. Not applied
// in builds with AddressSanitizer, which reserves far more up front.
#pragma once

#include "ModelFiles.h"
#include "SceneImport.h"
#include "command_line.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr uint64_t DefaultSceneMemoryLimitMiB = 8192;

struct SceneInputOptions {
    SceneImportOptions Import;
    unsigned TimeoutSeconds = 0;                          // 0: no limit
    uint64_t MemoryLimitMiB = DefaultSceneMemoryLimitMiB; // 0: no limit
};

// The scene-reading options of a command line (--animation, --timeout, --asset-root,
// --memory-limit), already checked by the parser; false, with the usage error in usage,
// for an asset root that is not a folder.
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
