#include "l_model.h"

#include "l_gl.h"

#include <cmath>

TModel* Model = nullptr;
bool ModelSaved = true;

void TMesh::Clear() {
    VertexCount = 0;
    FaceCount = 0;
    TexCoordCount = 0;
    Vertices = {};
    Faces = {};
    TexCoords = {};
    TexFaces = {};
    Normals = {};
    Frames = {};
}

static bool IsFinite(TVec3 v) { return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z); }

void TMesh::ComputeNormals() {
    Normals.assign(Vertices.size(), TVec3{0.0f, 0.0f, 0.0f});
    TVec3* normals = Normals.data();
    const TVec3* vertices = Vertices.data();
    for (const TFace& f : Faces) {
        const TVec3 n = TriangleNormal(vertices[f.A], vertices[f.B], vertices[f.C]);
        if (!IsFinite(n)) continue;
        for (const uint16_t k : {f.A, f.B, f.C}) normals[k] = VectorSub(normals[k], n);
    }
    for (TVec3& n : Normals) {
        if (n.X == 0.0f && n.Y == 0.0f && n.Z == 0.0f) continue;
        const TVec3 unit = VectorNormalize(n);
        n = IsFinite(unit) ? unit : TVec3{0.0f, 0.0f, 0.0f};
    }
}

TModel::~TModel() { Clear(); }

void TModel::Clear() {
    Loaded = false;
    for (TMesh& mesh : Meshes) mesh.Clear();
    Meshes = {};
    MeshCount = 0;
    // The reference is given back once; a stale name would release another
    // user's texture on the next Clear.
    const uint32_t texture = Texture;
    Texture = 0;
    FreeTexture(texture);
}

void TModel::UpdateAnimation(int32_t dt) {
    if (!Loaded || FrameCount <= 0 || AnimLength <= 0) return;
    int64_t time = (static_cast<int64_t>(AnimTime) + dt) % AnimLength;
    if (time < 0) time += AnimLength; // a step backwards wraps to the end
    AnimTime = static_cast<int32_t>(time);
    const int32_t frame = AnimTime * 2 / 100;
    for (TMesh& mesh : Meshes) {
        if (static_cast<size_t>(frame) >= mesh.Frames.size()) continue;
        mesh.Rot = mesh.Frames[frame].Rot;
        mesh.Pos = mesh.Frames[frame].Pos;
    }
}

int32_t TModel::PolyCount() const {
    int64_t sum = 0;
    for (int32_t i = 0; i < MeshCount && i < static_cast<int32_t>(Meshes.size()); ++i)
        sum += Meshes[i].FaceCount;
    return static_cast<int32_t>(sum);
}
