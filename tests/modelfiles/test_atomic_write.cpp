// Saving under faults: WriteFileAtomically and SaveModelFile against real files on disk.
//
// Every test works in a fresh scratch folder of its own under ::testing::TempDir(), because
// test cases run as parallel processes. Faults that need a
// different process state (another user, a file size limit, a kill) are provoked in a forked
// child, which reports what the call returned through a pipe and leaves with _exit.
#include "AtomicFileWrite.h"
#include "BinaryModelWriter.h"
#include "FilePaths.h"
#include "pipe_reader.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// ---- files

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode;
}

// Permission bits as they are written: "0644".
std::string Octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Equal bytes, reported by size and first difference rather than by printing megabytes.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << actual.size() << " bytes instead of " << expected.size()
           << ", first difference at byte " << (diff.first - actual.begin());
}

// Bytes that differ from one position to the next, so a shifted or partial copy shows.
std::string Pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (char& c : bytes) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Entries of a folder whose name is a temporary file of `name` (".NAME.XXXXXX").
std::vector<std::string> TemporaryFilesOf(const std::string& folder, const std::string& name) {
    std::vector<std::string> found;
    const std::string prefix = "." + name + ".";
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string entryName = entry.path().filename().string();
        if (entryName.size() == prefix.size() + 6 && entryName.starts_with(prefix))
            found.push_back(entry.path().string());
    }
    return found;
}

// Everything under a folder: the kind of each entry, a regular file's mode, size and
// contents (as a hash), a link's text. Two equal snapshots mean nothing was touched.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        const mode_t mode = ModeOf(path);
        std::string what;
        if (S_ISLNK(mode)) {
            what = "link to " + fs::read_symlink(entry.path()).string();
        } else if (S_ISDIR(mode)) {
            what = "folder";
        } else if (S_ISREG(mode)) {
            const std::string bytes = ReadBytes(path);
            char line[96];
            std::snprintf(line, sizeof line, ", %zu bytes, hash %zx", bytes.size(),
                          std::hash<std::string>{}(bytes));
            what = "file " + Octal(mode) + line;
        } else {
            what = "other";
        }
        entries[entry.path().lexically_relative(folder).string()] = what;
    }
    return entries;
}

// ---- models

// A consistent model: every mesh of the given sizes, values drawn from seed, one frame range.
void BuildModel(TModel& model, int32_t meshCount, int32_t vertexCount, int32_t faceCount,
                int32_t texCoordCount, int32_t frameCount, uint32_t seed) {
    static const char* const names[] = {"Hull", "MAST_01", "sail", "Rudder_Long_Name"};
    uint32_t state = seed;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    const auto real = [&next] { return static_cast<float>(next() % 100000) / 100.0f - 500.0f; };
    const auto index = [&next](int32_t count) { return static_cast<uint16_t>(next() % count); };
    model.MeshCount = meshCount;
    model.FrameCount = frameCount;
    model.AnimLength = frameCount * 50;
    model.Meshes.resize(static_cast<size_t>(meshCount));
    for (int32_t i = 0; i < meshCount; ++i) {
        TMesh& mesh = model.Meshes[static_cast<size_t>(i)];
        mesh.Name = names[i % 4];
        mesh.VertexCount = vertexCount;
        mesh.FaceCount = faceCount;
        mesh.TexCoordCount = texCoordCount;
        for (int32_t k = 0; k < vertexCount; ++k)
            mesh.Vertices.push_back({real(), real(), real()});
        for (int32_t k = 0; k < faceCount; ++k) {
            mesh.Faces.push_back({index(vertexCount), index(vertexCount), index(vertexCount)});
            mesh.TexFaces.push_back(
                {index(texCoordCount), index(texCoordCount), index(texCoordCount)});
        }
        for (int32_t k = 0; k < texCoordCount; ++k)
            mesh.TexCoords.push_back({static_cast<float>(next() % 1000) / 1000.0f,
                                      static_cast<float>(next() % 1000) / 1000.0f});
        for (int32_t k = 0; k < frameCount; ++k)
            mesh.Frames.push_back({{real(), real(), real()}, {0.0f, 0.0f, 0.0f, 1.0f}});
    }
    TModelAnim anim{};
    for (uint8_t& b : anim.Reserved)
        b = static_cast<uint8_t>(next());
    anim.StartFrame = 0;
    anim.EndFrame = frameCount > 0 ? frameCount - 1 : 0;
    model.Anims.push_back(anim);
}

// About 150 KB of binary file.
const TModel& MediumModel() {
    static TModel* model = [] {
        auto* m = new TModel;
        BuildModel(*m, 2, 2000, 3000, 1500, 5, 7);
        return m;
    }();
    return *model;
}

