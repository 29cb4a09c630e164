// ObjSceneReader: Wavefront OBJ scenes (and the .mtl material libraries they
// name) read straight from their bytes into the scene library's in-memory
// scene (aiScene), filled the way that library's own OBJ reader, the
// preprocessing it does after every import and the triangulation step the
// import asks for leave every field the mapping (SceneImport's) reads, so
// that one mapping turns both into the same model. It reads the file in
// chunks (a line is never longer than MaxObjLineBytes), never maps it.
//
// What the scene holds, as the library's reader gives it:
//  - the root node, named after the file (its name after the last '/' or
//    '\'), with one child node per object in the order they were made: an
//    "o NAME" makes one unless an object of that name exists (then it is the
//    current object again, and faces still go into the current mesh), a
//    "g NAME" makes one whenever NAME is not the group already active (so
//    two "g a" lines apart make two objects "a"), a face before any makes
//    "defaultobject";
//  - a mesh per object and per material switch inside it: "usemtl" after
//    faces of another material starts a mesh named after the material; each
//    mesh of faces is one aiMesh in object order, named as its mesh, its
//    material by index (the library's default material first, then the
//    materials in the order the libraries and unknown "usemtl" names made
//    them); a mesh of no faces is left out;
//  - positions (x/w for four numbers, the first three of six), the first
//    texture coordinate of each corner (non-finite numbers as 0; a corner
//    without one gets (0, 0, 0) in a mesh where other corners have one; a
//    mesh with any texture index past the file's coordinates has none),
//    indices counting from 1, negative ones back from the last element read
//    so far, positive ones checked against the whole file's counts;
//  - triangles as they are, quadrilaterals split into two triangles at the
//    corner the library's triangulation picks, polygons of up to 256 corners
//    clipped ear by ear in its order (projected onto the plane their Newell
//    normal is most across; fewer triangles where it finds no ear; a
//    triangle starting where the one before it did turned to start at its
//    last corner), all with the same float and double arithmetic; "l" lines
//    as 2-index faces (one per segment), "p" points as 1-index faces;
//  - the vertices indexed by (position, texture coordinate) pair, in the
//    order their first corner comes: the vertex joining by exact bits
//    (SceneVertexJoin) that follows gives what it gives on the library's
//    one-vertex-per-corner meshes;
//  - materials: name, diffuse colour ("Kd", default 0.6 grey) and diffuse
//    texture ("map_Kd", options skipped, the rest of its line as written).
// Normals are checked as numbers and counted, not kept; colours, groups'
// smoothing, other maps and properties are not read (the mapping reads
// none of them).
//
// Numbers are read as the library reads them (its own fast decimal
// conversion, which is not always correctly rounded: the integer part, up
// to 15 digits of fraction scaled by a table of powers of ten in double,
// the exponent by powf), so that every float has the library's bits.
//
// What this reader leaves to the library (ObjReadStatus::NotMine: the whole
// file goes to the library, as before): anything whose result it cannot
// promise to be the library's: faces of 1, 2 or more than 256 corners, a
// face whose corners differ in having a texture index, or naming a texture
// coordinate before any is read; numbers in any other form than
// [+-]digits[.digits][e[+-]digits] (a leading '.', a comma, "nan", "inf",
// more than 18 integer digits), extra words after a vertex's numbers, a "vt"
// of other than 2 or 3 numbers, a "vn" of other than 3 (a "v" of other than
// 3, 4 or 6 adds nothing, as in the library); indices with a '+' or leading
// zeros or beyond 2^31 - 1; a statement word the library reads by its first
// letter only ("fo", "obj", "parm"); curves and surfaces ("cstype"); a line
// continued with a backslash; a name of 1000 bytes or more; material
// libraries in UTF-16 or UTF-32, of 1 to 7 bytes, or with a statement
// outside the list above ("-type" on a map, "a..." lines, words it cannot
// tell); a file of fewer than 16 bytes, or whose objects hold no faces.
//
// Fails (ObjReadStatus::Failed, the reason naming the file and line) where
// the library fails too: a face index 0, a position index past the file's
// positions (or a negative one before the first), a homogeneous w of 0, a
// face of more than 32767 corners; where the library would crash, a map
// statement in a material library before any "newmtl"; and a line longer
// than MaxObjLineBytes. Memory: positions, texture coordinates and face
// corners (8 bytes each) are charged to the model budget (ModelBudget.h)
// with every object and mesh; past it the read fails with the line.
//
// Files: the reader opens none itself. The scene's bytes come from
// readRange; a material library is asked of files by the names the
// library's reader and its file-system layer try, in the same order (the
// name relative to the scene's folder, then as found from the scene's
// folder by its trailing parts, cleaned of doubled separators, then the
// scene's own name with "mtl" for its last three characters), so that the
// confined file system refuses and records exactly what it would for the
// library. Everything is synchronous; nothing is kept between calls. The
// returned scene is the caller's (delete frees all of it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct aiScene;

// Longest line read (between any two of '\n', '\r', '\0', '\f').
inline constexpr size_t MaxObjLineBytes = size_t{64} << 20;

// The files a scene's material libraries are looked up in.
struct ObjSceneFiles {
    // Whether name exists and may be read.
    std::function<bool(const std::string& name)> Exists;
    // Reads the whole file name: 1 when read, 0 when it cannot be opened,
    // -1 when it opened but could not be read whole.
    std::function<int(const std::string& name, std::string& bytes)> Read;
};

// Reads length bytes of the scene's file from offset on into `into`;
// returns how many it read (fewer only at its end or on a fault).
using ObjRangeReader = std::function<size_t(uint64_t offset, size_t length, char* into)>;

enum class ObjReadStatus {
    Read,    // scene set
    NotMine, // a file this reader does not promise the library's result for; Reason says why
    Failed,  // Reason set (with the line)
};

struct ObjReadOutcome {
    ObjReadStatus Status = ObjReadStatus::Failed;
    std::unique_ptr<aiScene> Scene;
    std::string Reason;
    // Where a failure lies: the material library's name as looked for
    // (empty: the scene itself) and the 1-based line (0: no one line).
    std::string File;
    uint64_t Line = 0;
};

// Reads the OBJ of fileSize bytes. path is the scene's name as the library
// would be given it (its folder and name decide where material libraries
// are looked for); readRange gives its bytes.
ObjReadOutcome ReadObjScene(const std::string& path, uint64_t fileSize,
                            const ObjRangeReader& readRange, const ObjSceneFiles& files);
