// The ostrel command-line tool, run as a separate process on real files.
#include "BinaryModelReader.h"
#include "BinaryModelWriter.h"

#include "file_test.h"
#include "jpeg_writer.h"
#include "pipe_reader.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs ostrel with the given argument string (already quoted for the shell).
ToolRun Ostrel(const std::string& args) {
    return RunTool(OSTREL_EXE, args);
}

} // namespace

// Checks substrings of the info report for the bundled crate sample, so other lines of the report
// may change without failing this test. The mesh name is expected quoted and followed by five
// repeats of one two-byte sequence, the same padding the converted box shows later.
TEST(OstrelInfo, DescribesTheSampleModel) {
    const ToolRun run = Ostrel(std::string("info '") + OSTREL_SAMPLES + "/crate.oxm'");
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "Meshes:    4")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "'Lid\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7'")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "Frames:    20")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "PolyCount: 384")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "crate.jpg, 256 x 256")) << run.Out;
}

// Works in its own folder under the test temp directory rather than the fixture's, and removes it
// at the end.
TEST(OstrelInfo, ReportsImportFailuresWithTheirReason) {
    const fs::path dir = fs::path(::testing::TempDir()) / "cli-bad";
    fs::create_directories(dir);
    std::ofstream(dir / "bad.oxm") << "1\n0\nm\n1\n0\n0\n1,5 0 0\n";
    std::ofstream(dir / "bad.jpg") << "not a jpeg";
    const ToolRun run = Ostrel("info '" + (dir / "bad.oxm").string() + "'");
    EXPECT_EQ(run.Exit, 1);
    // A failed import prints the headline and the located reason on standard error, exits 1 and
    // prints nothing on standard output.
    EXPECT_EQ(run.Err, "Can't import this model\n" + (dir / "bad.oxm").string() +
                           ", line 7: '1,5' is not a number\n");
    EXPECT_EQ(run.Out, "");

    // Zero meshes over one frame imports cleanly. An undecodable texture beside it is only
    // reported in the info text, so the exit stays 0.
    std::ofstream(dir / "good.oxm") << "0\n1\n";
    std::ofstream(dir / "good.jpg") << "not a jpeg";
    const ToolRun undecodable = Ostrel("info '" + (dir / "good.oxm").string() + "'");
    EXPECT_EQ(undecodable.Exit, 0) << undecodable.Err;
    EXPECT_TRUE(Contains(undecodable.Out, "good.jpg cannot be decoded")) << undecodable.Out;
    // With the texture file gone, the same model reports no texture at all instead of a decoding
    // failure.
    fs::remove(dir / "good.jpg");
    const ToolRun untextured = Ostrel("info '" + (dir / "good.oxm").string() + "'");
    EXPECT_TRUE(Contains(untextured.Out, "Texture:   none found")) << untextured.Out;
    fs::remove_all(dir);
}

// A usage error is one line and where the usage text is; asked for, the usage text goes to
// standard output.
TEST(OstrelUsage, ExitCodes) {
    // Each case runs the tool once. out is matched as a prefix and err exactly, so the usage text
    // may grow without breaking the cases.
    struct Case {
        const char* args;
        int exit;
        const char* out; // the start of standard output
        const char* err; // standard error
    } cases[] = {
        {"--help", 0, "usage: ostrel", ""},
        {"help", 0, "usage: ostrel", ""},
        {"--version", 0, "ostrel ", ""},
        {"help info", 0, "usage: ostrel info", ""},
        {"info --help", 0, "usage: ostrel info", ""},
        {"convert -h", 0, "usage: ostrel convert", ""},
        {"frobnicate", 2, "", "ostrel: unknown command 'frobnicate'\nsee 'ostrel help'\n"},
        {"--version extra", 2, "",
         "ostrel: --version takes no operands, not 'extra'\nsee 'ostrel help'\n"},
        {"--help extra", 2, "",
         "ostrel: --help takes no operands, not 'extra'\nsee 'ostrel help'\n"},
        {"help frobnicate", 2, "", "ostrel help: no command 'frobnicate'\nsee 'ostrel help'\n"},
        {"help info convert", 2, "",
         "ostrel help: takes at most one command's name\nsee 'ostrel help'\n"},
        {"info", 2, "", "ostrel info: expects one model file\nsee 'ostrel help info'\n"},
        {"info a.oxm b.oxm", 2, "",
         "ostrel info: expects one model file\nsee 'ostrel help info'\n"},
        {"info -x", 2, "", "ostrel info: unknown option '-x'\nsee 'ostrel help info'\n"},
        {"info --json=yes a.oxm", 2, "",
         "ostrel info: --json takes no value\nsee 'ostrel help info'\n"},
        {"render a.oxm b.png c.png", 2, "",
         "ostrel render: expects a model file and an output PNG file\nsee 'ostrel help render'\n"},
        {"validate --fail-on=never a.oxm", 2, "",
         "ostrel validate: --fail-on takes 'error' or 'warning', not 'never'\n"
         "see 'ostrel help validate'\n"},
    };
    // Every case is checked even if an earlier one fails, because EXPECT is used rather than
    // ASSERT.
    for (const Case& c : cases) {
        const ToolRun run = Ostrel(c.args);
        EXPECT_EQ(run.Exit, c.exit) << c.args;
        // rfind(prefix, 0) == 0 is a starts-with test. An empty expected prefix always matches, so
        // for the exit-2 cases only standard error and the exit code are really checked.
        EXPECT_EQ(run.Out.rfind(c.out, 0), 0u) << c.args << ": " << run.Out;
        EXPECT_EQ(run.Err, c.err) << c.args;
    }
    // With nothing to do, the usage text goes to standard error.
    const ToolRun none = Ostrel("");
    // An empty argument string exits 2 like a usage error but prints the whole usage text on
    // standard error.
    EXPECT_EQ(none.Exit, 2);
    EXPECT_TRUE(Contains(none.Err, "usage: ostrel")) << none.Err;
    // A file that cannot be opened is a failure of the work, exit 1, not a usage error.
    const ToolRun missing = Ostrel("info /nonexistent/x.oxm");
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_TRUE(Contains(missing.Err, "cannot open the file")) << missing.Err;
}

