// The texture cache on a real (software) GL context: sharing by file name,
// reference counting, tracked binding, and the bottom-up BGR upload.

#include "headless_gl.h"
#include "jpeg_decoder.h"
#include "jpeg_writer.h"
#include "l_gl.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Exercises the texture cache through LoadTexture, FreeTexture, BindTexture, UnbindTexture and
// CreateTexture on one headless GL context that the whole suite shares. The tests inspect the
// cache's own state directly: the TexCache entries with their ID, Name and RefCount, and the
// tracked CurrentTexture. SetUp requires a clean start and TearDown deletes whatever is left, so a
// failed test cannot leak entries into the next. Test images are written as JPEGs into a scratch
// directory and loaded by path. A parameterised suite compares level 0 with the decoder's rows,
// and a guard-page buffer catches reads past the end of odd-width pixel data.
struct TRgb {
    uint8_t R, G, B;
};

class TextureCacheTest : public ::testing::Test {
  protected:
    // The context is created once for all tests. If Create fails, nothing is printed here, and
    // every test then stops in SetUp with Gl->Error().
    static void SetUpTestSuite() {
        Gl = new HeadlessGL;
        if (Gl->Create(64, 64)) {
            std::printf("GL context: %s / %s (%s)\n", HeadlessGL::VersionString().c_str(),
                        HeadlessGL::RendererString().c_str(),
                        Gl->UsesFramebufferObject() ? "framebuffer object" : "pbuffer");
        }
    }
    static void TearDownTestSuite() {
        delete Gl;
        Gl = nullptr;
    }

    // glGetError hands back one pending flag per call, so the loop drains every flag until
    // GL_NO_ERROR. After that, the check in TearDown sees only errors raised by the test body.
    void SetUp() override {
        ASSERT_TRUE(Gl->IsValid()) << "no headless GL context: " << Gl->Error();
        ASSERT_TRUE(Gl->MakeCurrent());
        ASSERT_FALSE(Dir.Path().empty());
        ASSERT_TRUE(TexCache.empty());
        ASSERT_EQ(CurrentTexture, 0u);
        while (glGetError() != GL_NO_ERROR) {
        }
    }

    // The error check comes before the cleanup, so GL calls made during the cleanup itself are
    // never counted against the test.
    void TearDown() override {
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // Leave nothing behind for the next test, even after a failure.
        UnbindTexture();
        // The GL names are deleted directly rather than through FreeTexture. Every entry goes in
        // one pass, whatever its RefCount.
        for (const TManTex& entry : TexCache)
            glDeleteTextures(1, &entry.ID);
        TexCache.clear();
    }

    // A JPEG of flat colour rows (row y has rows[y % rows.size()]) in the
    // scratch directory; returns its path.
    std::string WriteRows(const std::string& name, int width, int height,
                          const std::vector<TRgb>& rows) {
        // rows must not be empty, because the index is taken modulo rows.size().
        TTestImage image(width, height, 3);
        for (int y = 0; y < height; ++y) {
            const TRgb& c = rows[size_t(y) % rows.size()];
            for (int x = 0; x < width; ++x)
                image.Set(x, y, c.R, c.G, c.B);
        }
        return Write(name, image);
    }

    std::string Write(const std::string& name, const TTestImage& image) {
        const std::string path = Dir.File(name);
        std::string error;
        // A failed write is recorded as a non-fatal failure and the path is still returned, so a
        // later LoadTexture of it simply finds no usable file.
        EXPECT_TRUE(WriteJpegToFile(path, image, TJpegWriteOptions{}, &error)) << error;
        return path;
    }

    static GLint Integer(GLenum what) {
        // Starts at 0, so a query that GL rejects yields 0 instead of garbage.
        GLint value = 0;
        glGetIntegerv(what, &value);
        return value;
    }

