// GltfSceneReader: glTF 2.0 scenes (.gltf text, .glb binary) read straight
// from their bytes into the scene library's in-memory scene (aiScene), the
// way that library's own glTF reader (and the preprocessing it does after
// every import) fills it, so that one mapping (SceneImport's) turns both
// into a model. It reads the buffers in place: no copy of a buffer is made,
// and no general vertex joining runs (the import joins vertices by their
// exact bits, SceneVertexJoin).
//
// What the scene holds, as the library's reader gives it:
//  - the root: the scene's only root node itself, or a node "ROOT" whose
//    children are the scene's roots (an empty "ROOT" for a scene of none);
//    the scene is the one "scene" names, else the first;
//  - a node: its name, else "nodes[i]"; its matrix, else T * R * S from its
//    translation, rotation and scale (single-precision, the library's own
//    arithmetic); its mesh as one aiMesh per primitive;
//  - an aiMesh per primitive of every mesh the scene's nodes (then skins'
//    joints and animations' targets) lead to, in the order the library
//    reaches them (a node's children before its own mesh); named after the
//    mesh (else "meshes[i]"), "-p" appended for primitive p when the mesh has
//    several; POSITION as the vertices, TEXCOORD_0 as texture coordinate
//    set 0 with V turned up (1 - v); faces from the indices (or in vertex
//    order without them): triangles, strips and fans as triangles, lines and
//    loops as 2-index faces, points as 1-index faces; a face naming a vertex
//    past the end is left out; bones (one per joint of a skinned node's
//    skin, by the joint's name, else "bone_i", without weights) and morph
//    targets (one empty aiAnimMesh each) are there to be counted;
//  - the materials the meshes lead to, in that order, and a default one
//    last for primitives without one: name, base colour factor, and the
//    base colour texture as both BASE_COLOR and DIFFUSE texture 0 (the
//    specular-glossiness extension's diffuse texture as DIFFUSE when used);
//    an image inside the file (a buffer view, a data URI) is an embedded
//    texture "*N" with its encoded bytes, any other its URI as written;
//  - animations: one aiNodeAnim per animated node (its name), keys at the
//    input times x 1000 (ticks of 1 ms), the values of linear and step
//    samplers and the middle values of cubic ones; a path without a sampler
//    gets one key at 0: the node's own translation, rotation or scale when
//    it gives one, else that of its rest transform decomposed.
// Cameras, lights, normals, tangents, colours, other texture sets, weights
// of skins and morph targets and extras are not read. A file that requires
// an extension other than KHR_mesh_quantization, KHR_lights_punctual and the
// KHR_materials_ ones (Draco or meshopt compression, say) is not read at all
// (NotRead): the library reads it or says why not.
//
// Checked, so that no byte outside the file or its buffers is read: every
// buffer view inside its buffer, every accessor (offset, stride, count,
// component type and count) inside its view, sparse indices and values
// inside theirs and every sparse index inside the accessor, every index of
// a face or a node or a material in range. Integer and normalized
// attributes are converted to floats as glTF says (the library would copy
// their bytes). JSON nesting is bounded (MaxGltfJsonDepth), as is the
// number of nodes the scene expands to (MaxGltfExpandedNodes: a node listed
// as a root several times is copied each time).
//
// Files: the reader opens none. Every buffer that names a URI other than a
// data URI is asked of readFile, with the URI as written; whatever it
// refuses, the import fails as the library's would ("could not open
// referenced file"). Images are never opened here.
//
// Threads: the primitives' accessors are read, and their aiMeshes made, on
// up to GltfReadThreads threads (the calling one and one more), unless a
// buffer is a file of its own (then on the calling thread only, so that
// files are asked of readFile in the order of one thread). The scene is the
// same bit for bit on any number of threads, and so is the error: of the
// primitives that fail, the first in the order above.
//
// Everything else is synchronous; nothing is kept between calls. The
// returned scene is the caller's, freed as GltfScene frees it (never by a
// plain delete): the faces of each of its meshes hold their indices in one
// array, which the first face's mIndices points to and which
// GltfSceneDeleter frees after letting every face go of it. Whoever changes
// the scene may rewrite indices in place, but must not replace a face's
// mIndices or the mesh's mFaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct aiScene;

// Frees a scene ReadGltfScene made: the meshes' index arrays, then the rest
// as the library's destructors do.
struct GltfSceneDeleter {
    void operator()(aiScene* scene) const;
};
using GltfScene = std::unique_ptr<aiScene, GltfSceneDeleter>;

// Threads ReadGltfScene may use (1: the calling thread only). Set before
// reads start, never while one runs: 2 on a machine of several processors,
// else 1. A batch that imports files side by side sets 1.
extern int32_t GltfReadThreads;

// Deepest JSON nesting read (arrays and objects within each other).
inline constexpr int MaxGltfJsonDepth = 512;

// Most nodes a scene's hierarchy expands to.
inline constexpr uint64_t MaxGltfExpandedNodes = uint64_t{1} << 22;

// Reads the file a buffer's URI names (as written in the glTF) into bytes:
// at least wanted bytes of it (more may be read); false with reason when it
// cannot.
using GltfFileReader = std::function<bool(const std::string& uri, uint64_t wanted,
                                          std::string& bytes, std::string& reason)>;

enum class GltfReadStatus {
    Read,        // scene set
    NotVersion2, // a glTF of another version (or no glTF at all): leave it to the library
    NotRead,     // a glTF 2.0 that requires an extension not read here (reason says
                 // which): leave it to the library, whole
    Failed,      // reason set
};

struct GltfReadOutcome {
    GltfReadStatus Status = GltfReadStatus::Failed;
    GltfScene Scene;
    std::string Reason;
};

// Reads length bytes of the scene's own file from offset on into `into`;
// false when they cannot all be read. Called from two threads at once when
// GltfReadThreads is 2.
using GltfRangeReader = std::function<bool(uint64_t offset, size_t length, char* into)>;

// Reads the glTF in bytes (binary when it starts with the binary magic,
// else JSON text). bytes must outlive the call only.
//
// A binary glTF may be given in part: with readRange, bytes needs to hold
// its header, JSON chunk and the BIN chunk's header only (fileSize is the
// whole file's size), and of its BIN chunk only the bytes each accessor and
// image uses are read, one at a time, into a few buffers used in turn: what
// a scene does not use (its normals) is never read, and the chunk is never
// held whole.
GltfReadOutcome ReadGltfScene(std::string_view bytes, const GltfFileReader& readFile,
                              uint64_t fileSize = 0, const GltfRangeReader& readRange = {});
