// ostrel convert of folder trees and of lists of files (@FILE, @-), with --newer and --json,
// run as a user runs it; and the light part of the tool, which loads none of the heavy
// libraries for the game's own models and hands scenes to its helper.
#include "file_test.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

ToolRun Ostrel(const std::string& args) {
    return RunTool(OSTREL_EXE, args);
}

const char* const Box = "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                        "0 0 0\n0 0 0 1\n";
const char* const Triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Every file under root, as paths relative to it, sorted.
std::vector<std::string> FilesUnder(const fs::path& root) {
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), root).string());
    std::sort(files.begin(), files.end());
    return files;
}

class ConvertTree : public TFileTest {
  protected:
    ConvertTree() : TFileTest("convert-tree") {}

    // src/ with models at three depths, and files that are not models.
    void WriteTree() {
        Write("src/a.oxm", Box);
        Write("src/sub/b.oxm", Box);
        Write("src/sub/deeper/C.OXM", Box);
        Write("src/notes.txt", "not a model");
        Write("src/sub/old.pmf", "PMF1");
    }

    std::string Line(const std::string& in, const std::string& out) {
        return "ok      " + Path(in) + " -> " + Path(out) + " (1 meshes, 1 triangles)\n";
    }
    std::string Skipped(const std::string& in, const std::string& out) {
        return "skipped " + Path(in) + " -> " + Path(out) + " (up to date)\n";
    }
};

} // namespace

TEST_F(ConvertTree, KeepsTheFoldersLayoutUnderTheOutputFolder) {
    WriteTree();
    const ToolRun tree =
        Ostrel("convert " + Quoted("src") + " --recursive --out-dir " + Quoted("out") + " -j 2");
    ASSERT_EQ(tree.Exit, 0) << tree.Err;
    EXPECT_EQ(FilesUnder(dir_ / "out"),
              (std::vector<std::string>{"a.pmf", "sub/b.pmf", "sub/deeper/C.pmf"}));
    EXPECT_EQ(tree.Out, Line("src/a.oxm", "out/a.pmf") + Line("src/sub/b.oxm", "out/sub/b.pmf") +
                            Line("src/sub/deeper/C.OXM", "out/sub/deeper/C.pmf") +
                            "3 converted, 0 failed\n");

    // Without --recursive, the folder's own files only; without --out-dir, beside them.
    const ToolRun flat = Ostrel("convert " + Quoted("src"));
    ASSERT_EQ(flat.Exit, 0) << flat.Err;
    EXPECT_EQ(flat.Out, Line("src/a.oxm", "src/a.pmf") + "1 converted, 0 failed\n");
    EXPECT_FALSE(fs::exists(dir_ / "src/sub/b.pmf"));
}

TEST_F(ConvertTree, ASecondCallWithNewerWritesNothingAndSaysSo) {
    WriteTree();
    const std::string args = "convert " + Quoted("src") + " -r --newer --out-dir " + Quoted("out");
    ASSERT_EQ(Ostrel(args).Exit, 0);
    const auto before = fs::last_write_time(dir_ / "out/sub/b.pmf");
    const ToolRun again = Ostrel(args);
    ASSERT_EQ(again.Exit, 0) << again.Err;
    EXPECT_EQ(again.Out, Skipped("src/a.oxm", "out/a.pmf") +
                             Skipped("src/sub/b.oxm", "out/sub/b.pmf") +
                             Skipped("src/sub/deeper/C.OXM", "out/sub/deeper/C.pmf") +
                             "0 converted, 3 up to date, 0 failed\n");
    EXPECT_EQ(fs::last_write_time(dir_ / "out/sub/b.pmf"), before);

    // A changed input, or a texture newer than the output, is converted again.
    Write("src/a.oxm", Box);
    Write("src/sub/b.jpg", "a texture");
    const ToolRun changed = Ostrel(args);
    ASSERT_EQ(changed.Exit, 0) << changed.Err;
    EXPECT_EQ(changed.Out, Line("src/a.oxm", "out/a.pmf") + Line("src/sub/b.oxm", "out/sub/b.pmf") +
                               Skipped("src/sub/deeper/C.OXM", "out/sub/deeper/C.pmf") +
                               "2 converted, 1 up to date, 0 failed\n");
    EXPECT_NE(fs::last_write_time(dir_ / "out/sub/b.pmf"), before);

    // One file and its output, the same rule.
    Write("one.oxm", Box);
    ASSERT_EQ(Ostrel("convert --newer " + Quoted("one.oxm") + " " + Quoted("one.pmf")).Exit, 0);
    const ToolRun single = Ostrel("convert --newer " + Quoted("one.oxm") + " " + Quoted("one.pmf"));
    EXPECT_EQ(single.Out, Path("one.oxm") + " -> " + Path("one.pmf") + " (up to date)\n");
}

