// JPEG decoding: pixel layout and colour conversion on generated files, and
// refusal of broken, hostile or oversized input without exiting or leaking.

#include "jpeg_decoder.h"
#include "jpeg_writer.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t NoMarker = size_t(-1);

// Colours far apart from each other, so that a pixel taken from the wrong
// place or converted the wrong way cannot pass for the right one.
constexpr uint8_t Palette[][3] = {
    {200, 30, 40}, {20, 180, 60}, {50, 60, 220}, {240, 230, 20}, {30, 200, 210}, {120, 120, 120},
};
constexpr uint8_t GrayPalette[] = {20, 240, 130, 70, 190, 100};
constexpr int PaletteSize = 6;

// Flat blocks of palette colours, block x block pixels each; block 8 lines
// them up with the DCT blocks, so a quality-100 file decodes nearly exactly.
TTestImage MakePattern(int width, int height, int channels, int block) {
    TTestImage image(width, height, channels);
    const int blocksPerRow = (width + block - 1) / block;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int index = ((y / block) * blocksPerRow + x / block) % PaletteSize;
            if (channels == 1) {
                image.Set(x, y, GrayPalette[index], 0, 0);
            } else {
                image.Set(x, y, Palette[index][0], Palette[index][1], Palette[index][2]);
            }
        }
    }
    return image;
}

std::vector<uint8_t> MustWrite(const TTestImage& image, const TJpegWriteOptions& options = {}) {
    std::vector<uint8_t> jpeg;
    std::string error;
    EXPECT_TRUE(WriteJpegToMemory(image, options, jpeg, &error)) << error;
    return jpeg;
}

// Offset of the first marker `code` in the header (its 0xFF byte), or NoMarker.
size_t FindMarker(const std::vector<uint8_t>& jpeg, uint8_t code) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        if (jpeg[pos + 1] == code) return pos;
        if (jpeg[pos + 1] == 0xDA) break; // entropy-coded data follows
        pos += 2 + ((size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3]);
    }
    return NoMarker;
}

size_t SegmentEnd(const std::vector<uint8_t>& jpeg, size_t marker) {
    return marker + 2 + ((size_t(jpeg[marker + 2]) << 8) | jpeg[marker + 3]);
}

void PatchDimensions(std::vector<uint8_t>& jpeg, unsigned width, unsigned height) {
    const size_t sof = FindMarker(jpeg, 0xC0);
    ASSERT_NE(sof, NoMarker);
    jpeg[sof + 5] = uint8_t(height >> 8);
    jpeg[sof + 6] = uint8_t(height);
    jpeg[sof + 7] = uint8_t(width >> 8);
    jpeg[sof + 8] = uint8_t(width);
}

// A script of exactly `total` scans (190 to 2647) for a three-component
// progressive file: one DC scan, then every AC coefficient of every component
// in a band of its own, sent by successive approximation in as many steps as
// needed to reach the total.
std::vector<TJpegScan> ScriptWithScans(int total) {
    std::vector<TJpegScan> script;
    TJpegScan dc;
    dc.ComponentCount = 3;
    dc.Components[1] = 1;
    dc.Components[2] = 2;
    dc.Ss = dc.Se = 0;
    script.push_back(dc);
    constexpr int Bands = 3 * 63;
    const int base = (total - 1) / Bands;
    int extra = (total - 1) % Bands;
    for (int component = 0; component < 3; ++component) {
        for (int k = 1; k <= 63; ++k) {
            const int steps = base + (extra-- > 0 ? 1 : 0);
            TJpegScan scan;
            scan.Components[0] = component;
            scan.Ss = scan.Se = k;
            scan.Al = steps - 1;
            script.push_back(scan);
            for (int bit = steps - 1; bit > 0; --bit) {
                scan.Ah = bit;
                scan.Al = bit - 1;
                script.push_back(scan);
            }
        }
    }
    return script;
}

class JpegDecoderTest : public ::testing::Test {
  protected:
    TScratchDir Dir{::testing::TempDir(), "jpeg-decoder"};

