// ModelValidation: the checks behind `ostrel validate`, as data. Nothing here
// prints; the command formats what these functions return.
//
// A file is read as the tool reads it (OpenModelFile, text or binary told
// apart by content). A file the reader refuses gets one error, the reader's
// own reason and position, and nothing else. A file that reads gets:
//  - errors: a vertex, texture coordinate or frame (position or rotation)
//    holding a value that is not finite;
//  - warnings: zero-area triangles, vertices no face uses, duplicate faces,
//    mesh names that are the same to the game (LowerCaseAscii of the stored
//    8-character names), mesh names holding a byte outside printable ASCII
//    (32 to 126: a scene's import makes them so), rotations whose length is off 1 by more than
//    RotationLengthTolerance, a missing or undecodable texture, texture
//    sides that are not powers of two, a text file with carriage returns
//    but no line feed (the import ends lines at line feeds only, so all
//    after the mesh count is skipped: such a file reads as nearly empty);
//  - facts: counts, bounding boxes, texture size, texture coordinates
//    outside 0..1.
//
// Rules the checks follow:
//  - Zero area: two corners name the same vertex, or the cross product of
//    two edges, computed in extended precision from the stored coordinates,
//    is exactly zero. Faces with a non-finite corner are not tested (that
//    vertex is already an error).
//  - Duplicate faces: the same three vertex indices in the same cyclic order
//    (A B C, B C A and C A B are one face). The reversed order (A C B) is the
//    same triangle facing the other way, a legitimate two-sided surface, and
//    is not a duplicate. The finding names the later face and the first one.
//  - Name collisions: one finding for each mesh whose game name equals that
//    of an earlier mesh, naming the first mesh with that name.
//  - Texture coordinates outside 0..1: finite entries with U or V below 0 or
//    above 1, counted over all entries of the mesh.
//  - Bounding boxes cover every finite vertex (used or not). A mesh's own box
//    is in its stored coordinates; its frame-0 box is of its vertices posed
//    as drawn: multiplied by QuatToMatrix of frame 0's rotation (the
//    quaternion as stored, not normalised) about the mesh origin, then moved
//    by frame 0's position. Without frames the frame-0 box is the own box.
//    The model's box is the union of the meshes' frame-0 boxes.
//
// Where a finding stands: the mesh (index and stored name) and the element
// (vertex, face, texture coordinate or frame index, 0-based) when it concerns
// one. For text files also the 1-based line: for an import failure the
// import's own line; otherwise the line of the first offending value (a
// non-finite finding) or of the record's first value (every other element
// finding; a face's record is its line of vertex indices, a rotation's is the
// frame's rotation line), and the name line for a name collision. The lines
// come from walking the text by the import's own reading rules, so values
// spread over several lines, blank lines and trailing comments are accounted
// for; the file is read again for this only when some finding needs a line.
// Binary files give the element index, and the byte offset for an import
// failure.
//
// Long lists are folded: per file and code at most MaxListed findings are
// listed; the rest of that code is one more finding with Count set to their
// number and no mesh or element. Totals count every occurrence.
#pragma once

#include "ModelFiles.h"
#include "l_model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr double RotationLengthTolerance = 1e-3;

// Whether the triangle has zero area by the rule above (the exact cross
// product of two edges, in extended precision).
bool IsZeroAreaTriangle(const TVec3& a, const TVec3& b, const TVec3& c);

// The shortest text that reads back as the same float ("0.1", "1e+30", "inf").
std::string FloatText(float value);

enum class FindingLevel { Error, Warning };

// What a finding is about, beyond its mesh.
enum class ElementKind { None, Vertex, Face, TexCoord, Frame };

// Stable codes (also the JSON "code" values).
namespace FindingCode {
inline constexpr const char* ImportFailed = "import-failed";
inline constexpr const char* NonFiniteValue = "non-finite-value";
inline constexpr const char* DegenerateTriangle = "degenerate-triangle";
inline constexpr const char* UnusedVertex = "unused-vertex";
inline constexpr const char* DuplicateFace = "duplicate-face";
inline constexpr const char* NameCollision = "name-collision";
inline constexpr const char* NameNotAscii = "name-not-ascii";
inline constexpr const char* UnnormalisedRotation = "unnormalised-rotation";
inline constexpr const char* TextureMissing = "texture-missing";
inline constexpr const char* TextureUndecodable = "texture-undecodable";
inline constexpr const char* TextureNotPowerOfTwo = "texture-not-power-of-two";
inline constexpr const char* CarriageReturnLineEnds = "carriage-return-line-ends";
// A scene's import changed or left out something on the way (SceneImport.h).
inline constexpr const char* ImportWarning = "import-warning";
} // namespace FindingCode

// The element kind for a person: "vertex", "face", "texture coordinate",
// "frame"; empty for None.
const char* ElementWords(ElementKind kind);