    static GLint TexParameter(GLenum what) {
        GLint value = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, what, &value);
        return value;
    }

    static GLint LevelParameter(GLint level, GLenum what) {
        GLint value = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, level, what, &value);
        return value;
    }

    // Level 0 of the bound texture as BGR bytes, rows packed.
    static std::vector<uint8_t> ReadLevel0(int& width, int& height) {
        width = LevelParameter(0, GL_TEXTURE_WIDTH);
        height = LevelParameter(0, GL_TEXTURE_HEIGHT);
        std::vector<uint8_t> texels(size_t(width) * height * 3);
        // Packing with alignment 1 keeps rows unpadded. Under the default of 4, a width of 3 gives
        // 9-byte rows padded to 12, and the read would overrun the width*height*3 buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, texels.data());
        return texels;
    }

    // Static so that the context outlives individual tests. Only SetUpTestSuite and
    // TearDownTestSuite create and destroy it.
    static HeadlessGL* Gl;
    TScratchDir Dir{::testing::TempDir(), "texture-cache"};
};

HeadlessGL* TextureCacheTest::Gl = nullptr;

// Each of these has a single entry, so every row of an image written with it gets the same colour.
const std::vector<TRgb> Red{{220, 20, 30}};
const std::vector<TRgb> Blue{{20, 40, 230}};
const std::vector<TRgb> Green{{30, 210, 40}};

TEST_F(TextureCacheTest, ContextDrawsWithTheFixedFunctionPipeline) {
    EXPECT_FALSE(HeadlessGL::VersionString().empty());
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With identity matrices, clip space maps straight onto the 64x64 surface, so x from -1 to 0
    // covers columns 0 to 31.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3ub(255, 0, 0);
    glBegin(GL_QUADS); // the left half of the surface
    glVertex2f(-1, -1);
    glVertex2f(0, -1);
    glVertex2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    glFinish();

    const std::vector<uint8_t> pixels = Gl->ReadPixelsRGB();
    ASSERT_EQ(pixels.size(), size_t(Gl->Width()) * Gl->Height() * 3);
    const std::array<uint8_t, 3> red{255, 0, 0}, blue{0, 0, 255};
    // Column 5 lies inside the red quad and column 50 in the half cleared to blue.
    EXPECT_EQ(Gl->PixelRGB(5, 40), red);
    EXPECT_EQ(Gl->PixelRGB(50, 10), blue);
    // Row 0 of the read-back is the bottom row: (63, 0) is blue, (0, 0) red.
    const size_t bottomRight = 63 * 3, bottomLeft = 0;
    // Index 63*3 starts the last pixel of the first read-back row, and +2 is its blue byte.
    EXPECT_EQ(pixels[bottomRight + 2], 255);
    EXPECT_EQ(pixels[bottomLeft], 255);
    EXPECT_EQ(pixels[bottomLeft + 2], 0);
}

TEST_F(TextureCacheTest, SameNameSharesOneTextureUntilTheLastReference) {
    const std::string path = WriteRows("crate.jpg", 8, 8, Red);
    const uint32_t first = LoadTexture(path);
    ASSERT_NE(first, 0u);
    // A second load of the same path returns the cached ID and only raises RefCount, here to 2.
    EXPECT_EQ(LoadTexture(path), first);
    ASSERT_EQ(TexCache.size(), 1u);
    EXPECT_EQ(TexCache[0].ID, first);
    EXPECT_EQ(TexCache[0].Name, path);
    EXPECT_EQ(TexCache[0].RefCount, 2);

    // The first free only decrements. The GL texture stays alive until RefCount reaches zero, and
    // then both the entry and the texture go.
    FreeTexture(first);
    ASSERT_EQ(TexCache.size(), 1u);
    EXPECT_EQ(TexCache[0].RefCount, 1);
    EXPECT_TRUE(glIsTexture(first));

    FreeTexture(first);
    EXPECT_TRUE(TexCache.empty());
    EXPECT_FALSE(glIsTexture(first));
}

TEST_F(TextureCacheTest, NamesDifferingInCaseAreDifferentTextures) {
    const std::string upper = WriteRows("Ship.jpg", 4, 4, Red);
    const std::string lower = WriteRows("ship.jpg", 4, 4, Blue);
    const uint32_t a = LoadTexture(upper);
    const uint32_t b = LoadTexture(lower);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    ASSERT_EQ(TexCache.size(), 2u);
    EXPECT_EQ(TexCache[0].Name, upper);
    EXPECT_EQ(TexCache[1].Name, lower);
    EXPECT_EQ(TexCache[0].RefCount, 1);
    EXPECT_EQ(TexCache[1].RefCount, 1);

    // Each texture holds its own file's pixels.
    int width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, a);
    std::vector<uint8_t> texels = ReadLevel0(width, height);
    // ReadLevel0 returns BGR, so byte 2 is the first texel's red and byte 0 in the next check is
    // its blue.
    EXPECT_GT(texels[2], 180); // red
    glBindTexture(GL_TEXTURE_2D, b);
    texels = ReadLevel0(width, height);
    EXPECT_GT(texels[0], 180); // blue

    FreeTexture(a);
    FreeTexture(b);
    EXPECT_TRUE(TexCache.empty());
}

