// The scene import: what files of other 3D programs become, from fixtures
// written here in their own text formats (OBJ + MTL with a PNG texture,
// Collada, PLY, STL, glTF with animation and skins).
#include "SceneImport.h"

#include "AtomicFileWrite.h"
#include "BinaryModelWriter.h"
#include "hostile_scenes.h"
#include "jpeg_decoder.h"
#include "jpeg_writer.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class SceneImport : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder"; }

    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(scratch_.File(name), std::ios::binary) << text;
        return scratch_.File(name);
    }

    // Imports the file; the test fails when it does not import.
    void Import(const std::string& name, const SceneImportOptions& options = {}) {
        result_ = {};
        const std::optional<ModelFileError> error =
            ImportSceneFile(model_, scratch_.File(name), options, result_);
        ASSERT_FALSE(error) << error->Describe();
        ASSERT_TRUE(model_.Loaded);
        ASSERT_EQ(model_.MeshCount, int32_t(model_.Meshes.size()));
    }

    bool Warned(const std::string& part) const {
        for (const std::string& line : result_.Warnings)
            if (Contains(line, part)) return true;
        return false;
    }

    std::string AllWarnings() const {
        std::string text;
        for (const std::string& line : result_.Warnings)
            text += line + "\n";
        return text;
    }

    TScratchDir scratch_{::testing::TempDir(), "scene-import-"};
    TModel model_;
    SceneImportResult result_;
};

std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    std::string out = real ? real : "";
    std::free(real);
    return out;
}

// Where a stored vertex is drawn in frame `frame`: rotated by the pose's
// rotation (as the renderer takes it, QuatToMatrix) and moved by its position.
TVec3 Posed(const TMesh& mesh, TVec3 v, size_t frame = 0) {
    const TMeshFrame& pose = mesh.Frames.at(frame);
    const TMatrix4 m = QuatToMatrix(pose.Rot);
    return TVec3{m.M[0] * v.X + m.M[4] * v.Y + m.M[8] * v.Z + pose.Pos.X,
                 m.M[1] * v.X + m.M[5] * v.Y + m.M[9] * v.Z + pose.Pos.Y,
                 m.M[2] * v.X + m.M[6] * v.Y + m.M[10] * v.Z + pose.Pos.Z};
}

// The normal of the side the editor draws of face f, posed: the face's
// corners A, C, B counter-clockwise.
TVec3 DrawnNormal(const TMesh& mesh, const TFace& f) {
    const TVec3 a = Posed(mesh, mesh.Vertices[f.A]), b = Posed(mesh, mesh.Vertices[f.B]),
                c = Posed(mesh, mesh.Vertices[f.C]);
    return VectorCross(VectorSub(c, a), VectorSub(b, a));
}

void ExpectNear(TVec3 actual, TVec3 expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// The same rotation (q and -q are one).
void ExpectSameRotation(TQuat actual, TQuat expected) {
    const double dot = double(actual.X) * expected.X + double(actual.Y) * expected.Y +
                       double(actual.Z) * expected.Z + double(actual.W) * expected.W;
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-6)
        << actual.X << " " << actual.Y << " " << actual.Z << " " << actual.W;
}

// ---- OBJ with a material and a PNG texture

TEST_F(SceneImport, ObjQuadWithPngTextureIsReencodedAndLinesAreDropped) {
    QImage png(4, 2, QImage::Format_RGB888);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            png.setPixel(x, y, x < 2 ? qRgb(250, 10, 10) : qRgb(10, 10, 250));
    ASSERT_TRUE(png.save(QString::fromStdString(scratch_.File("paint.png")), "PNG"));
    Write("box.mtl", "newmtl Paint\nKd 1 1 1\nmap_Kd paint.png\n");
    Write("box.obj", "mtllib box.mtl\n"
                     "o Box\n"
                     "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\n"
                     "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                     "usemtl Paint\n"
                     "f 1/1 2/2 3/3 4/4\n"
                     "o Wire\n"
                     "v 5 0 0\nv 6 0 0\n"
                     "l 5 6\n");
    Import("box.obj");

    ASSERT_EQ(model_.MeshCount, 1) << AllWarnings();
    const TMesh& box = model_.Meshes[0];
    EXPECT_EQ(box.Name, "box     ");
    EXPECT_EQ(box.VertexCount, 4);
    EXPECT_EQ(box.FaceCount, 2);
    EXPECT_EQ(box.TexCoordCount, 4);
    EXPECT_EQ(model_.FrameCount, 1);
    EXPECT_TRUE(Warned("points and lines left out")) << AllWarnings();
    EXPECT_TRUE(Warned("'Wire'")) << AllWarnings();
    // Each vertex keeps its texture coordinate, V up as the OBJ has it.
    for (const TFace& f : box.TexFaces)
        for (uint16_t corner : {f.A, f.B, f.C}) {
            const TVec3 v = box.Vertices[corner];
            const TTexCoord t = box.TexCoords[corner];
            EXPECT_FLOAT_EQ(t.U, v.X / 2);
            EXPECT_FLOAT_EQ(t.V, v.Y);
        }
    // The quad faces +Z in the file (counter-clockwise seen from +Z): so does
    // the side the editor draws.
    for (const TFace& f : box.Faces)
        EXPECT_GT(DrawnNormal(box, f).Z, 0);

    ASSERT_FALSE(result_.TextureJpeg.empty()) << AllWarnings();
    EXPECT_FALSE(result_.TextureCopied);
    EXPECT_TRUE(Contains(result_.TextureSource, "paint.png")) << result_.TextureSource;
    TDecodedImage image;
    ASSERT_FALSE(DecodeJpegMemory(reinterpret_cast<const uint8_t*>(result_.TextureJpeg.data()),
                                  result_.TextureJpeg.size(), image));
    ASSERT_EQ(image.Width, 4);
    ASSERT_EQ(image.Height, 2);
    // The decoder gives blue, green, red: the left half red, the right blue.
    EXPECT_GT(image.Pixels[2], 200);
    EXPECT_LT(image.Pixels[0], 60);
    EXPECT_GT(image.Pixels[3 * 3 + 0], 200);
    EXPECT_LT(image.Pixels[3 * 3 + 2], 60);

    // Written as the texture of the output model, under the name the readers look for.
    TFileWriteSet files;
    ASSERT_FALSE(WriteSceneTexture(result_, scratch_.File("out.pmf"), files));
    ASSERT_FALSE(files.Commit());
    EXPECT_EQ(ReadAll(scratch_.File("out.jpg")), result_.TextureJpeg);
}

// ---- node transforms: the pose and what is baked into the vertices

