// The binary model format: golden bytes of the writer, the reader's round
// trip, and the reader's refusal of anything that is not exactly the layout.
#include "BinaryModelReader.h"
#include "BinaryModelWriter.h"
#include "SDK_Shared.h"
#include "TextModelImport.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Parses the text into the given model and returns that same model. The message after EXPECT_FALSE
// is only built when the expectation fails, so error->Describe() is reached only when an error
// exists.
TModel& Imported(TModel& model, const std::string& text) {
    const std::optional<ModelFileError> error = ParseTextModel(model, text);
    EXPECT_FALSE(error) << error->Describe();
    return model;
}

// One mesh "box": 3 vertices, 1 face, 3 texture coordinates, 2 frames.
const char* const BoxText = "1\n2\nbox\n3\n1\n3\n"
                            "0 0 0\n1 0 0\n0 1 0\n"
                            "0 1 2\n"
                            "0 0\n1 0\n0 1\n"
                            "0 1 2\n"
                            "0 0 0\n0 0 0 1\n"
                            "5 0 0\n0 0 0 1\n";

// Writes each byte as two upper-case hex digits and a space, so a failed comparison shows readable
// byte dumps. The buffer of 4 holds the three characters plus the terminating NUL.
std::string Hex(const Bytes& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        out += b;
    }
    return out;
}

