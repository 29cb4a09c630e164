/*
 * Makes a uniquely named folder through mkdtemp on construction and deletes it recursively on
 * destruction.
 */
#include "scratch_dir.h"

#include <filesystem>
#include <stdlib.h>

TScratchDir::TScratchDir(const std::string& parent, const std::string& prefix) {
    std::string base = parent.empty() ? std::string("/tmp") : parent;
    if (base.back() != '/') base += '/';
    std::string pattern = base + prefix + "-XXXXXX";
    // mkdtemp fills in the six X's of pattern in place; on failure Dir stays empty.
    if (::mkdtemp(pattern.data()) != nullptr) Dir = pattern;
}

TScratchDir::~TScratchDir() {
    if (Dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
}
