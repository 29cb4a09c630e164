// ModelSimplify and ModelAcmr over a table of models: the crate sample, a dense sphere with
// a texture seam, a mesh at the format's 65 535-vertex limit and a model of several frames.
// Simplification keeps names, poses, frames and texture, reaches the ratio where the error
// bound allows, takes every corner from the source (a seam stays shut), keeps the front
// faces front and passes validation; optimization keeps the faces as a set, each with its
// corners in order, and lowers the ACMR.
#include "ModelAcmr.h"
#include "ModelFiles.h"
#include "ModelSimplify.h"
#include "ModelValidation.h"
#include "test_meshes.h"

#include <meshoptimizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

void LoadCrate(TModel& model) {
    const std::string path = std::string(OSTREL_SAMPLES) + "/crate.oxm";
    const std::optional<ModelFileError> error = OpenModelFile(model, path, nullptr);
    ASSERT_FALSE(error) << error->Describe();
}

void LoadSphere(TModel& model) {
    model.Meshes.push_back(SphereMesh("Globe", 64, 32, 30));
    FinishModel(model, 1);
}

// 255 x 257 = 65 535 vertices, the most a mesh's 16-bit indices address but one.
void LoadGridAtLimit(TModel& model) {
    model.Meshes.push_back(GridMesh("Terrain", 255, 257, 100));
    FinishModel(model, 1);
}

void LoadSeveralFrames(TModel& model) {
    model.Meshes.push_back(SphereMesh("Head", 64, 32, 8));
    model.Meshes.push_back(GridMesh("Cape", 30, 40, 20));
    model.Meshes.push_back(SphereMesh("Hand", 48, 24, 2));
    FinishModel(model, 6);
}

struct ModelCase {
    const char* Name;
    std::function<void(TModel&)> Load;
    // Whether every mesh can reach a ratio of 0.25 within the default error bound: the
    // crate's sides are pieces of their own, each with its own texture coordinates, so its
    // seams hold every vertex.
    bool Reaches;
};

const ModelCase Models[] = {
    {"Crate", LoadCrate, false},
    {"SeamedSphere", LoadSphere, true},
    {"GridAtTheLimit", LoadGridAtLimit, true},
    {"SeveralFrames", LoadSeveralFrames, true},
};

// A corner by value: its position and texture coordinate, bit for bit.
using CornerValue = std::array<uint32_t, 5>;

CornerValue ValueOf(const TMesh& mesh, uint16_t vertex, uint16_t texCoord) {
    CornerValue value;
    std::memcpy(&value[0], &mesh.Vertices[vertex], 12);
    std::memcpy(&value[3], &mesh.TexCoords[texCoord], 8);
    return value;
}

// Each face by value, corners in stored order.
std::vector<std::array<CornerValue, 3>> FacesByValue(const TMesh& mesh) {
    std::vector<std::array<CornerValue, 3>> faces;
    for (size_t i = 0; i < mesh.Faces.size(); ++i) {
        const TFace& f = mesh.Faces[i];
        const TFace& t = mesh.TexFaces[i];
        faces.push_back(
            {ValueOf(mesh, f.A, t.A), ValueOf(mesh, f.B, t.B), ValueOf(mesh, f.C, t.C)});
    }
    return faces;
}

std::set<CornerValue> CornersByValue(const TMesh& mesh) {
    std::set<CornerValue> corners;
    for (const auto& face : FacesByValue(mesh))
        corners.insert(face.begin(), face.end());
    return corners;
}

// Which way the stored face turns, seen from the centre of a box: the sign of the drawn
// normal (ComputeNormals' rule: the stored order's normal, negated) along the way from the
// centre to the face.
int Facing(const TMesh& mesh, const TFace& f, const TVec3& centre) {
    const TVec3 a = VectorSub(mesh.Vertices[f.A], centre),
                b = VectorSub(mesh.Vertices[f.B], centre),
                c = VectorSub(mesh.Vertices[f.C], centre);
    const TVec3 n = VectorCross(VectorSub(b, a), VectorSub(c, b));
    const double along = -(double(n.X) * (a.X + b.X + c.X) + double(n.Y) * (a.Y + b.Y + c.Y) +
                           double(n.Z) * (a.Z + b.Z + c.Z));
    return along > 0 ? 1 : along < 0 ? -1 : 0;
}

