// ostrel validate: the checks of ModelValidation called directly, and
// the command run as a separate process on real files.
#include "ModelValidation.h"

#include "BinaryModelWriter.h"
#include "MeshNames.h"
#include "TextModelImport.h"
#include "jpeg_writer.h"
#include "json_reader.h"

#include "file_test.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ---- running the tool

// Runs ostrel with the given argument string (already quoted for the shell).
ToolRun Ostrel(const std::string& args) {
    return RunTool(OSTREL_EXE, args);
}

// ---- fixtures

// A scratch folder per test and per process, removed afterwards.
class ValidateFiles : public TFileTest {
  protected:
    ValidateFiles() : TFileTest("validate") {}

    void WriteTexture(const std::string& name, int width, int height) {
        TTestImage image(width, height, 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.Set(x, y, uint8_t(x * 3), uint8_t(y * 5), 128);
        std::string error;
        ASSERT_TRUE(WriteJpegToFile(Path(name), image, TJpegWriteOptions{}, &error)) << error;
    }
};

// Text from lines, each ended by a line feed: line n of the file is lines[n - 1].
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\n";
    return text;
}

// One triangle, every vertex used, a unit rotation: nothing to report.
const std::string CleanBox = Lines({"1", "1", "Box", "3", "1", "3", "0 0 0", "1 0 0", "0 1 0",
                                    "0 1 2", "0 0", "1 0", "0 1", "0 1 2", "0 0 0", "0 0 0 1"});

// text with each line feed replaced by `end`.
std::string WithLineEnds(const std::string& text, const std::string& end) {
    std::string out;
    for (const char c : text)
        out += c == '\n' ? end : std::string(1, c);
    return out;
}

enum class Texture { Good, Missing, Garbage, Odd100x64, Odd64x48 };

// What a finding must say: its code, mesh, element index and line (-1, -1
// and 0 when the finding has none).
struct Expect {
    const char* Code;
    int32_t Mesh = -1;
    int64_t Index = -1;
    int64_t Line = 0;
};

struct ValidationCase {
    const char* Name;
    std::string Model;
    Texture Tex;
    std::vector<Expect> Errors, Warnings;
    int ExitFailOnError, ExitFailOnWarning;
};

const std::vector<ValidationCase>& ValidationTable() {
    static const std::vector<ValidationCase> table = {
        {"clean", CleanBox, Texture::Good, {}, {}, 0, 0},
        // An import failure is the only finding, even with the texture missing.
        {"not_a_number",
         "1\n0\nm\n1\n0\n0\n1,5 0 0\n",
         Texture::Missing,
         {{"import-failed", -1, -1, 7}},
         {},
         1,
         1},
        {"face_out_of_range",
         Lines({"1", "0", "m", "1", "1", "0", "0 0 0", "0 0 5"}),
         Texture::Good,
         {{"import-failed", -1, -1, 8}},
         {},
         1,
         1},
        // Overflowing reals read as infinities; a non-finite vertex keeps its
        // faces out of the area test, a non-finite position hides the rotation.
        {"non_finite",
         Lines({"1", "2", "Bad", "3", "1", "3", "0 0 0", "1 1e39 0", "0 1 0", "0 1 2", "0 0",
                "1 -1e39", "0 1", "0 1 2", "0 0 1e40", "0 0 0 5", "0 0 0", "0 0 1e39 1"}),
         Texture::Good,
         {{"non-finite-value", 0, 1, 8},
          {"non-finite-value", 0, 1, 12},
          {"non-finite-value", 0, 0, 15},
          {"non-finite-value", 0, 1, 18}},
         {},
         1,
         1},
        // Faces 1 and 2 are rotations of face 0; face 3 is face 0 reversed
        // (a back face, not a duplicate); face 4 is collinear; face 5 names
        // vertex 1 twice; vertex 4 is used by none.
        {"geometry",
         Lines({"1",     "0",     "Geo",   "5",     "6",     "1",     "0 0 0", "1 0 0",
                "0 1 0", "2 0 0", "5 5 5", "0 1 2", "1 2 0", "2 0 1", "0 2 1", "0 1 3",
                "1 1 2", "0 0",   "0 0 0", "0 0 0", "0 0 0", "0 0 0", "0 0 0", "0 0 0"}),
         Texture::Good,
         {},
         {{"unused-vertex", 0, 4, 11},
          {"duplicate-face", 0, 1, 13},
          {"duplicate-face", 0, 2, 14},
          {"degenerate-triangle", 0, 4, 16},
          {"degenerate-triangle", 0, 5, 17}},
         0,
         1},
        // Names are compared as the game sees them: cut to 8, lower-cased.
        // Rotation lengths 1.0011 and 1.0009 fall either side of the limit.
        {"names_and_rotations",
         Lines({"3",
                "1",
                "Ship_Hull_01",
                "0",
                "0",
                "0",
                "0 0 0",
                "0 0 0 1.0011",
                "ship_hull_02",
                "0",
                "0",
                "0",
                "0 0 0",
                "0.6 0 0 0.8",
                "Ship_Hux",
                "0",
                "0",
                "0",
                "0 0 0",
                "0 0 0 1.0009"}),
         Texture::Good,
         {},
         {{"unnormalised-rotation", 0, 0, 8}, {"name-collision", 1, -1, 9}},
         0,
         1},
        // Names outside printable ASCII: UTF-8 (a scene converted before its
        // names were folded), a control byte; an ASCII name between them.
        {"names_outside_ascii",
         Lines({"3",   "1", "Caf\xC3\xA9", "0",      "0",     "0",       "0 0 0",        "0 0 0 1",
                "Lid", "0", "0",           "0",      "0 0 0", "0 0 0 1", "\xD0\x9A\x7F", "0",
                "0",   "0", "0 0 0",       "0 0 0 1"}),
         Texture::Good,
         {},
         {{"name-not-ascii", 0, -1, 3}, {"name-not-ascii", 2, -1, 15}},
         0,
         1},
        // Lines ended by carriage returns alone: all after the mesh count is one
        // skipped line, so two meshes of blank names (on line 1, the only one).
        {"carriage_returns_only",
         WithLineEnds(CleanBox, "\r"),
         Texture::Good,
         {},
         {{"carriage-return-line-ends"}},
         0,
         1},
        {"carriage_returns_only_two_meshes",
         "2\r0\rA\r0\r0\r0\rB\r0\r0\r0\r",
         Texture::Good,
         {},
         {{"carriage-return-line-ends"}, {"name-collision", 1, -1, 1}},
         0,
         1},
        {"carriage_returns_up_to_byte_26",
         "0\r0\r\x1A\n\n",
         Texture::Good,
         {},
         {{"carriage-return-line-ends"}},
         0,
         1},
        {"carriage_returns_and_line_feeds",
         WithLineEnds(CleanBox, "\r\n"),
         Texture::Good,
         {},
         {},
         0,
         0},
        {"texture_missing", CleanBox, Texture::Missing, {}, {{"texture-missing"}}, 0, 1},
        {"texture_garbage", CleanBox, Texture::Garbage, {}, {{"texture-undecodable"}}, 0, 1},
        {"texture_100x64", CleanBox, Texture::Odd100x64, {}, {{"texture-not-power-of-two"}}, 0, 1},
        {"texture_64x48", CleanBox, Texture::Odd64x48, {}, {{"texture-not-power-of-two"}}, 0, 1},
    };
    return table;
}

