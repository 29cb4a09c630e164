// The text model import: grammar, reading rules, limits and failures.
#include "BinaryModelReader.h"
#include "BinaryModelWriter.h"
#include "MappedFile.h"
#include "ModelFiles.h"
#include "TextModelImport.h"
#include "model_compare.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Tests for reading the text model format through ParseTextModel and the file-level importers: the
// counts, the name lines cut or padded to eight characters, the integer and real spellings, the
// tolerance for short or untidy text, the size limits checked as each count is read, and failures
// that report a line and a reason and leave the model empty. The fixture tests write files into a
// scratch folder to check the texture found beside a model, textures given back on failure, the
// editor's shared import state, files cut short during the read, and files with no size. The last
// tests build large texts with LargeText and require the two- and three-thread parses and the
// mapped-file parse to give the same model bits and the same error as one thread in memory.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The smallest complete model: one triangle, one frame.
std::string BoxModel() {
    // The layout, in order: mesh count, frame count, then per mesh its name, vertex, face and
    // texture coordinate counts, the vertices, faces, texture coordinates, texture faces, and per
    // frame a line of three reals and a line of four whose last is Rot.W.
    return Lines({"1", "1", "box", "3", "1", "3", "0 0 0", "1 0 0", "0 1 0", "0 1 2", "0 0", "1 0",
                  "0 1", "0 1 2", "0 0 0", "0 0 0 1"});
}

// One mesh "m" of one vertex whose X is `x`, no faces, no frames.
std::string OneVertex(const std::string& x) {
    return Lines({"1", "0", "m", "1", "0", "0", x + " 0 0"});
}

// The streamed message is only evaluated when the expectation fails, so error-> is only reached
// when an error is held; the model is returned so a call can be used in place.
TModel& Parsed(TModel& model, const std::string& text) {
    const std::optional<ModelFileError> error = ParseTextModel(model, text, "t.oxm");
    EXPECT_FALSE(error.has_value()) << error->Describe();
    return model;
}

// The state every failed read must leave behind, whatever the model held before.
void ExpectEmpty(const TModel& model) {
    EXPECT_FALSE(model.Loaded);
    EXPECT_EQ(model.MeshCount, 0);
    EXPECT_TRUE(model.Meshes.empty());
    EXPECT_EQ(model.Texture, 0u);
}

// Compares corners in order, so a face with its corners swapped does not match.
bool SameFace(const TFace& f, uint16_t a, uint16_t b, uint16_t c) {
    return f.A == a && f.B == b && f.C == c;
}

} // namespace

TEST(TextImport, ReadsTheBoxWithSwappedFaceCorners) {
    TModel model;
    Parsed(model, BoxModel());
    ASSERT_TRUE(model.Loaded);
    ASSERT_EQ(model.MeshCount, 1);
    EXPECT_EQ(model.FrameCount, 1);
    // AnimLength is 50 per frame: the limit test below gets 2147483600 from 42949672 frames.
    EXPECT_EQ(model.AnimLength, 50);
    const TMesh& mesh = model.Meshes[0];
    // Names are padded with spaces to eight characters.
    EXPECT_EQ(mesh.Name, "box     ");
    EXPECT_EQ(mesh.VertexCount, 3);
    EXPECT_EQ(mesh.FaceCount, 1);
    EXPECT_EQ(mesh.TexCoordCount, 3);
    // The file's face "0 1 2" is stored as 1, 0, 2: the first two corners change places, while the
    // texture face on the next line keeps the file's order.
    EXPECT_TRUE(SameFace(mesh.Faces[0], 1, 0, 2));
    EXPECT_TRUE(SameFace(mesh.TexFaces[0], 0, 1, 2));
    EXPECT_EQ(mesh.Vertices[1].X, 1.0f);
    EXPECT_EQ(mesh.TexCoords[2].V, 1.0f);
    EXPECT_EQ(mesh.Frames[0].Rot.W, 1.0f);
    EXPECT_EQ(model.PolyCount(), 1);
    // Normals are left to the first draw; computed, they follow the
    // right-hand rule of the file's corner order.
    EXPECT_TRUE(mesh.Normals.empty());
    std::vector<TVec3> normals;
    ComputeVertexNormals(mesh.Vertices, mesh.Faces, normals);
    ASSERT_EQ(normals.size(), 3u);
    for (const TVec3& n : normals)
        EXPECT_FLOAT_EQ(n.Z, 1.0f);
}

TEST(TextImport, NameLines) {
    // The cases show the name rules: cut to eight characters, a carriage return dropped wherever
    // it stands, leading spaces and tabs kept, and an empty line read as eight spaces.
    struct Case {
        const char* line; // the name line as it stands in the file, line end included
        const char* name;
    } cases[] = {
        {"Ship_Hull_01\n", "Ship_Hul"}, {"box\r\n", "box     "}, {"a\rb\n", "ab      "},
        {"  Lid\t\n", "  Lid\t  "},     {"\n", "        "},      {"UPPER_low\r\r\n", "UPPER_lo"},
    };
    for (const Case& c : cases) {
        TModel model;
        // Mesh count 1, no frames, the name line, then zero vertices, faces and texture
        // coordinates.
        Parsed(model, std::string("1\n0\n") + c.line + "0\n0\n0\n");
        ASSERT_EQ(model.MeshCount, 1);
        EXPECT_EQ(model.Meshes[0].Name, c.name) << c.line;
    }
}