TVec3 BoxCentre(const TMesh& mesh) {
    TVec3 low = mesh.Vertices[0], high = low;
    for (const TVec3& v : mesh.Vertices) {
        low = TVec3{std::min(low.X, v.X), std::min(low.Y, v.Y), std::min(low.Z, v.Z)};
        high = TVec3{std::max(high.X, v.X), std::max(high.Y, v.Y), std::max(high.Z, v.Z)};
    }
    return TVec3{(low.X + high.X) / 2, (low.Y + high.Y) / 2, (low.Z + high.Z) / 2};
}

// Everything simplification must leave as it was.
void ExpectSameBesidesGeometry(const TModel& before, const TModel& after) {
    ASSERT_EQ(after.MeshCount, before.MeshCount);
    EXPECT_EQ(after.FrameCount, before.FrameCount);
    EXPECT_EQ(after.AnimLength, before.AnimLength);
    EXPECT_EQ(after.Anims.size(), before.Anims.size());
    EXPECT_EQ(after.Texture, before.Texture);
    for (int32_t m = 0; m < before.MeshCount; ++m) {
        const TMesh& a = before.Meshes[m];
        const TMesh& b = after.Meshes[m];
        EXPECT_EQ(b.Name, a.Name);
        ASSERT_EQ(b.Frames.size(), a.Frames.size());
        EXPECT_EQ(std::memcmp(b.Frames.data(), a.Frames.data(), a.Frames.size() * 28), 0) << m;
        EXPECT_EQ(std::memcmp(&b.Pos, &a.Pos, sizeof a.Pos), 0);
        EXPECT_EQ(std::memcmp(&b.Rot, &a.Rot, sizeof a.Rot), 0);
        EXPECT_EQ(b.VertexCount, int32_t(b.Vertices.size()));
        EXPECT_EQ(b.FaceCount, int32_t(b.Faces.size()));
        EXPECT_EQ(b.TexCoordCount, int32_t(b.TexCoords.size()));
        EXPECT_EQ(b.TexFaces.size(), b.Faces.size());
    }
}

// The findings of validation, but for the texture's (the models in memory have none).
std::vector<std::string> ModelFindings(const TModel& model) {
    std::vector<Finding> findings;
    ModelFacts facts;
    ValidateModel(model, ModelFormat::Binary, {}, findings, facts);
    std::vector<std::string> codes;
    for (const Finding& f : findings)
        codes.push_back(f.Code + " mesh " + std::to_string(f.Mesh) + ": " + f.Message);
    return codes;
}

class ModelSimplify : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelSimplify, KeepsTheModelAndItsSeamsAndReachesTheRatio) {
    TModel source, model;
    GetParam().Load(source);
    GetParam().Load(model);
    ASSERT_EQ(ModelFindings(source), std::vector<std::string>{}) << "the source is not clean";
    SimplifyOptions options;
    options.Ratio = 0.25;
    const std::vector<MeshSimplifyReport> reports = SimplifyModel(model, options);
    ASSERT_EQ(reports.size(), source.Meshes.size());
    ExpectSameBesidesGeometry(source, model);
    EXPECT_EQ(ModelFindings(model), std::vector<std::string>{});
    for (const MeshSimplifyReport& r : reports) {
        SCOPED_TRACE(source.Meshes[r.MeshIndex].Name);
        const TMesh& before = source.Meshes[r.MeshIndex];
        const TMesh& after = model.Meshes[r.MeshIndex];
        EXPECT_EQ(r.Skipped, "");
        EXPECT_EQ(r.FacesBefore, before.FaceCount);
        EXPECT_EQ(r.FacesAfter, after.FaceCount);
        EXPECT_EQ(r.TargetFaces, std::lround(before.FaceCount * 0.25));
        EXPECT_LE(r.Error, options.TargetError * 1.0001);
        EXPECT_LE(after.FaceCount, before.FaceCount);
        if (GetParam().Reaches) {
            EXPECT_TRUE(r.ReachedRatio);
            EXPECT_NEAR(after.FaceCount, r.TargetFaces, 0.1 * r.TargetFaces);
        } else {
            // It says so, and keeps the fewest it reached.
            EXPECT_FALSE(r.ReachedRatio);
            EXPECT_GT(after.FaceCount, 1.1 * r.TargetFaces);
        }
        // Every corner is one of the source's (position and texture coordinate together):
        // no seam opens, no corner takes the other side's coordinate.
        const std::set<CornerValue> sourceCorners = CornersByValue(before);
        for (const CornerValue& corner : CornersByValue(after))
            EXPECT_TRUE(sourceCorners.count(corner)) << "a corner the source did not have";
        // Front faces stay front: a mesh whose faces all face out from its centre (the
        // spheres, the crate's boxes) still does.
        const TVec3 centre = BoxCentre(before);
        std::set<int> facings;
        for (const TFace& f : before.Faces)
            facings.insert(Facing(before, f, centre));
        if (facings.size() == 1) {
            for (const TFace& f : after.Faces)
                EXPECT_EQ(Facing(after, f, centre), *facings.begin());
        }
        if (before.Name == "Globe   ") {
            EXPECT_EQ(facings, std::set<int>{1});
        }
    }
}

