// A batch conversion as a build pipeline runs it: the real `ostrel convert` program on 20
// text models of a few MB each, one file at a time (-j 1) against two at a time (-j 2).
//
// The models (4 meshes of 12 000 vertices, 16 000 faces, 12 000 texture coordinates and 10
// frames, about 4.4 MB of text each, every one with its own seed) are generated once into a
// temporary folder; the binary files go to a folder beside them and are replaced by every
// run. Everything is removed when the run ends. The time is the wall clock of the whole
// process, from its start to its exit: reading, converting, flushing every file to disk.

#include "model_generator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int ModelCount = 20;

fs::path Folder;        // the generated models and, in out/, the binary files
std::string FileList;   // the models, quoted for the shell
uint64_t TextBytes = 0; // of all models together

// Fails the benchmark unless every file converted.
void BM_ConvertBatch(benchmark::State& state) {
    const std::string command = std::string("'") + OSTREL_EXE + "' convert " + FileList +
                                "--out-dir '" + (Folder / "out").string() + "' -j " +
                                std::to_string(state.range(0)) + " >/dev/null";
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("ostrel convert failed: " + command).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(TextBytes));
}

// Timed on the wall clock: the time of the child process is what a pipeline waits for.
BENCHMARK(BM_ConvertBatch)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    Folder = fs::temp_directory_path() / ("ostrel_bench_parallel_" + std::to_string(getpid()));
    try {
        fs::create_directories(Folder / "out");
        for (int i = 0; i < ModelCount; ++i) {
            const ModelGenParams params{4, 12000, 16000, 12000, 10, uint64_t(i) + 1, false};
            const fs::path file = Folder / ("model" + std::to_string(i) + ".oxm");
            TextBytes += WriteTextModelFile(file.string(), params);
            FileList.append("'").append(file.string()).append("' ");
        }
    } catch (const std::exception& e) {
        std::error_code ec;
        fs::remove_all(Folder, ec);
        std::fprintf(stderr, "bench_parallel_convert: %s\n", e.what());
        return 1;
    }
    benchmark::AddCustomContext("models", std::to_string(ModelCount));
    benchmark::AddCustomContext("text_bytes", std::to_string(TextBytes));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Folder, ec);
    return 0;
}