// Reads the whole file as raw bytes, with no newline translation. The result is empty if the file
// cannot be opened.
Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Wraps the bytes without copying them, so the view is only usable while the vector lives.
std::string_view View(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

// The box model gives 165 bytes: a 17-byte header (4 magic, 1 key, three 32-bit counts), 8 name
// bytes, 12 count bytes, 36 vertex bytes, 6 face bytes, 24 texture coordinate bytes, 6 texture
// face bytes and two 28-byte frames. The listed name keys each exceed the one before by 37 modulo
// 256, starting after the key byte 10.
TEST(BinaryWriter, GoldenBytesOfTheOneMeshModel) {
    TModel model;
    Imported(model, BoxText);
    // clang-format off
    const Bytes expected = {
        'P', 'M', 'F', '1', 0x0A,                                               // magic, key byte 10
        0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // 1 mesh, 2 frames, 0 anims
        // "box     " XOR the keys 47, 84, 121, 158, 195, 232, 13, 50
        0x4D, 0x3B, 0x01, 0xBE, 0xE3, 0xC8, 0x2D, 0x12,
        0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, // counts 3, 1, 3
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // (0, 0, 0)
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // (1, 0, 0)
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00, // (0, 1, 0)
        0x01, 0x00, 0x00, 0x00, 0x02, 0x00,                                     // face stored as (1, 0, 2)
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                         // (0, 0)
        0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00,                         // (1, 0)
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,                         // (0, 1)
        0x00, 0x00, 0x01, 0x00, 0x02, 0x00,                                     // texture face (0, 1, 2)
        // frame 0: position (0, 0, 0), rotation (0, 0, 0, 1)
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,
        // frame 1: position (5, 0, 0), rotation (0, 0, 0, 1)
        0x00, 0x00, 0xA0, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,
    };
    // clang-format on
    ASSERT_EQ(expected.size(), 165u);
    const Bytes written = EncodeBinaryModel(model, 10);
    EXPECT_EQ(Hex(written), Hex(expected));
    // The size computed without encoding must agree with the length of the encoded bytes.
    EXPECT_EQ(BinaryModelSize(model), 165u);
    // NameKey is global state the writer leaves behind: after this encode it holds the key applied
    // to the eighth name byte.
    EXPECT_EQ(NameKey, 50); // the key stops at the last one used
}

// After Clear, the header still writes frame count 2 from the imported box, while the mesh and
// anim counts are 0. The 17 bytes are magic, the key byte 200, and then counts 0, 2 and 0.
TEST(BinaryWriter, AnEmptyModelKeepsTheLastFrameCount) {
    TModel model;
    Imported(model, BoxText);
    model.Clear(); // what New does
    const Bytes written = EncodeBinaryModel(model, 200);
    const Bytes expected = {'P', 'M', 'F', '1', 200, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Hex(written), Hex(expected));
}

TEST(BinaryWriter, TheKeyRunsOnAcrossMeshesAndOnlyAsciiLettersAreLowered) {
    // The second name holds upper-case letters, a digit, '_', '[', '@' and
    // bytes above 127; only 'A' to 'Z' change before scrambling.
    const std::string text = "2\n0\nFirst\n0\n0\n0\nAZ_9[@\xC0\xE9\n0\n0\n0\n";
    TModel model;
    Imported(model, text);
    const Bytes written = EncodeBinaryModel(model, 10);
    // The header is 17 bytes, and each mesh with all counts zero is 20 bytes: an 8-byte name plus
    // three 4-byte counts. So the second name starts at 37.
    ASSERT_EQ(written.size(), 17u + 20u + 20u);
    // Second name at 17 + 20, scrambled with keys 9 to 16 of the file:
    // 87, 124, 161, 198, 235, 16, 53, 90.
    const Bytes name(written.begin() + 37, written.begin() + 45);
    const Bytes expected = {'a' ^ 87,  'z' ^ 124, '_' ^ 161, '9' ^ 198,
                            '[' ^ 235, '@' ^ 16,  0xC0 ^ 53, 0xE9 ^ 90};
    EXPECT_EQ(Hex(name), Hex(expected));
    // First name "First   " with keys 1 to 8.
    const uint8_t keys[8] = {47, 84, 121, 158, 195, 232, 13, 50};
    const char* first = "first   ";
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(written[17 + k], uint8_t(first[k] ^ keys[k])) << k;
}

// Over 20000 draws, both ends of the range must actually appear, not merely bound the values.
TEST(BinaryWriter, NewKeysStayWithinTheirRange) {
    int lowest = 255, highest = 0;
    for (int i = 0; i < 20000; ++i) {
        const int key = NewNameKey();
        lowest = std::min(lowest, key);
        highest = std::max(highest, key);
    }
    EXPECT_EQ(lowest, MinNameKey);
    EXPECT_EQ(highest, MaxNameKey);
    // The characters just outside 'A' to 'Z' and 'a' to 'z' ('@', '[', '`', '{') must come through
    // unchanged.
    EXPECT_EQ(LowerCaseAscii("AbZ@[`{"), "abz@[`{");
}

namespace {

// A consistent model of random content: `meshes` meshes with varied counts.
void RandomModel(TModel& model, int meshes, int frames, uint32_t seed) {
    // A fixed seed makes each generated model the same in every run.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
    model.Clear();
    model.MeshCount = meshes;
    model.FrameCount = frames;
    model.AnimLength = frames * 50;
    model.Meshes.resize(meshes);
    for (int m = 0; m < meshes; ++m) {
        TMesh& mesh = model.Meshes[m];
        mesh.Name = "Mesh_" + std::to_string(m) + "___";
        // Names are cut or padded to exactly 8 characters to match the 8-byte name field.
        mesh.Name.resize(8);
        // Vertex and texture coordinate counts start at 1, so the modulo in index never divides by
        // zero. Face counts may be 0.
        mesh.VertexCount = 1 + int(random() % 200);
        mesh.FaceCount = int(random() % 300);
        mesh.TexCoordCount = 1 + int(random() % 100);
        for (int v = 0; v < mesh.VertexCount; ++v)
            mesh.Vertices.push_back({coordinate(random), coordinate(random), coordinate(random)});
        for (int t = 0; t < mesh.TexCoordCount; ++t)
            mesh.TexCoords.push_back({coordinate(random), coordinate(random)});
        const auto index = [&](int count) { return uint16_t(random() % uint32_t(count)); };
        for (int f = 0; f < mesh.FaceCount; ++f) {
            mesh.Faces.push_back(
                {index(mesh.VertexCount), index(mesh.VertexCount), index(mesh.VertexCount)});
            mesh.TexFaces.push_back(
                {index(mesh.TexCoordCount), index(mesh.TexCoordCount), index(mesh.TexCoordCount)});
        }
        for (int f = 0; f < frames; ++f)
            mesh.Frames.push_back({{coordinate(random), 0, 1}, {0, 0, coordinate(random), 1}});
        // Normals are filled here on purpose, so the round trip can show they are not written (see
        // ExpectSameModel).
        mesh.ComputeNormals();
    }
    model.Loaded = true;
}

// Compares raw bytes, so floats must match bit for bit, which is stricter than ==. The empty check
// keeps memcmp away from the data pointer of an empty vector.
template <typename T> bool SameArray(const std::vector<T>& x, const std::vector<T>& y) {
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(T)) == 0);
}

