// The confined file system a scene's files are read through (SceneFiles.h),
// alone: what a name opens, what is refused and why, by the kernel's
// confined lookup and by the component walk alike.

#include "SceneFiles.h"
#include "SceneImport.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    std::string out = real ? real : "";
    std::free(real);
    return out;
}

const char* OpeningName(SceneFilesOpening opening) {
    return opening == SceneFilesOpening::Kernel ? "kernel" : "component walk";
}

// r/ the allowed folder, o/ beside it, assets/ an asset root:
//   r/a.bin "a", r/sub/b.bin "b", r/sub/up.bin -> ../a.bin, r/in.bin -> sub/b.bin,
//   r/chain -> in.bin, r/indir -> sub, r/abs.bin -> <r>/a.bin (absolute),
//   r/out.bin -> ../o/x.bin, r/outdir -> ../o, r/loop -> loop, r/pipe (a FIFO),
//   r/toassets -> ../assets/t.bin; o/x.bin "x"; assets/t.bin "t".
class SceneFileSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        for (const char* folder : {"r", "r/sub", "o", "assets"})
            ASSERT_EQ(::mkdir(File(folder).c_str(), 0700), 0);
        Write("r/a.bin", "a");
        Write("r/sub/b.bin", "b");
        Write("o/x.bin", "x");
        Write("assets/t.bin", "t");
        const std::pair<std::string, std::string> links[] = {
            {"r/sub/up.bin", "../a.bin"},
            {"r/in.bin", "sub/b.bin"},
            {"r/chain", "in.bin"},
            {"r/indir", "sub"},
            {"r/abs.bin", File("r/a.bin")},
            {"r/out.bin", "../o/x.bin"},
            {"r/outdir", "../o"},
            {"r/loop", "loop"},
            {"r/toassets", "../assets/t.bin"},
        };
        for (const auto& [name, target] : links)
            ASSERT_EQ(::symlink(target.c_str(), File(name).c_str()), 0) << name;
        ASSERT_EQ(::mkfifo(File("r/pipe").c_str(), 0600), 0);
    }
    void TearDown() override { SetSceneFilesOpening(SceneFilesOpening::Kernel); }

    std::string File(const std::string& name) const { return scratch_.File(name); }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(File(name), std::ios::binary) << text;
    }

    TScratchDir scratch_{::testing::TempDir(), "scene_files"};
};

TEST_F(SceneFileSystem, OpenBeneathFollowsLinksThatStayInsideAndNoneThatLeave) {
    struct Case {
        const char* Path;
        const char* Content; // what is read; null when it fails with Error
        int Error = 0;
    };
    const Case cases[] = {
        {"a.bin", "a"},
        {"sub/b.bin", "b"},
        {"sub/../a.bin", "a"},
        {"./sub/./b.bin", "b"},
        {"in.bin", "b"},
        {"chain", "b"},
        {"indir/b.bin", "b"},
        {"indir/up.bin", "a"},
        {"sub/up.bin", "a"},
        {"../o/x.bin", nullptr, EXDEV},
        {"sub/../../o/x.bin", nullptr, EXDEV},
        {"out.bin", nullptr, EXDEV},
        {"outdir/x.bin", nullptr, EXDEV},
        // (An absolute link leaves the folder's lookup even when it points back in.)
        {"abs.bin", nullptr, EXDEV},
        {"/etc/hostname", nullptr, EXDEV},
        {"loop", nullptr, ELOOP},
        {"missing", nullptr, ENOENT},
        {"a.bin/x", nullptr, ENOTDIR},
    };
    const int folder = ::open(File("r").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const SceneFilesOpening opening :
         {SceneFilesOpening::Kernel, SceneFilesOpening::ComponentWalk}) {
        SetSceneFilesOpening(opening);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(OpeningName(opening)) + ": " + c.Path);
            errno = 0;
            const int descriptor = OpenBeneath(folder, c.Path);
            if (!c.Content) {
                EXPECT_LT(descriptor, 0);
                EXPECT_EQ(errno, c.Error) << std::strerror(errno);
                if (descriptor >= 0) ::close(descriptor);
                continue;
            }
            ASSERT_GE(descriptor, 0) << std::strerror(errno);
            char byte = 0;
            EXPECT_EQ(::read(descriptor, &byte, 1), 1);
            EXPECT_EQ(std::string(1, byte), c.Content);
            ::close(descriptor);
        }
    }
    ::close(folder);
}

