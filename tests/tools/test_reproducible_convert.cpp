// ostrel convert's name key: random by default, given with --key, or following
// from the model with SOURCE_DATE_EPOCH set, so that the same input gives the
// same bytes. Run as a separate process on real files.
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

// Runs ostrel convert with SOURCE_DATE_EPOCH set to epoch, or unset when
// epoch is null, in the folder cwd.
ToolRun Convert(const std::string& args, const char* epoch, const std::string& cwd) {
    const std::string environment =
        epoch ? "SOURCE_DATE_EPOCH=" + Quote(epoch) : "-u SOURCE_DATE_EPOCH";
    return RunTool("/usr/bin/env", "-C " + Quote(cwd) + " " + environment + " " +
                                       Quote(OSTREL_EXE) + " convert " + args);
}

int KeyByte(const std::string& file) {
    return file.size() > 4 ? uint8_t(file[4]) : -1;
}

class ReproducibleConvert : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder";
        for (const char* folder : {"one", "two", "out-one", "out-two"})
            fs::create_directories(Path(folder));
        for (const char* folder : {"one", "two"})
            for (const char* name : {"crate.oxm", "crate.jpg"})
                fs::copy_file(std::string(OSTREL_SAMPLES) + "/" + name,
                              Path(std::string(folder) + "/" + name));
    }
    std::string Path(const std::string& name) const { return scratch_.File(name); }

    TScratchDir scratch_{::testing::TempDir(), "reproducible"};
};

} // namespace

// Two runs, from copies of the input in two folders, into two output folders,
// one file at a time and as a batch: the same bytes, when the key is fixed.
TEST_F(ReproducibleConvert, AFixedKeyGivesTheSameBytesEveryRunAndEveryWhere) {
    struct Case {
        const char* Key;   // --key's value, or null
        const char* Epoch; // SOURCE_DATE_EPOCH, or null for unset
        int KeyByte;       // -1: any in 10..254
    } cases[] = {
        {"10", nullptr, 10},         {"137", nullptr, 137},
        {"254", nullptr, 254},       {nullptr, "0", -1},
        {nullptr, "1734400000", -1}, {"99", "1734400000", 99}, // --key wins over the environment
    };
    std::set<std::string> fromEpoch;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Key ? c.Key : "-") + " / " + (c.Epoch ? c.Epoch : "-"));
        const std::string key = c.Key ? std::string(" --key ") + c.Key : "";
        const ToolRun first =
            Convert("crate.oxm " + Quote(Path("out-one/single.pmf")) + key, c.Epoch, Path("one"));
        const ToolRun second =
            Convert(Quote(Path("two/crate.oxm")) + " " + Quote(Path("out-two/single.pmf")) + key,
                    c.Epoch, Path("out-one"));
        ASSERT_EQ(first.Exit, 0) << first.Err;
        ASSERT_EQ(second.Exit, 0) << second.Err;
        const std::string bytes = ReadAll(Path("out-one/single.pmf"));
        EXPECT_EQ(bytes, ReadAll(Path("out-two/single.pmf")));
        if (c.KeyByte >= 0) {
            EXPECT_EQ(KeyByte(bytes), c.KeyByte);
        } else {
            EXPECT_GE(KeyByte(bytes), 10);
            EXPECT_LE(KeyByte(bytes), 254);
            fromEpoch.insert(bytes);
        }
        // A batch, two at a time: the same bytes again.
        const ToolRun batch =
            Convert(Quote(Path("one/crate.oxm")) + " " + Quote(Path("two/crate.oxm")) +
                        " --out-dir " + Quote(Path("out-two")) + " -j 2" + key,
                    c.Epoch, Path("two"));
        ASSERT_EQ(batch.Exit, 0) << batch.Err;
        EXPECT_EQ(ReadAll(Path("out-two/crate.pmf")), bytes);
    }
    // The epoch's value does not matter, only that it is set.
    EXPECT_EQ(fromEpoch.size(), 1u);
}

