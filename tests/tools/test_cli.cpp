// The ostrel command-line tool, run as a separate process on real files.
#include "jpeg_writer.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Runs ostrel with the given argument string (already quoted for the shell).
ToolRun Ostrel(const std::string& args) {
    return RunTool(OSTREL_EXE, args);
}

} // namespace

TEST(OstrelInfo, DescribesTheSampleModel) {
    const ToolRun run = Ostrel(std::string("info '") + OSTREL_SAMPLES + "/crate.oxm'");
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "Meshes:    4")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "'Lid\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7'")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "Frames:    20")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "PolyCount: 384")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "crate.jpg, 256 x 256")) << run.Out;
}

TEST(OstrelInfo, ReportsImportFailuresWithTheirReason) {
    const fs::path dir = fs::path(::testing::TempDir()) / "cli-bad";
    fs::create_directories(dir);
    std::ofstream(dir / "bad.oxm") << "1\n0\nm\n1\n0\n0\n1,5 0 0\n";
    std::ofstream(dir / "bad.jpg") << "not a jpeg";
    const ToolRun run = Ostrel("info '" + (dir / "bad.oxm").string() + "'");
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Err, "Can't import this model\n" + (dir / "bad.oxm").string() +
                           ", line 7: '1,5' is not a number\n");
    EXPECT_EQ(run.Out, "");

    std::ofstream(dir / "good.oxm") << "0\n1\n";
    std::ofstream(dir / "good.jpg") << "not a jpeg";
    const ToolRun undecodable = Ostrel("info '" + (dir / "good.oxm").string() + "'");
    EXPECT_EQ(undecodable.Exit, 0) << undecodable.Err;
    EXPECT_TRUE(Contains(undecodable.Out, "good.jpg cannot be decoded")) << undecodable.Out;
    fs::remove(dir / "good.jpg");
    const ToolRun untextured = Ostrel("info '" + (dir / "good.oxm").string() + "'");
    EXPECT_TRUE(Contains(untextured.Out, "Texture:   none found")) << untextured.Out;
    fs::remove_all(dir);
}

TEST(OstrelUsage, ExitCodes) {
    struct Case {
        const char* args;
        int exit;
        const char* where; // "out" or "err": where the usage text goes
    } cases[] = {
        {"", 2, "err"},     {"--help", 0, "out"},           {"frobnicate", 2, "err"},
        {"info", 2, "err"}, {"info a.oxm b.oxm", 2, "err"}, {"info -x", 2, "err"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Ostrel(c.args);
        EXPECT_EQ(run.Exit, c.exit) << c.args;
        const std::string& text = std::string(c.where) == "out" ? run.Out : run.Err;
        EXPECT_TRUE(Contains(text, "usage: ostrel")) << c.args << ": " << text;
    }
    const ToolRun missing = Ostrel("info /nonexistent/x.oxm");
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_TRUE(Contains(missing.Err, "cannot open the file")) << missing.Err;
}

namespace {

class OstrelFiles : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()) << "no scratch folder"; }

    std::string Write(const std::string& name, const std::string& contents) {
        std::ofstream(dir_ / name, std::ios::binary) << contents;
        return Path(name);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Quoted(const std::string& name) const { return "'" + Path(name) + "'"; }

    TScratchDir scratch_{::testing::TempDir(), "cli"};
    fs::path dir_ = scratch_.Path();
};

const char* const Box = "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                        "0 0 0\n0 0 0 1\n";

} // namespace

TEST_F(OstrelFiles, ConvertWritesBesideTheSourceOrWhereAsked) {
    Write("box.oxm", Box);
    const ToolRun beside = Ostrel("convert " + Quoted("box.oxm"));
    ASSERT_EQ(beside.Exit, 0) << beside.Err;
    EXPECT_EQ(fs::file_size(dir_ / "box.pmf"), 17u + 20 + 36 + 6 + 24 + 6 + 28);

    const ToolRun named = Ostrel("convert " + Quoted("box.oxm") + " " + Quoted("other.PMF"));
    ASSERT_EQ(named.Exit, 0) << named.Err;
    EXPECT_TRUE(fs::exists(dir_ / "other.PMF"));

    // What was written reads back, names lower-cased.
    const ToolRun info = Ostrel("info " + Quoted("other.PMF"));
    ASSERT_EQ(info.Exit, 0) << info.Err;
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
    fs::create_directories(dir_ / "taken.pmf");
    const ToolRun folder = Ostrel("convert " + Quoted("box.oxm") + " " + Quoted("taken.pmf"));
    EXPECT_EQ(folder.Exit, 1);
    EXPECT_TRUE(Contains(folder.Err, "Can't save model\n")) << folder.Err;
    EXPECT_TRUE(Contains(folder.Err, "is a folder")) << folder.Err;
    EXPECT_TRUE(fs::is_directory(dir_ / "taken.pmf"));
}

