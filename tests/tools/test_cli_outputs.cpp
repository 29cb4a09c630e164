// ostrel's outputs, run as a user runs it, tables of output kind x writer:
// side files (OUT.jpg, OUT.bin: files nobody named) never written through a
// link, outputs written in place (pipes, devices, descriptors) without side
// files, outputs of several files written all or nothing, read-only outputs
// refused, and a save cut short by the watchdog leaving no temporary file.
#include "pipe_reader.h"

#include "file_test.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class OstrelOutputs : public TFileTest {
  protected:
    OstrelOutputs() : TFileTest("cli-outputs-") {}

    void SetUp() override {
        TFileTest::SetUp();
        // A scene with a texture (a PNG, which the import re-encodes) and a
        // text model with its JPEG.
        fs::create_directories(dir_ / "in");
        QImage png(8, 8, QImage::Format_RGB888);
        png.fill(qRgb(20, 200, 40));
        ASSERT_TRUE(png.save(QString::fromStdString(Path("in/leaf.png")), "PNG"));
        Write("in/tree.mtl", "newmtl Leaf\nmap_Kd leaf.png\n");
        Write("in/tree.obj", "mtllib tree.mtl\no Leaf\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                             "vt 0 0\nvt 1 0\nvt 0 1\nusemtl Leaf\nf 1/1 2/2 3/3\n");
        fs::copy_file(OSTREL_SAMPLES "/crate.oxm", dir_ / "in/crate.oxm");
        fs::copy_file(OSTREL_SAMPLES "/crate.jpg", dir_ / "in/crate.jpg");
        fs::create_directories(dir_ / "out");
    }

    ToolRun Ostrel(const std::string& args) { return RunTool(OSTREL_EXE, args); }
};

// The writers that put side files beside their output: the command for an
// output (quoted already) and the side files it writes beside OUT.EXT.
struct Writer {
    const char* what;
    const char* extension; // of the output
    std::function<std::string(const std::string& out)> args;
    std::vector<const char*> sideFiles; // the extensions beside the output
    bool takesTimeout;                  // reads a scene, so has --timeout
};

// The writers, reading the inputs in folder in. A file of other bytes at a
// side file's name is replaced only with --overwrite, which the convert
// writers are given: these tables are about how side files are written.
std::vector<Writer> Writers(const std::string& in) {
    return {
        {"convert SCENE OUT.pmf",
         ".pmf",
         [in](const std::string& out) {
             return "convert '" + in + "/tree.obj' " + out + " --overwrite";
         },
         {".jpg"},
         true},
        {"convert SCENE OUT.oxm",
         ".oxm",
         [in](const std::string& out) {
             return "convert '" + in + "/tree.obj' " + out + " --overwrite";
         },
         {".jpg"},
         true},
        {"export MODEL OUT.gltf",
         ".gltf",
         [in](const std::string& out) {
             return "export '" + in + "/crate.oxm' " + out + " --format gltf";
         },
         {".bin", ".jpg"},
         false},
    };
}

// Everything under a folder: each entry's kind, a regular file's mode and
// bytes, a link's text. Equal snapshots: nothing was touched.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::string what;
        if (S_ISLNK(info.st_mode))
            what = "link to " + fs::read_symlink(entry.path()).string();
        else if (S_ISDIR(info.st_mode))
            what = "folder";
        else if (S_ISREG(info.st_mode))
            what = "file " + std::to_string(info.st_mode & 07777) + " " + ReadAll(entry.path());
        else
            what = "other";
        entries[entry.path().lexically_relative(folder).string()] = what;
    }
    return entries;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

// ---- side files and links