// The first model is the original and the second the one read back. Its names are compared against
// the lower-cased originals, because the writer lowers ASCII letters.
void ExpectSameModel(const TModel& a, const TModel& b) {
    ASSERT_EQ(a.MeshCount, b.MeshCount);
    EXPECT_EQ(a.FrameCount, b.FrameCount);
    EXPECT_EQ(a.AnimLength, b.AnimLength);
    for (int m = 0; m < a.MeshCount; ++m) {
        const TMesh &x = a.Meshes[m], &y = b.Meshes[m];
        EXPECT_EQ(LowerCaseAscii(x.Name), y.Name);
        ASSERT_EQ(x.VertexCount, y.VertexCount);
        ASSERT_EQ(x.FaceCount, y.FaceCount);
        ASSERT_EQ(x.TexCoordCount, y.TexCoordCount);
        EXPECT_TRUE(SameArray(x.Vertices, y.Vertices));
        EXPECT_TRUE(SameArray(x.Faces, y.Faces));
        EXPECT_TRUE(SameArray(x.TexCoords, y.TexCoords));
        EXPECT_TRUE(SameArray(x.TexFaces, y.TexFaces));
        EXPECT_TRUE(SameArray(x.Frames, y.Frames));
        EXPECT_TRUE(y.Normals.empty()); // never stored: left to the first draw
    }
}

} // namespace

TEST(BinaryReader, RoundTripsGeneratedModels) {
    for (uint32_t seed = 1; seed <= 5; ++seed) {
        TModel model;
        // For seeds 1 to 5 this builds 1 to 5 meshes with 7, 14, 0, 7 and 14 frames. The key bytes
        // are 50, 90, 130, 170 and 210.
        RandomModel(model, int(seed), int(seed % 3) * 7, seed);
        const Bytes bytes = EncodeBinaryModel(model, uint8_t(10 + seed * 40));
        ASSERT_EQ(bytes.size(), BinaryModelSize(model));
        TModel back;
        BinaryModelFacts facts;
        const std::optional<ModelFileError> error =
            ParseBinaryModel(back, View(bytes), "m.pmf", &facts);
        ASSERT_FALSE(error) << error->Describe();
        EXPECT_TRUE(back.Loaded);
        EXPECT_EQ(facts.KeyByte, uint8_t(10 + seed * 40));
        EXPECT_EQ(facts.FileSize, bytes.size());
        ExpectSameModel(model, back);
        // Saving what was read gives the same bytes again.
        EXPECT_EQ(EncodeBinaryModel(back, uint8_t(10 + seed * 40)), bytes);
    }
}

// Each anim entry takes 28 bytes and is stored after the mesh data. The Reserved bytes are filled
// with a pattern, so any byte lost or moved would show up in the memcmp.
TEST(BinaryReader, KeepsTheAnimEntries) {
    TModel model;
    Imported(model, BoxText);
    TModelAnim anim{};
    for (int i = 0; i < 20; ++i)
        anim.Reserved[i] = uint8_t(i * 7);
    anim.StartFrame = 0;
    anim.EndFrame = 1;
    model.Anims = {anim, anim};
    const Bytes bytes = EncodeBinaryModel(model, 99);
    EXPECT_EQ(bytes.size(), 165u + 56u);
    TModel back;
    ASSERT_FALSE(ParseBinaryModel(back, View(bytes)));
    ASSERT_EQ(back.Anims.size(), 2u);
    EXPECT_EQ(0, std::memcmp(&back.Anims[1], &anim, sizeof anim));
}