TEST_F(SceneFileSystem, ANameIsReadInsideTheAllowedFoldersAndRefusedWithItsReasonElsewhere) {
    const std::string outside = "outside the scene's folder", notRegular = "not a regular file";
    struct Case {
        std::string Name;
        bool WithAssetRoot;
        const char* Content;  // what is read; null when nothing is
        std::string Why;      // the refusal's reason; empty when none
        std::string RealPath; // the file read, or refused (links resolved)
        std::string AllowingRoot = {};
    };
    const std::string r = RealPath(File("r")), o = RealPath(File("o"));
    const std::string assets = RealPath(File("assets"));
    const std::vector<Case> cases = {
        {File("r/a.bin"), false, "a", "", r + "/a.bin"},
        {File("r/sub/../a.bin"), false, "a", "", r + "/a.bin"},
        {File("r/in.bin"), false, "b", "", r + "/sub/b.bin"},
        {File("r/indir/up.bin"), false, "a", "", r + "/a.bin"},
        // Resolved before it is opened: an absolute link that stays inside is read.
        {File("r/abs.bin"), false, "a", "", r + "/a.bin"},
        {File("r/out.bin"), false, nullptr, outside, o + "/x.bin", o},
        {File("r/outdir/x.bin"), false, nullptr, outside, o + "/x.bin", o},
        {File("r/../o/x.bin"), false, nullptr, outside, o + "/x.bin", o},
        {File("o/x.bin"), false, nullptr, outside, o + "/x.bin", o},
        {File("r/toassets"), false, nullptr, outside, assets + "/t.bin", assets},
        {File("r/toassets"), true, "t", "", assets + "/t.bin"},
        {File("assets/t.bin"), true, "t", "", assets + "/t.bin"},
        {File("r/pipe"), false, nullptr, notRegular, r + "/pipe"},
        {"/dev/zero", false, nullptr, outside, "/dev/zero", "/dev"},
        // Neither read nor refused: missing, a folder, a loop.
        {File("r/missing"), false, nullptr, "", ""},
        {File("r/sub"), false, nullptr, "", ""},
        {File("r/loop"), false, nullptr, "", ""},
    };
    for (const SceneFilesOpening opening :
         {SceneFilesOpening::Kernel, SceneFilesOpening::ComponentWalk}) {
        SetSceneFilesOpening(opening);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(OpeningName(opening)) + ": " + c.Name +
                         (c.WithAssetRoot ? " with the asset root" : ""));
            SceneImportResult result;
            std::vector<std::string> folders{File("r")};
            if (c.WithAssetRoot) folders.push_back(File("assets"));
            TSceneFiles files({}, folders, result);
            EXPECT_EQ(files.Exists(c.Name.c_str()), c.Content != nullptr);
            std::unique_ptr<Assimp::IOStream> stream(files.Open(c.Name.c_str(), "rb"));
            if (c.Content) {
                ASSERT_TRUE(stream);
                std::string bytes(stream->FileSize(), '\0');
                EXPECT_EQ(stream->Read(bytes.data(), 1, bytes.size()), bytes.size());
                EXPECT_EQ(bytes, c.Content);
                EXPECT_EQ(result.FilesRead, std::vector<std::string>{c.RealPath});
                EXPECT_TRUE(result.Refused.empty());
                // Never for writing.
                EXPECT_EQ(files.Open(c.Name.c_str(), "wb"), nullptr);
                EXPECT_EQ(files.Open(c.Name.c_str(), "r+"), nullptr);
                continue;
            }
            EXPECT_FALSE(stream);
            EXPECT_TRUE(result.FilesRead.empty());
            if (c.Why.empty()) {
                EXPECT_TRUE(result.Refused.empty());
                continue;
            }
            ASSERT_EQ(result.Refused.size(), 1u) << "refused once, however often asked";
            EXPECT_EQ(result.Refused[0].Reference, c.Name);
            EXPECT_EQ(result.Refused[0].RealPath, c.RealPath);
            EXPECT_EQ(result.Refused[0].Why, c.Why);
            EXPECT_EQ(result.Refused[0].AllowingRoot, c.AllowingRoot);
            ASSERT_EQ(result.Warnings.size(), 1u);
            EXPECT_NE(result.Warnings[0].find(c.Why + "; not read"), std::string::npos)
                << result.Warnings[0];
        }
    }
}

TEST_F(SceneFileSystem, TheSceneItselfIsReadWhereverItIsAndNothingElseThere) {
    // A scene given through a link into another folder: the scene's file is
    // read, its neighbours there are not.
    ASSERT_EQ(::symlink(File("o/x.bin").c_str(), File("r/scene.gltf").c_str()), 0);
    Write("o/beside.bin", "n");
    SceneImportResult result;
    TSceneFiles files(File("r/scene.gltf"), {File("r")}, result);
    std::unique_ptr<Assimp::IOStream> scene(files.Open(File("r/scene.gltf").c_str(), "rb"));
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->FileSize(), 1u);
    EXPECT_TRUE(result.FilesRead.empty()) << "the scene is no file it names";
    EXPECT_FALSE(files.Open(File("o/beside.bin").c_str(), "rb"));
    ASSERT_EQ(result.Refused.size(), 1u);
    // Replaced since the import started, it is another file: not read.
    ASSERT_EQ(::unlink(File("o/x.bin").c_str()), 0);
    Write("o/x.bin", "y");
    EXPECT_FALSE(files.Open(File("r/scene.gltf").c_str(), "rb"));
}

TEST_F(SceneFileSystem, NoFolderAllowsOnlyTheScene) {
    SceneImportResult result;
    TSceneFiles files({}, {}, result);
    EXPECT_FALSE(files.Open(File("r/a.bin").c_str(), "rb"));
    ASSERT_EQ(result.Refused.size(), 1u);
    EXPECT_EQ(result.Refused[0].Why, "outside the scene's folder");
    // A missing folder allows nothing either.
    SceneImportResult missing;
    TSceneFiles none({}, {File("gone")}, missing);
    EXPECT_FALSE(none.Open(File("r/a.bin").c_str(), "rb"));
    EXPECT_EQ(missing.Refused.size(), 1u);
}

} // namespace
