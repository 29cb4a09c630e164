// ThumbnailCache: the names, keys and entries of the desktop's shared cache of thumbnails,
// by the rules of the freedesktop standard (the desktop's own factory reads what the tool
// writes in tests/packaging/test_desktop_thumbnails.py).
#include "ThumbnailCache.h"

#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The smallest PNG's first chunks (signature, IHDR of a 1x1 picture) and its end (IEND);
// the picture's data does not matter here.
std::vector<uint8_t> TinyPng() {
    // clang-format off
    return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
            0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0,
            0x1f, 0x15, 0xc4, 0x89,
            0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
    // clang-format on
}

uint32_t BigEndian(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return ~crc;
}

// The chunks' types in order and the tEXt chunks' keys and texts; every CRC checked.
struct Chunks {
    std::vector<std::string> Types;
    std::map<std::string, std::string> Texts;
    bool CrcsRight = true;
};

Chunks ReadChunks(const std::vector<uint8_t>& png) {
    Chunks chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t size = BigEndian(&png[at]);
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        chunks.Types.push_back(type);
        if (BigEndian(&png[at + 8 + size]) != Crc32(&png[at + 4], size + 4))
            chunks.CrcsRight = false;
        if (type == "tEXt") {
            const std::string body(png.begin() + at + 8, png.begin() + at + 8 + size);
            const size_t zero = body.find('\0');
            chunks.Texts[body.substr(0, zero)] = body.substr(zero + 1);
        }
        at += 12 + size;
    }
    return chunks;
}

unsigned ModeOf(const std::string& path) {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

} // namespace