TEST_F(TextureCacheTest, FreeingZeroOrAnUncachedNameLeavesTheCache) {
    const uint32_t cached = LoadTexture(WriteRows("cached.jpg", 4, 4, Green));
    ASSERT_NE(cached, 0u);

    // 0 is never looked up, not even when an entry carries it (as one does
    // whose upload got no texture name).
    TexCache.push_back(TManTex{0, "no-name.jpg", 1});
    FreeTexture(0);
    ASSERT_EQ(TexCache.size(), 2u);
    EXPECT_EQ(TexCache[0].RefCount, 1);
    EXPECT_EQ(TexCache[1].RefCount, 1);
    // Popped again so that the remaining checks and TearDown see only the real entry.
    TexCache.pop_back();

    GLuint stray = 0;
    // A generated name becomes a texture object only once it is bound, which is what makes
    // glIsTexture true below.
    glGenTextures(1, &stray);
    glBindTexture(GL_TEXTURE_2D, stray);
    ASSERT_TRUE(glIsTexture(stray));
    // A name the cache never recorded is deleted outright in GL, and the cache entries are
    // untouched.
    FreeTexture(stray);
    EXPECT_FALSE(glIsTexture(stray));
    ASSERT_EQ(TexCache.size(), 1u);
    EXPECT_EQ(TexCache[0].ID, cached);
    EXPECT_EQ(TexCache[0].RefCount, 1);
    EXPECT_TRUE(glIsTexture(cached));

    FreeTexture(cached);
}

TEST_F(TextureCacheTest, RemovingAnEntryKeepsTheOthersInOrder) {
    // The middle of three, and then an entry with more than one after it.
    const std::string names[] = {WriteRows("a.jpg", 4, 4, Red), WriteRows("b.jpg", 4, 4, Green),
                                 WriteRows("c.jpg", 4, 4, Blue), WriteRows("d.jpg", 4, 4, Red)};
    uint32_t ids[4];
    // Only a, b and c are loaded here; d is loaded later, after b's entry is gone.
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(ids[i] = LoadTexture(names[i]), 0u);

    FreeTexture(ids[1]);
    ASSERT_EQ(TexCache.size(), 2u);
    EXPECT_EQ(TexCache[0].ID, ids[0]);
    EXPECT_EQ(TexCache[0].Name, names[0]);
    EXPECT_EQ(TexCache[1].ID, ids[2]);
    EXPECT_EQ(TexCache[1].Name, names[2]);
    EXPECT_FALSE(glIsTexture(ids[1]));
    EXPECT_TRUE(glIsTexture(ids[0]));
    EXPECT_TRUE(glIsTexture(ids[2]));

    ASSERT_NE(ids[3] = LoadTexture(names[3]), 0u); // cache: a, c, d
    // Removing the first of three entries must shift c and d down without reordering them.
    FreeTexture(ids[0]);
    ASSERT_EQ(TexCache.size(), 2u);
    EXPECT_EQ(TexCache[0].Name, names[2]);
    EXPECT_EQ(TexCache[1].Name, names[3]);

    FreeTexture(ids[2]);
    FreeTexture(ids[3]);
}