namespace {

// Fixture whose TFileTest base, built with "cli", supplies the Write, Path and Quoted helpers and
// the dir_ folder that the tests below use.
class OstrelFiles : public TFileTest {
  protected:
    OstrelFiles() : TFileTest("cli") {}
};

// One mesh named Box over one frame, in the layout RingModel builds: mesh and frame counts, name,
// vertex, face and texture-coordinate counts, three vertices, one face, three texture coordinates,
// one texture face, then a position and a four-value rotation for the frame.
const char* const Box = "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                        "0 0 0\n0 0 0 1\n";

} // namespace

TEST_F(OstrelFiles, ConvertWritesBesideTheSourceOrWhereAsked) {
    Write("box.oxm", Box);
    const ToolRun beside = Ostrel("convert " + Quoted("box.oxm"));
    ASSERT_EQ(beside.Exit, 0) << beside.Err;
    // The default output replaces .oxm with .pmf in the same folder. The expected size is 17 + 20
    // + 36 + 6 + 24 + 6 + 28 = 137 bytes, the figure info reports below. The terms fit three
    // 12-byte vertices, one 6-byte face, three 8-byte texture coordinates, one texture face and a
    // 28-byte pose, 32 bytes per vertex as RingModel's comment says.
    EXPECT_EQ(fs::file_size(dir_ / "box.pmf"), 17u + 20 + 36 + 6 + 24 + 6 + 28);

    // An explicit output name is taken as given, upper-case extension included.
    const ToolRun named = Ostrel("convert " + Quoted("box.oxm") + " " + Quoted("other.PMF"));
    ASSERT_EQ(named.Exit, 0) << named.Err;
    EXPECT_TRUE(fs::exists(dir_ / "other.PMF"));

    // What was written reads back, names lower-cased.
    const ToolRun info = Ostrel("info " + Quoted("other.PMF"));
    ASSERT_EQ(info.Exit, 0) << info.Err;
    // info detects the binary format from the file itself and reports it.
    EXPECT_TRUE(Contains(info.Out, "(binary model)")) << info.Out;
    EXPECT_TRUE(Contains(info.Out, "'box\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7'")) << info.Out;
    EXPECT_TRUE(Contains(info.Out, "Size:      137 bytes")) << info.Out;
}

TEST_F(OstrelFiles, ConvertFailuresSayWhichStepFailedAndKeepExistingFiles) {
    Write("bad.oxm", "1\n0\nm\n-3\n");
    const ToolRun import = Ostrel("convert " + Quoted("bad.oxm"));
    EXPECT_EQ(import.Exit, 1);
    EXPECT_EQ(import.Err, "Can't import this model\n" + Path("bad.oxm") +
                              ", line 4: vertex count -3 is negative\n");
    EXPECT_FALSE(fs::exists(dir_ / "bad.pmf"));

    Write("box.oxm", Box);
    // A folder already sits where the output would go. Saving fails with the reason, and the
    // folder is left as it was.
    fs::create_directories(dir_ / "taken.pmf");
    const ToolRun folder = Ostrel("convert " + Quoted("box.oxm") + " " + Quoted("taken.pmf"));
    EXPECT_EQ(folder.Exit, 1);
    EXPECT_TRUE(Contains(folder.Err, "Can't save model\n")) << folder.Err;
    EXPECT_TRUE(Contains(folder.Err, "is a folder")) << folder.Err;
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.pmf"));
}

