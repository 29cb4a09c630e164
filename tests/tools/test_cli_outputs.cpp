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

// The writers, reading the inputs in folder in.
std::vector<Writer> Writers(const std::string& in) {
    return {
        {"convert SCENE OUT.pmf",
         ".pmf",
         [in](const std::string& out) { return "convert '" + in + "/tree.obj' " + out; },
         {".jpg"},
         true},
        {"convert SCENE OUT.oxm",
         ".oxm",
         [in](const std::string& out) { return "convert '" + in + "/tree.obj' " + out; },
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
