// FilePaths: file paths, split by '/' as the system does, and the few
// questions about them that only the file system can answer: where symbolic
// links lead, and whether two paths name one file.
//
// The splitting functions never touch the file system. The others look at it
// as it is at the time of the call (a file may change right after); they
// never change anything, and they do not fail: what cannot be looked at is
// reported as described at each.
#pragma once

#include "ModelFileError.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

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

// Whether path ends with ending (given in lower case: ".pmf"), ASCII letter
// case ignored.
bool EndsWithIgnoringCase(const std::string& path, const std::string& ending);

// Whether a and b are the same text with ASCII letter case ignored.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b);
// The picture format an output's name asks for by its extension (ASCII
// letter case ignored): ".png" PNG, ".jpg" and ".jpeg" JPEG; None for a name
// without an extension; Other for any other extension.
enum class PictureFormat { Png, Jpeg, None, Other };
PictureFormat PictureFormatOf(const std::string& path);

// ---- asking the file system

// The one rule by which a file named in a model or a scene is found in any
// letter case: the path of the entry `name` of folder when accept takes it;
// else of the first entry, in byte order of their names, whose name equals
// name with ASCII letter case ignored and that accept takes. Empty when
// none does (or the folder cannot be listed). accept gets the candidate's
// path (PathInFolder(folder, entry)); it decides what counts (a regular
// file, a file a confined reader admits).
std::string FindIgnoringCase(const std::string& folder, const std::string& name,
                             const std::function<bool(const std::string& path)>& accept);

// An existing file as the system knows it, whatever its names.
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path, links followed; empty when there is none
// (or it cannot be reached).
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Whether a and b name one existing file: the same device and inode, however
// they are spelled (links, "..", folders reached through links, hard links).
// A path that does not exist yet names no file, so it is never the same file
// as another.
bool IsSameFile(const std::string& a, const std::string& b);

// The files a command reads, so that it refuses to write over one of them
// under another name. Every writer of a command's results (render, convert,
// export) checks its output against them before it writes.
class TInputFiles {
  public:
    // Records the file at path (if it exists now) as what ("the model",
    // "the texture").
    void Add(const std::string& path, const std::string& what);
    // Empty when output is none of the files added (or does not exist yet),
    // else the error: the output's path and "the same file as the model
    // crate.oxm".
    std::optional<ModelFileError> CheckOutput(const std::string& output) const;

  private:
    std::map<std::pair<uint64_t, uint64_t>, std::string> files_; // device, inode: "the model X"
};

// Where a chain of symbolic links starting at a path ends.
struct LinkEnd {
    std::string Path; // the last name reached; it need not exist yet
    // The walk stopped at a link whose text does not lead to what the system
    // reaches through it, such as a descriptor link in /proc ("pipe:[N]", a
    // deleted file): what it stands for can only be opened through Path.
    bool Opaque = false;
    // The first descriptor link of this process on the way (/dev/stdout
    // leads to /proc/self/fd/1): its number.
    std::optional<int> Descriptor;
};

// The number N when path is a descriptor link of this process
// (/proc/self/fd/N, /dev/fd/N, /proc/PID/fd/N, /proc/PID/task/TID/fd/N).
std::optional<int> OwnDescriptorOf(const std::string& path);

// Follows symbolic links from path, each link's text taken relative to the
// link's own folder, to the name the chain ends at. Empty with the reason in
// reason after 40 links (a loop) or when a link cannot be read.
std::optional<LinkEnd> FollowLinks(const std::string& path, std::string& reason);

// A text equal for two paths exactly when replacing the file at one (through
// its links, as AtomicFileWrite does) replaces the file at the other: the
// canonical path of the folder the links end in, then the final name. Paths
// whose folder cannot be resolved (it is missing, a link cannot be read) give
// the path itself with "." and ".." components and repeated '/' taken out.
std::string DestinationKey(const std::string& path);
