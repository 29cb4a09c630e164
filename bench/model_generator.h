// model_generator: synthetic text models (".oxm") of any size, for measuring the import.
//
// The output is a well-formed text model: every face and texture face addresses existing
// vertices and texture coordinates, coordinates have six decimals (vertices and frame
// positions within -500..500, texture coordinates within 0..1) and every frame carries a unit
// rotation quaternion. The same parameters always give the same bytes, whether the text goes
// to a string or to a file, so figures taken on different machines compare.
// Invalid parameters (negative counts, more vertices than a face can address, faces without
// vertices or texture coordinates to point at) throw std::invalid_argument; a file that
// cannot be written throws std::runtime_error.
#pragma once

#include <cstdint>
#include <string>

struct ModelGenParams {
    int32_t MeshCount = 1;
    int32_t VertexCount = 1000;   // per mesh; at most 65 536
    int32_t FaceCount = 1000;     // per mesh
    int32_t TexCoordCount = 1000; // per mesh
    int32_t FrameCount = 1;       // the model's frame count: one pose per mesh and frame
    uint64_t Seed = 1;
    bool CrLf = false; // end lines with "\r\n" instead of "\n"
};

// The large model the benchmarks measure: 32 meshes of 30 000 vertices, 50 000 faces and
// 30 000 texture coordinates, 20 frames; about 100 MB of text.
inline constexpr ModelGenParams LargeBenchmarkModel{32, 30000, 50000, 30000, 20, 1, false};

// Upper bound of the text's size in bytes, for reserving buffers.
uint64_t TextModelSizeBound(const ModelGenParams& params);

// Appends the whole model to out.
void AppendTextModel(std::string& out, const ModelGenParams& params);

// The whole model as one string.
std::string GenerateTextModel(const ModelGenParams& params);

// Writes the model to path (replacing the file) one mesh at a time, so the whole text is
// never held in memory. Returns the number of bytes written.
uint64_t WriteTextModelFile(const std::string& path, const ModelGenParams& params);
