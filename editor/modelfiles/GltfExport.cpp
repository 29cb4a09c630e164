/*
 * Converts an in-memory model into a glTF 2.0 document in one of three layouts: a single .glb,
 * JSON with .bin and .jpg files beside it, or JSON with everything inside as data URIs.
 * ExportGltfFile first refuses non-finite poses and adds every output file to one write set, so
 * problems show up before any data is built. BuildMeshBlock then fills a padded byte block for
 * each mesh with faces. TDocument records a buffer view for each part at a running Offset, while
 * the same bytes are appended to a list of pieces in the same order. Animation keys, and the
 * texture when it goes inside the file, follow at the end of that list. tinygltf writes the JSON
 * without the buffer, whose entry is added by hand before the closing brace. The pieces are then
 * written as a .glb container or as separate files, and the write set is committed.
 */
#include "GltfExport.h"

#include "AtomicFileWrite.h"
#include "FilePaths.h"
#include "MappedFile.h"
#include "MeshNames.h"
#include "SDK_Shared.h"
#include "l_model.h"

#include <tiny_gltf.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#ifndef OSTREL_VERSION
// Used only in asset.generator, after the program's name; a build that defines no version string
// gets "0".
#define OSTREL_VERSION "0"
#endif

namespace {

// glTF's numbers for what is written.
constexpr int ComponentFloat = TINYGLTF_COMPONENT_TYPE_FLOAT;
constexpr int ComponentUnsignedShort = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
constexpr int ComponentUnsignedInt = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
// Buffer-view targets for vertex attributes and for indices; the animation and image views below
// pass 0 instead.
constexpr int TargetVertices = TINYGLTF_TARGET_ARRAY_BUFFER;
constexpr int TargetIndices = TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER;
// Indices of 16 bits may not use 65 535, the primitive restart value.
constexpr uint32_t MaxShortIndexVertices = 65535;
// Key k of the animation is placed at k / 20 s, so each frame lasts 50 ms and frame 3 starts at
// 0.15 s.
constexpr double FramesPerSecond = 20.0;

// Latin-1 bytes as UTF-8.
std::string Utf8FromLatin1(const std::string& bytes) {
    std::string out;
    for (const unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A byte of 0x80 or above becomes two bytes: its top two bits go into a 0xC0 lead byte
            // and its low six bits into a 0x80 continuation byte, so 0xE9 becomes 0xC3 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool Finite(TVec3 v) {
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

// Builds the error that every refusal returns: the output path plus the reason. No file has been
// written at any point where it is used.
ModelFileError Refusal(const std::string& path, std::string reason) {
    ModelFileError error;
    error.File = path;
    error.Reason = std::move(reason);
    return error;
}

// Names a mesh in refusals; mesh 2 named abc gives "mesh 2 'abc'", with the name inserted as its
// raw bytes.
std::string MeshLabel(const TMesh& mesh, size_t index) {
    return "mesh " + std::to_string(index) + " '" + mesh.Name + "'";
}

// A unit quaternion for q: q normalised, or no rotation for a zero q.
TQuat UnitRotation(TQuat q, bool& changed) {
    // The length is taken in double. changed reports whether the result differs from q, and
    // callers count it for the notes.
    const double x = q.X, y = q.Y, z = q.Z, w = q.W;
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    changed = false;
    if (length == 0) {
        changed = true;
        return TQuat{0, 0, 0, 1};
    }
    // A quaternion within 1e-6 of unit length is returned unchanged and not reported, so ordinary
    // float rounding never produces a note. For (0, 0, 0, 2) the length is 2, so (0, 0, 0, 1) is
    // returned with changed set.
    if (std::fabs(length - 1) <= 1e-6) return q;
    changed = true;
    return TQuat{float(x / length), float(y / length), float(z / length), float(w / length)};
}

// Copies size raw bytes, in host order, onto the end of bytes; the animation's floats go out this
// way.
void Append(std::vector<uint8_t>& bytes, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

// One mesh's data as glTF wants it: positions, normals, texture coordinates
// and indices, one after the other, each a multiple of 4 bytes long.
struct TMeshBlock {
    std::unique_ptr<uint8_t[]> Bytes; // not zeroed first: every byte is written
    // Total length of Bytes, padded to a multiple of 4.
    size_t Size = 0;
    uint32_t VertexCount = 0;
    uint32_t IndexCount = 0;
    bool WideIndices = false;
    // Per-axis bounds of the written positions, which become the POSITION accessor's min and max.
    float Low[3] = {0, 0, 0}, High[3] = {0, 0, 0};
    // Byte offsets of the normals, texture coordinates and indices inside Bytes (positions start
    // at 0), plus the length of the index section before padding.
    size_t NormalsAt = 0, TexCoordsAt = 0, IndicesAt = 0, IndicesSize = 0;
};

// Fills block for one mesh that has faces. It returns a refusal before anything is allocated when
// a vertex or texture coordinate is not finite. replacedNormals grows by one for each output
// vertex that takes a face direction, so a source vertex split across several texture coordinates
// can count more than once.
std::optional<ModelFileError> BuildMeshBlock(const TMesh& mesh, size_t index,
                                             const std::string& path, TMeshBlock& block,
                                             int& replacedNormals) {
    const std::string label = MeshLabel(mesh, index);
    // Every stored vertex and texture coordinate is checked, including any that no face uses.
    for (size_t i = 0; i < mesh.Vertices.size(); ++i)
        if (!Finite(mesh.Vertices[i]))
            return Refusal(path, label + ", vertex " + std::to_string(i) +
                                     ": glTF cannot hold a value that is not finite");
    for (size_t i = 0; i < mesh.TexCoords.size(); ++i)
        if (!std::isfinite(mesh.TexCoords[i].U) || !std::isfinite(mesh.TexCoords[i].V))
            return Refusal(path, label + ", texture coordinate " + std::to_string(i) +
                                     ": glTF cannot hold a value that is not finite");

    std::vector<TVec3> computed;
    const std::vector<TVec3>* normals = &mesh.Normals;
    // A normal list whose length differs from the vertex list is not used at all. Normals are then
    // computed from the vertices and faces into computed, which lives until the block is filled.
    if (mesh.Normals.size() != mesh.Vertices.size()) {
        ComputeVertexNormals(mesh.Vertices, mesh.Faces, computed);
        normals = &computed;
    }

    // One output vertex per distinct (vertex, texture coordinate) pair, in
    // order of first use; corners A, C, B: counter-clockwise as the editor
    // shows the face.
    std::vector<uint32_t> pairs, indices, firstFace;
    // Each entry of pairs holds a vertex index in its high 16 bits and a texture coordinate index
    // in its low 16 bits, as the loop below unpacks them. firstFace[i] is the face used to find a
    // direction for pair i.
    IndexCornerPairs(mesh, true, pairs, indices, &firstFace);

    const size_t count = pairs.size();
    block.VertexCount = static_cast<uint32_t>(count);
    block.IndexCount = static_cast<uint32_t>(indices.size());
    // Up to 65 535 output vertices the indices are 16 bits wide, the largest being 65 534; 65 536
    // vertices switch the whole mesh to 32-bit indices.
    block.WideIndices = count > MaxShortIndexVertices;
    // The layout follows from the vertex count: 12 bytes of position, 12 of normal and 8 of
    // texture coordinate per vertex. With 100 vertices the normals start at 1200, the coordinates
    // at 2400 and the indices at 3200.
    block.NormalsAt = count * 12;
    block.TexCoordsAt = count * 24;
    block.IndicesAt = count * 32;
    block.IndicesSize = indices.size() * (block.WideIndices ? 4 : 2);
    // Only the index section can end off a 4-byte boundary, since the vertex sections are
    // multiples of 4. With 100 vertices and 151 short indices, the indices take 302 bytes and end
    // at 3502, so Size is 3504.
    block.Size = (block.IndicesAt + block.IndicesSize + 3) / 4 * 4;
    block.Bytes.reset(new uint8_t[block.Size]);
    std::memset(block.Bytes.get() + block.IndicesAt + block.IndicesSize, 0,
                block.Size - block.IndicesAt - block.IndicesSize); // the padding
    auto* positions = reinterpret_cast<float*>(block.Bytes.get());
    auto* normalsOut = reinterpret_cast<float*>(block.Bytes.get() + block.NormalsAt);
    auto* texCoords = reinterpret_cast<float*>(block.Bytes.get() + block.TexCoordsAt);
    // The bounds start at +inf and -inf, so the first vertex sets both.
    for (int k = 0; k < 3; ++k) {
        block.Low[k] = INFINITY;
        block.High[k] = -INFINITY;
    }
    for (size_t i = 0; i < count; ++i) {
        // The high 16 bits pick the source vertex whose position and normal this output vertex
        // carries.
        const TVec3 p = mesh.Vertices[pairs[i] >> 16];
        const float c[3] = {p.X, p.Y, p.Z};
        for (int k = 0; k < 3; ++k) {
            block.Low[k] = std::min(block.Low[k], c[k]);
            block.High[k] = std::max(block.High[k], c[k]);
            positions[3 * i + k] = c[k];
        }
        TVec3 n = (*normals)[pairs[i] >> 16];
        // A zero normal cannot serve as a direction, so a face supplies one: the cross product of
        // C - A and B - A, following the A, C, B order in which faces are written.
        if (n.X == 0 && n.Y == 0 && n.Z == 0) {
            // The direction of the face that first used it, as glTF sees it.
            const TFace& f = mesh.Faces[firstFace[i]];
            const TVec3 a = mesh.Vertices[f.A], b = mesh.Vertices[f.C], d = mesh.Vertices[f.B];
            // The differences and the cross product are computed in double. For A (0,0,0), C
            // (1,0,0) and B (0,1,0), the product is (0, 0, 1).
            const double e1[3] = {double(b.X) - a.X, double(b.Y) - a.Y, double(b.Z) - a.Z};
            const double e2[3] = {double(d.X) - a.X, double(d.Y) - a.Y, double(d.Z) - a.Z};
            const double x = e1[1] * e2[2] - e1[2] * e2[1];
            const double y = e1[2] * e2[0] - e1[0] * e2[2];
            const double z = e1[0] * e2[1] - e1[1] * e2[0];
            const double length = std::sqrt(x * x + y * y + z * z);
            // A face without area, or one whose product overflows to infinity, gives (0, 0, 1).
            n = length > 0 && std::isfinite(length)
                    ? TVec3{float(x / length), float(y / length), float(z / length)}
                    : TVec3{0, 0, 1};
            ++replacedNormals;
        }
        normalsOut[3 * i] = n.X;
        normalsOut[3 * i + 1] = n.Y;
        normalsOut[3 * i + 2] = n.Z;
        // The low 16 bits pick the texture coordinate of this output vertex.
        const TTexCoord t = mesh.TexCoords[pairs[i] & 0xFFFF];
        texCoords[2 * i] = t.U;
        // glTF's V runs down the image, so V is mirrored: 0.25 becomes 0.75.
        texCoords[2 * i + 1] = 1.0f - t.V;
    }
    uint8_t* indexBytes = block.Bytes.get() + block.IndicesAt;
    // 32-bit indices are copied as they are. 16-bit indices are narrowed one at a time and stored
    // as two bytes each.
    if (block.WideIndices) {
        std::memcpy(indexBytes, indices.data(), indices.size() * 4);
    } else {
        for (size_t i = 0; i < indices.size(); ++i) {
            const uint16_t v = static_cast<uint16_t>(indices[i]);
            std::memcpy(indexBytes + 2 * i, &v, 2);
        }
    }
    return std::nullopt;
}

// The pose of a mesh at frame k (its last frame when it has fewer).
TMeshFrame PoseAt(const TMesh& mesh, size_t k) {
    // A mesh without frames stands at the origin with no rotation. A mesh with fewer frames than k
    // holds its last one, so with 3 frames, k = 7 gives frame 2.
    if (mesh.Frames.empty()) return TMeshFrame{TVec3{0, 0, 0}, TQuat{0, 0, 0, 1}};
    return mesh.Frames[std::min(k, mesh.Frames.size() - 1)];
}

// Accessors and buffer views into buffer 0, built alongside.
struct TDocument {
    // The tinygltf model being built; the buffer itself is never added to it.
    tinygltf::Model Gltf;
    size_t Offset = 0; // where the next view starts

    // Adds a view of size bytes at Offset in buffer 0 and advances Offset. Views must therefore be
    // made in the same order in which their bytes are appended to the output pieces.
    int View(size_t size, int target) {
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = Offset;
        view.byteLength = size;
        view.target = target;
        Offset += size;
        Gltf.bufferViews.push_back(view);
        return int(Gltf.bufferViews.size() - 1);
    }
    // Adds an accessor that starts at its view's first byte; every accessor made here has a view
    // of its own.
    int Accessor(int view, int component, size_t count, int type) {
        tinygltf::Accessor accessor;
        accessor.bufferView = view;
        accessor.byteOffset = 0;
        accessor.componentType = component;
        accessor.count = count;
        accessor.type = type;
        Gltf.accessors.push_back(accessor);
        return int(Gltf.accessors.size() - 1);
    }
};

// tinygltf keeps min, max, translation and rotation as doubles, and each float converts to double
// exactly.
std::vector<double> Doubles(std::initializer_list<float> values) {
    return std::vector<double>(values.begin(), values.end());
}

// Percent-encodes a file name for a relative URI.
std::string UriOf(const std::string& name) {
    std::string out;
    for (const unsigned char c : name) {
        // Letters, digits and - _ . ~ are kept. Every other byte becomes % plus two upper-case hex
        // digits, so a space becomes %20 and each byte of a multi-byte name is escaped on its own.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Images are written as the document says (a buffer view or a URI), never
// decoded or encoded.
bool KeepImageAsItIs(const std::string*, const std::string*, const tinygltf::Image*, bool,
                     std::string*, void*) {
    return false;
}

// Appends the pieces' bytes as base64 to out, with room kept for `after` more characters.
void AppendBase64(std::string& out, const std::vector<TFilePiece>& pieces, size_t after) {
    static const char* const digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The total over all pieces gives the exact encoded length, (total + 2) / 3 * 4, so the string
    // is reserved once; 5 bytes give 8 characters.
    size_t total = 0;
    for (const TFilePiece& piece : pieces)
        total += piece.Size;
    out.reserve(out.size() + (total + 2) / 3 * 4 + after);
    // group collects up to three bytes, even across piece boundaries; each full group yields four
    // 6-bit digits, highest first.
    uint32_t group = 0;
    int held = 0;
    for (const TFilePiece& piece : pieces) {
        for (size_t i = 0; i < piece.Size; ++i) {
            group = group << 8 | piece.Data[i];
            if (++held == 3) {
                for (int k = 3; k >= 0; --k)
                    out += digits[(group >> (6 * k)) & 63];
                group = 0;
                held = 0;
            }
        }
    }
    // When one or two bytes are left over, they are shifted up as if followed by zeros. Then held
    // + 1 digits and 3 - held '=' signs are written, so two left-over bytes give three digits and
    // one '='.
    if (held > 0) {
        group <<= 8 * (3 - held);
        for (int k = 3; k > 3 - held - 1; --k)
            out += digits[(group >> (6 * k)) & 63];
        out.append(3 - held, '=');
    }
}

// Replaces the part after the last dot with extension and keeps the folder. A name whose only dot
// is its first character keeps its whole name: model.gltf gives model.bin, .hidden gives
// .hidden.bin, and a.b.c gives a.b.bin.
std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    const std::string name = FileNameOf(path);
    const size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return PathInFolder(DirectoryOf(path), base + extension);
}

} // namespace

std::string GltfBinaryPath(const std::string& path) {
    return ReplaceExtension(path, ".bin");
}

std::string GltfTexturePath(const std::string& path) {
    return ReplaceExtension(path, ".jpg");
}

// Refusals return before anything is written. Every later failure is returned before Commit, so
// nothing is moved into place.
std::optional<ModelFileError> ExportGltfFile(const TModel& model, const std::string& texturePath,
                                             const std::string& path, GltfLayout layout,
                                             std::vector<std::string>* notes) {
    // An output written in place (a pipe, a device, standard output) has no
    // folder for side files: it holds everything itself.
    if (layout == GltfLayout::Separate && !TakesSideFiles(path)) layout = GltfLayout::Embedded;
    // A negative MeshCount counts as zero, and one larger than the stored meshes is cut to
    // Meshes.size().
    const size_t meshCount =
        std::min<size_t>(size_t(std::max(model.MeshCount, 0)), model.Meshes.size());
    // A frame count of zero or less counts as one frame, which means no animation.
    const size_t frames = std::max<int32_t>(model.FrameCount, 1);

    // Poses first: they are checked before any work is done.
    for (size_t m = 0; m < meshCount; ++m)
        for (const TMeshFrame& frame : model.Meshes[m].Frames)
            if (!Finite(frame.Pos) || !std::isfinite(frame.Rot.X) || !std::isfinite(frame.Rot.Y) ||
                !std::isfinite(frame.Rot.Z) || !std::isfinite(frame.Rot.W))
                return Refusal(path, MeshLabel(model.Meshes[m], m) +
                                         ": a pose that is not finite cannot be written");

    // Every file of the export is checked before any is written: the data
    // (when there is any), the texture's copy (unless it is the texture
    // itself), the JSON.
    const std::string binaryFile = GltfBinaryPath(path);
    const std::string textureCopy = GltfTexturePath(path);
    // There is buffer data when there is animation or any mesh has faces. In the Separate layout
    // the texture is a file of its own and adds nothing to the buffer.
    bool hasData = frames > 1 && meshCount > 0;
    for (size_t m = 0; m < meshCount; ++m)
        hasData = hasData || !model.Meshes[m].Faces.empty();
    const bool writesBinaryFile = layout == GltfLayout::Separate && hasData;
    // The copy is skipped when the texture already sits where the copy would go, so it is never
    // copied onto itself.
    const bool writesTextureCopy = layout == GltfLayout::Separate && !texturePath.empty() &&
                                   !IsSameFile(texturePath, textureCopy);
    // Every output file joins the write set before any data is built, so a path that cannot be
    // written is found before the work is done.
    TFileWriteSet files;
    if (std::optional<ModelFileError> error = files.Add(path, FileRole::Named)) return error;
    if (writesBinaryFile)
        if (std::optional<ModelFileError> error = files.Add(binaryFile, FileRole::Side))
            return error;
    if (writesTextureCopy)
        if (std::optional<ModelFileError> error = files.Add(textureCopy, FileRole::Side))
            return error;

    // The texture stays mapped until the end, because pieces written below point straight into its
    // bytes.
    MappedFile texture;
    if (!texturePath.empty())
        if (std::optional<ModelFileError> error = texture.Open(texturePath)) return error;

    TDocument doc;
    tinygltf::Model& gltf = doc.Gltf;
    gltf.asset.version = "2.0";
    gltf.asset.generator = std::string("Ostrel Model Editor ") + OSTREL_VERSION;

    // Material: the texture, or plain white.
    tinygltf::Material material;
    // One material, index 0, serves every primitive. With a texture it refers to texture 0, which
    // uses sampler 0 and image 0, the only image added below.
    material.pbrMetallicRoughness.metallicFactor = 0.0;
    material.pbrMetallicRoughness.roughnessFactor = 1.0;
    if (!texturePath.empty()) {
        material.name = "textured";
        material.pbrMetallicRoughness.baseColorTexture.index = 0;
        material.pbrMetallicRoughness.baseColorTexture.texCoord = 0;
        tinygltf::Sampler sampler;
        sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
        sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
        sampler.wrapS = TINYGLTF_TEXTURE_WRAP_REPEAT;
        sampler.wrapT = TINYGLTF_TEXTURE_WRAP_REPEAT;
        gltf.samplers.push_back(sampler);
        tinygltf::Texture gltfTexture;
        gltfTexture.sampler = 0;
        gltfTexture.source = 0;
        gltf.textures.push_back(gltfTexture);
    } else {
        material.name = "plain";
    }
    material.pbrMetallicRoughness.baseColorFactor = {1.0, 1.0, 1.0, 1.0};
    gltf.materials.push_back(material);

    // The meshes' data, a block each.
    std::vector<TMeshBlock> blocks(meshCount);
    // The pieces, in buffer order, point into blocks, animation and the texture; all three must
    // outlive the writes at the end.
    std::vector<TFilePiece> data;
    int replacedNormals = 0, normalisedRotations = 0;
    tinygltf::Scene scene;
    for (size_t m = 0; m < meshCount; ++m) {
        const TMesh& mesh = model.Meshes[m];
        tinygltf::Node node;
        // The node gets the trimmed display name and keeps the stored game name in extras, both
        // converted from Latin-1.
        node.name = Utf8FromLatin1(TrimmedMeshName(mesh.Name));
        tinygltf::Value::Object extras;
        extras["gameName"] = tinygltf::Value(Utf8FromLatin1(GameMeshName(mesh.Name)));
        node.extras = tinygltf::Value(extras);
        // The rest pose is frame 0. changed is ignored here because rotations are counted once
        // below.
        const TMeshFrame pose = PoseAt(mesh, 0);
        bool changed = false;
        const TQuat rotation = UnitRotation(pose.Rot, changed);
        node.translation = Doubles({pose.Pos.X, pose.Pos.Y, pose.Pos.Z});
        node.rotation = Doubles({rotation.X, rotation.Y, rotation.Z, rotation.W});

        // Only meshes with faces get a glTF mesh, but every mesh gets a node, so node m is always
        // model mesh m. The scene list and the animation channels rely on that.
        if (!mesh.Faces.empty()) {
            TMeshBlock& block = blocks[m];
            if (std::optional<ModelFileError> error =
                    BuildMeshBlock(mesh, m, path, block, replacedNormals))
                return error;
            // The four views follow one another inside the block in its own layout, and at marks
            // the block's start.
            const size_t at = doc.Offset;
            const int positions =
                doc.Accessor(doc.View(block.NormalsAt, TargetVertices), ComponentFloat,
                             block.VertexCount, TINYGLTF_TYPE_VEC3);
            // glTF requires min and max on a POSITION accessor.
            gltf.accessors[positions].minValues =
                Doubles({block.Low[0], block.Low[1], block.Low[2]});
            gltf.accessors[positions].maxValues =
                Doubles({block.High[0], block.High[1], block.High[2]});
            const int normals =
                doc.Accessor(doc.View(block.TexCoordsAt - block.NormalsAt, TargetVertices),
                             ComponentFloat, block.VertexCount, TINYGLTF_TYPE_VEC3);
            const int texCoords =
                doc.Accessor(doc.View(block.IndicesAt - block.TexCoordsAt, TargetVertices),
                             ComponentFloat, block.VertexCount, TINYGLTF_TYPE_VEC2);
            const int indices =
                doc.Accessor(doc.View(block.IndicesSize, TargetIndices),
                             block.WideIndices ? ComponentUnsignedInt : ComponentUnsignedShort,
                             block.IndexCount, TINYGLTF_TYPE_SCALAR);
            doc.Offset = at + block.Size; // past the padding

            tinygltf::Primitive primitive;
            primitive.attributes["POSITION"] = positions;
            primitive.attributes["NORMAL"] = normals;
            primitive.attributes["TEXCOORD_0"] = texCoords;
            primitive.indices = indices;
            primitive.material = 0;
            primitive.mode = TINYGLTF_MODE_TRIANGLES;
            tinygltf::Mesh gltfMesh;
            gltfMesh.name = node.name;
            gltfMesh.primitives.push_back(primitive);
            gltf.meshes.push_back(gltfMesh);
            node.mesh = int(gltf.meshes.size() - 1);
            // The block's bytes, padding included, go out as they are, without a copy.
            data.push_back({block.Bytes.get(), block.Size});
        }
        gltf.nodes.push_back(node);
        // Every node is a root of the one scene.
        scene.nodes.push_back(int(m));
    }
    // A scene without nodes is written as an object only when it has a
    // member: an empty model's scene gets a name.
    if (scene.nodes.empty()) scene.name = "empty model";
    gltf.scenes.push_back(scene);
    gltf.defaultScene = 0;

    // Animation: every frame a key, held until the next, and one more key at
    // the clip's end, frames / 20 s, that holds the last frame: a player that
    // loops the clip shows the last frame its 50 ms too, as the editor does,
    // before it starts again.
    std::vector<uint8_t> animation;
    // A single frame is already the rest pose on the nodes, so it needs no animation.
    if (frames > 1 && meshCount > 0) {
        const size_t at = doc.Offset;
        // One key per frame plus the end key: 3 frames give keys at 0, 0.05, 0.1 and 0.15 s, and
        // the last repeats frame 2.
        const size_t keys = frames + 1;
        // Its exact size up front: the keys are the export's largest array (PoseCost).
        animation.reserve(keys * 4 + meshCount * keys * sizeof(TMeshFrame));
        for (size_t k = 0; k < keys; ++k) {
            // The time is computed in double and then rounded to float.
            const float time = float(double(k) / FramesPerSecond);
            Append(animation, &time, sizeof time);
        }
        const int input =
            doc.Accessor(doc.View(keys * 4, 0), ComponentFloat, keys, TINYGLTF_TYPE_SCALAR);
        gltf.accessors[input].minValues = {0.0};
        // max is computed exactly as the last key's time is, so the two floats match.
        gltf.accessors[input].maxValues = {double(float(double(frames) / FramesPerSecond))};
        tinygltf::Animation clip;
        clip.name = "frames";
        for (size_t m = 0; m < meshCount; ++m) {
            const TMesh& mesh = model.Meshes[m];
            for (size_t k = 0; k < keys; ++k) {
                // The end key, k = frames, is clamped to the last frame, and PoseAt clamps again
                // to the mesh's own frame count.
                const TVec3 p = PoseAt(mesh, std::min(k, frames - 1)).Pos;
                Append(animation, &p, sizeof p);
            }
            for (size_t k = 0; k < keys; ++k) {
                bool changed = false;
                const TQuat q = UnitRotation(PoseAt(mesh, std::min(k, frames - 1)).Rot, changed);
                // Rotations are counted once per mesh and frame. The end key repeats the last
                // frame and is not counted again.
                normalisedRotations += changed && k < frames;
                Append(animation, &q, sizeof q);
            }
            // For each mesh, all its translations come first and then all its rotations, matching
            // the order of these two views.
            const int translations =
                doc.Accessor(doc.View(keys * 12, 0), ComponentFloat, keys, TINYGLTF_TYPE_VEC3);
            const int rotations =
                doc.Accessor(doc.View(keys * 16, 0), ComponentFloat, keys, TINYGLTF_TYPE_VEC4);
            for (const auto& [output, what] :
                 {std::pair{translations, "translation"}, std::pair{rotations, "rotation"}}) {
                tinygltf::AnimationSampler sampler;
                sampler.input = input;
                sampler.output = output;
                sampler.interpolation = "STEP";
                clip.samplers.push_back(sampler);
                tinygltf::AnimationChannel channel;
                channel.sampler = int(clip.samplers.size() - 1);
                channel.target_node = int(m);
                channel.target_path = what;
                clip.channels.push_back(channel);
            }
        }
        gltf.animations.push_back(clip);
        // The animation bytes follow the mesh blocks in the buffer, and Offset continues after
        // them.
        doc.Offset = at + animation.size();
        data.push_back({animation.data(), animation.size()});
    } else {
        // Without animation, only frame 0's rotations reach the file, so only they are counted.
        for (size_t m = 0; m < meshCount; ++m) {
            bool changed = false;
            UnitRotation(PoseAt(model.Meshes[m], 0).Rot, changed);
            normalisedRotations += changed;
        }
    }

    // The texture: in the buffer, or beside the file.
    if (!texturePath.empty()) {
        tinygltf::Image image;
        image.name = Utf8FromLatin1(FileNameOf(texturePath));
        image.mimeType = "image/jpeg";
        // Separate points at the copy beside the JSON. Binary and Embedded put the JPEG bytes last
        // in the buffer.
        if (layout == GltfLayout::Separate) {
            image.uri = UriOf(FileNameOf(textureCopy));
        } else {
            image.bufferView = doc.View(texture.Bytes().size(), 0);
            data.push_back(
                {reinterpret_cast<const uint8_t*>(texture.Bytes().data()), texture.Bytes().size()});
        }
        gltf.images.push_back(image);
    }
    // The buffer's total length; it is zero when nothing went into it.
    const size_t bufferLength = doc.Offset;

    // The JSON of everything but the buffer, which tinygltf would copy; the
    // buffer's entry goes in by hand.
    tinygltf::TinyGLTF writer;
    writer.SetImageWriter(KeepImageAsItIs, nullptr);
    std::ostringstream stream;
    // The third argument asks for indented JSON for the text layouts and compact JSON for a .glb.
    if (!writer.WriteGltfSceneToStream(&gltf, stream, layout != GltfLayout::Binary, false))
        return Refusal(path, "the glTF document could not be formed");
    std::string json = stream.str();
    // The buffer entry is spliced in before the document's final brace, so ...} becomes
    // ...,"buffers":[{...}]}. The leading comma relies on the object already having members, which
    // asset always provides.
    const size_t close = json.rfind('}');
    if (close == std::string::npos) return Refusal(path, "the glTF document could not be formed");
    // Put together in place: an embedded buffer's text is the largest string of the export.
    const std::string suffix = json.substr(close);
    json.resize(close);
    // With no buffer bytes, the document has no buffers member at all.
    if (bufferLength > 0) {
        json += ",\"buffers\":[{\"byteLength\":" + std::to_string(bufferLength);
        if (layout == GltfLayout::Separate) {
            json += ",\"uri\":\"" + UriOf(FileNameOf(binaryFile)) + "\"";
        } else if (layout == GltfLayout::Embedded) {
            json += ",\"uri\":\"data:application/octet-stream;base64,";
            // The extra 3 reserves room for the closing quote and "}]", along with the suffix.
            AppendBase64(json, data, suffix.size() + 3);
            json += "\"";
        }
        json += "}]";
    }
    json += suffix;

    if (notes != nullptr) {
        if (normalisedRotations > 0)
            notes->push_back(std::to_string(normalisedRotations) +
                             " rotations were not unit quaternions and were normalised");
        if (replacedNormals > 0)
            notes->push_back(std::to_string(replacedNormals) +
                             " vertices without a normal got their face's direction");
    }

    if (layout == GltfLayout::Binary) {
        // Appends a 32-bit word in host byte order.
        const auto word = [](std::vector<uint8_t>& out, uint32_t v) { Append(out, &v, 4); };
        size_t binary = 0;
        for (const TFilePiece& piece : data)
            binary += piece.Size;
        // Both chunks are padded to 4 bytes, the JSON with spaces and the binary with zeros. A
        // 1001-byte JSON and 3500 bytes of data give 12 + 8 + 1004 + 8 + 3500 = 4532 bytes in all.
        const size_t jsonPadded = (json.size() + 3) / 4 * 4;
        const size_t binaryPadded = (binary + 3) / 4 * 4;
        json.append(jsonPadded - json.size(), ' ');
        std::vector<uint8_t> header, binaryHeader;
        const size_t total = 12 + 8 + jsonPadded + (binary > 0 ? 8 + binaryPadded : 0);
        // The length fields are 32 bits, so anything longer cannot be written as a .glb.
        if (total > UINT32_MAX)
            return Refusal(path, "the model is larger than a binary glTF file may be (4 GiB)");
        word(header, 0x46546C67); // "glTF"
        word(header, 2);
        word(header, uint32_t(total));
        word(header, uint32_t(jsonPadded));
        word(header, 0x4E4F534A); // "JSON"
        word(binaryHeader, uint32_t(binaryPadded));
        word(binaryHeader, 0x004E4942); // "BIN"
        static const uint8_t zeros[3] = {0, 0, 0};
        std::vector<TFilePiece> pieces{
            {header.data(), header.size()},
            {reinterpret_cast<const uint8_t*>(json.data()), json.size()}};
        // Without binary data, the BIN chunk and its header are left out.
        if (binary > 0) {
            pieces.push_back({binaryHeader.data(), binaryHeader.size()});
            pieces.insert(pieces.end(), data.begin(), data.end());
            pieces.push_back({zeros, binaryPadded - binary});
        }
        // Only the .glb is written here, because the side files joined the write set only for
        // Separate.
        if (std::optional<ModelFileError> error = files.Write(path, pieces)) return error;
        return files.Commit();
    }

    // Embedded writes only the JSON. Separate writes the data, then the texture copy, then the
    // JSON, and Commit moves them into place together.
    if (writesBinaryFile)
        if (std::optional<ModelFileError> error = files.Write(binaryFile, data)) return error;
    if (writesTextureCopy)
        if (std::optional<ModelFileError> error =
                files.Write(textureCopy, {{reinterpret_cast<const uint8_t*>(texture.Bytes().data()),
                                           texture.Bytes().size()}}))
            return error;
    if (std::optional<ModelFileError> error =
            files.Write(path, {{reinterpret_cast<const uint8_t*>(json.data()), json.size()}}))
        return error;
    return files.Commit();
}