    void SetUp() override { ASSERT_FALSE(Dir.Path().empty()); }
};

struct TGoodCase {
    const char* Name;
    int Width, Height, Channels, Block;
    TJpegColour Colour;
    bool Progressive;
    int Tolerance;
};

void PrintTo(const TGoodCase& c, std::ostream* os) {
    *os << c.Name;
}

class DecodeGoodFile : public JpegDecoderTest, public ::testing::WithParamInterface<TGoodCase> {};

TEST_P(DecodeGoodFile, YieldsBottomUpBgrRowsOfTheImage) {
    const TGoodCase& c = GetParam();
    const TTestImage source = MakePattern(c.Width, c.Height, c.Channels, c.Block);
    TJpegWriteOptions options;
    options.Colour = c.Colour;
    options.Progressive = c.Progressive;
    const std::string path = Dir.File("good.jpg");
    std::string error;
    ASSERT_TRUE(WriteJpegToFile(path, source, options, &error)) << error;

    TDecodedImage image;
    const std::optional<ModelFileError> result = DecodeJpegFile(path, image);
    ASSERT_FALSE(result) << result->Reason;
    ASSERT_EQ(image.Width, c.Width);
    ASSERT_EQ(image.Height, c.Height);
    ASSERT_EQ(image.Pixels.size(), size_t(c.Width) * c.Height * 3);

    int worst = 0;
    for (int r = 0; r < c.Height; ++r) {
        // Image row r (0 = top) is buffer row height - 1 - r.
        const uint8_t* row = image.Pixels.data() + size_t(c.Height - 1 - r) * c.Width * 3;
        for (int x = 0; x < c.Width; ++x) {
            const uint8_t* want = source.At(x, r);
            const uint8_t* got = row + x * 3;
            const uint8_t red = want[0];
            const uint8_t green = c.Channels == 1 ? want[0] : want[1];
            const uint8_t blue = c.Channels == 1 ? want[0] : want[2];
            if (c.Channels == 1) {
                ASSERT_TRUE(got[0] == got[1] && got[1] == got[2]) << "gray pixel " << x << "," << r;
            }
            worst = std::max(
                {worst, std::abs(got[0] - blue), std::abs(got[1] - green), std::abs(got[2] - red)});
            ASSERT_LE(worst, c.Tolerance)
                << "pixel " << x << "," << r << " is BGR " << int(got[0]) << "," << int(got[1])
                << "," << int(got[2]) << ", expected " << int(blue) << "," << int(green) << ","
                << int(red);
        }
    }

    // The file and the in-memory entry points agree byte for byte.
    TDecodedImage fromMemory;
    const std::vector<uint8_t> jpeg = MustWrite(source, options);
    const std::optional<ModelFileError> fromMemoryResult =
        DecodeJpegMemory(jpeg.data(), jpeg.size(), fromMemory);
    ASSERT_FALSE(fromMemoryResult) << fromMemoryResult->Reason;
    EXPECT_EQ(fromMemory.Pixels, image.Pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DecodeGoodFile,
    ::testing::Values(
        TGoodCase{"ColourBlocks", 16, 16, 3, 8, TJpegColour::YCbCr, false, 3},
        TGoodCase{"ThreeByTwo", 3, 2, 3, 1, TJpegColour::YCbCr, false, 4},
        TGoodCase{"Grayscale", 16, 8, 1, 8, TJpegColour::Grayscale, false, 2},
        TGoodCase{"CmykAdobeMarker", 16, 16, 3, 8, TJpegColour::CmykAdobe, false, 4},
        TGoodCase{"CmykNoAdobeMarker", 16, 16, 3, 8, TJpegColour::CmykPlain, false, 4},
        TGoodCase{"Ycck", 16, 16, 3, 8, TJpegColour::YcckAdobe, false, 4},
        TGoodCase{"Progressive", 24, 16, 3, 8, TJpegColour::YCbCr, true, 3},
        TGoodCase{"ProgressiveOddSize", 13, 7, 3, 1, TJpegColour::YCbCr, true, 4},
        TGoodCase{"ProgressiveGrayscale", 5, 3, 1, 1, TJpegColour::Grayscale, true, 3}),
    [](const ::testing::TestParamInfo<TGoodCase>& info) { return info.param.Name; });

TEST_F(JpegDecoderTest, ProgressiveFilesAreLimitedInScans) {
    const TTestImage source = MakePattern(8, 8, 3, 1);
    for (int scans : {MaxJpegScans, MaxJpegScans + 1}) {
        SCOPED_TRACE(scans);
        TJpegWriteOptions options;
        options.ScanScript = ScriptWithScans(scans);
        ASSERT_EQ(options.ScanScript.size(), size_t(scans));
        const std::vector<uint8_t> jpeg = MustWrite(source, options);

        TDecodedImage image;
        std::string error;
        const std::optional<ModelFileError> result =
            DecodeJpegMemory(jpeg.data(), jpeg.size(), image);
        const bool decoded = !result;
        if (result) error = result->Reason;
        if (scans <= MaxJpegScans) {
            EXPECT_TRUE(decoded) << error;
            EXPECT_EQ(image.Pixels.size(), size_t(8 * 8 * 3));
        } else {
            EXPECT_FALSE(decoded);
            EXPECT_NE(error.find("scans"), std::string::npos) << error;
            EXPECT_TRUE(image.Pixels.empty());
        }
    }
}

// Bytes this process has read from files so far (the kernel's count).
uint64_t BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

TEST_F(JpegDecoderTest, TheHeaderReadGivesTheSizeOfEveryKindOfFileAndReadsOnlyTheHeader) {
    struct Case {
        const char* Name;
        int Width, Height, Channels;
        TJpegWriteOptions Options;
    };
    TJpegWriteOptions progressive, cmyk, gray, tooManyScans;
    progressive.Progressive = true;
    cmyk.Colour = TJpegColour::CmykAdobe;
    gray.Colour = TJpegColour::Grayscale;
    tooManyScans.ScanScript = ScriptWithScans(MaxJpegScans + 1);
    const Case cases[] = {
        {"baseline", 64, 48, 3, {}},
        {"progressive", 33, 17, 3, progressive},
        {"CMYK", 16, 24, 3, cmyk},
        {"grayscale", 5, 3, 1, gray},
        {"more scans than a decode takes", 8, 8, 3, tooManyScans},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> jpeg =
            MustWrite(MakePattern(c.Width, c.Height, c.Channels, 1), c.Options);
        // Followed by a 200 MB hole (no disk space): a header read must not
        // come near it.
        const std::string path = Dir.File("t.jpg");
        ASSERT_TRUE(WriteBytesToFile(path, jpeg));
        ASSERT_EQ(::truncate(path.c_str(), off_t{200} << 20), 0);
        TJpegHeader header;
        const uint64_t before = BytesReadSoFar();
        ASSERT_FALSE(ReadJpegFileHeader(path, header));
        const uint64_t read = BytesReadSoFar() - before;
        EXPECT_EQ(header.Width, c.Width);
        EXPECT_EQ(header.Height, c.Height);
        EXPECT_LE(read, jpeg.size() + 8192);
    }
}

TEST_F(JpegDecoderTest, DecodedSizeLimitIsCheckedFromTheHeader) {
    // 16384 x 5461 x 3 bytes is just within the limit, one more row is not.
    static_assert(uint64_t{16384} * 5461 * 3 <= MaxDecodedImageBytes);
    static_assert(uint64_t{16384} * 5462 * 3 > MaxDecodedImageBytes);
    const std::vector<uint8_t> small = MustWrite(MakePattern(16, 16, 3, 8));
    for (unsigned height : {5461u, 5462u}) {
        SCOPED_TRACE(height);
        std::vector<uint8_t> jpeg = small;
        PatchDimensions(jpeg, 16384, height);
        TDecodedImage image;
        std::string error;
        // Both fail: the scan data is that of a 16x16 image. Only the larger
        // one fails for its size.
        const std::optional<ModelFileError> result =
            DecodeJpegMemory(jpeg.data(), jpeg.size(), image);
        ASSERT_TRUE(result);
        error = result->Reason;
        const bool refusedForSize = error.find("too large") != std::string::npos;
        EXPECT_EQ(refusedForSize, height == 5462u) << error;
        EXPECT_TRUE(image.Pixels.empty());
    }
}

TEST_F(JpegDecoderTest, MemoryEntryRefusesNoData) {
    TDecodedImage image;
    std::string error;
    const std::optional<ModelFileError> result = DecodeJpegMemory(nullptr, 0, image);
    ASSERT_TRUE(result);
    error = result->Reason;
    EXPECT_FALSE(error.empty());
    const uint8_t soi[] = {0xFF, 0xD8};
    EXPECT_TRUE(DecodeJpegMemory(soi, 0, image));
}

struct TBadCase {
    const char* Name;
    // Writes the file to path from a valid 64x48 baseline JPEG; leaves no
    // file behind for the missing-file case.
    std::function<void(const std::string& path, std::vector<uint8_t> jpeg)> Make;
    const char* ReasonMentions; // "" when any reason will do
    bool HeaderShows;           // the fault is seen by reading the header alone
};

void WriteCut(const std::string& path, std::vector<uint8_t> jpeg, size_t length) {
    ASSERT_LT(length, jpeg.size());
    jpeg.resize(length);
    ASSERT_TRUE(WriteBytesToFile(path, jpeg));
}

size_t ScanStart(const std::vector<uint8_t>& jpeg) {
    const size_t sos = FindMarker(jpeg, 0xDA);
    EXPECT_NE(sos, NoMarker);
    return sos == NoMarker ? 0 : SegmentEnd(jpeg, sos);
}

// The middle of the entropy-coded data (the file ends with the 2-byte EOI).
size_t ScanMiddle(const std::vector<uint8_t>& jpeg) {
    const size_t start = ScanStart(jpeg);
    return start + (jpeg.size() - 2 - start) / 2;
}

// The signature and header chunk of a 16x16 PNG file.
constexpr uint8_t PngStart[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0,
                                0,    13,  'I', 'H', 'D',  'R',  0,    0,    0, 16,
                                0,    0,   0,   16,  8,    2,    0,    0,    0};

const TBadCase BadCases[] = {
    {"Missing", [](const std::string&, std::vector<uint8_t>) {}, "cannot open", true},
    {"Empty", [](const std::string& p, std::vector<uint8_t>) { WriteBytesToFile(p, {}); }, "empty",
     true},
    {"PngSignature",
     [](const std::string& p, std::vector<uint8_t>) {
         WriteBytesToFile(p, std::vector<uint8_t>(std::begin(PngStart), std::end(PngStart)));
     },
     "", true},
    {"Directory", [](const std::string& p, std::vector<uint8_t>) { ::mkdir(p.c_str(), 0700); }, "",
     true},
    {"CutAfterSoi", [](const std::string& p, std::vector<uint8_t> j) { WriteCut(p, j, 2); },
     "warning", true},
    {"CutInsideHeader",
     [](const std::string& p, std::vector<uint8_t> j) {
         const size_t dqt = FindMarker(j, 0xDB);
         ASSERT_NE(dqt, NoMarker);
         WriteCut(p, j, dqt + 20);
     },
     "warning", true},
    {"CutAfterSos",
     [](const std::string& p, std::vector<uint8_t> j) { WriteCut(p, j, ScanStart(j)); }, "warning",
     false},
    {"CutInsideScan",
     [](const std::string& p, std::vector<uint8_t> j) { WriteCut(p, j, ScanMiddle(j)); }, "warning",
     false},
    {"CutBeforeEoi",
     [](const std::string& p, std::vector<uint8_t> j) { WriteCut(p, j, j.size() - 2); }, "warning",
     false},
    {"HugeDimensionsInHeader",
     [](const std::string& p, std::vector<uint8_t> j) {
         PatchDimensions(j, 65500, 65500);
         ASSERT_TRUE(WriteBytesToFile(p, j));
     },
     "65500x65500", true},
    {"BadHuffmanCodes",
     [](const std::string& p, std::vector<uint8_t> j) {
         // Stuffed 0xFF bytes: a run of one-bits, which no Huffman code uses.
         const size_t middle = ScanMiddle(j);
         for (size_t i = 0; i < 32; i += 2) {
             j[middle + i] = 0xFF;
             j[middle + i + 1] = 0x00;
         }
         ASSERT_TRUE(WriteBytesToFile(p, j));
     },
     "warning", false},
    {"MarkerInsideScan",
     [](const std::string& p, std::vector<uint8_t> j) {
         const size_t middle = ScanMiddle(j);
         j[middle] = 0xFF;
         j[middle + 1] = 0xD3; // a restart marker in a file without restart intervals
         ASSERT_TRUE(WriteBytesToFile(p, j));
     },
     "warning", false},
    {"LargerThanFileLimit",
     [](const std::string& p, std::vector<uint8_t> j) {
         // Sparse: a valid JPEG followed by a hole up to one byte over the limit.
         ASSERT_TRUE(WriteBytesToFile(p, j));
         ASSERT_EQ(::truncate(p.c_str(), off_t(MaxJpegFileBytes) + 1), 0);
     },
     "larger than a JPEG file may be", true},
};

void PrintTo(const TBadCase& c, std::ostream* os) {
    *os << c.Name;
}

class DecodeBadFile : public JpegDecoderTest, public ::testing::WithParamInterface<TBadCase> {};

TEST_P(DecodeBadFile, FailsWithAReason) {
    const std::vector<uint8_t> valid = MustWrite(MakePattern(64, 48, 3, 3));
    {
        TDecodedImage check;
        ASSERT_FALSE(DecodeJpegMemory(valid.data(), valid.size(), check));
    }
    const std::string path = Dir.File("bad.jpg");
    GetParam().Make(path, valid);
    if (HasFatalFailure()) return;

    TDecodedImage image;
    image.Width = 7;
    image.Height = 7;
    image.Pixels.assign(10, 0xAB);
    std::string error;
    const std::optional<ModelFileError> result = DecodeJpegFile(path, image);
    ASSERT_TRUE(result);
    error = result->Reason;
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find(GetParam().ReasonMentions), std::string::npos) << error;
    EXPECT_EQ(image.Width, 0);
    EXPECT_EQ(image.Height, 0);
    EXPECT_TRUE(image.Pixels.empty());
    // Without an error string the failure is the same.
    EXPECT_TRUE(DecodeJpegFile(path, image));
}