// The file SaveModelFile writes for model: its key byte is drawn per save, so the expected
// bytes are encoded with the key the file itself names.
bool HoldsModel(const std::string& bytes, const TModel& model) {
    if (bytes.size() < 5) return false;
    const std::vector<uint8_t> encoded =
        EncodeBinaryModel(model, static_cast<uint8_t>(static_cast<unsigned char>(bytes[4])));
    return bytes.size() == encoded.size() &&
           std::equal(bytes.begin(), bytes.end(), encoded.begin(),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// ---- the two ways of saving

// The reason of a failed write (the error's other parts are the path and nothing else).
std::optional<std::string> WriteString(const std::string& path, const std::string& bytes) {
    const std::optional<ModelFileError> error =
        WriteFileAtomically(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!error) return std::nullopt;
    EXPECT_EQ(error->File, path);
    EXPECT_EQ(error->Line, 0);
    EXPECT_EQ(error->Offset, -1);
    return error->Reason;
}

const std::string& PatternBytes() {
    static const std::string bytes = Pattern(256 * 1024 + 3, 11);
    return bytes;
}

struct SaveWay {
    const char* Name;
    std::optional<std::string> (*Save)(const std::string& path);
    bool (*Holds)(const std::string& bytes); // true when bytes are what Save writes
};

const SaveWay Ways[] = {
    {"WriteFileAtomically",
     [](const std::string& path) { return WriteString(path, PatternBytes()); },
     [](const std::string& bytes) { return bytes == PatternBytes(); }},
    {"SaveModelFile",
     [](const std::string& path) -> std::optional<std::string> {
         if (std::optional<ModelFileError> error = SaveModelFile(MediumModel(), path))
             return error->Describe();
         return std::nullopt;
     },
     [](const std::string& bytes) { return HoldsModel(bytes, MediumModel()); }},
};

// ---- child processes

struct ChildOutcome {
    bool Ran = false;                 // false: the child could not set itself up (see Problem)
    std::optional<std::string> Error; // what the call returned
    std::string Problem;
};

// Runs prepare, then call, in a forked child. prepare returns why it failed, or "".
ChildOutcome RunInChild(const std::function<std::string()>& prepare,
                        const std::function<std::optional<std::string>()>& call) {
    ChildOutcome outcome;
    int channel[2];
    if (::pipe(channel) != 0) {
        outcome.Problem = "no pipe";
        return outcome;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        std::string report;
        const std::string problem = prepare();
        if (!problem.empty()) {
            report = "P" + problem;
        } else {
            const std::optional<std::string> error = call();
            report = error ? "E" + *error : "S";
        }
        const ssize_t written = ::write(channel[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    if (pid < 0) {
        ::close(channel[0]);
        outcome.Problem = "cannot fork";
        return outcome;
    }
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buffer, static_cast<size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.empty()) {
        outcome.Problem = WIFSIGNALED(status)
                              ? "the child was ended by signal " + std::to_string(WTERMSIG(status))
                              : "the child reported nothing";
        return outcome;
    }
    if (report[0] == 'P') {
        outcome.Problem = report.substr(1);
    } else {
        outcome.Ran = true;
        if (report[0] == 'E') outcome.Error = report.substr(1);
    }
    return outcome;
}

constexpr uid_t Nobody = 65534;

// Becomes user and group 65534. The tests run as root, whom permission bits do not stop, so a
// folder is made unwritable by saving as another user: a root-owned folder of mode 0755 then
// refuses new entries. (A read-only filesystem such as /proc or /sys also refuses them, but
// it cannot hold the existing file whose survival the tests check.)
std::string BecomeNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
        return std::string("cannot become user 65534: ") + std::strerror(errno);
    if (::geteuid() != Nobody) return "still running as user " + std::to_string(::geteuid());
    return "";
}

// Sets the umask for a scope and gives the previous one back.
class UmaskScope {
  public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

  private:
    mode_t previous_;
};

// ---- the scratch folder

class AtomicWrite : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty()) << "no scratch folder";
        // Traversable by others, writable by root only (the unwritable-folder cases rely on it).
        fs::permissions(dir_, fs::perms(0755));
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // A subfolder (created with its parents) with the given mode.
    std::string Folder(const std::string& name, mode_t mode = 0755) const {
        const std::string path = Path(name);
        fs::create_directories(path);
        fs::permissions(path, fs::perms(mode));
        return path;
    }

    TScratchDir scratch_{::testing::TempDir(), "atomic"};
    std::string dir_ = scratch_.Path();
};

} // namespace

// ---- success

TEST_F(AtomicWrite, WritesExactlyTheBytes) {
    struct Case {
        const char* what;
        bool existing;  // whether the destination holds a file before
        size_t oldSize; // its size
        size_t newSize; // the bytes written
    } cases[] = {
        {"new empty file", false, 0, 0},
        {"new file of one byte", false, 0, 1},
        {"new file of 3 MiB and an odd tail", false, 0, (3u << 20) + 5},
        {"a longer file replaced by a shorter one", true, 100000, 777},
        {"a shorter file replaced by a longer one", true, 10, 1 << 20},
        {"a file replaced by nothing", true, 4096, 0},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("model.pmf");
        std::error_code ec;
        fs::remove(path, ec);
        if (c.existing) WriteBytes(path, Pattern(c.oldSize, seed++));
        const std::string bytes = Pattern(c.newSize, seed++);
        const std::optional<std::string> error = WriteString(path, bytes);
        ASSERT_FALSE(error.has_value()) << *error;
        EXPECT_TRUE(S_ISREG(ModeOf(path)));
        EXPECT_TRUE(SameBytes(ReadBytes(path), bytes));
        EXPECT_EQ(Snapshot(dir_).size(), 1u) << "something besides the file was left behind";
    }
}

