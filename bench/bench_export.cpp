// Export beside import: the large generated model (32 meshes of 30 000 vertices, 50 000
// faces, 30 000 texture coordinates and 20 frames, about 100 MB of text) imported, then
// written as binary glTF and as text. Counters give the model's arrays and the output's
// size; the peak memory of a whole export is measured on the command-line tool (see
// docs/gltf-export.md).

#include "GltfExport.h"
#include "TextModelImport.h"
#include "TextModelWriter.h"
#include "model_generator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

const ModelGenParams LargeParams = LargeBenchmarkModel;

// Each name carries this process's id, so runs started side by side in the same temporary folder
// write to different files.
std::string TempPath(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("ostrel_bench_" + std::to_string(getpid()) + "_" + name))
        .string();
}

std::string ModelPath;
// Points at the model that main imports once and keeps alive until it returns; it is null until
// then, so every export and Report needs main to have set it first.
TModel* Large = nullptr;

// Sums each mesh's array sizes, with faces counted at twice their size: a mesh of 3 vertices and 1
// face adds 3 × sizeof(TVec3) for its vertices and 2 × sizeof(TFace) for the face.
uint64_t ArrayBytes(const TModel& model) {
    uint64_t bytes = 0;
    for (const TMesh& mesh : model.Meshes)
        bytes += mesh.Vertices.size() * sizeof(TVec3) + mesh.Normals.size() * sizeof(TVec3) +
                 mesh.Faces.size() * sizeof(TFace) * 2 + mesh.TexCoords.size() * sizeof(TTexCoord) +
                 mesh.Frames.size() * sizeof(TMeshFrame);
    return bytes;
}

// Reads the size of the file the last iteration wrote, then deletes it so the temporary folder
// keeps no output.
void Report(benchmark::State& state, const std::string& out) {
    std::error_code ec;
    state.counters["output_MB"] = double(std::filesystem::file_size(out, ec)) / 1e6;
    state.counters["arrays_MB"] = double(ArrayBytes(*Large)) / 1e6;
    std::filesystem::remove(out, ec);
}

// Each iteration imports into the same model again, so the time includes replacing what the
// previous import left.
void BM_ImportLarge(benchmark::State& state) {
    TModel model;
    for (auto _ : state) {
        auto error = ImportModelFile(model, ModelPath, nullptr);
        if (error) state.SkipWithError(error->Describe().c_str());
        benchmark::ClobberMemory();
    }
}

// Every iteration overwrites the same file, and only the last one's size is reported.
void BM_ExportBinaryGltfLarge(benchmark::State& state) {
    const std::string out = TempPath("large.glb");
    for (auto _ : state) {
        auto error = ExportGltfFile(*Large, "", out, GltfLayout::Binary);
        if (error) state.SkipWithError(error->Describe().c_str());
    }
    Report(state, out);
}

void BM_ExportTextLarge(benchmark::State& state) {
    const std::string out = TempPath("large.oxm");
    for (auto _ : state) {
        auto error = SaveTextModelFile(*Large, out);
        if (error) state.SkipWithError(error->Describe().c_str());
    }
    Report(state, out);
}

// Wall-clock time, so waiting for the disk counts.
BENCHMARK(BM_ImportLarge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportBinaryGltfLarge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportTextLarge)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ModelPath = TempPath("large.oxm.in");
    WriteTextModelFile(ModelPath, LargeParams);
    TModel model;
    // Imported once here; both export benchmarks reuse this model.
    if (auto error = ImportModelFile(model, ModelPath, nullptr)) {
        std::fprintf(stderr, "bench_export: %s\n", error->Describe().c_str());
        return 1;
    }
    // Set only after a successful import.
    Large = &model;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove(ModelPath, ec);
    return 0;
}