TEST(TextImport, IntegerSpellings) {
    // A leading '$', 'x', 'X', "0x" or "0X" reads hexadecimal; '$28F5C28' is 42949672, the largest
    // frame count allowed. A 31-character run of leading zeros still reads, since runs are only
    // cut past 32 characters.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"7", 7},
        {"+7", 7},
        {"007", 7},
        {"$10", 16},
        {"x10", 16},
        {"X1f", 31},
        {"0x10", 16},
        {"0XfF", 255},
        {"42949672", 42949672},
        {"$28F5C28", 42949672},
        {"0000000000000000000000000000042", 42},
    };
    for (const Case& c : cases) {
        TModel model;
        // The frame count of a model without meshes shows the integer as read.
        Parsed(model, std::string("0\n") + c.text + "\n");
        EXPECT_EQ(model.FrameCount, c.value) << c.text;
    }
}

TEST(TextImport, RealSpellingsAndRounding) {
    // Reals round to the nearest float with ties to even: 16777217 lies halfway between 16777216
    // and 16777218 and goes to 16777216, while 16777219 lies halfway between 16777218 and 16777220
    // and goes to 16777220. Overflow reads as infinity and underflow as zero.
    struct Case {
        const char* text;
        float value;
    } cases[] = {
        {"1.5e2", 150.0f},
        {"1.5E+2", 150.0f},
        {"-2.5", -2.5f},
        {"+.5", 0.5f},
        {"5.", 5.0f},
        {"1e-3", 0.001f},
        {"0.1", 0.1f},
        {"-123.456789", -123.456789f},
        {"0.1000000000000000000000000", 0.1f}, // longer than the fast path takes
        {"16777217", 16777216.0f},             // halfway: rounds to even
        {"16777219", 16777220.0f},
        {"3.4028235e38", FLT_MAX},
        {"1e999", INFINITY},
        {"-1e999", -INFINITY},
        {"1e-999", 0.0f},
        {"123456789012345678901234567890", 1.2345679e29f},
    };
    for (const Case& c : cases) {
        TModel model;
        Parsed(model, OneVertex(c.text));
        ASSERT_EQ(model.MeshCount, 1) << c.text;
        EXPECT_EQ(model.Meshes[0].Vertices[0].X, c.value) << c.text;
    }
    TModel model;
    // Minus zero keeps its sign bit, which a compare with 0.0f could not show.
    Parsed(model, OneVertex("-0"));
    EXPECT_TRUE(std::signbit(model.Meshes[0].Vertices[0].X));
}

TEST(TextImport, RealsIgnoreTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because the string setlocale returns may be overwritten by the calls that
    // follow.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    TModel model;
    // The digits run past the fast path, so the slower path must also read the point as a point
    // under a decimal-comma locale.
    Parsed(model, OneVertex("0.2500000000000000000000001"));
    // The locale is put back before the check, so a failure does not leave it changed for later
    // tests.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(model.Meshes[0].Vertices[0].X, 0.25f);
}

TEST(TextImport, ValuesMayStandOnLaterLinesAndTheRestOfALineIsSkipped) {
    // One face split over two lines; the rest of the line holding '3' is skipped,
    // so '9 9 9' never counts; then come the texture coordinates.
    const std::string text = Lines({"1", "0", "m", "4", "1", "1", "0 0 0", "1 0 0", "0 1 0",
                                    "1 1 0", "1 2", "3 9 9 9", "0.25 0.75 junk", "0 0 0"});
    TModel model;
    Parsed(model, text);
    const TMesh& mesh = model.Meshes[0];
    EXPECT_TRUE(SameFace(mesh.Faces[0], 2, 1, 3));
    EXPECT_EQ(mesh.TexCoords[0].U, 0.25f);
    EXPECT_EQ(mesh.TexCoords[0].V, 0.75f);
}

TEST(TextImport, LongRunsAreCutAndTheirRestIsTheNextValue) {
    // A 64-character real followed directly by "25": X = 1, Y = 25, Z = 6.
    const std::string real = "1." + std::string(62, '0');
    TModel model;
    Parsed(model, Lines({"1", "0", "m", "1", "0", "0", real + "25 6"}));
    const TVec3 v = model.Meshes[0].Vertices[0];
    EXPECT_EQ(v.X, 1.0f);
    EXPECT_EQ(v.Y, 25.0f);
    EXPECT_EQ(v.Z, 6.0f);

    // A 33-character integer run: 32 zeros read as 0, then "1" is the next index.
    TModel faces;
    // The 32 zeros read as 0 and the "1" cut off them is the second corner, so the corners 0, 1, 2
    // are stored swapped as 1, 0, 2.
    Parsed(faces, Lines({"1", "0", "m", "3", "1", "1", "0 0 0", "1 0 0", "0 1 0",
                         std::string(32, '0') + "1 2", "0 0", "0 0 0"}));
    ASSERT_EQ(faces.MeshCount, 1);
    EXPECT_TRUE(SameFace(faces.Meshes[0].Faces[0], 1, 0, 2));
}

TEST(TextImport, IndicesKeepTheirLow16Bits) {
    // Corners keep only their low 16 bits: 65537 becomes 1 and 65538 becomes 2, so the faces read
    // 1 0 2 and 0 1 2 and are stored as 0 1 2 and 1 0 2; on the texture faces 65536 and 131072
    // both become 0.
    std::string text = Lines({"1", "0", "m", "3", "2", "1", "0 0 0", "1 0 0", "0 1 0", "65537 0 2",
                              "0 1 65538", "0.5 0.5", "65536 0 0", "0 65536 131072"});
    TModel model;
    Parsed(model, text);
    const TMesh& mesh = model.Meshes[0];
    EXPECT_TRUE(SameFace(mesh.Faces[0], 0, 1, 2));
    EXPECT_TRUE(SameFace(mesh.Faces[1], 1, 0, 2));
    EXPECT_TRUE(SameFace(mesh.TexFaces[1], 0, 0, 0));
}

