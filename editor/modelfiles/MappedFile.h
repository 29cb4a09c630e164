// MappedFile: a whole regular file mapped read-only for parsing in place.
//
// Open fails for a missing, unreadable or non-regular file, with the path and
// the reason (no line or offset).
// The mapping lives as long as the object. A file truncated by another
// process while it is mapped makes reads past its new end fault; model files
// are not expected to change while they are read.
#pragma once

#include "ModelFileError.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    std::optional<ModelFileError> Open(const std::string& path);
    std::string_view Bytes() const { return {static_cast<const char*>(data_), size_}; }

  private:
    void* data_ = nullptr;
    size_t size_ = 0;
};
