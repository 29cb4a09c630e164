// Simplification to 25 % of the triangles (ModelSimplify.h, the road of `ostrel simplify`
// and `convert --lods`) beside the import of the same model, and the vertex cache order of
// `ostrel optimize`.
//
// Two models of about 100 MB of text: the benchmark model of the large-model generator
// (LargeBenchmarkModel: 32 meshes of 30 000 vertices and 50 000 faces whose corners are
// drawn at random, so the surface is a tangle that no collapse keeps within the error
// bound), and a model of the same size made of surfaces (32 wavy grids of 173 x 173
// vertices, 59 168 faces each), which is what simplification is for. Each is generated
// once to a temporary file, removed when the run ends. The counters give the share of the
// triangles kept and the ACMR reached; the peak memory of the whole road is measured on
// the command-line tool (docs/performance.md; `bench_simplify --write-surfaces FILE` writes
// the second model for it).

#include "ModelAcmr.h"
#include "ModelSimplify.h"
#include "TextModelImport.h"
#include "TextModelWriter.h"
#include "model_generator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

std::string LargePath, SurfacesPath;

std::string TemporaryPath(const char* tag) {
    return (std::filesystem::temp_directory_path() /
            ("ostrel_bench_" + std::to_string(getpid()) + "_" + tag + ".oxm"))
        .string();
}

// 32 wavy grids of 173 x 173 vertices, one texture coordinate per vertex, 20 frames.
void WriteSurfaces(const std::string& path) {
    TModel model;
    constexpr int Side = 173;
    for (int m = 0; m < 32; ++m) {
        TMesh mesh;
        mesh.Name = "grid_" + std::to_string(100 + m);
        for (int j = 0; j < Side; ++j)
            for (int i = 0; i < Side; ++i) {
                const float x = float(i) - Side / 2.0f, y = float(j) - Side / 2.0f;
                mesh.Vertices.push_back(
                    {x, y, 6.0f * std::sin(0.07f * x + m) * std::cos(0.05f * y)});
                mesh.TexCoords.push_back({float(i) / (Side - 1), float(j) / (Side - 1)});
            }
        for (int j = 0; j + 1 < Side; ++j)
            for (int i = 0; i + 1 < Side; ++i) {
                const uint16_t a = uint16_t(j * Side + i), b = uint16_t(a + 1),
                               c = uint16_t(a + Side), d = uint16_t(c + 1);
                mesh.Faces.push_back({a, b, d});
                mesh.Faces.push_back({a, d, c});
            }
        mesh.TexFaces = mesh.Faces;
        mesh.VertexCount = mesh.TexCoordCount = Side * Side;
        mesh.FaceCount = static_cast<int32_t>(mesh.Faces.size());
        for (int f = 0; f < 20; ++f)
            mesh.Frames.push_back({{float(m), float(f), 0}, {0, 0, 0, 1}});
        model.Meshes.push_back(std::move(mesh));
    }
    model.MeshCount = 32;
    model.FrameCount = 20;
    model.AnimLength = AnimLengthOf(20);
    model.Loaded = true;
    if (const std::optional<ModelFileError> error = SaveTextModelFile(model, path))
        throw std::runtime_error(error->Describe());
}

bool Import(benchmark::State& state, const std::string& path, TModel& model) {
    if (const std::optional<ModelFileError> error = ImportModelFile(model, path, nullptr)) {
        state.SkipWithError(error->Describe().c_str());
        return false;
    }
    return true;
}

void BM_Import(benchmark::State& state, const std::string* path) {
    for (auto _ : state) {
        TModel model;
        if (!Import(state, *path, model)) return;
        benchmark::DoNotOptimize(model.Meshes.data());
    }
}

// Simplification alone, of a model imported before each round (not timed).
void BM_Simplify(benchmark::State& state, const std::string* path) {
    int64_t before = 0, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TModel model;
        if (!Import(state, *path, model)) return;
        before = model.PolyCount();
        state.ResumeTiming();
        SimplifyOptions options;
        options.Ratio = 0.25;
        SimplifyModel(model, options);
        after = model.PolyCount();
    }
    state.counters["kept"] = double(after) / double(before);
}

