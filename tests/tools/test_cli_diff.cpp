// ostrel diff, run as a user runs it: models of each kind (text, binary,
// scene) read as the other commands read them, what it prints, its JSON and
// its exit codes.
#include "file_test.h"
#include "jpeg_writer.h"
#include "json_reader.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

ToolRun Ostrel(const std::string& args) {
    return RunTool(OSTREL_EXE, args);
}

// Two meshes, three frames: "Hull" (a tetrahedron, its vertex 1 given) and
// "Gun" (a triangle that rises a unit a frame, its position at frame 2
// given, and its name).
std::string Model(const std::string& hullVertex1 = "2 0 0", const std::string& gunFrame2 = "0 2 0",
                  const std::string& gunName = "Gun") {
    // Each argument replaces exactly one line of the text, so the defaults give the base model and
    // one changed argument gives one difference. For example, "2.5 0 0" moves Hull's vertex 1 by
    // 0.5 along x, and "0 2 4" moves Gun's frame-2 position by 4 from "0 2 0".
    return "2\n3\n"
           "Hull\n4\n4\n3\n"
           "0 0 0\n" +
           hullVertex1 +
           "\n0 2 0\n0 0 2\n"
           "0 2 1\n0 1 3\n0 3 2\n1 2 3\n"
           "0 0\n1 0\n0 1\n"
           "0 1 2\n0 1 2\n0 1 2\n0 1 2\n"
           "0 0 0\n0 0 0 1\n0 0 0\n0 0 0 1\n0 0 0\n0 0 0 1\n" +
           gunName +
           "\n3\n1\n3\n"
           "0 0 0\n1 0 0\n0 1 0\n"
           "0 1 2\n"
           "0 0\n1 0\n0 1\n"
           "0 1 2\n"
           "0 0 0\n0 0 0 1\n0 1 0\n0 0 0 1\n" +
           gunFrame2 + "\n0 0 0 1\n";
}

// The expected header paths and JSON file fields are built with Path from the same relative names
// the commands are given.
class CliDiff : public TFileTest {
  protected:
    CliDiff() : TFileTest("diff") {}

    // The first channel is shade and the other two are a fixed ramp (x*16 and y*16, 0 to 240), so
    // two textures with different shades have the same size and differ only in pixel bytes.
    void WriteTexture(const std::string& name, uint8_t shade) {
        TTestImage image(16, 16, 3);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image.Set(x, y, shade, uint8_t(x * 16), uint8_t(y * 16));
        std::string error;
        // Creates the texture's folder first, so the JPEG writer never meets a missing directory.
        fs::create_directories(fs::path(Path(name)).parent_path());
        ASSERT_TRUE(WriteJpegToFile(Path(name), image, TJpegWriteOptions{}, &error)) << error;
    }
    // With empty options no trailing blank is added, giving "diff A B"; otherwise the options
    // follow after one blank.
    ToolRun Diff(const std::string& a, const std::string& b, const std::string& options = "") {
        return Ostrel("diff " + Quoted(a) + " " + Quoted(b) + (options.empty() ? "" : " ") +
                      options);
    }
};