TEST_F(TextureCacheTest, UnloadableFilesGiveZeroAndLeaveTheCache) {
    const uint32_t kept = LoadTexture(WriteRows("kept.jpg", 4, 4, Red));
    ASSERT_NE(kept, 0u);

    std::vector<uint8_t> valid;
    ASSERT_TRUE(WriteJpegToMemory(TTestImage(16, 16, 3), {}, valid));
    // The first half of a valid JPEG, so the header parses but the data runs out.
    const std::vector<uint8_t> truncated(valid.begin(), valid.begin() + valid.size() / 2);
    // Bytes that are not a JPEG at all, saved under a .jpg name, so the file's content decides the
    // outcome rather than its extension.
    const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    const struct {
        const char* Name;
        const std::vector<uint8_t>* Bytes; // null: no such file
    } cases[] = {{"missing.jpg", nullptr}, {"image.png.jpg", &png}, {"cut.jpg", &truncated}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Dir.File(c.Name);
        if (c.Bytes) {
            ASSERT_TRUE(WriteBytesToFile(path, *c.Bytes));
        }
        // Each failure returns 0 and adds no entry, leaving only the earlier kept texture.
        EXPECT_EQ(LoadTexture(path), 0u);
        ASSERT_EQ(TexCache.size(), 1u);
        EXPECT_EQ(TexCache[0].ID, kept);
        EXPECT_EQ(TexCache[0].RefCount, 1);

        // A failure is not remembered: once the file is good, it loads.
        ASSERT_TRUE(WriteBytesToFile(path, valid));
        const uint32_t loaded = LoadTexture(path);
        EXPECT_NE(loaded, 0u);
        // Two entries: kept plus the newly loaded file, which is freed before the next case.
        EXPECT_EQ(TexCache.size(), 2u);
        FreeTexture(loaded);
    }
    FreeTexture(kept);
}

TEST_F(TextureCacheTest, CreateTextureLeavesAMipmappedRepeatingTextureBound) {
    const uint32_t other = LoadTexture(WriteRows("other.jpg", 4, 4, Red));
    // The binding, env mode and unpack alignment are set to values that differ from what
    // CreateTexture leaves, so the checks below show that it sets each of them itself.
    BindTexture(other);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    std::vector<uint8_t> pixels(8 * 4 * 3, 0x80);
    const uint32_t id = CreateTexture(GL_RGB8, GL_BGR, 8, 4, pixels.data());
    ASSERT_NE(id, 0u);
    EXPECT_NE(id, other);
    // GL ends up with the new texture bound, but CurrentTexture still names other. BindTexture
    // therefore still sees other as bound, even though GL now holds the new texture.
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), GLint(id));
    EXPECT_EQ(CurrentTexture, other);
    EXPECT_EQ(Integer(GL_UNPACK_ALIGNMENT), 1);
    GLint envMode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    EXPECT_EQ(envMode, GL_MODULATE);
    EXPECT_EQ(TexParameter(GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(TexParameter(GL_TEXTURE_WRAP_T), GL_REPEAT);
    EXPECT_EQ(TexParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_EQ(TexParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    EXPECT_EQ(LevelParameter(0, GL_TEXTURE_INTERNAL_FORMAT), GL_RGB8);
    // The full chain: 8x4, 4x2, 2x1, 1x1.
    for (int level = 0; level <= 3; ++level) {
        EXPECT_EQ(LevelParameter(level, GL_TEXTURE_WIDTH), 8 >> level) << level;
        // Heights shrink to 0 under the shift and are clamped to 1. At level 3, for example, 8>>3
        // = 1 and max(1, 4>>3) = 1.
        EXPECT_EQ(LevelParameter(level, GL_TEXTURE_HEIGHT), std::max(1, 4 >> level)) << level;
    }
    // CreateTexture is not a cache entry: freeing it deletes it outright.
    EXPECT_EQ(TexCache.size(), 1u);
    FreeTexture(id);
    EXPECT_FALSE(glIsTexture(id));
    FreeTexture(other);
}

TEST_F(TextureCacheTest, BindTextureSkipsRedundantBindsAndTracksEnabling) {
    const uint32_t t1 = LoadTexture(WriteRows("t1.jpg", 4, 4, Red));
    const uint32_t t2 = LoadTexture(WriteRows("t2.jpg", 4, 4, Blue));
    ASSERT_NE(t1, 0u);
    ASSERT_NE(t2, 0u);
    // UnbindTexture disables GL_TEXTURE_2D, binds 0 and resets CurrentTexture, whatever GL state
    // came before.
    UnbindTexture();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(CurrentTexture, 0u);

    // Nothing was bound before this call, so binding also enables texturing.
    BindTexture(t1);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), GLint(t1));
    EXPECT_EQ(CurrentTexture, t1);

    // Change GL behind the cache's back: a repeated bind issues no GL call,
    // so neither the binding nor the enable comes back.
    glBindTexture(GL_TEXTURE_2D, t2);
    glDisable(GL_TEXTURE_2D);
    BindTexture(t1);
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), GLint(t2));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

    // Switching between textures binds, but enables only when nothing was bound.
    BindTexture(t2);
    BindTexture(t1);
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), GLint(t1));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(CurrentTexture, t1);

    glEnable(GL_TEXTURE_2D);
    // The enable was made outside the cache, yet UnbindTexture still turns it off.
    UnbindTexture();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), 0);
    EXPECT_EQ(CurrentTexture, 0u);

    BindTexture(t1);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_EQ(Integer(GL_TEXTURE_BINDING_2D), GLint(t1));
    EXPECT_EQ(CurrentTexture, t1);

    UnbindTexture();
    FreeTexture(t1);
    FreeTexture(t2);
}