TEST_F(OstrelFiles, BatchConversionGoesOnPastAFailingFile) {
    Write("a.oxm", Box);
    // b.oxm fails on its very first line, while a.oxm and c.oxm are valid and must still be
    // written.
    Write("b.oxm", "1,5\n");
    Write("c.oxm", Box);
    fs::create_directories(dir_ / "out");
    const ToolRun run = Ostrel("convert " + Quoted("a.oxm") + " " + Quoted("b.oxm") + " " +
                               Quoted("c.oxm") + " --out-dir " + Quoted("out"));
    // One failure in the batch makes the whole run exit 1, even though two files converted.
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(fs::exists(dir_ / "out" / "a.pmf"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "b.pmf"));
    EXPECT_TRUE(fs::exists(dir_ / "out" / "c.pmf"));
    // In a batch, each file gets one line, "ok" or "FAILED" padded to the same width. The import
    // headline and its reason are joined by ": " on one line, and a count closes the report, all
    // on standard output.
    const std::string expected =
        "ok      " + Path("a.oxm") + " -> " + Path("out") + "/a.pmf (1 meshes, 1 triangles)\n" +
        "FAILED  " + Path("b.oxm") + ": Can't import this model: " + Path("b.oxm") +
        ", line 1: '1,5' is not a number\n" + "ok      " + Path("c.oxm") + " -> " + Path("out") +
        "/c.pmf (1 meshes, 1 triangles)\n" + "2 converted, 1 failed\n";
    EXPECT_EQ(run.Out, expected);

    // Without --out-dir each output lands beside its source. With no failures the exit is 0.
    const ToolRun allGood = Ostrel("convert " + Quoted("a.oxm") + " " + Quoted("c.oxm"));
    EXPECT_EQ(allGood.Exit, 0) << allGood.Out;
    EXPECT_TRUE(fs::exists(dir_ / "a.pmf"));
    EXPECT_TRUE(fs::exists(dir_ / "c.pmf"));
    EXPECT_TRUE(Contains(allGood.Out, "2 converted, 0 failed")) << allGood.Out;

    // --out-dir without a value, no input files, or an unknown option are usage errors.
    EXPECT_EQ(Ostrel("convert --out-dir").Exit, 2);
    EXPECT_EQ(Ostrel("convert").Exit, 2);
    EXPECT_EQ(Ostrel("convert --fast " + Quoted("a.oxm")).Exit, 2);
}

TEST_F(OstrelFiles, InfoAsJson) {
    // Box + 8 skips the first eight characters, "1\n1\nBox\n", so the mesh is renamed to the five
    // characters B, quote, x, backslash and byte 1.
    Write("box.oxm", std::string("1\n1\nB\"x\\\x01\n") + (Box + 8));
    const ToolRun text = Ostrel("info --json " + Quoted("box.oxm"));
    ASSERT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Out,
              "{\"file\":\"" + Path("box.oxm") +
                  "\",\"format\":\"oxm\",\"meshCount\":1,\"frameCount\":1,\"polyCount\":1,"
                  "\"acmr\":3,\"meshes\":[{\"name\":\"B\\\"x\\\\\\u0001   \",\"vertices\":3,"
                  "\"faces\":1,\"texCoords\":3,\"acmr\":3}],\"texture\":null}\n");

    ASSERT_EQ(Ostrel("convert " + Quoted("box.oxm")).Exit, 0);
    // --json is accepted after the file as well as before it.
    const ToolRun binary = Ostrel("info " + Quoted("box.pmf") + " --json");
    ASSERT_EQ(binary.Exit, 0) << binary.Err;
    // Only the presence of the key is checked, not its value.
    EXPECT_TRUE(Contains(binary.Out, "\"format\":\"pmf\",\"keyByte\":")) << binary.Out;
    EXPECT_TRUE(Contains(binary.Out, "\"animCount\":0,\"fileSize\":137,")) << binary.Out;
    // After conversion the name reads back lower-cased, escaped the same way.
    EXPECT_TRUE(Contains(binary.Out, "\"name\":\"b\\\"x\\\\\\u0001   \"")) << binary.Out;
}

namespace {

// Width and height from a PNG file's header; {0, 0} when it is not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& path) {
    // Returns {0, 0} for anything shorter than the signature plus the IHDR width and height, or
    // without the eight-byte PNG signature.
    const std::string bytes = ReadAll(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    // Reads a big-endian 32-bit value. Each byte goes through uint8_t first so that chars above
    // 127 do not sign-extend into the higher bits.
    const auto big = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    // In a PNG the first chunk is IHDR, whose width and height sit at byte offsets 16 and 20.
    return {big(16), big(20)};
}

} // namespace

