// The two roads of a scene: glTF read by our own reader (GltfSceneReader) and
// OBJ, Collada and PLY joined by exact bits (SceneVertexJoin), against the
// scene library reading and joining everything itself. A table of scenes is
// converted both ways and the models compared bit for bit, with the
// warnings and the texture; the few places where the roads differ on
// purpose are shown, each, in a test of its own.
#include "GltfExport.h"
#include "GltfSceneReader.h"
#include "SceneImport.h"

#include "hostile_scenes.h"
#include "model_compare.h"
#include "scene_roads.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Copies the floats' memory into a string of 4 bytes per value, so {0, 1, 0} gives 12 bytes in the
// host's float layout; every buffer in this file is laid out with this 4-byte size.
std::string Floats(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The same copy for any integer type, sizeof(T) bytes per value: three uint16_t give 6 bytes,
// three uint8_t give 3.
template <typename T> std::string Ints(const std::vector<T>& values) {
    std::string bytes(values.size() * sizeof(T), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Wraps the bytes as a base64 data URI, the form WithBuffer writes when it is given no file name.
std::string DataUri(const std::string& bytes) {
    return "data:application/octet-stream;base64," + Base64Of(bytes);
}

// A small glTF whose one buffer is bytes, given as "BUFFER" in json: a
// data URI, or the name of a .bin beside it (written by the caller).
std::string WithBuffer(std::string json, const std::string& bytes, const std::string& uri = "") {
    // byteLength is the size of bytes even when uri names a separate file, so a caller writing
    // that file must write these same bytes or the lengths disagree.
    const std::string buffer = R"({"byteLength":)" + std::to_string(bytes.size()) + R"(,"uri":")" +
                               (uri.empty() ? DataUri(bytes) : uri) + "\"}";
    // Only the first "BUFFER" is replaced, and 6 is its length; json must contain it, since a
    // failed find gives npos and replace then throws std::out_of_range. ManyMeshes relies on the
    // first-only rule to keep a second buffer entry as it wrote it.
    json.replace(json.find("BUFFER"), 6, buffer);
    return json;
}

// The same glTF as a binary one: its buffer 0 the BIN chunk.
std::string AsGlb(std::string json, const std::string& bytes) {
    // In a GLB, buffer 0 has no uri because its bytes come from the BIN chunk, so only the length
    // is written.
    const std::string buffer = R"({"byteLength":)" + std::to_string(bytes.size()) + "}";
    json.replace(json.find("BUFFER"), 6, buffer);
    // Both chunks are padded to a multiple of 4, the JSON with spaces and the binary with zeros,
    // as the GLB layout requires; byteLength keeps the unpadded size.
    while (json.size() % 4)
        json += ' ';
    std::string body = bytes;
    while (body.size() % 4)
        body += '\0';
    // le32 takes the four bytes of the value as they lie in memory.
    auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    // Header (magic, version 2, total length), then the JSON chunk and the BIN chunk, each as
    // length, type, data; the total is 12 + 8 + json + 8 + body, so a 100-byte JSON and a 36-byte
    // body give 164. "BIN" plus one zero byte makes the 4-byte chunk type.
    return "glTF" + le32(2) + le32(uint32_t(12 + 8 + json.size() + 8 + body.size())) +
           le32(uint32_t(json.size())) + "JSON" + json + le32(uint32_t(body.size())) + "BIN" +
           std::string(1, '\0') + body;
}

// A hierarchy of three nodes (a root with a matrix, a child with
// translation, rotation and scale, a grandchild mirrored), two meshes, one
// of two primitives (a fan and a strip) and one of triangles with byte
// indices, an animation with linear, step and cubic samplers, one node
// animated in rotation only.
struct Hierarchy {
    // Bytes holds the parts back to back, each starting on a 4-byte boundary; Json refers to them
    // through the BUFFER placeholder, which WithBuffer or AsGlb fills in.
    std::string Bytes, Json;
    Hierarchy() {
        // Five corners: a unit square at z 0 and an apex at (0.5, 0.5, 0.25), which is index 4.
        const std::string positions =
            Floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0.5f, 0.5f, 0.25f});
        const std::string uvs = Floats({0, 0, 1, 0, 1, 1, 0, 1, 0.5f, 0.5f});
        // Four triangles around the apex; accessor 7 reads bytes 8 to 11 of this same view, 4 3 0
        // 4, as the fan's indices.
        const std::string byteIndices = Ints<uint8_t>({0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4});
        // Key times shared by every sampler through accessor 3, which carries min 0 and max 1.25.
        const std::string times = Floats({0, 0.5f, 1.25f});
        const std::string moves = Floats({0, 0, 0, 1, 2, 3, -1, 0.5f, 2});
        // Three unit quaternions about Y; samplers 1 and 3 both read them, one stepped and one
        // linear.
        const std::string turns =
            Floats({0, 0, 0, 1, 0, 0.3826834f, 0, 0.9238795f, 0, 0.7071068f, 0, 0.7071068f});
        // Cubic: in-tangent, value, out-tangent for each of the 3 keys.
        const std::string cubic = Floats(
            {9, 9, 9, 1, 1, 1, 9, 9, 9, 9, 9, 9, 1.5f, 1, 1, 9, 9, 9, 9, 9, 9, 2, 1, 1, 9, 9, 9});
        // This order fixes the bufferView numbers 0 to 6 that the accessors name.
        std::vector<std::string> parts = {positions, uvs, byteIndices, times, moves, turns, cubic};
        std::string views, at;
        size_t offset = 0;
        for (size_t i = 0; i < parts.size(); ++i) {
            // The sizes are 60, 40, 12, 12, 36, 48 and 108 bytes, all multiples of 4, so the
            // offsets come out 0, 60, 100, 112, 124, 160 and 208 with no padding added, 316 bytes
            // in all.
            while (Bytes.size() % 4)
                Bytes += '\0';
            // The offset is taken after padding, so each view's byteOffset is where its own part
            // starts.
            offset = Bytes.size();
            Bytes += parts[i];
            // A comma goes before every view but the first.
            views += (i ? "," : "") + std::string(R"({"buffer":0,"byteOffset":)") +
                     std::to_string(offset) + R"(,"byteLength":)" +
                     std::to_string(parts[i].size()) + "}";
        }
        // Root's matrix is column-major, with translation (10, 20, 30) in its last column. Mesh
        // 0's fan (mode 6) uses accessor 7, and its strip (mode 5) has no indices, so it draws the
        // vertices in order. Mesh 1 lists TEXCOORD_0 before POSITION. Samplers 0 to 2 drive node
        // 1's translation, rotation and scale, sampler 3 turns node 0, and "still" moves node 2
        // only.
        Json = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
"nodes":[{"name":"Root","matrix":[1,0,0,0, 0,0,1,0, 0,-1,0,0, 10,20,30,1],"children":[1],"mesh":0},
 {"name":"Arm","translation":[1,2,3],"rotation":[0,0.3826834,0,0.9238795],"scale":[2,2,2],"children":[2],"mesh":1},
 {"mesh":1,"scale":[-1,1,1]}],
"meshes":[{"name":"pyramid","primitives":[
   {"attributes":{"POSITION":0,"TEXCOORD_0":1},"mode":6,"indices":7},
   {"attributes":{"POSITION":0,"TEXCOORD_0":1},"mode":5}]},
 {"primitives":[{"attributes":{"TEXCOORD_0":1,"POSITION":0},"indices":2,"material":0}]}],
"materials":[{"name":"skin"}],
"accessors":[{"bufferView":0,"componentType":5126,"count":5,"type":"VEC3"},
 {"bufferView":1,"componentType":5126,"count":5,"type":"VEC2"},
 {"bufferView":2,"componentType":5121,"count":12,"type":"SCALAR"},
 {"bufferView":3,"componentType":5126,"count":3,"type":"SCALAR","min":[0],"max":[1.25]},
 {"bufferView":4,"componentType":5126,"count":3,"type":"VEC3"},
 {"bufferView":5,"componentType":5126,"count":3,"type":"VEC4"},
 {"bufferView":6,"componentType":5126,"count":9,"type":"VEC3"},
 {"bufferView":2,"byteOffset":8,"componentType":5121,"count":4,"type":"SCALAR"}],
"bufferViews":[)" +
               views +
               R"(],
"buffers":[BUFFER],
"animations":[{"name":"wave","samplers":[{"input":3,"output":4},{"input":3,"output":5,"interpolation":"STEP"},
   {"input":3,"output":6,"interpolation":"CUBICSPLINE"},{"input":3,"output":5}],
 "channels":[{"sampler":0,"target":{"node":1,"path":"translation"}},{"sampler":1,"target":{"node":1,"path":"rotation"}},
   {"sampler":2,"target":{"node":1,"path":"scale"}},{"sampler":3,"target":{"node":0,"path":"rotation"}}]},
 {"name":"still","samplers":[{"input":3,"output":4}],"channels":[{"sampler":0,"target":{"node":2,"path":"translation"}}]}]})";
    }
};