TEST(TextImport, RunningOutOfTextReadsZeros) {
    TModel model;
    // Two meshes and three frames, then nothing: every later value, names included, reads as zero
    // or blank, so a frame's Rot.W is 0 and not 1.
    Parsed(model, "2\n3\n");
    ASSERT_EQ(model.MeshCount, 2);
    EXPECT_EQ(model.FrameCount, 3);
    for (const TMesh& mesh : model.Meshes) {
        EXPECT_EQ(mesh.Name, "        ");
        EXPECT_EQ(mesh.VertexCount, 0);
        EXPECT_EQ(mesh.FaceCount, 0);
        ASSERT_EQ(mesh.Frames.size(), 3u);
        EXPECT_EQ(mesh.Frames[2].Rot.W, 0.0f);
    }

    // Truncated inside the vertices: the missing values are zeros.
    TModel cut;
    // "1 2 3" is vertex 0 and "4 5" gives vertex 1 its X and Y; everything after that reads as
    // zero.
    Parsed(cut, "1\n1\nm\n3\n0\n0\n1 2 3\n4 5");
    const TMesh& mesh = cut.Meshes[0];
    EXPECT_EQ(mesh.Vertices[1].Y, 5.0f);
    EXPECT_EQ(mesh.Vertices[1].Z, 0.0f);
    EXPECT_EQ(mesh.Vertices[2].X, 0.0f);

    TModel empty;
    // No text at all is a loaded model with no meshes, not a failure.
    Parsed(empty, "");
    EXPECT_TRUE(empty.Loaded);
    EXPECT_EQ(empty.MeshCount, 0);
}

TEST(TextImport, ByteTwentySixEndsTheFile) {
    TModel model;
    // The name stops at byte 26, and the "7" after it is never read, so the vertex count stays 0.
    Parsed(model, std::string("1\n2\nbo\x1ax\n7\n"));
    ASSERT_EQ(model.MeshCount, 1);
    EXPECT_EQ(model.Meshes[0].Name, "bo      ");
    EXPECT_EQ(model.Meshes[0].VertexCount, 0);

    TModel onlyEnd;
    Parsed(onlyEnd, "\x1a");
    EXPECT_EQ(onlyEnd.MeshCount, 0);
}

TEST(TextImport, ControlCharactersAndCrLfSeparateValues) {
    std::string text = BoxModel();
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    TModel model;
    Parsed(model, crlf);
    EXPECT_EQ(model.Meshes[0].Name, "box     ");
    EXPECT_TRUE(SameFace(model.Meshes[0].Faces[0], 1, 0, 2));

    TModel nul;
    // The length is given because the text holds a NUL, which would end a C-string construction; 7
    // bytes keep everything up to the '5' and drop the last line feed. The NUL, tab and byte 1 all
    // separate values.
    Parsed(nul, std::string("0\n\0\t\x01 5\n", 7));
    EXPECT_EQ(nul.FrameCount, 5);
}

TEST(TextImport, FrameCountLimits) {
    TModel model;
    // 42949672 frames of 50 come to 2147483600, just under the 32-bit limit of 2147483647; one
    // more frame would pass it, as the failure case for 42949673 shows.
    Parsed(model, "0\n42949672\n");
    EXPECT_EQ(model.AnimLength, 2147483600);
}

