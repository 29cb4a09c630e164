// ostrel: the headless front end of the model editor for build pipelines.
#include "commands.h"

#include "AtomicFileWrite.h"
#include "FilePaths.h"
#include "ModelBudget.h"
#include "SDK_Shared.h"
#include "tool_parts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

bool AcceptsOutput(const std::string& path, const std::string& extension) {
    if (path == StandardOutputName || EndsWithIgnoringCase(path, extension)) return true;
    std::string reason;
    const std::optional<LinkEnd> end = FollowLinks(path, reason);
    return end && (end->Descriptor || IsWrittenInPlace(path));
}

std::string OutputFileToCheck(const std::string& path) {
    return path == StandardOutputName ? "/dev/stdout" : path;
}

int UsageError(const std::string& message) {
    const std::string first = message.substr(0, message.find(':'));
    const std::string help =
        FindCommand(first) && first != "help" ? "ostrel help " + first : "ostrel help";
    std::fprintf(stderr, "ostrel%s%s\nsee '%s'\n", message[0] == ':' ? "" : " ",
                 VisibleMessage(message).c_str(), help.c_str());
    return 2;
}

ToolCommandLine& ThisCommandLine() {
    static ToolCommandLine line;
    return line;
}

namespace {

int RunHelp(const ParsedCommand& parsed) {
    if (parsed.Operands.empty()) {
        std::fputs(ToolUsage().c_str(), stdout);
        return 0;
    }
    const CommandSpec* command = FindCommand(parsed.Operands[0]);
    if (!command) return UsageError("help: no command '" + parsed.Operands[0] + "'");
    std::fputs(CommandUsage(*command).c_str(), stdout);
    return 0;
}

// --memory-limit MIB: the budget of every model the command reads (ModelBudget.h).
void ApplyMemoryLimit(const ParsedCommand& parsed) {
    const OptionValue* limit = parsed.Value("--memory-limit");
    if (!limit) return;
    const uint64_t mib = static_cast<uint64_t>(limit->Numbers[0]);
    ModelBudgetBytes = mib == 0 ? UINT64_MAX : mib << 20;
}

int RunCommand(const std::string& name, const std::vector<std::string>& args) {
    if (name == "--help" || name == "-h" || name == "--version") {
        if (!args.empty())
            return UsageError(": " + name + " takes no operands, not '" + args[0] + "'");
        if (name == "--version")
            std::printf("ostrel %s\n", OSTREL_VERSION);
        else
            std::fputs(ToolUsage().c_str(), stdout);
        return 0;
    }
    const CommandSpec* command = FindCommand(name);
    if (!command) return UsageError(": unknown command '" + name + "'");
    ParsedCommand parsed;
    ToolCommandLine& line = ThisCommandLine();
    if (const std::string problem =
            ParseCommandLine(*command, args, parsed, &line.StandardInputList);
        !problem.empty())
        return UsageError(problem);
    if (parsed.StandardInputListAt >= 0) line.StandardInputListAt = parsed.StandardInputListAt + 2;
    if (parsed.HelpAsked) {
        std::fputs(CommandUsage(*command).c_str(), stdout);
        return 0;
    }
    ApplyMemoryLimit(parsed);
    if (command->Heavy) return RunHeavyCommand(parsed);
    if (name == "info") return RunInfo(parsed);
    if (name == "convert") return RunConvert(parsed);
    if (name == "validate") return RunValidate(parsed);
    if (name == "diff") return RunDiff(parsed);
    return RunHelp(parsed);
}

// Whatever a command printed must have reached standard output: a report lost to a full
// disk is a failure, not a success with nothing to show. Checked once, for every command,
// after it is done.
bool StandardOutputWritten() {
    const bool flushed = std::fflush(stdout) == 0;
    const int code = errno;
    if (flushed && !std::ferror(stdout)) return true;
    if (flushed)
        std::fputs("ostrel: cannot write to standard output\n", stderr);
    else
        std::fprintf(stderr, "ostrel: cannot write to standard output: %s\n", std::strerror(code));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // A file size limit must end a save with an error, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    // A save cut short by SIGTERM or Ctrl-C leaves no temporary file behind.
    RemoveTemporaryFilesOnTermination();
    ThisCommandLine().Arguments.assign(argv, argv + argc);
    if (argc < 2) {
        std::fputs(ToolUsage().c_str(), stderr);
        return 2;
    }
    const int status = RunCommand(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    if (!StandardOutputWritten()) return status == 0 ? 1 : status;
    return status;
}
