// Import throughput: the whole road from a text model file to a model (normals are left to
// the first draw), the parsing of text already in memory, and the fixed cost of small and
// tiny imports.
//
// The large model (32 meshes of 30 000 vertices, 50 000 faces, 30 000 texture coordinates
// and 20 frames, about 100 MB) is generated once and written to a temporary file that is
// removed when the run ends. No texture is loaded: the measurement stays free of GL and JPEG.

#include "TextModelImport.h"
#include "model_generator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

const ModelGenParams LargeParams = LargeBenchmarkModel;
const ModelGenParams SmallParams{1, 1000, 1600, 1000, 20, 2, false};
const ModelGenParams TinyParams{1, 3, 1, 3, 1, 3, false};

struct TSampleModel {
    std::string Text;
    std::string Path;
};

// A model's text and the same bytes in a file of the temporary folder.
TSampleModel MakeSample(const ModelGenParams& params, const char* tag) {
    TSampleModel s;
    s.Text = GenerateTextModel(params);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("ostrel_bench_" + std::to_string(getpid()) + "_" + tag + ".oxm");
    s.Path = path.string();
    std::FILE* f = std::fopen(s.Path.c_str(), "wb");
    if (!f || std::fwrite(s.Text.data(), 1, s.Text.size(), f) != s.Text.size() ||
        std::fclose(f) != 0) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        throw std::runtime_error("cannot write " + s.Path);
    }
    return s;
}

TSampleModel* Large = nullptr;
TSampleModel* Small = nullptr;
TSampleModel* Tiny = nullptr;

// Fails the benchmark when the import did not produce the generated model.
bool CheckImport(benchmark::State& state, const std::optional<ModelFileError>& error,
                 const TModel& model, const ModelGenParams& params) {
    if (error) {
        state.SkipWithError(("import failed: " + error->Describe()).c_str());
        return false;
    }
    bool ok = model.MeshCount == params.MeshCount && model.FrameCount == params.FrameCount &&
              model.PolyCount() == params.MeshCount * params.FaceCount;
    for (const TMesh& mesh : model.Meshes)
        ok = ok && mesh.VertexCount == params.VertexCount &&
             mesh.Normals.empty() && // left to the first draw
             mesh.TexCoordCount == params.TexCoordCount &&
             mesh.Frames.size() == static_cast<size_t>(params.FrameCount);
    if (!ok) {
        state.SkipWithError("import gave a model that differs from the generated one");
        return false;
    }
    return true;
}

void ImportFile(benchmark::State& state, const TSampleModel& sample, const ModelGenParams& params) {
    TModel model;
    if (!CheckImport(state, ImportModelFile(model, sample.Path, nullptr), model, params)) return;
    for (auto _ : state) {
        auto error = ImportModelFile(model, sample.Path, nullptr);
        benchmark::DoNotOptimize(error);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sample.Text.size()));
}

void ParseText(benchmark::State& state, const TSampleModel& sample, const ModelGenParams& params) {
    TModel model;
    if (!CheckImport(state, ParseTextModel(model, sample.Text), model, params)) return;
    for (auto _ : state) {
        auto error = ParseTextModel(model, sample.Text);
        benchmark::DoNotOptimize(error);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(sample.Text.size()));
}

// The argument is the import's thread count (TextImportThreads).
void BM_ImportFileLarge(benchmark::State& state) {
    const int32_t threads = std::exchange(TextImportThreads, static_cast<int32_t>(state.range(0)));
    ImportFile(state, *Large, LargeParams);
    TextImportThreads = threads;
}
void BM_ParseTextLarge(benchmark::State& state) {
    const int32_t threads = std::exchange(TextImportThreads, static_cast<int32_t>(state.range(0)));
    ParseText(state, *Large, LargeParams);
    TextImportThreads = threads;
}
void BM_ImportFileSmall(benchmark::State& state) {
    ImportFile(state, *Small, SmallParams);
}
void BM_ParseTextSmall(benchmark::State& state) {
    ParseText(state, *Small, SmallParams);
}
void BM_ImportFileTiny(benchmark::State& state) {
    ImportFile(state, *Tiny, TinyParams);
}

// The generator itself, so a slow import can be told apart from a slow set-up.
void BM_GenerateLarge(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = GenerateTextModel(LargeParams);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// File imports are timed on the wall clock, so waiting for the file counts.
BENCHMARK(BM_ImportFileLarge)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_ParseTextLarge)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_ImportFileSmall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseTextSmall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFileTiny)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GenerateLarge)->Unit(benchmark::kMillisecond)->Iterations(3);

void RemoveFile(const TSampleModel* s) {
    if (!s) return;
    std::error_code ec;
    std::filesystem::remove(s->Path, ec);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    TSampleModel large, small, tiny;
    try {
        large = MakeSample(LargeParams, "large");
        Large = &large;
        small = MakeSample(SmallParams, "small");
        Small = &small;
        tiny = MakeSample(TinyParams, "tiny");
        Tiny = &tiny;
    } catch (const std::exception& e) {
        RemoveFile(Large);
        RemoveFile(Small);
        std::fprintf(stderr, "bench_import: %s\n", e.what());
        return 1;
    }
    benchmark::AddCustomContext("model_bytes", std::to_string(large.Text.size()));
    benchmark::AddCustomContext("small_model_bytes", std::to_string(small.Text.size()));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveFile(Large);
    RemoveFile(Small);
    RemoveFile(Tiny);
    return 0;
}
