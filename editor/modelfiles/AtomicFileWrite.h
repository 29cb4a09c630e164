// AtomicFileWrite: replaces a file's contents so that readers only ever see
// the complete old file or the complete new one, and the files of one save
// (a model and the side files beside it) all together or not at all.
//
// The bytes go to a temporary file in the destination's folder, are flushed
// to disk, and the temporary file is renamed over the destination. On any
// failure the destination is untouched and the temporary file is removed.
// - A symbolic link as destination is followed: the link stays and its
//   target is replaced. That holds for the file the user named; a side file
//   (a file written beside it that nobody named: OUT.jpg, OUT.bin) is never
//   written through a link: whatever stands at its name that is not a
//   regular file (a link left there by an unpacked archive, a pipe) is
//   itself replaced by the new file, and what a link pointed at is untouched.
// - An existing file keeps its permission bits; a new one gets 0666 less the
//   umask in force at the time of the call.
// - A read-only file (no write permission bit at all, or one this user may
//   not write) is not replaced: the save fails with the reason, as a copy
//   over it would. Write permission on the folder alone is not enough.
// - A destination that exists but is neither a regular file nor a directory
//   (a device such as /dev/null or /dev/full, a pipe, a socket) is written in
//   place: such a file cannot be replaced, and its own write errors are
//   reported. The write waits while a pipe is full, and opening a named pipe
//   waits for its reader, as any writer of a pipe does.
// - A link whose text is not a path to what it stands for (the descriptor
//   links in /proc: /dev/stdout, /proc/self/fd/N) is written in place
//   through the link, whatever it reaches: "pipe:[N]" names no file to
//   replace. A socket, which cannot be opened by name, is written through
//   the process's own descriptor when the link is one of them.
// - A directory as destination fails.
// The temporary file is named ".NAME.XXXXXX" after the destination; NAME is
// cut short (at a character boundary of UTF-8) when the whole would exceed
// the longest name the folder's file system takes, so every legal name can
// be saved.
// Writes are retried on short counts and interruptions; running out of
// space or the file size limit is reported (SIGXFSZ should be ignored by the
// program for the latter to come back as an error).
//
// Every temporary file that exists is also recorded in a process-wide table
// that a signal handler may empty (RemoveTemporaryFiles), so that a process
// ended by its watchdog or by SIGTERM in the middle of a save leaves no
// temporary file behind. Only SIGKILL (or a crash) can leave one.
//
// Threads: any number of saves may run at once, each with its own set.
#pragma once

#include "ModelFileError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a file of a write set is to the user.
enum class FileRole {
    Named, // the output the user named: links followed, written in place when it is a device
    // Named by the program (written beside the output, or an output of a batch that nobody
    // named one by one): never through a link, never in place.
    Side,
};

// A range of bytes to write; the memory is the caller's.
struct TFilePiece {
    const uint8_t* Data;
    size_t Size;
};

// The file's contents as pieces, written in order by gathering writes (a
// handful of system calls however many pieces there are).
std::optional<ModelFileError> WriteFileAtomically(const std::string& path,
                                                  const std::vector<TFilePiece>& pieces);

// Empty on success, otherwise the error: the path and the reason ("cannot
// create a temporary file in /x: Permission denied"), no line or offset.
// role says whether path is the file the user named or a side file (below).
std::optional<ModelFileError> WriteFileAtomically(const std::string& path, const uint8_t* data,
                                                  size_t size, FileRole role = FileRole::Named);

// Writes the pieces to a descriptor the caller has open (standard output for
// "-"), in place, from its current position, waiting while a pipe is full.
// The descriptor stays open. Errors name the output as name ("standard
// output").
std::optional<ModelFileError> WriteOpenFile(int fd, const std::string& name,
                                            const std::vector<TFilePiece>& pieces);

// Whether a write to path goes in place as described above (a pipe, a
// device, a socket, a descriptor link) rather than replacing a file.
bool IsWrittenInPlace(const std::string& path);

// Whether an output at path may have side files beside it (named after it,
// in its folder): not when it is written in place, nor when it is reached
// through a descriptor link of this process (/dev/stdout, /proc/self/fd/N),
// whose folder and name say nothing about where the output is. A writer
// leaves its side files out then (a glTF holds its data inside).
bool TakesSideFiles(const std::string& path);

// The files of one save, written as one: every destination is checked when
// it is added, each file is written to its temporary file, and only when all
// of them are complete are they renamed over their destinations (the side
// files first, then the named ones, each in the order added). A set that is
// not committed (an error, or the set going away first) removes its
// temporary files and leaves every destination as it was.
//
// A named output that is written in place (a pipe, a device) is written by
// Write itself, since nothing written to a pipe can be taken back: such an
// output should be the only file of its set (TakesSideFiles is false for
// it). The renames follow one another; should one of them fail (the folder
// changed meanwhile), the files renamed before it stay renamed.
//
// Errors name the file concerned with the reason, no line or offset.
class TFileWriteSet {
  public:
    TFileWriteSet();
    ~TFileWriteSet();
    TFileWriteSet(const TFileWriteSet&) = delete;
    TFileWriteSet& operator=(const TFileWriteSet&) = delete;

    // Declares path as one of the set's files and checks its destination
    // now: a folder, a read-only file, a link that cannot be followed, or a
    // destination that another file of the set already has, fail.
    std::optional<ModelFileError> Add(const std::string& path, FileRole role);
    // Writes the pieces as the contents of path (added before, or added now
    // as a named file): to its temporary file, or in place. The memory may
    // be reused as soon as it returns. Each file is written once.
    std::optional<ModelFileError> Write(const std::string& path,
                                        const std::vector<TFilePiece>& pieces);
    // Renames every written file over its destination. Fails when a file
    // added was not written, or with the error of a Write that failed. Once committed (or failed),
    // the set is done.
    std::optional<ModelFileError> Commit();

  private:
    struct TMember;
    TMember* Find(const std::string& path);
    void Discard();
    std::vector<TMember> members_;
    std::optional<ModelFileError> failure_; // a failed Write: Commit fails with it
};

// What stands at a side file's name against the bytes a save would put
// there. A side file is never replaced unasked: a save writes it when
// nothing is there, leaves it when it already holds those bytes, and
// replaces anything else only when the user said so.
enum class SideFileState {
    Absent,    // nothing at the name
    Same,      // a regular file holding exactly the bytes
    Different, // anything else: other bytes, a link, a pipe, a folder, or unreadable
};
SideFileState SideFileAgainst(const std::string& path, const uint8_t* data, size_t size);

// Removes every temporary file of a save under way in this process. Safe to
// call from a signal handler (it only reads the table and unlinks), as the
// last thing before the process ends: the saves under way fail after it.
void RemoveTemporaryFiles();

// Installs handlers for SIGTERM, SIGINT and SIGHUP that remove the
// temporary files and then end the process by the same signal, as it would
// have ended without them.
void RemoveTemporaryFilesOnTermination();
