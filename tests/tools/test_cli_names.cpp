// Names and paths in what the ostrel command-line tool prints: every message
// for a person shows the names and values it takes from a file escaped, one
// way; JSON gives paths back as the bytes of the file names.
#include "file_test.h"
#include "jpeg_writer.h"
#include "json_reader.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class OstrelNames : public TFileTest {
  protected:
    OstrelNames() : TFileTest("names") {}
};

// A mesh named `name` whose one face uses vertex 3 of 3.
std::string BadCornerModel(const std::string& name) {
    return "1\n0\n" + name + "\n3\n1\n0\n0 0 0\n1 0 0\n0 1 0\n0 1 3\n";
}

// Two empty meshes of the same name.
std::string TwinMeshes(const std::string& name) {
    return "2\n0\n" + name + "\n0\n0\n0\n" + name + "\n0\n0\n0\n";
}

// Raw bytes of a file in the output: any control byte but the line feed, or
// any byte above ASCII but those of the middle dot that shows a blank.
bool HasRawBytes(std::string text) {
    for (size_t at; (at = text.find("\xC2\xB7")) != std::string::npos;)
        text.erase(at, 2);
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char b = static_cast<unsigned char>(c);
        return (b < 32 && b != '\n') || b >= 127;
    });
}

} // namespace

// message source x command: the name or value appears escaped, and no byte of
// the file reaches the output raw.
TEST_F(OstrelNames, MessagesShowNamesAndValuesFromTheFileEscaped) {
    Write("corner.oxm", BadCornerModel("\x1B]0;pwned\x07"));
    Write("twins.oxm", TwinMeshes("\x1B[2J\x07"
                                  "Ab"));
    Write("value.oxm", "1\n0\nm\n1\n0\n0\n\x9B"
                       "31m 0 0\n");
    struct Case {
        std::string Args;
        int Exit;
        std::string Shown; // in standard output or standard error
    };
    const Case cases[] = {
        {"info " + Quoted("corner.oxm"), 1,
         "line 10: face 0 of mesh '\\x1B]0;pwne' uses vertex 3 of 3\n"},
        {"convert " + Quoted("corner.oxm"), 1, "face 0 of mesh '\\x1B]0;pwne' uses vertex 3 of 3"},
        {"validate " + Quoted("corner.oxm"), 1,
         "line 10: face 0 of mesh '\\x1B]0;pwne' uses vertex 3 of 3 [import-failed]"},
        {"validate " + Quoted("twins.oxm"), 0,
         "mesh 1 '\\x1B[2J\\x07Ab\xC2\xB7', line 7: known to the game as "
         "'\\x1B[2j\\x07ab\xC2\xB7', like mesh 0 '\\x1B[2J\\x07Ab\xC2\xB7' [name-collision]"},
        {"validate --json " + Quoted("twins.oxm"), 0,
         "\"message\":\"known to the game as '\\\\x1B[2j\\\\x07ab\xC2\xB7', like mesh 0 "
         "'\\\\x1B[2J\\\\x07Ab\xC2\xB7'\""},
        {"info " + Quoted("value.oxm"), 1, "line 7: '\\x9B31m' is not a number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Args);
        const ToolRun run = RunTool(OSTREL_EXE, c.Args);
        EXPECT_EQ(run.Exit, c.Exit) << run.Err;
        EXPECT_TRUE(Contains(run.Out + run.Err, c.Shown)) << run.Out << run.Err;
        EXPECT_FALSE(HasRawBytes(run.Out + run.Err)) << run.Out << run.Err;
    }
}

// The mesh table keeps its columns whatever the names hold: the counts stand
// in the same place on every line.
TEST_F(OstrelNames, InfoKeepsTheTableAlignedForEscapedNames) {
    Write("mixed.oxm", "3\n0\nab\n0\n0\n0\n\x01\x02z\n0\n0\n0\n\xE9t\xE9\n0\n0\n0\n");
    const ToolRun run = RunTool(OSTREL_EXE, "info " + Quoted("mixed.oxm"));
    ASSERT_EQ(run.Exit, 0) << run.Err;
    std::vector<size_t> ends; // where each mesh line's last count ends, in columns
    size_t from = run.Out.find("TexCoords\n");
    ASSERT_NE(from, std::string::npos) << run.Out;
    for (int mesh = 0; mesh < 3; ++mesh) {
        const size_t begin = run.Out.find('\n', from) + 1;
        from = run.Out.find('\n', begin);
        ASSERT_NE(from, std::string::npos) << run.Out;
        const std::string line = run.Out.substr(begin, from - begin);
        size_t columns = 0; // UTF-8: continuation bytes take no column
        for (const char c : line)
            columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        ends.push_back(columns);
    }
    EXPECT_EQ(ends[0], ends[1]) << run.Out;
    EXPECT_EQ(ends[0], ends[2]) << run.Out;
}

// path kind x command: the JSON file fields are the file names' bytes, read
// back as such; mesh names keep their byte-per-character mapping.
TEST_F(OstrelNames, JsonGivesPathsBackAsTheBytesOfTheFileNames) {
    TTestImage image(4, 4, 3);
    struct Case {
        std::string Base;   // the files' name without extension, as bytes
        std::string InJson; // how that name appears in JSON
    };
    const Case cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"}, // valid UTF-8: as it is
        {"\xE2\x82\xAC-\xF0\x9F\x98\x80", "\xE2\x82\xAC-\xF0\x9F\x98\x80"},
        {"caf\xE9", "caf\\uDCE9"}, // not UTF-8: one lone surrogate a byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.InJson);
        Write(c.Base + ".oxm", "1\n0\n\xC3\xA9\n0\n0\n0\n");
        ASSERT_TRUE(WriteJpegToFile(Path(c.Base + ".jpg"), image, TJpegWriteOptions{}));
        const std::string model = "\"file\":\"" + dir_.string() + "/" + c.InJson + ".oxm\"";
        const std::string texture = "\"file\":\"" + dir_.string() + "/" + c.InJson + ".jpg\"";
        for (const char* command : {"info --json ", "validate --json "}) {
            SCOPED_TRACE(command);
            const ToolRun run = RunTool(OSTREL_EXE, command + Quoted(c.Base + ".oxm"));
            EXPECT_EQ(run.Exit, 0) << run.Err;
            EXPECT_TRUE(Contains(run.Out, model)) << run.Out;
            EXPECT_TRUE(Contains(run.Out, texture)) << run.Out;
            EXPECT_TRUE(Contains(run.Out, "\"name\":\"\\u00C3\\u00A9      \"")) << run.Out;
        }
    }
}