TEST_F(OstrelFiles, BatchConversionGoesOnPastAFailingFile) {
    Write("a.oxm", Box);
    Write("b.oxm", "1,5\n");
    Write("c.oxm", Box);
    fs::create_directories(dir_ / "out");
    const ToolRun run = Ostrel("convert " + Quoted("a.oxm") + " " + Quoted("b.oxm") + " " +
                               Quoted("c.oxm") + " --out-dir " + Quoted("out"));
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(fs::exists(dir_ / "out" / "a.pmf"));
    EXPECT_FALSE(fs::exists(dir_ / "out" / "b.pmf"));
    EXPECT_TRUE(fs::exists(dir_ / "out" / "c.pmf"));
    const std::string expected =
        "ok      " + Path("a.oxm") + " -> " + Path("out") + "/a.pmf (1 meshes, 1 triangles)\n" +
        "FAILED  " + Path("b.oxm") + ": Can't import this model: " + Path("b.oxm") +
        ", line 1: '1,5' is not a number\n" + "ok      " + Path("c.oxm") + " -> " + Path("out") +
        "/c.pmf (1 meshes, 1 triangles)\n" + "2 converted, 1 failed\n";
    EXPECT_EQ(run.Out, expected);

    const ToolRun allGood = Ostrel("convert " + Quoted("a.oxm") + " " + Quoted("c.oxm"));
    EXPECT_EQ(allGood.Exit, 0) << allGood.Out;
    EXPECT_TRUE(fs::exists(dir_ / "a.pmf"));
    EXPECT_TRUE(fs::exists(dir_ / "c.pmf"));
    EXPECT_TRUE(Contains(allGood.Out, "2 converted, 0 failed")) << allGood.Out;

    EXPECT_EQ(Ostrel("convert --out-dir").Exit, 2);
    EXPECT_EQ(Ostrel("convert").Exit, 2);
    EXPECT_EQ(Ostrel("convert --fast " + Quoted("a.oxm")).Exit, 2);
}

TEST_F(OstrelFiles, InfoAsJson) {
    Write("box.oxm", std::string("1\n1\nB\"x\\\x01\n") + (Box + 8));
    const ToolRun text = Ostrel("info --json " + Quoted("box.oxm"));
    ASSERT_EQ(text.Exit, 0) << text.Err;
    EXPECT_EQ(text.Out,
              "{\"file\":\"" + Path("box.oxm") +
                  "\",\"format\":\"oxm\",\"meshCount\":1,\"frameCount\":1,\"polyCount\":1,"
                  "\"meshes\":[{\"name\":\"B\\\"x\\\\\\u0001   \",\"vertices\":3,"
                  "\"faces\":1,\"texCoords\":3}],\"texture\":null}\n");

    ASSERT_EQ(Ostrel("convert " + Quoted("box.oxm")).Exit, 0);
    const ToolRun binary = Ostrel("info " + Quoted("box.pmf") + " --json");
    ASSERT_EQ(binary.Exit, 0) << binary.Err;
    EXPECT_TRUE(Contains(binary.Out, "\"format\":\"pmf\",\"keyByte\":")) << binary.Out;
    EXPECT_TRUE(Contains(binary.Out, "\"animCount\":0,\"fileSize\":137,")) << binary.Out;
    EXPECT_TRUE(Contains(binary.Out, "\"name\":\"b\\\"x\\\\\\u0001   \"")) << binary.Out;
}

namespace {

// Width and height from a PNG file's header; {0, 0} when it is not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& path) {
    const std::string bytes = ReadAll(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    const auto big = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    return {big(16), big(20)};
}

} // namespace

TEST_F(OstrelFiles, RenderWritesThePictureOfTheView) {
    const std::string sample = std::string("'") + OSTREL_SAMPLES + "/crate.oxm'";
    const ToolRun standard = Ostrel("render " + sample + " " + Quoted("view.png"));
    ASSERT_EQ(standard.Exit, 0) << standard.Err;
    EXPECT_EQ(PngSize(dir_ / "view.png"), std::make_pair(632u, 344u));

    const ToolRun framed = Ostrel("render " + sample + " " + Quoted("thumb.png") +
                                  " --size 160x120 --frame-model --rot 20,30 --no-grid");
    ASSERT_EQ(framed.Exit, 0) << framed.Err;
    EXPECT_EQ(PngSize(dir_ / "thumb.png"), std::make_pair(160u, 120u));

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
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

// A model drawn untextured says why on standard error, in the editor's
// words, and still does its work; a model with its texture says nothing.
TEST_F(OstrelFiles, InfoAndRenderSayWhyAModelHasNoTexture) {
    std::vector<uint8_t> jpeg;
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
        if (!c.Texture.empty()) {
            ASSERT_TRUE(WriteBytesToFile(Path(std::string(c.Name) + ".jpg"), c.Texture));
        }
        for (const std::string command : {"info", "render"}) {
            SCOPED_TRACE(command + " " + c.Name);
            std::string args = command + " " + Quoted(std::string(c.Name) + ".oxm");
            if (command == "render") args += " " + Quoted(std::string(c.Name) + ".png");
            const ToolRun run = Ostrel(args);
            EXPECT_EQ(run.Exit, 0) << run.Err;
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

TEST_F(OstrelFiles, RenderFrameModelWarnsWhenTheModelIsBeyondTheViewsReach) {
    Write("near.oxm", Box);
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
    EXPECT_EQ(far.Err, "warning: Model is beyond the view's reach\n");
    EXPECT_TRUE(fs::exists(dir_ / "f.png"));
    // Without --frame-model the camera is the user's: nothing to say.
    const ToolRun placed = Ostrel("render " + Quoted("far.oxm") + " " + Quoted("p.png") + textures);
    EXPECT_EQ(placed.Err, "");
}
