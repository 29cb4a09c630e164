// Model and mesh operations: normals, animation, polygon count, clearing.
#include "l_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TMesh MeshOf(std::vector<TVec3> vertices, std::vector<TFace> faces) {
    TMesh mesh;
    mesh.VertexCount = static_cast<int32_t>(vertices.size());
    mesh.FaceCount = static_cast<int32_t>(faces.size());
    mesh.Vertices = std::move(vertices);
    mesh.Faces = std::move(faces);
    return mesh;
}

// A face as the import stores it: the file's first two corners swapped.
TFace Stored(uint16_t first, uint16_t second, uint16_t third) {
    return TFace{second, first, third};
}

void ExpectVec(TVec3 v, float x, float y, float z) {
    EXPECT_NEAR(v.X, x, 1e-6);
    EXPECT_NEAR(v.Y, y, 1e-6);
    EXPECT_NEAR(v.Z, z, 1e-6);
}

} // namespace

TEST(ComputeNormals, PointAlongTheRightHandNormalOfTheFileOrder) {
    // A unit square in z = 0, both triangles counter-clockwise seen from +z in file order.
    TMesh mesh =
        MeshOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {Stored(0, 1, 2), Stored(0, 2, 3)});
    mesh.ComputeNormals();
    ASSERT_EQ(mesh.Normals.size(), 4u);
    for (const TVec3& n : mesh.Normals)
        ExpectVec(n, 0, 0, 1);
}

TEST(ComputeNormals, EveryFaceContributesAUnitVectorWhateverItsArea) {
    // Vertex 0 is shared by a large triangle facing +z and a tiny one facing +x.
    TMesh mesh = MeshOf({{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0.01f, 0}, {0, 0, 0.01f}},
                        {Stored(0, 1, 2), Stored(0, 3, 4)});
    mesh.ComputeNormals();
    const float h = std::sqrt(0.5f);
    ExpectVec(mesh.Normals[0], h, 0, h);
    ExpectVec(mesh.Normals[1], 0, 0, 1);
    ExpectVec(mesh.Normals[4], 1, 0, 0);
}

TEST(ComputeNormals, DegenerateFacesAndUnusedVerticesDoNotSpoilTheirNeighbours) {
    // Face 0 is valid; face 1 has zero area and shares vertices 1 and 2 with it;
    // vertex 3 appears only in the degenerate face; vertex 4 in no face.
    TMesh mesh = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, -1, 0}, {5, 5, 5}},
                        {Stored(0, 1, 2), Stored(1, 2, 1), Stored(3, 3, 3)});
    mesh.ComputeNormals();
    ExpectVec(mesh.Normals[0], 0, 0, 1);
    ExpectVec(mesh.Normals[1], 0, 0, 1);
    ExpectVec(mesh.Normals[2], 0, 0, 1);
    ExpectVec(mesh.Normals[3], 0, 0, 0);
    ExpectVec(mesh.Normals[4], 0, 0, 0);
}

TEST(ComputeNormals, OppositeFacesThatCancelLeaveAZeroNormal) {
    TMesh mesh = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {Stored(0, 1, 2), Stored(0, 2, 1)});
    mesh.ComputeNormals();
    for (const TVec3& n : mesh.Normals)
        ExpectVec(n, 0, 0, 0);
}

namespace {

// A loaded model of `meshes` meshes with `frames` frames; frame f of every
// mesh sits at x = f and carries the rotation (0, 0, 0, 1).
void Animated(TModel& model, int meshes, int frames) {
    model.MeshCount = meshes;
    model.FrameCount = frames;
    model.AnimLength = frames * 100 / 2;
    model.Meshes.resize(meshes);
    for (TMesh& mesh : model.Meshes) {
        mesh.Frames.resize(frames);
        for (int f = 0; f < frames; ++f)
            mesh.Frames[f] = TMeshFrame{{float(f), 0, 0}, {0, 0, 0, 1}};
    }
    model.Loaded = true;
}

} // namespace

TEST(UpdateAnimation, StepsThroughTheFramesAndWraps) {
    TModel model;
    Animated(model, 2, 3); // AnimLength 150
    struct Step {
        int32_t dt;
        int32_t time;
        float x;
    };
    const Step steps[] = {{0, 0, 0},  {49, 49, 0},  {1, 50, 1},    {60, 110, 2},
                          {40, 0, 0}, {175, 25, 0}, {-50, 125, 2}, {-300, 125, 2}};
    for (const Step& s : steps) {
        model.UpdateAnimation(s.dt);
        EXPECT_EQ(model.AnimTime, s.time) << "dt " << s.dt;
        for (const TMesh& mesh : model.Meshes) {
            EXPECT_EQ(mesh.Pos.X, s.x) << "dt " << s.dt;
            EXPECT_EQ(mesh.Rot.W, 1.0f);
        }
    }
}

TEST(UpdateAnimation, LeavesThePoseAloneWithoutFramesOrWhenNotLoaded) {
    TModel model;
    Animated(model, 1, 0);
    model.Meshes[0].Pos = {7, 8, 9};
    model.UpdateAnimation(10);
    EXPECT_EQ(model.Meshes[0].Pos.X, 7);
    EXPECT_EQ(model.AnimTime, 0);

    TModel unloaded;
    Animated(unloaded, 1, 2);
    unloaded.Loaded = false;
    unloaded.Meshes[0].Pos = {7, 8, 9};
    unloaded.UpdateAnimation(60);
    EXPECT_EQ(unloaded.Meshes[0].Pos.X, 7);
    EXPECT_EQ(unloaded.AnimTime, 0);
}

TEST(TModel, PolyCountAndClear) {
    TModel model;
    EXPECT_EQ(model.PolyCount(), 0);
    EXPECT_EQ(model.AnimIndex, -1);
    Animated(model, 2, 4);
    model.Meshes[0].FaceCount = 12;
    model.Meshes[1].FaceCount = 30;
    EXPECT_EQ(model.PolyCount(), 42);

    model.AnimTime = 60;
    model.Clear();
    EXPECT_FALSE(model.Loaded);
    EXPECT_EQ(model.MeshCount, 0);
    EXPECT_TRUE(model.Meshes.empty());
    EXPECT_EQ(model.PolyCount(), 0);
    // The frame range and the animation state stay.
    EXPECT_EQ(model.FrameCount, 4);
    EXPECT_EQ(model.AnimLength, 200);
    EXPECT_EQ(model.AnimTime, 60);
    model.Clear(); // harmless on an empty model
    EXPECT_EQ(model.FrameCount, 4);
}

TEST(TMesh, ClearKeepsNameAndPose) {
    TMesh mesh = MeshOf({{1, 2, 3}}, {});
    mesh.Name = "hull    ";
    mesh.Pos = {1, 1, 1};
    mesh.TexCoordCount = 1;
    mesh.TexCoords = {{0.5f, 0.5f}};
    mesh.Clear();
    EXPECT_EQ(mesh.VertexCount, 0);
    EXPECT_EQ(mesh.TexCoordCount, 0);
    EXPECT_TRUE(mesh.Vertices.empty());
    EXPECT_TRUE(mesh.TexCoords.empty());
    EXPECT_EQ(mesh.Name, "hull    ");
    EXPECT_EQ(mesh.Pos.X, 1);
}