// link kind x writer: a link planted where a side file goes (as an unpacked
// archive leaves one) is replaced itself; what it points at stays as it was.
TEST_F(OstrelOutputs, SideFilesAreNeverWrittenThroughALink) {
    const struct Link {
        const char* what;
        const char* target; // relative to the output folder
        bool exists;
    } links[] = {
        {"a link to a file outside", "../victim.txt", true},
        {"a link to a file not there yet", "../planted.txt", false},
        {"an absolute link", nullptr, true},
    };
    for (const Writer& writer : Writers(Path("in"))) {
        for (const Link& link : links) {
            for (const char* side : writer.sideFiles) {
                SCOPED_TRACE(std::string(writer.what) + ", " + link.what + " at OUT" + side);
                fs::remove_all(dir_ / "out");
                fs::create_directories(dir_ / "out");
                const std::string victim = Write("victim.txt", "the user's own words");
                fs::remove(Path("planted.txt"));
                const std::string target = link.target ? link.target : victim;
                const std::string sideFile = Path(std::string("out/scene") + side);
                ASSERT_EQ(::symlink(target.c_str(), sideFile.c_str()), 0);

                const ToolRun run =
                    Ostrel(writer.args(Quoted(std::string("out/scene") + writer.extension)));
                ASSERT_EQ(run.Exit, 0) << run.Err;
                EXPECT_EQ(ReadAll(victim), "the user's own words");
                EXPECT_FALSE(fs::exists(Path("planted.txt")));
                EXPECT_TRUE(IsRegularFile(sideFile)) << sideFile << " is still a link";
                EXPECT_FALSE(ReadAll(sideFile).empty());
            }
        }
    }
}

// ---- outputs written in place

// output kind x writer: an output that is a pipe, a device or a descriptor
// gets no side files, anywhere: a glTF holds its data inside, a scene's
// texture is left out with a warning.
TEST_F(OstrelOutputs, OutputsWrittenInPlaceGetNoSideFiles) {
    enum class Via { Run, PipeAsStandardOutput, NamedPipe };
    const struct Kind {
        const char* what;
        std::string output; // "@" stands for the named pipe or link in out/
        Via via;
        const char* link; // out/scene.EXT made a link to this, when given
    } kinds[] = {
        {"/dev/null", "/dev/null", Via::Run, nullptr},
        {"a link to /dev/null", "@", Via::Run, "/dev/null"},
        {"a named pipe", "@", Via::NamedPipe, nullptr},
        {"/dev/stdout, a pipe", "/dev/stdout", Via::PipeAsStandardOutput, nullptr},
        {"/proc/self/fd/1, a pipe", "/proc/self/fd/1", Via::PipeAsStandardOutput, nullptr},
        {"/dev/stdout, a file", "/dev/stdout", Via::Run, nullptr},
    };
    // Where the side files of these outputs used to land.
    const std::vector<std::string> strays = {"/dev/njpg",   "/dev/null.bin",   "/dev/null.jpg",
                                             "/dev/stdjpg", "/dev/stdout.bin", "/dev/stdout.jpg"};
    for (const Writer& writer : Writers(Path("in"))) {
        // A text model goes to an output named .oxm only.
        if (std::string(writer.extension) == ".oxm") continue;
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(writer.what) + " into " + kind.what);
            fs::remove_all(dir_ / "out");
            fs::create_directories(dir_ / "out");
            const std::string named = Path(std::string("out/scene") + writer.extension);
            if (kind.link) {
                ASSERT_EQ(::symlink(kind.link, named.c_str()), 0);
            }
            if (kind.via == Via::NamedPipe) {
                ASSERT_EQ(::mkfifo(named.c_str(), 0644), 0);
            }
            const std::string output = kind.output == "@" ? "'" + named + "'" : kind.output;
            const std::map<std::string, std::string> before = Snapshot(dir_);

            ToolRun run;
            std::string bytes;
            if (kind.via == Via::NamedPipe) {
                TPipeReader reader(OpenNamedPipeForReading(named));
                run = Ostrel(writer.args(output));
                bytes = reader.Finish();
            } else if (kind.via == Via::PipeAsStandardOutput) {
                run = RunToolIntoPipe(OSTREL_EXE, writer.args(output));
                bytes = run.Out;
            } else {
                run = Ostrel(writer.args(output));
                bytes = run.Out;
            }
            std::string strayed;
            for (const std::string& stray : strays) {
                if (fs::exists(fs::symlink_status(stray))) {
                    strayed += " " + stray;
                    fs::remove(stray);
                }
            }
            EXPECT_EQ(strayed, "") << "side files beside the device";
            EXPECT_EQ(run.Exit, 0) << run.Err;
            EXPECT_EQ(Snapshot(dir_), before) << "side files in the output's folder";
            if (std::string(writer.extension) == ".gltf") {
                if (kind.via != Via::Run) {
                    EXPECT_TRUE(Contains(bytes, "data:application/octet-stream;base64,"));
                    EXPECT_FALSE(Contains(bytes, ".bin\"")) << "the glTF names a side file";
                }
            } else {
                EXPECT_TRUE(Contains(run.Err, "the texture is not written")) << run.Err;
                if (kind.via != Via::Run) {
                    EXPECT_EQ(bytes.substr(0, 4), "PMF1");
                }
            }
        }
    }
}

