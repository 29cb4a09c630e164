// ModelDiff: pairs of text models, read by the real import, compared.
#include "ModelDiff.h"

#include "TextModelImport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- models written as text

struct MeshSpec {
    // The name as written to the file; the table's expectations show it read back padded with
    // spaces to 8 characters ("Turret" as "Turret  "), and the report's game name is that padded
    // name in lower case.
    std::string Name;
    std::vector<TVec3> Vertices;
    std::vector<TFace> Faces; // as the file lists them
    std::vector<TTexCoord> TexCoords;
    std::vector<TFace> TexFaces;
    // Text writes each pose as two lines, position X Y Z then rotation X Y Z W, so the identity
    // rotation is {0, 0, 0, 1}.
    std::vector<TMeshFrame> Frames; // one per model frame
};

struct ModelSpec {
    // Written as the file's frame count; TwoMeshes builds each mesh's poses from it, so a case
    // that changes it must also add or drop a pose on every mesh, as the frame-count cases do.
    int32_t Frames = 3;
    std::vector<MeshSpec> Meshes;
};

// Writes a plan in the order the text import reads it: mesh count and frame count, then per mesh
// its name, its vertex, face and texture-coordinate counts, and after them the vertices, faces,
// texture coordinates, texture faces and poses.
std::string Text(const ModelSpec& plan) {
    std::ostringstream out;
    // Nine significant digits are enough for every finite float to read back as the same float, so
    // a spec value survives the trip through text unchanged.
    out.precision(9);
    out << plan.Meshes.size() << "\n" << plan.Frames << "\n";
    for (const MeshSpec& m : plan.Meshes) {
        out << m.Name << "\n"
            << m.Vertices.size() << "\n"
            << m.Faces.size() << "\n"
            << m.TexCoords.size() << "\n";
        // A value beyond the float range reads as an infinity.
        const auto value = [](float f) {
            // Only vertex coordinates pass through this lambda; texture coordinates and poses go
            // straight to the stream, so the infinity case puts its infinity in a vertex.
            if (std::isinf(f)) return std::string(f > 0 ? "1e39" : "-1e39");
            std::ostringstream text;
            text.precision(9);
            text << f;
            return text.str();
        };
        for (const TVec3& v : m.Vertices)
            out << value(v.X) << " " << value(v.Y) << " " << value(v.Z) << "\n";
        for (const TFace& f : m.Faces)
            out << f.A << " " << f.B << " " << f.C << "\n";
        for (const TTexCoord& t : m.TexCoords)
            out << t.U << " " << t.V << "\n";
        // No count of texture faces is written, so a spec must list exactly one texture face per
        // face.
        for (const TFace& f : m.TexFaces)
            out << f.A << " " << f.B << " " << f.C << "\n";
        for (const TMeshFrame& f : m.Frames)
            out << f.Pos.X << " " << f.Pos.Y << " " << f.Pos.Z << "\n"
                << f.Rot.X << " " << f.Rot.Y << " " << f.Rot.Z << " " << f.Rot.W << "\n";
    }
    return out.str();
}

// A tetrahedron with a pose per frame that rises by 1 a frame.
MeshSpec Tetra(const std::string& name, float size, int32_t frames) {
    MeshSpec m;
    m.Name = name;
    // Corners at the origin and at `size` along each axis: for Hull (size 2) vertex 2 is (0, 2,
    // 0), which the moved-vertex cases shift by 0.5 in Z.
    m.Vertices = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}, {0, 0, size}};
    m.Faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    m.TexCoords = {{0, 0}, {1, 0}, {0, 1}};
    // All four texture faces use the same three coordinates, so each mesh has 3 texture
    // coordinates and 4 texture faces.
    m.TexFaces = {{0, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 2}};
    // Pose f is position (0, f, 0) with the identity rotation, so with 3 frames the Y positions
    // are 0, 1 and 2.
    for (int32_t f = 0; f < frames; ++f)
        m.Frames.push_back({{0, float(f), 0}, {0, 0, 0, 1}});
    return m;
}

