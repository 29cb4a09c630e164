// MappedFile: the bytes of a file as they were when it was opened, or word
// that the file changed; never a fault, never a null pointer.
#include "MappedFile.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bytes that tell their offset apart, so that a shifted read shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return bytes;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets the test seam for the life of the object.
class TBeforeRead {
  public:
    explicit TBeforeRead(std::function<void(const std::string&)> act) {
        MappedFile::BeforeReadForTest = std::move(act);
    }
    ~TBeforeRead() { MappedFile::BeforeReadForTest = nullptr; }
};

class MappedFileTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder"; }

    // A file whose times lie in the past, so that any change to it (even
    // within the clock's resolution of its creation) moves them.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = scratch_.File(name);
        std::ofstream(path, std::ios::binary) << bytes;
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
        return path;
    }

    TScratchDir scratch_{::testing::TempDir(), "mapped"};
};

} // namespace

TEST_F(MappedFileTest, HoldsTheBytesCopiedWhenSmallAndMappedWhenLarge) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, CopyBelowBytes - 1,
                              CopyBelowBytes, 3 * CopyBelowBytes + 5}) {
        SCOPED_TRACE(size);
        const std::string bytes = Pattern(size);
        MappedFile file;
        ASSERT_FALSE(file.Open(Write("f.bin", bytes)));
        EXPECT_NE(file.Bytes().data(), nullptr);
        EXPECT_TRUE(file.Bytes() == bytes);
        EXPECT_EQ(file.Mapped(), size >= CopyBelowBytes);
        EXPECT_FALSE(file.Changed());
    }
}

TEST_F(MappedFileTest, AFileThatReportsNoSizeIsReadByItsContent) {
    for (const char* path : {"/proc/version", "/proc/self/mounts"}) {
        SCOPED_TRACE(path);
        struct stat info {};
        ASSERT_EQ(::stat(path, &info), 0);
        ASSERT_EQ(info.st_size, 0) << "the kernel reports a size for this file";
        MappedFile file;
        ASSERT_FALSE(file.Open(path));
        EXPECT_FALSE(file.Bytes().empty());
        EXPECT_EQ(std::string(file.Bytes()), FileBytes(path));
        EXPECT_FALSE(file.Changed());
    }
    // Longer than one read: the content, not the first chunk of it.
    MappedFile maps;
    ASSERT_FALSE(maps.Open("/proc/self/smaps"));
    EXPECT_GT(maps.Bytes().size(), size_t{16384});
    EXPECT_EQ(maps.Bytes().back(), '\n');
}

// Another program changes the file after it is opened, before it is read.
TEST_F(MappedFileTest, AFileChangedWhileHeldIsToldApart) {
    struct Change {
        const char* Name;
        std::function<void(const std::string& path)> Act;
        off_t KeptBytes; // bytes that still read as they were; -1: all
    };
    const Change changes[] = {
        {"cut to 1000 bytes",
         [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 1000), 0); }, 1000},
        {"cut to nothing", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }, 0},
        {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, -1},
        {"rewritten in place",
         [](const std::string& p) {
             std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << "XYZ";
         },
         -1},
    };
    for (const size_t size : {size_t{100000}, 3 * CopyBelowBytes}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + change.Name);
            const std::string bytes = Pattern(size);
            const std::string path = Write("f.bin", bytes);
            TBeforeRead seam(change.Act);
            MappedFile file;
            const std::optional<ModelFileError> error = file.Open(path);
            if (size < CopyBelowBytes) {
                // Read whole at once: the change is seen there.
                ASSERT_TRUE(error);
                EXPECT_EQ(error->Reason, FileChangedReason);
                EXPECT_EQ(error->File, path);
                continue;
            }
            ASSERT_FALSE(error) << error->Describe();
            ASSERT_TRUE(file.Mapped());
            // Every byte can be read: what the file still has, and zeros
            // (never a fault) where it has nothing any more.
            const std::string_view held = file.Bytes();
            ASSERT_EQ(held.size(), size);
            const std::string seen(held);
            if (change.KeptBytes >= 0) {
                const size_t kept = static_cast<size_t>(change.KeptBytes);
                EXPECT_EQ(seen.substr(0, kept), bytes.substr(0, kept));
                EXPECT_EQ(std::count(seen.begin() + kept, seen.end(), '\0'),
                          static_cast<ptrdiff_t>(size - kept));
            }
            EXPECT_TRUE(file.Changed());
        }
    }
}