// ---- all or nothing

// what is in the way x writer: when one file of an output cannot be
// written, none is: every file in the folder stays as it was, and no
// temporary file is left.
TEST_F(OstrelOutputs, AnOutputOfSeveralFilesIsWrittenAllOrNothing) {
    const struct Obstacle {
        const char* what;
        const char* extension; // of the file in the way: "" for the output itself
        bool folder;           // a folder; else a read-only file
    } obstacles[] = {
        {"the output is a folder", "", true},
        {"the output is read-only", "", false},
        {"a side file's name is a folder", "*", true},
        {"a side file is read-only", "*", false},
    };
    for (const Writer& writer : Writers(Path("in"))) {
        for (const Obstacle& obstacle : obstacles) {
            const std::vector<std::string> where =
                std::string(obstacle.extension) == "*"
                    ? std::vector<std::string>(writer.sideFiles.begin(), writer.sideFiles.end())
                    : std::vector<std::string>{writer.extension};
            for (const std::string& extension : where) {
                SCOPED_TRACE(std::string(writer.what) + ", " + obstacle.what + " (" + extension +
                             ")");
                fs::remove_all(dir_ / "out");
                fs::create_directories(dir_ / "out");
                // Every file of the output there already, with old contents.
                std::vector<std::string> all{writer.extension};
                all.insert(all.end(), writer.sideFiles.begin(), writer.sideFiles.end());
                for (const std::string& other : all)
                    Write("out/scene" + other, "old " + other);
                const std::string blocked = Path("out/scene" + extension);
                if (obstacle.folder) {
                    fs::remove(blocked);
                    Write("out/scene" + extension + "/inside.txt", "kept");
                } else {
                    ASSERT_EQ(::chmod(blocked.c_str(), 0444), 0);
                }
                const std::map<std::string, std::string> before = Snapshot(dir_ / "out");

                const ToolRun run =
                    Ostrel(writer.args(Quoted(std::string("out/scene") + writer.extension)));
                EXPECT_EQ(run.Exit, 1);
                EXPECT_TRUE(
                    Contains(run.Err, obstacle.folder ? "is a folder" : "is read-only (mode 0444)"))
                    << run.Err;
                EXPECT_EQ(Snapshot(dir_ / "out"), before);
            }
        }
    }
}

// ---- read-only outputs