TEST_F(ConvertTree, ListsOfFilesComeFromAFileOrStandardInput) {
    Write("models/a b.oxm", Box);
    Write("models/c.oxm", Box);
    Write("list.txt", Path("models/a b.oxm") + "\n\n" + Path("models/c.oxm") + "\r\n");
    fs::create_directories(dir_ / "o1");
    const ToolRun listed = Ostrel("convert @" + Quoted("list.txt") + " --out-dir " + Quoted("o1"));
    ASSERT_EQ(listed.Exit, 0) << listed.Err;
    EXPECT_EQ(listed.Out, Line("models/a b.oxm", "o1/a b.pmf") + Line("models/c.oxm", "o1/c.pmf") +
                              "2 converted, 0 failed\n");

    fs::create_directories(dir_ / "o2");
    const ToolRun piped =
        Ostrel("convert --out-dir " + Quoted("o2") + " @- < " + Quoted("list.txt"));
    ASSERT_EQ(piped.Exit, 0) << piped.Err;
    EXPECT_EQ(piped.Out, Line("models/a b.oxm", "o2/a b.pmf") + Line("models/c.oxm", "o2/c.pmf") +
                             "2 converted, 0 failed\n");

    // A list read from standard input reaches the helper that reads the scene in it.
    Write("models/sail.obj", Triangle);
    Write("scenes.txt", Path("models/sail.obj") + "\n" + Path("models/c.oxm") + "\n");
    fs::create_directories(dir_ / "o3");
    const ToolRun scenes =
        Ostrel("convert --out-dir " + Quoted("o3") + " @- < " + Quoted("scenes.txt"));
    ASSERT_EQ(scenes.Exit, 0) << scenes.Err;
    EXPECT_TRUE(fs::exists(dir_ / "o3/sail.pmf"));
    EXPECT_TRUE(fs::exists(dir_ / "o3/c.pmf"));
    EXPECT_TRUE(Contains(scenes.Out, "2 converted, 0 failed\n")) << scenes.Out;

    // A list that cannot be read, or lists nothing, is a usage error.
    const ToolRun missing = Ostrel("convert @" + Quoted("nothing.txt"));
    EXPECT_EQ(missing.Exit, 2);
    EXPECT_EQ(missing.Err, "ostrel convert: cannot read the list of files " + Path("nothing.txt") +
                               "\nsee 'ostrel help convert'\n");
    const ToolRun empty = Ostrel("convert @- < /dev/null");
    EXPECT_EQ(empty.Exit, 2);
    EXPECT_EQ(empty.Err, "ostrel convert: expects a model file\nsee 'ostrel help convert'\n");
}