TEST_F(OstrelFiles, RenderWritesThePictureOfTheView) {
    const std::string sample = std::string("'") + OSTREL_SAMPLES + "/crate.oxm'";
    const ToolRun standard = Ostrel("render " + sample + " " + Quoted("view.png"));
    ASSERT_EQ(standard.Exit, 0) << standard.Err;
    // Without --size the picture is 632 by 344 pixels.
    EXPECT_EQ(PngSize(dir_ / "view.png"), std::make_pair(632u, 344u));

    const ToolRun framed = Ostrel("render " + sample + " " + Quoted("thumb.png") +
                                  " --size 160x120 --frame-model --rot 20,30 --no-grid");
    ASSERT_EQ(framed.Exit, 0) << framed.Err;
    EXPECT_EQ(PngSize(dir_ / "thumb.png"), std::make_pair(160u, 120u));

    // The first five cases are usage errors, exit 2: no output, a zero dimension, a rotation with
    // one value, a non-numeric camera coordinate, and an unknown option. A missing model is a
    // failure of the work, exit 1.
    struct Case {
        std::string args;
        int exit;
    } cases[] = {
        {"render " + sample, 2},
        {"render " + sample + " " + Quoted("x.png") + " --size 0x10", 2},
        {"render " + sample + " " + Quoted("x.png") + " --rot 1", 2},
        {"render " + sample + " " + Quoted("x.png") + " --cam 1,2,x", 2},
        {"render " + sample + " " + Quoted("x.png") + " --shiny", 2},
        {"render " + Quoted("missing.oxm") + " " + Quoted("x.png"), 1},
    };
    for (const Case& c : cases) {
        const ToolRun run = Ostrel(c.args);
        EXPECT_EQ(run.Exit, c.exit) << c.args << "\n" << run.Err;
    }
    // None of the refused runs may leave x.png behind.
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

// A model drawn untextured says why on standard error, in the editor's
// words, and still does its work; a model with its texture says nothing.
TEST_F(OstrelFiles, InfoAndRenderSayWhyAModelHasNoTexture) {
    std::vector<uint8_t> jpeg;
    // A real 8 by 8 JPEG in memory serves as the good texture.
    ASSERT_TRUE(WriteJpegToMemory(TTestImage(8, 8, 3), TJpegWriteOptions{}, jpeg));
    struct Case {
        const char* Name;
        std::vector<uint8_t> Texture; // empty: no texture file
        const char* Said;             // on standard error; "" for nothing
    } cases[] = {
        {"good", jpeg, ""},
        {"none", {}, "warning: No texture: none.jpg not found\n"},
        {"bad", {'B', 'M', 0, 0}, "warning: No texture: bad.jpg: JPEG error: "},
    };
    for (const Case& c : cases) {
        Write(std::string(c.Name) + ".oxm", Box);
        // An empty Texture writes no .jpg, so the texture is looked up and not found.
        if (!c.Texture.empty()) {
            ASSERT_TRUE(WriteBytesToFile(Path(std::string(c.Name) + ".jpg"), c.Texture));
        }
        // command is copied from each string literal, so it can be concatenated and compared as a
        // std::string.
        for (const std::string command : {"info", "render"}) {
            SCOPED_TRACE(command + " " + c.Name);
            std::string args = command + " " + Quoted(std::string(c.Name) + ".oxm");
            if (command == "render") args += " " + Quoted(std::string(c.Name) + ".png");
            const ToolRun run = Ostrel(args);
            EXPECT_EQ(run.Exit, 0) << run.Err;
            // An empty Said means standard error must stay empty. Otherwise only its start is
            // compared.
            if (*c.Said == 0) {
                EXPECT_EQ(run.Err, "");
            } else {
                EXPECT_EQ(run.Err.substr(0, std::string(c.Said).size()), c.Said) << run.Err;
            }
        }
    }
    // Drawn without textures, the texture does not matter.
    const ToolRun plain =
        Ostrel("render " + Quoted("none.oxm") + " " + Quoted("plain.png") + " --no-textures");
    EXPECT_EQ(plain.Exit, 0);
    EXPECT_EQ(plain.Err, "");
}

// render --frame-model fits its own projection to the model (the editor's zoom limits and
// depth range do not bound it): a model 3000 units away is framed, with nothing to warn of;
// only a model without a finite vertex is beyond its reach.
TEST_F(OstrelFiles, RenderFrameModelFramesModelsFarAwayAndWarnsOnlyOfUnplaceableOnes) {
    Write("near.oxm", Box);
    // The same triangle, ten units across, placed 3000 units down the negative z axis, framed with
    // no warning.
    Write("far.oxm", "1\n1\nFar\n3\n1\n3\n0 0 -3000\n10 0 -3000\n0 10 -3000\n0 1 2\n0 0\n1 0\n"
                     "0 1\n0 1 2\n0 0 0\n0 0 0 1\n");
    const std::string textures = " --no-textures";
    const ToolRun near = Ostrel("render " + Quoted("near.oxm") + " " + Quoted("n.png") +
                                " --frame-model" + textures);
    EXPECT_EQ(near.Exit, 0);
    EXPECT_EQ(near.Err, "");
    const ToolRun far =
        Ostrel("render " + Quoted("far.oxm") + " " + Quoted("f.png") + " --frame-model" + textures);
    EXPECT_EQ(far.Exit, 0) << far.Err;
    EXPECT_EQ(far.Err, "");
    EXPECT_TRUE(fs::exists(dir_ / "f.png"));
    // Here the pose line reads 1e39 0 0, a position beyond the largest float. That is the model
    // with no finite vertex the comment above describes, the only one that draws the warning.
    Write("nowhere.oxm", "1\n1\nNowhere\n3\n1\n3\n0 0 0\n10 0 0\n0 10 0\n0 1 2\n0 0\n1 0\n"
                         "0 1\n0 1 2\n1e39 0 0\n0 0 0 1\n");
    const ToolRun nowhere = Ostrel("render " + Quoted("nowhere.oxm") + " " + Quoted("w.png") +
                                   " --frame-model" + textures);
    // Even then rendering succeeds with exit 0, and the warning is the whole of standard error.
    EXPECT_EQ(nowhere.Exit, 0) << nowhere.Err;
    EXPECT_EQ(nowhere.Err, "warning: Model is beyond the view's reach\n");
    // Without --frame-model the camera is the user's: nothing to say.
    const ToolRun placed = Ostrel("render " + Quoted("far.oxm") + " " + Quoted("p.png") + textures);
    EXPECT_EQ(placed.Err, "");
}

namespace {

// A text model of one mesh with n vertices, faces and texture coordinates: 32 bytes of
// binary file per vertex.
std::string RingModel(int n) {
    // Header of one mesh over one frame, with vertex, face and texture-coordinate counts all equal
    // to n.
    std::string text = "1\n1\nRing\n" + std::to_string(n) + "\n" + std::to_string(n) + "\n" +
                       std::to_string(n) + "\n";
    // Vertices lie on a grid 97 wide, x = i % 97 and y = i / 97 + 0.5. For example, i = 100 gives
    // "3 1.5 0".
    for (int i = 0; i < n; ++i)
        text += std::to_string(i % 97) + " " + std::to_string(i / 97) + ".5 0\n";
    std::string faces;
    // Face i joins i, i + 1 and i + 2, wrapping modulo n. For n = 3 that gives 0 1 2, 1 2 0 and 2
    // 0 1.
    for (int i = 0; i < n; ++i)
        faces += std::to_string(i) + " " + std::to_string((i + 1) % n) + " " +
                 std::to_string((i + 2) % n) + "\n";
    text += faces;
    for (int i = 0; i < n; ++i)
        text += "0." + std::to_string(i % 10) + " 0.5\n";
    // The same face list serves again as the texture faces, followed by one position and rotation.
    return text + faces + "0 0 0\n0 0 0 1\n";
}

// The files' bytes, by name.
std::map<std::string, std::string> Contents(const std::vector<std::string>& paths) {
    // Keyed by path, so two snapshots compare equal only if every listed file kept exactly its
    // bytes.
    std::map<std::string, std::string> contents;
    for (const std::string& path : paths)
        contents[path] = ReadAll(path);
    return contents;
}

} // namespace

// An output is never one of the command's inputs under another name: the model, its texture,
// another file of the batch. Telling takes the file system, so it is a failure of the work
// (exit 1) with the editor's message, as a folder in the output's place is; a wrong output
// name is a usage error (exit 2), as convert's are.
TEST_F(OstrelFiles, NoOutputIsOneOfItsInputs) {
    fs::copy_file(std::string(OSTREL_SAMPLES) + "/crate.oxm", dir_ / "crate.oxm");
    fs::copy_file(std::string(OSTREL_SAMPLES) + "/crate.jpg", dir_ / "crate.jpg");
    Write("box.txt", Box);
    Write("box.pmf", Box); // a model is told by its bytes, whatever its name says
    Write("other.oxm", Box);
    // alias is a folder link to the fixture folder itself, so alias/crate.oxm and alias/crate.jpg
    // are the sample files under another path.
    fs::create_directory_symlink(".", dir_ / "alias");
    // Symbolic links and hard links with output extensions all lead to the model or its texture.
    // Refusing them needs file identity, not name comparison.
    fs::create_symlink("crate.oxm", dir_ / "model.png");
    fs::create_symlink("crate.oxm", dir_ / "model.pmf");
    fs::create_symlink("crate.jpg", dir_ / "texture.png");
    fs::create_hard_link(dir_ / "crate.jpg", dir_ / "hard.png");
    fs::create_hard_link(dir_ / "crate.oxm", dir_ / "hard.pmf");
    // These files are snapshotted before each case and must be unchanged after it, whatever the
    // command tried.
    const std::vector<std::string> inputs = {Path("crate.oxm"), Path("crate.jpg"), Path("box.txt"),
                                             Path("box.pmf"), Path("other.oxm")};
    const std::string model = " the same file as the model " + Path("crate.oxm") + "\n";
    const std::string texture = " the same file as the model's texture " + Path("crate.jpg");
    const struct Case {
        std::string args;
        bool toModel; // standard output goes to the end of crate.oxm instead of being captured
        int exit;
        std::string err; // a part of what standard error says
    } cases[] = {
        {"render " + Quoted("crate.oxm") + " " + Quoted("crate.oxm"), false, 2,
         "the output's name must end in .png"},
        {"render " + Quoted("crate.oxm") + " " + Quoted("crate.jpg"), false, 2,
         "the output's name must end in .png"},
        {"render " + Quoted("crate.oxm") + " " + Quoted("view.bmp"), false, 2,
         "not '" + Path("view.bmp") + "'"},
        {"render - " + Quoted("view.png"), false, 2, "not from standard input"},
        {"render " + Quoted("crate.oxm") + " " + Quoted("model.png"), false, 1,
         "Can't save the picture\n" + Path("model.png") + ":" + model},
        {"render " + Quoted("crate.oxm") + " " + Quoted("texture.png"), false, 1,
         Path("texture.png") + ":" + texture},
        {"render " + Quoted("crate.oxm") + " " + Quoted("hard.png"), false, 1,
         Path("hard.png") + ":" + texture},
        {"render " + Quoted("alias/crate.oxm") + " " + Quoted("texture.png"), false, 1,
         " the same file as the model's texture " + Path("alias/crate.jpg")},
        {"render " + Quoted("crate.oxm") + " -", true, 1, "/dev/stdout:" + model},
        {"convert " + Quoted("crate.oxm") + " " + Quoted("model.pmf"), false, 1,
         "Can't save model\n" + Path("model.pmf") + ":" + model},
        {"convert " + Quoted("crate.oxm") + " " + Quoted("hard.pmf"), false, 1,
         Path("hard.pmf") + ":" + model},
        {"convert " + Quoted("alias/crate.oxm") + " " + Quoted("model.pmf"), false, 1,
         Path("model.pmf") + ": the same file as the model " + Path("alias/crate.oxm")},
        {"convert " + Quoted("crate.oxm") + " -", true, 1, "/dev/stdout:" + model},
        {"convert " + Quoted("crate.oxm") + " " + Quoted("box.pmf") + " -", false, 2,
         "- (standard output) is the output of one file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The snapshot is taken per case so that each case is judged on its own run.
        const std::map<std::string, std::string> before = Contents(inputs);
        const ToolRun run =
            c.toModel ? RunToolWithOutput(OSTREL_EXE, c.args, Path("crate.oxm")) : Ostrel(c.args);
        EXPECT_EQ(run.Exit, c.exit) << run.Err;
        EXPECT_TRUE(Contains(run.Err, c.err)) << run.Err;
        EXPECT_EQ(Contents(inputs), before);
        // Neither the refused .bmp name nor the refused stdin render may create a file.
        EXPECT_FALSE(fs::exists(dir_ / "view.bmp"));
        EXPECT_FALSE(fs::exists(dir_ / "view.png"));
    }

    // A batch refuses the files whose outputs are inputs, whichever input, and goes on.
    const std::map<std::string, std::string> before = Contents(inputs);
    for (const char* jobs : {"-j 1", "-j 2"}) {
        // box.txt would convert to box.pmf, which is itself an input, and box.pmf would convert
        // onto itself. Only other.oxm is free to convert.
        const ToolRun batch = Ostrel("convert " + Quoted("box.txt") + " " + Quoted("box.pmf") +
                                     " " + Quoted("other.oxm") + " " + jobs);
        // Both one worker and two workers must give the same report, in input order, and leave the
        // inputs untouched.
        EXPECT_EQ(batch.Exit, 1) << jobs;
        EXPECT_EQ(batch.Out,
                  "FAILED  " + Path("box.txt") + ": Can't save model: " + Path("box.pmf") +
                      ": the same file as the model " + Path("box.pmf") + "\n" + "FAILED  " +
                      Path("box.pmf") + ": Can't save model: " + Path("box.pmf") +
                      ": the same file as the model " + Path("box.pmf") + "\n" + "ok      " +
                      Path("other.oxm") + " -> " + Path("other.pmf") +
                      " (1 meshes, 1 triangles)\n" + "1 converted, 2 failed\n")
            << jobs;
        EXPECT_EQ(Contents(inputs), before) << jobs;
    }
}

// Pipes, /dev/stdout and "-" take the whole output, far more than a pipe holds at once, byte
// for byte what a file gets; the line convert prints does not go into standard output when
// the model does.
TEST_F(OstrelFiles, OutputsToPipesAndStandardOutput) {
    const std::string crate = std::string("'") + OSTREL_SAMPLES + "/crate.oxm'";
    // 6000 vertices at 32 bytes each come to about 192 000 bytes of binary model, more than the
    // 128 KiB floor checked below.
    Write("ring.oxm", RingModel(6000));
    const std::string renderArgs = "render " + crate + " --size 960x720 ";
    const std::string convertArgs = "convert " + Quoted("ring.oxm") + " ";
    // Outputs written to ordinary files serve as the reference that every pipe and standard-output
    // run must reproduce.
    ASSERT_EQ(Ostrel(renderArgs + Quoted("reference.png")).Exit, 0);
    ASSERT_EQ(Ostrel(convertArgs + Quoted("reference.pmf")).Exit, 0);
    const std::string picture = ReadAll(dir_ / "reference.png");
    const std::string binary = ReadAll(dir_ / "reference.pmf");
    // Both outputs must exceed 128 KiB, so a writer that stops after one pipe's worth fails the
    // comparison.
    ASSERT_GT(picture.size(), 128u * 1024);
    ASSERT_GT(binary.size(), 128u * 1024);

    // NamedPipe reads a FIFO given as the output file. PipeAsStandardOutput runs the tool with a
    // pipe as standard output. FileAsStandardOutput lets standard output be the captured file of
    // an ordinary run.
    enum class Via { NamedPipe, PipeAsStandardOutput, FileAsStandardOutput };
    const struct Kind {
        const char* what;
        Via via;
        const char* output; // nullptr: the named pipe
    } kinds[] = {
        {"a named pipe", Via::NamedPipe, nullptr},
        {"/dev/stdout, a pipe", Via::PipeAsStandardOutput, "/dev/stdout"},
        {"-, a pipe", Via::PipeAsStandardOutput, "-"},
        {"/dev/stdout, a file", Via::FileAsStandardOutput, "/dev/stdout"},
        {"-, a file", Via::FileAsStandardOutput, "-"},
    };
    const struct Command {
        const char* what;
        std::string args;
        std::function<::testing::AssertionResult(const std::string&)> check;
    } commands[] = {
        {"render", renderArgs,
         [&](const std::string& bytes) -> ::testing::AssertionResult {
             if (bytes == picture) return ::testing::AssertionSuccess();
             return ::testing::AssertionFailure()
                    << bytes.size() << " bytes, not the " << picture.size() << " of the PNG file";
         }},
        // The key byte is drawn per save: the model, encoded with the file's key, is the file.
        {"convert", convertArgs,
         [&](const std::string& bytes) -> ::testing::AssertionResult {
             TModel model;
             // Parsing the piped bytes and re-encoding them with the key taken from byte 4 of the
             // reference file must reproduce that file exactly. The length is also compared
             // directly.
             if (const auto error = ParseBinaryModel(model, bytes, "output"))
                 return ::testing::AssertionFailure() << error->Describe();
             const std::vector<uint8_t> encoded = EncodeBinaryModel(model, uint8_t(binary[4]));
             if (bytes.size() == binary.size() &&
                 std::string(encoded.begin(), encoded.end()) == binary)
                 return ::testing::AssertionSuccess();
             return ::testing::AssertionFailure() << bytes.size() << " bytes, not the model of the "
                                                  << binary.size() << "-byte file";
         }},
    };
    for (const Command& command : commands) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(command.what) + " into " + kind.what);
            ToolRun run;
            std::string bytes;
            if (kind.via == Via::NamedPipe) {
                const std::string fifo = Path("pipe");
                // mkfifo fails on an existing name, so the previous iteration's pipe is removed
                // first.
                fs::remove(fifo);
                ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
                // The reader is opened on the FIFO before the tool starts, and its bytes are
                // collected by Finish once the run has returned.
                TPipeReader reader(OpenNamedPipeForReading(fifo));
                run = Ostrel(command.args + Quoted("pipe"));
                bytes = reader.Finish();
            } else {
                const std::string args = command.args + kind.output;
                run = kind.via == Via::PipeAsStandardOutput ? RunToolIntoPipe(OSTREL_EXE, args)
                                                            : Ostrel(args);
                bytes = run.Out;
            }
            EXPECT_EQ(run.Exit, 0) << run.Err;
            // Standard error stays empty, so convert's summary line does not leak there or into
            // the model bytes.
            EXPECT_EQ(run.Err, "");
            EXPECT_TRUE(command.check(bytes));
        }
    }
}

