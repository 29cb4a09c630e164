// The install tree, as `cmake --install` lays it out under a fresh prefix,
// checked with the tools a desktop uses: the desktop entry, the AppStream
// metainfo, the file types (recognised through xdg-mime under private XDG
// data folders: the prefix and the freedesktop base database alone, so that
// what the machine has installed neither helps nor hurts), the thumbnailer
// entry run as a file manager runs it, the icon drawn, and the Debian package
// that CPack makes from the same rules.
#include "scratch_dir.h"
#include "tool_run.h"

#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The keys of one group of a desktop-entry-style file.
std::map<std::string, std::string> EntryGroup(const std::string& text, const std::string& group) {
    std::map<std::string, std::string> keys;
    bool inGroup = false;
    for (const std::string& line : Lines(text)) {
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[" + group + "]";
        } else if (inGroup && line.find('=') != std::string::npos) {
            keys[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return keys;
}

const std::string AppId = "org.ostrel.ModelEditor";

// Every installed file under the prefix, and the repository file it must be
// a copy of ("" for the programs, the compressed manual pages and the
// completion, which the build writes).
const std::vector<std::pair<std::string, std::string>> InstalledFiles = {
    {"bin/ostrel", ""},
    {"bin/ostrel-editor", ""},
    {"libexec/ostrel/ostrel-full", ""},
    {"share/applications/" + AppId + ".desktop", "packaging/" + AppId + ".desktop"},
    {"share/bash-completion/completions/ostrel", ""},
    {"share/doc/ostrel/diff-json.md", "docs/diff-json.md"},
    {"share/doc/ostrel/foreign-import.md", "docs/foreign-import.md"},
    {"share/doc/ostrel/pipeline.md", "docs/pipeline.md"},
    {"share/doc/ostrel/pmf-format.md", "docs/pmf-format.md"},
    {"share/doc/ostrel/validate-json.md", "docs/validate-json.md"},
    {"share/icons/hicolor/scalable/apps/" + AppId + ".svg", "packaging/" + AppId + ".svg"},
    {"share/man/man1/ostrel-editor.1.gz", ""},
    {"share/man/man1/ostrel.1.gz", ""},
    {"share/metainfo/" + AppId + ".metainfo.xml", "packaging/" + AppId + ".metainfo.xml"},
    {"share/mime/packages/ostrel.xml", "packaging/ostrel.xml"},
    {"share/ostrel/blender/io_scene_ostrel/__init__.py",
     "integrations/blender/io_scene_ostrel/__init__.py"},
    {"share/ostrel/blender/io_scene_ostrel/animation.py",
     "integrations/blender/io_scene_ostrel/animation.py"},
    {"share/ostrel/blender/io_scene_ostrel/blender_manifest.toml",
     "integrations/blender/io_scene_ostrel/blender_manifest.toml"},
    {"share/ostrel/blender/io_scene_ostrel/export_model.py",
     "integrations/blender/io_scene_ostrel/export_model.py"},
    {"share/ostrel/blender/io_scene_ostrel/import_model.py",
     "integrations/blender/io_scene_ostrel/import_model.py"},
    {"share/ostrel/blender/io_scene_ostrel/model.py",
     "integrations/blender/io_scene_ostrel/model.py"},
    {"share/thumbnailers/ostrel.thumbnailer", "packaging/ostrel.thumbnailer"},
};

// Installs the build into a fresh prefix once per test process.
class InstallTree : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        scratch_ = new TScratchDir(::testing::TempDir(), "install");
        prefix_ = scratch_->File("prefix");
        install_ = new ToolRun(RunTool(OSTREL_CMAKE, "--install " + Quote(OSTREL_BUILD_DIR) +
                                                         " --prefix " + Quote(prefix_)));
    }
    static void TearDownTestSuite() {
        delete install_;
        delete scratch_;
    }
    void SetUp() override {
        ASSERT_FALSE(scratch_->Path().empty()) << "no scratch folder";
        ASSERT_EQ(install_->Exit, 0) << install_->Out << install_->Err;
    }

    static std::string Installed(const std::string& relative) { return prefix_ + "/" + relative; }
    static std::string Work(const std::string& name) { return scratch_->File(name); }

    // The lines of a script that make DATA the user's data folder, and the
    // scratch folder's "base-data" the only system one (never the machine's
    // own folders, where this package or another may be installed).
    static std::string XdgData(const std::string& data) {
        return "export XDG_DATA_HOME=" + Quote(data) + "\n" +
               "export XDG_DATA_DIRS=" + Quote(Work("base-data")) + "\n";
    }

    // Runs a shell script in the scratch folder with the programs of the
    // prefix first on PATH and no desktop named, so xdg-mime takes the
    // generic way: the shared MIME database through the XDG folders.
    static ToolRun Shell(const std::string& script) {
        const std::string path = Work("script.sh");
        std::ofstream(path) << "unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION "
                               "GNOME_DESKTOP_SESSION_ID DISPLAY WAYLAND_DISPLAY\n"
                            << "export PATH=" << Quote(prefix_ + "/bin") << ":\"$PATH\"\n"
                            << "export XDG_CONFIG_HOME=" << Quote(Work("config")) << "\n"
                            << "cd " << Quote(scratch_->Path()) << " || exit 9\n"
                            << script << "\n";
        return RunTool("/bin/sh", Quote(path));
    }

    static TScratchDir* scratch_;
    static std::string prefix_;
    static ToolRun* install_;
};

