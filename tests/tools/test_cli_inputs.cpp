// The ostrel command-line tool on inputs that are not plain, settled files:
// empty files, files that report no size, files cut short while they are
// read, textures broken past their header. Each command reads them as the
// grammar says or fails that file with a reason; none of them takes the
// process down, and none reads more than its work needs.
#include "file_test.h"
#include "jpeg_writer.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class OstrelInputs : public TFileTest {
  protected:
    OstrelInputs() : TFileTest("inputs") {}
};

const char* const Box = "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                        "0 0 0\n0 0 0 1\n";

// A text model of 14 bytes a vertex (about 12 MB by default): one mesh of that many vertices.
std::string LargeModel(int vertices = 1000000) {
    std::string text = "1\n1\nbig\n" + std::to_string(vertices) + "\n0\n0\n";
    text.reserve(size_t(vertices) * 14 + 64);
    for (int i = 0; i < vertices; ++i)
        text += "1.25 2.5 3.75\n";
    return text + "0 0 0\n0 0 0 1\n";
}

// ostrel with the file at `victim` cut to `cutTo` bytes right after the
// tool maps it (tests/support/shrink_on_map.cpp). The preloaded library
// comes before the sanitizer's runtime, which is told not to mind.
ToolRun OstrelCutting(const std::string& victim, long cutTo, const std::string& args) {
    const std::string env = "LD_PRELOAD='" OSTREL_SHRINK_ON_MAP "' OSTREL_SHRINK_FILE='" + victim +
                            "' OSTREL_SHRINK_TO=" + std::to_string(cutTo) +
                            " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
    return RunTool("/usr/bin/env", env + "'" OSTREL_EXE "' " + args);
}

} // namespace

// input kind x command: what each command makes of it.
TEST_F(OstrelInputs, EmptyAndUnsizedFilesAreReadByTheirContent) {
    Write("empty.oxm", "");
    struct Case {
        std::string Args;
        int Exit;
        std::string Out; // part of standard output
        std::string Err; // part of standard error
    };
    const Case cases[] = {
        {"info " + Quoted("empty.oxm"), 0, "Meshes:    0\n", ""},
        {"info --json " + Quoted("empty.oxm"), 0, "\"meshCount\":0,\"frameCount\":0", ""},
        {"convert " + Quoted("empty.oxm"), 0, "empty.oxm -> ", ""},
        {"validate " + Quoted("empty.oxm"), 0, "0 errors, 1 warnings", ""},
        {"info /proc/version", 1, "", "/proc/version, line 1: 'Linux' is not a number\n"},
        {"convert /proc/version " + Quoted("v.pmf"), 1, "",
         "/proc/version, line 1: 'Linux' is not a number\n"},
        {"validate /proc/self/status", 1, "line 1: 'Name:' is not a number [import-failed]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args);
        const ToolRun run = RunTool(OSTREL_EXE, c.Args);
        EXPECT_EQ(run.Exit, c.Exit) << run.Err;
        EXPECT_TRUE(Contains(run.Out, c.Out)) << run.Out;
        EXPECT_TRUE(Contains(run.Err, c.Err)) << run.Err;
        EXPECT_FALSE(Contains(run.Err, "runtime error")) << run.Err;
    }
    // The empty model written and read back.
    EXPECT_EQ(fs::file_size(dir_ / "empty.pmf"), 17u);
    EXPECT_FALSE(fs::exists(dir_ / "v.pmf"));
}

// A batch converts the files before and after one that is cut short under
// it, on one worker or several, and says which failed and why.
TEST_F(OstrelInputs, AFileCutShortWhileItIsReadFailsAloneWithItsReason) {
    Write("a.oxm", Box);
    const std::string big = Write("big.oxm", LargeModel());
    Write("z.oxm", Box);
    const std::string batch = Quoted("a.oxm") + " " + Quoted("big.oxm") + " " + Quoted("z.oxm");
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        Write("big.oxm", LargeModel());
        fs::remove(dir_ / "a.pmf");
        fs::remove(dir_ / "z.pmf");
        const ToolRun run = OstrelCutting(big, 1000, "convert " + batch + " -j " + jobs);
        EXPECT_EQ(run.Exit, 1) << run.Err;
        EXPECT_EQ(run.Out, "ok      " + Path("a.oxm") + " -> " + Path("a.pmf") +
                               " (1 meshes, 1 triangles)\n"
                               "FAILED  " +
                               Path("big.oxm") + ": Can't import this model: " + Path("big.oxm") +
                               ": the file changed while it was read\n"
                               "ok      " +
                               Path("z.oxm") + " -> " + Path("z.pmf") +
                               " (1 meshes, 1 triangles)\n"
                               "2 converted, 1 failed\n");
        EXPECT_TRUE(fs::exists(dir_ / "a.pmf"));
        EXPECT_TRUE(fs::exists(dir_ / "z.pmf"));
        EXPECT_FALSE(fs::exists(dir_ / "big.pmf"));
    }

    struct Case {
        std::string Args;
        std::string Out; // part of standard output
        std::string Err; // part of standard error
    };
    const Case cases[] = {
        {"info " + Quoted("big.oxm"), "",
         "Can't import this model\n" + big + ": " + "the file changed while it was read\n"},
        {"convert " + Quoted("big.oxm") + " " + Quoted("out.pmf"), "",
         big + ": the file changed while it was read\n"},
        {"validate " + batch,
         "error    the file changed while it was read [import-failed]\n" + Path("z.oxm"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args);
        Write("big.oxm", LargeModel());
        const ToolRun run = OstrelCutting(big, 1000, c.Args);
        EXPECT_EQ(run.Exit, 1) << run.Err;
        EXPECT_TRUE(Contains(run.Out, c.Out)) << run.Out;
        EXPECT_TRUE(Contains(run.Err, c.Err)) << run.Err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "out.pmf"));
}

