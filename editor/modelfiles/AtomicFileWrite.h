// AtomicFileWrite: replaces a file's contents so that readers only ever see
// the complete old file or the complete new one.
//
// The bytes go to a temporary file in the destination's folder, are flushed
// to disk, and the temporary file is renamed over the destination. On any
// failure the destination is untouched and the temporary file is removed.
// - A symbolic link as destination is followed: the link stays and its
//   target is replaced.
// - An existing file keeps its permission bits; a new one gets 0666 less the
//   umask in force at the time of the call.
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
#pragma once

#include "ModelFileError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
std::optional<ModelFileError> WriteFileAtomically(const std::string& path, const uint8_t* data,
                                                  size_t size);

// Writes the pieces to a descriptor the caller has open (standard output for
// "-"), in place, from its current position, waiting while a pipe is full.
// The descriptor stays open. Errors name the output as name ("standard
// output").
std::optional<ModelFileError> WriteOpenFile(int fd, const std::string& name,
                                            const std::vector<TFilePiece>& pieces);

// Whether a write to path goes in place as described above (a pipe, a
// device, a socket, a descriptor link) rather than replacing a file.
bool IsWrittenInPlace(const std::string& path);