// writer: a read-only output (mode 0444) is refused with the reason, as a
// copy over it would be, and keeps its contents.
TEST_F(OstrelOutputs, AReadOnlyOutputIsRefused) {
    const std::string crate = Quoted("in/crate.oxm");
    const struct Case {
        const char* what;
        const char* output;
        std::string args; // the output follows
        std::string after;
    } cases[] = {
        {"convert MODEL OUT.pmf", "ro.pmf", "convert " + crate + " ", ""},
        {"convert SCENE OUT.pmf", "ro.pmf", "convert " + Quoted("in/tree.obj") + " ", ""},
        {"convert SCENE OUT.oxm", "ro.oxm", "convert " + Quoted("in/tree.obj") + " ", ""},
        {"export OUT.glb", "ro.glb", "export " + crate + " ", ""},
        {"export OUT.gltf --embed", "ro.gltf", "export " + crate + " ", " --embed"},
        {"export OUT.oxm", "ro.oxm", "export " + crate + " ", ""},
        {"render OUT.png", "ro.png", "render " + crate + " ", " --size 16x16"},
        {"thumbnail OUT.png", "ro.png", "thumbnail -s 16 " + crate + " ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const std::string out = Write(std::string("out/") + c.output, "the old contents");
        ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
        const std::map<std::string, std::string> before = Snapshot(dir_ / "out");
        const ToolRun run = Ostrel(c.args + "'" + out + "'" + c.after);
        EXPECT_EQ(run.Exit, 1);
        EXPECT_TRUE(Contains(run.Err, out + " is read-only (mode 0444): it is not replaced"))
            << run.Err;
        EXPECT_EQ(Snapshot(dir_ / "out"), before);
    }
}

// ---- a save cut short

// writer: the watchdog ends a save held after its temporary file is complete
// (tests/support/stall_on_fsync.cpp); the temporary files go with the
// process, and the destination stays as it was.
TEST_F(OstrelOutputs, ATimeoutDuringASaveLeavesNoTemporaryFile) {
    const std::string env = "LD_PRELOAD='" OSTREL_STALL_ON_FSYNC "' "
                            "ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" ";
    for (const Writer& writer : Writers(Path("in"))) {
        if (!writer.takesTimeout) continue;
        SCOPED_TRACE(writer.what);
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        Write(std::string("out/scene") + writer.extension, "the old contents");
        const std::map<std::string, std::string> before = Snapshot(dir_ / "out");
        const ToolRun run = RunTool(
            "/usr/bin/env", env + "'" OSTREL_EXE "' " +
                                writer.args(Quoted(std::string("out/scene") + writer.extension)) +
                                " --timeout 1");
        EXPECT_EQ(run.Exit, 1) << run.Err;
        EXPECT_TRUE(Contains(run.Err, "stopped after 1 s (--timeout)")) << run.Err;
        EXPECT_EQ(Snapshot(dir_ / "out"), before);
    }
}

// ---- the texture beside an output, and side files never replaced unasked

// The model's texture goes where the game looks for it (OUT.jpg) with
// --copy-texture, or a warning says that the output will not find it; a
// file of other bytes there is replaced only with --overwrite.
TEST_F(OstrelOutputs, TheTextureGoesBesideTheOutputOrAWarningSaysItIsNotThere) {
    const std::string crate = ReadAll(Path("in/crate.jpg"));
    const std::string model = Quoted("in/crate.oxm");
    fs::create_directories(dir_ / "other");
    ASSERT_EQ(Ostrel("convert " + model + " " + Quoted("other/crate.pmf") + " --copy-texture").Exit,
              0);
    const struct Case {
        const char* what;
        std::string args;
        const char* beside;   // the output's texture name
        const char* existing; // what stands there first: nullptr, "same" or other bytes
        int exit;
        const char* err; // a part of standard error ("" for nothing at all)
        bool copied;     // the texture's bytes stand there after
    } cases[] = {
        {"convert to another folder warns", "convert " + model + " --out-dir " + Quoted("out"),
         "out/crate.jpg", nullptr, 0,
         "warning: DIR/out/crate.pmf will look for DIR/out/crate.jpg, which is not there", false},
        {"convert --copy-texture writes it",
         "convert " + model + " --out-dir " + Quoted("out") + " --copy-texture", "out/crate.jpg",
         nullptr, 0, "", true},
        {"convert to another name", "convert " + model + " " + Quoted("out/box.pmf"), "out/box.jpg",
         nullptr, 0, "which is not there", false},
        {"a copy already there is no question",
         "convert " + model + " " + Quoted("out/box.pmf") + " --copy-texture", "out/box.jpg",
         "same", 0, "", true},
        {"another file there is refused",
         "convert " + model + " " + Quoted("out/box.pmf") + " --copy-texture", "out/box.jpg",
         "somebody's photo", 1, "is there and is not the model's texture", false},
        {"another file there is replaced with --overwrite",
         "convert " + model + " " + Quoted("out/box.pmf") + " --copy-texture --overwrite",
         "out/box.jpg", "somebody's photo", 0, "", true},
        {"another file there is named in the warning",
         "convert " + model + " " + Quoted("out/box.pmf"), "out/box.jpg", "somebody's photo", 0,
         "which is not the texture", false},
        {"beside its own texture nothing is said", "convert " + model, "in/crate.jpg", "same", 0,
         "", true},
        {"export to a text model warns", "export " + model + " " + Quoted("out/text.oxm"),
         "out/text.jpg", nullptr, 0,
         "warning: DIR/out/text.oxm will look for DIR/out/text.jpg, which is not there", false},
        {"export --copy-texture from a binary model",
         "export " + Quoted("other/crate.pmf") + " " + Quoted("out/text.oxm") + " --copy-texture",
         "out/text.jpg", nullptr, 0, "", true},
        {"export refuses another file",
         "export " + model + " " + Quoted("out/text.oxm") + " --copy-texture", "out/text.jpg",
         "somebody's photo", 1, "--overwrite replaces it", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const bool same = c.existing && std::string(c.existing) == "same";
        if (same && !fs::exists(Path(c.beside)))
            fs::copy_file(Path("in/crate.jpg"), Path(c.beside));
        else if (c.existing && !same)
            Write(c.beside, c.existing);
        const std::string before = ReadAll(Path(c.beside));
        const ToolRun run = Ostrel(c.args);
        EXPECT_EQ(run.Exit, c.exit) << run.Err;
        std::string expected = c.err;
        if (const size_t at = expected.find("DIR"); at != std::string::npos) {
            expected.replace(at, 3, dir_.string());
            expected.replace(expected.find("DIR"), 3, dir_.string());
            EXPECT_EQ(run.Err, expected + "\n");
        } else if (expected.empty()) {
            EXPECT_EQ(run.Err, "");
        } else {
            EXPECT_TRUE(Contains(run.Err, expected)) << run.Err;
        }
        EXPECT_TRUE(ReadAll(Path(c.beside)) == (c.copied ? crate : before))
            << (c.copied ? "not the model's texture" : "replaced");
        if (c.exit != 0) {
            // Refused: the model is not written either.
            EXPECT_FALSE(fs::exists(Path("out/box.pmf")));
            EXPECT_FALSE(fs::exists(Path("out/text.oxm")));
        }
    }
    EXPECT_TRUE(ReadAll(Path("in/crate.jpg")) == crate);
}

// A scene's texture does not replace an unrelated file of the output's
// texture name unasked; the same bytes there are no obstacle.
TEST_F(OstrelOutputs, AScenesTextureReplacesNoOtherFileUnasked) {
    const std::string scene = Quoted("in/tree.obj");
    Write("in/tree.jpg", "the photo of a real tree");
    ToolRun run = Ostrel("convert " + scene);
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(Contains(run.Err, "in/tree.jpg: is there and is not this scene's texture: it is "
                                  "not replaced (--overwrite replaces it)"))
        << run.Err;
    EXPECT_EQ(ReadAll(Path("in/tree.jpg")), "the photo of a real tree");
    EXPECT_FALSE(fs::exists(Path("in/tree.pmf")));

    run = Ostrel("convert " + scene + " --overwrite");
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const std::string texture = ReadAll(Path("in/tree.jpg"));
    EXPECT_NE(texture, "the photo of a real tree");
    // Converted again: its own texture is there already.
    run = Ostrel("convert " + scene);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(ReadAll(Path("in/tree.jpg")), texture);
}

// ---- what convert makes of its arguments

// Two arguments whose last does not exist are one input and an output name
// convert does not write: it says so and writes nothing.
TEST_F(OstrelOutputs, AMissingLastOfTwoArgumentsIsAnOutputConvertDoesNotWrite) {
    const struct Case {
        const char* last;
        const char* says;
    } cases[] = {
        {"out1.glb", " does not exist; to write glTF use ostrel export\n"},
        {"out1.gltf", " does not exist; to write glTF use ostrel export\n"},
        {"out1.oxm", " does not exist; to write a text model use ostrel export"},
        {"out1", " does not exist; the output of one model is named OUT.pmf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        const std::map<std::string, std::string> before = Snapshot(dir_);
        const ToolRun run = Ostrel("convert " + Quoted("in/crate.oxm") + " " + Quoted(c.last));
        EXPECT_EQ(run.Exit, 2);
        EXPECT_TRUE(Contains(run.Err, "ostrel convert: " + Path(c.last) + c.says)) << run.Err;
        EXPECT_EQ(Snapshot(dir_), before) << "something was written";
    }
    // A second input that exists is still a batch of two.
    const ToolRun batch =
        Ostrel("convert " + Quoted("in/crate.oxm") + " " + Quoted("in/tree.obj") + " --overwrite");
    EXPECT_EQ(batch.Exit, 0) << batch.Err;
    EXPECT_TRUE(Contains(batch.Out, "2 converted, 0 failed")) << batch.Out;
}

// --out-dir makes its folder and the folders above it, for one file, a batch
// and a folder's tree.
TEST_F(OstrelOutputs, TheOutputFolderIsMadeWithItsParents) {
    Write("tree/a.oxm", ReadAll(Path("in/crate.oxm")));
    Write("tree/sub/b.oxm", ReadAll(Path("in/crate.oxm")));
    const struct Case {
        const char* what;
        std::string inputs;
        std::vector<std::string> written; // under the output folder
    } cases[] = {
        {"one file", Quoted("in/crate.oxm"), {"crate.pmf"}},
        {"a batch", Quoted("tree/a.oxm") + " " + Quoted("tree/sub/b.oxm"), {"a.pmf", "b.pmf"}},
        {"a tree", Quoted("tree") + " --recursive", {"a.pmf", "sub/b.pmf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "build");
        const ToolRun run = Ostrel("convert " + c.inputs + " --out-dir " + Quoted("build/x/y"));
        EXPECT_EQ(run.Exit, 0) << run.Out << run.Err;
        for (const std::string& file : c.written)
            EXPECT_TRUE(fs::exists(dir_ / "build/x/y" / file)) << file;
    }
}

// export refuses an output named as one of its own side files.
TEST_F(OstrelOutputs, ExportRefusesAnOutputNamedAsItsOwnSideFile) {
    const std::string model = Quoted("in/crate.oxm");
    for (const std::string& args : std::vector<std::string>{
             Quoted("out/foo.bin") + " --format gltf", Quoted("out/bar.jpg") + " --format gltf",
             Quoted("out/baz.jpg") + " --format oxm"}) {
        SCOPED_TRACE(args);
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const ToolRun run = Ostrel("export " + model + " " + args);
        EXPECT_EQ(run.Exit, 2) << run.Err;
        EXPECT_TRUE(Contains(run.Err, "is also the name of its")) << run.Err;
        EXPECT_TRUE(fs::is_empty(dir_ / "out"));
    }
    // The same names as .gltf or with --embed are fine.
    EXPECT_EQ(Ostrel("export " + model + " " + Quoted("out/foo.gltf")).Exit, 0);
    EXPECT_EQ(
        Ostrel("export " + model + " " + Quoted("out/bar.jpg") + " --format gltf --embed").Exit, 0);
}

// ---- outputs the program names

// A text model of one triangle.
const char* const SmallModel = "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n"
                               "0 1 2\n0 0 0\n0 0 0 1\n";

// output x link planted there: an output the user did not name (a batch's, a tree's, one
// file's under --out-dir, the levels of detail) replaces a link at its name, as a side file
// does; the file the link points at stays as it was. The output the user named is written
// through its link, as cp writes.
TEST_F(OstrelOutputs, OutputsTheProgramNamesReplaceALinkAtTheirName) {
    Write("src/crate.oxm", SmallModel);
    Write("src/sub/box.oxm", SmallModel);
    const struct Case {
        const char* what;
        std::string args;
        const char* link; // under the scratch folder, a link to victim.pmf
        bool followed;    // the link is the user's own output: its target is written
    } cases[] = {
        {"a folder's file under --out-dir",
         "convert " + Quoted("src") + " --out-dir " + Quoted("out"), "out/crate.pmf", false},
        {"a tree's file under --out-dir",
         "convert -r " + Quoted("src") + " --out-dir " + Quoted("out"), "out/sub/box.pmf", false},
        {"a folder's file under --out-dir with --newer, the link's target newer",
         "convert --newer " + Quoted("src") + " --out-dir " + Quoted("out"), "out/crate.pmf", false},
        {"one file under --out-dir",
         "convert " + Quoted("src/crate.oxm") + " --out-dir " + Quoted("out"), "out/crate.pmf",
         false},
        {"a batch's file beside its input",
         "convert " + Quoted("src/crate.oxm") + " " + Quoted("src/sub/box.oxm"), "src/crate.pmf",
         false},
        {"one file beside its input", "convert " + Quoted("src/crate.oxm"), "src/crate.pmf", false},
        {"a level of detail",
         "convert " + Quoted("src") + " --out-dir " + Quoted("out") + " --lods 0.5",
         "out/crate_lod1.pmf", false},
        {"the output named", "convert " + Quoted("src/crate.oxm") + " " + Quoted("out/crate.pmf"),
         "out/crate.pmf", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out/sub");
        fs::remove(dir_ / "src/crate.pmf");
        const std::string victim = Write("victim.pmf", "the user's own file");
        ASSERT_EQ(::symlink(victim.c_str(), Path(c.link).c_str()), 0);
        const ToolRun run = Ostrel(c.args);
        EXPECT_EQ(run.Exit, 0) << run.Out << run.Err;
        if (c.followed) {
            EXPECT_EQ(ReadAll(victim).substr(0, 4), "PMF1");
            EXPECT_TRUE(fs::is_symlink(Path(c.link)));
        } else {
            EXPECT_EQ(ReadAll(victim), "the user's own file");
            EXPECT_TRUE(IsRegularFile(Path(c.link))) << c.link << " is still a link";
            EXPECT_EQ(ReadAll(Path(c.link)).substr(0, 4), "PMF1");
        }
    }
}

// A folder of the tree under --out-dir that is a link out of DIR refuses the outputs under
// it with the reason, and nothing is made or written outside DIR; a link that stays in DIR
// is taken, and the other files are converted.
TEST_F(OstrelOutputs, ATreeNeverLeavesTheOutputFolderThroughALink) {
    Write("src/crate.oxm", SmallModel);
    Write("src/sub/box.oxm", SmallModel);
    Write("src/sub/deeper/lid.oxm", SmallModel);
    Write("src/kept/bin.oxm", SmallModel);
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directories(dir_ / "out/real");
    fs::create_directory_symlink("../elsewhere", dir_ / "out/sub");
    fs::create_directory_symlink("real", dir_ / "out/kept");
    const ToolRun run = Ostrel("convert -r " + Quoted("src") + " --out-dir " + Quoted("out"));
    EXPECT_EQ(run.Exit, 1);
    const std::string refusal = ": Can't save model: " + Path("out/sub") + ": is a link to " +
                                fs::canonical(dir_ / "elsewhere").string() +
                                ", outside the output folder " + Path("out") +
                                ": no output is written through it\n";
    EXPECT_EQ(run.Out, "ok      " + Path("src/crate.oxm") + " -> " + Path("out/crate.pmf") +
                           " (1 meshes, 1 triangles)\n" + "ok      " + Path("src/kept/bin.oxm") +
                           " -> " + Path("out/kept/bin.pmf") + " (1 meshes, 1 triangles)\n" +
                           "FAILED  " + Path("src/sub/box.oxm") + refusal + "FAILED  " +
                           Path("src/sub/deeper/lid.oxm") + refusal + "2 converted, 2 failed\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
    EXPECT_TRUE(fs::exists(dir_ / "out/real/bin.pmf"));

    // A file in a folder's place refuses the outputs under it too.
    fs::remove(dir_ / "out/sub");
    Write("out/sub", "a file");
    const ToolRun blocked = Ostrel("convert -r " + Quoted("src") + " --out-dir " + Quoted("out"));
    EXPECT_EQ(blocked.Exit, 1);
    EXPECT_TRUE(
        Contains(blocked.Out, Path("out/sub") + ": is in the way of a folder of the outputs"))
        << blocked.Out;
    EXPECT_EQ(ReadAll(Path("out/sub")), "a file");
}