TEST_F(AtomicWrite, SavesModelFiles) {
    TModel empty;
    TModel small;
    BuildModel(small, 3, 4, 2, 5, 2, 3);
    struct Case {
        const char* what;
        const TModel& model;
        bool existing;
    } cases[] = {
        {"an empty model to a new file", empty, false},
        {"an empty model over a file", empty, true},
        {"a small model to a new file", small, false},
        {"a small model over a file", small, true},
        {"a larger model over a file", MediumModel(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("ship.pmf");
        std::error_code ec;
        fs::remove(path, ec);
        if (c.existing) WriteBytes(path, Pattern(300000, 5));
        const std::optional<ModelFileError> error = SaveModelFile(c.model, path);
        ASSERT_FALSE(error.has_value()) << error->Describe();
        const std::string bytes = ReadBytes(path);
        EXPECT_EQ(bytes.size(), BinaryModelSize(c.model));
        EXPECT_TRUE(HoldsModel(bytes, c.model));
        EXPECT_EQ(Snapshot(dir_).size(), 1u) << "something besides the file was left behind";
    }
    EXPECT_EQ(BinaryModelSize(empty), 17u);
}

// A new file gets 0666 less the umask in force when it is saved, whatever umask an earlier
// save of the same process saw.
TEST_F(AtomicWrite, NewFileModeFollowsTheCurrentUmask) {
    const mode_t masks[] = {022, 077, 002, 027, 0};
    const UmaskScope scope(022);
    int n = 0;
    for (const mode_t mask : masks) {
        for (const SaveWay& way : Ways) {
            SCOPED_TRACE(std::string(way.Name) + ", umask " + Octal(mask));
            const std::string path = Path("new" + std::to_string(n++) + ".pmf");
            ::umask(mask);
            const std::optional<std::string> error = way.Save(path);
            ::umask(022);
            ASSERT_FALSE(error.has_value()) << *error;
            EXPECT_EQ(Octal(ModeOf(path)), Octal(0666 & ~mask));
            EXPECT_TRUE(way.Holds(ReadBytes(path)));
        }
    }
    EXPECT_EQ(Snapshot(dir_).size(), std::size(masks) * std::size(Ways));
}

TEST_F(AtomicWrite, ExistingFileKeepsItsMode) {
    const struct Case {
        mode_t mode;
        mode_t mask; // in force during the save; it must not matter
    } cases[] = {{0640, 022}, {0600, 0}, {0666, 077}, {0200, 022}, {0604, 027}};
    const UmaskScope scope(022);
    for (const SaveWay& way : Ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.Name) + ", mode " + Octal(c.mode));
            const std::string path = Path("kept.pmf");
            std::error_code ec;
            fs::remove(path, ec);
            WriteBytes(path, "old contents");
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
            ::umask(c.mask);
            const std::optional<std::string> error = way.Save(path);
            ::umask(022);
            ASSERT_FALSE(error.has_value()) << *error;
            EXPECT_EQ(Octal(ModeOf(path)), Octal(c.mode));
            EXPECT_TRUE(way.Holds(ReadBytes(path)));
            EXPECT_EQ(Snapshot(dir_).size(), 1u) << "something besides the file was left behind";
        }
    }
}

// Every name the file system takes can be saved, up to its longest (255 bytes): the temporary
// file's name, which adds 8 bytes, is cut short, whole characters only, when it would be longer.
TEST_F(AtomicWrite, LongNamesSave) {
    struct Case {
        const char* what;
        std::string name;
    };
    std::vector<Case> cases;
    for (const size_t length : {1, 100, 200, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255})
        cases.push_back({"ASCII", std::string(length - 1, 'n') + "x"});
    // Two-byte characters, after one byte or none, so that a cut at a fixed count would split
    // one in half of the cases.
    for (const char* start : {"", "m"}) {
        for (const size_t characters : {124, 125, 126, 127}) {
            std::string name = start;
            for (size_t i = 0; i < characters; ++i)
                name += "\xC3\xA9";
            cases.push_back({"UTF-8", name});
        }
    }
    const UmaskScope scope(022);
    for (const SaveWay& way : Ways) {
        for (const Case& c : cases) {
            for (const bool existing : {false, true}) {
                SCOPED_TRACE(std::string(way.Name) + ", " + c.what + " name of " +
                             std::to_string(c.name.size()) + " bytes" +
                             (existing ? ", over a file" : ", a new file"));
                fs::remove_all(dir_);
                fs::create_directories(dir_);
                const std::string path = Path(c.name);
                if (existing) {
                    WriteBytes(path, "the old contents");
                    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
                }
                const std::optional<std::string> error = way.Save(path);
                ASSERT_FALSE(error.has_value()) << *error;
                EXPECT_TRUE(way.Holds(ReadBytes(path)));
                EXPECT_EQ(Octal(ModeOf(path)), Octal(existing ? 0640 : 0644));
                const std::map<std::string, std::string> after = Snapshot(dir_);
                EXPECT_EQ(after.size(), 1u) << "something besides the file was left behind";
                EXPECT_EQ(after.count(c.name), 1u);
            }
        }
    }
}

// ---- symbolic links

