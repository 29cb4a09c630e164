// tool_run: runs a program of this project as a user runs it, as a separate
// process through the shell, and captures what it prints and its exit code.
#pragma once

#include <filesystem>
#include <string>

struct ToolRun {
    int Exit = -1; // the exit code; -1 when the program did not exit normally
    std::string Out;
    std::string Err;
};

// Runs `exe args` (args already quoted for the shell). Its output goes through
// files named by the process id, so that test cases running in parallel
// processes do not meet.
ToolRun RunTool(const std::string& exe, const std::string& args);

// As RunTool, with standard output appended to the file at stdoutPath (such
// as /dev/full, or a file the test prepared) instead of captured: Out is "".
ToolRun RunToolWithOutput(const std::string& exe, const std::string& args,
                          const std::string& stdoutPath);

// As RunTool, with standard output the write end of a pipe that this process
// reads to its end while the program runs: Out is what came through it.
ToolRun RunToolIntoPipe(const std::string& exe, const std::string& args);

// A whole file's bytes ("" when it cannot be read).
std::string ReadAll(const std::filesystem::path& path);

bool Contains(const std::string& text, const std::string& part);