TEST(BinaryReader, RefusesEveryTruncationAndTrailingBytes) {
    TModel model;
    RandomModel(model, 2, 2, 42);
    const Bytes bytes = EncodeBinaryModel(model, 77);
    // Every proper prefix, including the empty one, must fail. It must also leave the target model
    // unloaded with no meshes.
    for (size_t size = 0; size < bytes.size(); ++size) {
        TModel back;
        const std::optional<ModelFileError> error = ParseBinaryModel(
            back, std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
        ASSERT_TRUE(error) << "prefix of " << size << " bytes";
        EXPECT_FALSE(back.Loaded);
        EXPECT_EQ(back.MeshCount, 0);
    }
    Bytes longer = bytes;
    longer.push_back(0);
    TModel back;
    const std::optional<ModelFileError> error = ParseBinaryModel(back, View(longer), "x.pmf");
    ASSERT_TRUE(error);
    // Errors are described as "path, byte offset: reason". The offset of the extra byte equals the
    // length of the valid file.
    EXPECT_EQ(error->Describe(), "x.pmf, byte " + std::to_string(bytes.size()) +
                                     ": 1 bytes follow the end of the model");
}

// Offsets in the box file: counts at 5, 9 and 13, mesh counts at 25, 29 and 33, the face at 73 and
// the texture face at 103. Mesh 0's arrays take 128 bytes, exactly what remains after offset 37.
// With 4 vertices they need 140. With face count 0x7FFFFFFF they need 116 + 12 * 2147483647 =
// 25769803880, which shows the sum is computed in 64 bits. The array errors report the offset of
// the counts, 25.
TEST(BinaryReader, RefusesCorruptHeadersAndCountsWithTheirOffset) {
    TModel model;
    Imported(model, BoxText);
    const Bytes good = EncodeBinaryModel(model, 10);
    // Returns a copy of the good file with the patch bytes written over it, starting at offset.
    const auto with = [&](size_t offset, std::initializer_list<uint8_t> patch) {
        Bytes b = good;
        std::copy(patch.begin(), patch.end(), b.begin() + offset);
        return b;
    };
    struct Case {
        Bytes bytes;
        int64_t offset;
        std::string reason;
    } cases[] = {
        {with(0, {'p'}), 0, "not a binary model file (no PMF1 magic)"},
        {with(3, {'2'}), 0, "not a binary model file (no PMF1 magic)"},
        {with(5, {0xFF, 0xFF, 0xFF, 0xFF}), 5, "mesh count -1 is negative"},
        {with(5, {0x02}), 5, "mesh count 2 with 2 frames needs more bytes than the file has"},
        {with(9, {0x00, 0x00, 0x00, 0x80}), 9, "frame count -2147483648 is negative"},
        {with(9, {0x29, 0x5C, 0x8F, 0x02}), 9,
         "frame count 42949673 is too large (at most 42949672)"},
        {with(13, {0x01}), 165,
         "the file ends inside the animation entries (28 bytes needed, 0 left)"},
        {with(25, {0x04}), 25,
         "the arrays of mesh 0 (140 bytes) pass the end of the file (128 bytes left)"},
        {with(29, {0xFF, 0xFF, 0xFF, 0x7F}), 25,
         "the arrays of mesh 0 (25769803880 bytes) pass the end of the file (128 bytes left)"},
        {with(33, {0xFE, 0xFF, 0xFF, 0xFF}), 33, "texture coordinate count -2 is negative"},
        {with(73, {0x03}), 73,
         "face 0 of mesh 'box\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7' uses vertex 3 of 3"},
        {with(103, {0x09, 0x00}), 103,
         "texture face 0 of mesh 'box\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7\xC2\xB7' uses texture "
         "coordinate 9 of 3"},
    };
    // Each refusal must leave the target model untouched: not loaded and with no meshes.
    for (const Case& c : cases) {
        TModel back;
        const std::optional<ModelFileError> error = ParseBinaryModel(back, View(c.bytes));
        ASSERT_TRUE(error) << c.reason;
        EXPECT_EQ(error->Offset, c.offset) << c.reason;
        EXPECT_EQ(error->Reason, c.reason);
        EXPECT_FALSE(back.Loaded);
        EXPECT_TRUE(back.Meshes.empty());
    }
    // The key byte only changes the names read back.
    TModel back;
    // A different key byte still parses, since names are not validated. They just decode to other
    // bytes.
    ASSERT_FALSE(ParseBinaryModel(back, View(with(4, {0x0B}))));
    EXPECT_NE(back.Meshes[0].Name, "box     ");
}

// scratch_ is declared before dir_, so it is built first. dir_ then reads its path, and swapping
// the two declarations would read an unconstructed object.
class BinaryFiles : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()) << "no scratch folder"; }
    TScratchDir scratch_{::testing::TempDir(), "pmf"};
    fs::path dir_ = scratch_.Path();
};