TEST_F(AtomicWrite, FollowsSymbolicLinks) {
    struct Link {
        const char* at;   // the link, in the scratch folder
        const char* text; // what it says; "@/" stands for the scratch folder
    };
    struct Case {
        const char* what;
        std::vector<Link> links; // the first is the destination
        const char* target;      // the regular file they end at
        bool targetExists;
    };
    const std::vector<Case> cases = {
        {"relative link", {{"model.pmf", "real.pmf"}}, "real.pmf", true},
        {"relative link into a subfolder", {{"model.pmf", "data/real.pmf"}}, "data/real.pmf", true},
        {"relative link from a subfolder",
         {{"out/model.pmf", "../data/real.pmf"}},
         "data/real.pmf",
         true},
        {"absolute link", {{"model.pmf", "@/data/real.pmf"}}, "data/real.pmf", true},
        // The second link's text is relative to its own folder, not to the first link's.
        {"chain of two links",
         {{"a/model.pmf", "../b/next.pmf"}, {"b/next.pmf", "real.pmf"}},
         "b/real.pmf",
         true},
        {"chain of an absolute and a relative link",
         {{"model.pmf", "@/b/next.pmf"}, {"b/next.pmf", "../data/real.pmf"}},
         "data/real.pmf",
         true},
        {"link to a file that does not exist yet",
         {{"model.pmf", "data/real.pmf"}},
         "data/real.pmf",
         false},
    };
    const UmaskScope scope(022);
    for (const SaveWay& way : Ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.Name) + ", " + c.what);
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            for (const char* folder : {"a", "b", "data", "out"})
                Folder(folder);
            const std::string target = Path(c.target);
            if (c.targetExists) {
                WriteBytes(target, "the old contents");
                ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
            }
            std::vector<std::string> texts;
            for (const Link& link : c.links) {
                std::string text = link.text;
                if (text.starts_with("@/")) text = dir_ + text.substr(1);
                texts.push_back(text);
                ASSERT_EQ(::symlink(text.c_str(), Path(link.at).c_str()), 0) << link.at;
            }
            const std::map<std::string, std::string> before = Snapshot(dir_);

            const std::optional<std::string> error = way.Save(Path(c.links[0].at));
            ASSERT_FALSE(error.has_value()) << *error;
            for (size_t i = 0; i < c.links.size(); ++i) {
                const std::string link = Path(c.links[i].at);
                EXPECT_TRUE(S_ISLNK(ModeOf(link))) << link << " is no longer a link";
                EXPECT_EQ(fs::read_symlink(link).string(), texts[i]);
            }
            EXPECT_TRUE(S_ISREG(ModeOf(target)));
            EXPECT_TRUE(way.Holds(ReadBytes(target)));
            EXPECT_EQ(Octal(ModeOf(target)), Octal(c.targetExists ? 0640 : 0666 & ~mode_t{022}));
            // Only the target changed (or appeared); no temporary file anywhere.
            std::map<std::string, std::string> after = Snapshot(dir_);
            EXPECT_EQ(after.erase(c.target), 1u);
            std::map<std::string, std::string> expected = before;
            expected.erase(c.target);
            EXPECT_EQ(after, expected);
        }
    }
}

// ---- destinations that cannot be saved to

TEST_F(AtomicWrite, RefusedDestinationsAreLeftUntouched) {
    struct Case {
        const char* what;
        // Sets the scratch folder up and gives the destination.
        std::function<std::string(AtomicWrite&)> prepare;
    };
    const std::vector<Case> cases = {
        {"a folder",
         [](AtomicWrite& t) {
             const std::string folder = t.Folder("model.pmf");
             WriteBytes(folder + "/inside.txt", "kept");
             return folder;
         }},
        {"a link to a folder",
         [](AtomicWrite& t) {
             WriteBytes(t.Folder("models") + "/inside.txt", "kept");
             ::symlink("models", t.Path("model.pmf").c_str());
             return t.Path("model.pmf");
         }},
        {"a file in a missing folder", [](AtomicWrite& t) { return t.Path("missing/model.pmf"); }},
        {"a link into a missing folder",
         [](AtomicWrite& t) {
             ::symlink("missing/real.pmf", t.Path("model.pmf").c_str());
             return t.Path("model.pmf");
         }},
        {"a file below a regular file",
         [](AtomicWrite& t) {
             WriteBytes(t.Path("plain"), "kept");
             return t.Path("plain/model.pmf");
         }},
        {"a loop of links",
         [](AtomicWrite& t) {
             ::symlink("two.pmf", t.Path("model.pmf").c_str());
             ::symlink("model.pmf", t.Path("two.pmf").c_str());
             return t.Path("model.pmf");
         }},
        {"an empty name", [](AtomicWrite&) { return std::string(); }},
    };
    for (const SaveWay& way : Ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.Name) + ", " + c.what);
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            const std::string path = c.prepare(*this);
            const std::map<std::string, std::string> before = Snapshot(dir_);
            const std::optional<std::string> error = way.Save(path);
            ASSERT_TRUE(error.has_value()) << "the save succeeded";
            EXPECT_FALSE(error->empty());
            EXPECT_EQ(Snapshot(dir_), before);
        }
    }
}

TEST_F(AtomicWrite, UnwritableFolderFails) {
    struct Case {
        const char* what;
        bool existing;
        mode_t mode; // of the existing file; 0666 lets the other user write it in place
    } cases[] = {
        {"a new file", false, 0},
        {"an existing file", true, 0644},
        {"an existing file the user may write", true, 0666},
    };
    for (const SaveWay& way : Ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.Name) + ", " + c.what);
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            fs::permissions(dir_, fs::perms(0755));
            const std::string folder = Folder("locked", 0755);
            const std::string path = folder + "/model.pmf";
            if (c.existing) {
                WriteBytes(path, "the old contents");
                ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
            }
            const std::map<std::string, std::string> before = Snapshot(dir_);
            const ChildOutcome outcome = RunInChild(
                [&folder] {
                    std::string problem = BecomeNobody();
                    if (!problem.empty()) return problem;
                    // The folder must be reachable but refuse new entries, or this tests nothing.
                    struct stat info {};
                    if (::stat(folder.c_str(), &info) != 0) return "cannot reach " + folder;
                    const std::string probe = folder + "/probe";
                    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                    if (fd >= 0) {
                        ::close(fd);
                        ::unlink(probe.c_str());
                        return "user 65534 can create files in " + folder;
                    }
                    return std::string();
                },
                [&way, &path] { return way.Save(path); });
            ASSERT_TRUE(outcome.Ran) << outcome.Problem;
            ASSERT_TRUE(outcome.Error.has_value()) << "the save succeeded";
            EXPECT_NE(outcome.Error->find(std::strerror(EACCES)), std::string::npos)
                << *outcome.Error;
            EXPECT_EQ(Snapshot(dir_), before);
        }
    }
}

