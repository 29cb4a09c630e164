// The helper program's side of tool_parts.h: it holds every command and reads scenes itself.
#include "commands.h"
#include "tool_parts.h"

#include <climits>
#include <unistd.h>

// Dispatches on the command's name; any name other than the four checked goes to RunThumbnail.
int RunHeavyCommand(const ParsedCommand& command) {
    const std::string name = command.Command->Name;
    if (name == "render") return RunRender(command);
    if (name == "export") return RunExport(command);
    if (name == "simplify") return RunSimplify(command);
    if (name == "optimize") return RunOptimize(command);
    return RunThumbnail(command);
}

void RequireSceneReader(const std::vector<std::string>&) {}

void RequireSimplifier() {}

std::string DrawingProgram() {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from its returned length n.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // Returns an empty string when the link cannot be read.
    if (n <= 0) return {};
    return std::string(self, size_t(n));
}
