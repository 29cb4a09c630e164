// ostrel: the headless front end of the model editor for build pipelines.
#include "commands.h"

#include "AtomicFileWrite.h"
#include "FilePaths.h"
#include "SDK_Shared.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

void PrintUsage(bool toStandardOutput) {
    std::FILE* out = toStandardOutput ? stdout : stderr;
    std::fputs(
        "usage: ostrel COMMAND [ARGS]\n"
        "       ostrel --help | --version\n"
        "\n"
        "commands:\n"
        "  info MODEL [--json] [--animation NAME|INDEX] [--timeout SECONDS]\n"
        "       [--asset-root DIR] [--memory-limit MIB]\n"
        "                                   what a text (.oxm) or binary (.pmf) model or a\n"
        "                                   scene holds: meshes, frames, polygon count, texture\n"
        "  convert IN.oxm [OUT.pmf]         import a text model and save it as a binary model\n"
        "                                   (OUT defaults to IN with the extension .pmf;\n"
        "                                   OUT - writes it to standard output)\n"
        "  convert IN.oxm... [--out-dir DIR] [-j N]\n"
        "                                   convert many files, each beside its source or\n"
        "                                   into DIR, N at a time (default: one per\n"
        "                                   processor); one line per file and a summary\n"
        "          [--key N]                either form: the name key N (10 to 254) instead\n"
        "                                   of a random one; with SOURCE_DATE_EPOCH set, a\n"
        "                                   key that follows from the model's content\n"
        "  convert SCENE [OUT.pmf|OUT.oxm] [--animation NAME|INDEX] [--timeout SECONDS]\n"
        "          [--asset-root DIR] [--memory-limit MIB]\n"
        "                                   import a scene (.gltf .glb .obj .fbx .dae .3ds\n"
        "                                   .ply .stl and more) as a binary or text model, its\n"
        "                                   texture as OUT.jpg beside it; the animation\n"
        "                                   sampled at 20 frames per second (default: the\n"
        "                                   first); --timeout ends a hung import with exit 1;\n"
        "                                   a scene reads only files in its own folder and\n"
        "                                   below, and in each --asset-root DIR; the import\n"
        "                                   gets MIB of address space (default 8192, 0 none);\n"
        "                                   what the import changed goes to standard error\n"
        "  render MODEL OUT.png [--size WxH] [--rot X,Y] [--cam X,Y,Z] [--frame-model]\n"
        "         [--wireframe] [--frames N]\n"
        "         [--no-textures] [--no-lighting] [--no-cull] [--no-grid] [--no-axis]\n"
        "                                   draw the editor's view of a model off-screen\n"
        "                                   (default 632x344, camera at 0,0,100;\n"
        "                                   --frame-model aims it so the model fills the view;\n"
        "                                   OUT - writes the PNG to standard output;\n"
        "                                   --frames N draws N frames and prints their median\n"
        "                                   and shortest time and the triangles per second)\n"
        "  export MODEL OUT.glb|OUT.gltf|OUT.oxm [--embed] [--format glb|gltf|oxm]\n"
        "                                   write a text or binary model as glTF 2.0 (.glb in\n"
        "                                   one file; .gltf with OUT.bin and OUT.jpg beside it,\n"
        "                                   or all inside with --embed) or as a text model;\n"
        "                                   OUT - writes to standard output (glb unless\n"
        "                                   --format names another kind)\n"
        "  validate MODEL... [--json] [--fail-on error|warning] [--animation NAME|INDEX]\n"
        "           [--timeout SECONDS] [--asset-root DIR] [--memory-limit MIB]\n"
        "                                   check models for faults a game would trip on;\n"
        "                                   exit 1 when a finding reaches the --fail-on level\n"
        "  thumbnail [-s SIZE] MODEL OUT.png\n"
        "                                   a SIZE x SIZE picture of the model (default 256)\n"
        "                                   for file managers: a three-quarter view on a\n"
        "                                   transparent background; MODEL may be a file:// URI\n"
        "\n"
        "An output may also be an existing pipe or device, written in place. No command\n"
        "writes over its own input: an output that is the model (or, for render, its\n"
        "texture) under any name fails.\n"
        "\n"
        "exit codes: 0 success, 1 the work failed (also when standard output cannot be\n"
        "written), 2 usage error\n",
        out);
}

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
    std::fprintf(stderr, "ostrel %s\n\n", message.c_str());
    PrintUsage(false);
    return 2;
}

namespace {

int RunCommand(const std::string& command, const std::vector<std::string>& args) {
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
    if (command == "export") return RunExport(args);
    if (command == "thumbnail") return RunThumbnail(args);
    return UsageError("unknown command '" + command + "'");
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
    if (argc < 2) {
        PrintUsage(false);
        return 2;
    }
    const int status = RunCommand(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    if (!StandardOutputWritten()) return status == 0 ? 1 : status;
    return status;
}
