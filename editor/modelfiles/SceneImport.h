// SceneImport: models in from other 3D formats (glTF, FBX, OBJ, Collada, 3DS,
// PLY, STL and the rest the scene library reads). The one module that talks
// to that library; docs/foreign-import.md says the mapping in full.
//
// What a scene becomes:
//  - every mesh instance of every node is one mesh of the model (node order
//    depth first, a node's meshes in its order), in metres (an FBX file's
//    UnitScaleFactor applied to the root; the library applies a Collada
//    file's unit itself); the node's world transform
//    at rest is split into the pose (translation, unit rotation) and the rest
//    (scale, shear, mirroring), which is baked into the vertices. A mirroring
//    transform reverses the faces' corners so that the same side stays in
//    front;
//  - triangles only: polygons are triangulated, points and lines dropped
//    (one warning per mesh that had any);
//  - the source's front faces are the faces the editor draws: a source
//    triangle (p, q, r), counter-clockwise in front, becomes corners
//    A = p, B = r, C = q (the inverse of the glTF export);
//  - texture coordinates: the first set, V up as the editor takes them; a
//    mesh without them gets one coordinate (0, 0) for every corner;
//  - a mesh of more than 65 535 vertices is split into meshes of at most
//    65 535 vertices, faces in order, never truncated;
//  - names: the node's name (the object an artist sees), else the mesh's
//    own; never a name the library makes up for an unnamed element
//    ("nodes[80]"): such a mesh takes the file's base name when the scene
//    has one mesh, else its node's number ("node80"). Made printable ASCII
//    (PrintableAsciiName, NameFolding.h), ASCII letters lower-cased, cut to 8 characters and
//    blank-padded; a name already taken gets "_2", "_3", ... in place of its
//    last characters ("wheel" -> "wheel_2"). One warning per mesh whose name
//    is not its source name lower-cased; the result's MeshSources says what
//    each was named after;
//  - animation: the chosen one (the first by default) sampled at 20 frames
//    per second from the clip's start (the first key of a track of two keys
//    or more, over all channels), frame k at start + k / 20 s, up to and
//    including the last key time, but for an animation that ends in a loop's
//    held frame (its length a whole frame, every track there repeating its
//    key of one frame before, as export writes a clip): its end closes the
//    last frame and is not sampled; each frame's pose is the mesh node's world transform then
//    (its ancestors' channels composed), split as at rest. Without an
//    animation the model has one frame, the rest pose. Animated scale is
//    not kept (one warning). Skinned and morph-target meshes stay at their
//    rest shape (one warning each);
//  - texture: the materials' base colour (else diffuse) images, found in
//    any letter case (FindIgnoringCase's rule, within the bounds below).
//    One image: its bytes unchanged when they are a JPEG, else decoded (PNG,
//    BMP, TGA, ... or the library's raw texels) and encoded as a JPEG of
//    quality 95. Several, or images and materials with only a colour (two
//    colours or more without an image): one atlas of power-of-two sides,
//    each image with a gutter of its edge texels, each colour a swatch, each
//    mesh's texture coordinates moved into its image's rectangle (clamped to
//    0..1 first, with a warning for coordinates that repeat the image; an
//    image whose only companions are colours stays alone instead). The
//    texture's side is at most options' TextureMaxSide (a larger image is
//    made smaller). docs/foreign-import.md gives the layout.
//
// Readers: glTF 2.0 (.gltf, .glb) is read by GltfSceneReader straight into
// the library's in-memory scene (a glTF of another version, or one that
// requires an extension it does not read, such as Draco compression, by the
// library whole, its vertices joined by exact bits);
// OBJ by ObjSceneReader the same way (a file it does not promise the
// library's result for by the library, without its joining step, as
// before); Collada, PLY and FBX by the library without its vertex joining step,
// their vertices joined by the exact bits of position and texture
// coordinate (SceneVertexJoin); every other format by the library with its
// own joining step. SceneImportOptions::Reader gives every format to the
// library, as a comparison.
//
// Files a scene names: every file the import opens besides the scene itself
// (a glTF's buffers and images, an OBJ's material library, a texture,
// whatever the library asks for) is opened through one confined file system
// (SceneFiles.h, beneath the allowed folders even while they change):
// only regular files whose real path (links resolved) lies inside the
// scene's own folder or below, or inside one of the options' AssetRoots, are
// read. A reference elsewhere (a "..", an absolute path, a link pointing out)
// or to anything but a regular file (a FIFO, a device, a folder) is not
// opened: it is listed in the result's Refused with one warning that names it
// and how to allow it; the import goes on as if the file were missing. No
// file is ever written, created or removed through it.
//
// Limits: the model's arrays stay within ModelBudgetBytes (checked before
// each mesh is allocated), the frame count within MaxFrameCount, a texture
// within MaxSceneTextureBytes as a file and, decoded, within the limit of
// the decoder that reads the model's texture back (MaxDecodedImageBytes,
// width x height x 3), checked from the image's header before it is decoded;
// a JPEG copied unchanged is first decoded by that decoder, so that what is
// written is a texture the readers take.
// A glTF whose node graph is no tree (a node with several parents, a node
// its own ancestor) or deeper than MaxSceneDepth fails before the library
// expands it; the library runs on a thread whose stack holds MaxSceneDepth
// levels of any format. Sampling an animation costs at most
// MaxSampledFrameWork frames x (nodes + keys) steps; a longer one fails.
// A scene that the library cannot read, that holds no triangles, or whose
// chosen animation does not exist fails; one the library marks incomplete
// is read as far as it holds triangles, with a warning of what it found
// missing; a texture that cannot be found or
// decoded is a warning (naming the paths looked for) and its meshes are
// drawn without it. The library's own reasons are
// passed on escaped as names are (no control bytes reach a terminal).
//
// Every function is synchronous and keeps nothing between calls; several
// threads may import at once. The library is a large parser of untrusted
// files: a crash or a hang inside it takes the calling process with it, so
// the editor runs imports in a child process (ostrel convert --timeout).
#pragma once