// Standard output that cannot be written fails the command, whatever it printed: exit 1 and
// the reason on standard error, after the work itself was done.
TEST_F(OstrelFiles, StandardOutputThatCannotBeWrittenFailsTheCommand) {
    const std::string crate = std::string("'") + OSTREL_SAMPLES + "/crate.oxm'";
    Write("a.oxm", Box);
    Write("b.oxm", Box);
    const struct Case {
        std::string args;
        const char* writes; // a file the command writes all the same, or nullptr
    } cases[] = {
        {"info " + crate, nullptr},
        {"info --json " + crate, nullptr},
        {"validate " + crate, nullptr},
        {"validate --json " + crate, nullptr},
        {"--help", nullptr},
        {"convert " + Quoted("a.oxm"), "a.pmf"},
        {"convert " + Quoted("a.oxm") + " " + Quoted("b.oxm") + " -j 2", "b.pmf"},
        {"convert " + Quoted("a.oxm") + " " + Quoted("b.oxm") + " -j 1", "b.pmf"},
        {"convert " + Quoted("a.oxm") + " -", nullptr},
        {"render " + crate + " -", nullptr},
    };
    // The reason is checked against strerror(ENOSPC) first, so that a platform wording it
    // differently fails here rather than in every case.
    const std::string reason = std::string("No space left on device");
    ASSERT_EQ(reason, std::strerror(ENOSPC));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The same command with room for what it prints succeeds.
        EXPECT_EQ(RunToolWithOutput(OSTREL_EXE, c.args, "/dev/null").Exit, 0);
        // The file from the /dev/null run is removed, so its presence afterwards proves the
        // /dev/full run wrote it.
        if (c.writes) fs::remove(dir_ / c.writes);

        // Writes to /dev/full fail with ENOSPC. The command must report that on standard error as
        // a standard-output failure and exit 1.
        const ToolRun full = RunToolWithOutput(OSTREL_EXE, c.args, "/dev/full");
        EXPECT_EQ(full.Exit, 1);
        EXPECT_TRUE(Contains(full.Err, reason)) << full.Err;
        EXPECT_TRUE(Contains(full.Err, "standard output")) << full.Err;
        if (c.writes) {
            EXPECT_TRUE(fs::exists(dir_ / c.writes));
        }
    }
}

