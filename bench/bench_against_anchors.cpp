// Whole commands against the programs a user would pick instead, side by side in one run, on
// the benchmarks' large model (model_generator.h: LargeBenchmarkModel, 32 meshes, 1.6 M faces,
// 20 frames) written three ways by write_benchmark_model and `ostrel export`: as a text model,
// as a GLB (frames as an animation) and as a Wavefront OBJ (one object per mesh, no frames).
//
// BM_ConvertGlb / BM_ConvertObj: `ostrel convert FILE OUT.pmf` against gltfpack (Debian's
// package, meshoptimizer's `gltfpack -i FILE -o OUT.glb`) on the same file.
// BM_InfoOfTheTextModel: `ostrel info FILE.oxm` against a reader of the same meshes as OBJ
// named by the environment variable FAST_OBJ_EXE (fast_obj's test program, built by hand as
// docs/performance.md says; it is not a Debian package); without it, ostrel's figures alone.
//
// Each iteration runs the two programs one after the other, in turn first, so that a drift of
// the machine's speed falls on both. Every process runs on the same two processors (the
// first two this one may use), as on the two-core machines the project is built for.
// Counters: the medians of each program's wall clock (`ostrel_s`, `other_s`), processor time
// (`*_cpu_s`) and peak resident memory (`*_peak_mib`), and ostrel's over the other's
// (`ratio`, `cpu_ratio`, `peak_ratio`). The iteration time is ostrel's. The program under test
// is OSTREL_EXE or the one OSTREL_BENCH_EXE names (another build, for figures before and after).
#include "run_process.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Tool = OSTREL_EXE;
fs::path Scratch;
std::string TextModel, Glb, Obj;

struct TSeries {
    std::vector<double> Seconds, Cpu, Peak;
    void Add(const TProcessRun& run) {
        Seconds.push_back(run.Seconds);
        Cpu.push_back(run.CpuSeconds);
        Peak.push_back(run.PeakMiB);
    }
};

// Times ours against theirs, alternating which runs first.
void SideBySide(benchmark::State& state, const std::vector<std::string>& ours,
                const std::vector<std::string>& theirs) {
    TSeries us, them;
    bool oursFirst = true;
    for (auto _ : state) {
        TProcessRun mine, other;
        if (oursFirst) {
            mine = RunProcess(ours, true);
            if (!theirs.empty()) other = RunProcess(theirs, true);
        } else {
            if (!theirs.empty()) other = RunProcess(theirs, true);
            mine = RunProcess(ours, true);
        }
        oursFirst = !oursFirst;
        if (!mine.Succeeded || (!theirs.empty() && !other.Succeeded)) {
            state.SkipWithError(mine.Succeeded ? "the other program failed" : "ostrel failed");
            return;
        }
        state.SetIterationTime(mine.Seconds);
        us.Add(mine);
        if (!theirs.empty()) them.Add(other);
    }
    state.counters["ostrel_s"] = Median(us.Seconds);
    state.counters["ostrel_cpu_s"] = Median(us.Cpu);
    state.counters["ostrel_peak_mib"] = Median(us.Peak);
    if (theirs.empty()) return;
    state.counters["other_s"] = Median(them.Seconds);
    state.counters["other_cpu_s"] = Median(them.Cpu);
    state.counters["other_peak_mib"] = Median(them.Peak);
    state.counters["ratio"] = Median(us.Seconds) / Median(them.Seconds);
    state.counters["cpu_ratio"] = Median(us.Cpu) / Median(them.Cpu);
    state.counters["peak_ratio"] = Median(us.Peak) / Median(them.Peak);
}

void ConvertAgainstGltfpack(benchmark::State& state, const std::string& input) {
    if (!ProgramInPath("gltfpack")) {
        state.SkipWithError("gltfpack is not installed (Debian package gltfpack)");
        return;
    }
    const std::string out = (Scratch / "out.pmf").string();
    const std::string packed = (Scratch / "gltfpack-out.glb").string();
    SideBySide(state, {Tool, "convert", input, out, "--overwrite"},
               {"gltfpack", "-i", input, "-o", packed});
    state.SetLabel("against gltfpack");
}

void BM_ConvertGlb(benchmark::State& state) {
    ConvertAgainstGltfpack(state, Glb);
}
void BM_ConvertObj(benchmark::State& state) {
    ConvertAgainstGltfpack(state, Obj);
}

void BM_InfoOfTheTextModel(benchmark::State& state) {
    const char* fastObj = std::getenv("FAST_OBJ_EXE");
    std::vector<std::string> theirs;
    if (fastObj && *fastObj) theirs = {fastObj, Obj};
    SideBySide(state, {Tool, "info", TextModel}, theirs);
    state.SetLabel(theirs.empty() ? "ostrel alone (FAST_OBJ_EXE not set)" : "against fast_obj");
}

BENCHMARK(BM_ConvertGlb)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();
BENCHMARK(BM_ConvertObj)->Unit(benchmark::kMillisecond)->Iterations(6)->UseManualTime();
BENCHMARK(BM_InfoOfTheTextModel)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

// Keeps this process and what it starts on the first two processors it may use.
void UseTwoProcessors() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    sched_setaffinity(0, sizeof two, &two);
}

// The large model in its three files, each written by a process of its own, so that this
// process stays small: a child's peak memory, as the kernel counts it, starts from the size of
// the process that started it. False with the reason printed when one can't be written.
bool WriteModels() {
    TextModel = (Scratch / "b100.oxm").string();
    Glb = (Scratch / "b100.glb").string();
    Obj = (Scratch / "b100.obj").string();
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{WRITE_BENCHMARK_MODEL_EXE, TextModel},
          std::vector<std::string>{WRITE_BENCHMARK_MODEL_EXE, Obj},
          std::vector<std::string>{Tool, "export", TextModel, Glb}}) {
        if (!RunProcess(step).Succeeded) {
            std::fprintf(stderr, "bench_against_anchors: %s %s failed\n", step[0].c_str(),
                         step[1].c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (const char* other = std::getenv("OSTREL_BENCH_EXE"); other && *other) Tool = other;
    Scratch = fs::temp_directory_path() / ("ostrel_bench_anchors_" + std::to_string(getpid()));
    fs::create_directories(Scratch);
    int result = 0;
    try {
        if (WriteModels()) {
            UseTwoProcessors();
            benchmark::AddCustomContext("tool", Tool);
            benchmark::RunSpecifiedBenchmarks();
        } else {
            result = 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_against_anchors: %s\n", e.what());
        result = 1;
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(Scratch, ec);
    return result;
}
