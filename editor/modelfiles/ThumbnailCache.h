// ThumbnailCache: the desktop's shared cache of thumbnails, written the freedesktop way by
// the program that saved a model, so that a file manager whose thumbnailers run in a
// sandbox (which sees the model alone, never its texture beside it) shows the model as
// the editor does.
//
// The cache is $XDG_CACHE_HOME/thumbnails (XDG_CACHE_HOME when it is set to an absolute
// path, else ~/.cache, the home folder from HOME or else the user database), one folder
// a size: normal (128 pixels), large (256), x-large (512) and xx-large (1024). An entry
// is a PNG named after the MD5 of the file's canonical URI, in lower-case hex, + ".png";
// its text chunks say what it was drawn from: Thumb::URI, Thumb::MTime (the file's time
// of last change in whole seconds), Thumb::Size (its bytes), Thumb::Mimetype and
// Software. A reader takes the entry only while URI and MTime match the file.
//
// The canonical URI is "file://" and the file's absolute path with every link and "."
// and ".." resolved, its bytes percent-encoded (upper-case hex) but for the letters, the
// digits and !$&'()*+,-./:=@_~, as GLib's g_filename_to_uri, which file managers use,
// writes it.
//
// Folders are made 0700 (folders that exist are left as they are) and entries 0600: an
// entry goes to a temporary file in its folder and is renamed over the entry's name, so
// a reader sees the old entry or the new one, never a part.
//
// Errors: ModelFileError with the path and the system's reason, no line or offset.
// Threads: the functions keep no state; entries of different files may be written at
// once.
#pragma once

#include "ModelFileError.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The sizes the standard names, each a folder of the cache.
struct ThumbnailSize {
    const char* Folder; // "normal"
    int Side;           // 128: the largest side of its pictures, in pixels
};
// normal, large, x-large, xx-large, in this order.
const std::array<ThumbnailSize, 4>& ThumbnailSizes();
// The size whose folder is named folder, or nullptr.
const ThumbnailSize* FindThumbnailSize(const std::string& folder);

// The MD5 digest of bytes as 32 lower-case hex digits.
std::string Md5Hex(const std::string& bytes);

// "file://" and path percent-encoded as above; path must be absolute already.
std::string FileUriOfPath(const std::string& absolutePath);

// The cache's folder ($XDG_CACHE_HOME/thumbnails), or "" when no home folder is known.
std::string ThumbnailCacheFolder();

// What a cache entry says of the file it was drawn from.
struct ThumbnailKeys {
    std::string Uri;      // canonical URI
    int64_t MTime = 0;    // seconds since the epoch
    uint64_t Size = 0;    // bytes
    std::string MimeType; // the file's type
};

// The keys of the file at path as it is now: its canonical path resolved (realpath), its
// status read; mimeType is taken as given. Fails when the file cannot be reached or is
// not a regular file.
std::optional<ModelFileError> ThumbnailKeysOf(const std::string& path, const std::string& mimeType,
                                              ThumbnailKeys& keys);

// The entry's path for keys.Uri in the folder of size, under cacheFolder.
std::string ThumbnailEntryPath(const std::string& cacheFolder, const ThumbnailSize& size,
                               const std::string& uri);

// png (a whole PNG file) with the keys and Software ("ostrel VERSION") as tEXt chunks after
// its header; empty when png does not start with a PNG signature and header.
std::vector<uint8_t> WithThumbnailKeys(const std::vector<uint8_t>& png, const ThumbnailKeys& keys);

// Writes png with the keys into the entry of size under cacheFolder: the folders made as
// needed, atomically, 0600.
std::optional<ModelFileError> WriteThumbnailEntry(const std::string& cacheFolder,
                                                  const ThumbnailSize& size,
                                                  const ThumbnailKeys& keys,
                                                  const std::vector<uint8_t>& png);
