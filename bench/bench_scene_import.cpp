// Converting a scene against converting the same geometry as a text model: a large
// glTF (.glb) through the scene import, and the text model it was exported from through
// the text import, each saved as a binary model as `ostrel convert` does it.
//
// The model (8 meshes of 30 000 vertices, 50 000 faces, 30 000 texture coordinates and
// 20 frames) is generated once as a text model, imported, and exported to a .glb beside
// it; the glTF has one vertex per distinct (vertex, texture coordinate) pair, so the scene
// import reads more vertices than the text holds. The .glb is read both by our glTF reader
// and by the scene library (library:1), side by side, ours on one thread and on two
// (threads:1, threads:2: GltfReadThreads, which also joins the meshes' vertices two at a
// time). All files go to the temporary folder and are removed when the run ends. No
// texture. In this process the allocator keeps its defaults: the settings ostrel gives
// its helper (tools/tool_light.cpp) are measured by running the tool itself, or by
// starting this benchmark with the same GLIBC_TUNABLES.

#include "BinaryModelWriter.h"
#include "GltfExport.h"
#include "GltfSceneReader.h"
#include "SceneImport.h"
#include "TextModelImport.h"
#include "model_generator.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

const ModelGenParams Params{8, 30000, 50000, 30000, 20, 1, false};

std::string TextPath, ScenePath, BinaryPath;

std::string TemporaryPath(const char* tag, const char* extension) {
    return (std::filesystem::temp_directory_path() /
            ("ostrel_bench_scene_" + std::to_string(getpid()) + "_" + tag + extension))
        .string();
}

void BM_ConvertTextModel(benchmark::State& state) {
    for (auto _ : state) {
        TModel model;
        if (auto error = ImportModelFile(model, TextPath, nullptr)) {
            state.SkipWithError(error->Describe().c_str());
            return;
        }
        if (auto error = SaveModelFile(model, BinaryPath, 10)) {
            state.SkipWithError(error->Describe().c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t{Params.MeshCount} * Params.FaceCount);
}

// state.range(0): 0 our glTF reader (as convert reads it), 1 the scene library
// reading and joining it (as before that reader); state.range(1): the threads our
// reader may use.
void BM_ConvertGlbScene(benchmark::State& state) {
    SceneImportOptions options;
    if (state.range(0) == 1) options.Reader = SceneReader::Library;
    const int32_t saved = GltfReadThreads;
    GltfReadThreads = int32_t(state.range(1));
    for (auto _ : state) {
        TModel model;
        SceneImportResult result;
        if (auto error = ImportSceneFile(model, ScenePath, options, result)) {
            state.SkipWithError(error->Describe().c_str());
            break;
        }
        if (model.PolyCount() != Params.MeshCount * Params.FaceCount ||
            model.FrameCount != Params.FrameCount) {
            state.SkipWithError("the scene import gave another model");
            break;
        }
        if (auto error = SaveModelFile(model, BinaryPath, 10)) {
            state.SkipWithError(error->Describe().c_str());
            break;
        }
    }
    GltfReadThreads = saved;
    state.SetItemsProcessed(state.iterations() * int64_t{Params.MeshCount} * Params.FaceCount);
}

BENCHMARK(BM_ConvertTextModel)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ConvertGlbScene)
    ->ArgNames({"library", "threads"})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TextPath = TemporaryPath("model", ".oxm");
    ScenePath = TemporaryPath("model", ".glb");
    BinaryPath = TemporaryPath("out", ".pmf");
    int status = 0;
    try {
        WriteTextModelFile(TextPath, Params);
        TModel model;
        if (auto error = ImportModelFile(model, TextPath, nullptr))
            throw std::runtime_error(error->Describe());
        if (auto error = ExportGltfFile(model, "", ScenePath, GltfLayout::Binary))
            throw std::runtime_error(error->Describe());
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_scene_import: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    for (const std::string& path : {TextPath, ScenePath, BinaryPath})
        std::filesystem::remove(path, ec);
    benchmark::Shutdown();
    return status;
}
