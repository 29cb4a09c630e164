// ostrel on scenes (foreign 3D formats), run as a user and as the editor run
// it: convert, info, validate, the texture beside the output, the watchdog,
// the round trip through the glTF export, and the faces the editor draws.
#include "BinaryModelReader.h"
#include "ModelTexture.h"
#include "TextModelImport.h"
#include "TextModelWriter.h"

#include "hostile_scenes.h"
#include "jpeg_writer.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Test fixture for running ostrel on scene files. Each test gets its own folder from TScratchDir,
// placed under gtest's TempDir with the prefix "cli-scene-". The helpers turn bare names into
// paths in that folder and run the built tool on them.
class OstrelScene : public ::testing::Test {
  protected:
    // A fatal assertion in SetUp stops gtest from running the test body, so no test writes its
    // files when the scratch folder has no path.
    void SetUp() override { ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder"; }

    // Names may carry a subfolder, as "tmp/model.pmf"; that subfolder has to be made with mkdir
    // before anything is written into it.
    std::string Path(const std::string& name) const { return scratch_.File(name); }

    // Binary mode writes the bytes unchanged. The temporary stream is closed at the end of the
    // statement, so the file is complete before the tool is started.
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

    // The arguments form one string, so the callers wrap each path with Quoted before adding it.
    ToolRun Ostrel(const std::string& args) { return RunTool(OSTREL_EXE, args); }

    // Reads a binary model the tool wrote, as the editor does (texture by name).
    void ReadBack(const std::string& name, TModel& model) {
        // An empty optional means the read worked. The streamed message is only evaluated when the
        // assertion fails, so error-> is only used on a set error.
        const std::optional<ModelFileError> error = ReadBinaryModelFile(model, Path(name), nullptr);
        // ASSERT_* in a helper returns from the helper only; a caller whose read failed goes on
        // with its own next line.
        ASSERT_FALSE(error) << error->Describe();
    }

    TScratchDir scratch_{::testing::TempDir(), "cli-scene-"};
};

// Single quotes around the path keep it one argument in the tool's command line.
std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// An OBJ triangle at the origin, 40 units across, counter-clockwise seen from
// +Z (from the default camera) or clockwise.
std::string TriangleObj(bool counterClockwise) {
    // Only the face line differs between the two cases: 1 2 3 versus 1 3 2. The vertices stay the
    // same, so a test that compares the two cases sees only the winding change.
    return std::string("o Sail\nv -20 -20 0\nv 20 -20 0\nv 0 20 0\n") +
           (counterClockwise ? "f 1 2 3\n" : "f 1 3 2\n");
}

// ---- the editor's contract

TEST_F(OstrelScene, ConvertWritesTheModelAndItsTextureWhereTheEditorLooks) {
    // The 8 x 8 size chosen here is what info must report at the end of this test.
    QImage png(8, 8, QImage::Format_RGB888);
    png.fill(qRgb(20, 200, 40));
    ASSERT_TRUE(png.save(QString::fromStdString(Path("leaf.png")), "PNG"));
    // Only the triangle "Leaf" uses texture coordinates and a material. "Stem" is a single line
    // element (l 4 5), which the import drops with a warning.
    Write("tree.mtl", "newmtl Leaf\nmap_Kd leaf.png\n");
    Write("tree.obj", "mtllib tree.mtl\no Leaf\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                      "vt 0 0\nvt 1 0\nvt 0 1\nusemtl Leaf\nf 1/1 2/2 3/3\n"
                      "o Stem\nv 0 0 0\nv 0 -1 0\nl 4 5\n");
    // The output is named model.pmf in its own folder, so the texture is checked under the name
    // model.jpg beside it. The result of mkdir is not checked.
    mkdir(Path("tmp").c_str(), 0700);
    const ToolRun run = Ostrel("convert " + Quoted(Path("tree.obj")) + " " +
                               Quoted(Path("tmp/model.pmf")) + " --timeout 60");
    ASSERT_EQ(run.Exit, 0) << run.Err;
    // What the import left out is on standard error, a line each.
    EXPECT_TRUE(Contains(run.Err, "warning: " + Path("tree.obj") + ": mesh 1 'Stem'")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "points and lines left out")) << run.Err;

    TModel model;
    ReadBack("tmp/model.pmf", model);
    // Only the triangle survives, so the model holds one mesh.
    ASSERT_EQ(model.MeshCount, 1);
    // Mesh names come back in lower case, padded with spaces to eight characters: "Leaf" (4
    // letters) becomes "leaf" plus 4 spaces.
    EXPECT_EQ(model.Meshes[0].Name, "leaf    ");
    EXPECT_EQ(model.Meshes[0].FaceCount, 1);
    // The texture as the readers find it: model.jpg beside model.pmf, a JPEG
    // of the PNG's size.
    EXPECT_EQ(FindModelTexture(Path("tmp/model.pmf")), Path("tmp/model.jpg"));
    const ToolRun info = Ostrel("info " + Quoted(Path("tmp/model.pmf")));
    ASSERT_EQ(info.Exit, 0) << info.Err;
    // info is run on the converted binary model and names the texture beside it, with the size of
    // the PNG it came from.
    EXPECT_TRUE(Contains(info.Out, "model.jpg, 8 x 8")) << info.Out;
}

