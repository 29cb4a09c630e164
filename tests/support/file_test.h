// file_test: the base of suites whose tests write files and name them on a
// command line: a scratch folder of the test's own (TScratchDir), files
// written into it by name, their paths, and their paths quoted for a shell.
#pragma once

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

class TFileTest : public ::testing::Test {
  protected:
    // prefix starts the scratch folder's name.
    explicit TFileTest(const std::string& prefix) : scratch_(::testing::TempDir(), prefix) {}

    void SetUp() override { ASSERT_FALSE(dir_.empty()) << "no scratch folder"; }

    // Writes contents to name (its folders made first); returns its path.
    std::string Write(const std::string& name, const std::string& contents) {
        std::filesystem::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << contents;
        return Path(name);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::string Quoted(const std::string& name) const { return "'" + Path(name) + "'"; }

    TScratchDir scratch_;
    std::filesystem::path dir_ = scratch_.Path();
};