TEST_F(OstrelFiles, ExportRefusesWhatItCannotDoWithTheReason) {
    Write("m.oxm", Box);
    // Both links point at the model under names with export's extensions, so exporting to them
    // must be refused as writing onto the model.
    fs::create_symlink(dir_ / "m.oxm", dir_ / "m.glb");
    fs::create_symlink(dir_ / "m.oxm", dir_ / "m-model.oxm");
    struct Case {
        std::string Args;
        int Exit;
        const char* Said;
    } cases[] = {
        {"export " + Quoted("m.oxm"), 2, "expects a model file and an output file"},
        {"export " + Quoted("m.oxm") + " " + Quoted("m.obj"), 2, "must end in .glb, .gltf or .oxm"},
        {"export " + Quoted("m.oxm") + " " + Quoted("x.glb") + " --embed", 2, "--embed is for"},
        {"export " + Quoted("m.oxm") + " " + Quoted("x.glb") + " --format fbx", 2,
         "--format takes"},
        {"export " + Quoted("m.oxm") + " " + Quoted("x.glb") + " --shiny", 2, "unknown option"},
        {"export " + Quoted("m.oxm") + " " + Quoted("m.glb"), 1, "the same file as the model"},
        {"export " + Quoted("m.oxm") + " " + Quoted("m-model.oxm"), 1,
         "the same file as the model"},
        {"export " + Quoted("missing.oxm") + " " + Quoted("x.glb"), 1, "Can't import this model"},
    };
    // Usage errors exit 2 and failures of the work exit 1. Each case is matched only by a fragment
    // of its message.
    for (const Case& c : cases) {
        const ToolRun run = Ostrel(c.Args);
        EXPECT_EQ(run.Exit, c.Exit) << c.Args << "\n" << run.Err;
        EXPECT_TRUE(Contains(run.Err, c.Said)) << c.Args << "\n" << run.Err;
    }
    EXPECT_EQ(ReadAll(dir_ / "m.oxm"), Box) << "the model is untouched";
    EXPECT_FALSE(fs::exists(dir_ / "x.glb"));
}

