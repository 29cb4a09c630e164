#include "ModelSimplify.h"

#include "ModelAcmr.h"
#include "ModelValidation.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

namespace {

// Why the mesh's arrays cannot be worked on, or "".
std::string Disagreement(const TMesh& mesh) {
    if (mesh.TexFaces.size() != mesh.Faces.size())
        return "its texture faces do not match its faces";
    for (size_t i = 0; i < mesh.Faces.size(); ++i) {
        const TFace& f = mesh.Faces[i];
        const TFace& t = mesh.TexFaces[i];
        if (std::max({f.A, f.B, f.C}) >= mesh.Vertices.size() ||
            std::max({t.A, t.B, t.C}) >= mesh.TexCoords.size())
            return "face " + std::to_string(i) + " names a vertex or texture coordinate it lacks";
    }
    return {};
}

// A mesh that holds geometry's faces, for the functions of l_model that take one; the
// faces are moved in and must be moved back.
struct TFacesOnly {
    TMesh Mesh;
    explicit TFacesOnly(MeshGeometry& g) {
        Mesh.Faces = std::move(g.Faces);
        Mesh.TexFaces = std::move(g.TexFaces);
    }
    void GiveBack(MeshGeometry& g) {
        g.Faces = std::move(Mesh.Faces);
        g.TexFaces = std::move(Mesh.TexFaces);
    }
};

// The renumbering of `count` entries in the order a face stream (corner indices, faces in
// order) first uses them, those it never uses after them in their old order: newIndex[old].
std::vector<uint32_t> FirstUseOrder(const std::vector<uint32_t>& corners, size_t count) {
    std::vector<uint32_t> remap(count);
    const size_t used =
        meshopt_optimizeVertexFetchRemap(remap.data(), corners.data(), corners.size(), count);
    // Entries the faces never name are not given a place by the library: they follow.
    uint32_t next = static_cast<uint32_t>(used);
    for (uint32_t& target : remap)
        if (target >= used) target = next++;
    return remap;
}

// The library's vertex cache order costs the sum over the vertices of their face counts
// squared: ample for any surface a person makes (about 36 per vertex), but a vertex in
// tens of thousands of faces (a fan of them, or copies of one face) takes minutes. A
// stream past 4096 times its corners (a second or so at most) is ordered by the
// library's first-in first-out cache order instead, whose time grows with the faces alone.
constexpr uint64_t MostValenceSquaredPerCorner = 4096;
constexpr unsigned FifoCacheSize = 16;

bool HighValence(const std::vector<uint32_t>& indices, size_t vertexCount) {
    std::vector<uint32_t> faces(vertexCount, 0);
    for (uint32_t v : indices)
        ++faces[v];
    uint64_t work = 0;
    for (uint32_t n : faces)
        work += uint64_t(n) * n;
    return work > MostValenceSquaredPerCorner * indices.size();
}

// Reorders geometry's faces for the vertex cache when that lowers the ACMR, then renumbers
// its vertices and texture coordinates by first use. Returns the ACMR before and after.
std::pair<double, double> OrderForDrawing(MeshGeometry& g) {
    TFacesOnly holder(g);
    std::vector<uint32_t> pairs, indices;
    IndexCornerPairs(holder.Mesh, false, pairs, indices);
    const CacheMisses before = CountCacheMisses(indices, pairs.size());
    std::vector<uint32_t> reordered(indices.size());
    if (HighValence(indices, pairs.size()))
        meshopt_optimizeVertexCacheFifo(reordered.data(), indices.data(), indices.size(),
                                        pairs.size(), FifoCacheSize);
    else
        meshopt_optimizeVertexCache(reordered.data(), indices.data(), indices.size(), pairs.size());

    // Each reordered triangle is one of the source faces, found by its set of pairs, and
    // is taken as that face was stored: the library's corner order is not relied on. The
    // faces of one set of pairs are listed from the one stored last, and each is taken
    // once: a lookup costs the same however many copies of a face the mesh holds.
    const size_t faceCount = indices.size() / 3;
    using TCorners = std::array<uint32_t, 3>;
    const auto sortedCorners = [](const uint32_t* tri) {
        TCorners c{tri[0], tri[1], tri[2]};
        if (c[0] > c[1]) std::swap(c[0], c[1]);
        if (c[1] > c[2]) std::swap(c[1], c[2]);
        if (c[0] > c[1]) std::swap(c[0], c[1]);
        return c;
    };
    struct TCornersHash {
        size_t operator()(const TCorners& c) const {
            return size_t((uint64_t(c[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(c[1]) << 21) ^
                          (uint64_t(c[2]) << 42) ^ c[2]);
        }
    };
    constexpr uint32_t NoFace = UINT32_MAX;
    std::unordered_map<TCorners, uint32_t, TCornersHash> firstOf; // the next face to take
    std::vector<uint32_t> nextOf(faceCount, NoFace); // the face after it of the same pairs
    firstOf.reserve(faceCount);
    for (uint32_t i = 0; i < faceCount; ++i) {
        auto [at, fresh] = firstOf.try_emplace(sortedCorners(&indices[3 * size_t(i)]), i);
        if (!fresh) nextOf[i] = std::exchange(at->second, i);
    }
    std::vector<uint32_t> order;
    order.reserve(faceCount);
    for (size_t i = 0; i < faceCount; ++i) {
        const auto at = firstOf.find(sortedCorners(&reordered[3 * i]));
        // Not a permutation of the faces: keep the stored order.
        if (at == firstOf.end() || at->second == NoFace) break;
        order.push_back(at->second);
        at->second = nextOf[at->second];
    }
    std::vector<uint32_t> ordered(indices.size());
    bool reorder = order.size() == faceCount;
    if (reorder) {
        for (size_t i = 0; i < faceCount; ++i)
            std::copy_n(&indices[3 * size_t(order[i])], 3, &ordered[3 * i]);
        reorder = CountCacheMisses(ordered, pairs.size()).Transformed < before.Transformed;
    }
    if (reorder) {
        std::vector<TFace> faces(faceCount), texFaces(faceCount);
        for (size_t i = 0; i < faceCount; ++i) {
            faces[i] = holder.Mesh.Faces[order[i]];
            texFaces[i] = holder.Mesh.TexFaces[order[i]];
        }
        holder.Mesh.Faces = std::move(faces);
        holder.Mesh.TexFaces = std::move(texFaces);
    } else {
        ordered = indices;
    }
    const CacheMisses after = CountCacheMisses(ordered, pairs.size());
    holder.GiveBack(g);

    // Vertex fetch: vertices and texture coordinates in the order the faces first use them.
    std::vector<uint32_t> corners(g.Faces.size() * 3);
    const auto renumber = [&](std::vector<TFace>& faces, auto& values) {
        for (size_t i = 0; i < faces.size(); ++i) {
            corners[3 * i] = faces[i].A;
            corners[3 * i + 1] = faces[i].B;
            corners[3 * i + 2] = faces[i].C;
        }
        const std::vector<uint32_t> remap = FirstUseOrder(corners, values.size());
        std::remove_reference_t<decltype(values)> moved(values.size());
        for (size_t v = 0; v < values.size(); ++v)
            moved[remap[v]] = values[v];
        values = std::move(moved);
        for (TFace& f : faces)
            f = TFace{uint16_t(remap[f.A]), uint16_t(remap[f.B]), uint16_t(remap[f.C])};
    };
    renumber(g.Faces, g.Vertices);
    renumber(g.TexFaces, g.TexCoords);
    return {before.Ratio(), after.Ratio()};
}

// The rotation of a face's corners that starts at its smallest index: one key for
// A B C, B C A and C A B.
uint64_t CyclicKey(const TFace& f) {
    uint16_t a = f.A, b = f.B, c = f.C;
    if (b < a && b <= c) {
        std::tie(a, b, c) = std::make_tuple(b, c, a);
    } else if (c < a && c < b) {
        std::tie(a, b, c) = std::make_tuple(c, a, b);
    }
    return uint64_t(a) << 32 | uint64_t(b) << 16 | c;
}

} // namespace

MeshGeometry GeometryOf(const TMesh& mesh) {
    return MeshGeometry{mesh.Vertices, mesh.Faces, mesh.TexCoords, mesh.TexFaces};
}

std::pair<MeshGeometry, MeshSimplifyReport> OptimizedGeometry(const TMesh& mesh) {
    MeshSimplifyReport report;
    report.FacesBefore = report.FacesAfter = report.TargetFaces =
        static_cast<int32_t>(mesh.Faces.size());
    report.ReachedRatio = true;
    MeshGeometry g = GeometryOf(mesh);
    report.Skipped = Disagreement(mesh);
    if (!report.Skipped.empty() || g.Faces.empty()) {
        report.AcmrBefore = report.AcmrAfter = MeshCacheMisses(mesh).Ratio();
        return {std::move(g), report};
    }
    std::tie(report.AcmrBefore, report.AcmrAfter) = OrderForDrawing(g);
    return {std::move(g), report};
}

std::pair<MeshGeometry, MeshSimplifyReport> SimplifiedGeometry(const TMesh& mesh,
                                                               const SimplifyOptions& options) {
    MeshSimplifyReport report;
    const size_t faceCount = mesh.Faces.size();
    report.FacesBefore = static_cast<int32_t>(faceCount);
    const double ratio = options.Ratio > 0 && options.Ratio <= 1 ? options.Ratio : 1.0;
    const size_t target =
        std::max<size_t>(1, static_cast<size_t>(std::llround(double(faceCount) * ratio)));
    report.TargetFaces = static_cast<int32_t>(std::min(target, faceCount));
    report.Skipped = Disagreement(mesh);
    if (!report.Skipped.empty() || faceCount == 0) {
        report.FacesAfter = report.FacesBefore;
        report.ReachedRatio = faceCount == 0;
        report.AcmrBefore = report.AcmrAfter = MeshCacheMisses(mesh).Ratio();
        return {GeometryOf(mesh), report};
    }

    // The pairs are the library's vertices, each at its vertex's position; pairs of the same
    // position and texture coordinate (bit for bit) are one, so that a surface stored as
    // separate pieces with matching corners is simplified as one.
    std::vector<uint32_t> pairs, pairIndices;
    IndexCornerPairs(mesh, false, pairs, pairIndices);
    report.AcmrBefore = CountCacheMisses(pairIndices, pairs.size()).Ratio();
    struct Corner {
        float X, Y, Z, U, V;
    };
    std::vector<Corner> corners(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        const TVec3& p = mesh.Vertices[pairs[i] >> 16];
        const TTexCoord& t = mesh.TexCoords[pairs[i] & 0xFFFF];
        corners[i] = Corner{p.X, p.Y, p.Z, t.U, t.V};
    }
    std::vector<uint32_t> weld(pairs.size());
    const size_t welded =
        meshopt_generateVertexRemap(weld.data(), pairIndices.data(), pairIndices.size(),
                                    corners.data(), corners.size(), sizeof(Corner));
    std::vector<uint32_t> indices(pairIndices.size()), pairOf(welded);
    meshopt_remapIndexBuffer(indices.data(), pairIndices.data(), pairIndices.size(), weld.data());
    for (size_t i = pairs.size(); i-- > 0;)
        if (weld[i] < welded) pairOf[weld[i]] = pairs[i]; // the first pair of each
    std::vector<float> positions(welded * 3);
    for (size_t i = 0; i < welded; ++i) {
        const TVec3& p = mesh.Vertices[pairOf[i] >> 16];
        positions[3 * i] = p.X;
        positions[3 * i + 1] = p.Y;
        positions[3 * i + 2] = p.Z;
    }
    std::vector<uint32_t> kept(indices.size());
    float error = 0;
    const size_t keptCount =
        meshopt_simplify(kept.data(), indices.data(), indices.size(), positions.data(), welded,
                         3 * sizeof(float), target * 3, static_cast<float>(options.TargetError),
                         options.LockBorder ? unsigned(meshopt_SimplifyLockBorder) : 0u, &error);
    report.Error = error;

    // Back to vertex and texture-coordinate corners, compacted in order of first use.
    MeshGeometry g;
    std::vector<int32_t> newVertex(mesh.Vertices.size(), -1),
        newTexCoord(mesh.TexCoords.size(), -1);
    const auto vertexOf = [&](uint32_t pair) {
        int32_t& to = newVertex[pair >> 16];
        if (to < 0) {
            to = static_cast<int32_t>(g.Vertices.size());
            g.Vertices.push_back(mesh.Vertices[pair >> 16]);
        }
        return static_cast<uint16_t>(to);
    };
    const auto texCoordOf = [&](uint32_t pair) {
        int32_t& to = newTexCoord[pair & 0xFFFF];
        if (to < 0) {
            to = static_cast<int32_t>(g.TexCoords.size());
            g.TexCoords.push_back(mesh.TexCoords[pair & 0xFFFF]);
        }
        return static_cast<uint16_t>(to);
    };
    std::unordered_map<uint64_t, bool> seen; // faces by their old vertex indices, cyclically
    for (size_t i = 0; i + 2 < keptCount; i += 3) {
        const uint32_t a = pairOf[kept[i]], b = pairOf[kept[i + 1]], c = pairOf[kept[i + 2]];
        const TFace old{uint16_t(a >> 16), uint16_t(b >> 16), uint16_t(c >> 16)};
        if (old.A == old.B || old.B == old.C || old.A == old.C ||
            IsZeroAreaTriangle(mesh.Vertices[old.A], mesh.Vertices[old.B], mesh.Vertices[old.C]) ||
            !seen.emplace(CyclicKey(old), true).second)
            continue;
        g.Faces.push_back(TFace{vertexOf(a), vertexOf(b), vertexOf(c)});
        g.TexFaces.push_back(TFace{texCoordOf(a), texCoordOf(b), texCoordOf(c)});
    }
    report.FacesAfter = static_cast<int32_t>(g.Faces.size());
    report.ReachedRatio = double(report.FacesAfter) <= double(report.TargetFaces) * 1.1;
    // A mesh that kept every face is left exactly as it was.
    if (g.Faces.size() == faceCount) {
        report.AcmrAfter = report.AcmrBefore;
        return {GeometryOf(mesh), report};
    }
    if (!g.Faces.empty()) report.AcmrAfter = OrderForDrawing(g).second;
    return {std::move(g), report};
}

std::vector<std::pair<int, MeshGeometry>>
ReplaceMeshGeometry(TModel& model, std::vector<std::pair<int, MeshGeometry>> geometries) {
    std::vector<std::pair<int, MeshGeometry>> replaced;
    replaced.reserve(geometries.size());
    for (auto& [index, g] : geometries) {
        if (index < 0 || static_cast<size_t>(index) >= model.Meshes.size()) continue;
        TMesh& mesh = model.Meshes[index];
        MeshGeometry old;
        old.Vertices = std::exchange(mesh.Vertices, std::move(g.Vertices));
        old.Faces = std::exchange(mesh.Faces, std::move(g.Faces));
        old.TexCoords = std::exchange(mesh.TexCoords, std::move(g.TexCoords));
        old.TexFaces = std::exchange(mesh.TexFaces, std::move(g.TexFaces));
        mesh.VertexCount = static_cast<int32_t>(mesh.Vertices.size());
        mesh.FaceCount = static_cast<int32_t>(mesh.Faces.size());
        mesh.TexCoordCount = static_cast<int32_t>(mesh.TexCoords.size());
        mesh.Normals = {};
        mesh.Corners = {};
        mesh.ReleaseGpuBuffers();
        replaced.emplace_back(index, std::move(old));
    }
    return replaced;
}

std::vector<MeshSimplifyReport> SimplifyModel(TModel& model, const SimplifyOptions& options,
                                              const std::vector<bool>* only) {
    std::vector<MeshSimplifyReport> reports;
    std::vector<std::pair<int, MeshGeometry>> geometries;
    for (size_t i = 0; i < model.Meshes.size(); ++i) {
        if (only && (i >= only->size() || !(*only)[i])) continue;
        auto [g, report] = SimplifiedGeometry(model.Meshes[i], options);
        report.MeshIndex = static_cast<int>(i);
        if (report.Skipped.empty()) geometries.emplace_back(static_cast<int>(i), std::move(g));
        reports.push_back(report);
    }
    ReplaceMeshGeometry(model, std::move(geometries));
    return reports;
}

std::vector<MeshSimplifyReport> OptimizeModel(TModel& model) {
    std::vector<MeshSimplifyReport> reports;
    std::vector<std::pair<int, MeshGeometry>> geometries;
    for (size_t i = 0; i < model.Meshes.size(); ++i) {
        auto [g, report] = OptimizedGeometry(model.Meshes[i]);
        report.MeshIndex = static_cast<int>(i);
        if (report.Skipped.empty()) geometries.emplace_back(static_cast<int>(i), std::move(g));
        reports.push_back(report);
    }
    ReplaceMeshGeometry(model, std::move(geometries));
    return reports;
}