TEST_F(SceneImport, ColladaNodeTransformSplitsIntoPoseAndBakedScale) {
    struct Case {
        const char* Scale;
        TVec3 Baked[3]; // the stored vertices of the triangle (0,0,0) (1,0,0) (0,1,0)
    } cases[] = {
        {"2 3 4", {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}},
        // Mirrored: the rotation takes a half turn about Y, the scale keeps -1 in Z.
        {"-2 3 4", {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Scale);
        Write("tri.dae", std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit meter="1"/><up_axis>Y_UP</up_axis></asset>
<library_geometries><geometry id="g" name="TriMesh"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n" name="Tri">
<translate>1 2 3</translate><rotate>0 0 1 90</rotate><scale>)") +
                             c.Scale + R"(</scale>
<instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
        Import("tri.dae");
        ASSERT_EQ(model_.MeshCount, 1);
        const TMesh& mesh = model_.Meshes[0];
        EXPECT_EQ(mesh.Name, "tri     "); // the node's name, not its geometry's
        ASSERT_EQ(mesh.VertexCount, 3);
        ASSERT_EQ(mesh.FaceCount, 1);
        // Drawn where the file puts them: T * R(z, 90) * S applied to the source vertices.
        const float sx = c.Scale[0] == '-' ? -2.0f : 2.0f;
        const TVec3 world[3] = {{1, 2, 3}, {1, 2 + sx, 3}, {1 - 3, 2, 3}};
        const TFace& f = mesh.Faces[0];
        // The face's first corner is the file's first vertex.
        ExpectNear(Posed(mesh, mesh.Vertices[f.A]), world[0]);
        for (int k = 0; k < 3; ++k) {
            bool found = false;
            for (const TVec3& v : mesh.Vertices) {
                const TVec3 p = Posed(mesh, v);
                found = found || (std::fabs(p.X - world[k].X) < 1e-5f &&
                                  std::fabs(p.Y - world[k].Y) < 1e-5f &&
                                  std::fabs(p.Z - world[k].Z) < 1e-5f);
            }
            EXPECT_TRUE(found) << "world vertex " << k;
        }
        // The pose is a pure rotation and translation; the scale is in the vertices.
        ExpectNear(mesh.Frames[0].Pos, TVec3{1, 2, 3});
        if (c.Scale[0] != '-') {
            ExpectSameRotation(mesh.Frames[0].Rot, TQuat{0, 0, float(M_SQRT1_2), float(M_SQRT1_2)});
            for (int k = 0; k < 3; ++k)
                ExpectNear(mesh.Vertices[k], c.Baked[k]);
        }
        // The side the triangle shows in the file (+Z, and still +Z: the
        // mirror is in X) is the side the editor draws.
        EXPECT_GT(DrawnNormal(mesh, f).Z, 0);
    }
}

// ---- PLY and STL, as text

TEST_F(SceneImport, PlyAndStlTextFilesGiveTheirTriangles) {
    struct Case {
        const char* Name;
        std::string Text;
        int Vertices, Faces;
    } cases[] = {
        {"square.ply",
         "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
         "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n",
         4, 2},
        {"wedge.stl",
         "solid wedge\n"
         "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
         "endfacet\n"
         "facet normal 0 0 1\nouter loop\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\n"
         "endfacet\nendsolid wedge\n",
         4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(c.Name, c.Text);
        Import(c.Name);
        ASSERT_EQ(model_.MeshCount, 1);
        const TMesh& mesh = model_.Meshes[0];
        EXPECT_EQ(mesh.VertexCount, c.Vertices);
        EXPECT_EQ(mesh.FaceCount, c.Faces);
        // No texture coordinates in the file: one (0, 0) for every corner.
        EXPECT_EQ(mesh.TexCoordCount, 1);
        for (const TFace& t : mesh.TexFaces)
            EXPECT_TRUE(t.A == 0 && t.B == 0 && t.C == 0);
        for (const TFace& f : mesh.Faces)
            EXPECT_GT(DrawnNormal(mesh, f).Z, 0);
        EXPECT_EQ(model_.FrameCount, 1);
        EXPECT_TRUE(result_.TextureJpeg.empty());
    }
}

// ---- names

TEST_F(SceneImport, NamesAreLowerCasedCutToEightAndMadeUnique) {
    std::string obj;
    int base = 1;
    for (const char* name :
         {"Wheel", "wheel", "WHEEL", "LongObjectName", "LongObjectNames", "hub"}) {
        obj += std::string("o ") + name + "\n";
        obj += "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        obj += "f " + std::to_string(base) + " " + std::to_string(base + 1) + " " +
               std::to_string(base + 2) + "\n";
        base += 3;
    }
    Write("names.obj", obj);
    Import("names.obj");
    std::vector<std::string> names;
    for (const TMesh& mesh : model_.Meshes)
        names.push_back(mesh.Name);
    // A taken name's number follows an underscore, so that it is never read
    // as part of the name ("node8_2" is no node 82).
    EXPECT_EQ(names, (std::vector<std::string>{"wheel   ", "wheel_2 ", "wheel_3 ", "longobje",
                                               "longob_2", "hub     "}));
    // One line per mesh renamed beyond lower-casing; none for the others.
    int renamed = 0;
    for (const std::string& line : result_.Warnings)
        renamed += Contains(line, ": named '");
    EXPECT_EQ(renamed, 4) << AllWarnings();
    EXPECT_TRUE(Warned("named 'wheel_2·'")) << AllWarnings();
    EXPECT_TRUE(Warned("named 'longob_2'")) << AllWarnings();
    EXPECT_FALSE(Warned("named 'hub·····'")) << AllWarnings();
}

// ---- a mesh too large for 16-bit corners

TEST_F(SceneImport, AMeshOfMoreThan65535VerticesIsSplitNeverCut) {
    // A strip of 70 000 distinct vertices, faces (i, i+1, i+2).
    constexpr int Count = 70000;
    std::string ply = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(Count) +
                      "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                      std::to_string(Count - 2) +
                      "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int i = 0; i < Count; ++i)
        ply += std::to_string(i / 2) + " " + std::to_string(i % 2) + " 0\n";
    for (int i = 0; i + 2 < Count; ++i)
        ply += "3 " + std::to_string(i) + " " + std::to_string(i + 1) + " " +
               std::to_string(i + 2) + "\n";
    Write("strip.ply", ply);
    Import("strip.ply");
    ASSERT_EQ(model_.MeshCount, 2) << AllWarnings();
    int64_t faces = 0;
    for (const TMesh& mesh : model_.Meshes) {
        EXPECT_LE(mesh.VertexCount, 65535);
        faces += mesh.FaceCount;
        for (const TFace& f : mesh.Faces)
            EXPECT_TRUE(f.A < mesh.VertexCount && f.B < mesh.VertexCount && f.C < mesh.VertexCount);
    }
    EXPECT_EQ(model_.Meshes[0].VertexCount, 65535);
    EXPECT_EQ(faces, Count - 2);
    EXPECT_NE(model_.Meshes[0].Name, model_.Meshes[1].Name);
    EXPECT_TRUE(Warned("split into 2 meshes")) << AllWarnings();
    // Every face keeps its three points, in order across the split.
    int64_t k = 0;
    for (const TMesh& mesh : model_.Meshes)
        for (const TFace& f : mesh.Faces) {
            const TVec3 first = mesh.Vertices[f.A];
            EXPECT_EQ(first.X, float(k / 2));
            EXPECT_EQ(first.Y, float(k % 2));
            ++k;
            if (::testing::Test::HasFailure()) return;
        }
}

// ---- glTF animation, sampled

// A glTF whose node "Arm" (at x = 1) turns a quarter about Z between 0 and
// 0.5 s; its child "Hand" (2 up from it) holds the mesh, one triangle.
// attributes, extra (the hand node's) and extraAccessors let a case add a skin.
std::string ArmGltf(const std::string& attributes = R"("POSITION":0)",
                    const std::string& extra = "", const std::string& extraAccessors = "",
                    const std::string& buffer = "") {
    // The buffer: 3 positions, 2 times, 2 rotations, then what the case adds.
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
"nodes":[{"name":"Arm","translation":[1,0,0],"children":[1]},
{"name":"Hand","mesh":0,"translation":[0,2,0])" +
           extra + R"(}],
"meshes":[{"name":"Palm","primitives":[{"attributes":{)" +
           attributes + R"(}}]}],
"buffers":[{"byteLength":)" +
           std::to_string(36 + 8 + 32) + R"(,"uri":"data:application/octet-stream;base64,)" +
           buffer + R"("}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":8},
{"buffer":0,"byteOffset":44,"byteLength":32}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
{"bufferView":1,"componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[0.5]},
{"bufferView":2,"componentType":5126,"count":2,"type":"VEC4"})" +
           extraAccessors + R"(],
"animations":[{"name":"wave","samplers":[{"input":1,"output":2,"interpolation":"LINEAR"}],
"channels":[{"sampler":0,"target":{"node":0,"path":"rotation"}}]}]})";
}

std::string Base64(const std::vector<float>& values) {
    return Base64Of(std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
}

const float H = float(M_SQRT1_2);
const std::vector<float> ArmData = {0, 0,    0, 1, 0, 0, 0, 1, 0, // positions
                                    0, 0.5f,                      // times
                                    0, 0,    0, 1, 0, 0, H, H};   // rotations

TEST_F(SceneImport, GltfAnimationIsSampledAtTwentyFramesPerSecondWithParentsComposed) {
    Write("arm.gltf", ArmGltf(R"("POSITION":0)", "", "", Base64(ArmData)));
    struct Case {
        const char* Animation;
    } cases[] = {{""}, {"wave"}, {"0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Animation);
        SceneImportOptions options;
        options.Animation = c.Animation;
        Import("arm.gltf", options);
        ASSERT_EQ(model_.MeshCount, 1);
        const TMesh& hand = model_.Meshes[0];
        EXPECT_EQ(hand.Name, "hand    "); // the node's name, not its mesh's
        // 0 to 0.5 s at 20 per second, both ends included.
        ASSERT_EQ(model_.FrameCount, 11);
        ASSERT_EQ(hand.Frames.size(), 11u);
        EXPECT_EQ(model_.AnimLength, 11 * AnimUnitsPerFrame);
        for (int k = 0; k <= 10; ++k) {
            SCOPED_TRACE(k);
            // The arm's angle at k / 20 s, slerped: a quarter turn over ten frames.
            const double angle = M_PI / 2 * k / 10;
            const TQuat expected{0, 0, float(std::sin(angle / 2)), float(std::cos(angle / 2))};
            ExpectSameRotation(hand.Frames[k].Rot, expected);
            // The hand is 2 up from the arm's origin, in the arm's turning frame.
            ExpectNear(hand.Frames[k].Pos,
                       TVec3{float(1 - 2 * std::sin(angle)), float(2 * std::cos(angle)), 0});
        }
        EXPECT_FALSE(Warned("skinned"));
    }

    SceneImportOptions missing;
    missing.Animation = "jump";
    TModel model;
    SceneImportResult result;
    const std::optional<ModelFileError> error =
        ImportSceneFile(model, scratch_.File("arm.gltf"), missing, result);
    ASSERT_TRUE(error);
    EXPECT_TRUE(Contains(error->Reason, "no animation 'jump'")) << error->Reason;
    EXPECT_TRUE(Contains(error->Reason, "0 'wave'")) << error->Reason;
    EXPECT_EQ(error->File, scratch_.File("arm.gltf"));
    EXPECT_EQ(model.MeshCount, 0);
    EXPECT_FALSE(model.Loaded);
}

// A glTF whose one node, a triangle, is moved by a translation channel
// (times, 3 values each) and turned by a rotation channel (times, 4 values
// each), both of the given interpolation.
std::string MovedTriangleGltf(const std::vector<float>& moveTimes, const std::vector<float>& moves,
                              const std::vector<float>& turnTimes, const std::vector<float>& turns,
                              const std::string& interpolation) {
    std::vector<float> data = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    std::string views = R"({"buffer":0,"byteOffset":0,"byteLength":36})";
    std::string accessors =
        R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]})";
    int view = 0;
    auto add = [&](const std::vector<float>& values, size_t count, const char* type, bool range) {
        views += R"(,{"buffer":0,"byteOffset":)" + std::to_string(data.size() * 4) +
                 R"(,"byteLength":)" + std::to_string(values.size() * 4) + "}";
        accessors += R"(,{"bufferView":)" + std::to_string(++view) +
                     R"(,"componentType":5126,"count":)" + std::to_string(count) + R"(,"type":")" +
                     type + "\"";
        if (range)
            accessors += R"(,"min":[)" + std::to_string(values.front()) + R"(],"max":[)" +
                         std::to_string(values.back()) + "]";
        accessors += "}";
        data.insert(data.end(), values.begin(), values.end());
    };
    add(moveTimes, moveTimes.size(), "SCALAR", true);
    add(moves, moveTimes.size(), "VEC3", false);
    add(turnTimes, turnTimes.size(), "SCALAR", true);
    add(turns, turnTimes.size(), "VEC4", false);
    return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
"nodes":[{"name":"Lid","mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],
"buffers":[{"byteLength":)" +
           std::to_string(data.size() * 4) + R"(,"uri":"data:application/octet-stream;base64,)" +
           Base64(data) + R"("}],"bufferViews":[)" + views + R"(],"accessors":[)" + accessors +
           R"(],"animations":[{"samplers":[{"input":1,"output":2,"interpolation":")" +
           interpolation + R"("},{"input":3,"output":4,"interpolation":")" + interpolation +
           R"("}],"channels":[{"sampler":0,"target":{"node":0,"path":"translation"}},
{"sampler":1,"target":{"node":0,"path":"rotation"}}]}]})";
}