// Positions and texture coordinates interleaved in one view (stride 20),
// with a sparse accessor moving two positions, and 16-bit indices.
std::string Interleaved(bool sparse) {
    // Six vertices of five floats each, x y z then u v, so the stride is 20 bytes and view 0 holds
    // 120 bytes.
    std::vector<float> interleaved;
    for (int i = 0; i < 6; ++i) {
        // A 3 x 2 grid: vertex 4, for example, sits at (1, 1, 0.5) with texture coordinate (0.5,
        // 1).
        const float x = float(i % 3), y = float(i / 3);
        for (float v : {x, y, 0.125f * float(i), x / 2, y})
            interleaved.push_back(v);
    }
    std::string bytes = Floats(interleaved);
    // Indices start at byte 120: twelve uint16 values, 24 bytes, make four triangles over the
    // grid.
    const size_t indexAt = bytes.size();
    bytes += Ints<uint16_t>({0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4});
    // The sparse part starts at byte 144: byte indices 1 and 5, padded to 4 bytes with zeros while
    // view 2 spans only 2 of them, then their new positions at byte 148, (0.5, -1, 2) and (2.5,
    // 1.5, -2).
    const size_t sparseAt = bytes.size();
    bytes += Ints<uint8_t>({1, 5, 0, 0});
    bytes += Floats({0.5f, -1, 2, 2.5f, 1.5f, -2});
    // The positions once more, tight, as the sparse accessor's base (the
    // library copies a strided base as if it were tight).
    const size_t tightAt = bytes.size();
    // Takes the first three floats of each 5-float vertex: 72 bytes at byte 172, which is view 4.
    for (size_t i = 0; i < interleaved.size(); i += 5)
        bytes += Floats({interleaved[i], interleaved[i + 1], interleaved[i + 2]});
    // With sparse, the position accessor is based on view 4 and has vertices 1 and 5 replaced;
    // without it, positions read view 0 at stride 20. Texture coordinates always read view 0 from
    // byte 12.
    std::string json =
        R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],