TEST(ThumbnailCache, Md5OfKnownMessages) {
    const struct {
        std::string Message, Digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        // Two blocks: the padding no longer fits after 56 bytes.
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // The standard's own example of an entry's name.
        {"file:///home/jens/photos/me.png", "c6ee772d9e49320e97ec29a7eb5b1697"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md5Hex(c.Message), c.Digest) << c.Message;
}

// As GLib's g_filename_to_uri writes them: what a file manager looks entries up by.
TEST(ThumbnailCache, UrisEscapeAsTheDesktopsDo) {
    const struct {
        std::string Path, Uri;
    } cases[] = {
        {"/home/jens/photos/me.png", "file:///home/jens/photos/me.png"},
        {"/a b/c", "file:///a%20b/c"},
        {"/caf\xC3\xA9.oxm", "file:///caf%C3%A9.oxm"},
        {"/k!$&'()*+,-.:=@_~", "file:///k!$&'()*+,-.:=@_~"},
        {"/e\"#%;<>?[\\]^`{|}", "file:///e%22%23%25%3B%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
        {"/t\x7f\x01", "file:///t%7F%01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileUriOfPath(c.Path), c.Uri) << c.Path;
}

TEST(ThumbnailCache, TheCacheFolderFollowsXdgCacheHome) {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string savedCache = cache ? cache : "", savedHome = home ? home : "";
    setenv("HOME", "/home/u", 1);
    setenv("XDG_CACHE_HOME", "/c", 1);
    EXPECT_EQ(ThumbnailCacheFolder(), "/c/thumbnails");
    setenv("XDG_CACHE_HOME", "relative", 1); // not absolute: not taken
    EXPECT_EQ(ThumbnailCacheFolder(), "/home/u/.cache/thumbnails");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(ThumbnailCacheFolder(), "/home/u/.cache/thumbnails");
    cache ? setenv("XDG_CACHE_HOME", savedCache.c_str(), 1) : unsetenv("XDG_CACHE_HOME");
    home ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

// The keys follow the header as tEXt chunks, every CRC right, the picture after them as it
// was; what is no PNG gets none.
TEST(ThumbnailCache, KeysGoIntoTextChunksAfterTheHeader) {
    ThumbnailKeys keys{"file:///m/crate.oxm", 1700000000, 4321, "application/x-ostrel-text-model"};
    const std::vector<uint8_t> png = WithThumbnailKeys(TinyPng(), keys);
    const Chunks chunks = ReadChunks(png);
    EXPECT_TRUE(chunks.CrcsRight);
    EXPECT_EQ(chunks.Types,
              (std::vector<std::string>{"IHDR", "tEXt", "tEXt", "tEXt", "tEXt", "tEXt", "IEND"}));
    EXPECT_EQ(chunks.Texts.at("Thumb::URI"), "file:///m/crate.oxm");
    EXPECT_EQ(chunks.Texts.at("Thumb::MTime"), "1700000000");
    EXPECT_EQ(chunks.Texts.at("Thumb::Size"), "4321");
    EXPECT_EQ(chunks.Texts.at("Thumb::Mimetype"), "application/x-ostrel-text-model");
    EXPECT_EQ(chunks.Texts.at("Software").rfind("ostrel ", 0), 0u);
    EXPECT_TRUE(WithThumbnailKeys({'G', 'I', 'F', '8', '9', 'a'}, keys).empty());
    std::vector<uint8_t> cut = TinyPng();
    cut.resize(20);
    EXPECT_TRUE(WithThumbnailKeys(cut, keys).empty());
}

// Keys of the file a link names, its path resolved; entries made private, folders too,
// an old entry replaced by rename; a folder that cannot be made is an error that names it.
TEST(ThumbnailCache, EntriesArePrivateAndReplacedWhole) {
    TScratchDir scratch(::testing::TempDir(), "thumbnail_cache");
    ASSERT_FALSE(scratch.Path().empty());
    const std::string root = fs::canonical(scratch.Path()).string();
    std::ofstream(scratch.File("model.oxm")) << "12345";
    fs::create_symlink("model.oxm", scratch.File("link.oxm"));
    ThumbnailKeys keys;
    ASSERT_FALSE(
        ThumbnailKeysOf(scratch.File("link.oxm"), "application/x-ostrel-text-model", keys));
    EXPECT_EQ(keys.Uri, FileUriOfPath(root + "/model.oxm"));
    EXPECT_EQ(keys.Size, 5u);
    struct stat status {};
    ASSERT_EQ(::stat(scratch.File("model.oxm").c_str(), &status), 0);
    EXPECT_EQ(keys.MTime, int64_t(status.st_mtime));
    ThumbnailKeys none;
    EXPECT_TRUE(ThumbnailKeysOf(scratch.File("missing.oxm"), "x", none));
    EXPECT_TRUE(ThumbnailKeysOf(scratch.Path(), "x", none));

    const std::string cache = root + "/home/.cache/thumbnails";
    const ThumbnailSize& normal = *FindThumbnailSize("normal");
    ASSERT_FALSE(WriteThumbnailEntry(cache, normal, keys, TinyPng()));
    const std::string entry = ThumbnailEntryPath(cache, normal, keys.Uri);
    EXPECT_EQ(entry, cache + "/normal/" + Md5Hex(keys.Uri) + ".png");
    EXPECT_EQ(ModeOf(entry), 0600u);
    for (const std::string& folder :
         {root + "/home", root + "/home/.cache", cache, cache + "/normal"})
        EXPECT_EQ(ModeOf(folder), 0700u) << folder;
    fs::create_hard_link(entry, scratch.File("held.png"));
    keys.MTime += 1;
    ASSERT_FALSE(WriteThumbnailEntry(cache, normal, keys, TinyPng()));
    // The old entry, held by its second link, is whole and as it was.
    std::ifstream held(scratch.File("held.png"), std::ios::binary);
    const std::vector<uint8_t> heldBytes{std::istreambuf_iterator<char>(held), {}};
    EXPECT_EQ(ReadChunks(heldBytes).Texts.at("Thumb::MTime"), std::to_string(keys.MTime - 1));
    EXPECT_EQ(fs::hard_link_count(entry), 1u) << "written in place, not renamed over";
    EXPECT_EQ(std::distance(fs::directory_iterator(cache + "/normal"), {}), 1);

    std::ofstream(root + "/file") << "";
    const std::optional<ModelFileError> error =
        WriteThumbnailEntry(root + "/file/thumbnails", normal, keys, TinyPng());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->File, root + "/file/thumbnails");
    EXPECT_EQ(FindThumbnailSize("huge"), nullptr);
    EXPECT_EQ(FindThumbnailSize("xx-large")->Side, 1024);
}