// With SOURCE_DATE_EPOCH the output depends on the model file alone: not on
// the texture beside it, nor on the file's name or place; another model gets
// a key of its own.
TEST_F(ReproducibleConvert, TheContentKeyFollowsTheModelAlone) {
    ASSERT_EQ(Convert("crate.oxm", "1", Path("one")).Exit, 0);
    const std::string original = ReadAll(Path("one/crate.pmf"));
    fs::remove(Path("two/crate.jpg"));
    fs::rename(Path("two/crate.oxm"), Path("two/renamed.oxm"));
    ASSERT_EQ(Convert("renamed.oxm", "1", Path("two")).Exit, 0);
    EXPECT_EQ(ReadAll(Path("two/renamed.pmf")), original);

    // The same model written with other letter case, blanks and digits.
    std::ofstream(Path("one/a.oxm")) << "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n"
                                        "0 1\n0 1 2\n0 0 0\n0 0 0 1\n";
    std::ofstream(Path("one/b.oxm")) << "1\n1 \nBOX\n3\n0x1\n$3\n0.0 0 0\n1.000 0 0\n0 1 0\n"
                                        "0 1 2\n0 0\n1 0\n0 1\n0 1 2\n0 0 0\n0 0 0 1\n";
    std::ofstream(Path("one/c.oxm")) << "1\n1\nBox\n3\n1\n3\n0 0 0\n2 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n"
                                        "0 1\n0 1 2\n0 0 0\n0 0 0 1\n";
    ASSERT_EQ(Convert("a.oxm b.oxm c.oxm", "1", Path("one")).Exit, 0);
    const std::string a = ReadAll(Path("one/a.pmf"));
    EXPECT_EQ(ReadAll(Path("one/b.pmf")), a);
    const std::string c = ReadAll(Path("one/c.pmf"));
    ASSERT_EQ(c.size(), a.size());
    EXPECT_NE(KeyByte(c), KeyByte(a)); // what these two models happen to hash to
}

// Without a fixed key each file gets a random one, as the game expects.
TEST_F(ReproducibleConvert, TheDefaultKeyStaysRandom) {
    std::string inputs;
    for (int i = 0; i < 12; ++i) {
        fs::copy_file(Path("one/crate.oxm"), Path("one/copy" + std::to_string(i) + ".oxm"));
        inputs += " copy" + std::to_string(i) + ".oxm";
    }
    struct Case {
        const char* Epoch;
        bool Random;
    } cases[] = {{nullptr, true}, {"", true}, {"1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Epoch ? std::string("'") + c.Epoch + "'" : "unset");
        const ToolRun run = Convert(inputs + " -j 1", c.Epoch, Path("one"));
        ASSERT_EQ(run.Exit, 0) << run.Err;
        std::set<int> keys;
        for (int i = 0; i < 12; ++i) {
            const int key = KeyByte(ReadAll(Path("one/copy" + std::to_string(i) + ".pmf")));
            EXPECT_GE(key, 10);
            EXPECT_LE(key, 254);
            keys.insert(key);
        }
        // Twelve draws from 245 keys all alike would happen once in 10^28 runs.
        if (c.Random) {
            EXPECT_GT(keys.size(), 1u);
        } else {
            EXPECT_EQ(keys.size(), 1u);
        }
    }
}

TEST_F(ReproducibleConvert, AKeyOutOfRangeIsAUsageError) {
    for (const char* value :
         {"9", "255", "0", "-12", "+12", "12.0", "0x20", "abc", "", "99999999999"}) {
        SCOPED_TRACE(std::string("'") + value + "'");
        const ToolRun run = Convert("crate.oxm --key " + Quote(value), nullptr, Path("one"));
        EXPECT_EQ(run.Exit, 2);
        EXPECT_EQ(run.Err,
                  std::string("ostrel convert: --key takes N, a whole number from 10 to 254, "
                              "not '") +
                      value + "'\nsee 'ostrel help convert'\n");
        EXPECT_FALSE(fs::exists(Path("one/crate.pmf")));
    }
    const ToolRun missing = Convert("crate.oxm --key", nullptr, Path("one"));
    EXPECT_EQ(missing.Exit, 2);
    EXPECT_FALSE(fs::exists(Path("one/crate.pmf")));
}