"nodes":[{"name":"sheet","mesh":0}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2}]}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":120,"byteStride":20},
 {"buffer":0,"byteOffset":)" +
        std::to_string(indexAt) +
        R"(,"byteLength":24},
 {"buffer":0,"byteOffset":)" +
        std::to_string(sparseAt) + R"(,"byteLength":2},{"buffer":0,"byteOffset":)" +
        std::to_string(sparseAt + 4) + R"(,"byteLength":24},{"buffer":0,"byteOffset":)" +
        std::to_string(tightAt) + R"(,"byteLength":72}],
"accessors":[)" +
        (sparse
             ? R"({"bufferView":4,"componentType":5126,"count":6,"type":"VEC3","sparse":{"count":2,"indices":{"bufferView":2,"componentType":5121},"values":{"bufferView":3}})"
             : R"({"bufferView":0,"componentType":5126,"count":6,"type":"VEC3")") +
        R"(},
 {"bufferView":0,"byteOffset":12,"componentType":5126,"count":6,"type":"VEC2"},
 {"bufferView":1,"componentType":5123,"count":12,"type":"SCALAR"}],
"buffers":[BUFFER]})";
    return WithBuffer(json, bytes);
}

// A model of several meshes and frames, as the editor has it.
void MakeSmallModel(TModel& model, int meshes, int frames) {
    // Each mesh is a 3 x 3 grid shifted by m in x, with z alternating between 0 and 0.25, and four
    // quads of two faces, each face paired with a texture face.
    for (int m = 0; m < meshes; ++m) {
        TMesh mesh;
        mesh.Name = "part" + std::to_string(m);
        for (int i = 0; i < 9; ++i)
            mesh.Vertices.push_back(TVec3{float(i % 3) + m, float(i / 3), 0.25f * float(i % 2)});
        for (int i = 0; i < 4; ++i)
            mesh.TexCoords.push_back(TTexCoord{float(i % 2), float(i / 2)});
        for (int q = 0; q < 4; ++q) {
            // a is the lower left corner of quad q: q 0 to 3 give 0, 1, 3 and 4, and for q 3 the
            // faces are (4, 5, 8) and (4, 8, 7).
            const uint16_t a = uint16_t(q % 2 + (q / 2) * 3);
            mesh.Faces.push_back(TFace{a, uint16_t(a + 1), uint16_t(a + 4)});
            // Texture faces index the four shared coordinates at the unit square's corners, not
            // the grid's vertices.
            mesh.TexFaces.push_back(TFace{0, 1, 3});
            mesh.Faces.push_back(TFace{a, uint16_t(a + 4), uint16_t(a + 3)});
            mesh.TexFaces.push_back(TFace{0, 3, 2});
        }
        // One frame per f: position (m, f, 1) and a unit quaternion about Y built from the angle
        // 0.1(f + m), so every mesh and frame differs.
        for (int f = 0; f < frames; ++f) {
            const float angle = 0.1f * float(f + m);
            mesh.Frames.push_back(TMeshFrame{TVec3{float(m), float(f), 1},
                                             TQuat{0, std::sin(angle), 0, std::cos(angle)}});
        }
        // The counts are set from the vectors only after these are filled.
        mesh.VertexCount = int32_t(mesh.Vertices.size());
        mesh.FaceCount = int32_t(mesh.Faces.size());
        mesh.TexCoordCount = int32_t(mesh.TexCoords.size());
        // Frames[0] is read here, so frames must be at least 1.
        mesh.Pos = mesh.Frames[0].Pos;
        mesh.Rot = mesh.Frames[0].Rot;
        model.Meshes.push_back(mesh);
    }
    model.MeshCount = meshes;
    model.FrameCount = frames;
    model.AnimLength = AnimLengthOf(frames);
    model.Loaded = true;
}

