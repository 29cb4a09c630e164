// Writes the fuzzers' seed corpora: small valid files of every kind and the
// awkward cases each reader must refuse or read exactly. Run from the
// repository root after a build: build/asan/tests/make_fuzz_seeds fuzz/corpus
#include "BinaryModelWriter.h"
#include "GltfExport.h"
#include "TextModelImport.h"
#include "jpeg_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Creates any missing parent folders, so each corpus subfolder exists before its first file is
// written. The binary mode keeps every byte, including '\r' and '\x1a', exactly as given.
void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Copies the encoder's byte vector into a string so one writer serves both kinds of seed.
void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    Write(path, std::string(bytes.begin(), bytes.end()));
}

// Box is used three times: as a text seed, parsed and encoded for the binary seeds, and parsed
// again for the exported glTF seed.
const char* const Box = "1\n2\nbox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                        "0 0 0\n0 0 0 1\n5 0 0\n0 0 0.7071068 0.7071068\n";

// Replaces each '\n' with "\r\n" and keeps every other byte. For example, "1\n2\n" becomes
// "1\r\n2\r\n".
std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

} // namespace

// Exits with 2 on wrong usage, with 1 if a text model fails to parse or an export or JPEG write
// fails, and with 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    // Each folder is named after the fuzzer whose corpus it seeds.
    const fs::path text = root / "text_import", binary = root / "binary_reader",
                   jpeg = root / "jpeg_decoder";

    // Text models.
    Write(text / "box.oxm", Box);
    Write(text / "box-crlf.oxm", WithCrLf(Box));
    Write(text / "two-meshes.oxm",
          "2\n1\nShip_Hull_01\n4\n2\n4\n-1.5 0 2.25e1\n1.5 0 22.5\n1.5 3 22.5\n-1.5 3\n22.5\n"
          "0 1 2\n$0 x2 0X3\n0.0 0.0\n1 0\n1 1\n0 1\n0 1 2\n0 2 3\n+1 -2 3\n0 0 0 1\n"
          "lid\r\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n65536 1 2\n0 0\n1 0\n0 1\n0 1 2\n0 0 0\n"
          "0 0 1 0\n");
    // The literal is split after "\x1a" because a hex escape takes every hex digit that follows
    // it. Written as one literal, the escape would also swallow "cd".
    Write(text / "end-of-file-byte.oxm", std::string("1\n0\nab\x1a"
                                                     "cd\n3\n"));
    // Holds embedded NUL bytes, and "\x01" is split from "3" for the same hex-escape reason.
    // Building the string with sizeof - 1 keeps every byte except the final terminator, whereas
    // the const char* constructor would stop at the first NUL.
    static const char controls[] = "1\0\t0\n\0name\n\x01"
                                   "3 0\x7f 0\n";
    Write(text / "controls.oxm", std::string(controls, sizeof controls - 1));
    // The text ends in the middle of a line, with no final newline.
    Write(text / "truncated.oxm", "2\n3\nm\n4\n2\n1\n0.5 0.25");
    // Builds a number with 70 digits after the point, then one starting with a run of 40 zeros, to
    // test long digit runs.
    Write(text / "long-runs.oxm",
          "1\n0\nm\n1\n0\n0\n1." + std::string(70, '1') + " " + std::string(40, '0') + "7 8\n");
    Write(text / "bad-number.oxm", "1\n0\nm\n1\n0\n0\n1,5 0 0\n");
    Write(text / "negative-count.oxm", "1\n0\nm\n-3\n");
    Write(text / "huge-counts.oxm", "1000000\n40000000\n");
    Write(text / "bad-index.oxm", "1\n0\nm\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 3\n");
    Write(text / "empty.oxm", "");

    // Binary models.
    TModel model;
    // A non-empty result from ParseTextModel is treated as failure here, as it is at every parse
    // below.
    if (ParseTextModel(model, Box)) return 1;
    // The second argument is the key byte, which the binary fuzzer reads back as facts.KeyByte.
    // The seeds use 10, 254, 77 and 200 so that several keys appear in the corpus.
    Write(binary / "box.pmf", EncodeBinaryModel(model, 10));
    // Value-initialised, so every field not set below is zero. The model keeps Box's meshes and
    // gains one animation spanning frames 0 to 1.
    TModelAnim anim{};
    anim.StartFrame = 0;
    anim.EndFrame = 1;
    model.Anims = {anim};
    Write(binary / "box-anim.pmf", EncodeBinaryModel(model, 254));
    // Both calls together give the empty model that empty.pmf encodes.
    model.Clear();
    model.Anims.clear();
    Write(binary / "empty.pmf", EncodeBinaryModel(model, 77));
    TModel two;
    // Mesh A is a full triangle. Mesh B has only zeros after its name, so the file places an empty
    // mesh after a full one.
    if (ParseTextModel(two, "2\n0\nA\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                            "B\n0\n0\n0\n"))
        return 1;
    Write(binary / "two-meshes.pmf", EncodeBinaryModel(two, 200));

    // JPEGs.
    TTestImage colour(16, 8, 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            colour.Set(x, y, uint8_t(x * 16), uint8_t(y * 32), 128);
    std::vector<uint8_t> bytes;
    TJpegWriteOptions options;
    options.Quality = 90;
    if (!WriteJpegToMemory(colour, options, bytes)) return 1;
    Write(jpeg / "colour.jpg", bytes);
    // Quality 90 carries over, so this is the same image written progressively.
    options.Progressive = true;
    if (!WriteJpegToMemory(colour, options, bytes)) return 1;
    Write(jpeg / "progressive.jpg", bytes);
    // Resets the options so that the grayscale, CMYK and YCCK seeds differ from the defaults only
    // in Colour.
    options = TJpegWriteOptions{};
    options.Colour = TJpegColour::Grayscale;
    if (!WriteJpegToMemory(colour, options, bytes)) return 1;
    Write(jpeg / "gray.jpg", bytes);
    options.Colour = TJpegColour::CmykAdobe;
    if (!WriteJpegToMemory(colour, options, bytes)) return 1;
    Write(jpeg / "cmyk.jpg", bytes);
    options.Colour = TJpegColour::YcckAdobe;
    if (!WriteJpegToMemory(colour, options, bytes)) return 1;
    Write(jpeg / "ycck.jpg", bytes);
    // A 3 x 2 image is smaller than one 8 x 8 JPEG block. Only pixel (0, 0) is set.
    TTestImage odd(3, 2, 3);
    odd.Set(0, 0, 255, 0, 0);
    options = TJpegWriteOptions{};
    // With chroma below full resolution, the decoder also meets chroma planes sized unevenly
    // against the 3 x 2 image.
    options.FullResolutionChroma = false;
    if (!WriteJpegToMemory(odd, options, bytes)) return 1;
    Write(jpeg / "three-by-two.jpg", bytes);
    // A non-JPEG signature with embedded NULs, which sizeof - 1 keeps. The decoder fuzzer requires
    // the result to be an error with a reason and no pixels.
    static const char png[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
    Write(jpeg / "png-signature.jpg", std::string(png, sizeof png - 1));

    // Scenes: the first byte picks the format the harness offers the rest as
    // (the index of the extension in its list: gltf glb obj fbx dae 3ds ply stl).
    const fs::path scene = root / "scene_import";
    // Byte 0 selects gltf. The buffer is an inline data URI, so the import needs no file, which
    // fuzz_scene_import requires because every file it opens is a fault.
    Write(
        scene / "animated.gltf",
        std::string(1, char(0)) +
            R"SEED({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"name": "Tri", "mesh": 0, "translation": [1, 0, 0], "children": [1]}, {"name": "Child", "mesh": 0, "scale": [2, 2, 2]}], "meshes": [{"primitives": [{"attributes": {"POSITION": 0, "TEXCOORD_0": 1}, "indices": 2}]}], "buffers": [{"byteLength": 108, "uri": "data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAAAAAAAAAIA/AAAAAAAAAAAAAIA/AAABAAIAAAAAAAAAAAAAPwAAAAAAAAAAAAAAAAAAgD8AAAAAAAAAAPQENT/0BDU/"}], "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 24}, {"buffer": 0, "byteOffset": 60, "byteLength": 6}, {"buffer": 0, "byteOffset": 68, "byteLength": 8}, {"buffer": 0, "byteOffset": 76, "byteLength": 32}], "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]}, {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC2"}, {"bufferView": 2, "componentType": 5123, "count": 3, "type": "SCALAR"}, {"bufferView": 3, "componentType": 5126, "count": 2, "type": "SCALAR", "min": [0], "max": [0.5]}, {"bufferView": 4, "componentType": 5126, "count": 2, "type": "VEC4"}], "animations": [{"name": "spin", "samplers": [{"input": 3, "output": 4, "interpolation": "LINEAR"}], "channels": [{"sampler": 0, "target": {"node": 0, "path": "rotation"}}]}]})SEED");
    // Byte 2 selects obj. Besides a quad face, a second object has a line and a point, which are
    // not triangles.
    Write(scene / "quad.obj", std::string(1, char(2)) + R"SEED(o Quad
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
f 1/1 2/2 3/3 4/4
o Wire
v 2 0 0
v 3 0 0
l 5 6
p 5
)SEED");
    // Byte 4 selects dae. The node's translate and scale apply to the single instanced triangle.
    Write(scene / "tri.dae", std::string(1, char(4)) + R"SEED(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit meter="1"/><up_axis>Y_UP</up_axis></asset>
<library_geometries><geometry id="g" name="Tri"><mesh>
<source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
<technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
<triangles count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_visual_scenes><visual_scene id="s"><node id="n" name="Tri"><translate>1 2 3</translate><scale>2 2 2</scale><instance_geometry url="#g"/></node></visual_scene></library_visual_scenes>
<scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)SEED");
    // Byte 6 selects ply. This ASCII file gives each vertex two extra float properties besides x,
    // y and z.
    Write(scene / "tri.ply", std::string(1, char(6)) + R"SEED(ply
format ascii 1.0
element vertex 3
property float x
property float y
property float z
property float s
property float t
element face 1
property list uchar int vertex_indices
end_header
0 0 0 0 0
1 0 0 1 0
0 1 0 0 1
3 0 1 2
)SEED");
    // Byte 7 selects stl, using the ASCII form with one facet.
    Write(scene / "tri.stl", std::string(1, char(7)) + R"SEED(solid tri
facet normal 0 0 1
outer loop
vertex 0 0 0
vertex 1 0 0
vertex 0 1 0
endloop
endfacet
endsolid tri
)SEED");
    // A binary glTF of the exporter's, with its animation and an embedded JPEG.
    {
        // The exporter works through files, so the JPEG and GLB are written to fixed names in the
        // temporary folder. The GLB is read back, prefixed with byte 1 (glb), and both files are
        // then removed.
        TModel boxModel;
        if (ParseTextModel(boxModel, Box)) return 1;
        const fs::path texture = fs::temp_directory_path() / "ostrel_seed_box.jpg";
        const fs::path glb = fs::temp_directory_path() / "ostrel_seed_box.glb";
        TTestImage tiny(4, 4, 3);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                tiny.Set(x, y, uint8_t(x * 60), uint8_t(y * 60), 90);
        if (!WriteJpegToFile(texture.string(), tiny, {})) return 1;
        // A non-empty result from ExportGltfFile is treated as failure, as with ParseTextModel.
        if (ExportGltfFile(boxModel, texture.string(), glb.string(), GltfLayout::Binary)) return 1;
        std::ifstream in(glb, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        Write(scene / "box.glb", std::string(1, char(1)) + bytes);
        fs::remove(texture);
        fs::remove(glb);
    }
    return 0;
}
