// A folder tree as `ostrel convert -r` walks it: a chain of DEPTH nested folders holding three
// one-triangle models (at the top, halfway down and at the bottom), converted into a folder of
// the same layout. The walk opens each folder by its name in its parent and keeps one name
// and one descriptor a level, so its time and memory grow with the depth, not with its
// square; the deepest chain is as deep as ostrel walks (256).
//
// Reported per depth: the wall clock of the whole process and its peak resident memory
// (PeakMiB), as the kernel counts them. The chains are made once in a temporary folder and
// removed when the run ends.

#include "run_process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path Folder;

const char* const Triangle = "1\n1\nm\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                             "0 0 0\n0 0 0 1\n";

// A chain of depth folders "d" under root, each made relative to its parent's descriptor.
bool MakeChain(const fs::path& root, int depth) {
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0;
    const auto model = [&] {
        const int file = ::openat(fd, "m.oxm", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const std::string text = Triangle;
        ok = ok && file >= 0 && ::write(file, text.data(), text.size()) == ssize_t(text.size());
        if (file >= 0) ::close(file);
    };
    for (int level = 0; ok && level < depth; ++level) {
        if (level == 0 || level == depth / 2) model();
        const int sub = ::mkdirat(fd, "d", 0755) == 0
                            ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                            : -1;
        ::close(fd);
        fd = sub;
        ok = fd >= 0;
    }
    if (ok) model();
    if (fd >= 0) ::close(fd);
    return ok;
}

void BM_ConvertChain(benchmark::State& state) {
    const std::string depth = std::to_string(state.range(0));
    const std::vector<std::string> args = {OSTREL_EXE,  "convert",
                                           "-r",        (Folder / ("chain" + depth)).string(),
                                           "--out-dir", (Folder / ("out" + depth)).string()};
    std::vector<double> peaks;
    for (auto _ : state) {
        const TProcessRun run = RunProcess(args, true);
        if (!run.Succeeded) {
            state.SkipWithError("ostrel convert -r failed");
            break;
        }
        state.SetIterationTime(run.Seconds);
        peaks.push_back(run.PeakMiB);
    }
    state.counters["PeakMiB"] = Median(peaks);
}

BENCHMARK(BM_ConvertChain)
    ->ArgName("depth")
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Folder = fs::temp_directory_path() / ("ostrel_bench_tree_" + std::to_string(getpid()));
    for (const int depth : {16, 64, 256}) {
        if (!MakeChain(Folder / ("chain" + std::to_string(depth)), depth)) {
            std::error_code ec;
            fs::remove_all(Folder, ec);
            std::fprintf(stderr, "bench_convert_tree: cannot make the chain of %d folders\n",
                         depth);
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Folder, ec);
    return 0;
}