void ExpectFindings(const std::vector<Finding>& findings, FindingLevel level,
                    const std::vector<Expect>& expected, const std::string& label) {
    std::vector<const Finding*> got;
    for (const Finding& f : findings)
        if (f.Level == level) got.push_back(&f);
    ASSERT_EQ(got.size(), expected.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
        const Finding& f = *got[i];
        const Expect& e = expected[i];
        const std::string where =
            label + " #" + std::to_string(i) + " (" + f.Code + ": " + f.Message + ")";
        EXPECT_EQ(f.Code, e.Code) << where;
        EXPECT_EQ(f.Mesh, e.Mesh) << where;
        EXPECT_EQ(f.Index, e.Index) << where;
        EXPECT_EQ(f.Line, e.Line) << where;
        EXPECT_EQ(f.Count, 1) << where;
        EXPECT_FALSE(f.Message.empty()) << where;
    }
}

class ValidationTableTest : public ValidateFiles {
  protected:
    // Writes each case as NAME.oxm with its texture; returns the model paths.
    std::vector<std::string> WriteCases() {
        std::vector<std::string> paths;
        for (const ValidationCase& c : ValidationTable()) {
            const std::string name = c.Name;
            paths.push_back(Write(name + ".oxm", c.Model));
            switch (c.Tex) {
            case Texture::Good:
                WriteTexture(name + ".jpg", 64, 32);
                break;
            case Texture::Missing:
                break;
            case Texture::Garbage:
                Write(name + ".jpg", "not a jpeg");
                break;
            case Texture::Odd100x64:
                WriteTexture(name + ".jpg", 100, 64);
                break;
            case Texture::Odd64x48:
                WriteTexture(name + ".jpg", 64, 48);
                break;
            }
        }
        return paths;
    }
};

} // namespace

TEST_F(ValidationTableTest, FindingsOfEachModel) {
    const std::vector<std::string> paths = WriteCases();
    for (size_t i = 0; i < paths.size(); ++i) {
        const ValidationCase& c = ValidationTable()[i];
        const FileReport report = ValidateModelFile(paths[i]);
        EXPECT_EQ(report.Format, ModelFormat::Text) << c.Name;
        EXPECT_EQ(report.Imported,
                  c.Errors.empty() || c.Errors[0].Code != std::string("import-failed"))
            << c.Name;
        ExpectFindings(report.Findings, FindingLevel::Error, c.Errors, c.Name);
        ExpectFindings(report.Findings, FindingLevel::Warning, c.Warnings, c.Name);
        // Errors come before warnings.
        bool warningSeen = false;
        for (const Finding& f : report.Findings) {
            EXPECT_FALSE(warningSeen && f.Level == FindingLevel::Error) << c.Name;
            warningSeen |= f.Level == FindingLevel::Warning;
        }
        EXPECT_EQ(report.Errors(), static_cast<int64_t>(c.Errors.size())) << c.Name;
        EXPECT_EQ(report.Warnings(), static_cast<int64_t>(c.Warnings.size())) << c.Name;
        EXPECT_EQ(report.Reaches(FindingLevel::Error), c.ExitFailOnError == 1) << c.Name;
        EXPECT_EQ(report.Reaches(FindingLevel::Warning), c.ExitFailOnWarning == 1) << c.Name;
    }
}