#include "ModelFileError.h"
#include "ModelPlacement.h"
#include "SceneFormats.h"
#include "l_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TFileWriteSet;

// Largest texture file read.
inline constexpr uint64_t MaxSceneTextureBytes = uint64_t{256} << 20;

// Largest side of the texture a scene's import makes (an atlas, or an image
// made smaller): the largest power of two whose square the readers' decoder
// takes (MaxDecodedImageBytes as width x height x 3).
inline constexpr int MaxSceneTextureSide = 8192;

// Deepest node hierarchy imported, in levels below the root.
inline constexpr int MaxSceneDepth = 10000;

// Most frames x (nodes sampled + keys) steps an animation's sampling takes.
inline constexpr uint64_t MaxSampledFrameWork = uint64_t{32} << 20;

// Frames per second of the sampled animation.
inline constexpr int SceneFramesPerSecond = 20;

// The extensions always taken as scenes are SceneFormats' (SceneFormats.h).

// Which reader reads a scene: glTF and GLB are read by GltfSceneReader and
// the vertices of OBJ, Collada, PLY and FBX joined by SceneVertexJoin
// (Default); or, to compare the two, every format by the scene library with
// its own joining step (Library).
enum class SceneReader { Default, Library };

struct SceneImportOptions {
    SceneReader Reader = SceneReader::Default;
    // The animation to sample: its name, or its 0-based index in decimal;
    // empty: the first one (none when the scene has none).
    std::string Animation;
    // Folders whose files (and those below) a scene may name besides its
    // own folder's, as given (resolved when the import starts).
    std::vector<std::string> AssetRoots;
    // Read only the texture's header (`info`): the result gets its source,
    // size and whether it would be copied, checked against the decoder's
    // limit, but TextureJpeg stays empty: nothing is decoded or encoded, and
    // a JPEG whose body is broken is found only by a full import.
    bool TextureHeaderOnly = false;
    // The largest side of the texture written (0: MaxSceneTextureSide); a
    // larger image is made smaller, keeping its proportions.
    int TextureMaxSide = 0;
    // Units, up axis and place, applied to the mapped model last
    // (ModelPlacement.h); a failure there fails the import.
    ModelPlacement Placement;
};