// Control bytes of the output but the line ends: none may come from a file's name.
bool HasControlBytes(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char b = static_cast<unsigned char>(c);
        return (b < 32 && b != '\n') || b == 127;
    });
}

size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// file name x command: a name from a downloaded archive (ESC, BEL, a line end, a C1 control,
// bytes that are no UTF-8) reaches the terminal escaped as \xNN, valid UTF-8 as it is, one
// line per file; the JSON reports give the name's bytes back exactly.
TEST_F(OstrelNames, FileNamesReachTheTerminalEscaped) {
    const char* const Box = "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                            "0 0 0\n0 0 0 1\n";
    const struct Name {
        std::string raw;   // the file's name without its extension
        std::string shown; // in messages
        // How JSON spells it, for a name that is no UTF-8 (one lone surrogate a byte, which
        // the suites' JSON reader does not read back); empty: read back as the bytes.
        std::string json = {};
    } names[] = {
        {"t\x1B]0;pwned\x07", "t\\x1B]0;pwned\\x07"},
        {"new\nline\r", "new\\x0Aline\\x0D"},
        {"csi\xC2\x9B"
         "31m",
         "csi\\xC2\\x9B31m"},
        {"caf\xE9", "caf\\xE9", "caf\\uDCE9"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const Name& name : names) {
        SCOPED_TRACE(name.shown);
        fs::remove_all(dir_ / "in");
        const std::string in = Write("in/" + name.raw + ".oxm", Box);
        const std::string pmf = Path("in/" + name.raw + ".pmf");
        const std::string shownIn = Path("in/" + name.shown + ".oxm");
        const std::string shownPmf = Path("in/" + name.shown + ".pmf");
        const struct Case {
            std::string args;
            int exit;
            std::string shown; // a part of standard output and error
            size_t lines;      // of standard output
        } cases[] = {
            {"convert '" + in + "'", 0, shownIn + " -> " + shownPmf + "\n", 1},
            {"convert " + Quoted("in"), 0,
             "ok      " + shownIn + " -> " + shownPmf + " (1 meshes, 1 triangles)\n", 2},
            {"convert " + Quoted("in") + " --newer", 0, "skipped " + shownIn + " -> " + shownPmf,
             2},
            {"info '" + in + "'", 0, "Model:     " + shownIn + " (text model)\n", 0},
            {"info '" + pmf + "'", 0, "Model:     " + shownPmf + " (binary model)\n", 0},
            {"validate '" + in + "'", 0, shownIn + " (text model)\n", 0},
            {"diff '" + in + "' '" + pmf + "'", 0, "--- " + shownIn + " (text model", 0},
            {"convert '" + in + "' '" + Path("in/" + name.raw + ".glb") + "'", 2,
             "ostrel convert: " + Path("in/" + name.shown + ".glb") + " does not exist", 0},
            {"info '" + Path("in/" + name.raw + "-gone.oxm") + "'", 1,
             "Can't import this model\n" + Path("in/" + name.shown + "-gone.oxm") + ": ", 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args);
            const ToolRun run = RunTool(OSTREL_EXE, c.args);
            EXPECT_EQ(run.Exit, c.exit) << run.Err;
            EXPECT_TRUE(Contains(run.Out + run.Err, c.shown)) << run.Out << run.Err;
            EXPECT_FALSE(HasControlBytes(run.Out + run.Err)) << run.Out << run.Err;
            if (c.lines > 0) {
                EXPECT_EQ(Lines(run.Out), c.lines) << run.Out;
            }
        }
        // JSON: the names' bytes.
        const ToolRun convert = RunTool(OSTREL_EXE, "convert --json " + Quoted("in"));
        ASSERT_EQ(convert.Exit, 0) << convert.Err;
        if (!name.json.empty()) {
            EXPECT_TRUE(Contains(convert.Out, "{\"input\":\"" + Path("in/" + name.json + ".oxm") +
                                                  "\",\"output\":\"" +
                                                  Path("in/" + name.json + ".pmf") + "\""))
                << convert.Out;
            continue;
        }
        const Json report = ParseJson(convert.Out);
        EXPECT_EQ(report["files"][0]["input"].Str, in);
        EXPECT_EQ(report["files"][0]["output"].Str, pmf);
        const ToolRun info = RunTool(OSTREL_EXE, "info --json '" + in + "'");
        ASSERT_EQ(info.Exit, 0) << info.Err;
        EXPECT_EQ(ParseJson(info.Out)["file"].Str, in);
    }
}