// A binary model back to text and on to binary again: the same model, but
// for the key byte and its encoding of the names.
TEST_F(OstrelFiles, ExportToTextThenConvertGivesTheSameBinaryModel) {
    // Two meshes over two frames with awkward numbers such as -0, 1e-7 and 3e38, so the text round
    // trip is exercised on more than whole values.
    Write("m.oxm",
          std::string("2\n2\n") + "Lid\n3\n1\n3\n0.1 0.2 0.3\n1e-7 -0 3e38\n4 5 6\n" +
              "0 1 2\n0 0\n0.5 1\n1 1\n2 1 0\n1 2 3\n0 0 0.6 0.8\n4 5 6\n0 0 0 1\n" +
              "Body\n3\n1\n3\n-1 -2 -3\n1 2 3\n0 1 0\n0 2 1\n0.25 0.75\n1 0\n0 1\n0 1 2\n" +
              "0 0 0\n0 0 0 1\n7 8 9\n1 0 0 0\n");
    ASSERT_EQ(Ostrel("convert " + Quoted("m.oxm") + " " + Quoted("first.pmf")).Exit, 0);
    const ToolRun exported = Ostrel("export " + Quoted("first.pmf") + " " + Quoted("back.oxm"));
    ASSERT_EQ(exported.Exit, 0) << exported.Err;
    EXPECT_EQ(exported.Err, "");
    ASSERT_EQ(Ostrel("convert " + Quoted("back.oxm") + " " + Quoted("second.pmf")).Exit, 0);
    TModel first, second;
    // ReadBinaryModelFile returns an empty result on success, hence ASSERT_FALSE.
    ASSERT_FALSE(ReadBinaryModelFile(first, Path("first.pmf"), {}));
    ASSERT_FALSE(ReadBinaryModelFile(second, Path("second.pmf"), {}));
    // Both models are encoded with the same fixed key, 99, so the per-save key byte cannot make
    // them differ.
    EXPECT_EQ(EncodeBinaryModel(first, 99), EncodeBinaryModel(second, 99));
}

