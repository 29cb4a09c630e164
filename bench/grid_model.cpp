/*
 * Builds the drawing benchmarks' grid model in memory and writes it out as Wavefront OBJ text.
 * BuildGridModel clears the model and fills each of the GridMeshCount meshes through
 * BuildGridMesh, which stores every triangle with its first two corners swapped. WriteObjFile
 * swaps them back, so the file keeps the grid's own corner order. Each mesh's one frame carries
 * its pose, which WriteObjFile applies only when asked.
 */
#include "grid_model.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

// Unit quaternion for a turn about an axis of any nonzero length: half is the half angle in
// radians, and dividing the sine by the length normalizes the axis. For example, axis (0, 0, 2) at
// 90 degrees gives half = pi/4, s ≈ 0.354 and (0, 0, 0.707, 0.707).
TQuat AxisAngle(float x, float y, float z, float degrees) {
    const float length = std::sqrt(x * x + y * y + z * z);
    const float half = degrees * 3.14159265f / 360.0f;
    const float s = std::sin(half) / length;
    return TQuat{x * s, y * s, z * s, std::cos(half)};
}

} // namespace

void BuildGridMesh(TMesh& mesh, int index) {
    // n is the number of cells per side; dividing by it maps i = 0 to x = -18 and i = n to x = 18.
    const int n = GridSide - 1;
    const float size = 36.0f;
    mesh.Name = "grid" + std::to_string(index);
    mesh.Name.resize(MeshNameLength, ' ');
    mesh.VertexCount = GridSide * GridSide;
    mesh.TexCoordCount = mesh.VertexCount;
    mesh.FaceCount = 2 * n * n;
    mesh.Vertices.reserve(size_t(mesh.VertexCount));
    mesh.TexCoords.reserve(size_t(mesh.TexCoordCount));
    const float phase = 0.7f * float(index);
    for (int j = 0; j < GridSide; ++j) {
        for (int i = 0; i < GridSide; ++i) {
            const float x = size * (float(i) / n - 0.5f), y = size * (float(j) / n - 0.5f);
            const float z = 2.5f * std::sin(0.35f * x + phase) * std::cos(0.25f * y - phase);
            mesh.Vertices.push_back({x, y, z});
            mesh.TexCoords.push_back({4.0f * float(i) / n, 4.0f * float(j) / n});
        }
    }
    mesh.Faces.reserve(size_t(mesh.FaceCount));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // The indices fit uint16_t only because GridSide squared is 65 025; a side of 256 or
            // more would wrap them.
            const auto v00 = uint16_t(j * GridSide + i), v10 = uint16_t(v00 + 1),
                       v01 = uint16_t(v00 + GridSide), v11 = uint16_t(v01 + 1);
            // File order (v00, v10, v11) and (v00, v11, v01), first two swapped.
            mesh.Faces.push_back({v10, v00, v11});
            mesh.Faces.push_back({v11, v00, v01});
        }
    }
    mesh.TexFaces = mesh.Faces;
    mesh.ComputeNormals();
    mesh.Frames.assign(1, TMeshFrame{});
    // Four meshes per row: mesh 5 is column 1, row 1, placed at (-20, -18, -5) and turned by 12 *
    // 0 - 20 = -20 degrees.
    const int column = index % 4, row = index / 4;
    mesh.Frames[0].Pos = {-60.0f + 40.0f * column, -55.0f + 37.0f * row, -5.0f * float(row)};
    mesh.Frames[0].Rot = AxisAngle(0.3f * float(column) - 0.5f, 1.0f, 0.2f * float(row),
                                   12.0f * float(index % 5) - 20.0f);
}

void BuildGridModel(TModel& model) {
    model.Clear();
    model.MeshCount = GridMeshCount;
    model.FrameCount = 1;
    model.AnimLength = AnimLengthOf(1);
    model.Meshes.resize(GridMeshCount);
    for (int i = 0; i < GridMeshCount; ++i)
        BuildGridMesh(model.Meshes[size_t(i)], i);
    model.Loaded = true;
    model.UpdateAnimation(0);
}

uint64_t WriteObjFile(const std::string& path, const TModel& model, bool posed) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!out) throw std::runtime_error("cannot write " + path);
    // OBJ indices start at 1 and run on across objects, so each mesh's indices are offset by the
    // counts written before it: with 65 025 vertices per grid mesh, the second mesh's vertex 0 is
    // written as 65 026.
    uint64_t vertexBase = 1, texCoordBase = 1;
    for (const TMesh& mesh : model.Meshes) {
        std::fprintf(out.get(), "o %s\n", mesh.Name.c_str());
        const TMatrix4 pose = mesh.Frames.empty()
                                  ? PoseMatrix(TQuat{0, 0, 0, 1}, TVec3{})
                                  : PoseMatrix(mesh.Frames[0].Rot, mesh.Frames[0].Pos);
        for (const TVec3& vertex : mesh.Vertices) {
            const TVec3 v = posed ? PlaceVertex<float>(pose, vertex) : vertex;
            std::fprintf(out.get(), "v %.6f %.6f %.6f\n", v.X, v.Y, v.Z);
        }
        for (const TTexCoord& t : mesh.TexCoords)
            std::fprintf(out.get(), "vt %.6f %.6f\n", t.U, t.V);
        // TexFaces must have at least as many entries as Faces, since both are read at the same
        // index.
        for (size_t i = 0; i < mesh.Faces.size(); ++i) {
            const TFace& f = mesh.Faces[i];
            const TFace& t = mesh.TexFaces[i];
            // The file's order: the stored first two corners swapped back.
            std::fprintf(out.get(), "f %llu/%llu %llu/%llu %llu/%llu\n",
                         static_cast<unsigned long long>(vertexBase + f.B),
                         static_cast<unsigned long long>(texCoordBase + t.B),
                         static_cast<unsigned long long>(vertexBase + f.A),
                         static_cast<unsigned long long>(texCoordBase + t.A),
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