TEST_F(ValidationTableTest, ExitCodesAndSummaryOfTheCommand) {
    const std::vector<std::string> paths = WriteCases();
    std::string all;
    int64_t errors = 0, warnings = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
        const ValidationCase& c = ValidationTable()[i];
        const std::string file = "'" + paths[i] + "'";
        const std::string summary = "1 files, " + std::to_string(c.Errors.size()) + " errors, " +
                                    std::to_string(c.Warnings.size()) + " warnings\n";
        const ToolRun byDefault = Ostrel("validate " + file);
        EXPECT_EQ(byDefault.Exit, c.ExitFailOnError) << c.Name << "\n" << byDefault.Out;
        EXPECT_TRUE(byDefault.Out.ends_with(summary)) << c.Name << "\n" << byDefault.Out;
        EXPECT_EQ(byDefault.Err, "") << c.Name;
        for (const Expect& e : c.Errors)
            EXPECT_TRUE(Contains(byDefault.Out, std::string("error    ")) &&
                        Contains(byDefault.Out, std::string("[") + e.Code + "]"))
                << c.Name << "\n"
                << byDefault.Out;
        for (const Expect& e : c.Warnings)
            EXPECT_TRUE(Contains(byDefault.Out, std::string("warning  ")) &&
                        Contains(byDefault.Out, std::string("[") + e.Code + "]"))
                << c.Name << "\n"
                << byDefault.Out;

        EXPECT_EQ(Ostrel("validate --fail-on warning " + file).Exit, c.ExitFailOnWarning) << c.Name;
        EXPECT_EQ(Ostrel("validate " + file + " --fail-on=error").Exit, c.ExitFailOnError)
            << c.Name;
        all += " " + file;
        errors += static_cast<int64_t>(c.Errors.size());
        warnings += static_cast<int64_t>(c.Warnings.size());
    }
    // All at once: one block per file, the totals, and a failure when any file fails.
    const ToolRun run = Ostrel("validate" + all);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(run.Out.ends_with(std::to_string(paths.size()) + " files, " +
                                  std::to_string(errors) + " errors, " + std::to_string(warnings) +
                                  " warnings\n"))
        << run.Out;
    for (const std::string& path : paths)
        EXPECT_TRUE(Contains(run.Out, path + " (text model)\n")) << path;
}

TEST_F(ValidateFiles, HumanOutputOfASmallModel) {
    Write("two.oxm",
          Lines({"2",     "1",     "Ship_Hull_01", "4",        "2",       "3",         "0 0 0",
                 "2 0 0", "0 4 0", "9 9 9",        "0 1 2",    "1 2 0",   "0 0",       "1 0",
                 "0.5 2", "0 1 2", "0 1 2",        "10 20 30", "0 0 0 1", "SHIP_hull", "0",
                 "0",     "0",     "1 1 1",        "0 0 0 1"}));
    WriteTexture("two.jpg", 64, 32);
    const ToolRun run = Ostrel("validate " + Quoted("two.oxm"));
    EXPECT_EQ(run.Exit, 0) << run.Err;
    const std::string mesh0 = "mesh 0 'Ship_Hul'", mesh1 = "mesh 1 'SHIP_hul'";
    EXPECT_EQ(run.Out,
              Path("two.oxm") + " (text model)\n" + //
                  "  warning  " + mesh0 + ", line 10, vertex 3: no face uses it [unused-vertex]\n" +
                  "  warning  " + mesh0 +
                  ", line 12, face 1: repeats face 0 (corners 1 2 0) [duplicate-face]\n" +
                  "  warning  " + mesh1 +
                  ", line 20: known to the game as 'ship_hul', like mesh 0 'Ship_Hul' "
                  "[name-collision]\n" +
                  "  facts    2 meshes, 1 frames, 4 vertices, 2 faces, 3 texture coordinates (1 "
                  "outside 0..1)\n" +
                  "  texture  " + Path("two.jpg") + ", 64 x 32\n" +
                  "  bounds   10 20 30 .. 19 29 39 at frame 0\n" + "  " + mesh0 +
                  ": 4 vertices, 2 faces, 3 texture coordinates (1 outside 0..1); bounds 0 0 0 .. "
                  "9 9 9; at frame 0 10 20 30 .. 19 29 39\n" +
                  "  " + mesh1 +
                  ": 0 vertices, 0 faces, 0 texture coordinates (0 outside 0..1); bounds none; at "
                  "frame 0 none\n" +
                  "1 files, 0 errors, 3 warnings\n");
}

TEST(ValidateSample, TheCrateHasNoFindings) {
    const FileReport report = ValidateModelFile(std::string(OSTREL_SAMPLES) + "/crate.oxm");
    ASSERT_TRUE(report.Imported);
    EXPECT_TRUE(report.Findings.empty())
        << report.Findings[0].Code << ": " << report.Findings[0].Message;
    EXPECT_EQ(report.Facts.MeshCount, 4);
    EXPECT_EQ(report.Facts.FrameCount, 20);
    EXPECT_EQ(report.Facts.Faces, 384);
    EXPECT_EQ(report.Facts.Vertices, 768);
    EXPECT_EQ(report.Facts.Texture.Width, 256);
    // The crate stands on the ground plane, front towards +Z (samples/README.md).
    EXPECT_EQ(report.Facts.Frame0Bounds.Min.Y, 0.0f);
}

