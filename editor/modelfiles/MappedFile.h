// MappedFile: a whole regular file mapped read-only for parsing in place.
//
// Open fails (with a reason) for a missing, unreadable or non-regular file.
// The mapping lives as long as the object. A file truncated by another
// process while it is mapped makes reads past its new end fault; model files
// are not expected to change while they are read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    bool Open(const std::string& path, std::string& reason);
    std::string_view Bytes() const { return {static_cast<const char*>(data_), size_}; }

  private:
    void* data_ = nullptr;
    size_t size_ = 0;
};
