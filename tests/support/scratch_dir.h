// scratch_dir: a fresh folder for a test's files.
//
// Created under parent (::testing::TempDir() in the suites) with a unique
// name that starts with prefix, and removed with everything in it when the
// object goes away. Path() is empty when the folder could not be created;
// tests assert on that first.
#pragma once

#include <string>

class TScratchDir {
  public:
    TScratchDir(const std::string& parent, const std::string& prefix);
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;

    const std::string& Path() const { return Dir; }
    std::string File(const std::string& name) const { return Dir + "/" + name; }

  private:
    std::string Dir;
};