// A mesh of more vertices than one model mesh holds (a grid of 300 x 300).
std::string LargeGrid() {
    // 300 x 300 = 90000 vertices, with z = (x * y) % 7 so the grid is not flat.
    std::vector<float> positions, uvs;
    std::vector<uint32_t> indices;
    const int n = 300;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            positions.insert(positions.end(), {float(x), float(y), float((x * y) % 7)});
            uvs.insert(uvs.end(), {float(x) / n, float(y) / n});
        }
    // 299 x 299 quads of two triangles each, 536406 indices; a is a quad's lower left corner and a
    // + n the corner above it.
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const uint32_t a = uint32_t(y * n + x);
            indices.insert(indices.end(), {a, a + 1, a + n + 1, a, a + n + 1, a + n});
        }
    // Positions take 1080000 bytes, so uvAt is 1080000 and indexAt 1800000; every item is 4 bytes,
    // so no padding is needed, and the first view, having no byteOffset, starts at 0.
    std::string bytes = Floats(positions);
    const size_t uvAt = bytes.size();
    bytes += Floats(uvs);
    const size_t indexAt = bytes.size();
    bytes += Ints(indices);
    // Component type 5125 is glTF's unsigned 32-bit integer, needed because the indices pass
    // 65535.
    return AsGlb(R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
"meshes":[{"name":"grid","primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"indices":2}]}],
"bufferViews":[{"buffer":0,"byteLength":)" +
                     std::to_string(uvAt) + R"(},{"buffer":0,"byteOffset":)" +
                     std::to_string(uvAt) + R"(,"byteLength":)" + std::to_string(indexAt - uvAt) +
                     R"(},{"buffer":0,"byteOffset":)" + std::to_string(indexAt) +
                     R"(,"byteLength":)" + std::to_string(indices.size() * 4) + R"(}],
"accessors":[{"bufferView":0,"componentType":5126,"count":90000,"type":"VEC3"},
 {"bufferView":1,"componentType":5126,"count":90000,"type":"VEC2"},
 {"bufferView":2,"componentType":5125,"count":)" +
                     std::to_string(indices.size()) + R"(,"type":"SCALAR"}],
"buffers":[BUFFER]})",
                 bytes);
}

// Each test gets a scratch folder of its own; files are written there by name and imported by
// their full path.
class SceneRoads : public ::testing::Test {
  protected:
    // Failing here stops the test before anything is written under an empty path.
    void SetUp() override { ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder"; }

    // Writes in binary mode so GLB bytes and zero padding reach the file unchanged, and returns
    // the full path.
    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(scratch_.File(name), std::ios::binary) << bytes;
        return scratch_.File(name);
    }

    // Imports name both ways (scene_roads.h).
    void ExpectBothRoadsAlike(const std::string& name) {
        ::ExpectBothRoadsAlike(scratch_.File(name));
    }

    TScratchDir scratch_{::testing::TempDir(), "scene-roads-"};
};

// Each case is written under a name of its own and compared before the next one is written.
TEST_F(SceneRoads, GltfScenesGiveTheLibrarysModelBitForBit) {
    const Hierarchy hierarchy;
    const std::string interleaved = Interleaved(false);
    struct Case {
        const char* Name;
        std::string Bytes;
    };
    const std::vector<Case> cases = {
        {"triangle.gltf", GltfTriangle()},
        {"chain.gltf", GltfNodeChain(40)},
        {"unnamed.gltf", GltfUnnamedNodes(30)},
        {"late-key-chained.gltf", GltfLateKey(5, 2.5, true)},
        {"late-key-roots.gltf", GltfLateKey(5, 1.0, false)},
        {"hierarchy.gltf", WithBuffer(hierarchy.Json, hierarchy.Bytes)},
        {"hierarchy.glb", AsGlb(hierarchy.Json, hierarchy.Bytes)},
        {"interleaved.gltf", interleaved},
        {"sparse.gltf", Interleaved(true)},
        {"grid.glb", LargeGrid()},
    };
    for (const Case& c : cases) {
        Write(c.Name, c.Bytes);
        ExpectBothRoadsAlike(c.Name);
    }
    // The buffer in a file of its own beside the scene.
    Write("triangle.bin", Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}));
    // The .bin must already be on disk, since the scene names it by a uri resolved beside the
    // scene.
    Write("separate.gltf", GltfTriangleFrom("triangle.bin"));
    ExpectBothRoadsAlike("separate.gltf");
    Write("hierarchy.bin", hierarchy.Bytes);
    // WithBuffer uses the bytes here only for byteLength; the uri names hierarchy.bin, written
    // just above.
    Write("hierarchy-separate.gltf", WithBuffer(hierarchy.Json, hierarchy.Bytes, "hierarchy.bin"));
    ExpectBothRoadsAlike("hierarchy-separate.gltf");
}

TEST_F(SceneRoads, OurOwnExportsGiveTheLibrarysModelInEveryLayout) {
    TModel model;
    // Five meshes of seven frames each, exported in each of the three layouts.
    MakeSmallModel(model, 5, 7);
    for (const auto& [name, layout] :
         std::vector<std::pair<std::string, GltfLayout>>{{"export.glb", GltfLayout::Binary},
                                                         {"export.gltf", GltfLayout::Separate},
                                                         {"embedded.gltf", GltfLayout::Embedded}}) {
        // An export that returns an error stops the test, since the comparison would then read a
        // missing file.
        ASSERT_FALSE(ExportGltfFile(model, "", scratch_.File(name), layout));
        ExpectBothRoadsAlike(name);
    }
}