// info gives the texture's size from its header, and says what is wrong
// when the header shows it; validate decodes the whole image.
TEST_F(OstrelInputs, InfoReadsTheTexturesHeaderAndValidateDecodesIt) {
    TTestImage image(64, 48, 3);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(WriteJpegToMemory(image, TJpegWriteOptions{}, jpeg));
    size_t scan = 0; // the first byte of the entropy-coded data
    for (size_t i = 2; i + 4 <= jpeg.size(); i += 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3])) {
        if (jpeg[i + 1] == 0xDA) {
            scan = i + 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]);
            break;
        }
    }
    ASSERT_NE(scan, 0u);
    const std::string texture = Path("t.jpg");
    const std::string cutShort = "'" + texture + "': JPEG warning: Premature end of JPEG file";
    struct Case {
        const char* Name;
        size_t Length;        // bytes of the JPEG kept
        std::string InfoLine; // info's texture line
        std::string InfoJson; // info's JSON texture after its file
        std::string Validate; // part of validate's report
    };
    const Case cases[] = {
        {"whole", jpeg.size(), texture + ", 64 x 48",
         "\"decoded\":true,\"headerOnly\":true,\"width\":64,\"height\":48}",
         "  texture  " + texture + ", 64 x 48\n"},
        {"cut inside the scan", (scan + jpeg.size()) / 2, texture + ", 64 x 48",
         "\"decoded\":true,\"headerOnly\":true,\"width\":64,\"height\":48}",
         "cannot be decoded: " + cutShort + " [texture-undecodable]"},
        {"cut inside the header", scan / 2, texture + " cannot be decoded: " + cutShort,
         "\"decoded\":false,\"headerOnly\":true,\"error\":\"" + cutShort + "\"}",
         "cannot be decoded: " + cutShort + " [texture-undecodable]"},
    };
    Write("t.oxm", Box);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Write("t.jpg", std::string(jpeg.begin(), jpeg.begin() + long(c.Length)));
        const ToolRun info = RunTool(OSTREL_EXE, "info " + Quoted("t.oxm"));
        EXPECT_EQ(info.Exit, 0) << info.Err;
        EXPECT_TRUE(Contains(info.Out, "Texture:   " + c.InfoLine + "\n")) << info.Out;
        const ToolRun json = RunTool(OSTREL_EXE, "info --json " + Quoted("t.oxm"));
        EXPECT_TRUE(Contains(json.Out, "\"texture\":{\"file\":\"" + texture + "\"," + c.InfoJson))
            << json.Out;
        const ToolRun validate = RunTool(OSTREL_EXE, "validate " + Quoted("t.oxm"));
        EXPECT_EQ(validate.Exit, 0) << validate.Err;
        EXPECT_TRUE(Contains(validate.Out, c.Validate)) << validate.Out;
    }
}

// A text model of 16 MiB or more starts the tool again with the allocator's settings for large
// models: the same report and the same model whether the user has allocator settings of their
// own or not, and with its name in a list read from standard input, which the new start must
// still have.
TEST_F(OstrelInputs, ALargeTextModelReadsTheSameWhateverTheAllocatorIsToldAndFromAListOnInput) {
    Write("big.oxm", LargeModel(1300000)); // 18.2 MB
    const ToolRun plain = RunTool(OSTREL_EXE, "info " + Quoted("big.oxm"));
    ASSERT_EQ(plain.Exit, 0) << plain.Err;
    EXPECT_TRUE(plain.Out.find("1300000") != std::string::npos) << plain.Out;
    const ToolRun own =
        RunTool("/usr/bin/env", "GLIBC_TUNABLES=glibc.malloc.perturb=165 '" OSTREL_EXE "' info " +
                                    Quoted("big.oxm"));
    ASSERT_EQ(own.Exit, 0) << own.Err;
    EXPECT_EQ(own.Out, plain.Out);

    Write("list.txt", Path("big.oxm") + "\n");
    fs::create_directories(dir_ / "out");
    const ToolRun listed =
        RunTool(OSTREL_EXE, "convert --out-dir " + Quoted("out") + " @- < " + Quoted("list.txt"));
    ASSERT_EQ(listed.Exit, 0) << listed.Err;
    const ToolRun same =
        RunTool(OSTREL_EXE, "diff " + Quoted("big.oxm") + " " + Quoted("out/big.pmf"));
    EXPECT_EQ(same.Exit, 0) << same.Out << same.Err;
}
