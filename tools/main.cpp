// ostrel: the headless front end of the model editor for build pipelines.
#include "commands.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

void PrintUsage(bool toStandardOutput) {
    std::FILE* out = toStandardOutput ? stdout : stderr;
    std::fputs(
        "usage: ostrel COMMAND [ARGS]\n"
        "       ostrel --help | --version\n"
        "\n"
        "commands:\n"
        "  info MODEL [--json]              what a text (.oxm) or binary (.pmf) model holds:\n"
        "                                   meshes, frames, polygon count, texture\n"
        "  convert IN.oxm [OUT.pmf]         import a text model and save it as a binary model\n"
        "                                   (OUT defaults to IN with the extension .pmf)\n"
        "  convert IN.oxm... [--out-dir DIR] [-j N]\n"
        "                                   convert many files, each beside its source or\n"
        "                                   into DIR, N at a time (default: one per\n"
        "                                   processor); one line per file and a summary\n"
        "          [--key N]                either form: the name key N (10 to 254) instead\n"
        "                                   of a random one; with SOURCE_DATE_EPOCH set, a\n"
        "                                   key that follows from the model's content\n"
        "  render MODEL OUT.png [--size WxH] [--rot X,Y] [--cam X,Y,Z] [--frame-model]\n"
        "         [--wireframe]\n"
        "         [--no-textures] [--no-lighting] [--no-cull] [--no-grid] [--no-axis]\n"
        "                                   draw the editor's view of a model off-screen\n"
        "                                   (default 632x344, camera at 0,0,100;\n"
        "                                   --frame-model aims it so the model fills the view)\n"
        "  validate MODEL... [--json] [--fail-on error|warning]\n"
        "                                   check models for faults a game would trip on;\n"
        "                                   exit 1 when a finding reaches the --fail-on level\n"
        "  thumbnail [-s SIZE] MODEL OUT.png\n"
        "                                   a SIZE x SIZE picture of the model (default 256)\n"
        "                                   for file managers: a three-quarter view on a\n"
        "                                   transparent background; MODEL may be a file:// URI\n"
        "\n"
        "exit codes: 0 success, 1 the work failed, 2 usage error\n",
        out);
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "ostrel %s\n\n", message.c_str());
    PrintUsage(false);
    return 2;
}

int main(int argc, char** argv) {
    // A file size limit must end a save with an error, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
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
    if (command == "--version") {
        std::printf("ostrel %s\n", OSTREL_VERSION);
        return 0;
    }
    if (command == "info") return RunInfo(args);
    if (command == "convert") return RunConvert(args);
    if (command == "render") return RunRender(args);
    if (command == "validate") return RunValidate(args);
    if (command == "thumbnail") return RunThumbnail(args);
    return UsageError("unknown command '" + command + "'");
}