ModelSpec TwoMeshes() {
    ModelSpec plan;
    // Both meshes get plan.Frames poses (3), matching the declared frame count; Hull has size 2
    // and Turret size 1, so they differ in shape as well as name.
    plan.Meshes = {Tetra("Hull", 2, plan.Frames), Tetra("Turret", 1, plan.Frames)};
    return plan;
}

// Leaves every DiffInput field but the model at its default; the tests that use it compare models
// only.
DiffInput Input(const TModel& model) {
    DiffInput in;
    in.Model = &model;
    return in;
}

// The ASSERT ends only this helper on failure, so callers wrap Read in ASSERT_NO_FATAL_FAILURE to
// stop the test as well; the streamed Describe() is evaluated only when the assertion fails, that
// is when error holds a value.
void Read(TModel& model, const ModelSpec& plan) {
    const std::optional<ModelFileError> error = ParseTextModel(model, Text(plan), "t.oxm");
    ASSERT_FALSE(error) << error->Describe();
}

// ---- the table

struct Expected {
    // The change expected for one entry of the report, in report order.
    MeshChange Change;
    // Lower case and padded to 8, e.g. "hull    " for a mesh named "Hull".
    std::string GameName;
};

struct DiffCase {
    // Shown through SCOPED_TRACE, so a failure names its case.
    const char* Label;
    std::function<void(ModelSpec&)> ChangeB; // applied to B, a copy of A
    // Passed as DiffOptions; the vertex cases show a distance equal to the tolerance counts as
    // unchanged (0.5 against 0.5) and one above it as changed (0.5 against 0.499).
    double Tolerance = 0;
    // The expected result of Equal(), checked in both directions.
    bool Equal = false;
    std::vector<Expected> Meshes;
    // Optional extra checks, run on the A-to-B report only.
    std::function<void(const ModelDiffReport&)> Check = nullptr;
    // Texture bytes of each side; an empty string means that side has no texture.
    std::string TextureA = "jpeg bytes", TextureB = "jpeg bytes";
};

