// write_benchmark_model [--grid] PATH: writes the benchmarks' large text model (about 100 MB)
// to PATH, so that whole programs (ostrel info, ostrel convert) can be timed on it from
// outside; with --grid the drawing benchmarks' model instead (grid_model.h, 2 M triangles).
// A PATH ending in ".obj" gets the same meshes as a Wavefront OBJ (one object per mesh, six
// decimals as in the text model, no frames; the grid's meshes placed by their poses), for
// timing other programs on the same geometry.
#include "TextModelImport.h"
#include "TextModelWriter.h"
#include "grid_model.h"
#include "model_generator.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

int main(int argc, char** argv) {
    const bool grid = argc == 3 && std::string(argv[1]) == "--grid";
    if (argc != 2 && !grid) {
        std::fputs("usage: write_benchmark_model [--grid] PATH (PATH.obj: as a Wavefront OBJ)\n",
                   stderr);
        return 2;
    }
    try {
        const std::string path = argv[argc - 1];
        const bool obj = path.size() > 4 && path.compare(path.size() - 4, 4, ".obj") == 0;
        uint64_t bytes = 0;
        if (!grid && !obj) {
            bytes = WriteTextModelFile(path, LargeBenchmarkModel);
        } else {
            TModel model;
            if (grid) {
                BuildGridModel(model);
            } else if (const auto error =
                           ParseTextModel(model, GenerateTextModel(LargeBenchmarkModel), path)) {
                throw std::runtime_error(error->Reason);
            }
            if (obj) {
                bytes = WriteObjFile(path, model, grid);
            } else {
                if (const auto error = SaveTextModelFile(model, path))
                    throw std::runtime_error(error->Describe());
                bytes = std::filesystem::file_size(path);
            }
        }
        std::printf("%s: %llu bytes\n", path.c_str(), static_cast<unsigned long long>(bytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_benchmark_model: %s\n", e.what());
        return 1;
    }
    return 0;
}