// ---- write failures

// Devices are written in place. The saves run as user 65534, who may write the devices but
// not create files in /dev: should a save ever try to replace a device instead of writing
// it, it fails there instead of replacing the machine's /dev/full or /dev/null.
TEST_F(AtomicWrite, DevicesAreWrittenInPlace) {
    struct Case {
        const char* device;
        bool fails;
    } cases[] = {{"/dev/full", true}, {"/dev/null", false}};
    for (const SaveWay& way : Ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.Name) + ", " + c.device);
            struct stat before {};
            ASSERT_EQ(::stat(c.device, &before), 0);
            ASSERT_TRUE(S_ISCHR(before.st_mode));
            const std::string device = c.device;
            const ChildOutcome outcome =
                RunInChild(BecomeNobody, [&way, &device] { return way.Save(device); });
            ASSERT_TRUE(outcome.Ran) << outcome.Problem;
            if (c.fails) {
                ASSERT_TRUE(outcome.Error.has_value()) << "the save succeeded";
                EXPECT_NE(outcome.Error->find(std::strerror(ENOSPC)), std::string::npos)
                    << *outcome.Error;
            } else {
                EXPECT_FALSE(outcome.Error.has_value()) << *outcome.Error;
            }
            struct stat after {};
            ASSERT_EQ(::stat(c.device, &after), 0);
            EXPECT_TRUE(S_ISCHR(after.st_mode));
            EXPECT_EQ(after.st_rdev, before.st_rdev);
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }
}

// Pipes and sockets take the whole file in place, much more than a pipe holds at once: the
// save waits while the reader empties it. A descriptor link in /proc says "pipe:[N]" or
// "socket:[N]", which is not a path to follow: what it reaches is written through it.
TEST_F(AtomicWrite, PipesAndSocketsTakeTheWholeFile) {
    struct Destination {
        std::string path;
        int readEnd = -1;  // what the test reads
        int writeEnd = -1; // the test's own write end, closed once the save returned
    };
    struct Case {
        const char* what;
        std::function<Destination(AtomicWrite&)> prepare;
    };
    const auto pipeThrough = [](const std::string& folder) {
        return [folder](AtomicWrite&) {
            int ends[2];
            EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            return Destination{folder + std::to_string(ends[1]), ends[0], ends[1]};
        };
    };
    const auto socketThrough = [](int flags) {
        return [flags](AtomicWrite&) {
            int ends[2];
            EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
            if (flags != 0) ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | flags);
            return Destination{"/proc/self/fd/" + std::to_string(ends[0]), ends[1], ends[0]};
        };
    };
    const std::vector<Case> cases = {
        {"a named pipe",
         [](AtomicWrite& t) {
             const std::string path = t.Path("model.pmf");
             EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
             return Destination{path, OpenNamedPipeForReading(path)};
         }},
        {"a link to a named pipe",
         [](AtomicWrite& t) {
             const std::string fifo = t.Path("fifo");
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
             EXPECT_EQ(::symlink("fifo", t.Path("model.pmf").c_str()), 0);
             return Destination{t.Path("model.pmf"), OpenNamedPipeForReading(fifo)};
         }},
        {"a pipe as /proc/self/fd/N", pipeThrough("/proc/self/fd/")},
        {"a pipe as /dev/fd/N", pipeThrough("/dev/fd/")},
        {"a socket as /proc/self/fd/N", socketThrough(0)},
        {"a socket that does not block, as /proc/self/fd/N", socketThrough(O_NONBLOCK)},
    };
    for (const SaveWay& way : Ways) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(way.Name) + ", " + c.what);
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            const Destination destination = c.prepare(*this);
            ASSERT_GE(destination.readEnd, 0);
            const std::map<std::string, std::string> before = Snapshot(dir_);
            TPipeReader reader(destination.readEnd);
            const std::optional<std::string> error = way.Save(destination.path);
            if (destination.writeEnd >= 0) ::close(destination.writeEnd);
            const std::string bytes = reader.Finish();
            ASSERT_FALSE(error.has_value()) << *error;
            EXPECT_GT(bytes.size(), 64u * 1024);
            EXPECT_TRUE(way.Holds(bytes)) << bytes.size() << " bytes came through";
            EXPECT_EQ(Snapshot(dir_), before);
        }
    }
}

// A descriptor shared with a process that set it not to block is written whole all the same.
TEST_F(AtomicWrite, OpenFileThatDoesNotBlockTakesTheWholeFile) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    TPipeReader reader(ends[0]);
    const std::string& bytes = PatternBytes();
    const std::optional<ModelFileError> error = WriteOpenFile(
        ends[1], "the pipe", {{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}});
    ::close(ends[1]);
    const std::string received = reader.Finish();
    ASSERT_FALSE(error.has_value()) << error->Describe();
    EXPECT_TRUE(SameBytes(received, bytes));

    // Its own errors come back under the name given.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::optional<ModelFileError> failed =
        WriteOpenFile(full, "standard output", {{reinterpret_cast<const uint8_t*>("x"), 1}});
    ::close(full);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->Describe(),
              std::string("standard output: cannot write the file: ") + std::strerror(ENOSPC));
}

