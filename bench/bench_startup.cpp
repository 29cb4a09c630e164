// How fast the tool starts, as a build system that runs one action per model meets it: the
// real `ostrel` process, from its start to its exit, for `--version`, `info` and `convert`
// of the sample crate, against a C program that links only the C library
// (empty_c_program), measured in the same run; and 1 000 small models converted one
// process each against the same 1 000 in one batch (`convert FILE... --out-dir DIR -j 1`,
// one thread like the processes one after the other).
//
// Counters: vs_c is the median time of the run over the C program's; each_over_batch is
// the 1 000 processes' time over the batch's; cpu_ms (cpu_vs_c, each_over_batch_cpu) the
// same by the processor time the processes took (user and system), which a busy machine
// disturbs less than the wall clock; the wall clock includes the wait for the disk
// (every saved file is flushed to it, fsync, in either way of running). The program under test is
// OSTREL_EXE, or the one the environment variable OSTREL_BENCH_EXE names (to measure another build
// of the tool the same way: the figures before and after a change, docs/performance.md). Processes
// are started with posix_spawn, no shell in between.

#include "run_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Tool = OSTREL_EXE;
fs::path Scratch;
double CProgramSeconds = 0, CProgramCpu = 0;
double LastCpu = 0; // the processor time of the last Run's process, in seconds

// Runs args to its end with its output thrown away; its wall-clock time in seconds, or -1
// when it failed. LastCpu is its processor time.
double Run(const std::vector<std::string>& args) {
    const TProcessRun run = RunProcess(args);
    LastCpu = run.CpuSeconds;
    return run.Succeeded ? run.Seconds : -1;
}

// The median of runs of args, kept as the benchmark's times too.
void TimeStarts(benchmark::State& state, const std::vector<std::string>& args) {
    std::vector<double> times, cpu;
    for (auto _ : state) {
        const double seconds = Run(args);
        if (seconds < 0) {
            state.SkipWithError("the program failed");
            return;
        }
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        cpu.push_back(LastCpu);
    }
    if (times.empty()) return;
    state.counters["median_ms"] = Median(times) * 1e3;
    state.counters["cpu_ms"] = Median(cpu) * 1e3;
    if (CProgramSeconds > 0) state.counters["vs_c"] = Median(times) / CProgramSeconds;
    if (CProgramCpu > 0) state.counters["cpu_vs_c"] = Median(cpu) / CProgramCpu;
}

const std::string Sample = std::string(OSTREL_SAMPLES) + "/crate.oxm";

void BM_StartCProgram(benchmark::State& state) {
    TimeStarts(state, {EMPTY_C_PROGRAM});
}
void BM_StartVersion(benchmark::State& state) {
    TimeStarts(state, {Tool, "--version"});
}
void BM_StartInfoOfTheSample(benchmark::State& state) {
    TimeStarts(state, {Tool, "info", Sample});
}
void BM_StartConvertOfTheSample(benchmark::State& state) {
    TimeStarts(state, {Tool, "convert", Sample, (Scratch / "crate.pmf").string()});
}

constexpr int SmallModels = 1000;

std::string ModelName(int i, const char* extension) {
    std::string name = "m";
    name += std::to_string(i);
    name += extension;
    return name;
}

void BM_ThousandSmallModels(benchmark::State& state) {
    const fs::path in = Scratch / "small", out = Scratch / "small-out";
    fs::create_directories(in);
    fs::create_directories(out);
    std::vector<std::string> batch = {Tool, "convert"};
    for (int i = 0; i < SmallModels; ++i) {
        const fs::path file = in / ModelName(i, ".oxm");
        std::ofstream(file) << "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 " << i
                            << "\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n0 0 0\n0 0 0 1\n";
        batch.push_back(file.string());
    }
    batch.insert(batch.end(), {"--out-dir", out.string(), "-j", "1"});
    double each = 0, together = 0, eachCpu = 0, togetherCpu = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        eachCpu = 0;
        for (int i = 0; i < SmallModels; ++i) {
            if (Run({Tool, "convert", (in / ModelName(i, ".oxm")).string(),
                     (out / ModelName(i, ".pmf")).string()}) < 0) {
                state.SkipWithError("a conversion failed");
                return;
            }
            eachCpu += LastCpu;
        }
        each = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        together = Run(batch);
        togetherCpu = LastCpu;
        if (together < 0) {
            state.SkipWithError("the batch failed");
            return;
        }
        state.SetIterationTime(each + together);
    }
    state.counters["each_s"] = each;
    state.counters["batch_s"] = together;
    state.counters["each_over_batch"] = each / together;
    state.counters["each_over_batch_cpu"] = eachCpu / togetherCpu;
}

BENCHMARK(BM_StartCProgram)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();
BENCHMARK(BM_StartVersion)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();
BENCHMARK(BM_StartInfoOfTheSample)->Unit(benchmark::kMillisecond)->Iterations(100)->UseManualTime();
BENCHMARK(BM_StartConvertOfTheSample)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->UseManualTime();
BENCHMARK(BM_ThousandSmallModels)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (const char* other = std::getenv("OSTREL_BENCH_EXE"); other && *other) Tool = other;
    Scratch = fs::temp_directory_path() / ("ostrel_bench_startup_" + std::to_string(getpid()));
    fs::create_directories(Scratch);
    // The baseline every start is compared with, measured first, in the same run.
    std::vector<double> baseline, baselineCpu;
    for (int i = 0; i < 200; ++i) {
        baseline.push_back(Run({EMPTY_C_PROGRAM}));
        baselineCpu.push_back(LastCpu);
    }
    CProgramSeconds = Median(baseline);
    CProgramCpu = Median(baselineCpu);
    benchmark::AddCustomContext("tool", Tool);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Scratch, ec);
    return 0;
}
