// FilePaths: splitting file paths, by '/' as the system does, with no access
// to the file system.
#pragma once

#include <string>

// The folder that holds path: "." when path names no folder, "/" for a file
// at the root.
std::string DirectoryOf(const std::string& path);

// The last component of path (all of it when it has no '/').
std::string FileNameOf(const std::string& path);

// Everything up to and including the last '/' ("" when there is none), so
// that FolderPrefixOf(path) + FileNameOf(path) == path.
std::string FolderPrefixOf(const std::string& path);

// name inside folder, with one '/' between them.
std::string PathInFolder(const std::string& folder, const std::string& name);