TEST_F(SceneRoads, ScenesTheLibraryReadsIndexedGiveTheSameModelJoinedByBits) {
    // A four-corner face, a triangle sharing corners 2 and 3 with it, and a line element l 1 5, so
    // both roads meet polygons and lines, not only triangles.
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\n"
                             "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                             "f 1/1 2/2 3/3 4/4\nf 2/2 5/1 3/3\nl 1 5\n";
    Write("quad.obj", quad);
    // The same positions under other texture coordinates stay two vertices.
    Write("seam.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 0.5 0.5\n"
                      "f 1/1 2/2 3/3\nf 1/4 3/3 2/2\n");
    // Four corners and two triangles sharing the diagonal from 0 to 2.
    Write("cube.ply", "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"
                      "property float y\nproperty float z\nelement face 2\n"
                      "property list uchar int vertex_indices\nend_header\n"
                      "0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n");
    // A Collada node with a translation, so node transforms take part in the comparison.
    Write("node.dae", R"(<?xml version="1.0"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<library_geometries><geometry id="g" name="tri"><mesh>
<source id="p"><float_array id="pa" count="12">0 0 0 1 0 0 0 1 0 1 1 0</float_array>
<technique_common><accessor source="#pa" count="4" stride="3"><param name="X" type="float"/>
<param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="2"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2 1 3 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n" name="Body">
<translate>1 2 3</translate><instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene></COLLADA>)");
    for (const char* name : {"quad.obj", "seam.obj", "cube.ply", "node.dae"})
        ExpectBothRoadsAlike(name);
}

// Where the roads differ on purpose: the library joins vertices whose
// texture coordinates are within a tolerance of each other, and 0 with -0,
// and keeps apart the ones that differ in a normal the model does not keep;
// ours joins exactly equal bits of position and texture coordinate.
TEST_F(SceneRoads, VerticesAreJoinedByTheirExactBitsNotWithinATolerance) {
    // Two triangles sharing an edge, the second with copies of the shared
    // corners that differ from the first's only in their normals, or in a
    // texture coordinate by a hair's breadth, or as 0 and -0.
    struct Case {
        const char* Name;
        const char* Text;
        int OurVertices, LibraryVertices;
    };
    // normals.obj: corners 2 and 3 appear under two normals, which ours drops and joins, 4
    // vertices, while the library keeps them apart, 6. hair.obj: vt 1.000001 differs in bits from
    // vt 1, so ours keeps vertex 2 twice, 5, while the library joins them, 4. zero.obj: -0 and 0
    // differ in bits, so ours keeps all 6 and the library joins two pairs, 4.
    const std::vector<Case> cases = {
        {"normals.obj",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvn 0 0 1\nvn 0 0 -1\n"
         "f 1//1 2//1 3//1\nf 2//2 4//2 3//2\n",
         4, 6},
        {"hair.obj",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1.000001 0\n"
         "vt 1 1\nf 1/1 2/2 3/3\nf 2/4 4/5 3/3\n",
         5, 4},
        {"zero.obj",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 -0 0\nv -0 1 0\nv 1 1 0\n"
         "f 1 2 3\nf 4 6 5\n",
         6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(c.Name, c.Text);
        // The same file is imported twice: empty options give our reader, viaLibrary picks the
        // library's.
        TModel ours, library;
        // result is shared by both imports; only their errors and models are checked.
        SceneImportResult result;
        SceneImportOptions viaLibrary;
        viaLibrary.Reader = SceneReader::Library;
        ASSERT_FALSE(ImportSceneFile(ours, scratch_.File(c.Name), {}, result));
        ASSERT_FALSE(ImportSceneFile(library, scratch_.File(c.Name), viaLibrary, result));
        EXPECT_EQ(ours.Meshes.at(0).VertexCount, c.OurVertices);
        EXPECT_EQ(library.Meshes.at(0).VertexCount, c.LibraryVertices);
        // Both roads keep two faces here, so the difference lies only in the joining.
        EXPECT_EQ(ours.Meshes[0].FaceCount, 2);
    }
}

// The library copies the bytes of a normalized integer attribute as if they
// were floats; ours converts them as glTF says (here texture coordinates of
// unsigned bytes, quantized).
TEST_F(SceneRoads, NormalizedTextureCoordinatesAreConvertedNotCopied) {
    // 36 bytes of positions, then unsigned bytes that view 1 reads from byte 36 at stride 2, as
    // (0,0), (255,0) and (0,255); the last two zeros lie past the view's 6 bytes.
    const std::string bytes =
        Floats({0, 0, 0, 1, 0, 0, 0, 1, 0}) + Ints<uint8_t>({0, 0, 255, 0, 0, 255, 0, 0});
    Write("bytes.gltf", WithBuffer(R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],
"nodes":[{"mesh":0}],"meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1}}]}],
"bufferViews":[{"buffer":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6,"byteStride":2}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"},
 {"bufferView":1,"componentType":5121,"normalized":true,"count":3,"type":"VEC2"}],
"buffers":[BUFFER]})",
                                   bytes));
    TModel model;
    SceneImportResult result;
    ASSERT_FALSE(ImportSceneFile(model, scratch_.File("bytes.gltf"), {}, result));
    const std::vector<TTexCoord>& uv = model.Meshes.at(0).TexCoords;
    ASSERT_EQ(uv.size(), 3u);
    // (0, 0), (1, 0) and (0, 1) as bytes, V turned up.
    EXPECT_EQ(uv[0].U, 0.0f);
    // Normalized, 255 becomes 255 / 255 = 1, so the first coordinate (0, 0) has U 0 and V 1 - 0 =
    // 1.
    EXPECT_EQ(uv[0].V, 1.0f);
    EXPECT_EQ(uv[1].U, 1.0f);
    EXPECT_EQ(uv[1].V, 1.0f);
    EXPECT_EQ(uv[2].U, 0.0f);
    EXPECT_EQ(uv[2].V, 0.0f);
}