TEST_F(BinaryFiles, SaveAndReadBackThroughTheFileSystem) {
    TModel model;
    Imported(model, BoxText);
    const std::string path = (dir_ / "box.pmf").string();
    // SaveModelFile returns an optional error, which is empty on success. It picks the key byte
    // itself, so the byte is checked against the range only.
    ASSERT_FALSE(SaveModelFile(model, path));
    const Bytes bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 165u);
    EXPECT_GE(bytes[4], MinNameKey);
    // Apart from the key and the names, two saves are the same.
    Bytes again = EncodeBinaryModel(model, bytes[4]);
    EXPECT_EQ(again, bytes);

    TModel back;
    ASSERT_FALSE(ReadBinaryModelFile(back, path, nullptr));
    EXPECT_EQ(back.Meshes[0].Name, "box     ");
    EXPECT_EQ(back.PolyCount(), 1);
}

// SaveModel works on the global Model and sets the globals ModelSaved and LastSaveError. Model is
// reset to nullptr at the end, so it does not keep pointing at this local model after the test.
TEST_F(BinaryFiles, TheEditorsSaveMarksTheModelSavedOnlyWhenItWorked) {
    TModel model;
    Imported(model, BoxText);
    Model = &model;
    ModelSaved = false;
    // The folder does not exist, so creating the temporary file fails and ModelSaved must stay
    // false.
    EXPECT_FALSE(SaveModel((dir_ / "missing-folder" / "x.pmf").string()));
    EXPECT_FALSE(ModelSaved);
    EXPECT_NE(LastSaveError.Reason.find("cannot create a temporary file"), std::string::npos)
        << LastSaveError.Reason;
    EXPECT_TRUE(SaveModel((dir_ / "x.pmf").string()));
    EXPECT_TRUE(ModelSaved);
    Model = nullptr;
}

TEST_F(BinaryFiles, RefusesInconsistentModels) {
    TModel model;
    Imported(model, BoxText);
    // Dropping a vertex leaves VertexCount at 3 while only 2 are held. The save must refuse this
    // before any file appears.
    model.Meshes[0].Vertices.pop_back();
    const std::optional<ModelFileError> error = SaveModelFile(model, (dir_ / "x.pmf").string());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Reason, "the arrays of mesh 0 do not match its counts");
    EXPECT_FALSE(fs::exists(dir_ / "x.pmf"));
}

namespace {

// Imports the text and returns the content-derived name key of the result.
uint8_t ContentKeyOf(const std::string& text) {
    TModel model;
    Imported(model, text);
    return ContentNameKey(model);
}

// Replaces only the first occurrence. A missing pattern is reported as a test failure.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

} // namespace