TEST_F(OstrelScene, AFailedImportSaysWhyOnStandardErrorAndWritesNothing) {
    // Content that the scene importer cannot read, saved under a .glb name.
    Write("broken.glb", "glTF\x02\x00\x00\x00 no chunks");
    const ToolRun run =
        Ostrel("convert " + Quoted(Path("broken.glb")) + " " + Quoted(Path("out.pmf")));
    // Exit 1 is a failed import; exit 2 is kept for usage errors (see OptionValuesAreChecked).
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(Contains(run.Err, "Can't import this model\n" + Path("broken.glb") + ": "))
        << run.Err;
    // If the file cannot be opened, it does not exist: a failed import leaves neither the model
    // nor a texture behind.
    EXPECT_FALSE(std::ifstream(Path("out.pmf")).good());
    EXPECT_FALSE(std::ifstream(Path("out.jpg")).good());
}

TEST_F(OstrelScene, TheWatchdogEndsAHungImportWithExitOne) {
    // An animation of 1 001 nested nodes with a key at 1 600 s: 32 001 frames
    // of them, within what the import samples, and far more than a second.
    Write("slow.gltf", GltfLateKey(1001, 1600, true));
    // The one-second watchdog is far shorter than the import needs, so the tool has to stop
    // itself.
    const ToolRun run = Ostrel("convert " + Quoted(Path("slow.gltf")) + " " +
                               Quoted(Path("out.pmf")) + " --timeout 1");
    EXPECT_EQ(run.Exit, 1);
    // Standard error is compared whole, so the tool prints nothing besides this one line.
    EXPECT_EQ(run.Err, "ostrel: " + Path("slow.gltf") +
                           ": stopped after 1 s (--timeout): the model was not read and "
                           "written in time\n");
    EXPECT_FALSE(std::ifstream(Path("out.pmf")).good());
}