TEST(TextImport, FailuresSayWhereAndWhyAndLeaveTheModelEmpty) {
    struct Case {
        std::string text;
        int64_t line;
        std::string reason;
    } cases[] = {
        {OneVertex("1,5"), 7, "'1,5' is not a number"},
        {OneVertex("nan"), 7, "'nan' is not a number"},
        {OneVertex("inf"), 7, "'inf' is not a number"},
        {OneVertex("1e"), 7, "'1e' is not a number"},
        {OneVertex("."), 7, "'.' is not a number"},
        {OneVertex("--1"), 7, "'--1' is not a number"},
        {OneVertex("0x10"), 7, "'0x10' is not a number"},
        {"-1\n0\n", 1, "mesh count -1 is negative"},
        {"0\n-5\n", 2, "frame count -5 is negative"},
        {"1\n0\nm\n-3\n", 4, "vertex count -3 is negative"},
        {"1\n0\nm\n0\n-1\n", 5, "face count -1 is negative"},
        {"1\n0\nm\n0\n0\n-2\n", 6, "texture coordinate count -2 is negative"},
        {"1e9\n", 1, "'1e9' is not a number"},
        {"99999999999\n", 1, "'99999999999' does not fit a 32-bit integer"},
        {"2147483648\n", 1, "'2147483648' does not fit a 32-bit integer"},
        {"0\n-2147483649\n", 2, "'-2147483649' does not fit a 32-bit integer"},
        {"0\n-2147483648\n", 2, "frame count -2147483648 is negative"},
        {"0\n$100000000\n", 2, "'$100000000' does not fit a 32-bit integer"},
        {"0\n$\n", 2, "'$' is not a number"},
        {"0\n1.0\n", 2, "'1.0' is not a number"},
        {"0\n42949673\n", 2, "frame count 42949673 is too large (at most 42949672)"},
        {"2147483647\n1\n", 1,
         "mesh count 2147483647 makes the model larger than the 2 GiB limit (544 GiB)"},
        {"$7FFFFFFF\n1\n", 1,
         "mesh count 2147483647 makes the model larger than the 2 GiB limit (544 GiB)"},
        {"-$80000000\n1\n", 1, "mesh count -2147483648 is negative"},
        {"1000000\n40000000\n", 2,
         "frame count 40000000 for 1000000 meshes makes the model larger than the 2 GiB limit "
         "(3.7 PiB)"},
        {"1\n0\nm\n2147483647\n", 4,
         "vertex count 2147483647 makes the model larger than the 2 GiB limit (48 GiB)"},
        {"1\n0\nm\n0\n2147483647\n", 5,
         "face count 2147483647 makes the model larger than the 2 GiB limit (660 GiB)"},
        // 19 bytes: 85 million faces are 1 GB as read, but 28 GB once drawn.
        {"1\n1\nm\n1\n85000000\n1\n", 5,
         "face count 85000000 makes the model larger than the 2 GiB limit (26 GiB)"},
        {Lines({"1", "0", "box", "3", "1", "3", "0 0 0", "1 0 0", "0 1 0", "0 1 3"}), 10,
         "face 0 of mesh 'box\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7' uses vertex 3 of 3"},
        {Lines({"1", "0", "box", "3", "1", "3", "0 0 0", "1 0 0", "0 1 0", "0 -1 2"}), 10,
         "face 0 of mesh 'box\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7' uses vertex 65535 of 3"},
        {Lines({"1", "0", "box", "3", "1", "2", "0 0 0", "1 0 0", "0 1 0", "0 1 2", "0 0", "1 1",
                "0 1 2"}),
         13,
         "texture face 0 of mesh 'box\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7' uses texture "
         "coordinate 2 of 2"},
        // Faces with no vertices at all: a truncated mesh cannot address index 0.
        {"1\n0\nm\n0\n1\n0\n", 7,
         "face 0 of mesh 'm\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7' uses vertex 0 "
         "of 0"},
    };
    for (const Case& c : cases) {
        TModel model;
        Parsed(model, BoxModel()); // a failure must also empty a model that held data
        const std::optional<ModelFileError> error = ParseTextModel(model, c.text, "t.oxm");
        ASSERT_TRUE(error.has_value()) << c.text;
        EXPECT_EQ(error->Line, c.line) << c.text;
        EXPECT_EQ(error->Reason, c.reason) << c.text;
        // Describe joins file name, line and reason in this form.
        EXPECT_EQ(error->Describe(), "t.oxm, line " + std::to_string(c.line) + ": " + c.reason);
        ExpectEmpty(model);
    }
}

// ---- files on disk

class TextImportFiles : public ::testing::Test {
  protected:
    // Every fixture test writes into the scratch folder, so none can run without one.
    void SetUp() override { ASSERT_FALSE(dir_.empty()) << "no scratch folder"; }

    // The stream is a temporary, closed at the end of its statement, so the file is complete
    // before its path is returned.
    std::string Write(const std::string& name, const std::string& contents) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    // scratch_ is declared before dir_ and so is built first; dir_ reads its path.
    TScratchDir scratch_{::testing::TempDir(), "oxm"};
    fs::path dir_ = scratch_.Path();
};

TEST_F(TextImportFiles, TextureIsFoundBesideTheModelAndPassedToTheLoader) {
    const std::string model = Write("robot.oxm", BoxModel());
    Write("robot.jpg", "not decoded here");
    // Records every path the loader is asked for, to show it is asked once with the file beside
    // the model.
    std::vector<std::string> asked;
    // A single function converts to a TextureLoader; the later tests also pass a function that
    // frees.
    const TextureLoader loader = [&](const std::string& path) {
        asked.push_back(path);
        return 7u;
    };
    TModel m;
    ASSERT_FALSE(ImportModelFile(m, model, loader).has_value());
    EXPECT_TRUE(m.Loaded);
    EXPECT_EQ(m.Texture, 7u);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (dir_ / "robot.jpg").string());
    m.Texture = 0; // not a real GL texture
}