TEST_F(OstrelFiles, ExportWritesGltfToFilesAndToStandardOutput) {
    Write("m.oxm", Box);
    const ToolRun glb = Ostrel("export " + Quoted("m.oxm") + " " + Quoted("m.glb"));
    ASSERT_EQ(glb.Exit, 0) << glb.Err;
    // The box has no m.jpg, so export warns but still succeeds.
    EXPECT_EQ(glb.Err, "warning: No texture: m.jpg not found\n");
    // A .glb file starts with the four bytes "glTF".
    EXPECT_EQ(ReadAll(dir_ / "m.glb").substr(0, 4), "glTF");

    const ToolRun gltf = Ostrel("export " + Quoted("m.oxm") + " " + Quoted("m.gltf"));
    ASSERT_EQ(gltf.Exit, 0) << gltf.Err;
    // A .gltf export writes its buffer to the side file m.bin.
    EXPECT_TRUE(fs::exists(dir_ / "m.bin"));

    // Standard output: a .glb unless asked otherwise, the same bytes as the file.
    const ToolRun out = Ostrel("export " + Quoted("m.oxm") + " -");
    ASSERT_EQ(out.Exit, 0) << out.Err;
    // Exporting to "-" with no --format gives exactly the bytes of the .glb file.
    EXPECT_EQ(out.Out, ReadAll(dir_ / "m.glb"));
    const ToolRun text = Ostrel("export " + Quoted("m.oxm") + " - --format oxm");
    ASSERT_EQ(text.Exit, 0) << text.Err;
    // --format oxm writes the text model, whose first lines are the one-mesh, one-frame counts.
    EXPECT_EQ(text.Out.substr(0, 4), "1\n1\n");
    const ToolRun embedded = Ostrel("export " + Quoted("m.oxm") + " - --format gltf");
    ASSERT_EQ(embedded.Exit, 0) << embedded.Err;
    // With no side file possible on standard output, --format gltf embeds the buffer as a base64
    // data URI.
    EXPECT_TRUE(Contains(embedded.Out, "data:application/octet-stream;base64,"));
}