TEST_F(OstrelScene, OptionValuesAreChecked) {
    Write("sail.obj", TriangleObj(true));
    struct Case {
        // Args is appended after the input and output paths, so an option with its value missing
        // ("--timeout") is the last argument.
        std::string Args;
        std::string Message;
    } cases[] = {
        {"--timeout 0",
         "convert: --timeout takes SECONDS, a whole number from 1 to 31536000, not '0'"},
        {"--timeout 1.5", "not '1.5'"},
        {"--timeout", "not ''"},
        {"--animation", "convert: --animation needs NAME|INDEX"},
        {"--memory-limit 1.5",
         "convert: --memory-limit takes MIB, a whole number from 0 to 1048576, not '1.5'"},
        {"--memory-limit -1", "not '-1'"},
        {"--asset-root", "convert: --asset-root needs DIR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args);
        const ToolRun run = Ostrel("convert " + Quoted(Path("sail.obj")) + " " +
                                   Quoted(Path("o.pmf")) + " " + c.Args);
        EXPECT_EQ(run.Exit, 2);
        EXPECT_TRUE(Contains(run.Err, c.Message)) << run.Err;
    }
    // An animation the scene lacks is a failed import.
    const ToolRun run = Ostrel("convert " + Quoted(Path("sail.obj")) + " " + Quoted(Path("o.pmf")) +
                               " --animation walk");
    // The option itself is well formed, so this is exit 1 (a failed import) and not exit 2 (a
    // usage error).
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(Contains(run.Err, "no animation 'walk': the scene has none")) << run.Err;
}

// ---- info, validate and the text output

TEST_F(OstrelScene, InfoValidateAndTextOutputReadScenes) {
    Write("sail.obj", TriangleObj(true));
    const ToolRun info = Ostrel("info --json " + Quoted(Path("sail.obj")));
    ASSERT_EQ(info.Exit, 0) << info.Err;
    // An OBJ with no mtllib has no texture, so the JSON gives null for it.
    EXPECT_TRUE(Contains(info.Out, R"("format":"scene")")) << info.Out;
    EXPECT_TRUE(Contains(info.Out, R"("meshCount":1)")) << info.Out;
    EXPECT_TRUE(Contains(info.Out, R"("texture":null)")) << info.Out;

    const ToolRun validate = Ostrel("validate " + Quoted(Path("sail.obj")));
    EXPECT_EQ(validate.Exit, 0) << validate.Out << validate.Err;
    EXPECT_TRUE(Contains(validate.Out, Path("sail.obj") + " (scene)\n")) << validate.Out;
    // A scene without animation counts as one frame; the triangle gives 3 vertices and 1 face.
    EXPECT_TRUE(Contains(validate.Out, "1 meshes, 1 frames, 3 vertices, 1 faces")) << validate.Out;

    const ToolRun text =
        Ostrel("convert " + Quoted(Path("sail.obj")) + " " + Quoted(Path("sail.oxm")));
    ASSERT_EQ(text.Exit, 0) << text.Err;
    const ToolRun binary =
        Ostrel("convert " + Quoted(Path("sail.obj")) + " " + Quoted(Path("sail.pmf")));
    ASSERT_EQ(binary.Exit, 0) << binary.Err;
    // The same scene is written as a text model and as a binary model, then each is read back with
    // its own reader.
    TModel fromText, fromBinary;
    ASSERT_FALSE(ImportModelFile(fromText, Path("sail.oxm"), nullptr));
    ReadBack("sail.pmf", fromBinary);
    ASSERT_EQ(fromText.MeshCount, 1);
    ASSERT_EQ(fromBinary.MeshCount, 1);
    const TMesh &a = fromText.Meshes[0], &b = fromBinary.Meshes[0];
    ASSERT_EQ(a.FaceCount, b.FaceCount);
    // memcmp passes only when the values match bit for bit, so the text form must carry each float
    // exactly.
    EXPECT_EQ(0, std::memcmp(a.Faces.data(), b.Faces.data(), sizeof(TFace) * a.Faces.size()));
    EXPECT_EQ(0,
              std::memcmp(a.Vertices.data(), b.Vertices.data(), sizeof(TVec3) * a.Vertices.size()));

    // A broken scene: one import-failed error, exit 1.
    Write("broken.dae", "<COLLADA");
    const ToolRun bad = Ostrel("validate --json " + Quoted(Path("broken.dae")));
    EXPECT_EQ(bad.Exit, 1);
    // validate --json reports the failed import as a finding with the code import-failed, on
    // standard output, and exits 1.
    EXPECT_TRUE(Contains(bad.Out, R"("code":"import-failed")")) << bad.Out;
}

// info gives the texture's facts from its header, as it does for a model; convert decodes it.
TEST_F(OstrelScene, InfoReadsOnlyTheTexturesHeaderConvertDecodesIt) {
    // The lambda writes a 64 x 48 image in the given format and returns the file's bytes, so a
    // case can write them again under another name.
    const auto saved = [&](const char* name, const char* format) {
        QImage image(64, 48, QImage::Format_RGB888);
        image.fill(qRgb(20, 200, 40));
        EXPECT_TRUE(image.save(QString::fromStdString(Path(name)), format));
        return ReadAll(Path(name));
    };
    // The PNG expects copied false and jpegBytes null, so it is not kept as it is. The JPEG
    // expects copied true, with jpegBytes equal to its own file size.
    const std::string png = saved("leaf.png", "PNG");
    const std::string jpeg = saved("photo.jpg", "JPG");
    struct Case {
        const char* Name;
        std::string Bytes;
        // The text that info --json must contain for the texture; a null here means the expected
        // text is built in the loop from the case's byte count.
        const char* InfoTexture; // part of info --json's texture
        bool Converted;          // whether convert writes a texture
    } cases[] = {
        {"leaf.png", png, R"("copied":false,"width":64,"height":48,"jpegBytes":null})", true},
        {"photo.jpg", jpeg,
         nullptr, // below: its file's size
         true},
        // The signature and the header chunk only: its size reads, its pixels do not.
        {"cut.png", png.substr(0, 33), R"("copied":false,"width":64,"height":48,"jpegBytes":null})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // t.mtl and t.obj are written again for each case, so the triangle's material points at
        // this case's image.
        Write(c.Name, c.Bytes);
        Write("t.mtl", std::string("newmtl T\nmap_Kd ") + c.Name + "\n");
        Write("t.obj", "mtllib t.mtl\no T\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                       "usemtl T\nf 1/1 2/2 3/3\n");
        const ToolRun info = Ostrel("info --json " + Quoted(Path("t.obj")));
        ASSERT_EQ(info.Exit, 0) << info.Err;
        // info reads only the header, so even the cut PNG gives no warning.
        EXPECT_EQ(info.Err, "");
        const std::string texture = c.InfoTexture
                                        ? std::string(c.InfoTexture)
                                        : R"("copied":true,"width":64,"height":48,"jpegBytes":)" +
                                              std::to_string(c.Bytes.size()) + "}";
        EXPECT_TRUE(Contains(info.Out, texture)) << info.Out;

        // The earlier case's t.jpg is removed, so the exists check sees only what this convert
        // wrote.
        std::filesystem::remove(Path("t.jpg"));
        const ToolRun convert =
            Ostrel("convert " + Quoted(Path("t.obj")) + " " + Quoted(Path("t.pmf")));
        ASSERT_EQ(convert.Exit, 0) << convert.Err;
        EXPECT_EQ(std::filesystem::exists(Path("t.jpg")), c.Converted);
        // convert still exits 0 when the pixels cannot be decoded: it warns and writes the model
        // without a texture.
        EXPECT_EQ(Contains(convert.Err, "cannot be decoded"), !c.Converted) << convert.Err;
    }
}

// ---- a downloaded scene reads only its own folder

TEST_F(OstrelScene, EveryCommandReadsOnlyTheScenesFolderUnlessAnAssetRootAllowsMore) {
    // Only dl holds the scenes. Everything they point at lies in secret, outside the scene's
    // folder.
    mkdir(Path("dl").c_str(), 0700);
    mkdir(Path("secret").c_str(), 0700);
    const std::string token = "TOKEN-0123456789abcdefghijklmnopqrst"; // 36 bytes
    Write("secret/token.bin", token);
    ASSERT_TRUE(WriteJpegToFile(Path("secret/photo.jpg"), TTestImage(4, 4, 3), {}));
    // The link lies inside dl but points at a file in secret, so the refusal must go by where the
    // link leads, not by where the link itself sits.
    ASSERT_EQ(symlink("../secret/photo.jpg", Path("dl/link.jpg").c_str()), 0);
    Write("dl/abs.mtl", "newmtl a\nmap_Kd " + Path("secret/photo.jpg") + "\n");
    const std::string triangle =
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl a\nf 1/1 2/2 3/3\n";
    struct Reference {
        const char* Kind;
        const char* Name;
        std::string Scene;
        // Refusing a buffer leaves no geometry, so its import fails with exit 1. A refused image
        // only leaves the model without a texture, with exit 0.
        bool Buffer; // the import fails without it
    } references[] = {
        {"glTF buffer ../", "buffer.gltf", GltfTriangleFrom("../secret/token.bin"), true},
        {"glTF image through a link", "link.gltf", GltfTriangle("link.jpg"), false},
        {"OBJ map_Kd absolute", "abs.obj", "mtllib abs.mtl\n" + triangle, false},
    };
    // The root is the secret folder itself, so each of the three references becomes readable.
    const std::string root = " --asset-root " + Quoted(Path("secret"));
    for (const Reference& r : references) {
        Write(std::string("dl/") + r.Name, r.Scene);
        const std::string scene = Quoted(Path(std::string("dl/") + r.Name));
        for (const char* command : {"convert", "info", "validate"}) {
            SCOPED_TRACE(std::string(r.Kind) + " x " + command);
            const std::string out = Path("dl/out.oxm");
            // Outputs left by the previous command are removed, so the checks below see only this
            // run.
            std::remove(out.c_str());
            std::remove(Path("dl/out.jpg").c_str());
            const std::string args = std::string(command) + " " + scene +
                                     (std::string(command) == "convert" ? " " + Quoted(out) : "");
            const ToolRun refused = Ostrel(args);
            // validate exits 0 here as well; a refused image or buffer is handled the same way by
            // all three commands.
            EXPECT_EQ(refused.Exit, r.Buffer ? 1 : 0) << refused.Err;
            // (validate reports it among its findings, the others on standard error)
            EXPECT_TRUE(Contains(refused.Err + refused.Out,
                                 "outside the scene's folder; not read (--asset-root '" +
                                     Path("secret") + "' allows it)"))
                << refused.Err << refused.Out;
            // In no command may the refused photo reach the output folder.
            EXPECT_FALSE(std::ifstream(Path("dl/out.jpg")).good()) << "the secret photo copied";
            EXPECT_FALSE(Contains(refused.Out, "a JPEG, kept as it is")) << refused.Out;
            // Only when the buffer was readable does convert write the model file, which then has
            // no texture.
            if (std::string(command) == "convert" && !r.Buffer) {
                EXPECT_TRUE(std::ifstream(out).good());
            }

            // The same arguments plus --asset-root: all three references now load and nothing says
            // "not read".
            const ToolRun allowed = Ostrel(args + root);
            EXPECT_EQ(allowed.Exit, 0) << allowed.Err;
            EXPECT_FALSE(Contains(allowed.Err + allowed.Out, "not read")) << allowed.Err;
            if (std::string(command) == "convert" && !r.Buffer) {
                EXPECT_TRUE(std::ifstream(Path("dl/out.jpg")).good());
            }
            // info describes the photo it may now read as a JPEG kept as it is, the wording that
            // was absent above.
            if (std::string(command) == "info" && !r.Buffer) {
                EXPECT_TRUE(Contains(allowed.Out, "a JPEG, kept as it is")) << allowed.Out;
            }
        }
    }
    // The option's folder must be one.
    const ToolRun missing =
        Ostrel("info " + Quoted(Path("dl/abs.obj")) + " --asset-root " + Quoted(Path("nowhere")));
    // A folder that does not exist is a usage error (exit 2), reported even though the scene
    // itself reads.
    EXPECT_EQ(missing.Exit, 2);
    EXPECT_TRUE(Contains(missing.Err, "is not a folder")) << missing.Err;
}

TEST_F(OstrelScene, ASmallSceneThatWouldHoldTheMachineFailsCleanly) {
    struct Case {
        const char* Kind;
        std::string Scene;
        const char* Reason;
    } cases[] = {
        {"40 nodes listing the next twice", GltfDoubledChildren(40),
         "glTF node 1 is a child of node 0 and again of node 0"},
        {"100 000 levels", GltfNodeChain(100000), "deeper than 10000 levels"},
        {"1 001 nested nodes and a key at 20 000 s", GltfLateKey(1001, 20000, true),
         "more to sample than the import takes"},
    };
    // The three scenes are each run through all three commands; each command must fail with exit 1
    // and give its reason.
    for (const Case& c : cases)
        for (const char* command : {"info", "validate", "convert"}) {
            SCOPED_TRACE(std::string(c.Kind) + " x " + command);
            Write("hold.gltf", c.Scene);
            const ToolRun run =
                Ostrel(std::string(command) + " " + Quoted(Path("hold.gltf")) + " --timeout 60");
            EXPECT_EQ(run.Exit, 1);
            // validate gives its reason in its report on standard output, the other commands on
            // standard error, so both streams are searched.
            EXPECT_TRUE(Contains(run.Err + run.Out, c.Reason)) << run.Err << run.Out;
        }
    // A material library that is a pipe is refused, not waited on.
    ASSERT_EQ(mkfifo(Path("pipe.mtl").c_str(), 0600), 0);
    Write("pipe.obj", "mtllib pipe.mtl\n" + TriangleObj(true));
    const ToolRun info = Ostrel("info " + Quoted(Path("pipe.obj")) + " --timeout 60");
    // The refused material library only costs the material, so info still exits 0 and warns.
    EXPECT_EQ(info.Exit, 0) << info.Err;
    EXPECT_TRUE(Contains(info.Err, "not a regular file; not read")) << info.Err;
}

// ---- the faces the editor draws

// The middle pixel against a corner pixel (the background) of a picture of
// the model drawn by `ostrel render` (back faces culled unless noCull).
bool MiddleIsDrawn(const std::string& model, const std::string& png, bool noCull,
                   std::string& err) {
    // The grid and the axis are turned off so that only the model can differ from the background.
    const ToolRun run =
        RunTool(OSTREL_EXE, "render " + Quoted(model) + " " + Quoted(png) + " --no-grid --no-axis" +
                                (noCull ? " --no-cull" : ""));
    err = run.Err;
    // A failed render counts as not drawn; err then holds the tool's standard error for the
    // caller's message.
    if (run.Exit != 0) return false;
    const QImage image(QString::fromStdString(png));
    // Pixel (1, 1) is taken as the background. The model is drawn in the middle exactly when the
    // centre pixel differs from it.
    return image.pixel(image.width() / 2, image.height() / 2) != image.pixel(1, 1);
}

TEST_F(OstrelScene, TheSourcesFrontFacesAreTheFacesTheEditorDraws) {
    struct Case {
        bool CounterClockwise;
        bool Drawn;
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.CounterClockwise ? "counter-clockwise" : "clockwise");
        Write("sail.obj", TriangleObj(c.CounterClockwise));
        const ToolRun run =
            Ostrel("convert " + Quoted(Path("sail.obj")) + " " + Quoted(Path("sail.pmf")));
        ASSERT_EQ(run.Exit, 0) << run.Err;
        std::string err;
        // The same output names are written again in each case, so the second case overwrites the
        // first case's files.
        EXPECT_EQ(MiddleIsDrawn(Path("sail.pmf"), Path("sail.png"), false, err), c.Drawn) << err;
        // Drawn from either side without culling: the picture shows the triangle at all.
        EXPECT_TRUE(MiddleIsDrawn(Path("sail.pmf"), Path("both.png"), true, err)) << err;
    }
}

// ---- FBX, written by the scene library's own exporter

TEST_F(OstrelScene, FbxFromTheLibrarysExporterConverts) {
    // The test needs the assimp command-line tool and an exporter that lists fbx; without either
    // it is skipped, not failed.
    const ToolRun tool = RunTool("assimp", "version");
    if (tool.Exit != 0)
        GTEST_SKIP() << "the scene library's command-line tool (assimp-utils) is not installed";
    const ToolRun formats = RunTool("assimp", "listexport");
    if (!Contains(formats.Out, "fbx"))
        GTEST_SKIP() << "the scene library's exporter writes no FBX: " << formats.Out;
    Write("quad.obj", "o Panel\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n");
    // The format id fbxa is passed through as it stands to the assimp tool's export command.
    const ToolRun exported = RunTool("assimp", "export " + Quoted(Path("quad.obj")) + " " +
                                                   Quoted(Path("quad.fbx")) + " -ffbxa");
    ASSERT_EQ(exported.Exit, 0) << exported.Out << exported.Err;
    const ToolRun run =
        Ostrel("convert " + Quoted(Path("quad.fbx")) + " " + Quoted(Path("quad.pmf")));
    ASSERT_EQ(run.Exit, 0) << run.Err;
    TModel model;
    ReadBack("quad.pmf", model);
    // The test allows more than one mesh, but the one quad must come back as exactly 2 polygons in
    // all, once split into triangles.
    ASSERT_GE(model.MeshCount, 1);
    EXPECT_EQ(model.PolyCount(), 2);
}

// ---- the round trip through the glTF export

// A text model of two meshes, three frames, texture coordinates and a
// texture, for the round trip.
void MakeRoundTripModel(TModel& model) {
    // Both counts are set next to the vectors, as the meshes expect. Each count is derived from
    // its vector's size below.
    model.Meshes.resize(2);
    model.MeshCount = 2;
    model.FrameCount = 3;
    model.AnimLength = AnimLengthOf(3);
    const char* names[] = {"Hull", "Mast"};
    for (int m = 0; m < 2; ++m) {
        TMesh& mesh = model.Meshes[m];
        mesh.Name = names[m];
        mesh.Vertices = {{0, 0, 0}, {2.5f, 0, 0}, {2.5f, 1.25f, 0.5f}, {0, 1, -0.75f}};
        for (TVec3& v : mesh.Vertices)
            v.Z += float(m);
        mesh.Faces = {{0, 1, 2}, {0, 2, 3}};
        mesh.TexCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.25f}};
        // The second face's last corner takes another texture coordinate: the
        // export makes one vertex per pair.
        mesh.TexFaces = {{0, 1, 2}, {0, 2, 4}};
        // With h = √½, h² + h² = 1, so (0, h, 0, h) is a unit quaternion: a quarter turn about Y.
        const float h = float(M_SQRT1_2);
        // The frames are the identity, the quarter turn about Y, and (½, ½, ½, ½): a third of a
        // turn about (1, 1, 1), each with its own translation.
        mesh.Frames = {{{0, 0, 0}, {0, 0, 0, 1}},
                       {{1, 2, 3}, {0, h, 0, h}},
                       {{-1, 0.5f, 2}, {0.5f, 0.5f, 0.5f, 0.5f}}};
        mesh.VertexCount = int32_t(mesh.Vertices.size());
        mesh.FaceCount = int32_t(mesh.Faces.size());
        mesh.TexCoordCount = int32_t(mesh.TexCoords.size());
    }
    // The model is marked loaded only after all its fields are filled.
    model.Loaded = true;
}

