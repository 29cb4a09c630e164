// Files made to hurt: each either reads exactly as the rules say or fails
// with a reason, allocates nothing beyond the model budget, and reads
// nothing outside its buffer (the sanitizers watch that).
#include "BinaryModelReader.h"
#include "BinaryModelWriter.h"
#include "TextModelImport.h"
#include "headless_gl.h"
#include "jpeg_decoder.h"
#include "jpeg_writer.h"
#include "l_gl.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

// ---- every allocation of this test program, counted

namespace {

std::atomic<size_t> LiveBytes{0};
std::atomic<size_t> PeakBytes{0};

void* Counted(size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const size_t live = LiveBytes += malloc_usable_size(p);
    size_t peak = PeakBytes.load();
    while (live > peak && !PeakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void Uncounted(void* p) {
    if (p == nullptr) return;
    LiveBytes -= malloc_usable_size(p);
    std::free(p);
}

// Peak of the bytes allocated while `work` runs, above what was live before.
template <typename Work> size_t PeakDuring(Work work) {
    const size_t before = LiveBytes.load();
    PeakBytes = before;
    work();
    return PeakBytes.load() - before;
}

} // namespace

void* operator new(size_t size) {
    return Counted(size);
}
void* operator new[](size_t size) {
    return Counted(size);
}
void operator delete(void* p) noexcept {
    Uncounted(p);
}
void operator delete[](void* p) noexcept {
    Uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
    Uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
    Uncounted(p);
}

namespace {

constexpr size_t MiB = size_t{1} << 20;

// A literal's bytes, NULs included.
template <size_t N> std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::string Repeat(const std::string& line, int times) {
    std::string text;
    text.reserve(line.size() * size_t(times));
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

struct HostileText {
    const char* name;
    std::string text;
    bool imports;
    const char* reason;   // part of the failure's reason
    size_t maxAllocation; // bytes the attempt may allocate at its peak
};

} // namespace

TEST(HostileText, EachImportsAsTheRulesSayOrFailsWithinTheBudget) {
    const std::string jpegHeader = Bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01");
    const HostileText cases[] = {
        {"count of 2^31-1", "2147483647\n1\n", false, "larger than the 2 GiB limit", MiB},
        {"count of -1", "-1\n", false, "mesh count -1 is negative", MiB},
        {"count 1e9", "1e9\n0\n", false, "'1e9' is not a number", MiB},
        {"count 99999999999", "99999999999\n", false, "does not fit a 32-bit integer", MiB},
        {"huge count then three numbers", "1\n0\nm\n2000000000\n1 2 3\n", false,
         "vertex count 2000000000 makes the model larger", MiB},
        {"meshes times frames past 32 bits", "100000\n42949672\n", false,
         "frame count 42949672 for 100000 meshes", MiB},
        {"meshes times frames past 64 bits", "2147483647\n2147483647\n", false,
         "frame count 2147483647 is too large", MiB},
        {"index -1", Lines({"1", "0", "m", "3", "1", "3", "0 0 0", "1 0 0", "0 1 0", "-1 0 1"}),
         false, "uses vertex 65535 of 3", MiB},
        {"index equal to the count",
         Lines({"1", "0", "m", "3", "1", "3", "0 0 0", "1 0 0", "0 1 0", "0 1 3"}), false,
         "uses vertex 3 of 3", MiB},
        {"index 65535 of 65536 vertices",
         "1\n0\nm\n65536\n1\n1\n" + Repeat("0 0 0\n", 65536) + "65535 0 1\n0 0\n0 0 0\n", true, "",
         8 * MiB},
        {"nan", "1\n0\nm\n1\n0\n0\nnan 0 0\n", false, "'nan' is not a number", MiB},
        {"inf", "1\n0\nm\n1\n0\n0\n0 inf 0\n", false, "'inf' is not a number", MiB},
        {"1e999 and -0", "1\n0\nm\n1\n0\n0\n1e999 -0 -1e999\n", true, "", MiB},
        {"10 MB line without a line feed", "1\n0\n" + std::string(10 * MiB, 'n'), true, "", MiB},
        {"10 MB of blanks inside a record",
         "1\n0\nm\n1\n0\n0\n1" + std::string(10 * MiB, ' ') + "2 3\n", true, "", MiB},
        {"long real then more digits", "1\n0\nm\n1\n0\n0\n" + std::string(64, '1') + "99 1\n", true,
         "", MiB},
        {"NUL bytes in the middle", Bytes("1\n0\nm\0\n1\0\0\n0\n0\n1\0002\0003\n"), true, "", MiB},
        {"only byte 26", "\x1a", true, "", MiB},
        {"a JPEG", jpegHeader, false, "is not a number", MiB},
    };
    for (const HostileText& c : cases) {
        SCOPED_TRACE(c.name);
        TModel model;
        std::optional<ModelFileError> error;
        const size_t peak = PeakDuring([&] { error = ParseTextModel(model, c.text, "h.oxm"); });
        EXPECT_EQ(!error, c.imports) << (error ? error->Describe() : "imported");
        if (error) {
            EXPECT_NE(error->Reason.find(c.reason), std::string::npos) << error->Reason;
            EXPECT_FALSE(model.Loaded);
            EXPECT_TRUE(model.Meshes.empty());
        }
        EXPECT_LE(peak, c.maxAllocation);
    }
}

TEST(HostileText, ValuesThatImportReadAsTheRulesSay) {
    TModel model;
    ASSERT_FALSE(ParseTextModel(model, "1\n0\nm\n1\n0\n0\n1e999 -0 -1e999\n"));
    const TVec3 v = model.Meshes[0].Vertices[0];
    EXPECT_EQ(v.X, INFINITY);
    EXPECT_TRUE(v.Y == 0.0f && std::signbit(v.Y));
    EXPECT_EQ(v.Z, -INFINITY);

    // A 64-character run is one value; what follows it is the next one.
    ASSERT_FALSE(ParseTextModel(model, "1\n0\nm\n1\n0\n0\n" + std::string(64, '1') + "99 1\n"));
    EXPECT_EQ(model.Meshes[0].Vertices[0].X, INFINITY); // 1.1e63 is beyond float
    EXPECT_EQ(model.Meshes[0].Vertices[0].Y, 99.0f);
    EXPECT_EQ(model.Meshes[0].Vertices[0].Z, 1.0f);

    // NUL bytes separate values like blanks; the name keeps its NUL.
    ASSERT_FALSE(ParseTextModel(model, Bytes("1\n0\nm\0\n1\0\0\n0\n0\n1\0002\0003\n")));
    EXPECT_EQ(model.Meshes[0].Name, std::string("m\0      ", 8));
    EXPECT_EQ(model.Meshes[0].Vertices[0].Z, 3.0f);

    // A 10 MB name line is cut to its first 8 characters.
    ASSERT_FALSE(ParseTextModel(model, "1\n0\n" + std::string(10 * MiB, 'n')));
    EXPECT_EQ(model.Meshes[0].Name, "nnnnnnnn");
}

TEST(HostileText, ABudgetedCountIsRefusedBeforeItsArraysExist) {
    // Just inside the budget the arrays are made (a truncated file reads as
    // zeros); just outside nothing of that size is allocated.
    TModel model;
    const size_t inside = PeakDuring([&] { ParseTextModel(model, "1\n0\nm\n40000000\n"); });
    EXPECT_GT(inside, size_t{400} << 20);
    model.Clear();
    const size_t outside = PeakDuring([&] { ParseTextModel(model, "1\n0\nm\n100000000\n"); });
    EXPECT_LT(outside, MiB);
}

// ---- binary files

TEST(HostileBinary, EverySingleByteCorruptionOfHeaderAndCountsIsReadOrRefusedCleanly) {
    TModel model;
    ASSERT_FALSE(ParseTextModel(model, "2\n1\nA\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n"
                                       "0 1\n0 1 2\n0 0 0\n0 0 0 1\nB\n1\n0\n1\n0 0 0\n0.5 0.5\n"
                                       "1 1 1\n0 0 0 1\n"));
    const std::vector<uint8_t> good = EncodeBinaryModel(model, 10);
    // The header and both meshes' counts.
    std::vector<size_t> fields;
    for (size_t i = 0; i < 17; ++i)
        fields.push_back(i);
    const size_t second = 17 + 20 + 36 + 6 + 24 + 6 + 28;
    for (size_t i = 0; i < 12; ++i) {
        fields.push_back(17 + 8 + i);
        fields.push_back(second + 8 + i);
    }
    for (const size_t at : fields) {
        for (const uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::vector<uint8_t> bad = good;
            if (bad[at] == value) continue;
            bad[at] = value;
            SCOPED_TRACE(::testing::Message() << "byte " << at << " = " << int(value));
            TModel back;
            const std::optional<ModelFileError> error = ParseBinaryModel(
                back, std::string_view(reinterpret_cast<const char*>(bad.data()), bad.size()));
            if (error) {
                EXPECT_FALSE(error->Reason.empty());
                EXPECT_GE(error->Offset, 0);
                EXPECT_FALSE(back.Loaded);
                continue;
            }
            // Accepted: only the key byte can change without breaking the layout.
            EXPECT_EQ(at, 4u);
            EXPECT_EQ(EncodeBinaryModel(back, value).size(), good.size());
        }
    }
}

// ---- textures on a real context

class HostileTextures : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gl_.Create(8, 8)) << gl_.Error();
        TexCache.clear();
        CurrentTexture = 0;
    }
    void TearDown() override {
        TexCache.clear();
        CurrentTexture = 0;
    }
    HeadlessGL gl_;
};