TEST_F(ConvertTree, TheJsonReportHasEveryFile) {
    Write("src/a.oxm", Box);
    Write("src/b.oxm", "1,5\n");
    fs::create_directories(dir_ / "out");
    ASSERT_EQ(Ostrel("convert " + Quoted("src/a.oxm") + " --out-dir " + Quoted("out")).Exit, 0);
    const ToolRun run =
        Ostrel("convert --json --newer " + Quoted("src") + " --out-dir " + Quoted("out"));
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Out, "{\"files\":[{\"input\":\"" + Path("src/a.oxm") + "\",\"output\":\"" +
                           Path("out/a.pmf") + "\",\"status\":\"up to date\"},{\"input\":\"" +
                           Path("src/b.oxm") + "\",\"output\":\"" + Path("out/b.pmf") +
                           "\",\"status\":\"failed\",\"error\":\"Can't import this model: " +
                           Path("src/b.oxm") +
                           ", line 1: '1,5' is not a number\"}],\"summary\":{\"files\":2,"
                           "\"converted\":0,\"upToDate\":1,\"failed\":1}}\n");
    Write("src/b.oxm", Box);
    const ToolRun good = Ostrel("convert --json " + Quoted("src/b.oxm") + " " + Quoted("b.pmf"));
    EXPECT_EQ(good.Exit, 0) << good.Err;
    EXPECT_EQ(good.Out, "{\"files\":[{\"input\":\"" + Path("src/b.oxm") + "\",\"output\":\"" +
                            Path("b.pmf") +
                            "\",\"status\":\"converted\",\"meshes\":1,\"triangles\":1}],"
                            "\"summary\":{\"files\":1,\"converted\":1,\"upToDate\":0,"
                            "\"failed\":0}}\n");
}

// A chain of `depth` folders "d" under root, each opened by its name in its parent (a path
// from the top would pass the longest path the system opens); a model in the top folder, in
// the middle one and in the deepest one.
void MakeChain(const fs::path& root, int depth) {
    fs::create_directories(root);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto model = [&] {
        const int file = ::openat(fd, "m.oxm", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        const std::string text = Box;
        ASSERT_EQ(::write(file, text.data(), text.size()), ssize_t(text.size()));
        ::close(file);
    };
    for (int level = 0; level < depth; ++level) {
        if (level == 0 || level == depth / 2) model();
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(sub, 0);
        fd = sub;
    }
    model();
    ::close(fd);
}

// Takes a chain of MakeChain apart from the top, a level at a time, so that no path grows
// long (the scratch folder's removal walks by paths).
void RemoveChain(const fs::path& root) {
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    for (bool more = true; more;) {
        ::unlinkat(fd, "d/m.oxm", 0);
        more = ::renameat(fd, "d/d", fd, "rest") == 0;
        ::unlinkat(fd, "d", AT_REMOVEDIR);
        if (more) ::renameat(fd, "rest", fd, "d");
    }
    ::close(fd);
}

// A tree as deep as ostrel walks (256 folders under the top) is converted, its outputs
// mirroring it; one level more, or a chain of thousands, fails with the reason before
// anything is written.
TEST_F(ConvertTree, TreesNestAtMost256FoldersDeep) {
    MakeChain(dir_ / "ok", 256);
    const ToolRun deep = Ostrel("convert -r " + Quoted("ok") + " --out-dir " + Quoted("out"));
    ASSERT_EQ(deep.Exit, 0) << deep.Err;
    std::string chain;
    for (int level = 0; level < 256; ++level)
        chain += "d/";
    const std::string half = chain.substr(0, 256);
    EXPECT_EQ(deep.Out, Line("ok/" + chain + "m.oxm", "out/" + chain + "m.pmf") +
                            Line("ok/" + half + "m.oxm", "out/" + half + "m.pmf") +
                            Line("ok/m.oxm", "out/m.pmf") + "3 converted, 0 failed\n");
    EXPECT_TRUE(fs::exists(dir_ / "out" / chain / "m.pmf"));

    for (const int depth : {257, 5000}) {
        SCOPED_TRACE(depth);
        const std::string top = "deep" + std::to_string(depth);
        MakeChain(dir_ / top, depth);
        const ToolRun run =
            Ostrel("convert -r " + Quoted(top) + " --out-dir " + Quoted("out-" + top));
        EXPECT_EQ(run.Exit, 1);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(run.Err, "Can't convert the folder\n" + Path(top) +
                               ": folders nest deeper than 256 levels under it, the deepest "
                               "tree ostrel walks\n");
        EXPECT_FALSE(fs::exists(dir_ / ("out-" + top) / "m.pmf"));
    }
    // Without --recursive the folder's own file only, however deep the folders under it.
    const ToolRun flat = Ostrel("convert " + Quoted("deep5000") + " --out-dir " + Quoted("flat"));
    EXPECT_EQ(flat.Exit, 0) << flat.Err;
    EXPECT_EQ(flat.Out, Line("deep5000/m.oxm", "flat/m.pmf") + "1 converted, 0 failed\n");
    RemoveChain(dir_ / "deep257");
    RemoveChain(dir_ / "deep5000");
}

// An output whose path the system cannot open (longer than 4095 bytes) fails its file with
// the reason; the others are converted. The input's path is short enough to be read; the
// output folder's longer name makes the output's too long.
TEST_F(ConvertTree, AnOutputPathTooLongFailsItsFile) {
    const std::string name(200, 'n');
    std::string folder = "long";
    while (Path(folder).size() < 3800)
        folder += "/" + name;
    Write("long/a.oxm", Box);
    Write(folder + "/b.oxm", Box);
    const std::string under = folder.substr(5) + "/b.pmf"; // its path under the output folder
    const std::string out(std::min<size_t>(255, 4100 - (dir_.string().size() + under.size())), 'o');
    const ToolRun run = Ostrel("convert -r " + Quoted("long") + " --out-dir " + Quoted(out));
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Out, Line("long/a.oxm", out + "/a.pmf") + "FAILED  " + Path(folder + "/b.oxm") +
                           ": Can't save model: " + Path(out + "/" + under) +
                           ": the path is longer than 4095 bytes, the longest the system "
                           "opens\n1 converted, 1 failed\n");
}