// Accessors, views and offsets that point outside their bytes fail with a
// reason, never read past them (the sanitizer build checks the reads).
TEST_F(SceneRoads, AccessorsOutsideTheirBytesFailWithAReason) {
    // Valid positions of 36 bytes; three index bytes follow them, making a 39-byte buffer.
    const std::string positions = Floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Builds a scene from a first view and a first accessor; view 1 and accessor 1 (three unsigned
    // byte indices) stay fixed, so each case breaks only what it passes in.
    auto scene = [&](const std::string& view, const std::string& accessor) {
        return WithBuffer(
            R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],
"bufferViews":[)" +
                view + R"(,{"buffer":0,"byteLength":3}],"accessors":[)" + accessor +
                R"(,{"bufferView":1,"componentType":5121,"count":3}],
"buffers":[BUFFER]})",
            positions + Ints<uint8_t>({0, 1, 2}));
    };
    // The valid view and accessor, kept by each case except in the part it breaks.
    const std::string view = R"({"buffer":0,"byteLength":36})";
    const std::string accessor = R"({"bufferView":0,"componentType":5126,"count":3,"type":"VEC3"})";
    struct Case {
        const char* What;
        std::string Bytes;
        const char* Reason;
    };
    // Offset 8 + 36 = 44 passes the 39-byte buffer; 4 + 36 = 40 passes the 36-byte view; 4 x 12 =
    // 48 passes 36; stride 16 puts the third element at bytes 32 to 44; 5127 is not a glTF
    // component type; buffer 7 is named where only one exists; 600 brackets pass the bound of 512.
    const std::vector<Case> cases = {
        {"a view past its buffer",
         scene(R"({"buffer":0,"byteOffset":8,"byteLength":36})", accessor),
         "Buffer view with offset/length (8/36) is out of range"},
        {"an accessor past its view",
         scene(view,
               R"({"bufferView":0,"byteOffset":4,"componentType":5126,"count":3,"type":"VEC3"})"),
         "Accessor with offset/length (4/36) is out of range"},
        {"a count past its view",
         scene(view, R"({"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"})"),
         "out of range"},
        {"a stride past its view",
         scene(R"({"buffer":0,"byteLength":36,"byteStride":16})", accessor), "out of range"},
        {"an unknown component type",
         scene(view, R"({"bufferView":0,"componentType":5127,"count":3,"type":"VEC3"})"),
         "component type 5127"},
        {"a view of no buffer", scene(R"({"buffer":7,"byteLength":36})", accessor),
         "buffer index 7 is out of bounds"},
        {"JSON nested past the bound",
         std::string(R"({"asset":{"version":"2.0"},"extras":)") + std::string(600, '[') +
             std::string(600, ']') + "}",
         "nested deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Every case overwrites the same file, so it is imported before the next case is written.
        Write("bad.gltf", c.Bytes);
        TModel model;
        SceneImportResult result;
        const std::optional<ModelFileError> error =
            ImportSceneFile(model, scratch_.File("bad.gltf"), {}, result);
        ASSERT_TRUE(error);
        EXPECT_NE(error->Reason.find(c.Reason), std::string::npos) << error->Reason;
        // A failed import leaves the model with no meshes.
        EXPECT_TRUE(model.Meshes.empty());
    }
}

// A scene of many meshes for the reader's threads: mesh m a strip of quads,
// each quad's four corners its own (so that joining drops the repeats), with
// accessors 3m (positions), 3m + 1 (texture coordinates) and 3m + 2 (16-bit
// indices) in views of the same numbers; every third mesh of two primitives.
// change edits the JSON's lists before they are put together.
struct ManyMeshes {
    // 16 meshes of 40 quads: 160 corners and 240 indices each.
    static constexpr int Count = 16, Quads = 40;
    std::string Bytes;
    // The JSON is kept as lists of items, so a case can edit one item before Json() joins them.
    std::vector<std::string> Views, Accessors, Meshes, Nodes;
    // The first entry is the placeholder that WithBuffer or AsGlb fills in; a case may push more
    // buffers after it.
    std::vector<std::string> Buffers{"BUFFER"};