struct Finding {
    FindingLevel Level = FindingLevel::Error;
    std::string Code;     // one of FindingCode
    std::string Message;  // for a person; does not repeat the mesh, element or line
    int32_t Mesh = -1;    // mesh index; -1 when about the whole file
    std::string MeshName; // the stored name when Mesh >= 0
    ElementKind Element = ElementKind::None;
    int64_t Index = -1;  // element index when Element is not None
    int64_t Line = 0;    // 1-based line of a text file; 0 when not known
    int64_t Offset = -1; // byte offset of a binary import failure; -1 otherwise
    int64_t Count = 1;   // occurrences this finding stands for (> 1 only when folded)
    // The value of a text record the finding points at, for AddTextLines:
    // set when InRecord (mesh findings that concern an element or a name).
    bool InRecord = false;
    TextSection Section = TextSection::Name;
    int32_t Value = 0;
};

// An axis-aligned box; Empty when nothing finite went into it.
struct BoundingBox {
    bool Empty = true;
    TVec3 Min{0, 0, 0}, Max{0, 0, 0};
    void Add(float x, float y, float z);
    void Add(const BoundingBox& other);
};

struct MeshFacts {
    std::string Name;
    int32_t Vertices = 0, Faces = 0, TexCoords = 0;
    int64_t TexCoordsOutside = 0; // see the rules above
    BoundingBox Bounds;           // stored coordinates
    BoundingBox Frame0Bounds;     // posed by frame 0
};

struct TextureFacts {
    std::string File; // empty: no texture file found
    // It decodes; when HeaderOnly, its header reads and allows decoding (the
    // scans were not read).
    bool Decoded = false;
    bool HeaderOnly = false;
    int Width = 0, Height = 0;
    std::string Error; // why it could not be decoded
};

// How far InspectTexture reads a texture: the whole image, or its header
// (the size, and the faults a header shows; see ReadJpegFileHeader).
enum class TextureInspection { Decode, HeaderOnly };

struct ModelFacts {
    int32_t MeshCount = 0, FrameCount = 0;
    int64_t Vertices = 0, Faces = 0, TexCoords = 0, TexCoordsOutside = 0;
    BoundingBox Frame0Bounds;
    TextureFacts Texture;
    std::vector<MeshFacts> Meshes;
};

struct ValidationOptions {
    // Findings listed per file and code before the rest are folded; 0: no limit.
    size_t MaxListed = 100;
};

struct FileReport {
    std::string File;
    ModelFormat Format = ModelFormat::Text;
    bool Imported = false; // false: one import-failed error, no facts
    // Errors first, then warnings; within each, those about the whole file
    // first, then by mesh and as they stand in the file; folded findings and
    // the texture's last.
    std::vector<Finding> Findings;
    ModelFacts Facts; // when Imported

    int64_t Errors() const;   // sum of Count over the errors
    int64_t Warnings() const; // sum of Count over the warnings
    // True when a finding of the given level, or a more serious one, exists.
    bool Reaches(FindingLevel level) const;
};

// Reads and checks the file at path, its texture included.
FileReport ValidateModelFile(const std::string& path, const ValidationOptions& options = {});

// What ValidateModelFile reports for the file at path when it reads as
// model (in format): the model's checks and facts, the lines of text
// findings from the file as it is now, and the texture beside it. For a
// model held in memory whose names have changed since the read (the
// editor's renames): the findings are the model's, the lines the file's.
FileReport ValidateReadModel(const TModel& model, const std::string& path, ModelFormat format,
                             const ValidationOptions& options = {});

// The model checks and facts of a model already read, without its texture
// (facts.Texture stays empty) and without lines; findings are appended.
void ValidateModel(const TModel& model, ModelFormat format, const ValidationOptions& options,
                   std::vector<Finding>& findings, ModelFacts& facts);

// True when text, as far as the import reads it (up to byte 26), has
// carriage returns but no line feed.
bool EndsLinesWithCarriageReturnsOnly(std::string_view text);

// Sets Line on every finding that is InRecord, from text (the bytes of the
// text model the findings are about), as the import finds them
// (LocateTextValues).
void AddTextLines(std::vector<Finding>& findings, std::string_view text);

// What the texture file of the model file at path is: found or not, decoded
// (or, with HeaderOnly, its header read) or why not, its size.
TextureFacts InspectTexture(const std::string& modelPath,
                            TextureInspection how = TextureInspection::Decode);

// Why the model at modelPath is drawn untextured, for a person: "crate.jpg
// not found" when no texture file was found, "crate.jpg: REASON" when the
// file found cannot be decoded (REASON the decoder's, with the texture's
// path shortened to its name: "crate.jpg: JPEG error: Not a JPEG file",
// "crate.jpg is empty"); empty when the texture decoded.
std::string TextureProblem(const std::string& modelPath, const TextureFacts& texture);

// The texture checks for the model file at path: fills texture and appends
// texture-missing, texture-undecodable or texture-not-power-of-two.
void ValidateTexture(const std::string& modelPath, TextureFacts& texture,
                     std::vector<Finding>& findings);