struct TUploadCase {
    const char* Name;
    int Width, Height;
    bool FlatRows; // each row one colour (survives the rescale of odd sizes)
};

// gtest uses this overload to show the case by its Name in failure messages.
void PrintTo(const TUploadCase& c, std::ostream* os) {
    *os << c.Name;
}

class UploadRows : public TextureCacheTest, public ::testing::WithParamInterface<TUploadCase> {};

// Level 0 holds the decoder's bottom-up rows: its first row is the image's
// bottom row. A power-of-two image goes up unchanged, byte for byte; an odd
// width is rescaled by the mipmap builder, which keeps flat rows flat.
TEST_P(UploadRows, LevelZeroStartsWithTheBottomRow) {
    const TUploadCase& c = GetParam();
    const std::vector<TRgb> rows{{230, 20, 20}, {20, 20, 230}, {20, 220, 30}, {200, 200, 40}};
    TTestImage image(c.Width, c.Height, 3);
    for (int y = 0; y < c.Height; ++y) {
        for (int x = 0; x < c.Width; ++x) {
            // With non-flat rows the colour cycles by pixel index. In a 4x2 image, pixel (1,1) has
            // index 1*4+1 = 5, and 5 % 4 = 1 gives the blue entry.
            const TRgb& colour = rows[size_t(c.FlatRows ? y : (y * c.Width + x)) % rows.size()];
            image.Set(x, y, colour.R, colour.G, colour.B);
        }
    }
    const std::string path = Write("upload.jpg", image);
    TDecodedImage decoded;
    std::string error;
    const std::optional<ModelFileError> result = DecodeJpegFile(path, decoded);
    // A returned error means the decode failed, and its Reason is printed.
    ASSERT_FALSE(result) << result->Reason;
    ASSERT_EQ(decoded.Pixels.size(), size_t(c.Width) * c.Height * 3);

    const uint32_t id = LoadTexture(path);
    ASSERT_NE(id, 0u);
    glBindTexture(GL_TEXTURE_2D, id);
    int width = 0, height = 0;
    const std::vector<uint8_t> texels = ReadLevel0(width, height);
    // Only the height is required to match. A rescaled odd width may change the level-0 width, so
    // that check waits for the non-flat cases.
    ASSERT_EQ(height, c.Height);

    if (!c.FlatRows) {
        ASSERT_EQ(width, c.Width);
        // Power-of-two images must reach level 0 byte for byte as the decoder produced them, which
        // also fixes the row order as bottom-up.
        EXPECT_EQ(texels, decoded.Pixels);
    }
    // Every row, the last one of a rescaled image too.
    for (int row = 0; row < height; ++row) {
        // Texture row `row` shows image row height - 1 - row.
        const int y = c.Height - 1 - row;
        for (int x = 0; x < width; ++x) {
            SCOPED_TRACE(::testing::Message() << "texel " << x << "," << row);
            const uint8_t* t = &texels[(size_t(row) * width + x) * 3];
            const TRgb& source = rows[size_t(c.FlatRows ? y : (y * c.Width + x)) % rows.size()];
            // The texels are BGR, hence B against t[0]. The tolerance of 6 allows for JPEG loss
            // against the colours the image was built from.
            EXPECT_NEAR(t[0], source.B, 6);
            EXPECT_NEAR(t[1], source.G, 6);
            EXPECT_NEAR(t[2], source.R, 6);
            if (c.FlatRows) {
                // Decoded row `row` is bottom-up like the texture. Because the row is flat, its
                // first pixel stands for the whole row.
                const uint8_t* decodedRow = &decoded.Pixels[size_t(row) * c.Width * 3];
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(t[k], decodedRow[k], 1);
            }
        }
    }
    FreeTexture(id);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UploadRows,
                         ::testing::Values(TUploadCase{"ThreeByTwo", 3, 2, true},
                                           TUploadCase{"SixByFour", 6, 4, true},
                                           TUploadCase{"FourByTwo", 4, 2, false},
                                           TUploadCase{"EightByFour", 8, 4, false}),
                         [](const ::testing::TestParamInfo<TUploadCase>& info) {
                             // The case Name becomes the test name's suffix.
                             return info.param.Name;
                         });

