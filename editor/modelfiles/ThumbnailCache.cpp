/*
 * Fills the desktop's shared thumbnail cache. ThumbnailKeysOf takes a file's keys: its canonical
 * URI, its modification time in whole seconds, its size and the given MIME type. The entry is
 * named after the lower-case hex MD5 of that URI and placed in the folder of its size. Md5, Crc32
 * and PutBigEndian are self-contained helpers, and AppendTextChunk uses the last two to build the
 * tEXt chunks that WithThumbnailKeys splices in after the PNG header. WriteThumbnailEntry rejects
 * input that is not a PNG, makes the folders, writes a temporary file beside the entry and renames
 * it over the entry.
 */
#include "ThumbnailCache.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef OSTREL_VERSION
// Without a build-time definition, the Software chunk ends in version "0".
#define OSTREL_VERSION "0"
#endif

namespace {

// MD5 (RFC 1321) of a whole message.
std::array<uint8_t, 16> Md5(const std::string& message) {
    static constexpr uint32_t K[64] = {
        // clang-format off
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
        // clang-format on
    };
    static constexpr int Shift[64] = {
        7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
        14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
        4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21,
    };
    // Padding appends one 0x80 byte, then zeros up to 56 mod 64, then the bit length as 8
    // little-endian bytes. A 55-byte message becomes one 64-byte block, while a 56-byte one needs
    // two blocks (128 bytes).
    std::string data = message;
    const uint64_t bits = uint64_t(message.size()) * 8;
    data += '\x80';
    while (data.size() % 64 != 56)
        data += '\0';
    for (int i = 0; i < 8; ++i)
        data += static_cast<char>((bits >> (8 * i)) & 0xff);
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const auto rotl = [](uint32_t x, int c) { return (x << c) | (x >> (32 - c)); };
    for (size_t block = 0; block < data.size(); block += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; ++i) {
            // Each 64-byte block is read as sixteen little-endian 32-bit words.
            const auto* p = reinterpret_cast<const uint8_t*>(data.data() + block + 4 * i);
            m[i] =
                uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            // Each group of sixteen steps uses its own mixing function and its own order of
            // message words, picked through g.
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            // The four state words rotate one place per step, and only b takes the new mixed
            // value.
            const uint32_t next = d;
            d = c;
            c = b;
            b = b + rotl(a + f + K[i] + m[g], Shift[i]);
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::array<uint8_t, 16> digest{};
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
    return digest;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the constant
        // is XORed in only after shifting out a set bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// A tEXt chunk: the key, a zero byte, the text (Latin-1; the keys are ASCII).
void AppendTextChunk(std::vector<uint8_t>& out, const std::string& key, const std::string& text) {
    std::vector<uint8_t> body = {'t', 'E', 'X', 't'};
    body.insert(body.end(), key.begin(), key.end());
    body.push_back(0);
    body.insert(body.end(), text.begin(), text.end());
    // The length field counts only key, separator and text, not the four type bytes; for
    // "Software" and "ostrel 0" it is 8 + 1 + 8 = 17.
    PutBigEndian(out, static_cast<uint32_t>(body.size() - 4));
    out.insert(out.end(), body.begin(), body.end());
    // The CRC covers the type bytes as well as the data, so it is computed over the whole body.
    PutBigEndian(out, Crc32(body.data(), body.size()));
}

ModelFileError SystemError(const std::string& path, const std::string& what) {
    ModelFileError error;
    error.File = path;
    // errno is read here, so callers must build the error before any later system call can change
    // it.
    error.Reason = what + ": " + std::strerror(errno);
    return error;
}

// path and each folder on the way to it that does not exist, made 0700.
std::optional<ModelFileError> MakeFolders(const std::string& path) {
    // For "/x/y" the search starts past the leading slash: first "/x" is made, then "/x/y", and
    // the loop breaks on npos before slash is incremented again.
    for (size_t slash = 1;; ++slash) {
        slash = path.find('/', slash);
        const std::string folder = path.substr(0, slash);
        // EEXIST is accepted, so folders that already exist keep their mode. An empty path gives
        // an empty folder, which is skipped.
        if (!folder.empty() && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return SystemError(folder, "cannot make the folder");
        if (slash == std::string::npos) break;
    }
    struct stat status {};
    // EEXIST is also reported for a plain file of that name, so the final stat checks that a
    // folder really stands there.
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return SystemError(path, "cannot make the folder");
    }
    return std::nullopt;
}

} // namespace

const std::array<ThumbnailSize, 4>& ThumbnailSizes() {
    static const std::array<ThumbnailSize, 4> sizes = {
        {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}}};
    return sizes;
}

const ThumbnailSize* FindThumbnailSize(const std::string& folder) {
    for (const ThumbnailSize& size : ThumbnailSizes())
        if (folder == size.Folder) return &size;
    return nullptr;
}

std::string Md5Hex(const std::string& bytes) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : Md5(bytes)) {
        text += Hex[byte >> 4];
        text += Hex[byte & 15];
    }
    return text;
}

std::string FileUriOfPath(const std::string& absolutePath) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    static constexpr const char* Kept = "!$&'()*+,-./:=@_~";
    std::string uri = "file://";
    for (const char c : absolutePath) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || (byte != 0 && std::strchr(Kept, c))) {
            uri += c;
        } else {
            // For example, a space (0x20) becomes "%20".
            uri += '%';
            uri += Hex[byte >> 4];
            uri += Hex[byte & 15];
        }
    }
    return uri;
}

