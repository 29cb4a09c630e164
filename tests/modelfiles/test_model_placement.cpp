// A scene's units, up axis and place (ModelPlacement): a metre-scale, Z-up
// glTF with an animation, written here, imported as it is and placed; every
// drawn vertex of every frame must be where the turn, the scale and the move
// take the unplaced one.
#include "ModelPlacement.h"
#include "SceneImport.h"

#include "hostile_scenes.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Two nodes in metres, Z up: "Base" at (3, 4, 5) rising to (3, 4, 7) over
// half a second, and its child "Arm" 1 m above it turning a quarter round Z.
// Both hold the same tetrahedron, 2 m x 1 m x 0.5 m.
std::string ZUpScene() {
    const float h = float(M_SQRT1_2);
    const std::vector<float> floats = {
        0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0.5f, // positions (48 bytes)
    };
    const std::vector<uint16_t> indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}; // 24 bytes
    const std::vector<float> keys = {
        0, 0.5f,                   // times (8 bytes)
        0, 0,    0, 1, 0, 0, h, h, // rotations (32 bytes)
        3, 4,    5, 3, 4, 7,       // translations (24 bytes)
    };
    std::string bytes(reinterpret_cast<const char*>(floats.data()), floats.size() * 4);
    bytes.append(reinterpret_cast<const char*>(indices.data()), indices.size() * 2);
    bytes.append(reinterpret_cast<const char*>(keys.data()), keys.size() * 4);
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
"nodes":[{"name":"Base","mesh":0,"translation":[3,4,5],"children":[1]},
{"name":"Arm","mesh":0,"translation":[0,0,1]}],
"meshes":[{"name":"Tetra","primitives":[{"attributes":{"POSITION":0},"indices":1}]}],
"buffers":[{"byteLength":)" +
           std::to_string(bytes.size()) + R"(,"uri":"data:application/octet-stream;base64,)" +
           Base64Of(bytes) + R"("}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":24},
{"buffer":0,"byteOffset":72,"byteLength":8},{"buffer":0,"byteOffset":80,"byteLength":32},
{"buffer":0,"byteOffset":112,"byteLength":24}],
"accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],"max":[2,1,0.5]},
{"bufferView":1,"componentType":5123,"count":12,"type":"SCALAR"},
{"bufferView":2,"componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[0.5]},
{"bufferView":3,"componentType":5126,"count":2,"type":"VEC4"},
{"bufferView":4,"componentType":5126,"count":2,"type":"VEC3"}],
"animations":[{"name":"rise","samplers":[{"input":2,"output":3,"interpolation":"LINEAR"},
{"input":2,"output":4,"interpolation":"LINEAR"}],
"channels":[{"sampler":0,"target":{"node":1,"path":"rotation"}},
{"sampler":1,"target":{"node":0,"path":"translation"}}]}]})";
}

// Every drawn vertex of the model, frame after frame, mesh after mesh.
std::vector<TVec3> DrawnVertices(const TModel& model) {
    std::vector<TVec3> drawn;
    for (int32_t k = 0; k < model.FrameCount; ++k)
        for (const TMesh& mesh : model.Meshes) {
            const TMatrix4 pose = PoseMatrix(mesh.Frames[k].Rot, mesh.Frames[k].Pos);
            for (const TVec3& v : mesh.Vertices)
                drawn.push_back(PlaceVertex<double>(pose, v));
        }
    return drawn;
}

TVec3 Turned(TVec3 v, UpAxis up) {
    return up == UpAxis::Z ? TVec3{v.X, v.Z, -v.Y} : v;
}

class ScenePlacement : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder";
        std::ofstream(scratch_.File("tower.gltf"), std::ios::binary) << ZUpScene();
    }

    void Import(TModel& model, const ModelPlacement& placement) {
        SceneImportOptions options;
        options.Placement = placement;
        SceneImportResult result;
        const std::optional<ModelFileError> error =
            ImportSceneFile(model, scratch_.File("tower.gltf"), options, result);
        ASSERT_FALSE(error) << error->Describe();
    }

    TScratchDir scratch_{::testing::TempDir(), "placement-"};
};

} // namespace

