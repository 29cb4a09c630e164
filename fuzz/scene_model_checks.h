// The scene harnesses' shared parts: the format the first byte picks, and
// what every scene import that succeeds must make, checked by the scene
// harnesses alike: a model the binary format holds (counts, unique names of
// 8 characters, corners in range, finite vertices, unit rotations), a
// texture that is a JPEG, and a binary round trip that changes no array. A
// failed import must leave a reason and no mesh. Aborts with what is wrong.
#pragma once

#include "BinaryModelReader.h"
#include "BinaryModelWriter.h"
#include "ModelFileError.h"
#include "SceneImport.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

namespace scene_checks {

// The format an input is offered as, by its first byte modulo their number;
// "" lets the library guess from the content.
inline const char* HintOf(uint8_t first) {
    static constexpr const char* Hints[] = {"gltf", "glb", "obj", "fbx", "dae",
                                            "3ds",  "ply", "stl", ""};
    return Hints[first % (sizeof Hints / sizeof Hints[0])];
}

[[noreturn]] inline void Fault(const char* what) {
    std::fprintf(stderr, "scene import made a model with %s\n", what);
    std::abort();
}

inline bool Finite(TVec3 v) {
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

template <typename T> bool Same(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The checks of one import's outcome: error is what it returned.
inline void CheckImport(const TModel& model, const SceneImportResult& result,
                        const std::optional<ModelFileError>& error) {
    if (error) {
        if (error->Reason.empty() || model.MeshCount != 0 || !model.Meshes.empty())
            Fault("a failure that left something behind");
        return;
    }
    if (!model.Loaded || model.MeshCount < 1 || size_t(model.MeshCount) != model.Meshes.size())
        Fault("wrong mesh counts");
    if (model.FrameCount < 1 || model.FrameCount > MaxFrameCount) Fault("a wrong frame count");
    if (!result.TextureJpeg.empty() &&
        (result.TextureJpeg.size() < 3 || uint8_t(result.TextureJpeg[0]) != 0xFF ||
         uint8_t(result.TextureJpeg[1]) != 0xD8))
        Fault("a texture that is no JPEG");
    std::set<std::string> names;
    for (const TMesh& mesh : model.Meshes) {
        if (mesh.Name.size() != size_t(MeshNameLength) || !names.insert(mesh.Name).second)
            Fault("a name not 8 characters or not unique");
        if (mesh.VertexCount < 1 || mesh.VertexCount > 65535 ||
            size_t(mesh.VertexCount) != mesh.Vertices.size())
            Fault("a wrong vertex count");
        if (mesh.TexCoordCount < 1 || size_t(mesh.TexCoordCount) != mesh.TexCoords.size())
            Fault("a wrong texture coordinate count");
        if (mesh.FaceCount < 1 || size_t(mesh.FaceCount) != mesh.Faces.size() ||
            mesh.TexFaces.size() != mesh.Faces.size())
            Fault("a wrong face count");
        if (mesh.Frames.size() != size_t(model.FrameCount)) Fault("a wrong number of frames");
        for (size_t f = 0; f < mesh.Faces.size(); ++f) {
            const TFace& a = mesh.Faces[f];
            const TFace& t = mesh.TexFaces[f];
            if (a.A >= mesh.VertexCount || a.B >= mesh.VertexCount || a.C >= mesh.VertexCount ||
                t.A >= mesh.TexCoordCount || t.B >= mesh.TexCoordCount || t.C >= mesh.TexCoordCount)
                Fault("a corner out of range");
        }
        for (const TVec3& v : mesh.Vertices)
            if (!Finite(v)) Fault("a vertex that is not finite");
        for (const TMeshFrame& frame : mesh.Frames) {
            const TQuat q = frame.Rot;
            const double length = std::sqrt(double(q.X) * q.X + double(q.Y) * q.Y +
                                            double(q.Z) * q.Z + double(q.W) * q.W);
            if (!Finite(frame.Pos) || !(std::fabs(length - 1) < 1e-3))
                Fault("a pose that is not finite or not a unit rotation");
        }
    }

    const std::vector<uint8_t> encoded = EncodeBinaryModel(model, 10);
    TModel back;
    if (std::optional<ModelFileError> error =
            ParseBinaryModel(back, std::string_view(reinterpret_cast<const char*>(encoded.data()),
                                                    encoded.size()))) {
        std::fprintf(stderr, "%s\n", error->Describe().c_str());
        Fault("no binary round trip");
    }
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh &a = model.Meshes[i], &b = back.Meshes[i];
        if (a.Name != b.Name || !Same(a.Vertices, b.Vertices) || !Same(a.Faces, b.Faces) ||
            !Same(a.TexCoords, b.TexCoords) || !Same(a.TexFaces, b.TexFaces) ||
            !Same(a.Frames, b.Frames))
            Fault("arrays the binary round trip changed");
    }
}

} // namespace scene_checks
