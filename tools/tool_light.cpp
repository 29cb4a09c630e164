// The light part's side of tool_parts.h: the hand-over to the helper, and stand-ins for the
// scene reader (SceneImport.h) and for the levels of detail (commands.h), which need
// meshoptimizer. IsSceneFile answers "may be a scene", which leads a command
// to the hand-over; the commands call the reader's other functions only on files that
// RequireSceneReader let through, which are none.
#include "tool_parts.h"

#include "commands.h"

#include "FilePaths.h"
#include "GltfSceneReader.h"
#include "ModelFiles.h"
#include "SceneImport.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

// The helper beside this program: OSTREL_HELPER_FROM_BIN from the folder it was started from.
std::string HelperPath() {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    return FolderPrefixOf(self) + OSTREL_HELPER_FROM_BIN;
}

// Whether the file is certainly not a scene, as IsSceneFile decides it without the scene
// library: named .oxm, a binary model by content, or without an extension.
bool CertainlyGameModel(const std::string& path) {
    const std::string name = FileNameOf(path);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 || EndsWithIgnoringCase(name, ".oxm") ||
           DetectModelFormat(path) == ModelFormat::Binary;
}

// The allocator's settings the helper starts with (its GLIBC_TUNABLES), and this program
// too when it reads a large text model (UseAllocatorSettingsForLargeFiles). A scene import
// writes a few hundred arrays of a megabyte or two once each and frees many of them soon:
// with the allocator's defaults each gets pages of its own, mapped and faulted in 4 KiB at
// a time, and the freed ones go back to the system to be faulted in again for the model
// (a third of a large import's time). Here arrays up to 32 MiB (the largest the default
// threshold ever grows to) come from one heap for all threads (so that what the glTF
// reader's second thread allocated is reused by the mapping on the first), which grows
// 64 MiB at a time, backed by huge pages where the system gives them on request, and
// freed memory is kept for reuse up to 256 MiB. What is never touched is never made
// resident, so the peak stays that of the data (plus what is kept for reuse). Settings of
// the same name already in the environment come later in the list and win.
constexpr const char* HelperAllocatorSettings =
    "glibc.malloc.arena_max=1:glibc.malloc.hugetlb=1:glibc.malloc.top_pad=67108864:"
    "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=268435456";

// This process's environment with HelperAllocatorSettings in front of GLIBC_TUNABLES.
std::vector<std::string> HelperEnvironment() {
    std::vector<std::string> out;
    std::string tunables = std::string("GLIBC_TUNABLES=") + HelperAllocatorSettings;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view item(*entry);
        if (item.substr(0, 15) == "GLIBC_TUNABLES=") {
            if (item.size() > 15) {
                tunables += ':';
                tunables += item.substr(15);
            }
        } else {
            out.emplace_back(item);
        }
    }
    out.push_back(tunables);
    return out;
}

// The command line to start another program with: this one's, with a list already read from
// standard input handed on in a file of memory. Empty when that file cannot be made, with the
// reason in errno.
std::optional<std::vector<std::string>> HandedOnArguments() {
    ToolCommandLine& line = ThisCommandLine();
    std::vector<std::string> args = line.Arguments;
    if (line.StandardInputListAt >= 0) {
        const int list = ::memfd_create("ostrel-operands", 0);
        const std::string& text = line.StandardInputList;
        size_t done = 0;
        while (list >= 0 && done < text.size()) {
            const ssize_t wrote = ::write(list, text.data() + done, text.size() - done);
            if (wrote <= 0) break;
            done += size_t(wrote);
        }
        if (list < 0 || done != text.size()) return std::nullopt;
        args[line.StandardInputListAt] = "@/proc/self/fd/" + std::to_string(list);
    }
    return args;
}

// Replaces this process with program, run with args and HelperEnvironment(); returns only
// when that fails, with the reason in errno.
void StartWithAllocatorSettings(const std::string& program, std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = HelperEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::fflush(stdout);
    ::execve(program.c_str(), argv.data(), envp.data());
}

[[noreturn]] void BecomeHelper() {
    std::optional<std::vector<std::string>> args = HandedOnArguments();
    if (!args) {
        std::fprintf(stderr, "ostrel: cannot keep the list of files for ostrel-full: %s\n",
                     std::strerror(errno));
        std::exit(1);
    }
    const std::string helper = HelperPath();
    StartWithAllocatorSettings(helper, *args);
    std::fprintf(stderr, "ostrel: cannot start its helper %s: %s\n", helper.c_str(),
                 std::strerror(errno));
    std::exit(1);
}

// Text models of this size or more are read with the allocator's settings for large models:
// on the 100 MB benchmark model `ostrel info` takes a third less time with them (its arrays
// on huge pages), and the new start costs about a millisecond.
constexpr off_t LargeTextModelBytes = off_t(16) << 20;

bool HasAllocatorSettings() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::strncmp(tunables, HelperAllocatorSettings,
                                               std::strlen(HelperAllocatorSettings)) == 0;
}

// Starts this program again with the allocator's settings for large models when one of the
// files is a large regular file and the settings are not in force yet. Goes on without them
// when the new start fails.
void UseAllocatorSettingsForLargeFiles(const std::vector<std::string>& files) {
    if (HasAllocatorSettings()) return;
    bool large = false;
    for (const std::string& file : files) {
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            status.st_size >= LargeTextModelBytes) {
            large = true;
            break;
        }
    }
    if (!large) return;
    std::optional<std::vector<std::string>> args = HandedOnArguments();
    if (args) StartWithAllocatorSettings("/proc/self/exe", *args);
}

} // namespace

int RunHeavyCommand(const ParsedCommand&) {
    BecomeHelper();
}

void RequireSceneReader(const std::vector<std::string>& files) {
    for (const std::string& file : files)
        if (!CertainlyGameModel(file)) BecomeHelper();
    UseAllocatorSettingsForLargeFiles(files);
}

void RequireSimplifier() {
    BecomeHelper();
}

std::string DrawingProgram() {
    return HelperPath();
}

// Never reached: RequireSimplifier hands convert --lods over first.
std::optional<ModelFileError> WriteLevelsOfDetail(TModel&, const std::string&, const std::string&,
                                                  const std::vector<double>&, uint8_t,
                                                  TFileWriteSet&, std::vector<std::string>&) {
    std::abort();
}

// Never read here: a batch sets it like the helper does.
int32_t GltfReadThreads = 1;

bool IsSceneFile(const std::string& path) {
    return !CertainlyGameModel(path);
}

std::optional<ModelFileError> ImportSceneFile(TModel& model, const std::string& path,
                                              const SceneImportOptions&, SceneImportResult&) {
    model.Clear();
    ModelFileError error;
    error.File = path;
    error.Reason = "scenes are read by ostrel-full";
    return error;
}

std::optional<ModelFileError> WriteSceneTexture(const SceneImportResult&, const std::string&,
                                                TFileWriteSet&) {
    return std::nullopt;
}
