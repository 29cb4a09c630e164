// scene_input: the commands' side of reading scenes (foreign 3D formats,
// SceneImport.h): their two options, the watchdog, and the warnings.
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

#include <optional>
#include <string>
#include <vector>

struct SceneInputOptions {
    SceneImportOptions Import;
    unsigned TimeoutSeconds = 0; // 0: no limit
};

// Takes --animation or --timeout (with its value) at args[i], moving i past
// what it took. Returns true when args[i] was one of them; usage (when not
// empty) then says what is wrong with its value, for UsageError.
bool TakeSceneOption(const std::vector<std::string>& args, size_t& i, SceneInputOptions& options,
                     const std::string& command, std::string& usage);

// Arms the watchdog for options.TimeoutSeconds (nothing when 0); file names
// the input in its message.
void StartWatchdog(const SceneInputOptions& options, const std::string& file);

// The report's warnings on standard error, one line each:
// "warning: FILE: LINE".
void PrintSceneWarnings(const std::string& file, const SceneImportResult& result);