// An animation that ends in a loop's held frame (its end a whole frame, and
// every channel that has a key there repeating its key of one frame before,
// as export ends a clip) ends its last frame there: the end is no frame of
// its own. Any other end is sampled, as always.
TEST_F(SceneImport, AnEndThatOnlyHoldsTheLastFrameIsNoFrameOfItsOwn) {
    const std::vector<float> still = {0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        const char* Label;
        std::vector<float> MoveTimes, Moves, TurnTimes, Turns;
        int Frames;
    } cases[] = {
        // clang-format off
        {"held a frame, as export writes it", {0, 0.05f, 0.1f}, {0, 0, 0, 1, 2, 3, 1, 2, 3},
         {0, 0.05f, 0.1f}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, 2},
        {"held a frame, the other channel ending before", {0, 0.05f, 0.1f},
         {0, 0, 0, 1, 2, 3, 1, 2, 3}, {0, 0.05f}, still, 2},
        {"held, the other channel still turning", {0, 0.05f, 0.1f}, {0, 0, 0, 1, 2, 3, 1, 2, 3},
         {0, 0.08f}, {0, 0, 0, 1, 0, H, 0, H}, 3},
        {"held longer than a frame", {0, 0.25f, 0.5f}, {0, 0, 0, 1, 2, 3, 1, 2, 3}, {0, 0.5f},
         {0, 0, 0, 1, 0, 0, 0, 1}, 11},
        {"held a frame, the end between frames", {0, 0.075f, 0.125f}, {0, 0, 0, 1, 2, 3, 1, 2, 3},
         {0, 0.125f}, {0, 0, 0, 1, 0, 0, 0, 1}, 3},
        {"moving to the end", {0, 0.05f, 0.1f}, {0, 0, 0, 1, 2, 3, 2, 2, 3}, {0, 0.1f},
         {0, 0, 0, 1, 0, 0, 0, 1}, 3},
        // clang-format on
    };
    for (const Case& c : cases) {
        for (const char* interpolation : {"STEP", "LINEAR"}) {
            Write("lid.gltf",
                  MovedTriangleGltf(c.MoveTimes, c.Moves, c.TurnTimes, c.Turns, interpolation));
            for (const SceneReader reader : {SceneReader::Default, SceneReader::Library}) {
                SCOPED_TRACE(std::string(c.Label) + ", " + interpolation +
                             (reader == SceneReader::Default ? ", our reader" : ", the library's"));
                SceneImportOptions options;
                options.Reader = reader;
                ASSERT_NO_FATAL_FAILURE(Import("lid.gltf", options));
                EXPECT_EQ(model_.FrameCount, c.Frames);
                ASSERT_EQ(model_.Meshes.at(0).Frames.size(), size_t(c.Frames));
                // The first and last frames: where the keys start and end.
                ExpectNear(model_.Meshes[0].Frames.front().Pos, TVec3{0, 0, 0});
                const size_t n = c.Moves.size();
                ExpectNear(model_.Meshes[0].Frames.back().Pos,
                           TVec3{c.Moves[n - 3], c.Moves[n - 2], c.Moves[n - 1]});
            }
        }
    }
}

// The box round a mesh's stored vertices.
std::array<float, 6> BoxOf(const TMesh& mesh) {
    std::array<float, 6> box{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (const TVec3& v : mesh.Vertices)
        for (int k = 0; k < 3; ++k) {
            box[k] = std::min(box[k], (&v.X)[k]);
            box[3 + k] = std::max(box[3 + k], (&v.X)[k]);
        }
    return box;
}

TEST_F(SceneImport, AClipIsSampledFromItsFirstChangingKeyOnEveryRoad) {
    // The arm's quarter turn between 1 and 1.5 s; its translation and scale,
    // not animated, get one key at 0 from either reader, which starts nothing.
    std::vector<float> data = ArmData;
    data[9] = 1;
    data[10] = 1.5f;
    std::string text = ArmGltf(R"("POSITION":0)", "", "", Base64(data));
    const std::string from = R"("min":[0],"max":[0.5])";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), R"("min":[1],"max":[1.5])");
    Write("late.gltf", text);
    for (const SceneReader reader : {SceneReader::Default, SceneReader::Library}) {
        SCOPED_TRACE(reader == SceneReader::Default ? "ours" : "the library's");
        SceneImportOptions options;
        options.Reader = reader;
        Import("late.gltf", options);
        ASSERT_EQ(model_.FrameCount, 11); // 1 to 1.5 s, not 0 to 1.5 s
        const TMesh& hand = model_.Meshes[0];
        for (int k = 0; k <= 10; ++k) {
            const double angle = M_PI / 2 * k / 10;
            ExpectNear(hand.Frames[k].Pos,
                       TVec3{float(1 - 2 * std::sin(angle)), float(2 * std::cos(angle)), 0});
        }
    }
}

TEST_F(SceneImport, AColladaFilesUnitIsApplied) {
    // The same metre-long triangle, in metres and in centimetres.
    for (const char* unit : {R"(meter="1">1)", R"(meter="0.01">100)"}) {
        SCOPED_TRACE(unit);
        const std::string text = std::string(unit);
        const std::string meter = text.substr(0, text.find('>'));
        const std::string one = text.substr(text.find('>') + 1);
        Write("unit.dae", R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit )" + meter + R"(/><up_axis>Y_UP</up_axis></asset>
<library_geometries><geometry id="g" name="G"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 )" +
                              one + " 0 0 0 " + one + R"( 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n" name="Tri"><translate>0 )" +
                              one + R"( 0</translate>
<instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
        Import("unit.dae");
        ASSERT_EQ(model_.MeshCount, 1);
        const TMesh& mesh = model_.Meshes[0];
        const std::array<float, 6> box = BoxOf(mesh);
        EXPECT_NEAR(box[3] - box[0], 1, 1e-5);
        EXPECT_NEAR(mesh.Frames[0].Pos.Y, 1, 1e-5);
    }
}

TEST_F(SceneImport, AnIncompleteSceneThatHoldsTrianglesConvertsWithAWarning) {
    // Bones without geometry: the library makes a mesh of them and marks the
    // scene incomplete.
    Write("bones.dae", R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit meter="1"/><up_axis>Y_UP</up_axis></asset>
<library_visual_scenes><visual_scene id="s">
<node id="hip" name="Hip" type="JOINT"><translate>0 1 0</translate>
<node id="knee" name="Knee" type="JOINT"><translate>0 -0.5 0</translate></node></node>
</visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
    Import("bones.dae");
    EXPECT_GE(model_.MeshCount, 1);
    EXPECT_TRUE(Warned("the scene library marks the scene incomplete: it found no meshes but the "
                       "one it made of the skeleton's bones"))
        << AllWarnings();
}

TEST_F(SceneImport, SkinnedMeshStaysAtItsRestShapeWithAWarning) {
    // The hand's triangle bound to the arm: joints and weights per vertex, an
    // identity inverse bind matrix.
    std::vector<float> data = ArmData;
    const size_t jointsAt = data.size() * 4;
    // JOINTS_0 as unsigned bytes (4 per vertex, 12 bytes = 3 floats' room).
    data.insert(data.end(), 3, 0.0f);
    const size_t weightsAt = data.size() * 4;
    for (int v = 0; v < 3; ++v)
        data.insert(data.end(), {1, 0, 0, 0});
    const size_t matrixAt = data.size() * 4;
    data.insert(data.end(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    std::string gltf = ArmGltf(R"("POSITION":0,"JOINTS_0":3,"WEIGHTS_0":4)", R"(,"skin":0)",
                               R"(,{"bufferView":3,"componentType":5121,"count":3,"type":"VEC4"},
{"bufferView":4,"componentType":5126,"count":3,"type":"VEC4"},
{"bufferView":5,"componentType":5126,"count":1,"type":"MAT4"})",
                               Base64(data));
    // The extra views and the skin; the buffer is longer.
    const std::string views = R"(,{"buffer":0,"byteOffset":)" + std::to_string(jointsAt) +
                              R"(,"byteLength":12},{"buffer":0,"byteOffset":)" +
                              std::to_string(weightsAt) +
                              R"(,"byteLength":48},{"buffer":0,"byteOffset":)" +
                              std::to_string(matrixAt) + R"(,"byteLength":64}])";
    gltf.replace(gltf.find(R"("byteLength":32}])"), 17, R"("byteLength":32})" + views);
    gltf.replace(gltf.find(R"("byteLength":76)"), 15,
                 R"("byteLength":)" + std::to_string(data.size() * 4));
    gltf.insert(gltf.rfind('}'), R"(,"skins":[{"joints":[0],"inverseBindMatrices":5}])");
    Write("skinned.gltf", gltf);
    Import("skinned.gltf");
    ASSERT_EQ(model_.MeshCount, 1) << AllWarnings();
    EXPECT_TRUE(Warned("skinned; kept at its rest shape")) << AllWarnings();
    const TMesh& mesh = model_.Meshes[0];
    ASSERT_EQ(mesh.VertexCount, 3);
    // The vertices as the file stores them (the hand's transform has no scale).
    std::vector<TVec3> expected = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int k = 0; k < 3; ++k)
        ExpectNear(mesh.Vertices[k], expected[k]);
}

TEST_F(SceneImport, AnEmbeddedPngAndAPlainMaterialShareOneTexture) {
    QImage png(2, 2, QImage::Format_RGB888);
    png.fill(qRgb(30, 60, 240));
    QByteArray pngBytes;
    QBuffer buffer(&pngBytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(png.save(&buffer, "PNG"));
    const std::string pngBase64 = pngBytes.toBase64().toStdString();
    Write("two.gltf", R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1]}],
"nodes":[{"name":"Painted","mesh":0},{"name":"Plain","mesh":1,"translation":[3,0,0]}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0},"material":0}]},
{"primitives":[{"attributes":{"POSITION":0},"material":1}]}],
"materials":[{"name":"Paint","pbrMetallicRoughness":{"baseColorTexture":{"index":0}}},
{"name":"Bare"}],
"textures":[{"source":0}],
"images":[{"uri":"data:image/png;base64,)" +
                          pngBase64 + R"("}],