// A fault the header shows fails the header read with the decoder's own
// error; a fault in the scans is not seen, and the header gives the size.
TEST_P(DecodeBadFile, TheHeaderReadFailsAlikeWhereTheHeaderShowsTheFault) {
    const std::vector<uint8_t> valid = MustWrite(MakePattern(64, 48, 3, 3));
    const std::string path = Dir.File("bad.jpg");
    GetParam().Make(path, valid);
    if (HasFatalFailure()) return;

    TJpegHeader header{5, 5};
    const std::optional<ModelFileError> headerError = ReadJpegFileHeader(path, header);
    TDecodedImage image;
    const std::optional<ModelFileError> decodeError = DecodeJpegFile(path, image);
    ASSERT_TRUE(decodeError);
    if (GetParam().HeaderShows) {
        ASSERT_TRUE(headerError);
        EXPECT_EQ(headerError->Describe(), decodeError->Describe());
        EXPECT_EQ(header.Width, 0);
        EXPECT_EQ(header.Height, 0);
    } else {
        EXPECT_FALSE(headerError) << headerError->Describe();
        EXPECT_EQ(header.Width, 64);
        EXPECT_EQ(header.Height, 48);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, DecodeBadFile, ::testing::ValuesIn(BadCases),
                         [](const ::testing::TestParamInfo<TBadCase>& info) {
                             return info.param.Name;
                         });

} // namespace
