// tool_parts: the command-line tool is two programs, so that what pipelines
// run most starts in a few milliseconds.
//
//  - ostrel, the light part: the command line, help, --version, and info,
//    convert and validate of the game's own models (text and binary). It
//    links the C++ runtime and libjpeg only.
//  - ostrel-full, its helper (installed in libexec/ostrel, found from the
//    light part's own path): the whole tool, with the scene library, GL,
//    EGL, the glTF library, meshoptimizer and Qt Gui.
//
// The light part hands a command to the helper by replacing itself with it
// (exec), with the same command line and environment (with allocator settings
// for large scenes put in front of GLIBC_TUNABLES: tool_light.cpp), before it
// has done any of the work: render, export, thumbnail, simplify and optimize
// always, convert with --lods, and info, convert and validate when any of
// their files may be a scene. Both programs read the command line the same
// way, so a usage error is found by the first. A command of the light part
// that reads a large text model starts the light part again with the same
// allocator settings first (tool_light.cpp), as the helper gets them.
#pragma once

#include "command_line.h"

#include <string>
#include <vector>

// Runs render, export or thumbnail.
int RunHeavyCommand(const ParsedCommand& command);

// Makes sure this process can read the scenes among files: the helper can, so
// there it does nothing; the light part, when any of the files is not
// certainly one of the game's models (named .oxm, a binary model by content,
// or without an extension), becomes the helper instead and does not return.
// Called before any of the files is read or written.
void RequireSceneReader(const std::vector<std::string>& files);

// Makes sure this process can simplify models (convert --lods): the helper can, so there
// it does nothing; the light part, which does not load meshoptimizer, becomes the helper
// instead and does not return. Called before any file is read or written.
void RequireSimplifier();

// The program that draws (the helper; in the helper, itself), for a command that has
// pictures drawn in a child process (convert --thumbnail-cache).
std::string DrawingProgram();

// The command line of this process, kept by main for the hand-over; the list of operands
// read from standard input (@-), and where in args it was, for the same.
struct ToolCommandLine {
    std::vector<std::string> Arguments; // argv, all of it
    std::string StandardInputList;
    int StandardInputListAt = -1; // index in Arguments of "@-", -1 when none was read
};
ToolCommandLine& ThisCommandLine();