TEST_F(HostileTextures, OddAndOversizedWidthsUploadWithoutOverRead) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    ASSERT_GT(maxSize, 0);
    for (const int width : {123, maxSize + 1}) {
        SCOPED_TRACE(width);
        constexpr int Height = 2;
        // Exactly the bytes of the rows, so any read past them is caught.
        std::vector<uint8_t> pixels(size_t(width) * Height * 3);
        for (size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = 40;      // blue
            pixels[i + 1] = 80;  // green
            pixels[i + 2] = 200; // red
        }
        const uint32_t id = CreateTexture(GL_RGB8, GL_BGR, width, Height, pixels.data());
        ASSERT_NE(id, 0u);
        GLint levelWidth = 0, levelHeight = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &levelWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &levelHeight);
        EXPECT_LE(levelWidth, maxSize);
        EXPECT_EQ(levelHeight, Height);
        std::vector<uint8_t> texels(size_t(levelWidth) * size_t(levelHeight) * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, texels.data());
        for (size_t i = 0; i < texels.size(); i += 3) {
            ASSERT_NEAR(texels[i], 40, 1) << i;
            ASSERT_NEAR(texels[i + 1], 80, 1) << i;
            ASSERT_NEAR(texels[i + 2], 200, 1) << i;
        }
        FreeTexture(id);
    }
}

// ---- JPEG files of a precision the decoder does not read

TEST(HostileJpeg, TwelveBitSamplesAreRefusedWithAReason) {
    // This library decodes 8-bit samples only; a file that declares 12 bits
    // (its frame header's precision byte) is refused, not misread.
    TTestImage image(8, 8, 3);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(WriteJpegToMemory(image, TJpegWriteOptions{}, jpeg));
    size_t frame = 0;
    for (size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            frame = i;
            break;
        }
    ASSERT_NE(frame, 0u);
    jpeg[frame + 4] = 12; // marker, length (2 bytes), then the precision
    TDecodedImage decoded;
    const std::optional<ModelFileError> error = DecodeJpegMemory(jpeg.data(), jpeg.size(), decoded);
    ASSERT_TRUE(error);
    EXPECT_NE(error->Reason.find("precision"), std::string::npos) << error->Reason;
    EXPECT_TRUE(decoded.Pixels.empty());
}
