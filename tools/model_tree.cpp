/*
 * Lists, in sorted order, the files in a folder tree that pass a name test. The walk goes through
 * folder descriptors. FindTreeFiles opens the top folder and hands it to TWalk::Walk, which lists
 * each folder through Names and opens each subfolder with openat relative to its parent. One
 * relative-path string is shared across the whole recursion: it is extended for each entry and
 * trimmed back afterwards. Files found collect in TWalk::Found, and the first error lands in
 * Failure and unwinds the recursion. The caller's vector is appended to only when the whole walk
 * succeeds.
 */
#include "model_tree.h"

#include "FilePaths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor closed when it goes out of scope.
class TFolderDescriptor {
  public:
    // The descriptor may be negative when an open failed; only a non-negative one is closed.
    // Copying is deleted so each descriptor is closed exactly once.
    explicit TFolderDescriptor(int fd) : fd_(fd) {}
    ~TFolderDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFolderDescriptor(const TFolderDescriptor&) = delete;
    TFolderDescriptor& operator=(const TFolderDescriptor&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_;
};

// Top and Takes are references to FindTreeFiles's arguments, so a TWalk must not outlive that
// call. Failure keeps the error that stopped the walk.
struct TWalk {
    const std::string& Top;
    bool Recursive;
    const std::function<bool(const std::string&)>& Takes;
    std::vector<TreeFile> Found;
    std::optional<ModelFileError> Failure;

    void Fail(const std::string& relative, const std::string& reason) {
        // An empty relative path reports the top folder itself rather than a path inside it.
        Failure = ModelFileError{relative.empty() ? Top : PathInFolder(Top, relative), 0, reason};
    }

    // The entries of the folder open as fd (its descriptor stays open), but "." and "..".
    bool Names(int fd, const std::string& relative,
               std::vector<std::pair<std::string, int>>& names) {
        // closedir closes the descriptor given to fdopendir, so a duplicate is handed over; fd
        // stays open for the fstatat and openat calls that follow the listing.
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        DIR* folder = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (folder == nullptr) {
            const int code = errno;
            if (copy >= 0) ::close(copy);
            Fail(relative, std::string("the folder cannot be read: ") + std::strerror(code));
            return false;
        }
        // readdir returns null both at the end and on an error, so errno is cleared before each
        // call and only a nonzero value afterwards means failure.
        errno = 0;
        while (const dirent* entry = ::readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name, entry->d_type);
            errno = 0;
        }
        const int code = errno;
        ::closedir(folder);
        if (code != 0) {
            Fail(relative, std::string("the folder cannot be read: ") + std::strerror(code));
            return false;
        }
        return true;
    }

    // Walks the folder open as fd, at `depth` levels under the top, whose path under the top
    // is relative ("" for the top itself).
    bool Walk(int fd, std::string& relative, int depth) {
        std::vector<std::pair<std::string, int>> names;
        if (!Names(fd, relative, names)) return false;
        for (const auto& [name, type] : names) {
            // Some filesystems report DT_UNKNOWN; the entry itself, not its link target, is then
            // examined with fstatat without following links.
            int kind = type;
            struct stat info {};
            if (kind == DT_UNKNOWN && ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
                kind = S_ISREG(info.st_mode)   ? DT_REG
                       : S_ISDIR(info.st_mode) ? DT_DIR
                       : S_ISLNK(info.st_mode) ? DT_LNK
                                               : DT_UNKNOWN;
            // A link counts as what it leads to when that is a regular file; a link to a
            // folder is not followed.
            if (kind == DT_LNK)
                kind = ::fstatat(fd, name.c_str(), &info, 0) == 0 && S_ISREG(info.st_mode)
                           ? DT_REG
                           : DT_UNKNOWN;
            // The entry's name is appended in place and trimmed back afterwards: "sub" becomes
            // "sub/C.OXM", then is resized to 3 characters again.
            const size_t kept = relative.size();
            if (!relative.empty()) relative += '/';
            relative += name;
            if (kind == DT_REG && Takes(name)) {
                Found.push_back(TreeFile{PathInFolder(Top, relative), relative});
            } else if (kind == DT_DIR && Recursive) {
                // The top is depth 0, so folders may nest 256 levels deep; a subfolder met at
                // depth 256 would be level 257 and fails the whole walk, reported against the top.
                if (depth == DeepestModelTree) {
                    relative.resize(kept);
                    Fail({}, "folders nest deeper than " + std::to_string(DeepestModelTree) +
                                 " levels under it, the deepest tree ostrel walks");
                    return false;
                }
                TFolderDescriptor sub(
                    ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (sub.Get() < 0) {
                    Fail(relative,
                         std::string("the folder cannot be read: ") + std::strerror(errno));
                    return false;
                }
                if (!Walk(sub.Get(), relative, depth + 1)) return false;
            }
            // The trim also runs for skipped entries, so relative is always back to the folder's
            // own path before the next name.
            relative.resize(kept);
        }
        return true;
    }
};

} // namespace

std::optional<ModelFileError> FindTreeFiles(const std::string& folder, bool recursive,
                                            const std::function<bool(const std::string&)>& takes,
                                            std::vector<TreeFile>& found) {
    TWalk walk{folder, recursive, takes, {}, std::nullopt};
    TFolderDescriptor top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (top.Get() < 0) {
        walk.Fail({}, std::string("the folder cannot be read: ") + std::strerror(errno));
        return walk.Failure;
    }
    std::string relative;
    if (!walk.Walk(top.Get(), relative, 0)) return walk.Failure;
    // std::string's operator< compares bytes, giving the byte order of relative paths that the
    // header promises.
    std::sort(walk.Found.begin(), walk.Found.end(),
              [](const TreeFile& a, const TreeFile& b) { return a.Relative < b.Relative; });
    found.insert(found.end(), std::make_move_iterator(walk.Found.begin()),
                 std::make_move_iterator(walk.Found.end()));
    return std::nullopt;
}