    ManyMeshes() {
        for (int m = 0; m < Count; ++m) {
            std::vector<float> positions, uvs;
            std::vector<uint16_t> indices;
            for (int q = 0; q < Quads; ++q) {
                for (int c = 0; c < 4; ++c) {
                    // Quad q has corners at x q and q + 1 and y 0 and 1, so its right corners
                    // equal quad q + 1's left ones in bits, in both position and texture
                    // coordinate; joining therefore gives 2 x 40 + 2 = 82 vertices.
                    const float x = float(q + c % 2), y = float(c / 2);
                    positions.insert(positions.end(), {x + 0.5f * float(m), y, float(m)});
                    uvs.insert(uvs.end(), {x / Quads, y});
                }
                // a is the quad's first corner; its triangles are (a, a+1, a+3) and (a, a+3, a+2).
                const uint16_t a = uint16_t(4 * q);
                indices.insert(indices.end(), {a, uint16_t(a + 1), uint16_t(a + 3), a,
                                               uint16_t(a + 3), uint16_t(a + 2)});
            }
            // 1920, 1280 and 480 bytes, all multiples of 4, so the padding adds nothing here and
            // mesh m's views start at byte 3680m.
            const std::string parts[3] = {Floats(positions), Floats(uvs), Ints(indices)};
            for (int k = 0; k < 3; ++k) {
                while (Bytes.size() % 4)
                    Bytes += '\0';
                // View numbers 3m, 3m+1 and 3m+2 follow from pushing three views per mesh, in
                // order.
                Views.push_back(R"({"buffer":0,"byteOffset":)" + std::to_string(Bytes.size()) +
                                R"(,"byteLength":)" + std::to_string(parts[k].size()) + "}");
                Bytes += parts[k];
            }
            const std::string first = std::to_string(3 * m);
            Accessors.push_back(R"({"bufferView":)" + first + R"(,"componentType":5126,"count":)" +
                                std::to_string(4 * Quads) + R"(,"type":"VEC3"})");
            Accessors.push_back(R"({"bufferView":)" + std::to_string(3 * m + 1) +
                                R"(,"componentType":5126,"count":)" + std::to_string(4 * Quads) +
                                R"(,"type":"VEC2"})");
            Accessors.push_back(R"({"bufferView":)" + std::to_string(3 * m + 2) +
                                R"(,"componentType":5123,"count":)" + std::to_string(6 * Quads) +
                                R"(,"type":"SCALAR"})");
            const std::string primitive = R"({"attributes":{"POSITION":)" + first +
                                          R"(,"TEXCOORD_0":)" + std::to_string(3 * m + 1) +
                                          R"(},"indices":)" + std::to_string(3 * m + 2) + "}";
            // Meshes 0, 3, 6, 9, 12 and 15 list the same primitive twice.
            Meshes.push_back(R"({"name":"part)" + std::to_string(m) + R"(","primitives":[)" +
                             primitive + (m % 3 == 0 ? "," + primitive : "") + "]}");
            // Each node is a root, translated by m in x.
            Nodes.push_back(R"({"mesh":)" + std::to_string(m) + R"(,"translation":[)" +
                            std::to_string(m) + ",0,0]}");
        }
    }

    // The lists are joined when this is called, so edits made by a case's Change appear.
    std::string Json() const {
        auto list = [](const std::vector<std::string>& items) {
            std::string out;
            for (const std::string& item : items) {
                if (!out.empty()) out += ',';
                out += item;
            }
            return "[" + out + "]";
        };
        std::string roots;
        for (int m = 0; m < Count; ++m) {
            if (m) roots += ',';
            roots += std::to_string(m);
        }
        return R"({"asset":{"version":"2.0"},"scenes":[{"nodes":[)" + roots + R"(]}],"nodes":)" +
               list(Nodes) + R"(,"meshes":)" + list(Meshes) + R"(,"bufferViews":)" + list(Views) +
               R"(,"accessors":)" + list(Accessors) + R"(,"buffers":)" + list(Buffers) + "}";
    }
};

