// ostrel: the headless front end of the model editor for build pipelines.
#include "commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

void PrintUsage(bool toStandardOutput) {
    std::FILE* out = toStandardOutput ? stdout : stderr;
    std::fputs("usage: ostrel COMMAND [ARGS]\n"
               "\n"
               "commands:\n"
               "  info MODEL.oxm      import a text model and print its meshes, frames,\n"
               "                      polygon count and texture\n"
               "\n"
               "exit codes: 0 success, 1 the work failed, 2 usage error\n",
               out);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        PrintUsage(false);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--help" || command == "-h" || command == "help") {
        PrintUsage(true);
        return 0;
    }
    if (command == "info") return RunInfo(args);
    std::fprintf(stderr, "ostrel: unknown command '%s'\n", command.c_str());
    PrintUsage(false);
    return 2;
}
