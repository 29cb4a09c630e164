// model_tree: the files a folder holds that a batch converts, and with recursion those of the
// folders under it, found by walking the folders through their descriptors (openat,
// fdopendir), so that a folder deep in a tree is opened by its name in its parent, never by a
// path from the top.
//
// Memory is linear in the depth: one descriptor and one name a level, and the path of each
// file found. The folders nest at most DeepestModelTree levels under the folder given; a
// deeper tree fails as a whole with the reason, before any file is converted. Links to
// folders are not followed (a link loop cannot be walked into); a link to a regular file is
// taken as the file. Anything else (pipes, devices, sockets) is left out.
//
// Threads: any number of walks may run at once. Nothing is changed on disk.
#pragma once

#include "ModelFileError.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The deepest a tree may nest under the folder given: far beyond any tree of assets (a few
// levels to a few dozen), yet bounded, so that a planted chain of folders neither holds
// thousands of descriptors nor builds paths the system cannot open.
inline constexpr int DeepestModelTree = 256;

struct TreeFile {
    std::string Path;     // the folder given, '/', then Relative
    std::string Relative; // its path under the folder given: "sub/deeper/C.OXM"
};

// Appends to found, in byte order of their paths under folder, the files in folder (and,
// when recursive, in the folders under it) whose names take takes (given the file's name
// alone). Returns the error of a folder that cannot be read, or of a tree nested deeper than
// DeepestModelTree ("folders nest deeper than 256 levels under it"), found then unchanged.
std::optional<ModelFileError> FindTreeFiles(const std::string& folder, bool recursive,
                                            const std::function<bool(const std::string&)>& takes,
                                            std::vector<TreeFile>& found);