TEST(ValidateModelChecks, FactsCountsAndPosedBounds) {
    TModel model;
    model.MeshCount = 2;
    model.FrameCount = 1;
    model.Meshes.resize(2);
    TMesh& arm = model.Meshes[0];
    arm.Name = "arm     ";
    arm.Vertices = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    arm.Faces = {{0, 1, 2}};
    arm.TexCoords = {{0, 0}, {1, 1}, {1.5f, 0}, {0, -0.1f}};
    arm.TexFaces = {{0, 1, 2}};
    // A quarter turn about Z, then a move: (x, y, z) -> (10 - y, 20 + x, 30 + z).
    const float half = std::sqrt(0.5f);
    arm.Frames = {{{10, 20, 30}, {0, 0, half, half}}};
    TMesh& leg = model.Meshes[1];
    leg.Name = "leg     ";
    leg.Vertices = {{-1, -1, -1}, {1, 1, 1}, {1, -1, 0}};
    leg.Faces = {{0, 1, 2}};
    leg.TexCoords = {{0.5f, 0.5f}};
    leg.TexFaces = {{0, 0, 0}};
    leg.Frames = {{{0, 0, 0}, {0, 0, 0, 1}}};
    for (TMesh& mesh : model.Meshes) {
        mesh.VertexCount = static_cast<int32_t>(mesh.Vertices.size());
        mesh.FaceCount = static_cast<int32_t>(mesh.Faces.size());
        mesh.TexCoordCount = static_cast<int32_t>(mesh.TexCoords.size());
    }

    std::vector<Finding> findings;
    ModelFacts facts;
    ValidateModel(model, ModelFormat::Binary, {}, findings, facts);
    EXPECT_TRUE(findings.empty()) << findings[0].Code;
    EXPECT_EQ(facts.MeshCount, 2);
    EXPECT_EQ(facts.Vertices, 6);
    EXPECT_EQ(facts.Faces, 2);
    EXPECT_EQ(facts.TexCoords, 5);
    EXPECT_EQ(facts.TexCoordsOutside, 2);
    ASSERT_EQ(facts.Meshes.size(), 2u);
    EXPECT_EQ(facts.Meshes[0].TexCoordsOutside, 2);
    EXPECT_EQ(facts.Meshes[1].TexCoordsOutside, 0);

    const auto expectBox = [](const BoundingBox& box, TVec3 min, TVec3 max, const char* what) {
        ASSERT_FALSE(box.Empty) << what;
        EXPECT_NEAR(box.Min.X, min.X, 1e-5) << what;
        EXPECT_NEAR(box.Min.Y, min.Y, 1e-5) << what;
        EXPECT_NEAR(box.Min.Z, min.Z, 1e-5) << what;
        EXPECT_NEAR(box.Max.X, max.X, 1e-5) << what;
        EXPECT_NEAR(box.Max.Y, max.Y, 1e-5) << what;
        EXPECT_NEAR(box.Max.Z, max.Z, 1e-5) << what;
    };
    expectBox(facts.Meshes[0].Bounds, {0, 0, 0}, {1, 2, 3}, "arm");
    // The posed corners: (10, 21, 30), (8, 20, 30), (10, 20, 33).
    expectBox(facts.Meshes[0].Frame0Bounds, {8, 20, 30}, {10, 21, 33}, "arm posed");
    expectBox(facts.Meshes[1].Frame0Bounds, {-1, -1, -1}, {1, 1, 1}, "leg posed");
    expectBox(facts.Frame0Bounds, {-1, -1, -1}, {10, 21, 33}, "model");

    // Without frames the meshes stand as stored.
    model.FrameCount = 0;
    for (TMesh& mesh : model.Meshes)
        mesh.Frames.clear();
    ModelFacts unposed;
    findings.clear();
    ValidateModel(model, ModelFormat::Binary, {}, findings, unposed);
    expectBox(unposed.Meshes[0].Frame0Bounds, {0, 0, 0}, {1, 2, 3}, "arm unposed");
    expectBox(unposed.Frame0Bounds, {-1, -1, -1}, {1, 2, 3}, "model unposed");
}