// q and −q are the same rotation. For unit quaternions |dot| = 1 exactly when the rotations agree,
// so the sign is ignored.
void ExpectSameRotation(TQuat a, TQuat b) {
    const double dot =
        double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z + double(a.W) * b.W;
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-6);
}

TEST_F(OstrelScene, TextModelThroughGlbGivesWhatConvertingItDirectlyGives) {
    {
        TModel model;
        MakeRoundTripModel(model);
        // The model lives in its own scope; from here on, only the file on disk is used.
        ASSERT_FALSE(SaveTextModelFile(model, Path("ship.oxm")));
    }
    TTestImage image(4, 4, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.Set(x, y, uint8_t(x * 60), uint8_t(y * 60), 128);
    // The JPEG is named after the model, ship.oxm → ship.jpg, so the export takes it as the
    // model's texture.
    ASSERT_TRUE(WriteJpegToFile(Path("ship.jpg"), image, {}));

    ToolRun run = Ostrel("export " + Quoted(Path("ship.oxm")) + " " + Quoted(Path("ship.glb")));
    ASSERT_EQ(run.Exit, 0) << run.Err;
    // Each convert writes its texture beside its output as ship.jpg, so the two outputs go to
    // separate folders.
    mkdir(Path("direct").c_str(), 0700);
    mkdir(Path("scene").c_str(), 0700);
    run = Ostrel("convert " + Quoted(Path("ship.oxm")) + " " + Quoted(Path("direct/ship.pmf")));
    ASSERT_EQ(run.Exit, 0) << run.Err;
    run = Ostrel("convert " + Quoted(Path("ship.glb")) + " " + Quoted(Path("scene/ship.pmf")));
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(run.Err, "") << "nothing to warn about";

    TModel direct, scene;
    ReadBack("direct/ship.pmf", direct);
    ReadBack("scene/ship.pmf", scene);
    ASSERT_EQ(scene.MeshCount, direct.MeshCount);
    ASSERT_EQ(scene.FrameCount, direct.FrameCount);
    for (int32_t m = 0; m < direct.MeshCount; ++m) {
        SCOPED_TRACE(m);
        const TMesh &d = direct.Meshes[m], &s = scene.Meshes[m];
        EXPECT_EQ(s.Name, d.Name);
        ASSERT_EQ(s.FaceCount, d.FaceCount);
        for (int32_t f = 0; f < d.FaceCount; ++f) {
            SCOPED_TRACE(f);
            // The export makes one vertex for each position and texture-coordinate pair, so the
            // indices may differ. The test compares the values that each face corner leads to.
            const TFace df = d.Faces[f], sf = s.Faces[f];
            const TFace dt = d.TexFaces[f], st = s.TexFaces[f];
            const uint16_t dCorners[] = {df.A, df.B, df.C}, sCorners[] = {sf.A, sf.B, sf.C};
            const uint16_t dTex[] = {dt.A, dt.B, dt.C}, sTex[] = {st.A, st.B, st.C};
            for (int k = 0; k < 3; ++k) {
                const TVec3 dv = d.Vertices[dCorners[k]], sv = s.Vertices[sCorners[k]];
                EXPECT_NEAR(sv.X, dv.X, 1e-5);
                EXPECT_NEAR(sv.Y, dv.Y, 1e-5);
                EXPECT_NEAR(sv.Z, dv.Z, 1e-5);
                // V goes out as 1 - V and comes back: one rounding at most.
                const TTexCoord dc = d.TexCoords[dTex[k]], sc = s.TexCoords[sTex[k]];
                // 0x1p-24 is 2⁻²⁴, a tolerance of one rounding step for values near 1.
                EXPECT_NEAR(sc.U, dc.U, 0x1p-24);
                EXPECT_NEAR(sc.V, dc.V, 0x1p-24);
            }
        }
        for (int32_t k = 0; k < direct.FrameCount; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(s.Frames[k].Pos.X, d.Frames[k].Pos.X, 1e-5);
            EXPECT_NEAR(s.Frames[k].Pos.Y, d.Frames[k].Pos.Y, 1e-5);
            EXPECT_NEAR(s.Frames[k].Pos.Z, d.Frames[k].Pos.Z, 1e-5);
            // Frame positions are compared within 1e-5; rotations are compared up to sign.
            ExpectSameRotation(s.Frames[k].Rot, d.Frames[k].Rot);
        }
    }
    // The embedded JPEG comes out as it went in.
    EXPECT_EQ(ReadAll(Path("scene/ship.jpg")), ReadAll(Path("ship.jpg")));
}

} // namespace