TScratchDir* InstallTree::scratch_ = nullptr;
std::string InstallTree::prefix_;
ToolRun* InstallTree::install_ = nullptr;

// The freedesktop base database of shared-mime-info, every other package's
// types left out.
const std::string FreedesktopBase = "/usr/share/mime/packages/freedesktop.org.xml";

std::string Sample(const std::string& name) {
    return std::string(OSTREL_SOURCE_DIR) + "/samples/" + name;
}

} // namespace

TEST_F(InstallTree, HoldsTheProgramsAndTheDesktopFilesAndNothingElse) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix_))
        if (!entry.is_directory()) found.push_back(fs::relative(entry.path(), prefix_).string());
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected;
    for (const auto& [installed, source] : InstalledFiles)
        expected.push_back(installed);
    EXPECT_EQ(found, expected);

    for (const auto& [installed, source] : InstalledFiles) {
        SCOPED_TRACE(installed);
        if (!source.empty()) {
            EXPECT_EQ(ReadAll(Installed(installed)),
                      ReadAll(std::string(OSTREL_SOURCE_DIR) + "/" + source));
        }
    }
    EXPECT_EQ(ReadAll(Installed("share/bash-completion/completions/ostrel")),
              ReadAll(std::string(OSTREL_BUILD_DIR) + "/packaging/bash-completion/ostrel"));
    for (const char* page : {"ostrel.1", "ostrel-editor.1"}) {
        const ToolRun unpacked = RunTool(
            "gzip", "-dc " + Quote(Installed("share/man/man1/" + std::string(page) + ".gz")));
        EXPECT_EQ(unpacked.Exit, 0) << page;
        EXPECT_EQ(unpacked.Out, ReadAll(std::string(OSTREL_SOURCE_DIR) + "/man/" + page)) << page;
    }
    const ToolRun version = RunTool(Installed("bin/ostrel"), "--version");
    EXPECT_EQ(version.Exit, 0);
    EXPECT_EQ(version.Out, "ostrel " OSTREL_VERSION "\n");
}

TEST_F(InstallTree, TheDesktopEntryIsValidAndOpensBothKindsOfModel) {
    const std::string entryPath = Installed("share/applications/" + AppId + ".desktop");
    const ToolRun validate = RunTool("desktop-file-validate", Quote(entryPath));
    EXPECT_EQ(validate.Exit, 0) << validate.Out << validate.Err;
    EXPECT_EQ(validate.Out + validate.Err, ""); // not even a hint

    const std::map<std::string, std::string> entry =
        EntryGroup(ReadAll(entryPath), "Desktop Entry");
    ASSERT_EQ(entry.count("Exec"), 1u);
    EXPECT_EQ(entry.at("Exec"), "ostrel-editor %f");
    EXPECT_TRUE(fs::exists(Installed("bin/" + entry.at("TryExec"))));
    EXPECT_TRUE(
        fs::exists(Installed("share/icons/hicolor/scalable/apps/" + entry.at("Icon") + ".svg")));

    // What a file manager asks for when a model is opened.
    const ToolRun defaults =
        Shell("update-desktop-database " + Quote(Installed("share/applications")) + " || exit 8\n" +
              XdgData(Installed("share")) + "xdg-mime query default application/x-ostrel-model\n" +
              "xdg-mime query default application/x-ostrel-text-model\n");
    EXPECT_EQ(defaults.Exit, 0) << defaults.Err;
    EXPECT_EQ(defaults.Out, AppId + ".desktop\n" + AppId + ".desktop\n") << defaults.Err;
}

