// write_benchmark_model PATH: writes the benchmarks' large text model (about 100 MB) to PATH,
// so that whole programs (ostrel info, ostrel convert) can be timed on it from outside.
// A PATH ending in ".obj" gets the same meshes as a Wavefront OBJ instead (one object per mesh,
// six decimals as in the text model, no frames), for timing other programs' readers on the
// same geometry.
#include "TextModelImport.h"
#include "model_generator.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

uint64_t WriteObjFile(const std::string& path, const ModelGenParams& params) {
    TModel model;
    if (const auto error = ParseTextModel(model, GenerateTextModel(params), path))
        throw std::runtime_error(error->Reason);
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!out) throw std::runtime_error("cannot write " + path);
    uint64_t vertexBase = 1, texCoordBase = 1;
    for (const TMesh& mesh : model.Meshes) {
        std::fprintf(out.get(), "o %s\n", mesh.Name.c_str());
        for (const TVec3& v : mesh.Vertices)
            std::fprintf(out.get(), "v %.6f %.6f %.6f\n", v.X, v.Y, v.Z);
        for (const TTexCoord& t : mesh.TexCoords)
            std::fprintf(out.get(), "vt %.6f %.6f\n", t.U, t.V);
        for (size_t i = 0; i < mesh.Faces.size(); ++i) {
            const TFace& f = mesh.Faces[i];
            const TFace& t = mesh.TexFaces[i];
            std::fprintf(out.get(), "f %llu/%llu %llu/%llu %llu/%llu\n",
                         static_cast<unsigned long long>(vertexBase + f.A),
                         static_cast<unsigned long long>(texCoordBase + t.A),
                         static_cast<unsigned long long>(vertexBase + f.B),
                         static_cast<unsigned long long>(texCoordBase + t.B),
                         static_cast<unsigned long long>(vertexBase + f.C),
                         static_cast<unsigned long long>(texCoordBase + t.C));
        }
        vertexBase += mesh.Vertices.size();
        texCoordBase += mesh.TexCoords.size();
    }
    const long bytes = std::ftell(out.get());
    if (bytes < 0 || std::fflush(out.get()) != 0) throw std::runtime_error("cannot write " + path);
    return static_cast<uint64_t>(bytes);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_benchmark_model PATH (PATH.obj: as a Wavefront OBJ)\n", stderr);
        return 2;
    }
    try {
        const std::string path = argv[1];
        const bool obj = path.size() > 4 && path.compare(path.size() - 4, 4, ".obj") == 0;
        const uint64_t bytes = obj ? WriteObjFile(path, LargeBenchmarkModel)
                                   : WriteTextModelFile(path, LargeBenchmarkModel);
        std::printf("%s: %llu bytes\n", argv[1], static_cast<unsigned long long>(bytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "write_benchmark_model: %s\n", e.what());
        return 1;
    }
    return 0;
}
