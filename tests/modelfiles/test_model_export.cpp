// Models written in other formats: the text writer's round trip, exact to
// the bit, and the glTF export, checked by the Khronos glTF Validator, read
// back by the glTF library, and drawn by another viewer.
#include "GltfExport.h"
#include "ModelExport.h"
#include "SceneImport.h"
#include "TextModelImport.h"
#include "TextModelWriter.h"
#include "jpeg_writer.h"
#include "l_model.h"
#include "model_compare.h"
#include "private_x_server.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <tiny_gltf.h>

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The source tree, from OSTREL_SOURCE_DIR or else the working directory; the crate sample, the
// fuzz seeds and the validator script are found under it.
std::string SourceDir() {
    const char* dir = std::getenv("OSTREL_SOURCE_DIR");
    return dir ? dir : ".";
}

// ---- the models of the table

struct TModelPlan {
    // Also the base name of the files Load writes: <Name>.oxm and, when textured, <Name>.jpg.
    std::string Name;
    std::string Text; // the model as a text file
    // Whether Load writes a JPEG beside the model; untextured plans export with a plain white
    // material.
    bool Textured;
};

// "%.9g" gives nine significant digits, enough for every float to read back exactly; 32 bytes hold
// the longest such form, e.g. "-1.17549435e-38".
std::string Real(float f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", f);
    return text;
}

// A box of 8 vertices and 12 faces; with `perFaceCoordinates` every face has
// texture coordinates of its own, so the corners share positions but not
// texture coordinates.
std::string BoxMesh(const std::string& name, float size, bool perFaceCoordinates, int frames,
                    float turn) {
    // The header: name, 8 vertices, 12 faces, and 36 or 4 texture coordinates.
    std::string text = name + "\n8\n12\n" + (perFaceCoordinates ? "36" : "4") + "\n";
    // Bits 0, 1 and 2 of i pick the sign of X, Y and Z: i = 5 (binary 101) gives (size, -size,
    // size).
    for (int i = 0; i < 8; ++i)
        text += Real((i & 1) ? size : -size) + " " + Real((i & 2) ? size : -size) + " " +
                Real((i & 4) ? size : -size) + "\n";
    // Two triangles for each side of the box.
    const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                              {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& f : faces)
        text +=
            std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + "\n";
    if (perFaceCoordinates) {
        // A 6 × 6 grid with steps of 0.2: i = 7 gives (0.2, 0.2); face i then uses coordinates 3i
        // to 3i + 2, which no other face uses.
        for (int i = 0; i < 36; ++i)
            text += Real(float(i % 6) / 5.0f) + " " + Real(float(i / 6) / 5.0f) + "\n";
        for (int i = 0; i < 12; ++i)
            text += std::to_string(3 * i) + " " + std::to_string(3 * i + 1) + " " +
                    std::to_string(3 * i + 2) + "\n";
    } else {
        // The unit square's corners; even faces take 0 1 2 and odd faces 0 2 3, so each side's two
        // triangles cover the whole square.
        text += "0 0\n1 0\n1 1\n0 1\n";
        for (int i = 0; i < 12; ++i)
            text += i % 2 ? "0 2 3\n" : "0 1 2\n";
    }
    // Frame k sits at (3k, size, -k), turned turn·k radians about Y as the quaternion (0,
    // sin(a/2), 0, cos(a/2)); with frames = 0 no pose is written and the caller appends its own.
    for (int k = 0; k < frames; ++k) {
        const float angle = turn * float(k);
        text += Real(float(k) * 3.0f) + " " + Real(size) + " " + Real(-float(k)) + "\n";
        text += "0 " + Real(std::sin(angle / 2)) + " 0 " + Real(std::cos(angle / 2)) + "\n";
    }
    return text;
}

// A strip of vertexCount vertices and vertexCount - 2 faces. With
// `splitCorners` each vertex meets two texture coordinates, so the glTF
// vertices outnumber 65 535 and the indices need 32 bits.
std::string StripMesh(int vertexCount, bool splitCorners) {
    // The strip has as many texture coordinates as vertices.
    std::string text = "strip\n" + std::to_string(vertexCount) + "\n" +
                       std::to_string(vertexCount - 2) + "\n" + std::to_string(vertexCount) + "\n";
    // Vertex v is at (v/2, v%2, 7v mod 3) with integer division, e.g. v = 5 at (2, 1, 2).
    for (int v = 0; v < vertexCount; ++v)
        text += std::to_string(v / 2) + " " + std::to_string(v % 2) + " " +
                std::to_string((v * 7) % 3) + "\n";
    // Face f joins vertices f, f + 1 and f + 2.
    for (int f = 0; f < vertexCount - 2; ++f)
        text +=
            std::to_string(f) + " " + std::to_string(f + 1) + " " + std::to_string(f + 2) + "\n";
    // Coordinate v is (v mod 256, v / 256) over 255, so all are distinct; the last, 65 534, is
    // (254/255, 255/255).
    for (int v = 0; v < vertexCount; ++v)
        text += Real(float(v % 256) / 255.0f) + " " + Real(float(v / 256) / 255.0f) + "\n";
    // Unsplit, position v always meets coordinate v: 65 535 pairs, which fit 16-bit indices.
    // Split, face f takes coordinates f+2, f, f+1, so position f meets f+2 in face f and f-1 in
    // faces f-1 and f-2.
    for (int f = 0; f < vertexCount - 2; ++f)
        text += splitCorners ? std::to_string(f + 2) + " " + std::to_string(f) + " " +
                                   std::to_string(f + 1) + "\n"
                             : std::to_string(f) + " " + std::to_string(f + 1) + " " +
                                   std::to_string(f + 2) + "\n";
    // One identity pose at the origin.
    return text + "0 0 0\n0 0 0 1\n";
}

