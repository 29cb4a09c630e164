/*
 * Checks a model that has already been read and reports what it finds, as data. ValidateModelFile
 * opens the file and either reports the import failure or hands the model to ValidateReadModel.
 * ValidateReadModel runs ValidateModel's per-mesh checks, adds text line numbers and the
 * carriage-return check, then adds the texture checks. Every per-mesh finding passes through a
 * Collector, which caps how many are listed per code and appends one folded finding per code in
 * Finish. Finish must run after ValidateModel's sort, so the folded findings stay at the end.
 */
#include "ModelValidation.h"

#include "FilePaths.h"
#include "MappedFile.h"
#include "MeshNames.h"
#include "NameFolding.h"
#include "SDK_Shared.h"
#include "jpeg_decoder.h"
#include "l_math.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <tuple>
#include <unordered_map>

// The first point sets both corners and clears Empty. Later points only widen the box: adding
// (1,5,0) and then (3,2,0) gives Min (1,2,0) and Max (3,5,0).
void BoundingBox::Add(float x, float y, float z) {
    if (Empty) {
        Min = Max = TVec3{x, y, z};
        Empty = false;
        return;
    }
    Min = TVec3{std::min(Min.X, x), std::min(Min.Y, y), std::min(Min.Z, z)};
    Max = TVec3{std::max(Max.X, x), std::max(Max.Y, y), std::max(Max.Z, z)};
}

// Adding the other box's two corners gives the union of the boxes. An empty box adds nothing, so
// its zeroed corners never enter.
void BoundingBox::Add(const BoundingBox& other) {
    if (other.Empty) return;
    Add(other.Min.X, other.Min.Y, other.Min.Z);
    Add(other.Max.X, other.Max.Y, other.Max.Z);
}

// Folded findings carry their full Count, so this total counts every occurrence, not only the
// listed findings.
int64_t FileReport::Errors() const {
    int64_t sum = 0;
    for (const Finding& f : Findings)
        if (f.Level == FindingLevel::Error) sum += f.Count;
    return sum;
}

int64_t FileReport::Warnings() const {
    int64_t sum = 0;
    for (const Finding& f : Findings)
        if (f.Level == FindingLevel::Warning) sum += f.Count;
    return sum;
}

bool FileReport::Reaches(FindingLevel level) const {
    // An error is more serious than a warning: any finding reaches Warning.
    if (level == FindingLevel::Warning) return !Findings.empty();
    // Errors() sums Count, and every error finding has a Count of at least 1, so this is true
    // exactly when an error finding exists.
    return Errors() > 0;
}