// Operands that hold no model: a message and exit 1, in every form of the command.
TEST_F(ConvertTree, NoModelsFoundIsAFailureWithItsReason) {
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "fifos/sub");
    ASSERT_EQ(::mkfifo(Path("fifos/a.oxm").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(Path("fifos/sub/b.oxm").c_str(), 0644), 0);
    Write("other/notes.txt", "not a model");
    const std::string none = "No models found\n";
    const struct Case {
        std::string args;
        std::string err;
        std::string out;
    } cases[] = {
        {"convert " + Quoted("empty"),
         none + Path("empty") + ": no model files (.oxm or a scene) in it\n", ""},
        {"convert -r " + Quoted("empty"),
         none + Path("empty") +
             ": no model files (.oxm or a scene) in it or the folders under it\n",
         ""},
        {"convert -r " + Quoted("fifos") + " --out-dir " + Quoted("out"),
         none + Path("fifos") +
             ": no model files (.oxm or a scene) in it or the folders under it\n",
         ""},
        {"convert " + Quoted("empty") + " " + Quoted("other"),
         none + Path("empty") + ": no model files (.oxm or a scene) in it\n" + Path("other") +
             ": no model files (.oxm or a scene) in it\n",
         ""},
        {"convert --json -r " + Quoted("empty"),
         none + Path("empty") +
             ": no model files (.oxm or a scene) in it or the folders under it\n",
         "{\"files\":[],\"summary\":{\"files\":0,\"converted\":0,\"upToDate\":0,\"failed\":0}}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = Ostrel(c.args);
        EXPECT_EQ(run.Exit, 1);
        EXPECT_EQ(run.Err, c.err);
        EXPECT_EQ(run.Out, c.out);
    }
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// A list's line is a path: more than 4095 bytes, or a NUL byte, is a usage error naming the
// line, found as the line is read, so that a list without line ends (/dev/zero) fails at
// once instead of filling the memory.
TEST_F(ConvertTree, AListLineLongerThanAPathOrHoldingNulIsRefused) {
    Write("models/a.oxm", Box);
    Write("long.txt", Path("models/a.oxm") + "\n" + std::string(5000, 'x') + "\n");
    Write("nul.txt",
          Path("models/a.oxm") + "\n\n" + Path("models/a") + std::string(1, '\0') + ".oxm\n");
    Write("longest.txt", "\n" + Path("models/a.oxm") + "\r\n" + std::string(4095, 'y') + "\r\n");
    const std::string help = "\nsee 'ostrel help convert'\n";
    const struct Case {
        std::string args;
        std::string err;
    } cases[] = {
        {"convert @/dev/zero", "ostrel convert: the list of files /dev/zero, line 1: holds a NUL "
                               "byte, which no path holds" +
                                   help},
        {"convert @- < /dev/zero", "ostrel convert: the list of files on standard input, line 1: "
                                   "holds a NUL byte, which no path holds" +
                                       help},
        {"convert @" + Quoted("long.txt"), "ostrel convert: the list of files " + Path("long.txt") +
                                               ", line 2: is longer than 4095 bytes, the longest "
                                               "path" +
                                               help},
        {"convert @" + Quoted("nul.txt"), "ostrel convert: the list of files " + Path("nul.txt") +
                                              ", line 3: holds a NUL byte, which no path holds" +
                                              help},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = Ostrel(c.args);
        EXPECT_EQ(run.Exit, 2);
        EXPECT_EQ(run.Err, c.err);
        EXPECT_EQ(run.Out, "");
    }
    EXPECT_FALSE(fs::exists(dir_ / "models/a.pmf"));
    // A line of 4095 bytes (its "\r" taken off) is a path, here one that is not there.
    const ToolRun longest = Ostrel("convert @" + Quoted("longest.txt"));
    EXPECT_EQ(longest.Exit, 1);
    EXPECT_TRUE(Contains(longest.Out, "ok      " + Path("models/a.oxm"))) << longest.Out;
    EXPECT_TRUE(Contains(longest.Out, "FAILED  " + std::string(4095, 'y') + ": ")) << longest.Out;
}

// The libraries a run of the tool loads, as the dynamic loader reports them.
std::string LoadedLibraries(const std::string& args) {
    const ToolRun run = RunTool("env", "LD_DEBUG=libs " + std::string(OSTREL_EXE) + " " + args);
    EXPECT_EQ(run.Exit, 0) << args;
    std::string loaded;
    std::istringstream lines(run.Err);
    for (std::string line; std::getline(lines, line);)
        if (Contains(line, "calling init: ")) loaded += line.substr(line.find("init: ") + 6) + "\n";
    return loaded;
}

TEST_F(ConvertTree, TheGameModelsNeedNoneOfTheHeavyLibraries) {
    Write("box.oxm", Box);
    const std::string heavy[] = {"libQt6",    "libGL",       "libEGL", "libOpenGL",
                                 "libassimp", "libtinygltf", "libGLU"};
    for (const std::string& args : {std::string("--version"), "info " + Quoted("box.oxm"),
                                    "convert " + Quoted("box.oxm") + " " + Quoted("box.pmf"),
                                    "info " + Quoted("box.pmf"), "validate " + Quoted("box.oxm")}) {
        SCOPED_TRACE(args);
        const std::string loaded = LoadedLibraries(args);
        EXPECT_TRUE(Contains(loaded, "libjpeg")) << loaded; // the report is read
        for (const std::string& library : heavy)
            EXPECT_FALSE(Contains(loaded, library)) << loaded;
    }
    // A scene, and drawing, are the helper's.
    Write("sail.obj", Triangle);
    EXPECT_TRUE(Contains(LoadedLibraries("info " + Quoted("sail.obj")), "libassimp"));
    EXPECT_TRUE(
        Contains(LoadedLibraries("thumbnail -s 8 " + Quoted("box.oxm") + " " + Quoted("box.png")),
                 "libQt6Gui"));
}