// Reads a whole file as bytes, without newline translation.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Built once; tests address entries by index, so 0 must stay "crate", 1 "plain" and 3 "frames".
const std::vector<TModelPlan>& Plans() {
    // The posed box writes no frame of its own and gets pose (4, 5, 6) with rotation (0, 0.6, 0,
    // 0.8), of unit length since 0.36 + 0.64 = 1.
    static const std::vector<TModelPlan> plans{
        {"crate", ReadText(SourceDir() + "/samples/crate.oxm"), true},
        {"plain", "1\n1\n" + BoxMesh("Plain Box", 5, false, 1, 0), false},
        {"posed", "1\n1\n" + BoxMesh("posed", 2, false, 0, 0) + "4 5 6\n0 0.6 0 0.8\n", true},
        {"frames",
         "2\n12\n" + BoxMesh("Lid", 3, false, 12, 0.3f) + BoxMesh("Body", 4, true, 12, -0.2f),
         true},
        {"shared", "1\n1\n" + BoxMesh("shared", 6, true, 1, 0), true},
        {"strip", "1\n1\n" + StripMesh(65535, false), false},
        {"wide", "1\n1\n" + StripMesh(65535, true), false},
        // No meshes: a scene without nodes, which must still be an object.
        {"empty", "0\n1\n", false},
    };
    return plans;
}

class ModelExport : public ::testing::Test {
  protected:
    // Every test needs the scratch directory; a fatal failure here stops the test before its body
    // runs.
    void SetUp() override { ASSERT_FALSE(Dir.Path().empty()); }

    // Writes the plan's model (and a texture when it has one) and imports it.
    void Load(const TModelPlan& plan, TModel& model) {
        const std::string path = ModelPath(plan);
        std::ofstream(path, std::ios::binary) << plan.Text;
        if (plan.Textured) {
            // A 16 × 16 gradient, red rising with x and green with y in steps of 16, blue fixed at
            // 128.
            TTestImage image(16, 16, 3);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    image.Set(x, y, uint8_t(x * 16), uint8_t(y * 16), 128);
            // Written beside the model under the plan's name, the path the export tests read back
            // as the texture.
            ASSERT_TRUE(WriteJpegToFile(Dir.File(plan.Name + ".jpg"), image, {}));
        }
        const std::optional<ModelFileError> error = ImportModelFile(model, path, nullptr);
        // Fatal only to Load, so callers wrap Load in ASSERT_NO_FATAL_FAILURE.
        ASSERT_FALSE(error) << error->Describe();
    }
    std::string ModelPath(const TModelPlan& plan) const { return Dir.File(plan.Name + ".oxm"); }

    TScratchDir Dir{::testing::TempDir(), "export"};
};

// ---- the text writer

TEST_F(ModelExport, TheTextWriterRoundTripIsExactForEveryModelOfTheTable) {
    // Each plan is loaded, saved by the text writer, imported again and compared bit for bit, so
    // any rounding in the writer fails.
    for (const TModelPlan& plan : Plans()) {
        SCOPED_TRACE(plan.Name);
        TModel model, back;
        ASSERT_NO_FATAL_FAILURE(Load(plan, model));
        const std::string out = Dir.File(plan.Name + ".out.oxm");
        const std::optional<ModelFileError> error = SaveTextModelFile(model, out);
        ASSERT_FALSE(error) << error->Describe();
        ASSERT_FALSE(ImportModelFile(back, out, nullptr));
        ExpectSameModelBits(model, back);
    }
}

