// The OBJ road: our own reader (ObjSceneReader) against the scene library's
// OBJ reader. A table of OBJ scenes is read both ways into the library's
// in-memory scene and compared corner by corner (every field the mapping
// reads, floats by their bits), and converted both ways into models
// compared bit for bit with their warnings and textures. What our reader
// leaves to the library, and what fails, each has a test of its own.
#include "ModelBudget.h"
#include "ObjSceneReader.h"
#include "SceneImport.h"

#include "jpeg_writer.h"
#include "model_compare.h"
#include "scene_roads.h"
#include "scratch_dir.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Formats the raw IEEE-754 bits of a float as eight hex digits, so two values compare equal only
// when every bit matches; 0.0f and -0.0f then differ, and 1.0f gives "3f800000".
std::string Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    char text[16];
    std::snprintf(text, sizeof text, "%08x", bits);
    return text;
}

// What the mapping reads of a scene, as text: the node tree (names, mesh
// indices), each mesh's name, material, whether it has texture
// coordinates, its faces corner by corner as the bits of position and
// texture coordinate, and the number of distinct corners (what joining by
// exact bits leaves); each material's name, diffuse colour and texture.
std::string SceneText(const aiScene& scene) {
    // Walks the node tree depth first with an explicit stack, writing each node before its
    // children and indenting it by one space per level of depth.
    std::ostringstream out;
    std::vector<std::pair<const aiNode*, int>> stack{{scene.mRootNode, 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        out << std::string(size_t(depth), ' ') << "node '" << node->mName.C_Str() << "' meshes";
        for (unsigned i = 0; i < node->mNumMeshes; ++i)
            out << ' ' << node->mMeshes[i];
        out << '\n';
        // Children are pushed last first, so the first child is popped first and the text keeps
        // the scene's own child order.
        for (unsigned i = node->mNumChildren; i-- > 0;)
            stack.push_back({node->mChildren[i], depth + 1});
    }
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        const aiMesh& mesh = *scene.mMeshes[m];
        // Only the first texture coordinate channel is read; a null pointer means the mesh has no
        // texture coordinates, and only then is "textured" left off.
        const aiVector3D* uv = mesh.mTextureCoords[0];
        out << "mesh " << m << " '" << mesh.mName.C_Str() << "' material " << mesh.mMaterialIndex
            << (uv ? " textured" : "") << '\n';
        std::vector<std::string> distinct;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            out << " face";
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                const unsigned v = face.mIndices[k];
                // An index past the vertex array is written as a marker instead of being read, so
                // a broken scene shows up as a differing text rather than a read past the array.
                if (v >= mesh.mNumVertices) {
                    out << " out-of-range";
                    continue;
                }
                // A corner is keyed by the bits of its position and, when present, its texture
                // coordinate; two corners share a key only if all these bits are equal.
                std::string corner = Bits(mesh.mVertices[v].x) + ',' + Bits(mesh.mVertices[v].y) +
                                     ',' + Bits(mesh.mVertices[v].z);
                if (uv) corner += '/' + Bits(uv[v].x) + ',' + Bits(uv[v].y);
                out << ' ' << corner;
                // Linear search keeps the first occurrence of each key; a quad split into
                // triangles 1 2 3 and 1 3 4 lists six corners but four distinct ones.
                if (std::find(distinct.begin(), distinct.end(), corner) == distinct.end())
                    distinct.push_back(corner);
            }
            out << '\n';
        }
        out << " distinct corners " << distinct.size() << '\n';
    }
    for (unsigned i = 0; i < scene.mNumMaterials; ++i) {
        const aiMaterial& material = *scene.mMaterials[i];
        aiColor4D diffuse;
        aiString texture;
        out << "material '" << material.GetName().C_Str() << "'";
        // The diffuse colour is written only when the material has one, so a material without Kd
        // shows just its name; alpha is not compared.
        if (material.Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == aiReturn_SUCCESS)
            out << " diffuse " << Bits(diffuse.r) << ',' << Bits(diffuse.g) << ','
                << Bits(diffuse.b);
        // The texture path is written only when a diffuse texture is counted and its path is
        // fetched successfully.
        if (material.GetTextureCount(aiTextureType_DIFFUSE) > 0 &&
            material.GetTexture(aiTextureType_DIFFUSE, 0, &texture) == aiReturn_SUCCESS)
            out << " texture '" << texture.C_Str() << "'";
        // A base colour texture is only flagged as present; its path is not part of the
        // comparison.
        if (material.GetTextureCount(aiTextureType_BASE_COLOR) > 0) out << " base colour texture";
        out << '\n';
    }
    return out.str();
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string, since the
// stream has nothing to give.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Our reader over a file, its material libraries read from the real file
// system (as the library's default one does).
ObjReadOutcome ReadOurs(const std::string& path) {
    // The whole file is held in memory and the reader pulls ranges of it through the callback
    // below.
    const std::string bytes = ReadAll(path);
    ObjSceneFiles files;
    // Only regular files count as existing, so a directory named by mtllib is treated as absent.
    files.Exists = [](const std::string& name) {
        struct stat info;
        return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    };
    // Returns 0 when the name is absent and 1 after filling out with the file's contents; it
    // reuses the Exists test set just above.
    files.Read = [&](const std::string& name, std::string& out) {
        if (!files.Exists(name)) return 0;
        out = ReadAll(name);
        return 1;
    };
    return ReadObjScene(
        path, bytes.size(),
        [&](uint64_t offset, size_t length, char* into) -> size_t {
            // Copies at most what remains after offset; with 100 bytes, offset 90 and length 16 it
            // copies 10 and returns 10.
            const size_t n = std::min<uint64_t>(length, bytes.size() - offset);
            std::memcpy(into, bytes.data() + offset, n);
            return n;
        },
        files);
}