TEST_F(InstallTree, TheMetainfoIsValidAndItsLinksResolve) {
    const std::string metainfo = Installed("share/metainfo/" + AppId + ".metainfo.xml");
    const ToolRun file = RunTool("appstreamcli", "validate --no-net --no-color " + Quote(metainfo));
    EXPECT_EQ(file.Exit, 0) << file.Out << file.Err;
    // The tree: the desktop entry the metainfo launches is there and agrees.
    const ToolRun tree =
        RunTool("appstreamcli", "validate-tree --no-net --no-color " + Quote(prefix_));
    EXPECT_EQ(tree.Exit, 0) << tree.Out << tree.Err;
    EXPECT_FALSE(Contains(tree.Out, "W:") || Contains(tree.Out, "E:")) << tree.Out;
    // The newest release is the version the programs are.
    EXPECT_TRUE(Contains(ReadAll(metainfo), "<release version=\"" OSTREL_VERSION "\""));
}

TEST_F(InstallTree, TheFileTypesAreRecognisedByContentAndByName) {
    // A binary model under names that tell nothing, and names that tell.
    ASSERT_EQ(RunTool(Installed("bin/ostrel"),
                      "convert " + Quote(Sample("crate.oxm")) + " " + Quote(Work("crate.pmf")))
                  .Exit,
              0);
    fs::copy_file(Work("crate.pmf"), Work("model-without-extension"));
    fs::copy_file(Work("crate.pmf"), Work("model.dat"));
    fs::copy_file(Sample("crate.oxm"), Work("crate.oxm"));
    fs::copy_file(Sample("crate.oxm"), Work("CRATE.OXM"));
    std::ofstream(Work("not-a-model")) << "PMF0 followed by nothing of a model";

    // The system's database is the freedesktop base alone, as shared-mime-info
    // ships it, compiled here (without a sync of every file written, which a
    // scratch copy has no need of): a desktop without this package.
    fs::create_directories(Work("base-data/mime/packages"));
    fs::copy_file(FreedesktopBase, Work("base-data/mime/packages/freedesktop.org.xml"));
    const ToolRun base = Shell(XdgData(Work("empty-data")) + "PKGSYSTEM_ENABLE_FSYNC=0 " +
                               "update-mime-database " + Quote(Work("base-data/mime")));
    ASSERT_EQ(base.Exit, 0) << base.Out << base.Err;

    // update-mime-database says nothing for a package it reads fully.
    const ToolRun update = Shell(XdgData(Installed("share")) + "update-mime-database " +
                                 Quote(Installed("share/mime")));
    ASSERT_EQ(update.Exit, 0) << update.Err;
    EXPECT_EQ(update.Out + update.Err, "");

    struct Case {
        const char* File;
        const char* Type;    // with the package
        const char* Without; // without it ("" for any but Type)
    } cases[] = {
        {"model-without-extension", "application/x-ostrel-model", ""},
        {"model.dat", "application/x-ostrel-model", ""},
        {"crate.pmf", "application/x-ostrel-model", ""},
        {"crate.oxm", "application/x-ostrel-text-model", ""},
        {"CRATE.OXM", "application/x-ostrel-text-model", ""},
        {"not-a-model", "text/plain", "text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const ToolRun with =
            Shell(XdgData(Installed("share")) + "xdg-mime query filetype " + Quote(c.File));
        EXPECT_EQ(with.Exit, 0) << with.Err;
        EXPECT_EQ(with.Out, std::string(c.Type) + "\n");
        // Without the package, nothing knows the file: the package is what counts.
        fs::create_directories(Work("empty-data"));
        const ToolRun without =
            Shell(XdgData(Work("empty-data")) + "xdg-mime query filetype " + Quote(c.File));
        if (*c.Without != 0) {
            EXPECT_EQ(without.Out, std::string(c.Without) + "\n");
        } else {
            EXPECT_NE(without.Out, std::string(c.Type) + "\n");
        }
    }
}

TEST_F(InstallTree, TheThumbnailerEntryRunsTheToolAsAFileManagerDoes) {
    const std::map<std::string, std::string> entry = EntryGroup(
        ReadAll(Installed("share/thumbnailers/ostrel.thumbnailer")), "Thumbnailer Entry");
    ASSERT_EQ(entry.count("Exec"), 1u);
    EXPECT_TRUE(fs::exists(Installed("bin/" + entry.at("TryExec"))));
    EXPECT_EQ(entry.at("MimeType"), "application/x-ostrel-model;application/x-ostrel-text-model;");

    fs::create_directories(Work("a folder"));
    for (const char* name : {"crate.oxm", "crate.jpg"})
        fs::copy_file(Sample(name), Work("a folder/") + name);
    std::ofstream(Work("a folder/broken.oxm")) << "1\n1\nBox\n3\nthree\n";
    // The Exec line with its fields filled in, each value quoted as the
    // caller quotes it.
    const auto command = [&](const std::string& input, const std::string& output, int size) {
        std::string line = entry.at("Exec"), filled;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '%' && i + 1 < line.size()) {
                const char field = line[++i];
                if (field == 's')
                    filled += std::to_string(size);
                else if (field == 'i')
                    filled += Quote(input);
                else if (field == 'u')
                    filled += Quote("file://" + input);
                else if (field == 'o')
                    filled += Quote(output);
                else if (field == '%')
                    filled += '%';
            } else {
                filled += line[i];
            }
        }
        return filled;
    };
    struct Case {
        const char* Input;
        int Size;
        int Exit;
    } cases[] = {
        {"a folder/crate.oxm", 128, 0},
        {"a folder/crate.oxm", 256, 0},
        {"a folder/broken.oxm", 128, 1},
        {"a folder/missing.oxm", 128, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Input) + " at " + std::to_string(c.Size));
        const std::string output = Work("thumbnail.png");
        fs::remove(output);
        const ToolRun run = Shell(command(Work(c.Input), output, c.Size));
        EXPECT_EQ(run.Exit, c.Exit) << run.Err;
        EXPECT_EQ(fs::exists(output), c.Exit == 0);
        if (c.Exit == 0) {
            const QImage image(QString::fromStdString(output));
            EXPECT_EQ(image.width(), c.Size);
            EXPECT_EQ(image.height(), c.Size);
        }
    }
}