TEST(MeshRenames, StayUniqueAsTheGameKnowsTheNames) {
    TModel model;
    const std::string text = Lines({"3",     "1",       "body",
                                    "0",     "0",       "0",
                                    "0 0 0", "0 0 0 1", "wheel_front_left",
                                    "0",     "0",       "0",
                                    "0 0 0", "0 0 0 1", "Hull",
                                    "0",     "0",       "0",
                                    "0 0 0", "0 0 0 1"});
    ASSERT_FALSE(ParseTextModel(model, text, "car.oxm"));
    struct TCase {
        int32_t Mesh;
        std::string Name;
        std::string Problem; // empty: accepted
    };
    const TCase cases[] = {
        // The names without the blanks that pad them.
        {0, "hull", "'hull' is known to the game as 'hull', like mesh 2 'Hull'"},
        {0, "HULL", "'HULL' is known to the game as 'hull', like mesh 2 'Hull'"},
        // Cut to 8 before the comparison.
        {0, "Wheel_Front_Right",
         "'Wheel_Front_Right' is known to the game as 'wheel_fr', like mesh 1 'wheel_fr'"},
        {1, "body    extra", "'body    extra' is known to the game as 'body', like mesh 0 'body'"},
        // A mesh may keep its own game name in another spelling.
        {1, "WHEEL_FR", ""},
        {2, "hull", ""},
        {0, "body", ""},
        {0, "car body", ""},
        {0, "bodywork_left", ""},
        {0, " x", ""},
        {0, "", "a mesh name needs a character other than a blank"},
        {0, "   ", "a mesh name needs a character other than a blank"},
        {0, "tab\there", "'tab\there' holds a character outside printable ASCII"},
        {0, "caf\xC3\xA9", "'caf\xC3\xA9' holds a character outside printable ASCII"},
        {0, "del\x7F", "'del\x7F' holds a character outside printable ASCII"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("mesh " + std::to_string(c.Mesh) + " to '" + c.Name + "'");
        EXPECT_EQ(MeshRenameProblem(model, c.Mesh, c.Name), c.Problem);
    }
    EXPECT_EQ(StoredMeshName("wheel_front_left"), "wheel_fr");
    EXPECT_EQ(StoredMeshName("ab"), "ab      ");
    EXPECT_EQ(GameMeshName("AB"), "ab      ");
    EXPECT_EQ(GameMeshName("Wheel_Front"), "wheel_fr");
}

TEST(ValidateModelChecks, LongListsAreFolded) {
    TModel model;
    model.MeshCount = 1;
    model.Meshes.resize(1);
    TMesh& mesh = model.Meshes[0];
    mesh.Name = "many    ";
    for (int i = 0; i < 7; ++i)
        mesh.Vertices.push_back({float(i), 0, 0});
    mesh.VertexCount = 7;

    std::vector<Finding> findings;
    ModelFacts facts;
    ValidateModel(model, ModelFormat::Text, ValidationOptions{2}, findings, facts);
    ASSERT_EQ(findings.size(), 3u);
    EXPECT_EQ(findings[0].Index, 0);
    EXPECT_EQ(findings[1].Index, 1);
    EXPECT_EQ(findings[2].Code, "unused-vertex");
    EXPECT_EQ(findings[2].Count, 5);
    EXPECT_EQ(findings[2].Mesh, -1);
    EXPECT_FALSE(findings[2].InRecord);

    findings.clear();
    ValidateModel(model, ModelFormat::Text, ValidationOptions{0}, findings, facts);
    EXPECT_EQ(findings.size(), 7u);
}

// Many faces over few vertices: duplicates in every rotation, reversed faces
// among them, compared with a plain ordered map of each face's rotations.
TEST(ValidateModelChecks, DuplicateFacesAgreeWithAPlainSearch) {
    TModel model;
    model.MeshCount = 1;
    model.Meshes.resize(1);
    TMesh& mesh = model.Meshes[0];
    mesh.Name = "dups    ";
    for (int i = 0; i < 12; ++i)
        mesh.Vertices.push_back({float(i), float(i * i), float(i % 3)});
    uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        return static_cast<uint16_t>((state >> 16) % 12);
    };
    for (int i = 0; i < 4000; ++i)
        mesh.Faces.push_back({next(), next(), next()});
    mesh.VertexCount = 12;
    mesh.FaceCount = 4000;

    std::map<std::array<uint16_t, 3>, int64_t> firstOf;
    std::vector<std::pair<int64_t, int64_t>> expected; // face, the face it repeats
    for (size_t i = 0; i < mesh.Faces.size(); ++i) {
        const TFace& f = mesh.Faces[i];
        const std::array<uint16_t, 3> key = std::min({std::array<uint16_t, 3>{f.A, f.B, f.C},
                                                      std::array<uint16_t, 3>{f.B, f.C, f.A},
                                                      std::array<uint16_t, 3>{f.C, f.A, f.B}});
        const auto [at, fresh] = firstOf.try_emplace(key, static_cast<int64_t>(i));
        if (!fresh) expected.emplace_back(static_cast<int64_t>(i), at->second);
    }
    ASSERT_GT(expected.size(), 2000u);
    // 584 cyclic classes of triples of 12 indices exist, 364 if reversed
    // orders were one: the sample must hold faces that only reversal tells apart.
    ASSERT_GT(firstOf.size(), 400u);

    std::vector<Finding> findings;
    ModelFacts facts;
    ValidateModel(model, ModelFormat::Binary, ValidationOptions{0}, findings, facts);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (const Finding& f : findings) {
        if (f.Code != "duplicate-face") continue;
        const size_t at = f.Message.find("repeats face ");
        ASSERT_NE(at, std::string::npos) << f.Message;
        got.emplace_back(f.Index, std::stoll(f.Message.substr(at + 13)));
    }
    EXPECT_EQ(got, expected);
}

TEST_F(ValidateFiles, BinaryModelsGiveElementsWithoutLines) {
    TModel model;
    model.MeshCount = 1;
    model.FrameCount = 1;
    model.Meshes.resize(1);
    TMesh& mesh = model.Meshes[0];
    mesh.Name = "Hull    ";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    mesh.Vertices = {{0, 0, 0}, {1, nan, 0}, {0, 1, 0}};
    mesh.Faces = {{0, 1, 2}};
    mesh.TexCoords = {{0, 0}};
    mesh.TexFaces = {{0, 0, 0}};
    mesh.Frames = {{{0, 0, 0}, {0, 0, 0, nan}}};
    mesh.VertexCount = 3;
    mesh.FaceCount = 1;
    mesh.TexCoordCount = 1;
    ASSERT_FALSE(SaveModelFile(model, Path("hull.pmf")));
    WriteTexture("hull.jpg", 16, 16);

    const FileReport report = ValidateModelFile(Path("hull.pmf"));
    EXPECT_EQ(report.Format, ModelFormat::Binary);
    ExpectFindings(report.Findings, FindingLevel::Error,
                   {{"non-finite-value", 0, 1, 0}, {"non-finite-value", 0, 0, 0}}, "binary");
    ASSERT_EQ(report.Findings.size(), 2u);
    EXPECT_EQ(report.Findings[0].Element, ElementKind::Vertex);
    EXPECT_EQ(report.Findings[0].MeshName, "hull    "); // the binary file holds it lower-cased
    EXPECT_EQ(report.Findings[1].Element, ElementKind::Frame);

    // A binary file the reader refuses: the byte, not a line.
    Write("short.pmf", std::string("PMF1\x0A\x01\x00\x00\x00", 9));
    const FileReport refused = ValidateModelFile(Path("short.pmf"));
    EXPECT_FALSE(refused.Imported);
    ASSERT_EQ(refused.Findings.size(), 1u);
    EXPECT_EQ(refused.Findings[0].Code, "import-failed");
    EXPECT_EQ(refused.Findings[0].Line, 0);
    EXPECT_GE(refused.Findings[0].Offset, 0);
}