// Every kind of model on either side: a model and its conversion or export
// are equal, whatever the kinds; a moved vertex is a difference in each.
TEST_F(CliDiff, ComparesTextBinaryAndSceneModelsAsTheOtherCommandsReadThem) {
    // The two sources differ only in Hull's vertex 1, x 2 against 2.5, so every differing case
    // below expects one changed mesh with a largest move of 0.5.
    Write("a/ship.oxm", Model());
    Write("b/ship.oxm", Model("2.5 0 0"));
    // Each side gets a binary .pmf from convert, written beside the source as the cases' paths
    // show, and a .glb scene from export, so every kind can meet every other.
    for (const char* side : {"a", "b"}) {
        const std::string base = std::string(side) + "/ship";
        // Runs through env so that SOURCE_DATE_EPOCH=0, the usual variable for a fixed timestamp
        // in written output, is set for convert alone.
        const ToolRun convert =
            RunTool("/usr/bin/env", "SOURCE_DATE_EPOCH=0 '" + std::string(OSTREL_EXE) +
                                        "' convert " + Quoted(base + ".oxm"));
        ASSERT_EQ(convert.Exit, 0) << convert.Err;
        const ToolRun exported =
            Ostrel("export " + Quoted(base + ".oxm") + " " + Quoted(base + ".glb"));
        ASSERT_EQ(exported.Exit, 0) << exported.Err;
    }
    struct Case {
        const char* A;
        const char* B;
        int Exit;
        const char* Kinds; // the two header lines' kinds
    };
    // The first three pairs are one model in two forms and must be equal; the rest pair the two
    // sources, within or across kinds, and must differ with exit 1.
    const std::vector<Case> cases = {
        {"a/ship.oxm", "a/ship.pmf", 0, "text model|binary model"},
        {"a/ship.pmf", "a/ship.oxm", 0, "binary model|text model"},
        {"a/ship.glb", "a/ship.glb", 0, "scene|scene"},
        {"a/ship.oxm", "b/ship.oxm", 1, "text model|text model"},
        {"a/ship.pmf", "b/ship.pmf", 1, "binary model|binary model"},
        {"a/ship.glb", "b/ship.glb", 1, "scene|scene"},
        {"a/ship.pmf", "b/ship.oxm", 1, "binary model|text model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.A) + " " + c.B);
        const ToolRun run = Diff(c.A, c.B);
        EXPECT_EQ(run.Exit, c.Exit) << run.Out << run.Err;
        const std::string kinds = c.Kinds;
        // "text model|binary model" splits at the bar into "text model" for the --- header and
        // "binary model" for the +++ header.
        const std::string kindA = kinds.substr(0, kinds.find('|'));
        const std::string kindB = kinds.substr(kinds.find('|') + 1);
        EXPECT_TRUE(Contains(run.Out, "--- " + Path(c.A) + " (" + kindA + ", 2 meshes, 3 frames)"))
            << run.Out;
        EXPECT_TRUE(Contains(run.Out, "+++ " + Path(c.B) + " (" + kindB + ", 2 meshes, 3 frames)"))
            << run.Out;
        if (c.Exit == 0) {
            EXPECT_TRUE(Contains(run.Out, "\nequal\n")) << run.Out;
        } else {
            // Binary models and scenes hold the names lower-cased.
            std::string lower = run.Out;
            // Lower-cases the whole report so one expected line matches Hull whether that side
            // kept its case or not; the four middle dots show the blanks that pad "Hull" to eight
            // characters.
            for (char& ch : lower)
                if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
            EXPECT_TRUE(Contains(lower, "mesh 'hull····': changed\n")) << run.Out;
            EXPECT_TRUE(Contains(run.Out, "different: 1 mesh\n")) << run.Out;
            // Gun is the same on both sides, so no line may name it.
            EXPECT_FALSE(Contains(run.Out, "'Gun")) << run.Out;
        }
    }
    // Text against text: element for element, so the vertex is named.
    EXPECT_TRUE(Contains(Diff("a/ship.oxm", "b/ship.oxm").Out,
                         "  vertices: 1 moved, largest move 0.5 (vertex 1)\n"));
}

// What a person reads for each kind of change, and --tolerance.
TEST_F(CliDiff, SaysWhatChangedAndTakesATolerance) {
    // ship.oxm is the fixed left side; each case writes its own right side over other.oxm.
    Write("ship.oxm", Model());
    struct Case {
        const char* Label;
        std::string B;
        const char* Options;
        int Exit;
        std::vector<std::string> Lines;
    };
    // A move of 0.5 under --tolerance 0.5 counts as equal and under 0.25 as different, so a move
    // exactly equal to the tolerance lies within it.
    const std::vector<Case> cases = {
        {"a moved vertex",
         Model("2.5 0 0"),
         "",
         1,
         {"mesh 'Hull····': changed", "  vertices: 1 moved, largest move 0.5 (vertex 1)",
          "different: 1 mesh"}},
        {"the same move within the tolerance",
         Model("2.5 0 0"),
         "--tolerance 0.5",
         0,
         {"equal within the tolerance 0.5"}},
        {"the move past a smaller tolerance",
         Model("2.5 0 0"),
         "--tolerance 0.25",
         1,
         {"different: 1 mesh"}},
        {"a pose changed at one frame",
         Model("2 0 0", "0 2 4"),
         "",
         1,
         {"mesh 'Gun·····': changed",
          "  pose: 1 frame changed, worst frame 2: the mesh moves up to 4 (position 4, rotation "
          "0 degrees)"}},
        {"a renamed mesh",
         Model("2 0 0", "0 2 0", "Cannon"),
         "",
         1,
         {"mesh 'Gun·····': renamed 'Cannon··', otherwise the same", "different: 1 mesh"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        Write("other.oxm", c.B);
        const ToolRun run = Diff("ship.oxm", "other.oxm", c.Options);
        EXPECT_EQ(run.Exit, c.Exit) << run.Out << run.Err;
        // Each expected line is wrapped in line feeds, so it must fill a whole line of the report,
        // not just part of one.
        for (const std::string& line : c.Lines)
            EXPECT_TRUE(Contains(run.Out, "\n" + line + "\n")) << line << "\n" << run.Out;
    }
}

// The texture is compared by its bytes, not by its name: the same picture
// under another model's name is no change, other bytes under the same name
// are.
TEST_F(CliDiff, ComparesTexturesByContent) {
    // The four models are identical; only their textures differ. b has a byte copy of a's texture
    // named boat.jpg, c has another shade under ship.jpg, and d has none.
    Write("a/ship.oxm", Model());
    Write("b/boat.oxm", Model());
    Write("c/ship.oxm", Model());
    Write("d/ship.oxm", Model());
    WriteTexture("a/ship.jpg", 10);
    fs::copy_file(Path("a/ship.jpg"), Path("b/boat.jpg"));
    WriteTexture("c/ship.jpg", 200);
    struct Case {
        const char* B;
        int Exit;
        const char* Line;
    };
    for (const Case& c : std::vector<Case>{
             {"b/boat.oxm", 0, "equal"},
             {"c/ship.oxm", 1, "different: texture"},
             {"d/ship.oxm", 1, "different: texture"},
         }) {
        SCOPED_TRACE(c.B);
        const ToolRun run = Diff("a/ship.oxm", c.B);
        EXPECT_EQ(run.Exit, c.Exit) << run.Out << run.Err;
        EXPECT_TRUE(Contains(run.Out, std::string("\n") + c.Line + "\n")) << run.Out;
    }
    // The texture line depends on direction: a model with a texture against one without reports it
    // removed, and the reverse reports it added.
    EXPECT_TRUE(Contains(Diff("a/ship.oxm", "d/ship.oxm").Out, "texture: removed ("));
    EXPECT_TRUE(Contains(Diff("d/ship.oxm", "a/ship.oxm").Out, "texture: added ("));
}

// --json, as docs/diff-json.md describes it.
TEST_F(CliDiff, WritesTheDocumentedJson) {
    Write("ship.oxm", Model());
    // Gun's frame 2 goes from 0 2 0 to 0 2 3, a pure move of 3, which the pose fields below
    // expect.
    std::string more = Model("2 0 0", "0 2 3");
    // The first character is the mesh count; replacing 2 with 3 declares the Flag mesh appended
    // next. This works only while the count stays one digit.
    more[0] = '3'; // a third mesh, added at the end
    more += "Flag\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
            "0 0 0\n0 0 0 1\n0 0 0\n0 0 0 1\n0 0 0\n0 0 0 1\n";
    Write("more.oxm", more);
    const ToolRun run = Diff("ship.oxm", "more.oxm", "--json --tolerance 0.001");
    ASSERT_EQ(run.Exit, 1) << run.Err;
    const Json doc = ParseJson(run.Out);
    // Keys are compared as ordered lists, so the report's key order is part of what is checked.
    EXPECT_EQ(doc.Keys(), (std::vector<std::string>{"equal", "tolerance", "a", "b", "framesChanged",
                                                    "textureChanged", "meshes"}));
    EXPECT_FALSE(doc["equal"].Boolean);
    EXPECT_DOUBLE_EQ(doc["tolerance"].Num, 0.001);
    EXPECT_EQ(doc["a"].Keys(),
              (std::vector<std::string>{"file", "format", "meshCount", "frameCount", "texture"}));
    EXPECT_EQ(doc["a"]["file"].Str, Path("ship.oxm"));
    EXPECT_EQ(doc["a"]["format"].Str, "oxm");
    EXPECT_EQ(doc["b"]["meshCount"].Int(), 3);
    // No texture file lies beside more.oxm, so b's texture field is present and null.
    EXPECT_EQ(doc["b"]["texture"].Type, Json::Null);
    EXPECT_FALSE(doc["framesChanged"].Boolean);
    EXPECT_FALSE(doc["textureChanged"].Boolean);
    const Json& meshes = doc["meshes"];
    ASSERT_EQ(meshes.Items.size(), 3u);

    const Json& hull = meshes[0];
    // gameName is the lower-cased name padded with blanks to eight characters, while each side's
    // name keeps its case, as in "Hull    ".
    EXPECT_EQ(hull["gameName"].Str, "hull    ");
    EXPECT_EQ(hull["change"].Str, "same");
    EXPECT_EQ(hull["a"].Keys(),
              (std::vector<std::string>{"index", "name", "vertices", "faces", "texCoords"}));
    EXPECT_EQ(hull["b"]["name"].Str, "Hull    ");
    EXPECT_EQ(hull["vertices"]["changed"].Int(), 0);

    const Json& gun = meshes[1];
    EXPECT_EQ(gun.Keys(), (std::vector<std::string>{"gameName", "change", "a", "b", "vertices",
                                                    "faces", "texCoords", "pose"}));
    EXPECT_EQ(gun["change"].Str, "changed");
    EXPECT_EQ(gun["vertices"].Keys(), (std::vector<std::string>{"changed", "max", "vertex"}));
    EXPECT_EQ(gun["faces"]["changed"].Int(), 0);
    EXPECT_EQ(gun["texCoords"].Keys(), (std::vector<std::string>{"changed", "max", "texCoord"}));
    const Json& pose = gun["pose"];
    EXPECT_EQ(pose.Keys(), (std::vector<std::string>{"framesChanged", "worstFrame", "move",
                                                     "positionMove", "rotationDegrees"}));
    EXPECT_EQ(pose["framesChanged"].Int(), 1);
    EXPECT_EQ(pose["worstFrame"].Int(), 2);
    // move equals positionMove here because the rotation at that frame did not change.
    EXPECT_DOUBLE_EQ(pose["move"].Num, 3);
    EXPECT_DOUBLE_EQ(pose["positionMove"].Num, 3);
    EXPECT_DOUBLE_EQ(pose["rotationDegrees"].Num, 0);

    const Json& flag = meshes[2];
    // An added mesh carries only its identity and sides; a is null, and there are no vertex, face
    // or pose counts.
    EXPECT_EQ(flag.Keys(), (std::vector<std::string>{"gameName", "change", "a", "b"}));
    EXPECT_EQ(flag["change"].Str, "added");
    EXPECT_EQ(flag["a"].Type, Json::Null);
    EXPECT_EQ(flag["b"]["index"].Int(), 2);
    EXPECT_EQ(flag["b"]["vertices"].Int(), 3);
}

// Exit 2, with the reason, for a call that is wrong and for a model that
// cannot be read (no difference can be told then); nothing on standard output.
TEST_F(CliDiff, FailsWithExitTwoOnUsageErrorsAndUnreadableModels) {
    Write("ship.oxm", Model());
    Write("broken.oxm", "1\n1\nHull\nx\n");
    const std::string ship = Quoted("ship.oxm");
    struct Case {
        std::string Args;
        const char* Reason;
    };
    const std::vector<Case> cases = {
        {"diff " + ship, "diff: expects two model files"},
        {"diff " + ship + " " + ship + " " + ship, "diff: expects two model files"},
        {"diff " + ship + " " + ship + " --tolerance", "--tolerance takes T, a distance of 0 or more"},
        {"diff " + ship + " " + ship + " --tolerance -1", "not '-1'"},
        {"diff " + ship + " " + ship + " --tolerance nan", "not 'nan'"},
        {"diff " + ship + " " + ship + " --tolerance 1x", "not '1x'"},
        {"diff " + ship + " " + ship + " --exact", "diff: unknown option '--exact'"},
        {"diff " + ship + " " + Quoted("missing.oxm"), "missing.oxm"},
        {"diff " + Quoted("broken.oxm") + " " + ship, "broken.oxm, line 4: 'x' is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args);
        const ToolRun run = Ostrel(c.Args);
        // Exit 2 stays apart from the 0 and 1 of a finished comparison, and standard output stays
        // empty.
        EXPECT_EQ(run.Exit, 2);
        EXPECT_TRUE(Contains(run.Err, c.Reason)) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    // A report lost to a full disk is no answer either, equal or not.
    Write("other.oxm", Model("3 0 0"));
    // An equal pair and a differing pair are both run with standard output on /dev/full, where
    // every write fails for lack of space. The exit must then be 2 whichever answer the report
    // held.
    for (const char* other : {"ship.oxm", "other.oxm"}) {
        const ToolRun run =
            RunToolWithOutput(OSTREL_EXE, "diff " + ship + " " + Quoted(other), "/dev/full");
        EXPECT_EQ(run.Exit, 2) << other;
        EXPECT_TRUE(Contains(run.Err, "cannot write to standard output")) << run.Err;
    }
}

} // namespace
