// A file manager's thumbnail request as the thumbnailer entry makes it: the real
// `ostrel thumbnail -s SIZE` process on the sample crate (with its texture), at the
// freedesktop sizes normal (128), large (256) and xx-large (1024). The time is the wall
// clock of the whole process, from its start to its exit: the GL context, reading the
// model and its texture, drawing at twice the size, scaling down, writing the PNG.
// The picture goes to the temporary folder and is removed when the run ends.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace {

std::string Output;

void BM_ThumbnailOfTheSample(benchmark::State& state) {
    const std::string command = std::string("'") + OSTREL_EXE + "' thumbnail -s " +
                                std::to_string(state.range(0)) + " '" + OSTREL_SAMPLES +
                                "/crate.oxm' '" + Output + "'";
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("ostrel thumbnail failed: " + command).c_str());
            break;
        }
    }
}

BENCHMARK(BM_ThumbnailOfTheSample)
    ->ArgName("size")
    ->Arg(128)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Output = (std::filesystem::temp_directory_path() /
              ("ostrel_bench_thumbnail_" + std::to_string(getpid()) + ".png"))
                 .string();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove(Output, ec);
    return 0;
}