namespace {

// A text model built value by value, remembering where each value stands and
// which record of the model it belongs to.
class TextBuilder {
  public:
    void Raw(const std::string& text) { text_ += text; }
    void Value(const std::string& text, TextValueQuery where) {
        values_.push_back({text_.size(), text.size(), where});
        text_ += text;
    }
    // Values of one record, each followed by its separator.
    void Record(int32_t mesh, TextSection section, int64_t record,
                std::initializer_list<std::pair<const char*, const char*>> values) {
        int32_t v = 0;
        for (const auto& [value, after] : values) {
            Value(value, TextValueQuery{mesh, section, record, v++});
            Raw(after);
        }
    }

    struct Placed {
        size_t Offset, Length;
        TextValueQuery Where;
    };
    const std::string& Text() const { return text_; }
    const std::vector<Placed>& Values() const { return values_; }

  private:
    std::string text_;
    std::vector<Placed> values_;
};

} // namespace

// The lines of findings come from the import's own reading of the text. The
// import also says which line a value stands on when that value is bad, so
// every value is spoilt in turn and the import's error line compared with the
// line it gives for the value.
TEST(ValidateTextLines, AgreeWithTheImportOnAnIrregularLayout) {
    using S = TextSection;
    TextBuilder b;
    b.Raw("2 meshes\r\n\n  2\t frames\n");
    // Mesh 0: values spread over lines, comments after records, CR LF ends,
    // blank lines between records, other control bytes as blanks.
    b.Raw("Hull_Main tail\r\n3\n2 faces\n\n3\n");
    b.Record(0, S::Vertex, 0, {{"1.5", "\n\n"}, {"-2", "\r\n"}, {"3e2", " comment\n"}});
    b.Record(0, S::Vertex, 1, {{"0", "\t"}, {"0", "\x0b"}, {"0", "\n"}});
    // A real of 64 characters and a digit right after it: two values.
    const std::string longReal = "0." + std::string(61, '0') + "1";
    b.Record(0, S::Vertex, 2, {{longReal.c_str(), ""}, {"7", " "}, {"4", "\n\n\n"}});
    b.Record(0, S::Face, 0, {{"0", " "}, {"1", "\n"}, {"2", " rest\r\n"}});
    b.Record(0, S::Face, 1, {{"$2", " "}, {"0x1", " "}, {"0", "\n"}});
    b.Record(0, S::TexCoord, 0, {{"0.25", "\n"}, {"0.5", "\n"}});
    b.Record(0, S::TexCoord, 1, {{"1", " "}, {"1", "\n"}});
    b.Record(0, S::TexCoord, 2, {{"0", " "}, {"0", "\n"}});
    b.Record(0, S::TexFace, 0, {{"0", " "}, {"1", " "}, {"2", "\n"}});
    b.Record(0, S::TexFace, 1, {{"2", "\n"}, {"1", "\n"}, {"0", "\n"}});
    for (int64_t f = 0; f < 2; ++f) {
        b.Record(0, S::FramePos, f, {{"1", " "}, {"2", "\n"}, {"3", "\n"}});
        b.Record(0, S::FrameRot, f, {{"0", " "}, {"0", " "}, {"0", "\n\n"}, {"1", " x\n"}});
    }
    // Mesh 1: one record per line, no faces.
    b.Raw("Second\n1\n0\n0\n");
    b.Record(1, S::Vertex, 0, {{"4", " "}, {"5", " "}, {"6", "\n"}});
    for (int64_t f = 0; f < 2; ++f) {
        b.Record(1, S::FramePos, f, {{"0", " "}, {"0", " "}, {"0", "\n"}});
        b.Record(1, S::FrameRot, f, {{"0", " "}, {"0", " "}, {"0", " "}, {"1", "\n"}});
    }

    TModel model;
    ASSERT_FALSE(ParseTextModel(model, b.Text())) << b.Text();
    ASSERT_EQ(model.MeshCount, 2);
    ASSERT_EQ(model.Meshes[0].VertexCount, 3);
    EXPECT_EQ(model.Meshes[0].Vertices[2].Y, 7.0f); // the long real split as the import splits it

    std::vector<TextValueQuery> queries;
    for (const TextBuilder::Placed& value : b.Values())
        queries.push_back(value.Where);
    const std::vector<int64_t> lines = LocateTextValues(b.Text(), queries);
    ASSERT_EQ(lines.size(), queries.size());
    for (size_t i = 0; i < b.Values().size(); ++i) {
        const TextBuilder::Placed& value = b.Values()[i];
        std::string spoilt = b.Text();
        spoilt.replace(value.Offset, value.Length, std::string(value.Length, 'x'));
        TModel scratch;
        const std::optional<ModelFileError> error = ParseTextModel(scratch, spoilt);
        ASSERT_TRUE(error) << "value " << i;
        EXPECT_EQ(lines[i], error->Line) << "value " << i << ": " << error->Reason;
    }

    // Name lines, and values past the end of a text that ends early.
    const std::vector<int64_t> names =
        LocateTextValues(b.Text(), {{1, S::Name, 0, 0}, {0, S::Name, 0, 0}});
    EXPECT_EQ(names, (std::vector<int64_t>{38, 4}));
    const std::string early = "1\n1\nm\n2\n0\n0\n1 2 3\n";
    TModel shortModel;
    ASSERT_FALSE(ParseTextModel(shortModel, early));
    EXPECT_EQ(LocateTextValues(
                  early, {{0, S::Vertex, 0, 2}, {0, S::Vertex, 1, 0}, {0, S::FrameRot, 0, 3}}),
              (std::vector<int64_t>{7, 8, 8}));
    // Byte 26 ends the text wherever it stands, among blanks or in a skipped
    // rest of a line: what follows it is not read.
    for (const char* cut : {"1\n1\nm\n2\n0\n0\n1 2 \x1a\n3\n4 5 6\n0 0 0\n0 0 0 1\n",
                            "1\n1\nm\n2\n0\n0\n1 2 0 #\x1a\n3\n4 5 6\n0 0 0\n0 0 0 1\n"}) {
        ASSERT_FALSE(ParseTextModel(shortModel, cut));
        EXPECT_EQ(shortModel.Meshes[0].Vertices[1].X, 0.0f) << cut;
        EXPECT_EQ(LocateTextValues(
                      cut, {{0, S::Vertex, 0, 2}, {0, S::Vertex, 1, 0}, {0, S::FramePos, 0, 0}}),
                  (std::vector<int64_t>{7, 7, 7}))
            << cut;
    }
}