TEST_F(ModelExport, TheTextWriterRoundTripIsExactForTheFuzzersSeeds) {
    int imported = 0;
    for (const auto& entry : fs::directory_iterator(SourceDir() + "/fuzz/corpus/text_import")) {
        SCOPED_TRACE(entry.path().string());
        TModel model, back;
        // A seed the import refuses is skipped; imported counts the rest, so a corpus that no
        // longer imports at all fails at the end.
        if (ParseTextModel(model, ReadText(entry.path().string()))) continue; // refused seeds
        ++imported;
        std::string text;
        // Encoding goes to a string, so the seeds need no files of their own.
        ASSERT_FALSE(EncodeTextModel(model, text));
        const std::optional<ModelFileError> error = ParseTextModel(back, text);
        ASSERT_FALSE(error) << error->Describe();
        ExpectSameModelBits(model, back);
    }
    EXPECT_GT(imported, 0) << "no seed imports";
}

// Every float a vertex can hold but NaN: subnormals, the largest values,
// negative zero, infinities and values whose shortest form lies near the
// end of their rounding interval.
TEST_F(ModelExport, TheTextWriterWritesEveryFloatSoThatTheImportReadsItBack) {
    // A fixed seed gives the same 60 000 values each run.
    std::mt19937 random(7);
    std::vector<float> values = {
        0.0f,     -0.0f,     1e-45f, -1e-45f,     1.17549435e-38f, 3.40282347e38f, -3.40282347e38f,
        INFINITY, -INFINITY, 0.1f,   1.0f / 3.0f, 16777217.0f,     8.589973e9f,    9.313226e-10f};
    // Random bit patterns reach every exponent, subnormals included; NaNs are dropped because the
    // writer refuses them, as the refusal test shows.
    while (values.size() < 60000) {
        const uint32_t bits = random();
        float f;
        std::memcpy(&f, &bits, 4);
        if (!std::isnan(f)) values.push_back(f);
    }
    TModel model;
    model.MeshCount = 1;
    model.FrameCount = 1;
    model.AnimLength = AnimLengthOf(1);
    model.Meshes.resize(1);
    TMesh& mesh = model.Meshes[0];
    mesh.Name = "floats  ";
    // 60 000 values give exactly 20 000 vertices; the bound skips any partial last triple.
    for (size_t i = 0; i + 3 <= values.size(); i += 3)
        mesh.Vertices.push_back({values[i], values[i + 1], values[i + 2]});
    mesh.VertexCount = int32_t(mesh.Vertices.size());
    // The pose reuses values 3 to 8 with W = 1; it is not normalised, so the writer must keep its
    // bits as they are.
    mesh.Frames = {{{values[3], values[4], values[5]}, {values[6], values[7], values[8], 1}}};
    model.Loaded = true;

    std::string text;
    ASSERT_FALSE(EncodeTextModel(model, text));
    TModel back;
    const std::optional<ModelFileError> error = ParseTextModel(back, text);
    ASSERT_FALSE(error) << error->Describe();
    ExpectSameModelBits(model, back);
}