std::string ThumbnailCacheFolder() {
    // XDG_CACHE_HOME counts only when it is absolute; otherwise HOME is tried under the same rule,
    // then the user database.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return std::string(cache) + "/thumbnails";
    std::string home;
    if (const char* variable = std::getenv("HOME"); variable && variable[0] == '/') {
        home = variable;
    } else if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir) {
        home = user->pw_dir;
    }
    if (home.empty()) return {};
    return home + "/.cache/thumbnails";
}

std::optional<ModelFileError> ThumbnailKeysOf(const std::string& path, const std::string& mimeType,
                                              ThumbnailKeys& keys) {
    char canonical[PATH_MAX];
    // realpath resolves links, "." and ".." into a PATH_MAX buffer, and its result is what the URI
    // is built from.
    if (!::realpath(path.c_str(), canonical)) return SystemError(path, "cannot resolve the path");
    struct stat status {};
    if (::stat(canonical, &status) != 0) return SystemError(path, "cannot read the file's status");
    if (!S_ISREG(status.st_mode)) {
        // errno is set by hand so the reason has a system message for every non-regular kind of
        // file.
        errno = EISDIR;
        return SystemError(path, "not a regular file");
    }
    keys.Uri = FileUriOfPath(canonical);
    keys.MTime = static_cast<int64_t>(status.st_mtim.tv_sec);
    keys.Size = static_cast<uint64_t>(status.st_size);
    keys.MimeType = mimeType;
    return std::nullopt;
}

std::string ThumbnailEntryPath(const std::string& cacheFolder, const ThumbnailSize& size,
                               const std::string& uri) {
    return cacheFolder + "/" + size.Folder + "/" + Md5Hex(uri) + ".png";
}

std::vector<uint8_t> WithThumbnailKeys(const std::vector<uint8_t>& png, const ThumbnailKeys& keys) {
    // The signature, then IHDR: length 13, type, 13 bytes, CRC.
    static constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 8 signature bytes, plus IHDR's 4-byte length, 4-byte type, 13 data bytes and 4-byte CRC,
    // make 33 bytes.
    constexpr size_t HeaderEnd = 8 + 4 + 4 + 13 + 4;
    // Only the signature and the IHDR type at offset 12 are checked; the IHDR length and CRC are
    // copied unread.
    if (png.size() < HeaderEnd || std::memcmp(png.data(), Signature, 8) != 0 ||
        std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return {};
    std::vector<uint8_t> out(png.begin(), png.begin() + HeaderEnd);
    AppendTextChunk(out, "Thumb::URI", keys.Uri);
    AppendTextChunk(out, "Thumb::MTime", std::to_string(keys.MTime));
    AppendTextChunk(out, "Thumb::Size", std::to_string(keys.Size));
    AppendTextChunk(out, "Thumb::Mimetype", keys.MimeType);
    AppendTextChunk(out, "Software", std::string("ostrel ") + OSTREL_VERSION);
    // Everything after IHDR follows the new chunks unchanged.
    out.insert(out.end(), png.begin() + HeaderEnd, png.end());
    return out;
}

std::optional<ModelFileError> WriteThumbnailEntry(const std::string& cacheFolder,
                                                  const ThumbnailSize& size,
                                                  const ThumbnailKeys& keys,
                                                  const std::vector<uint8_t>& png) {
    const std::string entry = ThumbnailEntryPath(cacheFolder, size, keys.Uri);
    const std::vector<uint8_t> bytes = WithThumbnailKeys(png, keys);
    if (bytes.empty()) {
        ModelFileError error;
        error.File = entry;
        error.Reason = "the picture is not a PNG file";
        return error;
    }
    const std::string folder = cacheFolder + "/" + size.Folder;
    if (std::optional<ModelFileError> error = MakeFolders(folder)) return error;
    // mkstemp makes the file 0600, the mode the entry keeps.
    std::string temporary = folder + "/.ostrel-" + Md5Hex(keys.Uri) + ".XXXXXX";
    // The temporary file lies in the entry's own folder, so the rename stays within one file
    // system. mkostemp fills in the XXXXXX and opens the file close-on-exec.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return SystemError(folder, "cannot create a temporary file");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried, and a partial write continues from done.
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            // A write that returns zero sets no errno, so ENOSPC is supplied to give the reason a
            // message.
            if (wrote == 0) errno = ENOSPC;
            // The error is built before close and unlink, which may overwrite errno.
            ModelFileError error = SystemError(temporary, "cannot write");
            ::close(fd);
            ::unlink(temporary.c_str());
            return error;
        }
        done += size_t(wrote);
    }
    // The mode is set before close, and a failure of either step discards the temporary file.
    const bool private_ = ::fchmod(fd, 0600) == 0;
    if (::close(fd) != 0 || !private_) {
        ModelFileError error = SystemError(temporary, "cannot write");
        ::unlink(temporary.c_str());
        return error;
    }
    // rename replaces any old entry in one step, so a reader sees either the old entry or the new
    // one.
    if (::rename(temporary.c_str(), entry.c_str()) != 0) {
        ModelFileError error = SystemError(entry, "cannot replace");
        ::unlink(temporary.c_str());
        return error;
    }
    return std::nullopt;
}
