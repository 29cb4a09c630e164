// The ostrel command-line tool, run as a separate process on real files.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Exit is -1 when the process did not end normally, as Ostrel sets it.
struct ToolRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
};

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs ostrel with the given argument string (already quoted for the shell).
ToolRun Ostrel(const std::string& args) {
    // Per process: ctest runs the cases of this file in parallel.
    const fs::path dir = fs::path(::testing::TempDir());
    const std::string id = std::to_string(::getpid());
    const fs::path out = dir / ("ostrel-out-" + id), err = dir / ("ostrel-err-" + id);
    // Both streams go to files, and the exit code is taken from the wait status that system
    // returns.
    const std::string command = std::string("'") + OSTREL_EXE + "' " + args + " >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    ToolRun run;
    // A death by signal yields -1, which no expected exit code matches.
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadAll(out);
    run.Err = ReadAll(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(OstrelInfo, DescribesTheSampleModel) {
    const ToolRun run = Ostrel(std::string("info '") + OSTREL_SAMPLES + "/crate.oxm'");
    ASSERT_EQ(run.Exit, 0) << run.Err;
    // Checks the mesh, frame, polygon and texture lines of the info report for the shipped sample.
    EXPECT_TRUE(Contains(run.Out, "Meshes:    4")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "'Lid\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7'")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "Frames:    20")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "PolyCount: 384")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "crate.jpg, 256 x 256")) << run.Out;
}

TEST(OstrelInfo, ReportsImportFailuresWithTheirReason) {
    const fs::path dir = fs::path(::testing::TempDir()) / "cli-bad";
    fs::create_directories(dir);
    // The seventh line holds 1,5 with a comma, which the import rejects as not a number, as the
    // expected error below says.
    std::ofstream(dir / "bad.oxm") << "1\n0\nm\n1\n0\n0\n1,5 0 0\n";
    std::ofstream(dir / "bad.jpg") << "not a jpeg";
    const ToolRun run = Ostrel("info '" + (dir / "bad.oxm").string() + "'");
    // A failed import gives exit 1, with the reason on standard error and nothing on standard
    // output.
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Err, "Can't import this model\n" + (dir / "bad.oxm").string() +
                           ", line 7: '1,5' is not a number\n");
    EXPECT_EQ(run.Out, "");

    // A minimal model beside a broken JPEG still succeeds: the texture failure appears in the info
    // text, not as an error.
    std::ofstream(dir / "good.oxm") << "0\n1\n";
    std::ofstream(dir / "good.jpg") << "not a jpeg";
    const ToolRun undecodable = Ostrel("info '" + (dir / "good.oxm").string() + "'");
    EXPECT_EQ(undecodable.Exit, 0) << undecodable.Err;
    EXPECT_TRUE(Contains(undecodable.Out, "good.jpg cannot be decoded")) << undecodable.Out;
    // With the JPEG deleted, the same model reports that no texture was found.
    fs::remove(dir / "good.jpg");
    const ToolRun untextured = Ostrel("info '" + (dir / "good.oxm").string() + "'");
    EXPECT_TRUE(Contains(untextured.Out, "Texture:   none found")) << untextured.Out;
    fs::remove_all(dir);
}

TEST(OstrelUsage, ExitCodes) {
    // Each case gives the arguments, the expected exit code and the stream that must carry the
    // usage text; only --help prints it to standard output, with exit 0.
    struct Case {
        const char* args;
        int exit;
        const char* where; // "out" or "err": where the usage text goes
    } cases[] = {
        {"", 2, "err"},           {"--help", 0, "out"},         {"frobnicate", 2, "err"},
        {"info", 2, "err"},       {"info a.oxm b.oxm", 2, "err"}, {"info -x", 2, "err"},
    };
    for (const Case& c : cases) {
        const ToolRun run = Ostrel(c.args);
        EXPECT_EQ(run.Exit, c.exit) << c.args;
        // Picks Out or Err according to the case's where field.
        const std::string& text = std::string(c.where) == "out" ? run.Out : run.Err;
        EXPECT_TRUE(Contains(text, "usage: ostrel")) << c.args << ": " << text;
    }
    // A missing file is an import failure with exit 1, not a usage error with exit 2.
    const ToolRun missing = Ostrel("info /nonexistent/x.oxm");
    EXPECT_EQ(missing.Exit, 1);
    EXPECT_TRUE(Contains(missing.Err, "cannot open the file")) << missing.Err;
}