// A read that fails after the texture was loaded gives it back through the
// loader that loaded it, for either kind of model file; a read that succeeds
// keeps it.
TEST_F(TextImportFiles, AFailedReadGivesTheTextureBackThroughItsLoader) {
    using Reader = std::function<std::optional<ModelFileError>(TModel&, const std::string&,
                                                               const TextureLoader&)>;
    // Wrap both readers in one signature so the cases can run either.
    const Reader text = [](TModel& m, const std::string& path, const TextureLoader& loader) {
        return ImportModelFile(m, path, loader);
    };
    const Reader binary = [](TModel& m, const std::string& path, const TextureLoader& loader) {
        return ReadBinaryModelFile(m, path, loader, nullptr);
    };
    struct Case {
        const char* Name;
        Reader Read;
        std::string Contents;
        bool Fails;
    };
    const Case cases[] = {
        {"good.oxm", text, BoxModel(), false},
        {"bad.oxm", text, OneVertex("1,5"), true},
        {"bad.pmf", binary, std::string("PMF1\x0a\x01\x00", 7), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Write(c.Name, c.Contents);
        // The texture is the file name with its last three characters replaced by "jpg", "bad.pmf"
        // giving "bad.jpg".
        Write(std::string(c.Name).substr(0, std::string(c.Name).size() - 3) + "jpg", "x");
        std::vector<uint32_t> freed;
        // Each texture freed is recorded, to show a failed read frees exactly the one it loaded
        // and a good read frees none.
        const TextureLoader loader([](const std::string&) { return 9u; },
                                   [&](uint32_t texture) { freed.push_back(texture); });
        TModel m;
        const std::optional<ModelFileError> error = c.Read(m, path, loader);
        EXPECT_EQ(error.has_value(), c.Fails);
        EXPECT_EQ(freed, c.Fails ? std::vector<uint32_t>{9u} : std::vector<uint32_t>{});
        EXPECT_EQ(m.Texture, c.Fails ? 0u : 9u);
        m.Texture = 0; // not a real GL texture
    }
}

TEST_F(TextImportFiles, TextureNameMatchingIgnoresCaseOnlyWhenNoExactMatchExists) {
    const std::string model = Write("Ship.OXM", BoxModel());
    // Only "SHIP.JPG" or "Ship.jpg" could match "Ship.OXM" and neither exists yet.
    EXPECT_EQ(FindModelTexture(model), "");
    Write("SHIP.JPG", "x");
    // No exact "Ship.jpg" exists, so the name that differs only in case is taken.
    EXPECT_EQ(FindModelTexture(model), (dir_ / "SHIP.JPG").string());
    Write("Ship.jpg", "x");
    // With both on disk, the exact match wins.
    EXPECT_EQ(FindModelTexture(model), (dir_ / "Ship.jpg").string());
    // Only the last three characters are replaced.
    const std::string odd = Write("a.b.oxm", BoxModel());
    Write("a.b.jpg", "x");
    EXPECT_EQ(FindModelTexture(odd), (dir_ / "a.b.jpg").string());
}

TEST_F(TextImportFiles, WithoutATextureFileTheModelImportsUntextured) {
    const std::string model = Write("plain.oxm", BoxModel());
    int calls = 0;
    TModel m;
    // The comma operator counts the call and returns 5; the count must stay 0 because no texture
    // file exists.
    ASSERT_FALSE(ImportModelFile(m, model, [&](const std::string&) { return ++calls, 5u; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(m.Texture, 0u);
    EXPECT_EQ(m.PolyCount(), 1);
}

TEST_F(TextImportFiles, UnreadableFilesFail) {
    TModel m;
    std::optional<ModelFileError> missing =
        ImportModelFile(m, (dir_ / "none.oxm").string(), nullptr);
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->Line, 0);
    EXPECT_NE(missing->Reason.find("cannot open"), std::string::npos);
    ExpectEmpty(m);

    // The same model, left empty by the failure above, is used again for a path that is a folder.
    fs::create_directories(dir_ / "folder.oxm");
    std::optional<ModelFileError> folder =
        ImportModelFile(m, (dir_ / "folder.oxm").string(), nullptr);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->Reason, "not a regular file");
}

TEST_F(TextImportFiles, TheEditorsImportSetsTheSharedState) {
    TModel model;
    // The editor's import works on the shared Model and sets ModelSaved and LastImportError.
    Model = &model;
    ModelSaved = true;
    EXPECT_FALSE(ImportModel(Write("bad.oxm", OneVertex("1,5"))));
    // A failed import leaves the saved flag as it was and keeps the file and line of the error.
    EXPECT_TRUE(ModelSaved);
    EXPECT_EQ(LastImportError.Line, 7);
    EXPECT_EQ(LastImportError.File, (dir_ / "bad.oxm").string());

    EXPECT_TRUE(ImportModel(Write("good.oxm", BoxModel())));
    // A good import marks the model as unsaved.
    EXPECT_FALSE(ModelSaved);
    EXPECT_TRUE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 1);
    // The shared state is put back so the local model is no longer referenced after the test.
    Model = nullptr;
    ModelSaved = true;
}

// Another program cuts the file short after the reader opened it and before
// it parses (an exporter rewriting it, a full disk): the read is an error
// for that file, whatever the parse made of what was left, for every reader.
TEST_F(TextImportFiles, AModelFileCutShortWhileItIsReadFailsWithThatReason) {
    // A mesh of 150 000 vertices: mapped, not copied.
    std::string large = Lines({"1", "0", "big", "150000", "0", "0"});
    // Each vertex line is 12 bytes, so the text passes CopyBelowBytes and the reader maps the
    // file.
    for (int i = 0; i < 150000; ++i)
        large += "1.5 2.5 3.5\n";
    ASSERT_GE(large.size(), CopyBelowBytes);
    TModel parsed;
    ASSERT_FALSE(ParseTextModel(parsed, large));
    // The same model in the binary format, also large enough to be mapped.
    const std::vector<uint8_t> encoded = EncodeBinaryModel(parsed, 10);
    const std::string largeBinary(encoded.begin(), encoded.end());
    ASSERT_GE(largeBinary.size(), CopyBelowBytes);

    using Reader = std::function<std::optional<ModelFileError>(TModel&, const std::string&,
                                                               const TextureLoader&)>;
    const Reader text = [](TModel& m, const std::string& path, const TextureLoader& loader) {
        return ImportModelFile(m, path, loader);
    };
    const Reader binary = [](TModel& m, const std::string& path, const TextureLoader& loader) {
        return ReadBinaryModelFile(m, path, loader, nullptr);
    };
    // OpenModelFile picks the reader by the file's content.
    const Reader either = [](TModel& m, const std::string& path, const TextureLoader& loader) {
        return OpenModelFile(m, path, loader);
    };
    struct Case {
        const char* Name;
        Reader Read;
        std::string Contents;
        off_t CutTo;
    };
    const Case cases[] = {
        {"large.oxm", text, large, 1000},         {"large.oxm", text, large, 0},
        {"large.oxm", either, large, 100000},     {"small.oxm", text, BoxModel(), 20},
        {"large.pmf", binary, largeBinary, 1000}, {"large.pmf", either, largeBinary, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " cut to " + std::to_string(c.CutTo));
        const std::string path = Write(c.Name, c.Contents);
        Write(std::string(c.Name).substr(0, std::string(c.Name).size() - 3) + "jpg", "x");
        // The hook runs once the reader has opened a file and before it reads, so the file shrinks
        // under an open reader.
        MappedFile::BeforeReadForTest = [&](const std::string& opened) {
            if (opened == path) {
                ASSERT_EQ(::truncate(path.c_str(), c.CutTo), 0);
            }
        };
        // A small file is found changed before its texture is loaded, a
        // mapped one after: whatever was loaded is given back.
        std::vector<uint32_t> loaded, freed;
        const TextureLoader loader([&](const std::string&) { return loaded.push_back(9u), 9u; },
                                   [&](uint32_t texture) { freed.push_back(texture); });
        TModel m;
        const std::optional<ModelFileError> error = c.Read(m, path, loader);
        // The hook is cleared before any assertion can end the test, so later tests do not
        // truncate their files.
        MappedFile::BeforeReadForTest = nullptr;
        ASSERT_TRUE(error);
        // The error names the file only, with no line, whatever the parse made of the bytes left.
        EXPECT_EQ(error->Describe(), path + ": " + FileChangedReason);
        ExpectEmpty(m);
        EXPECT_TRUE(m.Anims.empty());
        // Only files at or past CopyBelowBytes load their texture before the change is found, and
        // freed equal to loaded shows each one given back once.
        EXPECT_EQ(loaded.size(), c.Contents.size() >= CopyBelowBytes ? 1u : 0u);
        EXPECT_EQ(freed, loaded);
    }

    // The editor's open (the model document) is checked in its own suite.
}

// An empty file is what the grammar makes of no bytes (an empty model); a
// file that reports no size but has content (as /proc files do) is read by
// that content.
TEST_F(TextImportFiles, AnEmptyFileIsAnEmptyModelAndAnUnsizedOneIsReadByItsContent) {
    // An empty file written to disk, next to /proc files that report no size but hold text.
    const std::string empty = Write("empty.oxm", "");
    struct Case {
        std::string Path;
        bool Imports;
        std::string Failure; // Describe() of the error
    };
    const Case cases[] = {
        {empty, true, ""},
        {"/proc/version", false, "/proc/version, line 1: 'Linux' is not a number"},
        {"/proc/self/status", false, "/proc/self/status, line 1: 'Name:' is not a number"},
    };
    for (const Case& c : cases) {
        // Each path is read as text and by format detection, and both must give the same result.
        for (const bool detectFormat : {false, true}) {
            SCOPED_TRACE(c.Path + (detectFormat ? " by content" : " as text"));
            TModel m;
            const std::optional<ModelFileError> error = detectFormat
                                                            ? OpenModelFile(m, c.Path, nullptr)
                                                            : ImportModelFile(m, c.Path, nullptr);
            ASSERT_EQ(!error, c.Imports) << error->Describe();
            if (error) {
                EXPECT_EQ(error->Describe(), c.Failure);
                continue;
            }
            EXPECT_TRUE(m.Loaded);
            EXPECT_EQ(m.MeshCount, 0);
            EXPECT_EQ(m.FrameCount, 0);
        }
    }
    // No bytes without storage: the same, and the lines of no bytes are line 1.
    TModel m;
    // An empty view that points at no storage parses like empty text.
    ASSERT_FALSE(ParseTextModel(m, std::string_view{}));
    EXPECT_TRUE(m.Loaded);
    EXPECT_EQ(m.MeshCount, 0);
    EXPECT_EQ(LocateTextValues(std::string_view{}, {TextValueQuery{0, TextSection::Name, 0, 0}}),
              std::vector<int64_t>{1});
}

// ---- two threads

namespace {

// A text of `meshes` meshes, towards the size the import splits (a
// mesh of 600 kB), every record on a line of its own as writers write them.
std::string LargeText(int meshes) {
    // The "3" is the frame count, matching the three frame pairs written at the end of each mesh.
    std::string text = std::to_string(meshes) + "\n3\n";
    char line[96];
    for (int m = 0; m < meshes; ++m) {
        const int vertices = 9000, faces = 12000, texCoords = 9000;
        text += "part" + std::to_string(m) + "\n" + std::to_string(vertices) + "\n" +
                std::to_string(faces) + "\n" + std::to_string(texCoords) + "\n";
        for (int v = 0; v < vertices; ++v) {
            // Every vertex line holds a " -" and a ".25", which the cases find with InMesh to
            // break a line or a number.
            std::snprintf(line, sizeof line, "%d.%06d -%d.25 %d\n", v % 500,
                          (v * 7919 + m) % 999999, v % 71, m);
            text += line;
        }
        for (int f = 0; f < faces; ++f) {
            // Corners are taken modulo the vertex count, so every face stays in range.
            std::snprintf(line, sizeof line, "%d %d %d\n", f % vertices, (f + 1) % vertices,
                          (f * 31 + m) % vertices);
            text += line;
        }
        for (int t = 0; t < texCoords; ++t) {
            std::snprintf(line, sizeof line, "0.%04d %d.5\n", (t * 13) % 10000, t % 2);
            text += line;
        }
        for (int f = 0; f < faces; ++f) {
            // Texture corners are taken modulo the texture coordinate count, here 9000.
            std::snprintf(line, sizeof line, "%d %d %d\n", (f * 3) % texCoords,
                          (f * 3 + 1) % texCoords, (f * 3 + 2) % texCoords);
            text += line;
        }
        for (int k = 0; k < 3; ++k)
            text += std::to_string(k) + " " + std::to_string(m) + " 1.5\n0 0 0.6 0.8\n";
    }
    return text;
}

// The byte offset of the first occurrence of `what` after the start of mesh `m`'s name.
size_t InMesh(const std::string& text, int m, const std::string& what) {
    // The line feed after the name keeps "part1" from matching "part10"; the search for `what`
    // begins at the name's first character.
    const size_t mesh = text.find("\npart" + std::to_string(m) + "\n");
    return text.find(what, mesh + 1);
}

} // namespace

TEST(TextImport, TwoThreadsMakeTheModelAndTheErrorOfOne) {
    const std::string good = LargeText(7);
    // The text must be larger than 4 MiB so the import can consider splitting it.
    ASSERT_GT(good.size(), size_t{4} << 20);
    struct Case {
        const char* Name;
        std::function<void(std::string&)> Change;
        bool Split; // whether the text is laid out for two threads
    };
    const std::vector<Case> cases = {
        {"as written", [](std::string&) {}, true},
        {"no line feed at the end", [](std::string& t) { t.pop_back(); }, true},
        {"text after the last mesh", [](std::string& t) { t += "extra\n1 2 3\n"; }, true},
        {"a vertex over two lines", [](std::string& t) { t.replace(InMesh(t, 3, " -"), 1, "\n"); },
         false},
        {"a blank line between meshes",
         [](std::string& t) { t.insert(InMesh(t, 2, "part2"), "\n"); }, false},
        {"a value that is not a number",
         [](std::string& t) { t.replace(InMesh(t, 4, ".25"), 1, ","); }, false},
        {"a corner past the vertices",
         [](std::string& t) { t.replace(InMesh(t, 5, "\n12000\n"), 7, "\n12000\n9999999 "); },
         false},
        {"byte 26 inside a mesh", [](std::string& t) { t[InMesh(t, 1, ".25")] = 26; }, false},
        // Lines are counted only up to where the last thread begins; what
        // follows is read by values, as on one thread, and reads as zeros.
        {"cut short in the last mesh", [](std::string& t) { t.resize(t.size() - 5000); }, true},
        {"a count past the budget",
         [](std::string& t) { t.replace(InMesh(t, 3, "\n9000\n"), 6, "\n999999999\n"); }, false},
    };
    // The setting goes back to what it was, however the test ends.
    struct KeepThreads {
        // The destructor puts TextImportThreads back even when an ASSERT ends the test early.
        int32_t Saved = TextImportThreads;
        ~KeepThreads() { TextImportThreads = Saved; }
    } keep;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string text = good;
        c.Change(text);
        TModel one, two;
        TextImportThreads = 1;
        // The same text is parsed alone and with two threads, and the two results must agree,
        // model bits or error text.
        const std::optional<ModelFileError> alone = ParseTextModel(one, text, "big.oxm");
        TextImportThreads = 2;
        const std::optional<ModelFileError> shared = ParseTextModel(two, text, "big.oxm");
        // Cases that break the record-per-line layout before the last share's start must fall back
        // to one thread.
        EXPECT_EQ(TextImportThreadsUsed, c.Split ? 2 : 1);
        ASSERT_EQ(alone.has_value(), shared.has_value());
        if (alone) {
            EXPECT_EQ(alone->Describe(), shared->Describe());
            // On a failure the model must be emptied just as on one thread.
            ExpectEmpty(two);
        } else {
            EXPECT_TRUE(two.Loaded);
            ExpectSameModelBits(one, two);
        }
    }
}