// The content key is part of what a build cache relies on: the same model
// gives the same key in every run, on every machine, with every version that
// writes these values.
TEST(ContentKey, GoldenKeysOfSmallModels) {
    // Names are lowered before hashing, so "BOX" keys like "box". The two empty models differ only
    // in frame count, which shows the header counts feed the key.
    struct Case {
        const char* What;
        std::string Text;
        int Key;
    } cases[] = {
        {"the box", BoxText, 135},
        {"the box named in capitals", Replaced(BoxText, "box", "BOX"), 135},
        {"an empty model", "0\n0\n", 129},
        {"an empty model of 3 frames", "0\n3\n", 45},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(ContentKeyOf(c.Text)), c.Key) << c.What;
}

// Every part of the file but the key byte moves the key (for these small
// changes of the box: 245 keys leave room for a coincidence elsewhere).
TEST(ContentKey, EveryPartOfTheFileCounts) {
    const int box = ContentKeyOf(BoxText);
    struct Case {
        const char* What;
        std::string Text;
    } cases[] = {
        {"the name", Replaced(BoxText, "box", "bin")},
        {"a vertex", Replaced(BoxText, "1 0 0\n", "1 0 1\n")},
        {"a face", Replaced(BoxText, "0 1 2\n0 0", "0 2 1\n0 0")},
        {"a texture coordinate", Replaced(BoxText, "0 0\n1 0\n", "0 0\n1 1\n")},
        {"a texture face", Replaced(BoxText, "0 1\n0 1 2\n", "0 1\n0 2 1\n")},
        {"a frame's position", Replaced(BoxText, "5 0 0\n", "5 0 1\n")},
        {"a frame's rotation", Replaced(BoxText, "5 0 0\n0 0 0 1\n", "5 0 0\n0 0 1 0\n")},
    };
    for (const Case& c : cases)
        EXPECT_NE(int(ContentKeyOf(c.Text)), box) << c.What;
}

TEST(ContentKey, KeysSpreadOverTheWholeRange) {
    std::set<int> keys;
    for (uint32_t seed = 1; seed <= 1500; ++seed) {
        TModel model;
        RandomModel(model, 1, int(seed % 3), seed);
        // Zeroing the counts and clearing the matching arrays together keeps the model consistent.
        // Only texture coordinates and frames remain to vary the key.
        model.Meshes[0].VertexCount = model.Meshes[0].FaceCount = 0; // small and quick
        model.Meshes[0].Vertices.clear();
        model.Meshes[0].Faces.clear();
        model.Meshes[0].TexFaces.clear();
        const int key = ContentNameKey(model);
        ASSERT_GE(key, MinNameKey);
        ASSERT_LE(key, MaxNameKey);
        keys.insert(key);
    }
    EXPECT_EQ(*keys.begin(), MinNameKey);
    EXPECT_EQ(*keys.rbegin(), MaxNameKey);
    // Across 1500 models, more than 235 distinct keys must appear, and both ends of the range must
    // be hit.
    EXPECT_GT(keys.size(), 235u);
}

TEST(ContentKey, AnInconsistentModelIsNotRead) {
    TModel model;
    Imported(model, BoxText);
    // A count larger than the array it describes makes ContentNameKey return MinNameKey instead of
    // reading past the held vertices.
    model.Meshes[0].VertexCount = 300; // beyond the 3 vertices held
    EXPECT_EQ(int(ContentNameKey(model)), MinNameKey);
}

TEST_F(BinaryFiles, ASaveWithAGivenKeyWritesThatKeysEncoding) {
    TModel model;
    Imported(model, BoxText);
    // Both bounds and a middle value are tried. With a key given, the file on disk must equal
    // EncodeBinaryModel's output for that key.
    for (const int key : {MinNameKey, 137, MaxNameKey}) {
        const fs::path path = dir_ / ("key" + std::to_string(key) + ".pmf");
        ASSERT_FALSE(SaveModelFile(model, path.string(), uint8_t(key)));
        EXPECT_EQ(Hex(ReadFile(path)), Hex(EncodeBinaryModel(model, uint8_t(key)))) << key;
    }
}
