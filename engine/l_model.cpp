#include "l_model.h"

#include "gl_hooks.h"

#include <algorithm>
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
    Corners = {};
    if (Gpu.Context != 0 && GlSide.ReleaseGpuBuffers) GlSide.ReleaseGpuBuffers(*this);
    Gpu = {};
}

void IndexCornerPairs(const TMesh& mesh, bool reversed, std::vector<uint32_t>& pairs,
                      std::vector<uint32_t>& indices, std::vector<uint32_t>* firstFace) {
    // An open-addressing table of the pairs seen, at most half full: sized at
    // first for the pairs a mesh usually has (about one per vertex or per
    // texture coordinate, whichever are more; never more than its corners),
    // and doubled when the pairs outgrow it. The pairs and their order do not
    // depend on its size.
    const size_t corners = mesh.Faces.size() * 3;
    const size_t expected =
        std::min(corners, std::max(mesh.Vertices.size(), mesh.TexCoords.size()));
    size_t capacity = 16;
    int shift = 28;
    while (capacity < expected * 2) {
        capacity *= 2;
        --shift;
    }
    constexpr uint32_t Empty = UINT32_MAX;
    std::vector<uint32_t> slotKey(capacity), slotPair(capacity, Empty);
    pairs.clear();
    pairs.reserve(expected);
    indices.resize(corners);
    if (firstFace != nullptr) firstFace->clear();
    const auto slotOf = [&](uint32_t key) {
        size_t slot = (key * 0x9E3779B1u) >> shift;
        while (slotPair[slot] != Empty && slotKey[slot] != key)
            slot = (slot + 1) & (capacity - 1);
        return slot;
    };
    const auto grow = [&] {
        capacity *= 2;
        --shift;
        slotKey.assign(capacity, 0);
        slotPair.assign(capacity, Empty);
        for (size_t i = 0; i < pairs.size(); ++i) {
            const size_t slot = slotOf(pairs[i]);
            slotKey[slot] = pairs[i];
            slotPair[slot] = static_cast<uint32_t>(i);
        }
    };
    const auto pairOf = [&](uint32_t key, uint32_t face) {
        const size_t slot = slotOf(key);
        if (slotPair[slot] != Empty) return slotPair[slot];
        const uint32_t next = static_cast<uint32_t>(pairs.size());
        slotKey[slot] = key;
        slotPair[slot] = next;
        pairs.push_back(key);
        if (firstFace != nullptr) firstFace->push_back(face);
        if (pairs.size() * 2 > capacity) grow();
        return next;
    };
    for (size_t i = 0; i < mesh.Faces.size(); ++i) {
        const TFace& f = mesh.Faces[i];
        const TFace& t = mesh.TexFaces[i];
        const uint32_t face = static_cast<uint32_t>(i);
        indices[3 * i] = pairOf(uint32_t(f.A) << 16 | t.A, face);
        const uint32_t b =
            pairOf(uint32_t(reversed ? f.C : f.B) << 16 | (reversed ? t.C : t.B), face);
        indices[3 * i + 1] = b;
        indices[3 * i + 2] =
            pairOf(uint32_t(reversed ? f.B : f.C) << 16 | (reversed ? t.B : t.C), face);
    }
}

void TMesh::BuildCorners() {
    if (Normals.size() != Vertices.size()) ComputeNormals();
    Corners.resize(Faces.size() * 3);
    TCornerVertex* out = Corners.data();
    for (size_t i = 0; i < Faces.size(); ++i) {
        const TFace& f = Faces[i];
        const TFace& t = TexFaces[i];
        *out++ = TCornerVertex{Normals[f.A], TexCoords[t.A], Vertices[f.A]};
        *out++ = TCornerVertex{Normals[f.B], TexCoords[t.B], Vertices[f.B]};
        *out++ = TCornerVertex{Normals[f.C], TexCoords[t.C], Vertices[f.C]};
    }
}

void TMesh::ComputeNormals() {
    ComputeVertexNormals(Vertices, Faces, Normals);
}

void ComputeVertexNormals(const std::vector<TVec3>& vertexList, const std::vector<TFace>& faces,
                          std::vector<TVec3>& out) {
    // The face normal is TriangleNormal(A, B, C), formed here in double
    // precision so that the loop stays in vector registers.
    out.assign(vertexList.size(), TVec3{0.0f, 0.0f, 0.0f});
    TVec3* normals = out.data();
    const TVec3* vertices = vertexList.data();
    for (const TFace& f : faces) {
        const TVec3 a = vertices[f.A], b = vertices[f.B], c = vertices[f.C];
        const TVec3 e1 = VectorSub(b, a), e2 = VectorSub(c, b);
        const double x = double(e1.Y) * e2.Z - double(e1.Z) * e2.Y;
        const double y = double(e1.Z) * e2.X - double(e1.X) * e2.Z;
        const double z = double(e1.X) * e2.Y - double(e1.Y) * e2.X;
        const double lengthSquared = x * x + y * y + z * z;
        // Zero area, or not finite: this face adds nothing.
        if (!(lengthSquared > 0.0) || !std::isfinite(lengthSquared)) continue;
        const float scale = static_cast<float>(1.0 / std::sqrt(lengthSquared));
        const TVec3 n{static_cast<float>(x) * scale, static_cast<float>(y) * scale,
                      static_cast<float>(z) * scale};
        normals[f.A] = VectorSub(normals[f.A], n);
        normals[f.B] = VectorSub(normals[f.B], n);
        normals[f.C] = VectorSub(normals[f.C], n);
    }
    // Each sum is finite (at most 65 536 unit vectors) and zero only when no
    // face reached the vertex or its faces cancelled: then it stays (0, 0, 0).
    for (TVec3& n : out) {
        const float lengthSquared = n.X * n.X + n.Y * n.Y + n.Z * n.Z;
        const float scale = lengthSquared > 0.0f ? 1.0f / std::sqrt(lengthSquared) : 0.0f;
        n = VectorScale(n, scale);
    }
}

TModel::~TModel() {
    Clear();
}

void TModel::Clear() {
    Loaded = false;
    for (TMesh& mesh : Meshes)
        mesh.Clear();
    Meshes = {};
    MeshCount = 0;
    Anims = {};
    // The reference is given back once; a stale name would release another
    // user's texture on the next Clear.
    const uint32_t texture = Texture;
    Texture = 0;
    ReleaseTexture(texture);
}

void TModel::UpdateAnimation(int32_t dt) {
    if (!Loaded || FrameCount <= 0 || AnimLength <= 0) return;
    int64_t time = (static_cast<int64_t>(AnimTime) + dt) % AnimLength;
    if (time < 0) time += AnimLength; // a step backwards wraps to the end
    AnimTime = static_cast<int32_t>(time);
    const int32_t frame = AnimFrameAt(AnimTime);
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