namespace {

// The offset of mesh m's name line in a LargeText.
size_t MeshStart(const std::string& text, int m) {
    // Plus one skips the line feed, giving the offset of the 'p' of the name.
    return text.find("\npart" + std::to_string(m) + "\n") + 1;
}

// Text after the last mesh (which the import ignores) that makes the whole
// text `size` bytes long; text is at most that long.
void PadTo(std::string& text, size_t size) {
    // The assertion keeps at least two 'x' bytes before the final line feed; as an ASSERT in a
    // void function it only leaves PadTo.
    ASSERT_LT(text.size() + 2, size);
    // The result is exactly `size` bytes: size - text.size() - 1 'x' bytes and one line feed.
    text += std::string(size - text.size() - 1, 'x') + "\n";
}

} // namespace

// Where the threads' shares begin: the mesh start nearest to each share of
// the bytes. Whatever the split, the model and the error are those of one
// thread, on two threads and on three.
TEST(TextImport, EveryWayOfSharingOutMakesTheModelAndTheErrorOfOneThread) {
    struct Case {
        const char* Name;
        std::function<std::string()> Make;
        bool Split; // whether two threads share the parse
    };
    const std::vector<Case> cases = {
        {"a mesh starting exactly at the middle",
         [] {
             std::string t = LargeText(7);
             // With the size at twice mesh 4's start S, the middle byte is S itself.
             PadTo(t, 2 * MeshStart(t, 4));
             return t;
         },
         true},
        {"a mesh starting one byte past the middle",
         [] {
             std::string t = LargeText(7);
             // A size of 2S - 2 puts the middle at S - 1, so mesh 4 begins one byte past it.
             PadTo(t, 2 * MeshStart(t, 4) - 2);
             return t;
         },
         true},
        {"a mesh starting one byte before the middle",
         [] {
             std::string t = LargeText(7);
             // A size of 2S + 2 puts the middle at S + 1, so mesh 4 begins one byte before it.
             PadTo(t, 2 * MeshStart(t, 4) + 2);
             return t;
         },
         true},
        {"carriage returns before every line feed",
         [] {
             std::string t;
             for (const char c : LargeText(7))
                 t += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return t;
         },
         true},
        {"carriage returns, and the last line without its line feed",
         [] {
             std::string t;
             for (const char c : LargeText(7))
                 t += c == '\n' ? std::string("\r\n") : std::string(1, c);
             // Drops the final line feed and leaves its carriage return as the last byte.
             t.pop_back();
             return t;
         },
         true},
        // The middle lies past the last mesh: the second begins nearer to it
        // than the text's end.
        {"two meshes, and the middle past both",
         [] { return LargeText(2) + std::string(size_t{3} << 20, '\n'); }, true},
        {"a vertex over two lines before the middle",
         [] {
             std::string t = LargeText(7);
             // A broken line in mesh 1, before the middle, keeps the parse on one thread.
             t.replace(InMesh(t, 1, " -"), 1, "\n");
             return t;
         },
         false},
        {"a vertex over two lines in the last share",
         [] {
             // The parse reads values, not lines: past the last share's
             // start it reads as on one thread.
             std::string t = LargeText(7);
             t.replace(InMesh(t, 6, " -"), 1, "\n");
             return t;
         },
         true},
        {"a count past the budget in the last share",
         [] {
             std::string t = LargeText(7);
             t.replace(InMesh(t, 6, "\n9000\n"), 6, "\n999999999\n");
             return t;
         },
         false},
        {"byte 26 right at the start of the last share's first mesh",
         [] {
             std::string t = LargeText(8);
             // MeshStart - 1 is the line feed that ends the line before mesh 4's name; byte 26
             // takes its place.
             t[MeshStart(t, 4) - 1] = 26;
             return t;
         },
         false},
    };
    struct KeepThreads {
        int32_t Saved = TextImportThreads;
        ~KeepThreads() { TextImportThreads = Saved; }
    } keep;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string text = c.Make();
        ASSERT_GT(text.size(), size_t{4} << 20);
        TModel one;
        TextImportThreads = 1;
        const std::optional<ModelFileError> alone = ParseTextModel(one, text, "big.oxm");
        // Both thread counts must reproduce the one-thread result; the number of threads used is
        // checked only for two.
        for (const int32_t threads : {2, 3}) {
            SCOPED_TRACE(threads);
            TModel shared;
            TextImportThreads = threads;
            const std::optional<ModelFileError> error = ParseTextModel(shared, text, "big.oxm");
            if (threads == 2) {
                EXPECT_EQ(TextImportThreadsUsed, c.Split ? 2 : 1);
            }
            ASSERT_EQ(alone.has_value(), error.has_value());
            if (alone) {
                EXPECT_EQ(alone->Describe(), error->Describe());
                ExpectEmpty(shared);
            } else {
                EXPECT_TRUE(shared.Loaded);
                ExpectSameModelBits(one, shared);
            }
        }
    }
}

