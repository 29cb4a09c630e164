// Runs a fuzz harness's entry point over every file of its seed corpus and of
// its regression fixtures (OSTREL_REPLAY_DIRS, folders separated by ':').
// A crash, a sanitizer report or an abort in the harness fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Defined by the harnesses that need set-up, as libFuzzer expects.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> ReplayFiles() {
    std::vector<fs::path> files;
    std::stringstream dirs(OSTREL_REPLAY_DIRS);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!fs::is_directory(dir)) continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

TEST(FuzzReplay, EveryKnownInputGoesThroughTheHarness) {
    const std::vector<fs::path> files = ReplayFiles();
    ASSERT_FALSE(files.empty()) << "no corpus in " << OSTREL_REPLAY_DIRS;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // In a block of exactly their size, as the fuzzer gives them: a read one
        // byte past the end is caught (a string's terminator would hide it).
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
        std::memcpy(exact.get(), bytes.data(), bytes.size());
        LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    return RUN_ALL_TESTS();
}
