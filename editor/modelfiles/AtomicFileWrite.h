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
//   (a device such as /dev/null or /dev/full, a pipe) is written in place:
//   such a file cannot be replaced, and its own write errors are reported.
// - A directory as destination fails.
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
