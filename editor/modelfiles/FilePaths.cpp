/*
 * Splits '/'-separated paths purely as text and answers questions about the file system through
 * stat, lstat, readlink, realpath and directory listing, changing nothing on disk. A file's
 * identity is the device and inode that stat reports, which follows links; IsSameFile and
 * TInputFiles compare paths by that identity, so two spellings of one file match. FollowLinks
 * walks a chain of symbolic links one lstat and readlink at a time and notes the first descriptor
 * link of this process it passes. DestinationKey resolves the folder where that walk ends, so
 * paths that replace the same entry give the same text.
 */
#include "FilePaths.h"

#include "SDK_Shared.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Links followed before giving up (the same bound the system uses).
constexpr int MaxLinkHops = 40;

std::optional<FileIdentity> IdentityOfStat(const std::string& path) {
    // stat follows links, so a link and its target give one identity; a missing path or dangling
    // link gives nothing.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

} // namespace

std::string DirectoryOf(const std::string& path) {
    // For example "crate.pmf" gives ".", "/crate.pmf" gives "/", and "a/b/c" gives "a/b".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderPrefixOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string PathInFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // A trailing slash is reused rather than doubled: "a" and "a/" both give "a/b" for name "b".
    return (folder.back() == '/' ? folder : folder + "/") + name;
}

bool EndsWithIgnoringCase(const std::string& path, const std::string& ending) {
    if (path.size() < ending.size()) return false;
    // Only path's characters are lower-cased, so an ending that holds capitals never matches.
    for (size_t i = 0; i < ending.size(); ++i)
        if (LowerAscii(path[path.size() - ending.size() + i]) != ending[i]) return false;
    return true;
}

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string FindIgnoringCase(const std::string& folder, const std::string& name,
                             const std::function<bool(const std::string& path)>& accept) {
    const std::string exact = PathInFolder(folder, name);
    // The exact spelling is tried first, so it wins over entries that differ from it only in case.
    if (accept(exact)) return exact;
    std::vector<std::string> matches;
    if (DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string entryName = entry->d_name;
            // The exact name was already offered to accept and refused, so it is skipped here.
            if (entryName != name && EqualIgnoringAsciiCase(entryName, name))
                matches.push_back(entryName);
        }
        ::closedir(dir);
    }
    // Sorting makes the choice independent of listing order: "TEX.png" (0x54) comes before
    // "tex.png" (0x74).
    std::sort(matches.begin(), matches.end());
    for (const std::string& entryName : matches) {
        const std::string candidate = PathInFolder(folder, entryName);
        if (accept(candidate)) return candidate;
    }
    return {};
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return IdentityOfStat(path);
}

bool IsSameFile(const std::string& a, const std::string& b) {
    const std::optional<FileIdentity> first = IdentityOf(a);
    // Checking first keeps two missing paths, both empty, from comparing equal.
    return first && first == IdentityOf(b);
}

void TInputFiles::Add(const std::string& path, const std::string& what) {
    if (const std::optional<FileIdentity> identity = IdentityOf(path))
        files_.try_emplace({identity->Device, identity->Inode}, what + " " + path);
}

std::optional<ModelFileError> TInputFiles::CheckOutput(const std::string& output) const {
    const std::optional<FileIdentity> identity = IdentityOf(output);
    if (!identity) return std::nullopt;
    const auto found = files_.find({identity->Device, identity->Inode});
    if (found == files_.end()) return std::nullopt;
    return ModelFileError{output, 0, "the same file as " + found->second};
}

std::optional<int> OwnDescriptorOf(const std::string& path) {
    const std::string name = FileNameOf(path);
    // At most nine digits keeps stoi within int: 999999999 is below 2147483647.
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // Resolving the folder turns spellings such as /dev/fd or /proc/self/fd into /proc/PID/fd,
    // which is then compared with this process's own id.
    char* folder = ::realpath(DirectoryOf(path).c_str(), nullptr);
    if (folder == nullptr) return std::nullopt;
    const std::string resolved = folder;
    std::free(folder);
    const std::string own = "/proc/" + std::to_string(::getpid());
    const bool isOwn = resolved == own + "/fd" ||
                       (resolved.starts_with(own + "/task/") && resolved.ends_with("/fd"));
    if (!isOwn) return std::nullopt;
    return std::stoi(name);
}

std::optional<LinkEnd> FollowLinks(const std::string& start, std::string& reason) {
    std::string path = start;
    std::optional<int> descriptor;
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        struct stat info {};
        // A path that is not a link, or does not exist, ends the walk there.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return LinkEnd{path, false, descriptor};
        // Only the first descriptor link on the way is recorded.
        if (!descriptor) descriptor = OwnDescriptorOf(path);
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer - 1);
        if (n < 0) {
            reason = "cannot read the link " + path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        // readlink does not terminate the text, so it is built from the returned length.
        const std::string text(buffer, static_cast<size_t>(n));
        // Relative link text is taken from the link's folder: link "a/b" holding "../c" leads to
        // "a/../c".
        std::string next = (text.empty() || text[0] == '/') ? text : DirectoryOf(path) + "/" + text;
        // A link the system resolves by itself (the descriptor links in /proc) says
        // something that is not a path to its file: the file is what the link reaches.
        if (const std::optional<FileIdentity> reached = IdentityOfStat(path))
            if (IdentityOfStat(next) != reached) return LinkEnd{path, true, descriptor};
        path = std::move(next);
    }
    // Forty hops are taken to mean a loop.
    reason = "too many levels of symbolic links at " + path;
    return std::nullopt;
}

std::string DestinationKey(const std::string& path) {
    const std::string lexical = std::filesystem::path(path).lexically_normal().string();
    std::string reason;
    const std::optional<LinkEnd> end = FollowLinks(path, reason);
    if (!end) return lexical;
    // Only the folder is resolved; the final name stays as is, since the file may not exist yet
    // and replacing it replaces that entry.
    char* folder = ::realpath(DirectoryOf(end->Path).c_str(), nullptr);
    if (folder == nullptr) return lexical;
    std::string key = PathInFolder(folder, FileNameOf(end->Path));
    std::free(folder);
    return key;
}

PictureFormat PictureFormatOf(const std::string& path) {
    if (EndsWithIgnoringCase(path, ".png")) return PictureFormat::Png;
    if (EndsWithIgnoringCase(path, ".jpg") || EndsWithIgnoringCase(path, ".jpeg"))
        return PictureFormat::Jpeg;
    const std::string name = FileNameOf(path);
    const size_t dot = name.find_last_of('.');
    // "a.tga" gives Other; "picture" and ".profile", whose only dot comes first, give None.
    return dot == std::string::npos || dot == 0 ? PictureFormat::None : PictureFormat::Other;
}