// Built once on first use; the suite instantiates one test per entry, by index.
const std::vector<DiffCase>& Cases() {
    static const std::vector<DiffCase> cases = {
        {"equal",
         [](ModelSpec&) {},
         0,
         true,
         {{MeshChange::Same, "hull    "}, {MeshChange::Same, "turret  "}}},
        {"the same game name in other letters",
         [](ModelSpec& b) { b.Meshes[0].Name = "HULL"; },
         0,
         true,
         {{MeshChange::Same, "hull    "}, {MeshChange::Same, "turret  "}}},
        {"a name that differs in its padding",
         [](ModelSpec& b) { b.Meshes[1].Name = "Turret__"; },
         0,
         false,
         {{MeshChange::Same, "hull    "}, {MeshChange::Renamed, "turret  "}},
         [](const ModelDiffReport& r) {
             // Padding is part of the name: "Turret__" stays apart from "Turret  ", and with the
             // content unchanged the mesh is reported Renamed at the same index under A's game
             // name.
             EXPECT_EQ(r.Meshes[1].NameA, "Turret  ");
             EXPECT_EQ(r.Meshes[1].NameB, "Turret__");
             EXPECT_EQ(r.Meshes[1].IndexB, 1);
         }},
        {"renamed mesh",
         [](ModelSpec& b) { b.Meshes[0].Name = "Body"; },
         0,
         false,
         {{MeshChange::Renamed, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) { EXPECT_EQ(r.Meshes[0].NameB, "Body    "); }},
        {"renamed and changed: removed and added",
         [](ModelSpec& b) {
             // A rename alone gives Renamed; with a vertex also changed nothing pairs the meshes,
             // so A's Hull is Removed and B's Body is Added after the meshes both models share.
             b.Meshes[0].Name = "Body";
             b.Meshes[0].Vertices[1].X = 5;
         },
         0,
         false,
         {{MeshChange::Removed, "hull    "},
          {MeshChange::Same, "turret  "},
          {MeshChange::Added, "body    "}},
         [](const ModelDiffReport& r) {
             // An index of -1 marks the side a mesh is missing from.
             EXPECT_EQ(r.Meshes[0].IndexA, 0);
             EXPECT_EQ(r.Meshes[0].IndexB, -1);
             EXPECT_EQ(r.Meshes[2].IndexA, -1);
             EXPECT_EQ(r.Meshes[2].IndexB, 0);
             EXPECT_EQ(r.Meshes[2].VerticesB, 4);
         }},
        {"added mesh",
         [](ModelSpec& b) { b.Meshes.push_back(Tetra("Flag", 3, b.Frames)); },
         0,
         false,
         {{MeshChange::Same, "hull    "},
          {MeshChange::Same, "turret  "},
          {MeshChange::Added, "flag    "}}},
        {"removed mesh",
         [](ModelSpec& b) { b.Meshes.erase(b.Meshes.begin()); },
         0,
         false,
         {{MeshChange::Removed, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) {
             // With Hull erased, Turret is mesh 0 of B but mesh 1 of A, and it is still matched as
             // Same.
             EXPECT_EQ(r.Meshes[1].IndexA, 1);
             EXPECT_EQ(r.Meshes[1].IndexB, 0);
         }},
        {"moved vertex",
         [](ModelSpec& b) {
             // Vertex 2 of Hull is (0, 2, 0); moving it to (0, 2, 0.5) makes the largest vertex
             // distance 0.5.
             b.Meshes[0].Vertices[2] = {0, 2, 0.5f};
         },
         0,
         false,
         {{MeshChange::Changed, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) {
             const MeshDiff& m = r.Meshes[0];
             EXPECT_TRUE(m.Vertices.Compared);
             EXPECT_EQ(m.Vertices.Changed, 1);
             EXPECT_EQ(m.Vertices.Index, 2);
             EXPECT_DOUBLE_EQ(m.Vertices.Max, 0.5);
             // Vertex and face counts are the same on both sides, so the vertices are compared one
             // by one.
             EXPECT_FALSE(m.CountsChanged());
             // The mesh's shape changed, its poses did not.
             EXPECT_EQ(m.Pose.FramesChanged, 0);
         }},
        {"moved vertex within the tolerance",
         [](ModelSpec& b) {
             // The tolerance equals the 0.5 distance, so the vertex is not counted as changed,
             // though Max still records 0.5.
             b.Meshes[0].Vertices[2] = {0, 2, 0.5f};
         },
         0.5,
         true,
         {{MeshChange::Same, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) {
             EXPECT_DOUBLE_EQ(r.Meshes[0].Vertices.Max, 0.5);
             EXPECT_EQ(r.Meshes[0].Vertices.Changed, 0);
         }},
        {"moved vertex just past the tolerance",
         [](ModelSpec& b) {
             // 0.5 exceeds 0.499, so the same move now makes Hull Changed and the models unequal.
             b.Meshes[0].Vertices[2] = {0, 2, 0.5f};
         },
         0.499,
         false,
         {{MeshChange::Changed, "hull    "}, {MeshChange::Same, "turret  "}}},
        {"changed pose at one frame: position",
         [](ModelSpec& b) {
             // Turret's frame 2 is at (0, 2, 0); (3, 2, 4) lies sqrt(3² + 4²) = 5 away, and with
             // the rotation unchanged Move equals PositionMove.
             b.Meshes[1].Frames[2].Pos = {3, 2, 4};
         },
         0,
         false,
         {{MeshChange::Same, "hull    "}, {MeshChange::Changed, "turret  "}},
         [](const ModelDiffReport& r) {
             const PoseDiff& p = r.Meshes[1].Pose;
             EXPECT_EQ(p.FramesChanged, 1);
             EXPECT_EQ(p.Frame, 2);
             EXPECT_DOUBLE_EQ(p.Move, 5);
             EXPECT_DOUBLE_EQ(p.PositionMove, 5);
             EXPECT_DOUBLE_EQ(p.RotationDegrees, 0);
             // A pose change leaves the vertex comparison untouched.
             EXPECT_EQ(r.Meshes[1].Vertices.Changed, 0);
         }},
        {"changed pose at one frame: a quarter turn about Z",
         [](ModelSpec& b) {
             // (0, 0, sin 45°, cos 45°) is a 90° turn about Z, set at frame 1 of Hull only.
             b.Meshes[0].Frames[1].Rot = {0, 0, float(std::sqrt(0.5)), float(std::sqrt(0.5))};
         },
         0,
         false,
         {{MeshChange::Changed, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) {
             const PoseDiff& p = r.Meshes[0].Pose;
             EXPECT_EQ(p.FramesChanged, 1);
             EXPECT_EQ(p.Frame, 1);
             // Vertex (2, 0, 0) turns to (0, 2, 0); (0, 2, 0) to (-2, 0, 0).
             EXPECT_NEAR(p.Move, 2 * std::sqrt(2.0), 1e-6);
             // The position is unchanged, so the whole move comes from the turn.
             EXPECT_DOUBLE_EQ(p.PositionMove, 0);
             EXPECT_NEAR(p.RotationDegrees, 90, 1e-4);
         }},
        {"the worst of several changed frames",
         [](ModelSpec& b) {
             // With tolerance 0.1 both moves count, 0.25 at frame 0 and 1 at frame 2; the report
             // names frame 2, the larger.
             b.Meshes[0].Frames[0].Pos.X = 0.25f;
             b.Meshes[0].Frames[2].Pos.X = -1;
         },
         0.1,
         false,
         {{MeshChange::Changed, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) {
             EXPECT_EQ(r.Meshes[0].Pose.FramesChanged, 2);
             EXPECT_EQ(r.Meshes[0].Pose.Frame, 2);
             EXPECT_DOUBLE_EQ(r.Meshes[0].Pose.Move, 1);
         }},
        {"different texture",
         [](ModelSpec&) {},
         0,
         false,
         {{MeshChange::Same, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) { EXPECT_TRUE(r.TextureChanged); },
         "jpeg bytes",
         "jpeg bytez"},
        {"texture removed",
         [](ModelSpec&) {},
         0,
         false,
         {{MeshChange::Same, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) {
             // TextureB is empty, so inB says it has no texture while the models themselves stay
             // equal.
             EXPECT_TRUE(r.TextureA);
             EXPECT_FALSE(r.TextureB);
         },
         "jpeg bytes",
         ""},
        {"different frame count",
         [](ModelSpec& b) {
             // The fourth pose continues the rise to Y = 3, so the three shared frames match and
             // both meshes stay Same; only the frame counts differ.
             b.Frames = 4;
             for (MeshSpec& m : b.Meshes)
                 m.Frames.push_back({{0, 3, 0}, {0, 0, 0, 1}});
         },
         0,
         false,
         {{MeshChange::Same, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) {
             EXPECT_EQ(r.FramesA, 3);
             EXPECT_EQ(r.FramesB, 4);
         }},
        {"fewer frames, one of those left changed",
         [](ModelSpec& b) {
             // Dropping the last pose leaves frames 0 and 1; Hull's frame 1 moves from Y = 1 to 7,
             // a move of 6, and Turret, which only lost a frame, stays Same.
             b.Frames = 2;
             for (MeshSpec& m : b.Meshes)
                 m.Frames.pop_back();
             b.Meshes[0].Frames[1].Pos.Y = 7;
         },
         0,
         false,
         {{MeshChange::Changed, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) {
             EXPECT_EQ(r.Meshes[0].Pose.Frame, 1);
             EXPECT_DOUBLE_EQ(r.Meshes[0].Pose.Move, 6);
         }},
        {"counts changed",
         [](ModelSpec& b) {
             // The new face uses the new vertex 4, and a texture face is added with it because the
             // file lists one per face; vertex and face counts then differ and are not compared,
             // while the texture coordinates, still 3 on each side, are.
             b.Meshes[0].Vertices.push_back({1, 1, 1});
             b.Meshes[0].Faces.push_back({1, 2, 4});
             b.Meshes[0].TexFaces.push_back({0, 1, 2});
         },
         0,
         false,
         {{MeshChange::Changed, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) {
             const MeshDiff& m = r.Meshes[0];
             EXPECT_TRUE(m.CountsChanged());
             EXPECT_EQ(m.VerticesA, 4);
             EXPECT_EQ(m.VerticesB, 5);
             EXPECT_EQ(m.FacesB, 5);
             EXPECT_FALSE(m.Vertices.Compared);
             EXPECT_FALSE(m.FacesCompared);
             EXPECT_TRUE(m.TexCoords.Compared);
         }},
        {"other corners of a face",
         [](ModelSpec& b) {
             // The same three corners in another order, (1, 2, 3) to (1, 3, 2), count as a changed
             // face.
             b.Meshes[1].Faces[3] = {1, 3, 2};
         },
         0,
         false,
         {{MeshChange::Same, "hull    "}, {MeshChange::Changed, "turret  "}},
         [](const ModelDiffReport& r) { EXPECT_EQ(r.Meshes[1].FacesChanged, 1); }},
        {"other texture corners of a face",
         [](ModelSpec& b) {
             // Texture corners in reverse order likewise count toward FacesChanged.
             b.Meshes[1].TexFaces[0] = {2, 1, 0};
         },
         0,
         false,
         {{MeshChange::Same, "hull    "}, {MeshChange::Changed, "turret  "}},
         [](const ModelDiffReport& r) { EXPECT_EQ(r.Meshes[1].FacesChanged, 1); }},
        {"moved texture coordinate",
         [](ModelSpec& b) {
             // Turret's coordinate 1 is (1, 0); (0.7, 0.4) lies sqrt(0.09 + 0.16) = 0.5 away,
             // above the 0.1 tolerance, and the float inputs make the distance only near 0.5.
             b.Meshes[1].TexCoords[1] = {0.7f, 0.4f};
         },
         0.1,
         false,
         {{MeshChange::Same, "hull    "}, {MeshChange::Changed, "turret  "}},
         [](const ModelDiffReport& r) {
             const DistanceDiff& t = r.Meshes[1].TexCoords;
             EXPECT_EQ(t.Changed, 1);
             EXPECT_EQ(t.Index, 1);
             EXPECT_NEAR(t.Max, 0.5, 1e-6);
         }},
        {"a vertex beyond the float range",
         [](ModelSpec& b) { b.Meshes[0].Vertices[0].Y = std::numeric_limits<float>::infinity(); },
         1e30,
         false,
         {{MeshChange::Changed, "hull    "}, {MeshChange::Same, "turret  "}},
         [](const ModelDiffReport& r) {
             // An infinite coordinate makes the distance infinite, which no finite tolerance
             // covers.
             EXPECT_EQ(r.Meshes[0].Vertices.Max, std::numeric_limits<double>::infinity());
         }},
    };
    return cases;
}

// The parameter is an index into Cases().
class ModelDiffPairs : public ::testing::TestWithParam<size_t> {};

TEST_P(ModelDiffPairs, FindsWhatChanged) {
    const DiffCase& c = Cases()[GetParam()];
    SCOPED_TRACE(c.Label);
    // A is always the two-tetrahedron plan; B starts as a copy with the case's change applied, and
    // both go through the real text import.
    const ModelSpec specA = TwoMeshes();
    ModelSpec specB = specA;
    c.ChangeB(specB);
    TModel a, b;
    ASSERT_NO_FATAL_FAILURE(Read(a, specA));
    ASSERT_NO_FATAL_FAILURE(Read(b, specB));
    // The flag says whether the side has a texture; it is false for an empty string.
    DiffInput inA{&a, !c.TextureA.empty(), c.TextureA};
    DiffInput inB{&b, !c.TextureB.empty(), c.TextureB};
    const ModelDiffReport r = DiffModels(inA, inB, DiffOptions{c.Tolerance});
    EXPECT_EQ(r.Equal(), c.Equal);
    // Report meshes are checked in order, so each expected list follows the report's order: A's
    // meshes first, then those only B has.
    ASSERT_EQ(r.Meshes.size(), c.Meshes.size());
    for (size_t i = 0; i < c.Meshes.size(); ++i) {
        // Compared as strings so a failure prints readable change names.
        EXPECT_EQ(MeshChangeName(r.Meshes[i].Change),
                  std::string(MeshChangeName(c.Meshes[i].Change)))
            << "mesh " << i;
        EXPECT_EQ(r.Meshes[i].GameName, c.Meshes[i].GameName) << "mesh " << i;
    }
    if (c.Check) c.Check(r);

    // B against A: the same in reverse (added for removed, the same meshes).
    const ModelDiffReport back = DiffModels(inB, inA, DiffOptions{c.Tolerance});
    EXPECT_EQ(back.Equal(), c.Equal);
    EXPECT_EQ(back.TextureChanged, r.TextureChanged);
}

// Range excludes its end, so each case index runs once.
INSTANTIATE_TEST_SUITE_P(Table, ModelDiffPairs, ::testing::Range(size_t{0}, Cases().size()));

// Meshes that share a game name are matched in order: the second "arm" of
// A with the second of B.
TEST(ModelDiff, MatchesMeshesOfOneGameNameInOrder) {
    ModelSpec specA;
    // "Arm" and "ARM" share a game name; their sizes 1 and 2 differ, so a wrong pairing would show
    // in the distances.
    specA.Meshes = {Tetra("Arm", 1, 3), Tetra("ARM", 2, 3)};
    ModelSpec specB = specA;
    // Vertex 3 of the second mesh goes from (0, 0, 2) to (0, 0, 2.5), a distance of 0.5 when it is
    // paired with A's second mesh.
    specB.Meshes[1].Vertices[3].Z = 2.5f;
    TModel a, b;
    ASSERT_NO_FATAL_FAILURE(Read(a, specA));
    ASSERT_NO_FATAL_FAILURE(Read(b, specB));
    const ModelDiffReport r = DiffModels(Input(a), Input(b), {});
    ASSERT_EQ(r.Meshes.size(), 2u);
    EXPECT_EQ(r.Meshes[0].Change, MeshChange::Same);
    EXPECT_EQ(r.Meshes[1].Change, MeshChange::Changed);
    EXPECT_EQ(r.Meshes[1].IndexB, 1);
    EXPECT_DOUBLE_EQ(r.Meshes[1].Vertices.Max, 0.5);
}

// Two spellings of one model are the same model.
TEST(ModelDiff, TextSpellingsOfOneModelAreEqual) {
    // One mesh "Tri" with three vertices, one face, three texture coordinates, one texture face
    // and one identity pose.
    const std::string spelled = "1\n1\nTri\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n"
                                "0 0\n1 0\n0 1\n0 1 2\n0 0 0\n0 0 0 1\n";
    // The same model with counts and numbers spelled otherwise (prefixes, leading spaces, "0.0",
    // "0e0", "1.0") and the name in lower case, which gives the same game name.
    const std::string otherwise = "0x1\n$1\ntri\n  3\n1\n0x3\n0.0   0 0e0\n1 0 0\n0 1.0 0\n"
                                  "0 1 2\n0 0\n1 0\n0 1\n0 1 2\n0 0 0\n0 0 0 1.0\n";
    TModel a, b;
    ASSERT_FALSE(ParseTextModel(a, spelled, "a.oxm"));
    ASSERT_FALSE(ParseTextModel(b, otherwise, "b.oxm"));
    const ModelDiffReport r = DiffModels(Input(a), Input(b), {});
    EXPECT_TRUE(r.Equal());
}

} // namespace