"buffers":[{"byteLength":36,"uri":"data:application/octet-stream;base64,)" +
                          Base64({0, 0, 0, 1, 0, 0, 0, 1, 0}) + R"("}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]}]})");
    Import("two.gltf");
    ASSERT_EQ(model_.MeshCount, 2) << AllWarnings();
    ExpectNear(model_.Meshes[1].Frames[0].Pos, TVec3{3, 0, 0});
    ASSERT_FALSE(result_.TextureJpeg.empty()) << AllWarnings();
    EXPECT_FALSE(result_.TextureCopied);
    // The plain material's colour (glTF's default, white) is a swatch beside the image.
    EXPECT_EQ(result_.TextureSource, "atlas of 1 image and 1 colour");
    TDecodedImage image;
    ASSERT_FALSE(DecodeJpegMemory(reinterpret_cast<const uint8_t*>(result_.TextureJpeg.data()),
                                  result_.TextureJpeg.size(), image));
    // Neither mesh has texture coordinates: each has one, the painted one's
    // on its image (the embedded PNG, blue), the plain one's on its swatch.
    ASSERT_EQ(model_.Meshes[0].TexCoordCount, 1);
    ASSERT_EQ(model_.Meshes[1].TexCoordCount, 1);
    const uint8_t* painted =
        &image.Pixels[(size_t(model_.Meshes[0].TexCoords[0].V * image.Height) * image.Width +
                       size_t(model_.Meshes[0].TexCoords[0].U * image.Width)) *
                      3];
    EXPECT_GT(painted[0], 200); // blue first
    EXPECT_LT(painted[2], 60);
    const uint8_t* plain =
        &image.Pixels[(size_t(model_.Meshes[1].TexCoords[0].V * image.Height) * image.Width +
                       size_t(model_.Meshes[1].TexCoords[0].U * image.Width)) *
                      3];
    EXPECT_GT(plain[0], 240);
    EXPECT_GT(plain[1], 240);
    EXPECT_GT(plain[2], 240);
    EXPECT_FALSE(Warned("material")) << AllWarnings();
}

TEST_F(SceneImport, AnImportFromMemoryOpensNoFile) {
    // A material library and its texture in the working folder, which the
    // data names: an import from memory reads neither.
    Write("paint.mtl", "newmtl Paint\nmap_Kd paint.png\n");
    QImage png(2, 2, QImage::Format_RGB888);
    png.fill(qRgb(200, 0, 0));
    ASSERT_TRUE(png.save(QString::fromStdString(scratch_.File("paint.png")), "PNG"));
    ASSERT_EQ(chdir(scratch_.Path().c_str()), 0);
    const std::string obj = "mtllib paint.mtl\no Tri\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Paint\n"
                            "f 1 2 3\n";
    const std::optional<ModelFileError> error = ParseScene(model_, obj, "obj", {}, result_);
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_FALSE(error) << error->Describe();
    EXPECT_EQ(model_.MeshCount, 1);
    EXPECT_TRUE(result_.TextureJpeg.empty());
    EXPECT_FALSE(Warned("paint.png")) << AllWarnings();
}

// ---- what decides a scene