// A large file is mapped and given back as the parse moves on; the model and
// the error (whose line is counted over pages given back) are those of the
// same text parsed in memory on one thread.
TEST(TextImport, AMappedFileGivenBackAsItIsParsedReadsAsItsTextOnOneThread) {
    TScratchDir scratch(::testing::TempDir(), "give-back");
    ASSERT_FALSE(scratch.Path().empty());
    struct Case {
        const char* Name;
        std::function<void(std::string&)> Change;
    };
    const std::vector<Case> cases = {
        {"as written", [](std::string&) {}},
        {"a value that is not a number in the last mesh",
         [](std::string& t) { t.replace(InMesh(t, 6, ".25"), 1, ","); }},
        {"a vertex over two lines", [](std::string& t) { t.replace(InMesh(t, 2, " -"), 1, "\n"); }},
        {"no line feed at the end", [](std::string& t) { t.pop_back(); }},
    };
    struct KeepThreads {
        int32_t Saved = TextImportThreads;
        ~KeepThreads() { TextImportThreads = Saved; }
    } keep;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string text = LargeText(7);
        c.Change(text);
        // The file is rewritten at the same path for each case.
        const std::string path = scratch.File("big.oxm");
        std::ofstream(path, std::ios::binary) << text;
        TModel inMemory;
        TextImportThreads = 1;
        // The in-memory parse is given the file's path as its name, so the two Describe texts can
        // match.
        const std::optional<ModelFileError> expected = ParseTextModel(inMemory, text, path);
        for (const int32_t threads : {1, 2}) {
            SCOPED_TRACE(threads);
            TextImportThreads = threads;
            TModel fromFile;
            // An empty loader: no texture is asked for here.
            const std::optional<ModelFileError> error = ImportModelFile(fromFile, path, {});
            ASSERT_EQ(expected.has_value(), error.has_value());
            if (expected) {
                EXPECT_EQ(expected->Describe(), error->Describe());
            } else {
                // A good read from the file must give the same model bits as the one-thread parse
                // in memory.
                ExpectSameModelBits(inMemory, fromFile);
            }
        }
    }
}