TEST_F(ScenePlacement, EveryFramesVerticesAreTurnedScaledAndMovedAsOne) {
    TModel source;
    Import(source, {});
    ASSERT_EQ(source.MeshCount, 2);
    ASSERT_EQ(source.FrameCount, 11);
    TVec3 low{}, high{};
    ASSERT_TRUE(Frame0Box(source, low, high));
    // The source as built: 2 x 1 x 1.5 m from (3, 4, 5), Z up.
    EXPECT_NEAR(high.X - low.X, 2, 1e-5);
    EXPECT_NEAR(high.Z - low.Z, 1.5, 1e-5);

    struct Case {
        const char* Name;
        ModelPlacement Placement;
    } cases[] = {
        {"Z up, fitted to 50, bottom on the ground", {1, 50, UpAxis::Z, CenterRule::Bottom}},
        {"centimetres of metres", {0.01, 0, UpAxis::Y, CenterRule::None}},
        {"Z up, centred", {1, 0, UpAxis::Z, CenterRule::Origin}},
        {"fitted to 2, centred", {1, 2, UpAxis::Y, CenterRule::Origin}},
        {"scaled by 100, bottom", {100, 0, UpAxis::Y, CenterRule::Bottom}},
    };
    const std::vector<TVec3> before = DrawnVertices(source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const ModelPlacement& p = c.Placement;
        // What the rules give, worked out here from the source's box alone.
        TVec3 turnedLow = Turned(low, p.Up), turnedHigh = Turned(high, p.Up);
        for (float TVec3::*axis : {&TVec3::X, &TVec3::Y, &TVec3::Z})
            if (turnedLow.*axis > turnedHigh.*axis) std::swap(turnedLow.*axis, turnedHigh.*axis);
        const double extent = std::max(
            {turnedHigh.X - turnedLow.X, turnedHigh.Y - turnedLow.Y, turnedHigh.Z - turnedLow.Z});
        const double factor = p.FitSize > 0 ? p.FitSize / extent : p.Scale;
        double offset[3] = {0, 0, 0};
        if (p.Center != CenterRule::None) {
            offset[0] = -factor * (turnedLow.X + turnedHigh.X) / 2;
            offset[1] = p.Center == CenterRule::Bottom ? -factor * turnedLow.Y
                                                       : -factor * (turnedLow.Y + turnedHigh.Y) / 2;
            offset[2] = -factor * (turnedLow.Z + turnedHigh.Z) / 2;
        }

        TModel placed;
        Import(placed, p);
        ASSERT_EQ(placed.FrameCount, source.FrameCount);
        const std::vector<TVec3> after = DrawnVertices(placed);
        ASSERT_EQ(after.size(), before.size());
        const double tolerance = 1e-5 * std::max(1.0, factor * 10);
        for (size_t i = 0; i < after.size(); ++i) {
            const TVec3 t = Turned(before[i], p.Up);
            ASSERT_NEAR(after[i].X, factor * t.X + offset[0], tolerance) << "vertex " << i;
            ASSERT_NEAR(after[i].Y, factor * t.Y + offset[1], tolerance) << "vertex " << i;
            ASSERT_NEAR(after[i].Z, factor * t.Z + offset[2], tolerance) << "vertex " << i;
        }
        // A pose without rotation keeps none (the turn is conjugated, not added).
        for (const TMeshFrame& frame : placed.Meshes[0].Frames) {
            EXPECT_NEAR(frame.Rot.W, 1, 1e-6);
            EXPECT_NEAR(std::fabs(frame.Rot.X) + std::fabs(frame.Rot.Y) + std::fabs(frame.Rot.Z), 0,
                        1e-6);
        }
    }

    // The first case in the words of the options: the box at frame 0 is 50
    // units at its largest, its bottom on the ground, centred in X and Z; the
    // base rises along the game's Y as it rose along the source's Z.
    TModel placed;
    Import(placed, cases[0].Placement);
    ASSERT_TRUE(Frame0Box(placed, low, high));
    EXPECT_NEAR(std::max({high.X - low.X, high.Y - low.Y, high.Z - low.Z}), 50, 1e-3);
    EXPECT_NEAR(low.Y, 0, 1e-3);
    EXPECT_NEAR(low.X + high.X, 0, 1e-3);
    EXPECT_NEAR(low.Z + high.Z, 0, 1e-3);
    const TVec3 first = placed.Meshes[0].Frames.front().Pos;
    const TVec3 last = placed.Meshes[0].Frames.back().Pos;
    EXPECT_NEAR(last.Y - first.Y, 2 * 50 / 2.0, 1e-3); // 2 m rise at 25 units a metre
    EXPECT_NEAR(last.X, first.X, 1e-3);
    EXPECT_NEAR(last.Z, first.Z, 1e-3);
}

TEST_F(ScenePlacement, FailsWithoutChangingTheModelWhenItCannotBeApplied) {
    const auto make = [](TModel& model, TVec3 vertex, TVec3 other) {
        model.Clear();
        TMesh mesh;
        mesh.Name = "point   ";
        mesh.VertexCount = 2;
        mesh.Vertices = {vertex, other};
        mesh.Frames = {TMeshFrame{{0, 0, 0}, {0, 0, 0, 1}}};
        model.Meshes = {mesh};
        model.MeshCount = 1;
        model.FrameCount = 1;
        model.Loaded = true;
    };
    struct Case {
        const char* Name;
        TVec3 Vertex, Other;
        ModelPlacement Placement;
        const char* Reason;
    } cases[] = {
        {"fitting a point",
         {1, 1, 1},
         {1, 1, 1},
         {1, 10, UpAxis::Y, CenterRule::None},
         "one point"},
        {"scaling past a float",
         {1e30f, 0, 0},
         {0, 0, 0},
         {1e10, 0, UpAxis::Z, CenterRule::None},
         "too large"},
        {"fitting past a float",
         {1e-30f, 0, 0},
         {0, 0, 0},
         {1, 1e39, UpAxis::Y, CenterRule::None},
         "too large"},
        {"nothing finite to centre",
         {NAN, 0, 0},
         {INFINITY, 0, 0},
         {1, 0, UpAxis::Y, CenterRule::Origin},
         "no vertex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TModel model;
        make(model, c.Vertex, c.Other);
        const std::optional<ModelFileError> error = PlaceModel(model, c.Placement, "m.glb");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->File, "m.glb");
        EXPECT_NE(error->Reason.find(c.Reason), std::string::npos) << error->Reason;
        // Unchanged.
        EXPECT_EQ(std::memcmp(&model.Meshes[0].Vertices[0], &c.Vertex, sizeof c.Vertex), 0);
        EXPECT_EQ(model.Meshes[0].Frames[0].Pos.X, 0);
    }
}