TEST_F(AtomicWrite, FileSizeLimitFailsTheSave) {
    constexpr rlim_t Limit = 64 * 1024; // both ways write more than this
    ASSERT_GT(PatternBytes().size(), Limit);
    ASSERT_GT(BinaryModelSize(MediumModel()), Limit);
    for (const SaveWay& way : Ways) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(way.Name) + (existing ? ", over a file" : ", a new file"));
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            const std::string path = Path("model.pmf");
            if (existing) WriteBytes(path, Pattern(1000, 3));
            const std::map<std::string, std::string> before = Snapshot(dir_);
            const ChildOutcome outcome = RunInChild(
                [] {
                    // Without this the process would be killed by the first write past the limit.
                    std::signal(SIGXFSZ, SIG_IGN);
                    const rlimit limit{Limit, Limit};
                    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                        return std::string("setrlimit: ") + std::strerror(errno);
                    return std::string();
                },
                [&way, &path] { return way.Save(path); });
            ASSERT_TRUE(outcome.Ran) << outcome.Problem;
            ASSERT_TRUE(outcome.Error.has_value()) << "the save succeeded";
            EXPECT_NE(outcome.Error->find(std::strerror(EFBIG)), std::string::npos)
                << *outcome.Error;
            EXPECT_EQ(Snapshot(dir_), before);
        }
    }
}

// ---- a save killed at a random moment

// A child saves a model of a few MB over and over on a destination that holds a complete old
// version, and is killed with SIGKILL after a random delay. The destination must then hold
// the complete old or the complete new model. A killed save cannot remove its temporary file;
// there is at most one, and the test removes it.
TEST_F(AtomicWrite, KilledSaveLeavesTheOldOrTheNewFile) {
    constexpr int Runs = 40;
    TModel models[2];
    // Same shape, different values: the files have the same size but differ throughout.
    BuildModel(models[0], 5, 20000, 30000, 20000, 10, 101);
    BuildModel(models[1], 5, 20000, 30000, 20000, 10, 202);
    ASSERT_EQ(BinaryModelSize(models[0]), BinaryModelSize(models[1]));
    ASSERT_GT(BinaryModelSize(models[0]), 3u << 20);

    const std::string path = Path("big.pmf");
    std::mt19937 random(std::random_device{}());
    std::chrono::microseconds saveTime{0};
    int oldCount = 0, newCount = 0, killedInFirstSave = 0, leftovers = 0, savesDone = 0;
    for (int run = 0; run < Runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const TModel& oldModel = models[run % 2];
        const TModel& newModel = models[1 - run % 2];
        const auto start = std::chrono::steady_clock::now();
        const std::optional<ModelFileError> error = SaveModelFile(oldModel, path);
        ASSERT_FALSE(error.has_value()) << error->Describe();
        if (run == 0)
            saveTime = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);

        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // One byte before the first save, one after each completed save.
            ::close(channel[0]);
            char mark = 'R';
            if (::write(channel[1], &mark, 1) != 1) ::_exit(2);
            for (;;) {
                mark = SaveModelFile(newModel, path) ? 'F' : '.';
                if (::write(channel[1], &mark, 1) != 1 || mark == 'F') ::_exit(1);
            }
        }
        ::close(channel[1]);
        // Not fatal: the child has to be killed whatever happens.
        char ready = 0;
        EXPECT_EQ(::read(channel[0], &ready, 1), 1);
        // Up to three saves' time, so kills land before, during and after the first rename.
        const int64_t longest = std::min<int64_t>(3 * saveTime.count() + 1000, 200000);
        std::uniform_int_distribution<int64_t> delay(0, longest);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        EXPECT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child stopped by itself: a save failed";
        std::string marks;
        char buffer[256];
        for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            marks.append(buffer, static_cast<size_t>(n));
        ::close(channel[0]);
        const auto completed = std::count(marks.begin(), marks.end(), '.');
        EXPECT_EQ(marks.find('F'), std::string::npos);
        savesDone += static_cast<int>(completed);

        const std::string bytes = ReadBytes(path);
        const bool isOld = HoldsModel(bytes, oldModel);
        const bool isNew = HoldsModel(bytes, newModel);
        EXPECT_TRUE(isOld || isNew) << "the destination holds neither model, " << bytes.size()
                                    << " bytes after " << completed << " completed saves";
        // A save that returned has replaced the file.
        EXPECT_TRUE(completed == 0 || isNew) << completed << " completed saves";
        oldCount += isOld;
        newCount += isNew;
        killedInFirstSave += completed == 0;

        const std::vector<std::string> temporaries = TemporaryFilesOf(dir_, "big.pmf");
        EXPECT_LE(temporaries.size(), 1u);
        leftovers += static_cast<int>(temporaries.size());
        for (const std::string& temporary : temporaries)
            fs::remove(temporary);
    }
    std::printf("[ figures  ] %d kills: %d old, %d new contents; %d during the first save; "
                "%d saves completed; %d temporary files left (removed); one save took %lld us\n",
                Runs, oldCount, newCount, killedInFirstSave, savesDone, leftovers,
                static_cast<long long>(saveTime.count()));
    EXPECT_EQ(Snapshot(dir_).size(), 1u);
}

// ---- read-only files