// Optimization alone, as simplify's reordering and `ostrel optimize` do it.
void BM_Optimize(benchmark::State& state, const std::string* path) {
    double before = 0, after = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TModel model;
        if (!Import(state, *path, model)) return;
        before = ModelCacheMisses(model).Ratio();
        state.ResumeTiming();
        OptimizeModel(model);
        state.PauseTiming();
        after = ModelCacheMisses(model).Ratio();
        state.ResumeTiming();
    }
    state.counters["acmr_before"] = before;
    state.counters["acmr_after"] = after;
}

// One mesh of faces that all meet at one vertex: `copies` of one triangle, or a fan of
// that many around the first vertex (a cone's tip). The library's own cache order would
// take the square of the faces on either; the optimization takes their count.
void MakeHighValenceModel(TModel& model, int faces, bool copies) {
    TMesh mesh;
    mesh.Name = copies ? "copies  " : "fan     ";
    const int vertices = copies ? 3 : faces + 1;
    for (int v = 0; v < vertices; ++v) {
        const float angle = float(v) * 0.001f;
        mesh.Vertices.push_back(v == 0 ? TVec3{0, 0, 1}
                                       : TVec3{std::cos(angle), std::sin(angle), 0});
        mesh.TexCoords.push_back({float(v) / float(vertices), 0.5f});
    }
    for (int f = 0; f < faces; ++f) {
        const uint16_t b = uint16_t(copies ? 1 : 1 + f),
                       c = uint16_t(copies ? 2 : 1 + (f + 1) % faces);
        mesh.Faces.push_back({0, b, c});
    }
    mesh.TexFaces = mesh.Faces;
    mesh.VertexCount = mesh.TexCoordCount = vertices;
    mesh.FaceCount = faces;
    mesh.Frames.push_back({{0, 0, 0}, {0, 0, 0, 1}});
    model.Meshes.push_back(std::move(mesh));
    model.MeshCount = 1;
    model.FrameCount = 1;
    model.AnimLength = AnimLengthOf(1);
    model.Loaded = true;
}

void BM_OptimizeHighValence(benchmark::State& state, bool copies) {
    for (auto _ : state) {
        state.PauseTiming();
        TModel model;
        MakeHighValenceModel(model, int(state.range(0)), copies);
        state.ResumeTiming();
        OptimizeModel(model);
        benchmark::DoNotOptimize(model.Meshes[0].Faces.data());
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

int main(int argc, char** argv) {
    // bench_simplify --write-surfaces FILE: the model of surfaces as a file, for timing the
    // command-line tool on it.
    if (argc == 3 && std::string(argv[1]) == "--write-surfaces") {
        try {
            WriteSurfaces(argv[2]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    LargePath = TemporaryPath("simplify_large");
    SurfacesPath = TemporaryPath("simplify_surfaces");
    int status = 0;
    try {
        WriteTextModelFile(LargePath, LargeBenchmarkModel);
        WriteSurfaces(SurfacesPath);
        for (const auto& [name, path] :
             {std::pair{"Large", &LargePath}, std::pair{"Surfaces", &SurfacesPath}}) {
            benchmark::RegisterBenchmark((std::string("BM_Import/") + name).c_str(), BM_Import,
                                         path)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("BM_Simplify/") + name).c_str(), BM_Simplify,
                                         path)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((std::string("BM_Optimize/") + name).c_str(), BM_Optimize,
                                         path)
                ->Unit(benchmark::kMillisecond);
        }
        for (const bool copies : {true, false})
            benchmark::RegisterBenchmark(copies ? "BM_OptimizeCopiesOfOneFace"
                                                : "BM_OptimizeFanAroundOneVertex",
                                         BM_OptimizeHighValence, copies)
                ->RangeMultiplier(2)
                ->Range(8192, 65535)
                ->Complexity(benchmark::oN)
                ->Unit(benchmark::kMillisecond);
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove(LargePath, ignored);
    std::filesystem::remove(SurfacesPath, ignored);
    return status;
}