// width * height * 3 bytes that end exactly at an inaccessible page, so any
// read past the buffer faults.
class TGuardedBuffer {
  public:
    explicit TGuardedBuffer(size_t size) : Size(size) {
        Page = size_t(::sysconf(_SC_PAGESIZE));
        // Rounds the size up to whole pages and adds one guard page. With size 45 and 4096-byte
        // pages, Mapped = 4096 + 4096 = 8192, and the last page is made inaccessible.
        Mapped = (size + Page - 1) / Page * Page + Page;
        void* base =
            ::mmap(nullptr, Mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // If mapping fails, Base stays null and Data returns null, which the test asserts against.
        if (base == MAP_FAILED) return;
        Base = static_cast<uint8_t*>(base);
        ::mprotect(Base + Mapped - Page, Page, PROT_NONE);
    }
    ~TGuardedBuffer() {
        if (Base) ::munmap(Base, Mapped);
    }
    // Offsets the data back from the guard page by Size. For size 45 that is Base + 8192 - 4096 -
    // 45, so the last byte sits right before the guard.
    uint8_t* Data() const { return Base ? Base + Mapped - Page - Size : nullptr; }

  private:
    size_t Size, Page = 0, Mapped = 0;
    uint8_t* Base = nullptr;
};

TEST_F(TextureCacheTest, OddWidthsUploadWithoutReadingPastTheRows) {
    const TRgb rows[] = {{230, 20, 20}, {20, 20, 230}, {20, 220, 30}, {200, 200, 40}};
    constexpr int Height = 4;
    for (int width : {1, 3, 5}) {
        SCOPED_TRACE(width);
        // For width 3 the buffer is 36 bytes in 9-byte rows. Reading with alignment 4 would step
        // rows at 12 bytes and need 3*12 + 9 = 45 bytes, running into the guard page.
        TGuardedBuffer buffer(size_t(width) * Height * 3);
        uint8_t* pixels = buffer.Data();
        ASSERT_NE(pixels, nullptr);
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = pixels + (size_t(y) * width + x) * 3;
                p[0] = rows[y].B;
                p[1] = rows[y].G;
                p[2] = rows[y].R;
            }
        }
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4); // what a careless upload would use
        const uint32_t id = CreateTexture(GL_RGB8, GL_BGR, width, Height, pixels);
        ASSERT_NE(id, 0u);
        int levelWidth = 0, levelHeight = 0;
        // CreateTexture leaves the new texture bound, so ReadLevel0 reads it without another bind.
        const std::vector<uint8_t> texels = ReadLevel0(levelWidth, levelHeight);
        ASSERT_EQ(levelHeight, Height);
        // Buffer row y was filled with rows[y] and is checked against texture row y. Unlike the
        // file uploads above, CreateTexture keeps the rows in the order it is given.
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < levelWidth; ++x) {
                const uint8_t* t = &texels[(size_t(y) * levelWidth + x) * 3];
                EXPECT_NEAR(t[0], rows[y].B, 1) << x << "," << y;
                EXPECT_NEAR(t[1], rows[y].G, 1) << x << "," << y;
                EXPECT_NEAR(t[2], rows[y].R, 1) << x << "," << y;
            }
        }
        FreeTexture(id);
    }
}

} // namespace