TEST_F(SceneImport, SceneFilesAreToldFromTheGamesOwnFormats) {
    Write("text.pmf", "0\n0\n");
    std::vector<uint8_t> binary;
    {
        TModel empty;
        binary = EncodeBinaryModel(empty, 10);
    }
    Write("binary.glb", std::string(binary.begin(), binary.end()));
    struct Case {
        const char* Name;
        bool Scene;
    } cases[] = {
        {"ship.glb", true},        {"ship.GLTF", true},  {"tree.OBJ", true},
        {"rig.fbx", true},         {"room.dae", true},   {"old.3ds", true},
        {"scan.ply", true},        {"print.stl", true},  {"thing.x", true},
        {"crate.oxm", false},      {"CRATE.OXM", false}, {"text.pmf", false},
        {"binary.glb", false},     {"notes.txt", false}, {"noextension", false},
        {"folder.d/crate", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSceneFile(scratch_.File(c.Name)), c.Scene) << c.Name;
}

TEST_F(SceneImport, WhatTheLibraryCannotReadFailsWithTheFileAndReason) {
    Write("broken.glb", "glTF this is no binary glTF");
    Write("empty.obj", "# nothing here\n");
    for (const char* name : {"broken.glb", "empty.obj", "missing.obj"}) {
        SCOPED_TRACE(name);
        TModel model;
        SceneImportResult result;
        const std::optional<ModelFileError> error =
            ImportSceneFile(model, scratch_.File(name), {}, result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->File, scratch_.File(name));
        EXPECT_FALSE(error->Reason.empty());
        EXPECT_EQ(model.MeshCount, 0);
        EXPECT_TRUE(model.Meshes.empty());
    }
}

// ---- the files a scene names: its own folder and below, and nothing else

// A folder "dl" (the downloaded scene's) beside a folder "secret" whose files
// the scene must not read unless allowed.
class SceneFiles : public SceneImport {
  protected:
    void SetUp() override {
        SceneImport::SetUp();
        ASSERT_EQ(mkdir(scratch_.File("dl").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(scratch_.File("dl/textures").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(scratch_.File("secret").c_str(), 0700), 0);
        // 36 bytes: a buffer of three vertices, if anything reads it.
        Write("secret/token.bin", "TOKEN-0123456789abcdefghijklmnopqrst");
        Write("dl/inside.bin", std::string(36, '\0'));
        QImage png(4, 4, QImage::Format_RGB888);
        png.fill(qRgb(10, 20, 30));
        for (const char* name : {"secret/photo.png", "dl/textures/wood.png"})
            ASSERT_TRUE(png.save(QString::fromStdString(scratch_.File(name)), "PNG"));
    }

    // Imports dl/name; the error, if any.
    std::optional<ModelFileError> Try(const std::string& name,
                                      const SceneImportOptions& options = {}) {
        result_ = {};
        return ImportSceneFile(model_, scratch_.File("dl/" + name), options, result_);
    }

    bool ReadAny(const std::string& part) const {
        for (const std::string& file : result_.FilesRead)
            if (Contains(file, part)) return true;
        return false;
    }
};

TEST_F(SceneFiles, AFileNamedOutsideTheScenesFolderIsNotReadUnlessAnAssetRootAllowsIt) {
    const std::string secret = scratch_.File("secret");
    ASSERT_EQ(symlink("../secret/token.bin", scratch_.File("dl/link.bin").c_str()), 0);
    ASSERT_EQ(symlink("../secret/photo.png", scratch_.File("dl/link.png").c_str()), 0);
    ASSERT_EQ(symlink("../secret", scratch_.File("dl/up").c_str()), 0);
    ASSERT_EQ(mkfifo(scratch_.File("dl/pipe.mtl").c_str(), 0600), 0);
    const std::string photo = scratch_.File("secret/photo.png");
    Write("dl/photo.mtl", "newmtl a\nmap_Kd " + photo + "\n");
    // (A material's texture is looked up from the scene's folder.)
    Write("secret/shared.mtl", "newmtl a\nmap_Kd ../secret/photo.png\n");
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                 "usemtl a\nf 1/1 2/2 3/3\n";
    struct Case {
        const char* Kind;
        std::string Scene; // written as dl/<Name>
        const char* Name;
        const char* Secret; // the file of "secret" it names
        bool Buffer;        // a buffer: the import fails without it
        // What becomes of it: refused (and read once allowed), never reached
        // (the library takes a buffer's URI as a name in the scene's folder,
        // so an absolute or percent-encoded one names a file that is not
        // there), or refused wherever it is (a pipe).
        enum { Refused, NeverReached, NotRegular } Fate = Refused;
    };
    const std::vector<Case> cases = {
        {"glTF buffer ../", GltfTriangleFrom("../secret/token.bin"), "a.gltf", "token.bin", true},
        {"glTF buffer absolute", GltfTriangleFrom(scratch_.File("secret/token.bin")), "b.gltf",
         "token.bin", true, Case::NeverReached},
        {"glTF buffer %2E%2E/", GltfTriangleFrom("%2E%2E/secret/token.bin"), "c.gltf", "token.bin",
         true, Case::NeverReached},
        {"glTF buffer through a link", GltfTriangleFrom("link.bin"), "d.gltf", "token.bin", true},
        {"glTF buffer in a linked folder", GltfTriangleFrom("up/token.bin"), "e.gltf", "token.bin",
         true},
        {"glTF image ../", GltfTriangle("../secret/photo.png"), "f.gltf", "photo.png", false},
        {"glTF image absolute", GltfTriangle(photo), "g.gltf", "photo.png", false},
        {"glTF image %2E%2E/", GltfTriangle("%2E%2E/secret/photo.png"), "h.gltf", "photo.png",
         false},
        {"glTF image through a link", GltfTriangle("link.png"), "i.gltf", "photo.png", false},
        {"OBJ map_Kd absolute", "mtllib photo.mtl\n" + triangle, "j.obj", "photo.png", false},
        {"OBJ mtllib ../", "mtllib ../secret/shared.mtl\n" + triangle, "k.obj", "shared.mtl",
         false},
        {"OBJ mtllib a pipe", "mtllib pipe.mtl\n" + triangle, "l.obj", "", false, Case::NotRegular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        Write(std::string("dl/") + c.Name, c.Scene);
        // Refused: not read, one warning naming it and how to allow it.
        std::optional<ModelFileError> error = Try(c.Name);
        EXPECT_EQ(bool(error), c.Buffer) << (error ? error->Describe() : AllWarnings());
        EXPECT_FALSE(ReadAny("secret")) << AllWarnings();
        EXPECT_TRUE(result_.TextureJpeg.empty());
        if (c.Fate == Case::NeverReached) {
            SceneImportOptions allowed;
            allowed.AssetRoots = {secret};
            EXPECT_TRUE(Try(c.Name, allowed));
            EXPECT_FALSE(ReadAny("secret")) << AllWarnings();
            continue;
        }
        ASSERT_FALSE(result_.Refused.empty()) << AllWarnings();
        const SceneRefusedFile& refused = result_.Refused.front();
        if (c.Fate == Case::Refused) {
            EXPECT_EQ(refused.RealPath, RealPath(scratch_.File("secret/") + c.Secret));
            EXPECT_EQ(refused.Why, "outside the scene's folder");
            EXPECT_EQ(refused.AllowingRoot, RealPath(secret));
            EXPECT_TRUE(Warned("--asset-root '" + RealPath(secret) + "' allows it"))
                << AllWarnings();
        } else {
            EXPECT_EQ(refused.Why, "not a regular file");
            EXPECT_TRUE(Warned("not a regular file; not read")) << AllWarnings();
            continue;
        }
        // Allowed by an asset root: read as any file of the scene's folder.
        SceneImportOptions allowed;
        allowed.AssetRoots = {secret};
        error = Try(c.Name, allowed);
        ASSERT_FALSE(error) << error->Describe();
        EXPECT_TRUE(result_.Refused.empty()) << AllWarnings();
        EXPECT_TRUE(ReadAny(std::string("secret/") + c.Secret));
        if (!c.Buffer) {
            EXPECT_FALSE(result_.TextureJpeg.empty()) << AllWarnings();
        }
    }
}

TEST_F(SceneFiles, FilesInTheScenesFolderAndBelowAreRead) {
    Write("dl/inside.gltf", GltfTriangleFrom("inside.bin", "textures/wood.png"));
    ASSERT_FALSE(Try("inside.gltf")) << AllWarnings();
    EXPECT_TRUE(result_.Refused.empty()) << AllWarnings();
    EXPECT_TRUE(ReadAny("dl/inside.bin"));
    EXPECT_TRUE(ReadAny("dl/textures/wood.png"));
    EXPECT_FALSE(result_.TextureJpeg.empty());
    // The scene itself is no file "it names", and must be a regular file.
    EXPECT_FALSE(ReadAny("inside.gltf"));
    ASSERT_EQ(mkfifo(scratch_.File("dl/pipe.gltf").c_str(), 0600), 0);
    const std::optional<ModelFileError> error = Try("pipe.gltf");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Reason, "is not a regular file");
}

TEST_F(SceneFiles, AnImportFromMemoryReadsNoFileUnlessAnAssetRootAllowsIt) {
    const std::string scene = GltfTriangleFrom(scratch_.File("secret/token.bin"));
    EXPECT_TRUE(ParseScene(model_, scene, "gltf", {}, result_));
    EXPECT_TRUE(result_.FilesRead.empty());
    ASSERT_EQ(result_.Refused.size(), 1u) << AllWarnings();
    SceneImportOptions allowed;
    allowed.AssetRoots = {scratch_.File("secret")};
    result_ = {};
    EXPECT_FALSE(ParseScene(model_, scene, "gltf", allowed, result_));
    EXPECT_TRUE(ReadAny("secret/token.bin"));
}

TEST_F(SceneImport, TheLibrarysReasonReachesTheMessageEscaped) {
    // A buffer URI carrying terminal controls: write the clipboard, clear
    // the screen.
    Write("osc.gltf", GltfTriangleFrom("\\u001b]52;c;aGk=\\u0007\\u001b[2J.bin"));
    TModel model;
    SceneImportResult result;
    const std::optional<ModelFileError> error =
        ImportSceneFile(model, scratch_.File("osc.gltf"), {}, result);
    ASSERT_TRUE(error);
    for (char c : error->Reason)
        EXPECT_GE(static_cast<unsigned char>(c), 32) << error->Reason;
    EXPECT_TRUE(Contains(error->Reason, "\\x1B]52;c;aGk=\\x07\\x1B[2J")) << error->Reason;
}

// ---- scenes that would hold the machine

TEST_F(SceneImport, AGltfNodeGraphThatIsNoTreeOrTooDeepIsRefusedBeforeTheLibraryExpandsIt) {
    struct Case {
        const char* Kind;
        std::string Scene;
        const char* Reason;
    };
    std::string cycle = GltfNodeChain(3);
    cycle.replace(cycle.find(R"({"mesh":0})"), 10, R"({"mesh":0,"children":[0]})");
    const std::vector<Case> cases = {
        // 2^39 copies once expanded.
        {"40 nodes listing the next one twice", GltfDoubledChildren(40),
         "glTF node 1 is a child of node 0 and again of node 0"},
        {"a node its own ancestor", cycle, "is its own ancestor"},
        {"20 000 levels", GltfNodeChain(20000), "deeper than 10000 levels"},
        {"100 000 levels", GltfNodeChain(100000), "deeper than 10000 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        for (const bool fromMemory : {false, true}) {
            Write("graph.gltf", c.Scene);
            TModel model;
            SceneImportResult result;
            const std::optional<ModelFileError> error =
                fromMemory ? ParseScene(model, c.Scene, "gltf", {}, result)
                           : ImportSceneFile(model, scratch_.File("graph.gltf"), {}, result);
            ASSERT_TRUE(error);
            EXPECT_TRUE(Contains(error->Reason, c.Reason)) << error->Reason;
            EXPECT_EQ(model.MeshCount, 0);
        }
    }
    // As deep as the import allows: the library's recursion has the stack it needs.
    Write("deep.gltf", GltfNodeChain(10000));
    Import("deep.gltf");
    EXPECT_EQ(model_.MeshCount, 1);
}

TEST_F(SceneImport, ManyUnnamedNodesGetUniqueNamesEachFoundOnce) {
    // Each suffix was searched from 2 again: 20 000 nodes took a minute.
    Write("crowd.gltf", GltfUnnamedNodes(20000));
    Import("crowd.gltf");
    ASSERT_EQ(model_.MeshCount, 20000);
    std::set<std::string> names;
    for (const TMesh& mesh : model_.Meshes)
        names.insert(mesh.Name);
    EXPECT_EQ(names.size(), 20000u);
    // The library calls them "nodes[N]", a placeholder: they are named after
    // their node's number in the file ("n" and the number past 9999).
    EXPECT_EQ(model_.Meshes[0].Name, "node1   ");
    EXPECT_EQ(model_.Meshes[10].Name, "node11  ");
    EXPECT_EQ(model_.Meshes[9998].Name, "node9999");
    EXPECT_EQ(model_.Meshes[19999].Name, "n20000  ");
    ASSERT_EQ(result_.MeshSources.size(), 20000u);
    EXPECT_EQ(result_.MeshSources[10], "'nodes[11]' (unnamed)");
}

TEST_F(SceneImport, AnimationSamplingCoversOnlyNodesThatLeadToMeshesAndIsBounded) {
    // 1 000 nodes beside the mesh's, a key at 900 s: 18 001 frames of one node.
    Write("late.gltf", GltfLateKey(1001, 900, false));
    Import("late.gltf");
    EXPECT_EQ(model_.FrameCount, 18001);
    ExpectNear(model_.Meshes[0].Frames[18000].Pos, TVec3{5, 0, 0}, 1e-3f);
    ExpectNear(model_.Meshes[0].Frames[9000].Pos, TVec3{2.5f, 0, 0}, 1e-3f);
    // Every one of 1 001 nodes leads to the mesh, a key at 20 000 s: 400 001
    // frames of 1 005 nodes and keys (the library gives the channel a
    // rotation and a scale key of its own), past the bound.
    Write("chain.gltf", GltfLateKey(1001, 20000, true));
    TModel model;
    SceneImportResult result;
    const std::optional<ModelFileError> error =
        ImportSceneFile(model, scratch_.File("chain.gltf"), {}, result);
    ASSERT_TRUE(error);
    EXPECT_TRUE(Contains(error->Reason, "400001 frames of 1005 nodes and keys are more to sample"))
        << error->Reason;
}

// A PNG's signature and header chunk alone, declaring width x height RGB.
std::string PngHeader(uint32_t width, uint32_t height) {
    auto big = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return std::string("\x89PNG\r\n\x1a\n", 8) + big(13) + "IHDR" + big(width) + big(height) +
           std::string("\x08\x02\x00\x00\x00", 5) + big(0);
}

TEST_F(SceneImport, ATextureIsTakenOnlyWhenTheReadersDecoderTakesItCheckedFromItsHeader) {
    struct Case {
        const char* Kind;
        std::string Bytes;
        const char* Reason; // in the warning; empty: the texture is taken
    } cases[] = {
        {"a fake JPEG", "\xFF\xD8\xFF and then text", "the JPEG cannot be decoded"},
        // 10 000 x 10 000 x 3 bytes decoded is past the decoder's 256 MiB;
        // the header says so before anything is decoded.
        {"a PNG past the decoder's limit", PngHeader(10000, 10000),
         "10000 x 10000 pixels, more than the texture decoder takes (256 MiB decoded)"},
        {"a real JPEG", "", ""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        if (c.Bytes.empty()) {
            QImage image(4, 4, QImage::Format_RGB888);
            image.fill(qRgb(1, 2, 3));
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(image.save(&buffer, "JPEG"));
            c.Bytes = buffer.data().toStdString();
        }
        Write("tex.img", c.Bytes);
        Write("tex.mtl", "newmtl a\nmap_Kd tex.img\n");
        Write("tex.obj", "mtllib tex.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                         "usemtl a\nf 1/1 2/2 3/3\n");
        Import("tex.obj");
        EXPECT_EQ(result_.TextureJpeg.empty(), *c.Reason != '\0') << AllWarnings();
        if (*c.Reason) {
            EXPECT_TRUE(Warned(c.Reason)) << AllWarnings();
        } else {
            EXPECT_TRUE(result_.TextureCopied);
        }
    }
}

} // namespace

// ---- textures in any letter case

// A Collada triangle with texture coordinates whose material's diffuse
// colour is the image at imagePath.
std::string ColladaTexturedTriangle(const std::string& imagePath) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit meter="1"/><up_axis>Y_UP</up_axis></asset>
<library_images><image id="img"><init_from>)" +
           imagePath + R"(</init_from></image></library_images>
<library_effects><effect id="fx"><profile_COMMON>
<newparam sid="surf"><surface type="2D"><init_from>img</init_from></surface></newparam>
<newparam sid="samp"><sampler2D><source>surf</source></sampler2D></newparam>
<technique sid="common"><lambert><diffuse><texture texture="samp" texcoord="uv0"/></diffuse>
</lambert></technique></profile_COMMON></effect></library_effects>
<library_materials><material id="mat" name="Paint"><instance_effect url="#fx"/></material>
</library_materials>
<library_geometries><geometry id="g" name="Tri"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<source id="t"><float_array id="ta" count="6">0 0 1 0 0 1</float_array>
<technique_common><accessor source="#ta" count="3" stride="2"><param name="S" type="float"/>
<param name="T" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1" material="m"><input semantic="VERTEX" source="#v" offset="0"/>
<input semantic="TEXCOORD" source="#t" offset="0" set="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n" name="Tri">
<instance_geometry url="#g"><bind_material><technique_common>
<instance_material symbol="m" target="#mat"><bind_vertex_input semantic="uv0"
input_semantic="TEXCOORD" input_set="0"/></instance_material>
</technique_common></bind_material></instance_geometry></node></visual_scene>
</library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";
}

TEST_F(SceneFiles, ATextureNamedInAnotherLetterCaseIsFoundWithinTheBoundsOnly) {
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                 "usemtl a\nf 1/1 2/2 3/3\n";
    QImage png(4, 4, QImage::Format_RGB888);
    png.fill(qRgb(200, 30, 30));
    ASSERT_TRUE(png.save(QString::fromStdString(scratch_.File("dl/test.png")), "PNG"));
    ASSERT_TRUE(png.save(QString::fromStdString(scratch_.File("secret/other.png")), "PNG"));
    struct Case {
        const char* Kind;
        const char* Name; // written as dl/<Name>
        std::string Scene;
        const char* Read; // the file read, or "" for none
        bool WithSecretRoot = false;
    };
    const std::vector<Case> cases = {
        {"OBJ, the name in capitals", "a.obj", "mtllib a.mtl\n" + triangle, "dl/test.png"},
        {"3DS-style name with a folder in another case and back slashes", "b.obj",
         "mtllib b.mtl\n" + triangle, "dl/textures/wood.png"},
        {"glTF, the image's folder and name in capitals", "c.gltf",
         GltfTriangle("TEXTURES/WOOD.PNG"), "dl/textures/wood.png"},
        {"Collada, the image in capitals", "f.dae", ColladaTexturedTriangle("TEST.PNG"),
         "dl/test.png"},
        {"outside the scene's folder: not looked for in another case", "d.gltf",
         GltfTriangle("../secret/OTHER.PNG"), ""},
        {"outside, inside an asset root: found there in another case", "d.gltf",
         GltfTriangle("../secret/OTHER.PNG"), "secret/other.png", true},
        {"a folder on the way out in another case", "e.gltf", GltfTriangle("../SECRET/other.png"),
         "secret/other.png", true},
    };
    Write("dl/a.mtl", "newmtl a\nmap_Kd TEST.PNG\n");
    Write("dl/b.mtl", "newmtl a\nmap_Kd Textures\\Wood.PNG\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        Write(std::string("dl/") + c.Name, c.Scene);
        SceneImportOptions options;
        if (c.WithSecretRoot) options.AssetRoots = {scratch_.File("secret")};
        const std::optional<ModelFileError> error = Try(c.Name, options);
        ASSERT_FALSE(error) << error->Describe();
        if (*c.Read) {
            EXPECT_TRUE(ReadAny(c.Read)) << AllWarnings();
            EXPECT_FALSE(result_.TextureJpeg.empty()) << AllWarnings();
            EXPECT_TRUE(Contains(result_.TextureSource, c.Read)) << result_.TextureSource;
        } else {
            EXPECT_FALSE(ReadAny("secret")) << AllWarnings();
            EXPECT_TRUE(result_.TextureJpeg.empty());
        }
    }
}

TEST_F(SceneFiles, ATextureNotFoundSaysWhichNamesWereLookedForAndWhere) {
    Write("dl/lost.obj", "mtllib lost.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                         "usemtl a\nf 1/1 2/2 3/3\n");
    Write("dl/lost.mtl", "newmtl a\nmap_Kd maps\\Lost.png\n");
    ASSERT_FALSE(Try("lost.obj"));
    const std::string folder = scratch_.File("dl");
    EXPECT_TRUE(Warned("texture 'maps\\Lost.png' (material 1 'a'): not found: looked for '" +
                       folder + "/maps\\Lost.png', '" + folder + "/maps/Lost.png' and '" + folder +
                       "/Lost.png' in any letter case (the scene " + folder + "/lost.obj)"))
        << AllWarnings();
    EXPECT_TRUE(result_.TextureJpeg.empty());
}

// ---- a glTF our reader leaves to the library

// Runs the glTF-Transform command line (tests/gltf_transform, installed by
// scripts/install-deps.sh) with args.
ToolRun GltfTransform(const std::string& args) {
    const char* source = std::getenv("OSTREL_SOURCE_DIR");
    return RunTool("'" + std::string(source ? source : ".") +
                       "/tests/gltf_transform/node_modules/.bin/gltf-transform'",
                   args);
}

TEST_F(SceneImport, ACompressedGltfIsLeftToTheLibraryWholeAndReadThroughTheConfinedFiles) {
    GltfQuad lid, base;
    lid.NodeName = "Lid";
    base.NodeName = "Base";
    base.Colour[0] = 0.5f;
    Write("plain.gltf", GltfQuads({lid, base}, 2));
    ASSERT_EQ(mkdir(scratch_.File("sep").c_str(), 0755), 0);
    // meshopt compression, which the library does not read either: its reason and ours.
    ASSERT_EQ(GltfTransform("meshopt '" + scratch_.File("plain.gltf") + "' '" +
                            scratch_.File("meshopt.glb") + "'")
                  .Exit,
              0);
    result_ = {};
    const std::optional<ModelFileError> refused =
        ImportSceneFile(model_, scratch_.File("meshopt.glb"), {}, result_);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(Contains(refused->Reason, "not a scene the importer reads: GLTF: "))
        << refused->Reason;
    EXPECT_TRUE(Contains(refused->Reason, "(the file requires the extension "
                                          "EXT_meshopt_compression, which our glTF reader leaves "
                                          "to the library)"))
        << refused->Reason;
    for (const char* out : {"draco.glb", "sep/draco.gltf"}) {
        const ToolRun run = GltfTransform("draco '" + scratch_.File("plain.gltf") + "' '" +
                                          scratch_.File(out) + "'");
        ASSERT_EQ(run.Exit, 0) << run.Out << run.Err;
    }
    ASSERT_TRUE(Contains(ReadAll(scratch_.File("draco.glb")), "KHR_draco_mesh_compression"));
    // What the two readers must agree on, mesh by mesh.
    struct Facts {
        std::string Name;
        int32_t Faces, Vertices;
        std::array<float, 6> Box;
        TVec3 Pos;
    };
    const auto factsOf = [&] {
        std::vector<Facts> facts;
        for (const TMesh& mesh : model_.Meshes)
            facts.push_back(
                {mesh.Name, mesh.FaceCount, mesh.VertexCount, BoxOf(mesh), mesh.Frames[0].Pos});
        return facts;
    };
    Import("plain.gltf");
    const std::vector<Facts> plain = factsOf();
    ASSERT_EQ(plain.size(), 2u);
    for (const char* name : {"draco.glb", "sep/draco.gltf"}) {
        SCOPED_TRACE(name);
        Import(name);
        const std::vector<Facts> draco = factsOf();
        ASSERT_EQ(draco.size(), plain.size()) << AllWarnings();
        for (size_t m = 0; m < plain.size(); ++m) {
            const Facts &a = plain[m], &b = draco[m];
            EXPECT_EQ(b.Name, a.Name);
            EXPECT_EQ(b.Faces, a.Faces);
            // Joined as our reader's meshes are: by exact bits, normals aside.
            EXPECT_EQ(b.Vertices, a.Vertices);
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(b.Box[k], a.Box[k], 1e-3) << k; // Draco's quantized positions
            EXPECT_NEAR(b.Pos.X, a.Pos.X, 1e-3);
        }
    }
    EXPECT_TRUE(std::any_of(result_.FilesRead.begin(), result_.FilesRead.end(),
                            [](const std::string& f) { return f.ends_with("sep/draco.bin"); }));

    // Its buffer named outside the scene's folder: refused by the file system
    // the library reads through, as any scene's file is.
    std::string text = ReadAll(scratch_.File("sep/draco.gltf"));
    const size_t at = text.find("\"draco.bin\"");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 11, "\"../sep/draco.bin\"");
    ASSERT_EQ(mkdir(scratch_.File("dl").c_str(), 0755), 0);
    Write("dl/outside.gltf", text);
    result_ = {};
    EXPECT_TRUE(ImportSceneFile(model_, scratch_.File("dl/outside.gltf"), {}, result_));
    ASSERT_FALSE(result_.Refused.empty()) << AllWarnings();
    EXPECT_EQ(result_.Refused.front().Why, "outside the scene's folder");
}

// ---- names people chose

TEST_F(SceneImport, MeshesAreNamedAfterTheirNodesThenTheirOwnNamesNeverThePlaceholders) {
    const auto Named = [](const char* mesh, const char* node) {
        GltfQuad quad;
        quad.MeshName = mesh;
        quad.NodeName = node;
        return quad;
    };
    struct Case {
        const char* Kind;
        std::vector<GltfQuad> Quads;
        std::vector<std::string> Names;
        std::vector<std::string> Sources;
    };
    const std::vector<Case> cases = {
        {"the node's name before its mesh's",
         {Named("Body", "Node_17"), Named("", "Wheel.L"), Named("", ""), Named("Door", "")},
         {"node_17 ", "wheel.l ", "node2   ", "door    "},
         {"node 'Node_17'", "node 'Wheel.L'", "'nodes[2]' (unnamed)", "mesh 'Door'"}},
        {"a taken name's number cannot be read as another's",
         {Named("Wheel1", ""), Named("wheel1", ""), Named("Wheel12", ""), Named("", ""),
          Named("", "node4")},
         {"wheel1  ", "wheel1_2", "wheel12 ", "node3   ", "node4   "},
         {"mesh 'Wheel1'", "mesh 'wheel1'", "mesh 'Wheel12'", "'nodes[3]' (unnamed)",
          "node 'node4'"}},
        {"long names cut to fit, the number kept whole",
         {Named("Propeller", ""), Named("PropellerBlade", "")},
         {"propelle", "propel_2"},
         {"mesh 'Propeller'", "mesh 'PropellerBlade'"}},
        {"one unnamed mesh: the file's name",
         {Named("", "")},
         {"scene   "},
         {"'nodes[0]' (unnamed)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        Write("scene.gltf", GltfQuads(c.Quads));
        Import("scene.gltf");
        std::vector<std::string> names;
        for (const TMesh& mesh : model_.Meshes)
            names.push_back(mesh.Name);
        EXPECT_EQ(names, c.Names);
        EXPECT_EQ(result_.MeshSources, c.Sources);
    }
}

TEST_F(SceneImport, AnObjectOfSeveralMaterialsGivesEachOfItsMeshesItsNameOnEveryRoad) {
    // The object's material switches make two meshes (named after the
    // materials) of one node (named after the object).
    Write("lid.obj", "o Lid\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nusemtl wood\nf 1 2 3\n"
                     "usemtl metal\nf 2 4 3\n");
    for (const SceneReader reader : {SceneReader::Default, SceneReader::Library}) {
        SCOPED_TRACE(reader == SceneReader::Default ? "ours" : "the library's");
        SceneImportOptions options;
        options.Reader = reader;
        Import("lid.obj", options);
        ASSERT_EQ(model_.MeshCount, 2) << AllWarnings();
        EXPECT_EQ(model_.Meshes[0].Name, "lid     ");
        EXPECT_EQ(model_.Meshes[1].Name, "lid_2   ");
        EXPECT_EQ(result_.MeshSources, (std::vector<std::string>{"node 'Lid'", "node 'Lid'"}));
    }
}

TEST_F(SceneImport, NamesBecomePrintableAsciiEachChangeAWarning) {
    GltfQuad named;
    struct Case {
        const char* Source; // the node's name, UTF-8 or not
        const char* Name;   // the stored name
    } cases[] = {
        {"Caf\xC3\xA9", "cafe    "}, // Latin-1: the base letter
        {"\xC3\x86gir \xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "aegir lo"},                             // a ligature, Latin Extended-A
        {"\xC3\x9F\xC3\xBE\xC3\x97", "ssth_   "}, // letters of two, a sign
        {"\xD0\x9A\xD1\x80\xD1\x8B\xD1\x88\xD0\xBA\xD0\xB0", "______  "}, // Cyrillic: one '_' each
        {"\xD0\x9A\xD0\xBE\xD0\xBB\xD0\xB5\xD1\x81\xD0\xBE", "_______2"}, // ... taken: a suffix
        {"a\xF0\x9F\x9A\x97"
         "b",
         "a_b     "},                                      // beyond the BMP: one '_'
        {"x\xFF\xC3y\xE2\x82z", "x__y_z  "},               // ill-formed parts
        {"o\xC0\xAF\xED\xA0\x80\xF0\x9F\x9A", "o______ "}, // overlong, surrogate, cut short
        {"t\x7F\\u0001", "t__     "}, // control bytes (written as JSON escapes them)
    };
    std::vector<GltfQuad> quads;
    for (const Case& c : cases) {
        named.NodeName = c.Source;
        quads.push_back(named);
    }
    Write("names.gltf", GltfQuads(quads));
    Import("names.gltf");
    ASSERT_EQ(model_.MeshCount, int32_t(std::size(cases))) << AllWarnings();
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].Name);
        std::string source = cases[k].Source;
        if (source.ends_with("\\u0001")) source.replace(source.size() - 6, 6, "\x01");
        const std::string expected = cases[k].Name;
        EXPECT_EQ(model_.Meshes[k].Name, expected);
        EXPECT_TRUE(Warned("(node " + VisibleName(source) + "): named " + VisibleName(expected)))
            << AllWarnings();
    }

    // Through the scene library too: a Collada file's node names, UTF-8 as XML has them.
    Write("names.dae", R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit meter="1"/><up_axis>Y_UP</up_axis></asset>
<library_geometries><geometry id="g" name="Geometry"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s">
<node id="n1" name="Cr&#xE8;me"><instance_geometry url="#g"/></node>
<node id="n2" name="Дверь"><instance_geometry url="#g"/></node>
</visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)");
    Import("names.dae");
    ASSERT_EQ(model_.MeshCount, 2) << AllWarnings();
    EXPECT_EQ(model_.Meshes[0].Name, "creme   ");
    EXPECT_EQ(model_.Meshes[1].Name, "_____   ");
    EXPECT_TRUE(Warned("named 'creme")) << AllWarnings();
    EXPECT_TRUE(Warned("named '_____")) << AllWarnings();
}

// ---- several materials, one texture

// A PNG of width x height whose quarters have the colours given: top left,
// top right, bottom left, bottom right.
void WriteQuarters(const std::string& path, int width, int height, const std::array<QRgb, 4>& q) {
    QImage png(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            png.setPixel(x, y, q[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)]);
    ASSERT_TRUE(png.save(QString::fromStdString(path), "PNG"));
}

// The quarter's colour at texture coordinate (u, v), V up.
QRgb QuarterAt(const std::array<QRgb, 4>& q, double u, double v) {
    return q[(v > 0.5 ? 0 : 2) + (u < 0.5 ? 0 : 1)];
}

// The decoded texture's texel at t (V up; the decoder's rows bottom first,
// blue, green, red).
QRgb TexelAt(const TDecodedImage& image, TTexCoord t) {
    const int x = std::clamp(int(t.U * image.Width), 0, image.Width - 1);
    const int y = std::clamp(int(t.V * image.Height), 0, image.Height - 1);
    const uint8_t* p = &image.Pixels[(size_t(y) * image.Width + x) * 3];
    return qRgb(p[2], p[1], p[0]);
}

bool Near(QRgb a, QRgb b, int tolerance = 24) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string Rgb(QRgb c) {
    return std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," +
           std::to_string(qBlue(c));
}

// Where a quad mesh's texture coordinate (u, v) of its image went: the
// coordinates are remapped by scale and offset, so the corners (0, 0) and
// (1, 1) of the quad give them.
TTexCoord MappedAt(const TMesh& mesh, double u, double v) {
    TTexCoord low{}, high{};
    for (int32_t i = 0; i < mesh.VertexCount; ++i) {
        if (mesh.Vertices[i].X == 0 && mesh.Vertices[i].Y == 0) low = mesh.TexCoords[i];
        if (mesh.Vertices[i].X > 0 && mesh.Vertices[i].Y > 0) high = mesh.TexCoords[i];
    }
    return TTexCoord{float(low.U + u * (high.U - low.U)), float(low.V + v * (high.V - low.V))};
}

bool IsPowerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

const std::array<QRgb, 4> RedQuarters = {qRgb(230, 20, 20), qRgb(20, 230, 20), qRgb(20, 20, 230),
                                         qRgb(230, 230, 20)};
const std::array<QRgb, 4> GreyQuarters = {qRgb(250, 250, 250), qRgb(10, 10, 10),
                                          qRgb(120, 120, 120), qRgb(200, 60, 200)};
const std::array<QRgb, 4> CyanQuarters = {qRgb(20, 230, 230), qRgb(240, 140, 20),
                                          qRgb(100, 20, 160), qRgb(60, 160, 60)};

TEST_F(SceneImport, ThreeMaterialsImagesArePackedIntoOneAtlasEachMeshSamplingItsOwn) {
    struct Image {
        const char* Name;
        int Width, Height;
        std::array<QRgb, 4> Quarters;
    };
    const Image images[] = {{"red.png", 64, 64, RedQuarters},
                            {"grey.png", 32, 96, GreyQuarters},
                            {"cyan.png", 128, 32, CyanQuarters}};
    std::vector<GltfQuad> quads;
    for (const Image& image : images) {
        WriteQuarters(scratch_.File(image.Name), image.Width, image.Height, image.Quarters);
        GltfQuad quad;
        quad.ImageUri = image.Name;
        quads.push_back(quad);
    }
    Write("three.gltf", GltfQuads(quads));
    Import("three.gltf");
    ASSERT_EQ(model_.MeshCount, 3);
    ASSERT_FALSE(result_.TextureJpeg.empty()) << AllWarnings();
    EXPECT_FALSE(result_.TextureCopied);
    EXPECT_EQ(result_.TextureSource, "atlas of 3 images and 0 colours");
    EXPECT_FALSE(Warned("material")) << AllWarnings();
    TDecodedImage atlas;
    ASSERT_FALSE(DecodeJpegMemory(reinterpret_cast<const uint8_t*>(result_.TextureJpeg.data()),
                                  result_.TextureJpeg.size(), atlas));
    EXPECT_TRUE(IsPowerOfTwo(atlas.Width) && IsPowerOfTwo(atlas.Height))
        << atlas.Width << " x " << atlas.Height;
    EXPECT_EQ(result_.TextureWidth, atlas.Width);
    EXPECT_EQ(result_.TextureHeight, atlas.Height);
    std::vector<std::array<float, 4>> rectangles; // each mesh's u0, v0, u1, v1 in the atlas
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(images[k].Name);
        const TMesh& mesh = model_.Meshes[k];
        // The image's own texels, kept at their size, inside the rectangle.
        const TTexCoord low = MappedAt(mesh, 0, 0), high = MappedAt(mesh, 1, 1);
        EXPECT_NEAR((high.U - low.U) * atlas.Width, images[k].Width, 1e-3);
        EXPECT_NEAR((high.V - low.V) * atlas.Height, images[k].Height, 1e-3);
        rectangles.push_back({low.U, low.V, high.U, high.V});
        // Each quarter's middle, and near its edges (0.1 from them, where a
        // neighbour's texels would show if they bled in), samples this image.
        for (double u : {0.1, 0.25, 0.4, 0.6, 0.75, 0.9})
            for (double v : {0.1, 0.25, 0.4, 0.6, 0.75, 0.9}) {
                const QRgb want = QuarterAt(images[k].Quarters, u, v);
                const QRgb got = TexelAt(atlas, MappedAt(mesh, u, v));
                EXPECT_TRUE(Near(got, want))
                    << "at " << u << ", " << v << ": " << Rgb(got) << " for " << Rgb(want);
            }
        // The gutter around it repeats its edge: just outside its corners
        // (within 8 texels) the corner's colour.
        const float du = 4.0f / atlas.Width, dv = 4.0f / atlas.Height;
        EXPECT_TRUE(Near(TexelAt(atlas, {low.U - du, low.V - dv}), images[k].Quarters[2]));
        EXPECT_TRUE(Near(TexelAt(atlas, {high.U + du, high.V + dv}), images[k].Quarters[1]));
    }
    // The rectangles with their gutters do not overlap.
    for (size_t a = 0; a < 3; ++a)
        for (size_t b = a + 1; b < 3; ++b) {
            const auto& p = rectangles[a];
            const auto& q = rectangles[b];
            const float gu = 16.0f / atlas.Width, gv = 16.0f / atlas.Height;
            const bool apart = p[2] + gu <= q[0] + 1e-6f || q[2] + gu <= p[0] + 1e-6f ||
                               p[3] + gv <= q[1] + 1e-6f || q[3] + gv <= p[1] + 1e-6f;
            EXPECT_TRUE(apart) << a << " and " << b;
        }

    // info's header-only read gives the same layout without decoding.
    SceneImportOptions headerOnly;
    headerOnly.TextureHeaderOnly = true;
    TModel measured;
    SceneImportResult facts;
    ASSERT_FALSE(ImportSceneFile(measured, scratch_.File("three.gltf"), headerOnly, facts));
    EXPECT_TRUE(facts.TextureJpeg.empty());
    EXPECT_EQ(facts.TextureWidth, atlas.Width);
    EXPECT_EQ(facts.TextureHeight, atlas.Height);
    EXPECT_EQ(measured.Meshes[2].TexCoords[0].U, model_.Meshes[2].TexCoords[0].U);
}

TEST_F(SceneImport, TextureMaxLimitsTheWrittenTexturesSide) {
    WriteQuarters(scratch_.File("big.png"), 512, 256, RedQuarters);
    WriteQuarters(scratch_.File("tall.png"), 128, 512, GreyQuarters);
    struct Case {
        const char* Kind;
        std::vector<std::string> Images;
        int Max;
        int Width, Height; // of the texture written
        const char* Warning;
    };
    const std::vector<Case> cases = {
        {"one image, as it is", {"big.png"}, 0, 512, 256, ""},
        {"one image made smaller in proportion",
         {"big.png"},
         128,
         128,
         64,
         "512 x 256 pixels made 128 x 64 (at most 128 a side)"},
        {"an atlas whose images are halved to fit",
         {"big.png", "tall.png"},
         256,
         256,
         256,
         "packed at 1/4 of their size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        std::vector<GltfQuad> quads;
        for (const std::string& image : c.Images) {
            GltfQuad quad;
            quad.ImageUri = image;
            quads.push_back(quad);
        }
        Write("big.gltf", GltfQuads(quads));
        SceneImportOptions options;
        options.TextureMaxSide = c.Max;
        Import("big.gltf", options);
        TDecodedImage image;
        ASSERT_FALSE(DecodeJpegMemory(reinterpret_cast<const uint8_t*>(result_.TextureJpeg.data()),
                                      result_.TextureJpeg.size(), image))
            << AllWarnings();
        EXPECT_EQ(image.Width, c.Width);
        EXPECT_EQ(image.Height, c.Height);
        if (*c.Warning) {
            EXPECT_TRUE(Warned(c.Warning)) << AllWarnings();
        }
        // Each image's quarters are still where its mesh looks.
        for (size_t k = 0; k < c.Images.size(); ++k) {
            const auto& quarters = k == 0 ? RedQuarters : GreyQuarters;
            for (double u : {0.25, 0.75})
                for (double v : {0.25, 0.75}) {
                    const QRgb got = TexelAt(image, MappedAt(model_.Meshes[k], u, v));
                    EXPECT_TRUE(Near(got, QuarterAt(quarters, u, v))) << Rgb(got);
                }
        }
    }
}

TEST_F(SceneImport, AColourOnlyMaterialGetsASwatchOfItsColourInTheAtlas) {
    WriteQuarters(scratch_.File("red.png"), 32, 32, RedQuarters);
    GltfQuad painted, plain, other;
    painted.ImageUri = "red.png";
    plain.Colour[0] = 0.1f, plain.Colour[1] = 0.8f, plain.Colour[2] = 0.3f;
    other.Colour[0] = 0.9f, other.Colour[1] = 0.5f, other.Colour[2] = 0.0f;
    struct Case {
        const char* Kind;
        std::vector<GltfQuad> Quads;
        const char* Source;
    };
    const std::vector<Case> cases = {
        {"an image and a colour", {painted, plain}, "atlas of 1 image and 1 colour"},
        {"two colours and no image", {plain, other}, "atlas of 0 images and 2 colours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Kind);
        Write("swatch.gltf", GltfQuads(c.Quads));
        Import("swatch.gltf");
        EXPECT_EQ(result_.TextureSource, c.Source);
        TDecodedImage atlas;
        ASSERT_FALSE(DecodeJpegMemory(reinterpret_cast<const uint8_t*>(result_.TextureJpeg.data()),
                                      result_.TextureJpeg.size(), atlas))
            << AllWarnings();
        for (size_t k = 0; k < c.Quads.size(); ++k) {
            const GltfQuad& quad = c.Quads[k];
            const TMesh& mesh = model_.Meshes[k];
            if (!quad.ImageUri.empty()) {
                EXPECT_TRUE(Near(TexelAt(atlas, MappedAt(mesh, 0.25, 0.75)), RedQuarters[0]));
                continue;
            }
            // Every corner on one texel of the swatch, which has the material's colour.
            const QRgb colour =
                qRgb(int(std::lround(quad.Colour[0] * 255)), int(std::lround(quad.Colour[1] * 255)),
                     int(std::lround(quad.Colour[2] * 255)));
            for (const TTexCoord& t : mesh.TexCoords) {
                EXPECT_EQ(t.U, mesh.TexCoords[0].U);
                EXPECT_EQ(t.V, mesh.TexCoords[0].V);
            }
            const QRgb got = TexelAt(atlas, mesh.TexCoords[0]);
            EXPECT_TRUE(Near(got, colour, 8)) << Rgb(got) << " for " << Rgb(colour);
        }
    }
    // One colour alone is no texture: the model is drawn as before, untextured.
    Write("plain.gltf", GltfQuads({plain}));
    Import("plain.gltf");
    EXPECT_TRUE(result_.TextureJpeg.empty());
    EXPECT_TRUE(result_.TextureSource.empty());
}

TEST_F(SceneImport, CoordinatesThatRepeatTheImageAreWarnedAndTheImageKeptAloneWhenItCanBe) {
    WriteQuarters(scratch_.File("red.png"), 32, 32, RedQuarters);
    WriteQuarters(scratch_.File("grey.png"), 32, 32, GreyQuarters);
    GltfQuad tiled, grey, plain;
    tiled.MeshName = "Floor";
    tiled.ImageUri = "red.png";
    tiled.Repeat = 3;
    grey.ImageUri = "grey.png";
    plain.MeshName = "Wall";
    plain.Colour[1] = 0.5f;

    // With another image it must be packed: it no longer repeats, and says so.
    Write("two.gltf", GltfQuads({tiled, grey}));
    Import("two.gltf");
    EXPECT_EQ(result_.TextureSource, "atlas of 2 images and 0 colours");
    EXPECT_TRUE(Warned("mesh 0 'Floor' (node 'nodes[0]'): its texture coordinates repeat the "
                       "image '" +
                       scratch_.File("red.png") + "' (u 0 to 3, v -2 to 1)"))
        << AllWarnings();
    EXPECT_TRUE(Warned("clamped to its edges")) << AllWarnings();

    // With only a colour beside it, the image stays alone and repeats; the
    // coloured mesh is the one that gives way, and says so.
    Write("alone.gltf", GltfQuads({tiled, plain}));
    Import("alone.gltf");
    EXPECT_EQ(result_.TextureSource, scratch_.File("red.png"));
    EXPECT_TRUE(Warned("mesh 1 'Wall' (node 'nodes[1]'): material 1 'material1' has a colour and "
                       "no image; not packed with the image"))
        << AllWarnings();
    EXPECT_TRUE(Warned("which mesh 0 'Floor' (node 'nodes[0]') repeats (u 0 to 3, v -2 to 1)"))
        << AllWarnings();
    float highest = 0;
    for (const TTexCoord& t : model_.Meshes[0].TexCoords)
        highest = std::max(highest, t.U);
    EXPECT_FLOAT_EQ(highest, 3);
}

TEST_F(SceneImport, TheModelsTextureNeverReplacesAnImageTheSceneRead) {
    WriteQuarters(scratch_.File("red.png"), 32, 32, RedQuarters);
    std::vector<uint8_t> jpeg;
    TTestImage grey(16, 16, 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            grey.Set(x, y, 90, 90, 90);
    ASSERT_TRUE(WriteJpegToFile(scratch_.File("out.jpg"), grey, {}));
    GltfQuad a, b;
    a.ImageUri = "red.png";
    b.ImageUri = "out.jpg";
    Write("pair.gltf", GltfQuads({a, b}));
    Import("pair.gltf");
    TFileWriteSet files;
    const std::optional<ModelFileError> error =
        WriteSceneTexture(result_, scratch_.File("out.pmf"), files);
    ASSERT_TRUE(error);
    EXPECT_TRUE(Contains(error->Reason, "a file the scene reads")) << error->Reason;
}