TEST_F(MappedFileTest, FaultsAreCaughtOnEveryThreadAtOnce) {
    constexpr int Threads = 4;
    const std::string bytes = Pattern(2 * CopyBelowBytes);
    std::vector<std::string> paths;
    for (int t = 0; t < Threads; ++t)
        paths.push_back(Write("t" + std::to_string(t) + ".bin", bytes));
    const std::string kept = Write("kept.bin", bytes);
    // Each file is cut to a length of its own; kept.bin stays as it is.
    TBeforeRead seam([&](const std::string& path) {
        const auto at = std::find(paths.begin(), paths.end(), path);
        if (at == paths.end()) return;
        const off_t length = 5000 * (at - paths.begin() + 1);
        ASSERT_EQ(::truncate(path.c_str(), length), 0);
    });
    std::vector<std::thread> threads;
    std::vector<int> changed(Threads, 0), keptChanged(Threads, 1), keptIntact(Threads, 0);
    std::vector<size_t> zeros(Threads, 0);
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // Two mappings on each thread: the fault is in the older one.
            MappedFile cut, whole;
            if (cut.Open(paths[t]) || whole.Open(kept)) return;
            const std::string seen(cut.Bytes());
            zeros[t] = static_cast<size_t>(std::count(seen.begin(), seen.end(), '\0'));
            changed[t] = cut.Changed();
            keptIntact[t] = whole.Bytes() == bytes;
            keptChanged[t] = whole.Changed();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < Threads; ++t) {
        EXPECT_TRUE(changed[t]) << t;
        EXPECT_EQ(zeros[t], bytes.size() - 5000 * (t + 1)) << t;
        EXPECT_TRUE(keptIntact[t]) << t;
        EXPECT_FALSE(keptChanged[t]) << t;
    }
}

TEST_F(MappedFileTest, AFaultOutsideItsMappingsStillEndsTheProcess) {
    const std::string bytes = Pattern(2 * CopyBelowBytes);
    const std::string guarded = Write("guarded.bin", bytes);
    const std::string other = Write("other.bin", bytes);
    const auto endedByTheFault = [](int status) {
        // Killed by the signal, or (under AddressSanitizer) its report and exit code 1.
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) ||
               (WIFEXITED(status) && WEXITSTATUS(status) == 1);
    };
    EXPECT_EXIT(
        {
            MappedFile file; // its handler is installed and a mapping is guarded
            if (file.Open(guarded)) std::_Exit(3);
            const int fd = ::open(other.c_str(), O_RDONLY);
            const auto* plain = static_cast<const volatile char*>(
                ::mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0));
            if (::ftruncate(::open(other.c_str(), O_WRONLY), 0) != 0) std::_Exit(4);
            std::fprintf(stderr, "read %d\n", plain[bytes.size() - 1]);
            std::_Exit(0);
        },
        endedByTheFault, "");
}

namespace {

// The bytes of the process's mapping at `at` that are in memory, from
// /proc/self/smaps; -1 when the mapping is not listed.
long ResidentKiB(const void* at) {
    std::ifstream smaps("/proc/self/smaps");
    const uintptr_t address = reinterpret_cast<uintptr_t>(at);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long begin = 0, end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2 && line.find(':') > 8) {
            inside = address >= begin && address < end;
            continue;
        }
        if (inside && line.rfind("Rss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    }
    return -1;
}

} // namespace

TEST_F(MappedFileTest, GivingBackDropsWholePagesAndTheBytesStayTheSame) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const size_t size = 4 * CopyBelowBytes + 123; // not a whole number of pages
    const std::string bytes = Pattern(size);
    MappedFile file;
    ASSERT_FALSE(file.Open(Write("f.bin", bytes)));
    ASSERT_TRUE(file.Mapped());
    const std::string_view all = file.Bytes();
    struct Case {
        const char* Name;
        size_t From, Length;
        long MostKiBLeft; // of the mapping, after giving back
    };
    const long wholeKiB = long(size / 1024) + 8;
    const std::vector<Case> cases = {
        {"nothing", 0, 0, wholeKiB},
        {"less than a page, inside one", 10, size_t(page) - 20, wholeKiB},
        {"the first half", 0, size / 2, long(size / 2048) + 8},
        {"from the middle of a page to the end", 1, size - 1, page / 1024},
        {"everything", 0, size, page / 1024}, // the page of the end stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Touched whole, then given back in part.
        EXPECT_TRUE(all == bytes);
        EXPECT_GE(ResidentKiB(all.data()), long(size / 1024) - 4);
        file.GiveBack(all.substr(c.From, c.Length));
        EXPECT_LE(ResidentKiB(all.data()), c.MostKiBLeft);
        EXPECT_TRUE(all == bytes);
        EXPECT_FALSE(file.Changed());
    }
    // A file read into memory keeps it.
    MappedFile small;
    ASSERT_FALSE(small.Open(Write("small.bin", Pattern(100))));
    small.GiveBack(small.Bytes());
    EXPECT_TRUE(small.Bytes() == Pattern(100));
}