// A fault that validate reports stands on the line where the import, given a
// value it refuses in the same place, says its error stands: the two read the
// file one way. The model spreads records over lines, with CR LF ends and
// rests of lines to skip.
TEST_F(ValidateFiles, AFaultsLineIsTheLineOfTheImportsErrorInItsPlace) {
    // @ marks the value each case puts its own text in.
    const auto model = [](const std::string& where) {
        std::string text = "1\n2\ncrate\r\n3\n2 faces\n3\n"
                           "0 0 V0\n"            // vertex 0
                           "1\n\n 0 V1 junk\n"   // vertex 1, over three lines
                           "0 1 0\n"             // vertex 2
                           "F0\n1 2\r\n"         // face 0, its corners over two lines
                           "2 1 0\n"             // face 1
                           "0 0\n1 T1\n0 1\n"    // texture coordinates
                           "0 1 2\n2 1 0\n"      // texture faces
                           "0 0 P0\n0 0 0 1\n"   // frame 0: position, rotation
                           "0 0 0\n0\n0 R1 1\n"; // frame 1, its rotation over two lines
        for (const char* mark : {"V0", "V1", "F0", "T1", "P0", "R1"}) {
            const size_t at = text.find(mark);
            text.replace(at, 2, where == mark ? "@" : "0");
        }
        return text;
    };
    struct Case {
        const char* Where;
        const char* Fault;   // what validate reports, the import accepts
        const char* Refused; // what the import refuses in the same place
        const char* Code;
    };
    const Case cases[] = {
        {"V0", "1e999", "1e9x9", FindingCode::NonFiniteValue},
        {"V1", "-1e999", "-1e9x9", FindingCode::NonFiniteValue},
        {"T1", "1e999", "1x", FindingCode::NonFiniteValue},
        {"P0", "1e999", "1e9x9", FindingCode::NonFiniteValue},
        {"R1", "1e999", "z", FindingCode::NonFiniteValue},
        {"F0", "1", "one", FindingCode::DegenerateTriangle}, // face 0 becomes 1 1 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Where);
        std::string text = model(c.Where);
        const size_t at = text.find('@');
        ASSERT_NE(at, std::string::npos);
        std::string refused = text;
        refused.replace(at, 1, c.Refused);
        text.replace(at, 1, c.Fault);

        TModel scratch;
        const std::optional<ModelFileError> error =
            ImportModelFile(scratch, Write("refused.oxm", refused), TextureLoader{});
        ASSERT_TRUE(error) << refused;

        const FileReport report = ValidateModelFile(Write("fault.oxm", text));
        ASSERT_TRUE(report.Imported);
        const Finding* found = nullptr;
        for (const Finding& f : report.Findings)
            if (f.Code == c.Code) found = &f;
        ASSERT_NE(found, nullptr) << text;
        EXPECT_EQ(found->Line, error->Line) << error->Reason;
        EXPECT_GT(found->Line, 0);
    }
}