// A file without any write permission bit is not replaced, not even by the superuser, whom
// permissions do not stop; nor is a file this user may not write, although the folder would
// take the rename. The reason says so, and the file stays as it was.
TEST_F(AtomicWrite, ReadOnlyFilesAreNotReplaced) {
    for (const SaveWay& way : Ways) {
        for (const mode_t mode : {0444, 0400, 0555, 0000}) {
            SCOPED_TRACE(std::string(way.Name) + ", mode " + Octal(mode));
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            const std::string path = Path("kept.pmf");
            WriteBytes(path, "the old contents");
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
            const std::map<std::string, std::string> before = Snapshot(dir_);
            const std::optional<std::string> error = way.Save(path);
            ASSERT_TRUE(error.has_value()) << "the read-only file was replaced";
            EXPECT_NE(
                error->find(path + " is read-only (mode " + Octal(mode) + "): it is not replaced"),
                std::string::npos)
                << *error;
            EXPECT_EQ(Snapshot(dir_), before);
        }
        SCOPED_TRACE(std::string(way.Name) + ", another user's file");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::permissions(dir_, fs::perms(0755));
        const std::string folder = Folder("open", 0777);
        const std::string path = folder + "/model.pmf";
        WriteBytes(path, "the old contents");
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        const std::map<std::string, std::string> before = Snapshot(dir_);
        const ChildOutcome outcome =
            RunInChild(BecomeNobody, [&way, &path] { return way.Save(path); });
        ASSERT_TRUE(outcome.Ran) << outcome.Problem;
        ASSERT_TRUE(outcome.Error.has_value()) << "another user's file was replaced";
        EXPECT_NE(outcome.Error->find(std::strerror(EACCES)), std::string::npos) << *outcome.Error;
        EXPECT_EQ(Snapshot(dir_), before);
    }
}

// ---- side files

// what stands at a side file's name: it is replaced itself, never written through; what a
// link there points at stays as it was. A folder or a read-only file is refused.
TEST_F(AtomicWrite, SideFilesReplaceWhatStandsAtTheirName) {
    const struct Case {
        const char* what;
        std::function<void(AtomicWrite&, const std::string& side)> prepare;
        bool refused;
    } cases[] = {
        {"nothing", [](AtomicWrite&, const std::string&) {}, false},
        {"a link to a file outside",
         [](AtomicWrite& t, const std::string& side) {
             WriteBytes(t.Path("victim.txt"), "the user's words");
             ASSERT_EQ(::symlink("../victim.txt", side.c_str()), 0);
         },
         false},
        {"a link to a file not there yet",
         [](AtomicWrite&, const std::string& side) {
             ASSERT_EQ(::symlink("../planted.txt", side.c_str()), 0);
         },
         false},
        {"a link to a folder",
         [](AtomicWrite& t, const std::string& side) {
             WriteBytes(t.Folder("elsewhere") + "/inside.txt", "kept");
             ASSERT_EQ(::symlink("../elsewhere", side.c_str()), 0);
         },
         false},
        {"a named pipe",
         [](AtomicWrite&, const std::string& side) { ASSERT_EQ(::mkfifo(side.c_str(), 0644), 0); },
         false},
        {"a file",
         [](AtomicWrite&, const std::string& side) {
             WriteBytes(side, "old");
             ASSERT_EQ(::chmod(side.c_str(), 0640), 0);
         },
         false},
        {"a folder",
         [](AtomicWrite&, const std::string& side) {
             fs::create_directories(side);
             WriteBytes(side + "/inside.txt", "kept");
         },
         true},
        {"a read-only file",
         [](AtomicWrite&, const std::string& side) {
             WriteBytes(side, "old");
             ASSERT_EQ(::chmod(side.c_str(), 0444), 0);
         },
         true},
    };
    const UmaskScope scope(022);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string side = Folder("out") + "/model.jpg";
        c.prepare(*this, side);
        const mode_t mode = S_ISREG(ModeOf(side)) ? ModeOf(side) & 07777 : 0666 & ~mode_t{022};
        std::map<std::string, std::string> before = Snapshot(dir_);
        const std::string bytes = PatternBytes();
        const std::optional<ModelFileError> error = WriteFileAtomically(
            side, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), FileRole::Side);
        std::map<std::string, std::string> after = Snapshot(dir_);
        if (c.refused) {
            EXPECT_TRUE(error.has_value());
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_FALSE(error.has_value()) << error->Describe();
        EXPECT_TRUE(S_ISREG(ModeOf(side)));
        EXPECT_EQ(Octal(ModeOf(side)), Octal(mode));
        EXPECT_TRUE(ReadBytes(side) == bytes);
        // Only the side file's own name changed.
        before.erase("out/model.jpg");
        after.erase("out/model.jpg");
        EXPECT_EQ(after, before);
    }
}

// ---- write sets