// A file the scene named that the import did not read.
struct SceneRefusedFile {
    std::string Reference; // the path as the scene (or the library) asked for it
    std::string RealPath;  // where it leads, links resolved
    // Why: "outside the scene's folder" or "not a regular file".
    std::string Why;
    // The folder whose --asset-root would allow it (empty when none would:
    // a file that is not a regular file).
    std::string AllowingRoot;
};

struct SceneImportResult {
    // One line per warning, for a person ("mesh 'arm' (node 'Arm.L'): ...").
    std::vector<std::string> Warnings;
    // The model's texture as JPEG bytes; empty when it has none.
    std::string TextureJpeg;
    // Where the texture came from ("textures/wood.png", "embedded texture 0").
    std::string TextureSource;
    // Whether TextureJpeg are the source's bytes unchanged.
    bool TextureCopied = false;
    // The texture's size in pixels, and its file's size in bytes when it is
    // copied unchanged (0 otherwise); set with TextureHeaderOnly too, when
    // TextureSource is the sign that the model has a texture.
    int TextureWidth = 0, TextureHeight = 0;
    uint64_t TextureFileBytes = 0;
    // The files the scene named that were not read, each once, in the order
    // asked for; each also has its warning.
    std::vector<SceneRefusedFile> Refused;
    // What each mesh of the model was named after, in mesh order: "mesh
    // 'Body'", "node 'Wheel.L'", or for one the scene left unnamed the
    // library's placeholder ("'nodes[80]' (unnamed)") or "unnamed".
    std::vector<std::string> MeshSources;
    // The real paths of the files read besides the scene itself, each once.
    std::vector<std::string> FilesRead;
};

// Whether path names a scene rather than one of the model formats of the
// game: false for a file whose content is a binary model ("PMF1") and for a
// ".oxm" name (ASCII case ignored); else true for the SceneFormats' extensions and any
// extension the library says it reads. A missing file is decided by name.
bool IsSceneFile(const std::string& path);

// Reads the scene at path into model (cleared first; Loaded set on success,
// no GL texture is made). On failure the model is empty and the error names
// the file and the reason; result's warnings so far stay. Texture files are
// looked up relative to the scene's folder. The scene itself must be a
// regular file (links followed).
std::optional<ModelFileError> ImportSceneFile(TModel& model, const std::string& path,
                                              const SceneImportOptions& options,
                                              SceneImportResult& result);

// The same for a scene held in memory; formatHint is its extension without
// the dot ("glb", "obj"), or empty to let the library guess. The same
// confined file system with no folder at all: no file is opened, files the
// data refers to (an OBJ's material library, a glTF's buffers, textures) are
// refused, except inside options' AssetRoots. `file` only labels errors.
std::optional<ModelFileError> ParseScene(TModel& model, std::string_view bytes,
                                         const std::string& formatHint,
                                         const SceneImportOptions& options,
                                         SceneImportResult& result, const std::string& file = {});

// Writes result's texture as the texture of the model file modelPath (the
// name ExpectedTextureName gives, in its folder) as a side file of files
// (AtomicFileWrite.h: never through a link; renamed when files is
// committed). Nothing is written, and nothing fails, when there is no
// texture, or when that file is the scene's texture itself and its bytes are
// kept unchanged; a texture that would replace the scene's own texture
// file otherwise, or any other file the scene read (FilesRead), fails.
std::optional<ModelFileError> WriteSceneTexture(const SceneImportResult& result,
                                                const std::string& modelPath, TFileWriteSet& files);