TEST_F(ValidateFiles, JsonOutputReadsBack) {
    // A quote, a backslash and a control byte in a mesh name; a duplicate
    // face; a texture coordinate outside 0..1.
    Write("odd.oxm",
          Lines({"1", "1", "B\"x\\\x01", "3", "2", "3", "0 0 0", "1 0 0", "0 1 0", "0 1 2", "2 0 1",
                 "0 0", "1 0", "0 1.5", "0 1 2", "0 1 2", "0 0 0", "0 0 0 1"}));
    WriteTexture("odd.jpg", 32, 16);
    Write("bad.oxm", "1\n0\nm\n-3\n");
    ASSERT_EQ(Ostrel("convert " + Quoted("odd.oxm") + " " + Quoted("odd2.pmf")).Exit, 0);

    const ToolRun run = Ostrel("validate --json " + Quoted("odd.oxm") + " " + Quoted("bad.oxm") +
                               " " + Quoted("odd2.pmf"));
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Err, "");
    ASSERT_TRUE(run.Out.ends_with("}\n")) << run.Out;
    const Json doc = ParseJson(run.Out);
    EXPECT_EQ(doc.Keys(), (std::vector<std::string>{"files", "summary"}));
    const Json& files = doc["files"];
    ASSERT_EQ(files.Items.size(), 3u);
    for (const Json& file : files.Items)
        EXPECT_EQ(file.Keys(), (std::vector<std::string>{"file", "format", "ok", "errors",
                                                         "warnings", "facts"}));

    const Json& odd = files[0];
    EXPECT_EQ(odd["file"].Str, Path("odd.oxm"));
    EXPECT_EQ(odd["format"].Str, "oxm");
    EXPECT_TRUE(odd["ok"].Boolean); // warnings only, and --fail-on is error
    EXPECT_TRUE(odd["errors"].Items.empty());
    // The control byte makes the name one outside printable ASCII.
    ASSERT_EQ(odd["warnings"].Items.size(), 2u);
    EXPECT_EQ(odd["warnings"][0]["code"].Str, "name-not-ascii");
    EXPECT_EQ(odd["warnings"][0]["line"].Int(), 3);
    const Json& duplicate = odd["warnings"][1];
    EXPECT_EQ(duplicate.Keys(), (std::vector<std::string>{"code", "message", "mesh", "meshIndex",
                                                          "element", "index", "line"}));
    EXPECT_EQ(duplicate["code"].Str, "duplicate-face");
    EXPECT_EQ(duplicate["mesh"].Str, std::string("B\"x\\\x01   "));
    EXPECT_EQ(duplicate["meshIndex"].Int(), 0);
    EXPECT_EQ(duplicate["element"].Str, "face");
    EXPECT_EQ(duplicate["index"].Int(), 1);
    EXPECT_EQ(duplicate["line"].Int(), 11);

    const Json& facts = odd["facts"];
    EXPECT_EQ(facts.Keys(),
              (std::vector<std::string>{"meshCount", "frameCount", "vertices", "faces", "texCoords",
                                        "texCoordsOutside", "frame0Bounds", "texture", "meshes"}));
    EXPECT_EQ(facts["meshCount"].Int(), 1);
    EXPECT_EQ(facts["frameCount"].Int(), 1);
    EXPECT_EQ(facts["vertices"].Int(), 3);
    EXPECT_EQ(facts["faces"].Int(), 2);
    EXPECT_EQ(facts["texCoords"].Int(), 3);
    EXPECT_EQ(facts["texCoordsOutside"].Int(), 1);
    EXPECT_EQ(facts["texture"]["file"].Str, Path("odd.jpg"));
    EXPECT_TRUE(facts["texture"]["decoded"].Boolean);
    EXPECT_EQ(facts["texture"]["width"].Int(), 32);
    EXPECT_EQ(facts["texture"]["height"].Int(), 16);
    const Json& box = facts["frame0Bounds"];
    ASSERT_EQ(box["min"].Items.size(), 3u);
    EXPECT_EQ(box["max"][0].Num, 1.0);
    EXPECT_EQ(box["max"][1].Num, 1.0);
    EXPECT_EQ(box["min"][2].Num, 0.0);
    ASSERT_EQ(facts["meshes"].Items.size(), 1u);
    const Json& mesh = facts["meshes"][0];
    EXPECT_EQ(mesh.Keys(),
              (std::vector<std::string>{"name", "vertices", "faces", "texCoords",
                                        "texCoordsOutside", "bounds", "frame0Bounds"}));
    EXPECT_EQ(mesh["texCoordsOutside"].Int(), 1);

    const Json& bad = files[1];
    EXPECT_FALSE(bad["ok"].Boolean);
    EXPECT_EQ(bad["facts"].Type, Json::Null);
    ASSERT_EQ(bad["errors"].Items.size(), 1u);
    EXPECT_EQ(bad["errors"][0]["code"].Str, "import-failed");
    EXPECT_EQ(bad["errors"][0]["message"].Str, "vertex count -3 is negative");
    EXPECT_EQ(bad["errors"][0]["line"].Int(), 4);
    EXPECT_TRUE(bad["warnings"].Items.empty());

    // The same model in binary: elements without lines, names lower-cased.
    const Json& binary = files[2];
    EXPECT_EQ(binary["format"].Str, "pmf");
    ASSERT_EQ(binary["warnings"].Items.size(), 3u);
    EXPECT_EQ(binary["warnings"][0]["code"].Str, "name-not-ascii");
    EXPECT_EQ(binary["warnings"][1]["code"].Str, "duplicate-face");
    EXPECT_FALSE(binary["warnings"][1].Has("line"));
    EXPECT_EQ(binary["warnings"][1]["mesh"].Str, std::string("b\"x\\\x01   "));
    EXPECT_EQ(binary["warnings"][2]["code"].Str, "texture-missing");

    const Json& summary = doc["summary"];
    EXPECT_EQ(summary["files"].Int(), 3);
    EXPECT_EQ(summary["errors"].Int(), 1);
    EXPECT_EQ(summary["warnings"].Int(), 5);
    EXPECT_EQ(summary["failed"].Int(), 1);
    EXPECT_EQ(summary["failOn"].Str, "error");

    // With --fail-on warning every file with a finding fails.
    const Json strict =
        ParseJson(Ostrel("validate --json --fail-on warning " + Quoted("odd.oxm")).Out);
    EXPECT_FALSE(strict["files"][0]["ok"].Boolean);
    EXPECT_EQ(strict["summary"]["failed"].Int(), 1);
    EXPECT_EQ(strict["summary"]["failOn"].Str, "warning");
}

TEST(ValidateUsage, UsageErrorsExitWithTwo) {
    const char* const cases[] = {
        "validate",
        "validate --json",
        "validate --frobnicate x.oxm",
        "validate x.oxm --fail-on",
        "validate x.oxm --fail-on fatal",
        "validate x.oxm --fail-on=",
        "validate --fail-on Error x.oxm",
    };
    for (const char* args : cases) {
        const ToolRun run = Ostrel(args);
        EXPECT_EQ(run.Exit, 2) << args;
        // One line saying what is wrong, and where the usage text is.
        EXPECT_EQ(run.Err.rfind("ostrel validate: ", 0), 0u) << args << ": " << run.Err;
        EXPECT_TRUE(run.Err.ends_with("\nsee 'ostrel help validate'\n")) << args << ": " << run.Err;
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 2) << args << ": " << run.Err;
        EXPECT_EQ(run.Out, "") << args;
    }
    // A file that does not exist is a finding, not a usage error.
    const ToolRun missing = Ostrel("validate /nonexistent/x.oxm");
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_TRUE(Contains(missing.Out, "cannot open the file")) << missing.Out;
    EXPECT_TRUE(Contains(missing.Out, "1 files, 1 errors, 0 warnings")) << missing.Out;
}