TEST_F(ModelExport, TheTextWriterKeepsNamesAsTheImportReadsThem) {
    // Every name is exactly 8 bytes, the most the writer takes, with control bytes, bytes above
    // 127, leading spaces and all spaces among them.
    const std::string names[] = {"ab      ", "  lead  ", std::string("\x01\x7f\xff\x80z  ", 8),
                                 "        ", "12345678"};
    TModel model;
    model.MeshCount = int32_t(std::size(names));
    model.Meshes.resize(std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
        model.Meshes[i].Name = names[i];
    std::string text;
    ASSERT_FALSE(EncodeTextModel(model, text));
    TModel back;
    ASSERT_FALSE(ParseTextModel(back, text));
    ExpectSameModelBits(model, back);
}

TEST_F(ModelExport, TheTextWriterRefusesWhatTheFormatCannotHold) {
    // Each case spoils one thing: a name byte the text format cannot hold, a name over 8 bytes, or
    // a NaN vertex.
    struct Case {
        const char* What;
        std::string Name;
        float Value;
        const char* Reason; // a part of it
    } cases[] = {
        {"line feed", std::string("a\nb", 3), 0, "byte 10"},
        {"carriage return", std::string("a\rb", 3), 0, "byte 13"},
        {"end of file byte", std::string("a\x1a", 2), 0, "byte 26"},
        {"long name", "ninechars", 0, "more than 8"},
        {"NaN", "nan", NAN, "vertex 0: NaN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TModel model;
        model.MeshCount = 1;
        model.Meshes.resize(1);
        model.Meshes[0].Name = c.Name;
        model.Meshes[0].Vertices = {{c.Value, 0, 0}};
        model.Meshes[0].VertexCount = 1;
        const std::string out = Dir.File("refused.oxm");
        const std::optional<ModelFileError> error = SaveTextModelFile(model, out);
        ASSERT_TRUE(error);
        // The reason need only contain the case's text.
        EXPECT_NE(error->Reason.find(c.Reason), std::string::npos) << error->Reason;
        EXPECT_EQ(error->File, out);
        // A refused save leaves no file at the path its error names.
        EXPECT_FALSE(fs::exists(out));
    }
}

// ---- glTF

// What the glTF library reads back of a file.
bool AcceptImageBytes(tinygltf::Image*, const int, std::string*, std::string*, int, int,
                      const unsigned char*, int, void*) {
    return true;
}

// Picks the binary or the JSON reader by the ".glb" ending; ".embedded.gltf" ends in ".gltf" and
// is read as JSON. Warnings are appended to problem, so a failure message shows both.
bool ReadBack(const std::string& path, tinygltf::Model& gltf, std::string& problem) {
    tinygltf::TinyGLTF reader;
    reader.SetImageLoader(AcceptImageBytes, nullptr);
    std::string warning;
    const bool ok = path.ends_with(".glb")
                        ? reader.LoadBinaryFromFile(&gltf, &problem, &warning, path)
                        : reader.LoadASCIIFromFile(&gltf, &problem, &warning, path);
    problem += warning;
    return ok;
}

// Points at an accessor's first element: buffer start plus view offset plus accessor offset. It
// reads neither byteStride nor componentType, so it fits only tightly packed data of type T; count
// comes from the accessor.
template <class T> const T* AccessorData(const tinygltf::Model& gltf, int index, size_t& count) {
    const tinygltf::Accessor& accessor = gltf.accessors.at(size_t(index));
    const tinygltf::BufferView& view = gltf.bufferViews.at(size_t(accessor.bufferView));
    count = accessor.count;
    return reinterpret_cast<const T*>(gltf.buffers.at(size_t(view.buffer)).data.data() +
                                      view.byteOffset + accessor.byteOffset);
}

// Returns q bit for bit when its length is within 1e-6 of 1, else divides by the length computed
// in double: (0, 0, 0, 2) becomes (0, 0, 0, 1).
TQuat Unit(TQuat q) {
    const double l =
        std::sqrt(double(q.X) * q.X + double(q.Y) * q.Y + double(q.Z) * q.Z + double(q.W) * q.W);
    if (std::fabs(l - 1) <= 1e-6) return q;
    return {float(q.X / l), float(q.Y / l), float(q.Z / l), float(q.W / l)};
}

// The document holds the model: every face as a triangle of the editor's
// shown side, its positions and texture coordinates, and every frame's pose.
void ExpectModelInGltf(const TModel& model, const tinygltf::Model& gltf) {
    // One node per mesh, in mesh order.
    ASSERT_EQ(gltf.nodes.size(), size_t(model.MeshCount));
    for (int m = 0; m < model.MeshCount; ++m) {
        SCOPED_TRACE("mesh " + std::to_string(m));
        const TMesh& mesh = model.Meshes[m];
        const tinygltf::Node& node = gltf.nodes[m];
        // The node name drops the trailing padding, while the gameName extra is the full padded
        // name in lower case.
        std::string trimmed = mesh.Name;
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.pop_back();
        EXPECT_EQ(node.name, trimmed);
        std::string game = mesh.Name;
        for (char& c : game)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(node.extras.Get("gameName").Get<std::string>(), game);
        ASSERT_EQ(node.translation.size(), 3u);
        // The node holds frame 0's pose, compared exactly, its rotation as Unit gives it.
        EXPECT_EQ(node.translation[0], mesh.Frames[0].Pos.X);
        EXPECT_EQ(node.translation[2], mesh.Frames[0].Pos.Z);
        const TQuat r = Unit(mesh.Frames[0].Rot);
        ASSERT_EQ(node.rotation.size(), 4u);
        EXPECT_EQ(node.rotation[1], r.Y);
        EXPECT_EQ(node.rotation[3], r.W);

        ASSERT_GE(node.mesh, 0);
        const tinygltf::Primitive& primitive = gltf.meshes.at(size_t(node.mesh)).primitives.at(0);
        size_t vertexCount = 0, uvCount = 0, indexCount = 0;
        const TVec3* positions =
            AccessorData<TVec3>(gltf, primitive.attributes.at("POSITION"), vertexCount);
        const TTexCoord* uvs =
            AccessorData<TTexCoord>(gltf, primitive.attributes.at("TEXCOORD_0"), uvCount);
        const tinygltf::Accessor& indexAccessor = gltf.accessors.at(size_t(primitive.indices));
        // Every vertex has a texture coordinate.
        ASSERT_EQ(uvCount, vertexCount);
        // 16-bit indices up to 65 535 vertices and 32-bit above: "strip" has exactly 65 535,
        // "wide" more.
        EXPECT_EQ(indexAccessor.componentType, vertexCount <= 65535
                                                   ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                                                   : TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT);
        std::vector<uint32_t> indices;
        if (indexAccessor.componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT) {
            const uint16_t* data = AccessorData<uint16_t>(gltf, primitive.indices, indexCount);
            indices.assign(data, data + indexCount);
        } else {
            const uint32_t* data = AccessorData<uint32_t>(gltf, primitive.indices, indexCount);
            indices.assign(data, data + indexCount);
        }
        ASSERT_EQ(indices.size(), size_t(mesh.FaceCount) * 3);
        // One vertex per distinct pair: no two alike.
        std::set<std::pair<uint32_t, uint32_t>> pairs;
        int wrong = 0;
        for (int f = 0; f < mesh.FaceCount; ++f) {
            const TFace& face = mesh.Faces[f];
            const TFace& tex = mesh.TexFaces[f];
            // The glTF triangle takes corners A, C, B of each face, the reverse of the file's
            // order.
            const uint16_t corners[3][2] = {{face.A, tex.A}, {face.C, tex.C}, {face.B, tex.B}};
            for (int k = 0; k < 3; ++k) {
                const uint32_t i = indices[size_t(f) * 3 + k];
                ASSERT_LT(i, vertexCount);
                const TVec3 p = mesh.Vertices[corners[k][0]];
                const TTexCoord t = mesh.TexCoords[corners[k][1]];
                // Positions are compared by their bits; glTF V is 1 minus the file's V.
                wrong += std::memcmp(&positions[i], &p, sizeof p) != 0;
                wrong += uvs[i].U != t.U || uvs[i].V != 1.0f - t.V;
                pairs.insert({corners[k][0], corners[k][1]});
            }
        }
        EXPECT_EQ(wrong, 0);
        // The glTF vertex count must equal the number of distinct (position, texture coordinate)
        // pairs: a box with a coordinate per corner gives 36, the unsplit strip 65 535.
        EXPECT_EQ(pairs.size(), vertexCount);
    }

    // Frames: one key each at 20 per second, held, and one more at the end
    // that holds the last frame.
    if (model.FrameCount <= 1) {
        EXPECT_TRUE(gltf.animations.empty());
        return;
    }
    ASSERT_EQ(gltf.animations.size(), 1u);
    const tinygltf::Animation& clip = gltf.animations[0];
    // Two channels per mesh, translation and rotation.
    ASSERT_EQ(clip.channels.size(), size_t(model.MeshCount) * 2);
    for (const tinygltf::AnimationChannel& channel : clip.channels) {
        const tinygltf::AnimationSampler& sampler = clip.samplers.at(size_t(channel.sampler));
        EXPECT_EQ(sampler.interpolation, "STEP");
        size_t keys = 0, outputs = 0;
        const float* times = AccessorData<float>(gltf, sampler.input, keys);
        // One key per frame plus the closing key: 12 frames give 13 keys, at 0, 0.05, … 0.6 s.
        ASSERT_EQ(keys, size_t(model.FrameCount) + 1);
        const TMesh& mesh = model.Meshes.at(size_t(channel.target_node));
        const float* values = AccessorData<float>(gltf, sampler.output, outputs);
        ASSERT_EQ(outputs, keys);
        for (size_t k = 0; k < keys; ++k) {
            EXPECT_FLOAT_EQ(times[k], float(k) / 20.0f);
            // The last key repeats the last frame: with 13 keys, k = 12 reads frame 11.
            const TMeshFrame& frame = mesh.Frames[std::min(k, keys - 2)];
            if (channel.target_path == "translation") {
                // 12 bytes are the position's three floats; below, 16 bytes are the unit
                // rotation's four, both compared bit for bit.
                EXPECT_EQ(std::memcmp(values + 3 * k, &frame.Pos, 12), 0) << k;
            } else {
                ASSERT_EQ(channel.target_path, "rotation");
                const TQuat q = Unit(frame.Rot);
                EXPECT_EQ(std::memcmp(values + 4 * k, &q, 16), 0) << k;
            }
        }
    }
}

struct TLayoutCase {
    const char* Extension;
    GltfLayout Layout;
};
// The three layouts by file ending; each export test writes one file per entry.
const TLayoutCase Layouts[] = {{".glb", GltfLayout::Binary},
                               {".gltf", GltfLayout::Separate},
                               {".embedded.gltf", GltfLayout::Embedded}};

// Runs the glTF Validator on the files; empty when none has an error or a
// warning, otherwise its report.
std::string ValidatorComplaints(const std::vector<std::string>& files) {
    // The script and each file go to node as separate arguments in single quotes.
    std::string args = "'" + SourceDir() + "/tests/gltf_validator/validate.js'";
    for (const std::string& file : files)
        args += " '" + file + "'";
    const ToolRun run = RunTool("node", args);
    // Exit 0 is taken as no errors and no warnings; otherwise the exit code and both outputs form
    // the report.
    if (run.Exit == 0) return {};
    return "validator exit " + std::to_string(run.Exit) + "\n" + run.Out + run.Err;
}

TEST_F(ModelExport, EveryModelOfTheTableExportsToValidGltfThatHoldsIt) {
    // Collected for one validator run after every export.
    std::vector<std::string> files;
    for (const TModelPlan& plan : Plans()) {
        TModel model;
        ASSERT_NO_FATAL_FAILURE(Load(plan, model));
        for (const TLayoutCase& layout : Layouts) {
            SCOPED_TRACE(plan.Name + layout.Extension);
            const std::string out = Dir.File(plan.Name + layout.Extension);
            // An untextured plan passes no texture path.
            const std::string texture = plan.Textured ? Dir.File(plan.Name + ".jpg") : "";
            std::vector<std::string> notes;
            const std::optional<ModelFileError> error =
                ExportGltfFile(model, texture, out, layout.Layout, &notes);
            ASSERT_FALSE(error) << error->Describe();
            files.push_back(out);
            tinygltf::Model gltf;
            std::string problem;
            ASSERT_TRUE(ReadBack(out, gltf, problem)) << problem;
            ExpectModelInGltf(model, gltf);
            // rfind at position 0 checks that the generator starts with this text.
            EXPECT_EQ(gltf.asset.generator.rfind("Ostrel Model Editor ", 0), 0u);
            // The texture: the JPEG's bytes unchanged, or a white material.
            const auto& pbr = gltf.materials.at(0).pbrMetallicRoughness;
            // White base colour in every case, so a texture, when present, shows unchanged.
            EXPECT_EQ(pbr.baseColorFactor, (std::vector<double>{1, 1, 1, 1}));
            if (plan.Textured) {
                ASSERT_EQ(gltf.images.size(), 1u);
                // A file beside says its type by its name; bytes in the buffer by mimeType.
                if (layout.Layout == GltfLayout::Separate)
                    EXPECT_EQ(gltf.images[0].uri, plan.Name + ".jpg");
                else
                    EXPECT_EQ(gltf.images[0].mimeType, "image/jpeg");
                EXPECT_EQ(pbr.baseColorTexture.index, 0);
                const tinygltf::Sampler& sampler = gltf.samplers.at(0);
                EXPECT_EQ(sampler.minFilter, TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR);
                EXPECT_EQ(sampler.magFilter, TINYGLTF_TEXTURE_FILTER_LINEAR);
                EXPECT_EQ(sampler.wrapS, TINYGLTF_TEXTURE_WRAP_REPEAT);
                if (layout.Layout == GltfLayout::Separate) {
                    // Separate layout: the texture file beside the document is the source JPEG
                    // byte for byte.
                    EXPECT_EQ(ReadText(GltfTexturePath(out)), ReadText(texture));
                } else {
                    // The other layouts hold the JPEG in buffer 0 at the image's buffer view,
                    // compared byte for byte.
                    const tinygltf::BufferView& view =
                        gltf.bufferViews.at(size_t(gltf.images[0].bufferView));
                    const std::string jpeg = ReadText(texture);
                    ASSERT_EQ(view.byteLength, jpeg.size());
                    EXPECT_EQ(std::memcmp(gltf.buffers[0].data.data() + view.byteOffset,
                                          jpeg.data(), jpeg.size()),
                              0);
                }
            } else {
                // No texture: no image, and -1 for the base colour texture index.
                EXPECT_TRUE(gltf.images.empty());
                EXPECT_EQ(pbr.baseColorTexture.index, -1);
            }
        }
    }
    // One validator run checks every file written above.
    EXPECT_EQ(ValidatorComplaints(files), "");
}

// A clip of N frames lasts N / 20 s: a key per frame and one at the end
// that holds the last frame, so that a player that loops shows every frame
// 50 ms; both scene readers read it back as the N frames it was.
TEST_F(ModelExport, AClipLastsItsFramesAndReadsBackAsThem) {
    std::vector<std::string> files;
    // 1 frame gives no animation, 2 the shortest clip, 20 a clip of one second.
    for (const int frames : {1, 2, 20}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        // Turned 0.4 rad a frame, so each frame's rotation differs.
        const TModelPlan plan{
            "clip" + std::to_string(frames),
            "1\n" + std::to_string(frames) + "\n" + BoxMesh("clip", 2, false, frames, 0.4f), false};
        TModel model;
        ASSERT_NO_FATAL_FAILURE(Load(plan, model));
        const std::string out = Dir.File(plan.Name + ".glb");
        ASSERT_FALSE(ExportGltfFile(model, "", out, GltfLayout::Binary));
        files.push_back(out);
        tinygltf::Model gltf;
        std::string problem;
        ASSERT_TRUE(ReadBack(out, gltf, problem)) << problem;
        if (frames == 1) {
            EXPECT_TRUE(gltf.animations.empty());
        } else {
            ASSERT_EQ(gltf.animations.size(), 1u);
            for (const tinygltf::AnimationSampler& sampler : gltf.animations[0].samplers) {
                const tinygltf::Accessor& input = gltf.accessors.at(size_t(sampler.input));
                // frames + 1 keys from 0 to frames / 20 s, e.g. 20 frames end at 1 s.
                ASSERT_EQ(input.count, size_t(frames) + 1);
                EXPECT_EQ(input.minValues, (std::vector<double>{0}));
                // The maximum is the float time widened to double, e.g. float(0.1) for 2 frames,
                // not the double 0.1.
                EXPECT_EQ(input.maxValues, (std::vector<double>{double(float(frames / 20.0))}));
                size_t keys = 0, outputs = 0;
                const float* times = AccessorData<float>(gltf, sampler.input, keys);
                EXPECT_EQ(times[frames], float(frames / 20.0));
                // The end key repeats the last frame's, bit for bit.
                const float* values = AccessorData<float>(gltf, sampler.output, outputs);
                // Three floats per translation key, four per rotation key, each of 4 bytes.
                const size_t width = size_t(tinygltf::GetNumComponentsInType(
                    uint32_t(gltf.accessors.at(size_t(sampler.output)).type)));
                EXPECT_EQ(std::memcmp(values + width * size_t(frames),
                                      values + width * size_t(frames - 1), width * 4),
                          0);
            }
        }
        // Both scene readers must give back the frames alone, not the closing key.
        for (const SceneReader reader : {SceneReader::Default, SceneReader::Library}) {
            SCOPED_TRACE(reader == SceneReader::Default ? "our reader" : "the library's reader");
            TModel back;
            SceneImportOptions options;
            options.Reader = reader;
            SceneImportResult result;
            const std::optional<ModelFileError> error = ImportSceneFile(back, out, options, result);
            ASSERT_FALSE(error) << error->Describe();
            ASSERT_EQ(back.FrameCount, frames);
            ASSERT_EQ(back.MeshCount, 1);
            ASSERT_EQ(back.Meshes[0].Frames.size(), size_t(frames));
            for (int k = 0; k < frames; ++k) {
                SCOPED_TRACE("frame " + std::to_string(k));
                const TMeshFrame& want = model.Meshes[0].Frames[size_t(k)];
                const TMeshFrame& got = back.Meshes[0].Frames[size_t(k)];
                EXPECT_NEAR(got.Pos.X, want.Pos.X, 1e-5);
                EXPECT_NEAR(got.Pos.Y, want.Pos.Y, 1e-5);
                EXPECT_NEAR(got.Pos.Z, want.Pos.Z, 1e-5);
                // q and -q are the same rotation, so quaternions are compared by the absolute
                // value of their dot product, 1 for the same unit rotation.
                const double dot = double(got.Rot.X) * want.Rot.X + double(got.Rot.Y) * want.Rot.Y +
                                   double(got.Rot.Z) * want.Rot.Z + double(got.Rot.W) * want.Rot.W;
                EXPECT_NEAR(std::fabs(dot), 1, 1e-5);
            }
        }
    }
    EXPECT_EQ(ValidatorComplaints(files), "");
}

TEST_F(ModelExport, TheSameModelGivesTheSameBytes) {
    TModel model;
    // Plans()[3] is "frames": textured, two meshes, 12 frames.
    const TModelPlan plan = Plans()[3];
    ASSERT_NO_FATAL_FAILURE(Load(plan, model));
    for (const TLayoutCase& layout : Layouts) {
        SCOPED_TRACE(layout.Extension);
        fs::create_directories(Dir.File("again"));
        const std::string first = Dir.File(std::string("first") + layout.Extension);
        // The second export has the same file name in another directory, so any names written into
        // the document agree and the bytes must match.
        const std::string second = Dir.File(std::string("again/first") + layout.Extension);
        const std::string texture = Dir.File(plan.Name + ".jpg");
        ASSERT_FALSE(ExportGltfFile(model, texture, first, layout.Layout));
        ASSERT_FALSE(ExportGltfFile(model, texture, second, layout.Layout));
        EXPECT_EQ(ReadText(first), ReadText(second));
        // Two empty files would also compare equal.
        EXPECT_FALSE(ReadText(first).empty());
    }
}

TEST_F(ModelExport, AModelGltfCannotHoldIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* What;
        void (*Spoil)(TModel&);
        const char* Reason;
    } cases[] = {
        {"vertex", [](TModel& m) { m.Meshes[0].Vertices[3].Y = NAN; }, "vertex 3"},
        {"texture coordinate", [](TModel& m) { m.Meshes[0].TexCoords[1].U = INFINITY; },
         "texture coordinate 1"},
        {"pose", [](TModel& m) { m.Meshes[0].Frames[0].Rot.Z = NAN; }, "pose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TModel model;
        // Plans()[1] is "plain"; each case spoils one value after the import.
        ASSERT_NO_FATAL_FAILURE(Load(Plans()[1], model));
        c.Spoil(model);
        for (const TLayoutCase& layout : Layouts) {
            const std::string out = Dir.File(std::string("spoilt") + layout.Extension);
            // A file already at the path must survive a refused export unchanged.
            std::ofstream(out) << "before";
            const std::optional<ModelFileError> error =
                ExportGltfFile(model, "", out, layout.Layout);
            ASSERT_TRUE(error);
            EXPECT_NE(error->Reason.find(c.Reason), std::string::npos) << error->Reason;
            EXPECT_EQ(ReadText(out), "before");
            // Nor may a binary file beside it be created.
            EXPECT_FALSE(fs::exists(GltfBinaryPath(out)));
        }
    }
}

// What glTF does not allow is mended and said: a rotation that is not a
// unit quaternion, a vertex without a normal.
TEST_F(ModelExport, RotationsAreWrittenAsUnitQuaternionsAndSaidToBe) {
    TModel model;
    ASSERT_NO_FATAL_FAILURE(Load(Plans()[1], model));
    // Length 2, so the export writes (0, 0, 0, 1) and reports it in one note.
    model.Meshes[0].Frames[0].Rot = {0, 0, 0, 2};
    const std::string out = Dir.File("turned.glb");
    std::vector<std::string> notes;
    ASSERT_FALSE(ExportGltfFile(model, "", out, GltfLayout::Binary, &notes));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("normalised"), std::string::npos);
    tinygltf::Model gltf;
    std::string problem;
    ASSERT_TRUE(ReadBack(out, gltf, problem)) << problem;
    EXPECT_EQ(gltf.nodes[0].rotation, (std::vector<double>{0, 0, 0, 1}));
    EXPECT_EQ(ValidatorComplaints({out}), "");
}

TEST_F(ModelExport, AModelWithoutAUsableTextureGetsAPlainMaterialAndTheReason) {
    TModel model;
    ASSERT_NO_FATAL_FAILURE(Load(Plans()[1], model)); // "plain": no texture file
    std::vector<std::string> notes;
    const std::string out = Dir.File("plain.glb");
    // Exported through the model's path: the texture is looked up beside it by name, and its
    // absence is a note, not an error.
    ASSERT_FALSE(
        ExportModelFile(model, ModelPath(Plans()[1]), out, ExportFormat::BinaryGltf, false, notes));
    // Exactly one note, which names the missing file.
    EXPECT_EQ(notes, (std::vector<std::string>{"No texture: plain.jpg not found"}));
    tinygltf::Model gltf;
    std::string problem;
    ASSERT_TRUE(ReadBack(out, gltf, problem)) << problem;
    EXPECT_TRUE(gltf.images.empty());
}

// Another viewer draws the exported crate: not an empty picture.
TEST_F(ModelExport, AnotherViewerDrawsTheExportedCrate) {
    TModel model;
    ASSERT_NO_FATAL_FAILURE(Load(Plans()[0], model));
    const std::string out = Dir.File("crate.glb");
    std::vector<std::string> notes;
    ASSERT_FALSE(
        ExportModelFile(model, ModelPath(Plans()[0]), out, ExportFormat::BinaryGltf, false, notes));
    // The crate's texture is found, so nothing is noted.
    EXPECT_TRUE(notes.empty());

    TPrivateXServer server;
    std::string error;
    // A private X display of 640 × 480 at 24 bits gives f3d a screen to draw on.
    ASSERT_TRUE(server.Start("640x480x24", &error)) << error;
    const std::string picture = Dir.File("crate-f3d.png");
    // f3d renders the exported file into a 320 × 240 PNG.
    const ToolRun run = RunTool("env", "DISPLAY=" + server.Display() + " f3d --output='" + picture +
                                           "' --resolution=320,240 '" + out + "'");
    ASSERT_EQ(run.Exit, 0) << run.Out << run.Err;
    QImage image(QString::fromStdString(picture));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 320);
    // The background is one colour; the crate's texture brings many.
    std::set<QRgb> colours;
    // Every second pixel each way: 160 × 120 samples.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    // More than 50 distinct colours means the texture was drawn, not a flat background alone.
    EXPECT_GT(colours.size(), 50u);
    // The middle pixel must differ from a corner pixel.
    const QRgb middle = image.pixel(160, 120), corner = image.pixel(2, 2);
    EXPECT_NE(middle, corner) << "the middle shows the background";
}

} // namespace