// The reader's second thread changes nothing: a scene of many meshes gives
// the same model, warnings and files read on one thread and on two, and a
// scene of several broken primitives the same error, that of the first in
// order, whichever thread comes to which first.
TEST_F(SceneRoads, ManyMeshesGiveTheModelAndTheErrorOfOneThreadOnTwo) {
    struct Case {
        const char* Name;
        std::function<void(ManyMeshes&)> Change;
        const char* Reason; // of the error; nullptr: imports
    };
    // Inserts "mode":value, before the first "indices" of mesh m, so a mesh of two primitives gets
    // it on its first primitive only.
    auto mode = [](ManyMeshes& s, int m, int value) {
        std::string& mesh = s.Meshes[size_t(m)];
        mesh.replace(mesh.find(R"("indices")"), 0, R"("mode":)" + std::to_string(value) + ",");
    };
    const std::vector<Case> cases = {
        {"good", [](ManyMeshes&) {}, nullptr},
        {"an accessor past its view in mesh 3, a bad mode in mesh 9",
         [&](ManyMeshes& s) {
             // Accessor 11 holds mesh 3's indices: a count of 999 needs 1998 bytes from a 480-byte
             // view, as in the expected reason; mesh 9 fails too, but mesh 3 comes first.
             s.Accessors[3 * 3 + 2].replace(s.Accessors[3 * 3 + 2].find("240"), 3, "999");
             mode(s, 9, 9);
         },
         "Accessor with offset/length (0/1998) is out of range"},
        {"a bad mode in mesh 9 only", [&](ManyMeshes& s) { mode(s, 9, 9); },
         "primitive mode 9 is not one of glTF's"},
        {"the last mesh alone fails", [&](ManyMeshes& s) { mode(s, ManyMeshes::Count - 1, 8); },
         "primitive mode 8"},
        {"mesh 2 has no faces, mesh 10 an unknown component type",
         [&](ManyMeshes& s) {
             // Accessor 8 holds mesh 2's indices, cut to 2, less than one triangle; accessor 30
             // holds mesh 10's positions, given an unknown component type; mesh 2's error comes
             // first.
             s.Accessors[3 * 2 + 2] =
                 R"({"bufferView":8,"componentType":5123,"count":2,"type":"SCALAR"})";
             s.Accessors[3 * 10] =
                 R"({"bufferView":30,"componentType":5127,"count":160,"type":"VEC3"})";
         },
         "has no faces"},
        {"a broken buffer for meshes 5 and 12, a bad mode in mesh 8",
         [&](ManyMeshes& s) {
             // Buffer 1 stays as written in both forms, because AsGlb and WithBuffer replace only
             // the first BUFFER.
             s.Buffers.push_back(R"({"byteLength":12,"uri":"data:;base64,@@@@"})");
             for (int m : {5, 12})
                 s.Views[size_t(3 * m)].replace(0, 11, R"({"buffer":1)");
             mode(s, 8, 7);
         },
         "buffer 1 has a broken data URI"},
        {"a broken buffer for mesh 12, a bad mode in mesh 8 and 13",
         [&](ManyMeshes& s) {
             // Here only mesh 12 reads the broken buffer, and mesh 8's bad mode comes before it,
             // so the error is that of mesh 8.
             s.Buffers.push_back(R"({"byteLength":12,"uri":"data:;base64,@@@@"})");
             s.Views[size_t(3 * 12)].replace(0, 11, R"({"buffer":1)");
             mode(s, 8, 7);
             mode(s, 13, 7);
         },
         "primitive mode 7"},
    };
    // Restores the global thread count when the test ends, even when an ASSERT returns early.
    struct KeepThreads {
        int32_t Saved = GltfReadThreads;
        ~KeepThreads() { GltfReadThreads = Saved; }
    } keep;
    for (const Case& c : cases)
        for (const bool binary : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (binary ? " (.glb)" : " (.gltf)"));
            // A fresh scene for each run, since Change edits it in place.
            ManyMeshes scene;
            c.Change(scene);
            const std::string name = binary ? "many.glb" : "many.gltf";
            Write(name, binary ? AsGlb(scene.Json(), scene.Bytes)
                               : WithBuffer(scene.Json(), scene.Bytes));
            TModel one, two;
            SceneImportResult oneResult, twoResult;
            // The same file is imported on one thread, then on two; only the thread count differs
            // between the two imports.
            GltfReadThreads = 1;
            const std::optional<ModelFileError> alone =
                ImportSceneFile(one, scratch_.File(name), {}, oneResult);
            GltfReadThreads = 2;
            const std::optional<ModelFileError> shared =
                ImportSceneFile(two, scratch_.File(name), {}, twoResult);
            if (!c.Reason) {
                ASSERT_FALSE(alone) << alone->Describe();
                ASSERT_FALSE(shared) << shared->Describe();
                // 16 meshes plus one for each second primitive: 16 + 5 + 1 = 22.
                EXPECT_EQ(one.MeshCount, ManyMeshes::Count + ManyMeshes::Count / 3 + 1);
                EXPECT_EQ(one.Meshes.at(0).VertexCount, 2 * ManyMeshes::Quads + 2);
                ExpectSameModelBits(one, two);
                EXPECT_EQ(oneResult.Warnings, twoResult.Warnings);
                EXPECT_EQ(oneResult.FilesRead, twoResult.FilesRead);
                // The same file is also compared with the library's road.
                ExpectBothRoadsAlike(name);
                continue;
            }
            ASSERT_TRUE(alone);
            ASSERT_TRUE(shared);
            EXPECT_NE(alone->Reason.find(c.Reason), std::string::npos) << alone->Reason;
            // The whole descriptions must match, so both thread counts report the same first
            // error.
            EXPECT_EQ(alone->Describe(), shared->Describe());
            // A failed import on two threads also leaves no meshes behind.
            EXPECT_TRUE(two.Meshes.empty());
        }
}

} // namespace
