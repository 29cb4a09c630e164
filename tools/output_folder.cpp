/*
 * Makes the folders an output path needs under one output root, refusing links that lead outside
 * it. The constructor creates the root with its parents and resolves its real path. A failure
 * there is remembered and returned by every Prepare. Prepare checks that the output lies under the
 * root, then steps through each folder on its path from the top. It caches MakeFolder's answer per
 * folder in folders_, so a folder shared by many outputs is examined once and a refusal repeats.
 */
#include "output_folder.h"

#include "FilePaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <utility>

namespace {

// The real path of path (links followed), or "" when it cannot be resolved.
std::string RealPath(const std::string& path) {
    // With a null buffer, realpath allocates the result, which is freed here after copying.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return {};
    std::string text = real;
    std::free(real);
    return text;
}

// With folder "/out", both "/out" and "/out/a" are inside but "/outer" is not; a folder ending in
// '/', such as "/", takes any path with that prefix.
bool IsInside(const std::string& path, const std::string& folder) {
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            (folder.back() == '/' || path[folder.size()] == '/'));
}

} // namespace

TOutputFolders::TOutputFolders(std::string root) : root_(std::move(root)) {
    std::error_code error;
    std::filesystem::create_directories(root_, error);
    realRoot_ = RealPath(root_);
    // The reason prefers create_directories' error; when that succeeded, errno comes from the
    // realpath call.
    if (realRoot_.empty())
        rootFailure_ = ModelFileError{root_, 0,
                                      std::string("the output folder cannot be made: ") +
                                          (error ? error.message() : std::strerror(errno))};
}

std::optional<ModelFileError> TOutputFolders::MakeFolder(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // After a successful mkdir, or EEXIST when another process made it first, the path is
        // examined again, so a link that appeared meanwhile is still checked.
        if (errno == ENOENT && (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST))
            return MakeFolder(path); // made, or made meanwhile: looked at again
        return ModelFileError{path, 0, std::string("cannot be made: ") + std::strerror(errno)};
    }
    if (S_ISDIR(info.st_mode)) return std::nullopt;
    if (!S_ISLNK(info.st_mode))
        return ModelFileError{path, 0, "is in the way of a folder of the outputs: it is not one"};
    const std::string real = RealPath(path);
    if (real.empty())
        return ModelFileError{path, 0,
                              std::string("is a link that cannot be followed: ") +
                                  std::strerror(errno) + "; no output is written through it"};
    if (!IsInside(real, realRoot_))
        return ModelFileError{path, 0,
                              "is a link to " + real + ", outside the output folder " + root_ +
                                  ": no output is written through it"};
    // stat follows the link, so the target must be an actual folder, not just a path inside the
    // root.
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return ModelFileError{path, 0, "is a link to " + real + ", which is not a folder"};
    return std::nullopt;
}

std::optional<ModelFileError> TOutputFolders::Prepare(const std::string& output) {
    if (rootFailure_) return rootFailure_;
    const std::string prefix = PathInFolder(root_, "");
    if (output.compare(0, prefix.size(), prefix) != 0)
        return ModelFileError{output, 0, "is not in the output folder " + root_};
    // Each folder on the way, from the top; a folder met before gives its answer again.
    const std::string under = output.substr(prefix.size());
    // For "sub/deeper/x.pmf" the folders are "sub" and then "sub/deeper"; the part after the last
    // slash is the file and is not made.
    for (size_t slash = under.find('/'); slash != std::string::npos;
         slash = under.find('/', slash + 1)) {
        const std::string folder = under.substr(0, slash);
        auto found = folders_.find(folder);
        if (found == folders_.end())
            found = folders_.emplace(folder, MakeFolder(PathInFolder(root_, folder))).first;
        if (found->second) return found->second;
    }
    return std::nullopt;
}