// The library's reader with the import's steps for OBJ (no joining).
std::string LibrarySceneText(const std::string& path, std::string& error) {
    // Triangulate splits polygons and ValidateDataStructure checks the result; without a joining
    // step each face corner keeps its own vertex, which is what SceneText's distinct count is
    // compared against.
    Assimp::Importer importer;
    const aiScene* scene =
        importer.ReadFile(path, aiProcess_Triangulate | aiProcess_ValidateDataStructure);
    // On failure the error text is returned through error and the scene text is empty, so callers
    // test error rather than the text.
    if (!scene) {
        error = importer.GetErrorString();
        return {};
    }
    return SceneText(*scene);
}

// Builds a small three-channel gradient image as JPEG bytes; the red value x*40 wraps modulo 256,
// so x 7 gives 280, stored as 24.
std::string Jpeg(int width, int height) {
    TTestImage image(width, height, 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.Set(x, y, uint8_t(x * 40), uint8_t(y * 40), 128);
    std::vector<uint8_t> bytes;
    // A failed encode is recorded as a test failure, but whatever bytes were produced are still
    // returned.
    EXPECT_TRUE(WriteJpegToMemory(image, {}, bytes));
    return std::string(bytes.begin(), bytes.end());
}

// A scene like the benchmark's, small: a library written the way the scene
// library's own exporter writes one, groups of the same name one after
// another, every corner with all three indices.
std::string BenchmarkLike() {
    // Twelve positions, twelve texture coordinates and twelve normals, then three groups of two
    // triangles; std::to_string prints six decimals, so position 0 is "-2.000000 0.000000
    // 0.000000" and position 3 has y (21 % 5) * 1.25 = "1.250000".
    std::string text = "# File produced by an exporter\n\nmtllib bench.mtl\n\n# 12 positions\n";
    for (int i = 0; i < 12; ++i)
        text += "v " + std::to_string(i * 0.37 - 2) + " " + std::to_string((i * 7) % 5 * 1.25) +
                " " + std::to_string(i / 4) + "\n";
    text += "\n";
    for (int i = 0; i < 12; ++i)
        text += "vt " + std::to_string((i % 4) * 0.25) + " " + std::to_string((i / 4) * 0.5) + "\n";
    for (int i = 0; i < 12; ++i)
        text += "vn 0 0 1\n";
    for (int g = 0; g < 3; ++g) {
        // Groups 0 and 1 share the name mesh_000 and follow one another; group 2 is mesh_001 and
        // uses $Material_1.
        const std::string name = g < 2 ? "mesh_000" : "mesh_001";
        text += "\n# Mesh '" + name + "' with 2 faces\ng " + name + "\nusemtl " +
                (g == 2 ? "$Material_1" : "plain") + "\n";
        // Each group uses four fresh positions from base b; group 1 has b 5 and faces 5 6 7 and 5
        // 7 8, every corner written as i/i/i.
        const int b = g * 4 + 1;
        text += "f  " + std::to_string(b) + "/" + std::to_string(b) + "/" + std::to_string(b) +
                " " + std::to_string(b + 1) + "/" + std::to_string(b + 1) + "/" +
                std::to_string(b + 1) + " " + std::to_string(b + 2) + "/" + std::to_string(b + 2) +
                "/" + std::to_string(b + 2) + "\n";
        text += "f  " + std::to_string(b) + "/" + std::to_string(b) + "/" + std::to_string(b) +
                " " + std::to_string(b + 2) + "/" + std::to_string(b + 2) + "/" +
                std::to_string(b + 2) + " " + std::to_string(b + 3) + "/" + std::to_string(b + 3) +
                "/" + std::to_string(b + 3) + "\n";
    }
    return text;
}

// Two materials, both white and with no texture; their names match the usemtl lines written by
// BenchmarkLike.
const char* const BenchMtl =
    "# File produced by an exporter\n\nnewmtl plain\nKd 1 1 1\nKe 0 0 0\n"
    "d 1\nillum 1\n\nnewmtl $Material_1\nKd 1 1 1\nKe 0 0 0\nd 1\nillum 1\n";

// Polygons of 5 to 9 corners on a small grid of whole numbers: convex,
// concave, crossing themselves, with repeated corners, some where the
// library's triangulation finds no ear and gives up.
std::string GridPolygons() {
    // A linear congruential generator with a fixed seed, so the polygons are the same on every
    // run; next(n) takes the bits above bit 16 modulo n.
    std::string text;
    uint32_t state = 12345;
    auto next = [&](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    int made = 0;
    // Two hundred faces; every corner gets a fresh vertex numbered in order, so indices never
    // repeat and repeated corners come only from equal coordinates on the 4 by 4 grid.
    for (int f = 0; f < 200; ++f) {
        // Picks a corner count from 5 to 9.
        const uint32_t n = 5 + next(5);
        std::string face = "f";
        for (uint32_t i = 0; i < n; ++i) {
            text += "v " + std::to_string(next(4)) + " " + std::to_string(next(4)) + " " +
                    std::to_string(next(3) == 0 ? 1 : 0) + "\n";
            (face += ' ') += std::to_string(++made);
        }
        text += face + "\n";
    }
    return text;
}

// One table entry: Name is both the label in traces and the file name written to the scratch
// folder, and Text is the OBJ content.
struct TObjCase {
    const char* Name;
    std::string Text;
};

// The table: every case our reader reads itself (checked), each giving the
// library's scene.
std::vector<TObjCase> Cases() {
    // Cases cover repeated object and group names, usemtl with unknown, empty and trailing-space
    // names, usemtl before mtllib, a library and texture path whose case differs from the files on
    // disk, faces with and without texture indices, negative and forward references, polygons of
    // up to nine corners, CRLF lines, comments and ignored statements, unusual number forms, lines
    // and points, and empty groups; the material cases rely on the libraries SetUp writes.
    return {
        {"objects.obj", "o Body\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\n"
                        "g wheel\nf 2 4 3\ng rim\nf 1 3 4\ng wheel\nf 1 2 4\n"
                        "o Body\nf 3 2 1\no Lid\ng rim\nf 4 3 2\n"},
        {"no-object.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"materials.obj",
         "mtllib mats.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\n"
         "vt 0 1\nvt 1 1\no A\nusemtl red\nf 1/1 2/2 3/3\nusemtl wood\n"
         "f 2/2 4/4 3/3\nusemtl red\nf 1/1 3/3 4/4\nusemtl unknown\n"
         "f 4/4 3/3 1/1\no B\nf 1/1 2/2 4/4\nusemtl\nusemtl wood  \nf 2/2 3/3 1/1\n"},
        {"before-library.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl wood\no A\nf 1 2 3\n"
                               "mtllib mats.mtl\nf 3 2 1\no B\nf 1 3 2\nusemtl red\nf 2 1 3\n"},
        {"case.obj", "mtllib case.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                     "usemtl Upper\nf 1/1 2/2 3/3\n"},
        {"missing-vt.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0.25 0.5\nvt 1 0\nvt 0 1\n"
                           "g a\nf 1/1 2/2 3/3\nf 2 4 3\ng b\nf 1 2 4\ng c\nf 1/3 2/2 4/1\n"
                           "f 2/9 3/1 4/2\n"},
        {"negative.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf -3/-3 -2/-2 -1/-1\n"
                         "v 1 1 0\nvt 1 1\nf -3/-3 -1/-1 -2/-2\nf 1/-4 2/-3 -1/1\n"},
        {"forward.obj", "vt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                        "f 3/3 2/2 1/1\n"},
        {"quads.obj", "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nv 1 0.5 0\nv 3 3 1\nv 0.9 1.1 0.2\n"
                      "f 1 2 3 4\nf 1 2 5 4\nf 5 2 3 4\nf 1 5 3 4\nf 1 2 5 3\nf 6 7 1 2\n"
                      "f 1 1 2 3\nf 4 3 5 7\n"},
        {"polygons.obj",
         "v 0 0 0\nv 2 0 0\nv 3 1 0\nv 2 2 0\nv 0 2 0\nv 1 1 0\nv 1 0.5 0\nv 0 0 1\n"
         "v 0 1 2\nv 0 3 1\nv 0 2 -1\nv 0 1 -0.5\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
         "f 1 2 3 4 5\nf 1 2 3 4 5 6\nf 1 2 4 3 5\nf 1 2 3 4 5 7 6\nf 5 4 3 2 1\n"
         "f 8/1 9/2 10/3 11/4 12/1\nf 12 11 10 9 8\nf 1 1 2 3 3 4\nf 1 3 5 2 4 6 7\n"
         // (Self-crossing: a star and a figure eight, where no ear may be found.)
         "v 0 5 0\nv 4.75 1.55 0\nv 2.94 -4.05 0\nv -2.94 -4.05 0\nv -4.75 1.55 0\n"
         "f 13 15 17 14 16\nf 16 14 17 15 13\nf 1 2 4 5 2 3 4 1\nf 1 4 2 5 3 6\n"},
        {"grid-polygons.obj", GridPolygons()},
        {"crlf.obj", "# made on another system\r\no Plate\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\n"
                     "vt 0 0\r\nvt 1 0\r\nvt 0 1\r\nf 1/1 2/2 3/3\r\ng part \r\nf 3/3 2/2 1/1\r\n"},
        {"comments.obj", "# a comment\nv 0 0 0\n# another: f 9 9 9\nv 1 0 0\n  v 7 7 7\nv 0 1 0\n"
                         "s 1\ns off\nvp 0.5\n\tf 1 2 9\nf 1 2 3\nmg 1 2\nusemtlx a\n"
                         "cylinder 5\nf 3 2 1\n"},
        {"numbers.obj",
         "v 1e3 -2.5E-2 +3.\nv 0.1234567890123456789 -0 1.e2\nv 0.000123456789 3.5e2 1e-45\n"
         "v 0.3 0.7 0.9\nvt 0.1 0.2 0.3\nvt 1e40 -0.000001 0\nvt 2.5 -1.25\n"
         "v 4 8 2 2\nv 1 2 3 0.5 0.5 0.5\n"
         "f 1/1 2/2 3/3\nf 2/2 4/3 5/1\nf 4/3 5/2 6/1\n"
         "g huge\nv 123456789012345678 0 0\nv 0 98765432109876543 0\nv 0 0 1e17\n"
         "f -3 -2 -1\n"},
        {"lines.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 1\nl 1 2 3 4\n"
                      "l 1/1 2/2\np 1 3\nf 1 2 3\nl 2 3\n"},
        {"empty-groups.obj", "g empty\ng\ng a\ng a\no a\ng b\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                             "f 1 2 3\no\nf 1 3 2\nf\n"},
        {"bench.obj", BenchmarkLike()},
    };
}

// Writes the bytes through a temporary stream, replacing any file of that name.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets its own scratch folder; SetUp writes the material libraries and textures that the
// cases' mtllib and map_Kd lines name.
class ObjSceneRoads : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty path means the folder could not be made, and the test stops here before
        // anything is written.
        ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder";
        // mats.mtl defines red, wood with a map_Kd carrying -clamp and -s options plus indented Ks
        // and tab-led Tr lines, and grey with no statements at all.
        WriteFile(scratch_.File("mats.mtl"),
                  "# materials\nnewmtl red\nKd 1 0 0\nKa 0.1 0.1 0.1\nNs 10\nd 1\nillum 2\n"
                  "newmtl wood\nKd 0.5 0.25 0.125\nmap_Kd -clamp on -s 1 1 1 wood.jpg\n"
                  "   Ks 0.5 0.5 0.5\n\tTr 0\nnewmtl grey\n");
        // case.mtl uses CRLF endings and an upper-case MAP_KD whose path differs in case from
        // textures/grain.jpg written below.
        WriteFile(scratch_.File("case.mtl"), "newmtl Upper\r\nKd 0.2 0.4 0.6\r\n"
                                             "MAP_KD Textures/Grain.JPG\r\n");
        WriteFile(scratch_.File("bench.mtl"), BenchMtl);
        WriteFile(scratch_.File("wood.jpg"), Jpeg(8, 4));
        // mkdir returns 0 only when it creates the folder, which must exist before grain.jpg can
        // be written into it.
        ASSERT_EQ(::mkdir(scratch_.File("textures").c_str(), 0755), 0);
        WriteFile(scratch_.File("textures/grain.jpg"), Jpeg(4, 4));
    }

    // Writes a file into the scratch folder and returns its full path for the readers.
    std::string Write(const std::string& name, const std::string& bytes) {
        WriteFile(scratch_.File(name), bytes);
        return scratch_.File(name);
    }

    // Imports name both ways (scene_roads.h).
    void ExpectBothRoadsAlike(const std::string& name) {
        ::ExpectBothRoadsAlike(scratch_.File(name));
    }

    // Built before SetUp runs, under gtest's temporary folder with the "obj-roads-" prefix.
    TScratchDir scratch_{::testing::TempDir(), "obj-roads-"};
};

// For every case our reader must succeed and so must the library's; the scene texts must then
// match exactly, and the first failing assertion stops the loop with the case name in the trace.
TEST_F(ObjSceneRoads, OurReaderBuildsTheLibrarysSceneCornerByCorner) {
    for (const TObjCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const std::string path = Write(c.Name, c.Text);
        const ObjReadOutcome ours = ReadOurs(path);
        ASSERT_EQ(ours.Status, ObjReadStatus::Read) << ours.Reason;
        std::string error;
        const std::string library = LibrarySceneText(path, error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(SceneText(*ours.Scene), library);
    }
}

// Each case is written again and then imported both ways into models, which must match along with
// their warnings and textures.
TEST_F(ObjSceneRoads, ObjScenesGiveTheLibrarysModelBitForBit) {
    for (const TObjCase& c : Cases()) {
        Write(c.Name, c.Text);
        ExpectBothRoadsAlike(c.Name);
    }
}

// The library reads a file in blocks of 16 MiB: past one block it drops an
// unterminated last line, within one it reads it. So does our reader.
TEST_F(ObjSceneRoads, AnUnterminatedLastLineIsReadAsTheLibraryReadsIt) {
    // Runs once under one block and once past it; the text before the last line is the same in
    // both runs apart from comment filler.
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "past one block" : "within one block");
        std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\n";
        // Each filler line is 1003 bytes: "# ", a thousand x's and a line end.
        const std::string filler = "# " + std::string(1000, 'x') + "\n";
        // Adds filler until the text is strictly longer than 16 MiB, 16777216 bytes, so the
        // unterminated line lands past the first block.
        while (large && text.size() <= (size_t{16} << 20))
            text += filler;
        text += "f 2 4 3"; // no line end
        const std::string path = Write("last-line.obj", text);
        const ObjReadOutcome ours = ReadOurs(path);
        ASSERT_EQ(ours.Status, ObjReadStatus::Read) << ours.Reason;
        std::string error;
        EXPECT_EQ(SceneText(*ours.Scene), LibrarySceneText(path, error));
        EXPECT_TRUE(error.empty()) << error;
        // With no groups the scene has one mesh; it holds both faces within one block and only the
        // first once the last line is dropped.
        EXPECT_EQ(ours.Scene->mMeshes[0]->mNumFaces, large ? 1u : 2u);
    }
}

// The same text from memory (the fuzzing harness's way in): our reader and
// the library's memory reader give one model.
TEST_F(ObjSceneRoads, ObjInMemoryGivesTheLibrarysModel) {
    // ParseScene with default options goes through our reader, and viaLibrary forces the library's
    // reader; both get the same text, named as OBJ.
    for (const TObjCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        TModel ours, library;
        SceneImportResult ourResult, libraryResult;
        SceneImportOptions viaLibrary;
        viaLibrary.Reader = SceneReader::Library;
        const auto ourError = ParseScene(ours, c.Text, "obj", {}, ourResult);
        const auto libraryError = ParseScene(library, c.Text, "obj", viaLibrary, libraryResult);
        // Both must fail or both succeed; when both fail nothing further is compared.
        ASSERT_EQ(bool(ourError), bool(libraryError));
        if (ourError) continue;
        ExpectSameModelBits(ours, library);
        EXPECT_EQ(ourResult.Warnings, libraryResult.Warnings);
    }
}

// What our reader leaves to the library: the import is the library's.
TEST_F(ObjSceneRoads, WhatOurReaderLeavesToTheLibraryIsReadByTheLibrary) {
    // Five positions for the cases to index into; each case must be declined by our reader and
    // then give the same import both ways.
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 1 0\n";
    struct Case {
        const char* Name;
        std::string Text;
        const char* Why;
    };
    const std::vector<Case> cases = {
        {"many-corners.obj",
         [&] {
             std::string text;
             for (int i = 0; i < 300; ++i)
                 text += "v " + std::to_string(std::cos(i * 0.021)) + " " +
                         std::to_string(std::sin(i * 0.021)) + " 0\n";
             text += "f";
             for (int i = 1; i <= 300; ++i)
                 (text += ' ') += std::to_string(i);
             return text + "\n";
         }(),
         "more than 256 corners"},
        {"continued.obj", tri + "f 1 2 3\n# note \\\nf 3 2 1\n", "continued with a backslash"},
        {"continued-face.obj", tri + "f 1 2 \\\n3\n", "the reader does not read"},
        {"mixed-corners.obj", tri + "vt 0 0\nf 1/1 2 3\n", "differ in having a texture index"},
        {"leading-dot.obj", tri + "v .5 1 1\nf 1 2 3\n", "a number the reader does not read"},
        {"nan.obj", tri + "vt nan 0\nf 1/1 2/1 3/1\n", "a number the reader does not read"},
        {"comma.obj", tri + "v 1,5 1 1\nf 1 2 3\n", "a number the reader does not read"},
        {"trailing-comment.obj", tri + "v 1 1 1 # top\nf 1 2 3\n", "a number the reader"},
        {"plus-index.obj", tri + "f +1 2 3\n", "the reader does not read"},
        {"first-letter.obj", tri + "fo 1 2 3\nf 1 2 3\n", "starting with f"},
        {"curve.obj", tri + "cstype bspline\ndeg 3\nend\nf 1 2 3\n", "cstype"},
        {"texture-before-coordinates.obj", tri + "f 1/1 2/1 3/1\nvt 0 0\n",
         "a texture index before any"},
        {"type-map.obj", "mtllib typed.mtl\n" + tri + "usemtl t\nf 1 2 3\n", "-type"},
    };
    // Written before the loop because type-map.obj's mtllib names it.
    Write("typed.mtl", "newmtl t\nmap_Kd -type sphere wood.jpg\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Write(c.Name, c.Text);
        const ObjReadOutcome ours = ReadOurs(path);
        // NotMine means our reader declines the file; its reason must contain the fragment in Why,
        // and the import then goes to the library.
        EXPECT_EQ(ours.Status, ObjReadStatus::NotMine);
        EXPECT_NE(ours.Reason.find(c.Why), std::string::npos) << ours.Reason;
        ExpectBothRoadsAlike(c.Name);
    }
}

// Malformed input the library refuses too fails here with the file, the
// line and the reason (the library's reason names neither).
TEST_F(ObjSceneRoads, MalformedObjFailsWithTheLineAndReason) {
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case {
        const char* Name;
        std::string Text;
        int64_t Line;
        const char* Reason;
        bool LibraryFailsToo;
    };
    const std::vector<Case> cases = {
        {"zero.obj", tri + "f 1 2 3\nf 0 1 2\n", 5, "face index 0", true},
        {"past-end.obj", tri + "f 1 2 3\nf 1 2 3\nf 1 2 7\n", 6, "names position 7 of 3", true},
        {"negative.obj", "v 0 0 0\nf -1 -2 -3\n" + tri, 2, "negative position index", true},
        {"w-zero.obj", tri + "v 1 1 1 0\nf 1 2 3\n", 4, "w 0", true},
        {"huge-face.obj",
         [&] {
             std::string face = "f";
             for (int i = 0; i < 40000; ++i)
                 (face += ' ') += std::to_string(1 + i % 3);
             return tri + "f 1 2 3\n" + face + "\n";
         }(),
         5, "more than 32767 corners", true},
        // (The library would crash on this one: it is not run here.)
        {"map-first.obj", "mtllib first.mtl\n" + tri + "f 1 2 3\n", 2, "map before any newmtl",
         false},
    };
    Write("first.mtl", "# no material yet\nmap_Kd wood.jpg\nnewmtl late\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Write(c.Name, c.Text);
        TModel model;
        SceneImportResult result;
        // The file import with default options must fail, report the line and reason, and leave
        // the model with no meshes.
        const std::optional<ModelFileError> error = ImportSceneFile(model, path, {}, result);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Line, c.Line) << error->Describe();
        EXPECT_NE(error->Reason.find(c.Reason), std::string::npos) << error->Reason;
        EXPECT_TRUE(model.Meshes.empty());
        // Cases marked false are not given to the library at all.
        if (c.LibraryFailsToo) {
            std::string libraryError;
            LibrarySceneText(path, libraryError);
            EXPECT_FALSE(libraryError.empty());
        }
    }
}

// Past the model budget the read stops with the line where it was passed,
// before the scene is built (a small budget stands in for the 2 GiB).
TEST_F(ObjSceneRoads, AScenePastTheBudgetFailsCleanly) {
    // The budget is saved, lowered for the read only, and restored before any assertion, so a
    // failing check cannot leave later tests with 1 MiB.
    const uint64_t saved = ModelBudgetBytes;
    ModelBudgetBytes = 1 << 20;
    std::string text;
    // 2000 groups, each with three fresh positions and one face whose -1 -2 -3 indices name that
    // group's own positions in reverse.
    for (int g = 0; g < 2000; ++g)
        text += "g part" + std::to_string(g) + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -3\n";
    const std::string path = Write("groups.obj", text);
    const ObjReadOutcome ours = ReadOurs(path);
    ModelBudgetBytes = saved;
    // The read must stop as Failed with a "does not fit" reason and a line past the first, showing
    // it was passed partway through the file.
    ASSERT_EQ(ours.Status, ObjReadStatus::Failed);
    EXPECT_NE(ours.Reason.find("does not fit"), std::string::npos) << ours.Reason;
    EXPECT_GT(ours.Line, 1u);
}

} // namespace