TEST_P(ModelSimplify, OptimizeKeepsTheFacesAndLowersTheCacheMisses) {
    TModel source, model;
    GetParam().Load(source);
    GetParam().Load(model);
    // The faces shuffled, as an exporter that writes them in no useful order leaves them.
    std::mt19937 random(31);
    for (TMesh& mesh : source.Meshes) {
        std::vector<size_t> order(mesh.Faces.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        std::vector<TFace> faces, texFaces;
        for (size_t i : order) {
            faces.push_back(mesh.Faces[i]);
            texFaces.push_back(mesh.TexFaces[i]);
        }
        mesh.Faces = faces;
        mesh.TexFaces = texFaces;
        model.Meshes[&mesh - source.Meshes.data()].Faces = faces;
        model.Meshes[&mesh - source.Meshes.data()].TexFaces = texFaces;
    }
    const std::vector<MeshSimplifyReport> reports = OptimizeModel(model);
    ExpectSameBesidesGeometry(source, model);
    EXPECT_EQ(ModelFindings(model), std::vector<std::string>{});
    for (const MeshSimplifyReport& r : reports) {
        const TMesh& before = source.Meshes[r.MeshIndex];
        const TMesh& after = model.Meshes[r.MeshIndex];
        SCOPED_TRACE(before.Name);
        EXPECT_EQ(after.VertexCount, before.VertexCount);
        EXPECT_EQ(after.FaceCount, before.FaceCount);
        EXPECT_EQ(after.TexCoordCount, before.TexCoordCount);
        // The same faces, each with its corners in the stored order.
        auto a = FacesByValue(before), b = FacesByValue(after);
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_TRUE(a == b) << "the faces are not the same set";
        // The same vertices and texture coordinates, renumbered.
        const auto sortedBits = [](const auto& values) {
            std::vector<std::vector<uint8_t>> bits;
            for (const auto& v : values) {
                const auto* p = reinterpret_cast<const uint8_t*>(&v);
                bits.emplace_back(p, p + sizeof v);
            }
            std::sort(bits.begin(), bits.end());
            return bits;
        };
        EXPECT_EQ(sortedBits(after.Vertices), sortedBits(before.Vertices));
        EXPECT_EQ(sortedBits(after.TexCoords), sortedBits(before.TexCoords));
        // Vertex fetch: the vertices in the order the faces first use them.
        int32_t next = 0;
        for (const TFace& f : after.Faces)
            for (const uint16_t v : {f.A, f.B, f.C}) {
                ASSERT_LE(v, next);
                if (v == next) ++next;
            }
        EXPECT_DOUBLE_EQ(r.AcmrBefore, MeshCacheMisses(before).Ratio());
        EXPECT_DOUBLE_EQ(r.AcmrAfter, MeshCacheMisses(after).Ratio());
        if (std::string(GetParam().Name) == "Crate") {
            // Separate quads: two misses a triangle whatever the order.
            EXPECT_LE(r.AcmrAfter, r.AcmrBefore);
        } else {
            EXPECT_LT(r.AcmrAfter, 0.8 * r.AcmrBefore);
            EXPECT_LT(r.AcmrAfter, 1.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, ModelSimplify, ::testing::ValuesIn(Models),
                         [](const auto& info) { return std::string(info.param.Name); });

// The ACMR counted here is the library's own vertex cache analyzer's, without warps.
TEST(ModelAcmr, CountsAsTheLibrarysAnalyzer) {
    TModel model;
    LoadSeveralFrames(model);
    LoadCrate(model);
    std::mt19937 random(7);
    for (const TMesh& mesh : model.Meshes) {
        std::vector<uint32_t> pairs, indices;
        IndexCornerPairs(mesh, false, pairs, indices);
        for (int round = 0; round < 2; ++round) {
            const meshopt_VertexCacheStatistics library = meshopt_analyzeVertexCache(
                indices.data(), indices.size(), pairs.size(), AcmrCacheSize, 0, 0);
            const CacheMisses ours = CountCacheMisses(indices, pairs.size());
            EXPECT_EQ(ours.Transformed, int64_t{library.vertices_transformed});
            EXPECT_FLOAT_EQ(float(ours.Ratio()), library.acmr);
            // Triangles in another order.
            std::vector<uint32_t> triangles(indices.size() / 3);
            for (size_t i = 0; i < triangles.size(); ++i)
                triangles[i] = uint32_t(i);
            std::shuffle(triangles.begin(), triangles.end(), random);
            std::vector<uint32_t> shuffled;
            for (uint32_t t : triangles)
                shuffled.insert(shuffled.end(), &indices[3 * t], &indices[3 * t + 3]);
            indices = shuffled;
        }
    }
}

// A bound that allows nothing keeps every triangle; the border lock holds the grid's edges.
TEST(ModelSimplifyOptions, ErrorBoundAndBorderLock) {
    TModel model;
    LoadGridAtLimit(model);
    const TMesh& grid = model.Meshes[0];
    SimplifyOptions none;
    none.Ratio = 0.1;
    none.TargetError = 0;
    {
        // The wavy grid is nowhere flat: no collapse is free.
        const auto [g, report] = SimplifiedGeometry(grid, none);
        EXPECT_FALSE(report.ReachedRatio);
        EXPECT_GT(report.FacesAfter, report.FacesBefore / 2);
    }
    SimplifyOptions locked;
    locked.Ratio = 0.1;
    locked.TargetError = 0.05;
    locked.LockBorder = true;
    const auto [g, report] = SimplifiedGeometry(grid, locked);
    std::set<std::array<float, 2>> kept;
    for (const TVec3& v : g.Vertices)
        kept.insert({v.X, v.Y});
    // Every vertex of the grid's outline is still there.
    int outline = 0;
    for (const TVec3& v : grid.Vertices)
        if (std::fabs(v.X) == 50 || std::fabs(v.Y) == 50) {
            ++outline;
            EXPECT_TRUE(kept.count({v.X, v.Y})) << v.X << " " << v.Y;
        }
    EXPECT_EQ(outline, 2 * 255 + 2 * 257 - 4);
    SimplifyOptions free = locked;
    free.LockBorder = false;
    EXPECT_LT(SimplifiedGeometry(grid, free).first.Vertices.size(), g.Vertices.size());
}

// The one way geometry reaches a model gives back what it replaced, so that doing it
// again undoes it.
TEST(ModelSimplifyOptions, ReplacingGeometryReturnsWhatItReplaced) {
    TModel model;
    LoadSeveralFrames(model);
    const MeshGeometry cape = GeometryOf(model.Meshes[1]);
    SimplifyOptions options;
    auto [g, report] = SimplifiedGeometry(model.Meshes[1], options);
    std::vector<std::pair<int, MeshGeometry>> change;
    change.emplace_back(1, std::move(g));
    change.emplace_back(7, MeshGeometry{}); // no such mesh: ignored
    std::vector<std::pair<int, MeshGeometry>> undo = ReplaceMeshGeometry(model, std::move(change));
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(model.Meshes[1].FaceCount, report.FacesAfter);
    EXPECT_LT(model.Meshes[1].FaceCount, int32_t(cape.Faces.size()));
    ReplaceMeshGeometry(model, std::move(undo));
    const MeshGeometry back = GeometryOf(model.Meshes[1]);
    EXPECT_EQ(model.Meshes[1].FaceCount, int32_t(cape.Faces.size()));
    EXPECT_EQ(model.Meshes[1].VertexCount, int32_t(cape.Vertices.size()));
    EXPECT_EQ(std::memcmp(back.Faces.data(), cape.Faces.data(), cape.Faces.size() * 6), 0);
    EXPECT_EQ(std::memcmp(back.Vertices.data(), cape.Vertices.data(), cape.Vertices.size() * 12),
              0);
}

// Only the chosen meshes change.
TEST(ModelSimplifyOptions, OnlyTheChosenMeshes) {
    TModel model, source;
    LoadSeveralFrames(model);
    LoadSeveralFrames(source);
    const std::vector<bool> only = {false, true};
    const std::vector<MeshSimplifyReport> reports = SimplifyModel(model, {}, &only);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].MeshIndex, 1);
    for (int m : {0, 2}) {
        EXPECT_EQ(model.Meshes[m].FaceCount, source.Meshes[m].FaceCount);
        EXPECT_EQ(std::memcmp(model.Meshes[m].Faces.data(), source.Meshes[m].Faces.data(),
                              source.Meshes[m].Faces.size() * 6),
                  0);
    }
    EXPECT_LT(model.Meshes[1].FaceCount, source.Meshes[1].FaceCount);
}

} // namespace