// std::to_chars without a format gives the shortest text that reads back as the same float.
// Thirty-two bytes hold any float written this way.
std::string FloatText(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

namespace {

bool Finite3(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

// Index of the first non-finite value of values[0..count).
int32_t FirstNonFinite(const float* values, int32_t count) {
    // Returns -1 when every value is finite. The checks below call it only after a finiteness test
    // has failed, so the index they use is never negative.
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return i;
    return -1;
}

// Gathers findings, listing at most maxListed per code; the rest are counted
// and appended as one folded finding per code by Finish.
class Collector {
  public:
    // out is held by reference and must outlive the Collector. maxListed 0 turns folding off.
    Collector(std::vector<Finding>& out, size_t maxListed) : out_(out), maxListed_(maxListed) {}

    // A new finding to fill in, or nullptr when this one is only counted.
    Finding* Add(FindingLevel level, const char* code) {
        // A code's level is taken from its first finding. Example: with maxListed 100 and 250
        // unused vertices, 100 findings are listed and 150 are counted in Folded.
        Tally& tally = TallyOf(level, code);
        if (maxListed_ != 0 && tally.Listed >= maxListed_) {
            ++tally.Folded;
            return nullptr;
        }
        ++tally.Listed;
        // The returned pointer points into out_ and is valid only until the next emplace_back.
        // Callers fill it in at once.
        Finding& f = out_.emplace_back();
        f.Level = level;
        f.Code = code;
        return &f;
    }

    // A finding about element `index` of mesh `mesh`.
    Finding* AddAt(FindingLevel level, const char* code, int32_t meshIndex, const TMesh& mesh,
                   ElementKind element, int64_t index, TextSection section, int32_t value) {
        // Value selects which value inside the record AddTextLines looks for. It is the bad axis
        // for non-finite findings and 0 (the record's first value) otherwise.
        Finding* f = Add(level, code);
        if (!f) return nullptr;
        f->Mesh = meshIndex;
        f->MeshName = mesh.Name;
        f->Element = element;
        f->Index = index;
        f->InRecord = true;
        f->Section = section;
        f->Value = value;
        return f;
    }

    // Appends one finding per code that folded anything, in the order the codes first appeared.
    // Example: "150 more not listed" with Count 150. Clearing the tallies lets the counting start
    // afresh.
    void Finish() {
        for (const Tally& tally : tallies_) {
            if (tally.Folded == 0) continue;
            Finding& f = out_.emplace_back();
            f.Level = tally.Level;
            f.Code = tally.Code;
            f.Count = tally.Folded;
            f.Message = std::to_string(tally.Folded) + " more not listed";
        }
        tallies_.clear();
    }

  private:
    // Listed is how many findings were emitted for the code; Folded is how many were only counted.
    struct Tally {
        FindingLevel Level;
        const char* Code;
        size_t Listed = 0;
        int64_t Folded = 0;
    };

    // A linear search by string content, so two equal codes held at different addresses still
    // share one tally.
    Tally& TallyOf(FindingLevel level, const char* code) {
        for (Tally& tally : tallies_)
            if (std::strcmp(tally.Code, code) == 0) return tally;
        return tallies_.emplace_back(Tally{level, code});
    }

    std::vector<Finding>& out_;
    size_t maxListed_;
    std::vector<Tally> tallies_; // one per code met, a handful at most
};

// Each corner takes its own 16 bits, so comparing two packed values compares the corner triples in
// order, first corner first.
uint64_t PackCorners(uint16_t a, uint16_t b, uint16_t c) {
    return (uint64_t{a} << 32) | (uint64_t{b} << 16) | uint64_t{c};
}

// The same key for A B C, B C A and C A B; A C B differs.
uint64_t CyclicKey(const TFace& f) {
    // Taking the minimum of the three rotations picks the rotation that starts at the smallest
    // index. Example: 5 2 9 and 2 9 5 both give key (2,9,5), while 5 9 2 gives (2,5,9).
    return std::min(
        {PackCorners(f.A, f.B, f.C), PackCorners(f.B, f.C, f.A), PackCorners(f.C, f.A, f.B)});
}

// The faces of one mesh by their cyclic key, remembering the first face of
// each key: open addressing over face indices (4 bytes a slot, at most half
// full), the key recomputed from the face when slots are compared.
class FaceTable {
  public:
    // Capacity is the smallest power of two that is at least 16 and at least twice the face count.
    // Example: 100 faces give 256 slots, mask 255 and shift 56, so the top 8 bits of the hash pick
    // the slot. At most half the slots are ever filled, so probing always reaches an empty slot.
    // faces must outlive the table.
    explicit FaceTable(const std::vector<TFace>& faces) : faces_(faces) {
        size_t capacity = 16;
        while (capacity < 2 * faces.size())
            capacity *= 2;
        mask_ = capacity - 1;
        shift_ = 64 - __builtin_ctzll(capacity);
        slots_.assign(capacity, -1);
    }

    // The first face with face's key, or -1 after recording face as the first.
    int32_t FindOrInsert(int32_t face) {
        const uint64_t key = CyclicKey(faces_[face]);
        // A multiplicative hash of the key. Linear probing then steps to the next slot, wrapping
        // around through the mask.
        size_t slot = static_cast<size_t>(((key + 1) * 0x9E3779B97F4A7C15ull) >> shift_) & mask_;
        while (slots_[slot] >= 0) {
            if (CyclicKey(faces_[slots_[slot]]) == key) return slots_[slot];
            slot = (slot + 1) & mask_;
        }
        // Only the first face with each key is stored, so later repeats all name that first face.
        slots_[slot] = face;
        return -1;
    }

  private:
    const std::vector<TFace>& faces_;
    std::vector<int32_t> slots_;
    size_t mask_ = 0;
    int shift_ = 60;
};

// The face's corners as the file lists them: a text file lists the first
// two corners the other way round from how they are stored.
std::string CornersText(const TFace& f, ModelFormat format) {
    // Example: a stored face A=1 B=2 C=3 is shown as "2 1 3" for a text file and as "1 2 3"
    // otherwise.
    const uint16_t first = format == ModelFormat::Text ? f.B : f.A;
    const uint16_t second = format == ModelFormat::Text ? f.A : f.B;
    return std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(f.C);
}

// Each edge is measured from corner a, and each component of their cross product is tested for
// exact zero, with no tolerance. A nearly flat triangle therefore passes, while a triangle with
// collinear corners is flagged.
bool ZeroArea(const TVec3& a, const TVec3& b, const TVec3& c) {
    using L = long double;
    const L e1x = L(b.X) - L(a.X), e1y = L(b.Y) - L(a.Y), e1z = L(b.Z) - L(a.Z);
    const L e2x = L(c.X) - L(a.X), e2y = L(c.Y) - L(a.Y), e2z = L(c.Z) - L(a.Z);
    return e1y * e2z - e1z * e2y == 0 && e1z * e2x - e1x * e2z == 0 && e1x * e2y - e1y * e2x == 0;
}

} // namespace

bool IsZeroAreaTriangle(const TVec3& a, const TVec3& b, const TVec3& c) {
    return ZeroArea(a, b, c);
}

namespace {

// Indexed by FirstNonFinite's result: 0 to 2 for positions, 0 to 3 for rotations.
const char* const AxisNames[4] = {"x", "y", "z", "w"};

// Only finite vertices widen the mesh's bounds. A non-finite vertex gives one error naming its
// first bad axis: (1, inf, 2) gives "coordinate y is inf" with Value 1.
void CheckVertices(Collector& out, int32_t m, const TMesh& mesh, MeshFacts& facts) {
    const int32_t count = static_cast<int32_t>(mesh.Vertices.size());
    for (int32_t i = 0; i < count; ++i) {
        const TVec3& v = mesh.Vertices[i];
        if (Finite3(v.X, v.Y, v.Z)) [[likely]] {
            facts.Bounds.Add(v.X, v.Y, v.Z);
            continue;
        }
        const float values[3] = {v.X, v.Y, v.Z};
        const int32_t bad = FirstNonFinite(values, 3);
        if (Finding* f = out.AddAt(FindingLevel::Error, FindingCode::NonFiniteValue, m, mesh,
                                   ElementKind::Vertex, i, TextSection::Vertex, bad))
            f->Message =
                std::string("coordinate ") + AxisNames[bad] + " is " + FloatText(values[bad]);
    }
}

// Only finite entries are counted as outside 0..1. An entry with a non-finite U or V is an error
// and is not counted.
void CheckTexCoords(Collector& out, int32_t m, const TMesh& mesh, MeshFacts& facts) {
    const int32_t count = static_cast<int32_t>(mesh.TexCoords.size());
    for (int32_t i = 0; i < count; ++i) {
        const TTexCoord& t = mesh.TexCoords[i];
        if (std::isfinite(t.U) && std::isfinite(t.V)) [[likely]] {
            if (t.U < 0 || t.U > 1 || t.V < 0 || t.V > 1) ++facts.TexCoordsOutside;
            continue;
        }
        const float values[2] = {t.U, t.V};
        const int32_t bad = FirstNonFinite(values, 2);
        if (Finding* f = out.AddAt(FindingLevel::Error, FindingCode::NonFiniteValue, m, mesh,
                                   ElementKind::TexCoord, i, TextSection::TexCoord, bad))
            f->Message = std::string(bad == 0 ? "U" : "V") + " is " + FloatText(values[bad]);
    }
}

// A non-finite position skips the rotation checks for that frame, and a non-finite rotation skips
// the length check. So each frame gives at most one non-finite finding.
void CheckFrames(Collector& out, int32_t m, const TMesh& mesh) {
    const int32_t count = static_cast<int32_t>(mesh.Frames.size());
    for (int32_t i = 0; i < count; ++i) {
        const TMeshFrame& frame = mesh.Frames[i];
        const float pos[3] = {frame.Pos.X, frame.Pos.Y, frame.Pos.Z};
        const float rot[4] = {frame.Rot.X, frame.Rot.Y, frame.Rot.Z, frame.Rot.W};
        if (const int32_t bad = FirstNonFinite(pos, 3); bad >= 0) {
            if (Finding* f = out.AddAt(FindingLevel::Error, FindingCode::NonFiniteValue, m, mesh,
                                       ElementKind::Frame, i, TextSection::FramePos, bad))
                f->Message =
                    std::string("position ") + AxisNames[bad] + " is " + FloatText(pos[bad]);
            continue;
        }
        if (const int32_t bad = FirstNonFinite(rot, 4); bad >= 0) {
            if (Finding* f = out.AddAt(FindingLevel::Error, FindingCode::NonFiniteValue, m, mesh,
                                       ElementKind::Frame, i, TextSection::FrameRot, bad))
                f->Message =
                    std::string("rotation ") + AxisNames[bad] + " is " + FloatText(rot[bad]);
            continue;
        }
        // The length is taken in double. Example: rotation (0,0,0,1.002) has length 1.002, which
        // is off by 0.002, more than the tolerance, so it warns "rotation length 1.002 ...".
        const double length = std::sqrt(double(rot[0]) * rot[0] + double(rot[1]) * rot[1] +
                                        double(rot[2]) * rot[2] + double(rot[3]) * rot[3]);
        if (std::fabs(length - 1.0) > RotationLengthTolerance) {
            if (Finding* f = out.AddAt(FindingLevel::Warning, FindingCode::UnnormalisedRotation, m,
                                       mesh, ElementKind::Frame, i, TextSection::FrameRot, 0)) {
                char text[64];
                std::snprintf(text, sizeof text, "%.6g", length);
                f->Message =
                    std::string("rotation length ") + text + " differs from 1 by more than 0.001";
            }
        }
    }
}

// used is the caller's buffer and is reused from mesh to mesh. It is resized and zeroed here for
// this mesh's vertices.
void CheckFaces(Collector& out, int32_t m, const TMesh& mesh, ModelFormat format,
                std::vector<uint8_t>& used) {
    const int32_t vertexCount = static_cast<int32_t>(mesh.Vertices.size());
    const int32_t faceCount = static_cast<int32_t>(mesh.Faces.size());
    used.assign(static_cast<size_t>(vertexCount), 0);
    FaceTable table(mesh.Faces);
    for (int32_t i = 0; i < faceCount; ++i) {
        const TFace& face = mesh.Faces[i];
        // A read model never has other indices; a model built by hand might.
        if (face.A >= vertexCount || face.B >= vertexCount || face.C >= vertexCount) continue;
        used[face.A] = used[face.B] = used[face.C] = 1;

        const TVec3& a = mesh.Vertices[face.A];
        const TVec3& b = mesh.Vertices[face.B];
        const TVec3& c = mesh.Vertices[face.C];
        const bool sharedCorner = face.A == face.B || face.B == face.C || face.A == face.C;
        // Shared corners are flagged even when the coordinates are not finite. The area test runs
        // only on finite corners, since their vertices are already errors otherwise.
        if (sharedCorner || (Finite3(a.X, a.Y, a.Z) && Finite3(b.X, b.Y, b.Z) &&
                             Finite3(c.X, c.Y, c.Z) && ZeroArea(a, b, c))) {
            if (Finding* f = out.AddAt(FindingLevel::Warning, FindingCode::DegenerateTriangle, m,
                                       mesh, ElementKind::Face, i, TextSection::Face, 0))
                f->Message = "zero area (corners " + CornersText(face, format) + ")";
        }

        // This runs whether or not the face was degenerate, so a face can get both warnings.
        const int32_t first = table.FindOrInsert(i);
        if (first >= 0) {
            if (Finding* f = out.AddAt(FindingLevel::Warning, FindingCode::DuplicateFace, m, mesh,
                                       ElementKind::Face, i, TextSection::Face, 0))
                f->Message = "repeats face " + std::to_string(first) + " (corners " +
                             CornersText(face, format) + ")";
        }
    }
    // Runs only after every face has marked its corners, so no vertex is called unused too early.
    for (int32_t i = 0; i < vertexCount; ++i) {
        if (used[i]) [[likely]]
            continue;
        if (Finding* f = out.AddAt(FindingLevel::Warning, FindingCode::UnusedVertex, m, mesh,
                                   ElementKind::Vertex, i, TextSection::Vertex, 0))
            f->Message = "no face uses it";
    }
}

// The mesh's vertices posed by frame 0 as they are drawn.
BoundingBox PosedBounds(const TMesh& mesh, const MeshFacts& facts) {
    // Without frames the stored-coordinate box is the answer. A non-finite frame 0 gives an empty
    // box, and that box adds nothing to the model's union.
    if (mesh.Frames.empty()) return facts.Bounds;
    const TMeshFrame& pose = mesh.Frames[0];
    BoundingBox box;
    if (!Finite3(pose.Pos.X, pose.Pos.Y, pose.Pos.Z) ||
        !Finite3(pose.Rot.X, pose.Rot.Y, pose.Rot.Z) || !std::isfinite(pose.Rot.W))
        return box;
    const TMatrix4 m = PoseMatrix(pose.Rot, pose.Pos);
    for (const TVec3& v : mesh.Vertices) {
        if (!Finite3(v.X, v.Y, v.Z)) continue;
        // A finite vertex can still become non-finite once rotated and moved, so the posed point
        // is tested again before it widens the box.
        const TVec3 p = PlaceVertex<double>(m, v);
        if (Finite3(p.X, p.Y, p.Z)) box.Add(p.X, p.Y, p.Z);
    }
    return box;
}

// n & (n - 1) clears the lowest set bit, so the result is zero only for a single set bit: 256
// gives 0, 300 does not. Zero, which is the size of a texture that did not decode, is excluded.
bool IsPowerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

} // namespace

// Only the text before the first line feed matters, since any line feed makes the answer false
// unless a byte 26 comes before it.
bool EndsLinesWithCarriageReturnsOnly(std::string_view text) {
    const size_t lineFeed = text.find('\n');
    // Byte 26 ends the file: what stands after it is not read.
    const size_t end = text.substr(0, lineFeed).find('\x1A');
    // Examples: "3\r1\r" has no line feed and a carriage return, so it gives true. "3\r\n" has a
    // line feed and no byte 26 before it, so it gives false. "3\r\x1A\n" is cut at byte 26, so it
    // gives true.
    if (end == std::string_view::npos && lineFeed != std::string_view::npos) return false;
    return text.substr(0, end).find('\r') != std::string_view::npos;
}

// Queries are built in findings order and LocateTextValues' lines are assigned back by position.
// The pointers stay valid because findings is not resized in between.
void AddTextLines(std::vector<Finding>& findings, std::string_view text) {
    std::vector<TextValueQuery> queries;
    std::vector<Finding*> targets;
    for (Finding& f : findings) {
        if (!f.InRecord) continue;
        // Name findings leave Index at -1; they are sent as index 0.
        queries.push_back(TextValueQuery{f.Mesh, f.Section, f.Index < 0 ? 0 : f.Index, f.Value});
        targets.push_back(&f);
    }
    const std::vector<int64_t> lines = LocateTextValues(text, queries);
    for (size_t i = 0; i < targets.size(); ++i)
        targets[i]->Line = lines[i];
}

void ValidateModel(const TModel& model, ModelFormat format, const ValidationOptions& options,
                   std::vector<Finding>& findings, ModelFacts& facts) {
    // Only the findings appended from here on are sorted, so findings the caller already held keep
    // their place. facts is added to, so it should start fresh.
    const size_t first = findings.size();
    Collector out(findings, options.MaxListed);
    facts.MeshCount = static_cast<int32_t>(model.Meshes.size());
    facts.FrameCount = model.FrameCount;
    facts.Meshes.reserve(model.Meshes.size());

    std::vector<uint8_t> used;
    std::unordered_map<std::string, int32_t> gameNames; // game name -> first mesh
    gameNames.reserve(model.Meshes.size());
    for (int32_t m = 0; m < facts.MeshCount; ++m) {
        const TMesh& mesh = model.Meshes[m];
        MeshFacts& meshFacts = facts.Meshes.emplace_back();
        meshFacts.Name = mesh.Name;
        meshFacts.Vertices = static_cast<int32_t>(mesh.Vertices.size());
        meshFacts.Faces = static_cast<int32_t>(mesh.Faces.size());
        meshFacts.TexCoords = static_cast<int32_t>(mesh.TexCoords.size());

        // try_emplace keeps the first mesh for each game name. If meshes 0, 2 and 5 share a name,
        // meshes 2 and 5 both get a finding naming mesh 0.
        const auto [known, fresh] = gameNames.try_emplace(GameMeshName(mesh.Name), m);
        if (!fresh) {
            const TMesh& first = model.Meshes[known->second];
            if (Finding* f = out.Add(FindingLevel::Warning, FindingCode::NameCollision)) {
                f->Mesh = m;
                f->MeshName = mesh.Name;
                f->InRecord = true;
                f->Section = TextSection::Name;
                f->Message = "known to the game as " + VisibleName(known->first) + ", like mesh " +
                             std::to_string(known->second) + " " + VisibleName(first.Name);
            }
        }

        if (!IsPrintableAscii(mesh.Name))
            if (Finding* f = out.Add(FindingLevel::Warning, FindingCode::NameNotAscii)) {
                f->Mesh = m;
                f->MeshName = mesh.Name;
                f->InRecord = true;
                f->Section = TextSection::Name;
                f->Message = "the name holds a byte outside printable ASCII, which the game and "
                             "other programs may read as another character";
            }

        // CheckVertices must run before PosedBounds, which falls back on the stored-coordinate
        // Bounds it fills.
        CheckVertices(out, m, mesh, meshFacts);
        CheckTexCoords(out, m, mesh, meshFacts);
        CheckFrames(out, m, mesh);
        CheckFaces(out, m, mesh, format, used);
        meshFacts.Frame0Bounds = PosedBounds(mesh, meshFacts);

        facts.Vertices += meshFacts.Vertices;
        facts.Faces += meshFacts.Faces;
        facts.TexCoords += meshFacts.TexCoords;
        facts.TexCoordsOutside += meshFacts.TexCoordsOutside;
        facts.Frame0Bounds.Add(meshFacts.Frame0Bounds);
    }
    // Errors first, then warnings; each by mesh, then as they stand in the file.
    std::stable_sort(findings.begin() + static_cast<ptrdiff_t>(first), findings.end(),
                     [](const Finding& a, const Finding& b) {
                         // false sorts before true, so errors come first. Within a level the order
                         // is the place in the text, by mesh, then section, index and value.
                         // stable_sort keeps equal places in the order they were added.
                         const auto key = [](const Finding& f) {
                             return std::make_tuple(
                                 f.Level != FindingLevel::Error,
                                 PlaceInReadingOrder({f.Mesh, f.Section, f.Index, f.Value}));
                         };
                         return key(a) < key(b);
                     });
    // Finish runs after the sort, so the folded findings stay at the end in the order of their
    // codes.
    out.Finish();
}

TextureFacts InspectTexture(const std::string& modelPath, TextureInspection how) {
    TextureFacts texture;
    texture.File = FindModelTexture(modelPath);
    if (texture.File.empty()) return texture;
    // In header mode Decoded means only that the header read. The width and height are copied even
    // when the read failed.
    if (how == TextureInspection::HeaderOnly) {
        TJpegHeader header;
        const std::optional<ModelFileError> error = ReadJpegFileHeader(texture.File, header);
        texture.HeaderOnly = true;
        texture.Decoded = !error;
        if (error) texture.Error = error->Reason;
        texture.Width = header.Width;
        texture.Height = header.Height;
        return texture;
    }
    TDecodedImage image;
    const std::optional<ModelFileError> error = DecodeJpegFile(texture.File, image);
    texture.Decoded = !error;
    if (error) texture.Error = error->Reason;
    texture.Width = image.Width;
    texture.Height = image.Height;
    return texture;
}

std::string TextureProblem(const std::string& modelPath, const TextureFacts& texture) {
    if (texture.File.empty()) return ExpectedTextureName(modelPath) + " not found";
    if (texture.Decoded) return {};
    // The decoder's reasons quote the whole path; the name says enough here.
    const std::string name = FileNameOf(texture.File);
    const std::string quoted = "'" + texture.File + "'";
    std::string reason = texture.Error;
    // Each quoted full path is replaced by the bare file name. Example: for /m/crate.jpg,
    // "'/m/crate.jpg' is empty" becomes "crate.jpg is empty". That already starts with the name,
    // so it is returned as is; "JPEG error: Not a JPEG file" instead gets the "crate.jpg: "
    // prefix.
    for (size_t at = reason.find(quoted); at != std::string::npos; at = reason.find(quoted, at))
        reason.replace(at, quoted.size(), name);
    return reason.rfind(name, 0) == 0 ? reason : name + ": " + reason;
}

void ValidateTexture(const std::string& modelPath, TextureFacts& texture,
                     std::vector<Finding>& findings) {
    // This always does a full decode. A missing or undecodable texture returns early, so at most
    // one texture finding is added.
    texture = InspectTexture(modelPath);
    if (texture.File.empty()) {
        Finding& f = findings.emplace_back();
        f.Level = FindingLevel::Warning;
        f.Code = FindingCode::TextureMissing;
        f.Message = "no texture file '" + ExpectedTextureName(modelPath) +
                    "' (in any letter case) beside the model";
        return;
    }
    if (!texture.Decoded) {
        Finding& f = findings.emplace_back();
        f.Level = FindingLevel::Warning;
        f.Code = FindingCode::TextureUndecodable;
        f.Message = "'" + texture.File + "' cannot be decoded: " + texture.Error;
        return;
    }
    // Width and height are each tested; a non-square texture like 256 x 128 passes.
    if (!IsPowerOfTwo(texture.Width) || !IsPowerOfTwo(texture.Height)) {
        Finding& f = findings.emplace_back();
        f.Level = FindingLevel::Warning;
        f.Code = FindingCode::TextureNotPowerOfTwo;
        f.Message = "'" + texture.File + "' is " + std::to_string(texture.Width) + " x " +
                    std::to_string(texture.Height) +
                    ": sides that are not powers of two are rescaled on upload";
    }
}

FileReport ValidateModelFile(const std::string& path, const ValidationOptions& options) {
    TModel model;
    ModelFormat format = ModelFormat::Text;
    // On failure the report keeps the format OpenModelFile set, is not marked Imported, and has no
    // facts and no texture check.
    if (std::optional<ModelFileError> error = OpenModelFile(model, path, nullptr, &format)) {
        FileReport report;
        report.File = path;
        report.Format = format;
        Finding& f = report.Findings.emplace_back();
        f.Level = FindingLevel::Error;
        f.Code = FindingCode::ImportFailed;
        f.Message = error->Reason;
        f.Line = error->Line;
        f.Offset = error->Offset;
        return report;
    }
    return ValidateReadModel(model, path, format, options);
}

FileReport ValidateReadModel(const TModel& model, const std::string& path, ModelFormat format,
                             const ValidationOptions& options) {
    FileReport report;
    report.File = path;
    report.Format = format;
    report.Imported = true;
    // report.Format is passed on, so text line numbers and message corners follow the format the
    // read reported.
    ValidateModel(model, report.Format, options, report.Findings, report.Facts);

    // The same bytes the import read (unless the file changed meanwhile: then
    // lines may be off, nothing worse).
    MappedFile file;
    // Only text files are re-read. When Open's result tests true, neither lines nor the
    // carriage-return warning are added.
    if (report.Format == ModelFormat::Text && !file.Open(path)) {
        if (std::any_of(report.Findings.begin(), report.Findings.end(),
                        [](const Finding& f) { return f.InRecord; }))
            AddTextLines(report.Findings, file.Bytes());
        if (EndsLinesWithCarriageReturnsOnly(file.Bytes())) {
            // About the whole file: the first of the warnings.
            const auto firstWarning =
                std::find_if(report.Findings.begin(), report.Findings.end(),
                             [](const Finding& f) { return f.Level != FindingLevel::Error; });
            // Inserting before the first non-error finding puts this warning at the head of the
            // warnings, or at the end when there are none.
            Finding& f = *report.Findings.insert(firstWarning, Finding{});
            f.Level = FindingLevel::Warning;
            f.Code = FindingCode::CarriageReturnLineEnds;
            f.Message = "the lines end in carriage returns but the file has no line feed: the "
                        "import ends lines at line feeds only, so all after the mesh count is "
                        "skipped";
        }
    }

    ValidateTexture(path, report.Facts.Texture, report.Findings);
    // Finish appended folded errors after the listed warnings, and the texture warnings came later
    // still. This stable pass moves every error ahead of every warning and keeps all other order.
    std::stable_sort(report.Findings.begin(), report.Findings.end(),
                     [](const Finding& a, const Finding& b) {
                         return a.Level == FindingLevel::Error && b.Level != FindingLevel::Error;
                     });
    return report;
}

// The switch has no default. An ElementKind outside the listed values falls through to the empty
// text, the same as None.
const char* ElementWords(ElementKind kind) {
    switch (kind) {
    case ElementKind::Vertex:
        return "vertex";
    case ElementKind::Face:
        return "face";
    case ElementKind::TexCoord:
        return "texture coordinate";
    case ElementKind::Frame:
        return "frame";
    case ElementKind::None:
        break;
    }
    return "";
}
