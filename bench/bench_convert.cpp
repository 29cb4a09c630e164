// Conversion throughput: a text model file imported, the imported model saved as a binary
// model file, and the two one after the other as `ostrel convert` does them.
//
// The large model (32 meshes of 30 000 vertices, 50 000 faces, 30 000 texture coordinates
// and 20 frames, about 100 MB of text) is generated once, straight to a temporary file; the
// binary files go to the temporary folder too. Every file is removed when the run ends. No
// texture is loaded. The save includes flushing the file to disk, as every save does.

#include "BinaryModelWriter.h"
#include "TextModelImport.h"
#include "model_generator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

const ModelGenParams LargeParams = LargeBenchmarkModel;

std::string TextPath;   // the generated text model
std::string BinaryPath; // where the saves write
uint64_t TextBytes = 0;

std::string TemporaryPath(const char* tag, const char* extension) {
    return (std::filesystem::temp_directory_path() /
            ("ostrel_bench_convert_" + std::to_string(getpid()) + "_" + tag + extension))
        .string();
}

void RemoveFiles() {
    std::error_code ec;
    if (!TextPath.empty()) std::filesystem::remove(TextPath, ec);
    if (!BinaryPath.empty()) std::filesystem::remove(BinaryPath, ec);
}

// Fails the benchmark unless the import succeeded with the generated model's shape.
bool CheckImport(benchmark::State& state, const std::optional<ModelFileError>& error,
                 const TModel& model) {
    if (error) {
        state.SkipWithError(("import failed: " + error->Describe()).c_str());
        return false;
    }
    bool ok = model.MeshCount == LargeParams.MeshCount &&
              model.FrameCount == LargeParams.FrameCount &&
              model.PolyCount() == LargeParams.MeshCount * LargeParams.FaceCount;
    for (const TMesh& mesh : model.Meshes)
        ok = ok && mesh.VertexCount == LargeParams.VertexCount &&
             mesh.TexCoordCount == LargeParams.TexCoordCount;
    if (!ok) state.SkipWithError("import gave a model that differs from the generated one");
    return ok;
}

bool CheckSave(benchmark::State& state, const std::optional<ModelFileError>& error) {
    if (!error) return true;
    state.SkipWithError(("save failed: " + error->Describe()).c_str());
    return false;
}

// (a) The text file to a model with normals.
void BM_ImportLarge(benchmark::State& state) {
    TModel model;
    if (!CheckImport(state, ImportModelFile(model, TextPath, nullptr), model)) return;
    for (auto _ : state) {
        auto error = ImportModelFile(model, TextPath, nullptr);
        benchmark::DoNotOptimize(error);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(TextBytes));
}

// (b) The imported model to a binary file, replacing the previous one.
void BM_SaveLarge(benchmark::State& state) {
    TModel model;
    if (!CheckImport(state, ImportModelFile(model, TextPath, nullptr), model)) return;
    const uint64_t binaryBytes = BinaryModelSize(model);
    if (!CheckSave(state, SaveModelFile(model, BinaryPath))) return;
    for (auto _ : state) {
        if (!CheckSave(state, SaveModelFile(model, BinaryPath))) break;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(binaryBytes));
    state.counters["binary_MB"] = static_cast<double>(binaryBytes) / 1e6;
}

// (c) The whole conversion: import, then save. Throughput over the text read.
void BM_ConvertLarge(benchmark::State& state) {
    for (auto _ : state) {
        TModel model;
        if (!CheckImport(state, ImportModelFile(model, TextPath, nullptr), model) ||
            !CheckSave(state, SaveModelFile(model, BinaryPath)))
            break;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(TextBytes));
}

// Timed on the wall clock: waiting for the disk counts.
BENCHMARK(BM_ImportLarge)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SaveLarge)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ConvertLarge)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    TextPath = TemporaryPath("large", ".oxm");
    BinaryPath = TemporaryPath("large", ".pmf");
    try {
        TextBytes = WriteTextModelFile(TextPath, LargeParams);
    } catch (const std::exception& e) {
        RemoveFiles();
        std::fprintf(stderr, "bench_convert: %s\n", e.what());
        return 1;
    }
    benchmark::AddCustomContext("model_bytes", std::to_string(TextBytes));

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveFiles();
    return 0;
}
