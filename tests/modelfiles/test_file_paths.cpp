// FilePaths: which file a path names, asked of real files, links and descriptors on disk.
#include "FilePaths.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A folder "real" with the files "m.oxm" and "twin.oxm" (equal contents), a hard link of
// m.oxm, a folder link "alias" to real, a file link to m.oxm, a link that leads nowhere yet,
// and an empty folder "out".
class FilePaths : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty()) << "no scratch folder";
        fs::create_directories(Path("real"));
        fs::create_directories(Path("out"));
        std::ofstream(Path("real/m.oxm")) << "0\n1\n";
        std::ofstream(Path("real/twin.oxm")) << "0\n1\n";
        fs::create_hard_link(Path("real/m.oxm"), Path("real/hard.oxm"));
        fs::create_directory_symlink("real", Path("alias"));
        fs::create_symlink("m.oxm", Path("real/link.oxm"));
        fs::create_symlink("../real/m.pmf", Path("out/dangling.pmf"));
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    TScratchDir scratch_{::testing::TempDir(), "file-paths"};
    std::string dir_ = scratch_.Path();
};

} // namespace

TEST_F(FilePaths, SameFileComparesFilesNotSpellings) {
    const struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"real/m.oxm", "real/m.oxm", true},
        {"real/m.oxm", "alias/m.oxm", true},
        {"real/m.oxm", "out/../real/./m.oxm", true},
        {"real/m.oxm", "real/link.oxm", true},
        {"real/m.oxm", "alias/link.oxm", true},
        {"real/m.oxm", "real/hard.oxm", true},
        {"real/m.oxm", "real/twin.oxm", false}, // equal contents, another file
        {"real/m.oxm", "real/M.oxm", false},    // does not exist
        {"real/m.pmf", "real/m.pmf", false},    // a path that does not exist yet names no file
        {"out/dangling.pmf", "real/m.pmf", false},
        {"real", "alias", true},
        {"real", "out", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        EXPECT_EQ(IsSameFile(Path(c.a), Path(c.b)), c.same);
        EXPECT_EQ(IsSameFile(Path(c.b), Path(c.a)), c.same);
    }
    EXPECT_FALSE(IsSameFile("", ""));
}

// Two paths have one key when replacing the file at one replaces the file at the other: a
// folder reached through a link, a link to the file, a link to where the file will be. Hard
// links are separate names: a replaced name leaves the other one as it was.
TEST_F(FilePaths, DestinationKeyIsTheNameAWriteReplaces) {
    const struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"real/m.pmf", "alias/m.pmf", true},        {"real/m.pmf", "./real//m.pmf", true},
        {"real/m.pmf", "out/../alias/m.pmf", true}, {"real/m.pmf", "out/dangling.pmf", true},
        {"real/m.oxm", "alias/link.oxm", true},     {"real/m.oxm", "real/hard.oxm", false},
        {"real/m.pmf", "real/M.pmf", false},        {"real/m.pmf", "out/m.pmf", false},
        {"missing/m.pmf", "missing/./m.pmf", true}, {"missing/m.pmf", "real/m.pmf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        EXPECT_EQ(DestinationKey(Path(c.a)) == DestinationKey(Path(c.b)), c.same)
            << DestinationKey(Path(c.a)) << " against " << DestinationKey(Path(c.b));
    }
}

TEST_F(FilePaths, InputFilesRefuseAnOutputThatIsOneOfThem) {
    TInputFiles inputs;
    inputs.Add(Path("real/m.oxm"), "the model");
    inputs.Add(Path("real/m.jpg"), "the texture"); // not there: nothing to protect
    inputs.Add(Path("real/twin.oxm"), "the second model");

    const std::optional<ModelFileError> link = inputs.CheckOutput(Path("alias/link.oxm"));
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->Describe(),
              Path("alias/link.oxm") + ": the same file as the model " + Path("real/m.oxm"));
    const std::optional<ModelFileError> twin = inputs.CheckOutput(Path("real/twin.oxm"));
    ASSERT_TRUE(twin.has_value());
    EXPECT_EQ(twin->Reason, "the same file as the second model " + Path("real/twin.oxm"));

    for (const char* free : {"real/m.jpg", "real/m.pmf", "out/dangling.pmf", "out/new.png"})
        EXPECT_EQ(inputs.CheckOutput(Path(free)), std::nullopt) << free;
}

// A descriptor link of this process ends the walk where its text is not a path to its file;
// one to a file that has a path leads on to it.
TEST_F(FilePaths, DescriptorLinksAreFollowedByWhatTheyReach) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int file = ::open(Path("real/m.oxm").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const struct Case {
        std::string path;
        bool opaque;
        std::string end; // "" for the path itself
        int descriptor;  // -1: none
    } cases[] = {
        {"/proc/self/fd/" + std::to_string(ends[1]), true, "", ends[1]},
        {"/dev/fd/" + std::to_string(ends[0]), true, "", ends[0]},
        {"/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(ends[1]), true, "",
         ends[1]},
        {"/proc/self/fd/" + std::to_string(file), false, Path("real/m.oxm"), file},
        {Path("alias/link.oxm"), false, Path("alias/m.oxm"), -1},
        {Path("real/m.pmf"), false, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        const std::optional<LinkEnd> end = FollowLinks(c.path, reason);
        ASSERT_TRUE(end.has_value()) << reason;
        EXPECT_EQ(end->Opaque, c.opaque);
        EXPECT_EQ(end->Path, c.end.empty() ? c.path : c.end);
        EXPECT_EQ(end->Descriptor.value_or(-1), c.descriptor);
    }
    ::close(file);
    ::close(ends[0]);
    ::close(ends[1]);

    // Another process's descriptors are not this one's.
    EXPECT_EQ(OwnDescriptorOf("/proc/1/fd/0"), std::nullopt);
    EXPECT_EQ(OwnDescriptorOf(Path("real/1")), std::nullopt);
}

// How a path (or any message) reaches a person: control bytes and bytes that are no UTF-8 as
// \xNN, printable UTF-8 and VisibleName's middle dots as they are.
TEST(PathsForPeople, MessagesKeepPrintableUtf8AndEscapeTheRest) {
    const struct Case {
        std::string text, shown;
    } cases[] = {
        {"out/crate.pmf", "out/crate.pmf"},
        {"a\x1B]0;x\x07.oxm", "a\\x1B]0;x\\x07.oxm"},
        {"new\nline\r\t\x7F", "new\\x0Aline\\x0D\\x09\\x7F"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"mesh 'Lid" + std::string("\xC2\xB7\xC2\xB7") + "'", "mesh 'Lid\xC2\xB7\xC2\xB7'"},
        {"c1 \xC2\x9B"
         "2J \xC2\x85",
         "c1 \\xC2\\x9B2J \\xC2\\x85"},                                   // C1 controls in UTF-8
        {"caf\xE9", "caf\\xE9"},                                          // a lone Latin-1 byte
        {"\xC0\xAF \xE0\x80\xAF", "\\xC0\\xAF \\xE0\\x80\\xAF"},          // overlong forms
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                              // a surrogate
        {"\xF4\x90\x80\x80 \xF5\x80", "\\xF4\\x90\\x80\\x80 \\xF5\\x80"}, // past U+10FFFF
        {"cut \xE2\x82", "cut \\xE2\\x82"},                               // a sequence cut short
        {std::string("nul\0!", 5), "nul\\x00!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(VisibleMessage(c.text), c.shown);
    }
}
