/*
 * Runs a program through /bin/sh and collects its exit code, standard output and standard error.
 * RunTool and RunToolWithOutput build a shell line with redirections and pass it to RunShell,
 * which runs it with std::system and then reads the error capture file. RunToolIntoPipe spawns the
 * shell itself, so it can read standard output through a pipe while the program runs. Capture
 * files sit in the test temp folder, named by stream and process id, and are removed after
 * reading.
 */
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

namespace {

// The files a run's captured streams go through, named by the process id.
fs::path CaptureFile(const char* stream) {
    return fs::path(::testing::TempDir()) /
           ("tool-" + std::string(stream) + "-" + std::to_string(::getpid()));
}

int ExitCodeOf(int status) {
    // A process ended by a signal gives -1 instead of an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the shell command line with standard error to errFile.
ToolRun RunShell(const std::string& line, const fs::path& errFile) {
    const std::string command = line + " 2>'" + errFile.string() + "'";
    ToolRun run;
    run.Exit = ExitCodeOf(std::system(command.c_str()));
    run.Err = ReadAll(errFile);
    fs::remove(errFile);
    return run;
}

} // namespace

ToolRun RunTool(const std::string& exe, const std::string& args) {
    const fs::path out = CaptureFile("out");
    ToolRun run =
        RunShell("'" + exe + "' " + args + " >'" + out.string() + "'", CaptureFile("err"));
    run.Out = ReadAll(out);
    fs::remove(out);
    return run;
}

ToolRun RunToolWithOutput(const std::string& exe, const std::string& args,
                          const std::string& stdoutPath) {
    // Appends with >>, so a file the test prepared keeps its contents; no output file is read, so
    // Out stays empty.
    return RunShell("'" + exe + "' " + args + " >>'" + stdoutPath + "'", CaptureFile("err"));
}

ToolRun RunToolIntoPipe(const std::string& exe, const std::string& args) {
    ToolRun run;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        run.Err = "no pipe";
        return run;
    }
    const fs::path err = CaptureFile("err");
    const std::string command = "'" + exe + "' " + args + " 2>'" + err.string() + "'";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(channel[1]);
    if (spawned != 0) {
        ::close(channel[0]);
        run.Err = "cannot start /bin/sh";
        return run;
    }
    char buffer[65536];
    // Reads until end of file before waiting for the shell, retrying interrupted reads, so a
    // program that fills the pipe is never left blocked on it.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.Out.append(buffer, static_cast<size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.Exit = ExitCodeOf(status);
    run.Err = ReadAll(err);
    fs::remove(err);
    return run;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