// what is in the way x where: a set of three files (a model and two side files) changes
// nothing when any one of them cannot be written, nor when it is never committed; committed,
// it replaces all three.
TEST_F(AtomicWrite, AWriteSetChangesAllItsFilesOrNone) {
    const char* const names[] = {"model.pmf", "model.bin", "model.jpg"};
    const FileRole roles[] = {FileRole::Named, FileRole::Side, FileRole::Side};
    const struct Obstacle {
        const char* what;
        std::function<void(AtomicWrite&, const std::string& at)> prepare; // at one file
        bool commits;
    } obstacles[] = {
        {"nothing", [](AtomicWrite&, const std::string&) {}, true},
        {"nothing, but no commit", [](AtomicWrite&, const std::string&) {}, false},
        {"a folder",
         [](AtomicWrite&, const std::string& at) {
             fs::remove(at);
             fs::create_directories(at);
         },
         true},
        {"a read-only file",
         [](AtomicWrite&, const std::string& at) { ASSERT_EQ(::chmod(at.c_str(), 0444), 0); },
         true},
        // The model's name a link to a side file's: one destination twice (a side file's
        // link is replaced itself, so this stands only at the model).
        {"a link to another file of the set",
         [](AtomicWrite&, const std::string& at) {
             fs::remove(at);
             ASSERT_EQ(::symlink("model.bin", at.c_str()), 0);
         },
         true},
    };
    for (const Obstacle& obstacle : obstacles) {
        for (const char* where : names) {
            if (std::string(obstacle.what).starts_with("a link") && where != names[0]) continue;
            SCOPED_TRACE(std::string(obstacle.what) + " at " + where);
            fs::remove_all(dir_);
            fs::create_directories(dir_);
            for (const char* name : names)
                WriteBytes(Path(name), std::string("old ") + name);
            obstacle.prepare(*this, Path(where));
            const bool clean = std::string(obstacle.what).starts_with("nothing");
            const std::map<std::string, std::string> before = Snapshot(dir_);
            std::optional<ModelFileError> error;
            {
                TFileWriteSet files;
                for (size_t i = 0; i < std::size(names) && !error; ++i)
                    error = files.Add(Path(names[i]), roles[i]);
                for (size_t i = 0; i < std::size(names) && !error; ++i) {
                    const std::string bytes = std::string("new ") + names[i];
                    error = files.Write(
                        Path(names[i]),
                        {{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}});
                }
                if (!error && obstacle.commits) error = files.Commit();
            }
            if (clean && obstacle.commits) {
                ASSERT_FALSE(error.has_value()) << error->Describe();
                for (const char* name : names)
                    EXPECT_EQ(ReadBytes(Path(name)), std::string("new ") + name);
                EXPECT_EQ(Snapshot(dir_).size(), std::size(names));
            } else {
                EXPECT_EQ(error.has_value(), obstacle.commits);
                EXPECT_EQ(Snapshot(dir_), before);
            }
        }
    }
}

// A process ended by SIGTERM, SIGINT or SIGHUP in the middle of a save leaves no temporary
// file, and ends as the signal would have ended it.
TEST_F(AtomicWrite, TemporaryFilesGoWhenTheProcessIsEnded) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteBytes(Path("model.pmf"), "old");
        const std::map<std::string, std::string> before = Snapshot(dir_);
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(channel[0]);
            RemoveTemporaryFilesOnTermination();
            TFileWriteSet files;
            const std::string bytes = PatternBytes();
            const std::vector<TFilePiece> pieces{
                {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}};
            if (files.Add(Path("model.pmf"), FileRole::Named) ||
                files.Add(Path("model.jpg"), FileRole::Side) ||
                files.Write(Path("model.pmf"), pieces) || files.Write(Path("model.jpg"), pieces))
                ::_exit(1);
            const char ready = 'R';
            if (::write(channel[1], &ready, 1) != 1) ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(channel[1]);
        char ready = 0;
        EXPECT_EQ(::read(channel[0], &ready, 1), 1);
        ::close(channel[0]);
        // Both temporary files are there while the save waits.
        EXPECT_EQ(TemporaryFilesOf(dir_, "model.pmf").size(), 1u);
        EXPECT_EQ(TemporaryFilesOf(dir_, "model.jpg").size(), 1u);
        ASSERT_EQ(::kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        EXPECT_EQ(Snapshot(dir_), before);
    }
}

// ---- what stands at a side file's name

TEST_F(AtomicWrite, ASideFileIsTheSameOnlyWhenItHoldsExactlyTheBytes) {
    const std::string bytes = Pattern((200u << 10) + 3, 7); // longer than one read
    std::string other = bytes;
    other[other.size() - 1] ^= 1;
    WriteBytes(Path("texture.jpg"), bytes);
    fs::create_symlink("texture.jpg", Path("link.jpg"));
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make; // nothing: the name stays free
        SideFileState expected;
    } cases[] = {
        {"nothing there", nullptr, SideFileState::Absent},
        {"the same bytes", [&](const std::string& p) { WriteBytes(p, bytes); },
         SideFileState::Same},
        {"the last byte differs", [&](const std::string& p) { WriteBytes(p, other); },
         SideFileState::Different},
        {"one byte shorter",
         [&](const std::string& p) { WriteBytes(p, bytes.substr(0, bytes.size() - 1)); },
         SideFileState::Different},
        {"one byte longer", [&](const std::string& p) { WriteBytes(p, bytes + "x"); },
         SideFileState::Different},
        {"an empty file", [&](const std::string& p) { WriteBytes(p, ""); },
         SideFileState::Different},
        {"a link to a file of the same bytes",
         [&](const std::string& p) { fs::create_symlink(Path("texture.jpg"), p); },
         SideFileState::Different},
        {"a link to nothing", [&](const std::string& p) { fs::create_symlink(Path("gone"), p); },
         SideFileState::Different},
        {"a folder", [&](const std::string& p) { fs::create_directory(p); },
         SideFileState::Different},
        {"a pipe", [&](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         SideFileState::Different},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("side" + std::to_string(i++) + ".jpg");
        if (c.make) c.make(path);
        EXPECT_EQ(
            SideFileAgainst(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
            c.expected);
    }
    EXPECT_EQ(SideFileAgainst(Path("nothing.jpg"), nullptr, 0), SideFileState::Absent);
}