// ---- several materials, one texture; names; the texture's size

// A PNG whose quarters have the colours given: top left, top right, bottom
// left, bottom right.
void WriteQuarters(const std::string& path, int width, int height, const std::vector<QRgb>& q) {
    // A colour's index is 0 for the top half or 2 for the bottom half, plus 1 for the right half.
    // In 64 x 64, pixel (40, 10) gets index 1, the top right.
    QImage png(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            png.setPixel(x, y, q[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)]);
    // A failed save ends only this helper; the calling test goes on.
    ASSERT_TRUE(png.save(QString::fromStdString(path), "PNG"));
}

// Each channel may differ by up to the tolerance, to absorb the changes from JPEG and from
// drawing.
bool Near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance &&
           std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string Rgb(QRgb c) {
    return std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," +
           std::to_string(qBlue(c));
}

TEST_F(OstrelScene, ThreeMaterialsConvertIntoOneAtlasAndEachMeshIsDrawnWithItsOwnImage) {
    // Three squares of side 10, 10 apart, facing the camera, each with an
    // image of four colours of its own, of three sizes.
    const std::vector<std::vector<QRgb>> colours = {
        {qRgb(230, 20, 20), qRgb(20, 230, 20), qRgb(20, 20, 230), qRgb(230, 230, 20)},
        {qRgb(240, 240, 240), qRgb(230, 20, 230), qRgb(120, 120, 120), qRgb(240, 140, 20)},
        {qRgb(20, 230, 230), qRgb(140, 60, 20), qRgb(100, 20, 160), qRgb(60, 160, 60)}};
    // The sizes differ in width, in height and in aspect, so the atlas must hold images that
    // differ in shape.
    const int sizes[3][2] = {{64, 64}, {32, 96}, {128, 32}};
    std::vector<GltfQuad> quads(3);
    for (int k = 0; k < 3; ++k) {
        const std::string name = "image" + std::to_string(k) + ".png";
        WriteQuarters(Path(name), sizes[k][0], sizes[k][1], colours[k]);
        quads[k].ImageUri = name;
    }
    // The spacing of 10 puts the squares at x 0 to 10, 20 to 30 and 40 to 50, with y from 0 to 10.
    Write("three.gltf", GltfQuads(quads, 10));
    const ToolRun convert =
        Ostrel("convert " + Quoted(Path("three.gltf")) + " " + Quoted(Path("three.pmf")));
    ASSERT_EQ(convert.Exit, 0) << convert.Err;
    // The atlas is the single texture beside three.pmf, named after it.
    const QImage atlas(QString::fromStdString(Path("three.jpg")));
    ASSERT_FALSE(atlas.isNull());
    // w & (w − 1) is 0 only for a power of two once w > 0. For example, 128 & 127 = 0, but 96 & 95
    // = 64. The isNull check rules out the 0 × 0 image.
    EXPECT_EQ(atlas.width() & (atlas.width() - 1), 0) << atlas.width();
    EXPECT_EQ(atlas.height() & (atlas.height() - 1), 0) << atlas.height();

    // Drawn as the editor draws it, unlit (the texture's own colours).
    const ToolRun render =
        Ostrel("render " + Quoted(Path("three.pmf")) + " " + Quoted(Path("three.png")) +
               " --size 640x480 --frame-model --no-lighting --no-grid --no-axis");
    ASSERT_EQ(render.Exit, 0) << render.Err;
    const QImage picture =
        QImage(QString::fromStdString(Path("three.png"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());
    // Where the model is: the pixels that are not the background's.
    const QRgb background = picture.pixel(0, 0);
    // Start values that any drawn pixel will replace. If no pixel differs from the background,
    // right stays −1 and the next assertion fails.
    int left = picture.width(), right = -1, top = picture.height(), bottom = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (!Near(picture.pixel(x, y), background, 30)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    // (Framed by its bounding sphere, a wide flat model spans part of the width.)
    ASSERT_GT(right - left, 200) << "the model hardly shows: x " << left << " to " << right;
    // The squares face the camera square on: the picture of their plane is
    // an even stretch. Square k spans x 20k to 20k + 10 of the model's 50.
    for (int k = 0; k < 3; ++k)
        for (double u : {0.2, 0.8})
            for (double v : {0.2, 0.8}) {
                // Model coordinates of a sample at (u, v) inside square k; the square's corner is
                // at (20k, 0).
                const double x = 20 * k + 10 * u, y = 10 * v;
                const int px = left + int(std::lround(x / 50 * (right - left)));
                // Image rows grow downward, so model y is counted up from the bottom row of the
                // model's pixels.
                const int py = bottom - int(std::lround(y / 10 * (bottom - top)));
                // A high v takes the top row of the image. For example, k = 1, u = 0.8, v = 0.2
                // wants index 2 + 1 = 3, which is (240, 140, 20).
                const QRgb want = colours[k][(v > 0.5 ? 0 : 2) + (u < 0.5 ? 0 : 1)];
                const QRgb got = picture.pixel(px, py);
                EXPECT_TRUE(Near(got, want, 32)) << "square " << k << " at " << u << ", " << v
                                                 << ": " << Rgb(got) << " for " << Rgb(want);
            }
}

TEST_F(OstrelScene, InfoListsEachMeshsSourceNameAndTheNameTheGameKnows) {
    std::vector<GltfQuad> quads(3);
    // Quad 0 is named by its mesh, quad 1 by its node, and quad 2 has no name at all.
    quads[0].MeshName = "Body";
    quads[1].NodeName = "Wheel.L";
    Write("named.gltf", GltfQuads(quads));
    const ToolRun info = Ostrel("info " + Quoted(Path("named.gltf")));
    ASSERT_EQ(info.Exit, 0) << info.Err;
    EXPECT_TRUE(Contains(info.Out, "TexCoords  Source\n")) << info.Out;
    // In the text listing, · marks the spaces that pad a name to eight characters. The JSON below
    // shows the same name with real spaces.
    EXPECT_TRUE(Contains(info.Out, "'body····'")) << info.Out;
    EXPECT_TRUE(Contains(info.Out, "  mesh 'Body'\n")) << info.Out;
    EXPECT_TRUE(Contains(info.Out, "'wheel.l·'")) << info.Out;
    EXPECT_TRUE(Contains(info.Out, "  node 'Wheel.L'\n")) << info.Out;
    // A quad without a name takes its node index: node 2 gives "node2" padded to eight, with the
    // source given as 'nodes[2]' (unnamed).
    EXPECT_TRUE(Contains(info.Out, "'node2···'")) << info.Out;
    EXPECT_TRUE(Contains(info.Out, "  'nodes[2]' (unnamed)\n")) << info.Out;
    const ToolRun json = Ostrel("info --json " + Quoted(Path("named.gltf")));
    ASSERT_EQ(json.Exit, 0) << json.Err;
    EXPECT_TRUE(Contains(json.Out, R"("name":"body    ","vertices":4)")) << json.Out;
    EXPECT_TRUE(Contains(json.Out, R"("source":"mesh 'Body'")")) << json.Out;
}

TEST_F(OstrelScene, TextureMaxLimitsTheSideOfTheTextureConvertWrites) {
    WriteQuarters(Path("wide.png"), 256, 128,
                  {qRgb(230, 20, 20), qRgb(20, 230, 20), qRgb(20, 20, 230), qRgb(230, 230, 20)});
    std::vector<GltfQuad> quads(1);
    quads[0].ImageUri = "wide.png";
    Write("wide.gltf", GltfQuads(quads));
    const ToolRun convert = Ostrel("convert " + Quoted(Path("wide.gltf")) + " " +
                                   Quoted(Path("wide.pmf")) + " --texture-max 64");
    ASSERT_EQ(convert.Exit, 0) << convert.Err;
    // Both sides are divided by the same factor, 256/64 = 4, which turns 128 into 32 and keeps the
    // aspect.
    EXPECT_TRUE(Contains(convert.Err, "256 x 128 pixels made 64 x 32 (at most 64 a side)"))
        << convert.Err;
    const QImage texture(QString::fromStdString(Path("wide.jpg")));
    EXPECT_EQ(texture.width(), 64);
    EXPECT_EQ(texture.height(), 32);
    // With the same limit, info reports the size that convert writes, not the size of the source
    // image.
    const ToolRun info = Ostrel("info --json " + Quoted(Path("wide.gltf")) + " --texture-max 64");
    EXPECT_TRUE(Contains(info.Out, R"("width":64,"height":32)")) << info.Out;
    const ToolRun tooSmall = Ostrel("convert " + Quoted(Path("wide.gltf")) + " " +
                                    Quoted(Path("wide.pmf")) + " --texture-max 8");
    // 8 is below the allowed range, so this is a usage error (exit 2); it is caught before the
    // existing wide.pmf is touched.
    EXPECT_EQ(tooSmall.Exit, 2);
    EXPECT_TRUE(Contains(tooSmall.Err, "--texture-max takes N, a whole number from 64 to 8192"))
        << tooSmall.Err;
}