TEST_F(InstallTree, TheIconDraws) {
    const std::string icon = Installed("share/icons/hicolor/scalable/apps/" + AppId + ".svg");
    const ToolRun draw =
        RunTool("rsvg-convert", "-w 64 -h 64 -o " + Quote(Work("icon.png")) + " " + Quote(icon));
    ASSERT_EQ(draw.Exit, 0) << draw.Err;
    const QImage image(QString::fromStdString(Work("icon.png")));
    ASSERT_EQ(image.size(), QSize(64, 64));
    // Round corners are clear, the middle is drawn in more than a few colours.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(32, 32)), 255);
    std::set<QRgb> colours;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 20u);
}

// The package holds the install tree under /usr, and depends on the libraries
// the programs link and on those they load at run time.
TEST(DebianPackage, HoldsTheInstallTreeAndDependsOnWhatTheProgramsNeed) {
    TScratchDir scratch(::testing::TempDir(), "package");
    ASSERT_FALSE(scratch.Path().empty());
    const ToolRun pack =
        RunTool(OSTREL_CPACK, "-G DEB --config " +
                                  Quote(std::string(OSTREL_BUILD_DIR) + "/CPackConfig.cmake") +
                                  " -B " + Quote(scratch.Path()));
    ASSERT_EQ(pack.Exit, 0) << pack.Out << pack.Err;
    std::string deb;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.Path()))
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    ASSERT_FALSE(deb.empty()) << pack.Out;
    EXPECT_EQ(fs::path(deb).filename().string().rfind("ostrel_" OSTREL_VERSION "_", 0), 0u) << deb;

    const ToolRun control =
        RunTool("dpkg-deb", "--field " + Quote(deb) + " Package Version Depends");
    ASSERT_EQ(control.Exit, 0) << control.Err;
    EXPECT_TRUE(Contains(control.Out, "Package: ostrel\n")) << control.Out;
    EXPECT_TRUE(Contains(control.Out, "Version: " OSTREL_VERSION "\n")) << control.Out;
    // From the programs' libraries (with versions), and the drivers loaded at run time.
    for (const char* dependency :
         {"libc6 (>=", "libqt6gui6 (>=", "libqt6widgets6 (>=", "libjpeg62-turbo (>=", "libegl1",
          "libglu1-mesa", "libegl-mesa0", "libgl1-mesa-dri", "qt6-qpa-plugins"})
        EXPECT_TRUE(Contains(control.Out, dependency)) << dependency << "\n" << control.Out;

    const ToolRun contents = RunTool("dpkg-deb", "--contents " + Quote(deb));
    ASSERT_EQ(contents.Exit, 0) << contents.Err;
    std::vector<std::string> files;
    for (const std::string& line : Lines(contents.Out)) {
        if (line.empty() || line[0] == 'd') continue; // folders
        const size_t at = line.find("./usr/");
        if (at != std::string::npos) files.push_back(line.substr(at + 6));
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected;
    for (const auto& [installed, source] : InstalledFiles)
        expected.push_back(installed);
    EXPECT_EQ(files, expected);
}
