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
#pragma once

#include "ModelFiles.h"
#include "SceneImport.h"
#include "command_line.h"

#include <optional>
#include <string>
#include <vector>

struct SceneInputOptions {
    SceneImportOptions Import;
    unsigned TimeoutSeconds = 0; // 0: no limit
    // --asset-root and --memory-limit, for the scene reader: the folder a scene may read the
    // files it names from (empty: the scene's own folder), and the most memory its import
    // may take in MiB (0: no limit).
    std::string AssetRoot;
    uint64_t MemoryLimitMiB = 0;
};

// The scene-reading options of a command line (--animation, --timeout, --asset-root,
// --memory-limit), already checked by the parser.
SceneInputOptions SceneInputOptionsOf(const ParsedCommand& command);

// Arms the watchdog for options.TimeoutSeconds (nothing when 0); file names
// the input in its message.
void StartWatchdog(const SceneInputOptions& options, const std::string& file);

// The report's warnings on standard error, one line each:
// "warning: FILE: LINE".
void PrintSceneWarnings(const std::string& file, const SceneImportResult& result);
