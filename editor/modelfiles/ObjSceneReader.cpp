/*
 * Reads an OBJ scene and the material libraries it names into an aiScene, built as the asset
 * library's own OBJ reader would build it, or hands the file back to that library. Read pulls the
 * file through readRange in chunks and passes each complete line to Statement, which fills the
 * positions, texture coordinates, materials, objects and meshes and charges each allocation to a
 * budget. Build, which must run after Read, checks the deferred indices, merges corners into
 * per-mesh vertices, splits quads and larger polygons into triangles as the library does, and
 * writes the materials. Material libraries are found through TLibraryLookup and parsed by the
 * nested TMaterialLibrary, which writes straight into the parser's material table. A construct
 * this reader does not reproduce exactly throws TNotMine, and an error in the file throws
 * TFailure; ReadObjScene turns them into NotMine and Failed outcomes.
 */
#include "ObjSceneReader.h"

#include "ModelBudget.h"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The library reads a text file in blocks of this many bytes: a file longer
// than one block loses an unterminated last line, and a backslash at a
// block's last byte is looked past.
constexpr uint64_t LibraryBlockBytes = uint64_t{4096} * 4096;
// Bytes read at once.
constexpr size_t ChunkBytes = size_t{8} << 20;
// Shortest file the library takes as an OBJ.
constexpr uint64_t MinObjBytes = 16;
// Longest name (object, group, material, texture, library) read here: the
// library's strings hold 1023 bytes and drop a longer one silently.
constexpr size_t MaxNameBytes = 1000;
// Longest number read here (the library copies at most 1023 bytes of one).
constexpr size_t MaxNumberBytes = 200;

// Most corners of a face read here (the library's triangulation of a
// polygon takes time of the cube of its corners).
constexpr size_t MaxPolygonCorners = 256;
// Most corners of a face the library takes (its validation refuses more).
constexpr size_t MaxLibraryFaceCorners = 0x7fff;

// A mesh whose material is still unset; Build maps it to material 0, the default made in the
// parser's constructor.
constexpr uint32_t NoMaterial = ~0u;
// NoIndex and NoVertex share a value. BadIndex sits just below it so the two stay distinct. Build
// turns off texturing for a whole mesh if any texture index is at or past the coordinate count,
// BadIndex included.
constexpr uint32_t NoIndex = 0xFFFFFFFFu;  // a corner without a texture index
constexpr uint32_t BadIndex = 0xFFFFFFFEu; // a negative index before the first element
// Ends a chain of vertices sharing one position in Build, and marks an empty chain head.
constexpr uint32_t NoVertex = 0xFFFFFFFFu;

// The object and mesh name used when a face comes before any g or o line.
const char* const DefaultObjectName = "defaultobject";

// The powers of ten the library scales a fraction of n digits by.
const double FractionScale[16] = {0.0,
                                  0.1,
                                  0.01,
                                  0.001,
                                  0.0001,
                                  0.00001,
                                  0.000001,
                                  0.0000001,
                                  0.00000001,
                                  0.000000001,
                                  0.0000000001,
                                  0.00000000001,
                                  0.000000000001,
                                  0.0000000000001,
                                  0.00000000000001,
                                  0.000000000000001};

// A NUL and a form feed end a line just as '\n' and '\r' do, but only '\n' advances line_. So
// "\r\n" reads as a line end followed by an empty line, and the pair counts once.
inline bool IsLineEnd(char c) {
    return c == '\n' || c == '\r' || c == '\0' || c == '\f';
}
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
// Scans that stop here stop at the line's end at the latest, so they need a line end inside the
// buffer.
inline bool EndsWord(char c) {
    return IsBlank(c) || IsLineEnd(c);
}

// Thrown to leave the file to the library, or to fail.
struct TNotMine {
    std::string Why;
};
struct TFailure {
    std::string Why;
    // The material library the error is in; empty means the scene file itself.
    std::string File;
    // 1-based line of the error; 0 when the error has no line, as for a short read or an
    // unreadable library.
    uint64_t Line;
};

// The number in [b, e) as the library's decimal conversion makes it; false
// when the text is not of the form [+-]D+[.D*][(e|E)[+-]D+] (or longer than
// MaxNumberBytes, or of more than 18 integer digits).
bool LibraryFloat(const char* b, const char* e, float& out) {
    // Empty or overlong text is refused before *b is read, so b is only dereferenced when b < e.
    if (e - b > ptrdiff_t(MaxNumberBytes) || b == e) return false;
    const char* c = b;
    const bool negative = *c == '-';
    if (negative || *c == '+') ++c;
    // A sign needs a digit after it, and the form needs digits before any point, so "+", "-.5" and
    // ".5" are all refused.
    if (c == e || !IsDigit(*c)) return false;
    uint64_t whole = 0;
    int digits = 0;
    for (; c != e && IsDigit(*c); ++c, ++digits)
        whole = whole * 10 + uint64_t(*c - '0');
    // Checked after the loop: with more digits, whole may already have wrapped, but the result is
    // then discarded. Eighteen digits stay below 10^18 and fit a uint64.
    if (digits > 18) return false;
    // The integer part is rounded to float on its own before the fraction is added in float. For
    // example, "16777217.5" becomes 16777216 + 0.5, which rounds back to 16777216.
    float f = static_cast<float>(whole);
    // A point with no digits after it, as in "3.", is accepted and adds nothing.
    if (c != e && *c == '.') {
        ++c;
        if (c != e && IsDigit(*c)) {
            uint64_t fraction = 0;
            unsigned taken = 0;
            for (; c != e && IsDigit(*c); ++c)
                if (taken < 15) {
                    fraction = fraction * 10 + uint64_t(*c - '0');
                    ++taken;
                }
            double scaled = static_cast<double>(fraction);
            // taken is 1 to 15 here, and FractionScale[taken] is 10^-taken. For example, "2.25"
            // gives fraction 25, taken 2, scaled 0.25 and f = 2.25.
            scaled *= FractionScale[taken];
            f += static_cast<float>(scaled);
        }
    }
    if (c != e && (*c == 'e' || *c == 'E')) {
        ++c;
        // The sign of the exponent is read before it is skipped; "e+3" and "e3" both scale up.
        const bool down = c != e && *c == '-';
        if (c != e && (*c == '-' || *c == '+')) ++c;
        if (c == e || !IsDigit(*c)) return false;
        uint64_t power = 0;
        int powerDigits = 0;
        for (; c != e && IsDigit(*c); ++c, ++powerDigits)
            power = power * 10 + uint64_t(*c - '0');
        // The exponent is a float, and the power is taken in float. "1e40" gives 10^40, which is
        // past float's range, so IEEE arithmetic makes it infinity, and "0e40" gives 0 times
        // infinity, a NaN.
        if (powerDigits > 18) return false;
        float exponent = static_cast<float>(power);
        if (down) exponent = -exponent;
        // The exponent scales the already rounded sum. For example, "1.5e2" gives 1.5 * 100 = 150.
        f *= std::pow(10.0f, exponent);
    }
    // Any trailing byte refuses the whole word, as in "1.0f" or "1e2x".
    if (c != e) return false;
    // The sign is applied last, so "-0" gives negative zero.
    out = negative ? -f : f;
    return true;
}

// The end of the word at p (a blank or a line end).
inline const char* WordEnd(const char* p) {
    // Needs a blank or a line end ahead of p. Read's region ends at a line end, which provides
    // one.
    while (!EndsWord(*p))
        ++p;
    return p;
}
inline const char* SkipBlanks(const char* p) {
    while (IsBlank(*p))
        ++p;
    return p;
}
inline const char* LineEndOf(const char* p) {
    while (!IsLineEnd(*p))
        ++p;
    return p;
}

// Folds ASCII letters only. For example, "MAP_kd wood.png" starts with "map_Kd", and a text
// shorter than the prefix does not match.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Every material made in this code starts grey at 0.6. Texture holds the diffuse map's file name,
// and empty means none.
struct TMaterial {
    std::string Name;
    aiColor3D Diffuse{0.6f, 0.6f, 0.6f};
    std::string Texture;
};

// A Faces entry keeps the kind in its top two bits.
enum TFaceKind : uint32_t { PolygonFace = 0, LineFace = 1, PointFace = 2 };

struct TMesh {
    std::string Name;
    uint32_t Material = NoMaterial;
    bool HasTexture = false;       // a face with texture indices
    // Build splits each entry with >> 30 and & 0x3FFFFFFF.
    std::vector<uint32_t> Faces;   // kind << 30 | corners
    // Two entries per corner, face after face. A stored polygon has all its corners, since Face
    // refuses one with more than it stores.
    std::vector<uint32_t> Corners; // position, texture (NoIndex) per corner
};

// Indices into meshes_. The first is the mesh CreateObject made along with the object.
struct TObject {
    std::string Name;
    std::vector<uint32_t> Meshes;
};

// The library's lookup of a material library: its file-system layer tries
// the name as given, then as found from the scene's folder, then cleaned of
// doubled separators; each try goes through files.Exists and files.Read in
// the same order as the library's, so that the confined file system
// records the same refusals.
class TLibraryLookup {
  public:
    // base_ is the scene's folder with a trailing separator: "models/ship.obj" gives "models/". A
    // path with no folder, or whose only separator is its first byte, gives "./".
    TLibraryLookup(const std::string& scene, const ObjSceneFiles& files) : files_(files) {
        const size_t slash = scene.find_last_of("\\/");
        if (slash != std::string::npos) base_ = scene.substr(0, slash);
        if (base_.empty())
            base_ = "./";
        else if (base_.back() != '\\' && base_.back() != '/')
            base_ += '/';
    }

    // 1 read, 0 not found, -1 found but not read whole.
    int Open(const std::string& name, std::string& bytes) {
        // First the name exactly as given. Each try returns as soon as Read reports the file
        // found, whether read (1) or not (-1).
        int got = files_.Read(name, bytes);
        if (got != 0) return got;
        // Then the name as BuildPath resolves it against the scene's folder.
        std::string tried = name;
        BuildPath(tried);
        got = files_.Read(tried, bytes);
        if (got != 0) return got;
        // Last, the name cleaned of doubled separators, then resolved again.
        tried = name;
        Cleanup(tried);
        BuildPath(tried);
        return files_.Read(tried, bytes);
    }

  private:
    bool Exists(const std::string& name) const { return files_.Exists(name); }

    void BuildPath(std::string& in) const {
        // Names under 3 bytes, and names that already exist, are kept as given.
        if (in.size() < 3 || Exists(in)) return;
        // A second byte of ':' marks a drive-qualified name, which is not joined to base_.
        if (in[1] != ':') {
            const std::string joined = base_ + in;
            if (Exists(joined)) {
                in = joined;
                return;
            }
        }
        // pos is the last '/' or, when there is none, the last '\\'. A name with neither separator
        // stays as given.
        size_t pos = in.rfind('/');
        if (pos == std::string::npos) pos = in.rfind('\\');
        if (pos == std::string::npos) return;
        size_t lastSeparator = std::string::npos;
        // Tries base_ plus '/' plus the part after each earlier separator in turn. For example,
        // "a/c.mtl" from base "models/" tries "models//c.mtl". A separator at byte 0 ends the
        // search.
        for (;;) {
            std::string tail = base_ + '/';
            size_t separator = in.rfind('/', lastSeparator);
            if (separator == std::string::npos) separator = in.rfind('\\', lastSeparator);
            if (separator == std::string::npos || separator == 0) break;
            lastSeparator = separator - 1;
            tail += in.substr(separator + 1, in.size() - pos);
            if (Exists(tail)) {
                in = tail;
                return;
            }
        }
    }

    // Separators as '/', runs of them as one; the library's quirks kept:
    // leading white space takes one more byte with it, "://" and a leading
    // "\\" are passed over with the byte after them.
    static void Cleanup(std::string& in) {
        // An empty name passes through unchanged.
        if (in.empty()) return;
        size_t start = 0;
        while (start < in.size() && (IsBlank(in[start]) || IsLineEnd(in[start])))
            ++start;
        if (start == in.size()) throw TNotMine{"a material library named by blanks only"};
        // Erasing start + 1 bytes drops one byte beyond the blanks; "  lib.mtl" becomes "ib.mtl".
        if (start > 0) in.erase(0, start + 1);
        char last = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            if (in.compare(i, 3, "://") == 0) {
                // last is left as it was across a skipped "://", and the bytes skipped keep their
                // separators unconverted.
                if (i + 3 >= in.size()) throw TNotMine{"a material library name ending in ://"};
                i += 3;
                continue;
            }
            // Three bytes at the start are passed over, "\\\\" and the byte after it, which the
            // loop's ++i steps past.
            if (i == 0 && in.compare(0, 2, "\\\\") == 0) {
                if (in.size() <= 2) throw TNotMine{"a material library named \\\\"};
                i += 2;
                continue;
            }
            if (in[i] == '/' || in[i] == '\\') {
                in[i] = '/';
                // A separator after a separator is erased and i steps back so the loop revisits
                // the same place. For example, "a//b\\c" becomes "a/b/c".
                if (last == '/') {
                    in.erase(i, 1);
                    --i;
                }
            }
            last = in[i];
        }
    }

    // Held by reference, so the files object passed to the constructor must outlive the lookup.
    const ObjSceneFiles& files_;
    std::string base_;
};

class TObjParser {
  public:
    TObjParser(const std::string& path, const ObjSceneFiles& files)
        : path_(path), files_(files), lookup_(path, files) {
        // Material 0 is the library's default. Build maps NoMaterial to it, and a newmtl with no
        // name finds it rather than adding another.
        materials_.push_back(TMaterial{AI_DEFAULT_MATERIAL_NAME, {0.6f, 0.6f, 0.6f}, {}});
        materialIndex_.emplace(AI_DEFAULT_MATERIAL_NAME, 0);
    }

    void Read(uint64_t fileSize, const ObjRangeReader& readRange) {
        // Files under MinObjBytes go to the library unread.
        if (fileSize < MinObjBytes) throw TNotMine{"a file of fewer than 16 bytes"};
        // (A byte spare for the line end of an unterminated last line; a file
        // smaller than a chunk gets a buffer of its size.)
        std::vector<char> buffer(size_t(std::min<uint64_t>(ChunkBytes, fileSize)) + 1);
        // have counts buffered bytes not yet parsed; offset counts file bytes read so far.
        size_t have = 0;
        uint64_t offset = 0;
        for (;;) {
            // room keeps the buffer's last byte spare, so an unterminated last line can take a
            // '\n'.
            const size_t room = buffer.size() - 1 - have;
            const size_t wanted = size_t(std::min<uint64_t>(room, fileSize - offset));
            if (wanted > 0) {
                // readRange fills the destination from the file's offset and returns the count
                // read; anything short fails the read.
                const size_t got = readRange(offset, wanted, buffer.data() + have);
                if (got != wanted)
                    throw TFailure{"cannot read the file (it was cut short while read)", {}, 0};
                // A backslash at a library block's last byte is looked past.
                for (uint64_t at = (offset / LibraryBlockBytes + 1) * LibraryBlockBytes - 1;
                     at < offset + got; at += LibraryBlockBytes)
                    if (buffer[have + size_t(at - offset)] == '\\')
                        throw TNotMine{"a backslash at the end of one of the library's blocks"};
                // Each library block's last byte lies in the range just read at most once per
                // block. With an 8 MiB read at offset 0, the first such byte (16 MiB - 1) is past
                // it, so nothing is checked.
                offset += got;
                have += got;
            }
            const bool atEnd = offset >= fileSize;
            // complete is the length through the last line end; the bytes after it are a partial
            // line kept for the next round.
            size_t complete = have;
            while (complete > 0 && !IsLineEnd(buffer[complete - 1]))
                --complete;
            if (atEnd && complete < have) {
                // A file longer than one library block loses its unterminated last line here as it
                // does in the library. A shorter file gets a '\n' in the spare byte so the line is
                // parsed.
                if (fileSize > LibraryBlockBytes) {
                    have = complete; // the library drops it
                } else {
                    buffer[have++] = '\n';
                    complete = have;
                }
            }
            // No line end yet and more to read means one line fills the buffer. The buffer
            // doubles, 8 MiB + 1 to 16 MiB + 2, until MaxObjLineBytes is reached.
            if (complete == 0 && !atEnd) {
                if (have >= MaxObjLineBytes)
                    throw TFailure{"a line longer than " + std::to_string(MaxObjLineBytes >> 20) +
                                       " MiB",
                                   {},
                                   line_ + 1};
                // The growth is charged to the budget before the buffer is resized, so an
                // over-budget scene fails before allocating.
                Charge(buffer.size(), 1);
                buffer.resize(buffer.size() * 2);
                continue;
            }
            // (Every scan stops at the line end that closes the region.)
            const char* p = buffer.data();
            const char* end = buffer.data() + complete;
            // The region ends at a line end, so each Line returns past one and p lands exactly on
            // end.
            while (p < end)
                p = Line(p);
            // The partial line moves to the front, and the next read appends after it.
            std::memmove(buffer.data(), buffer.data() + complete, have - complete);
            have -= complete;
            if (atEnd) break;
        }
    }

    std::unique_ptr<aiScene> Build();

  private:
    // line_ + 1 is the 1-based number of the line being parsed. File is empty, naming the scene
    // file.
    [[noreturn]] void Fail(const std::string& why) const { throw TFailure{why, {}, line_ + 1}; }

    void Charge(uint64_t count, uint64_t bytes) {
        // A charge past the budget fails the read with the budget's description.
        if (!budget_.Add(count, bytes)) Fail("the scene does not fit " + DescribeModelBudget());
    }

    // One line from p (its first byte); returns the byte after its end.
    const char* Line(const char* p) {
        const char* e = Statement(p);
        // Only '\n' counts, so a lone '\r' ends a statement without adding a line.
        if (*e == '\n') ++line_;
        return e + 1;
    }

    // The line's end, after checking that it does not continue.
    const char* Scanned(const char* p) {
        const char* e = LineEndOf(p);
        // A continued line is left to the library, which joins it with the next.
        if (e > p && e[-1] == '\\') throw TNotMine{"a line continued with a backslash"};
        return e;
    }

    // Parses the statement at p; returns its line's end.
    const char* Statement(const char* p) {
        // Leading blanks are not skipped, so a line starting with a blank falls to default and is
        // passed over whole.
        switch (*p) {
        case 'v':
            // "v" must be followed by a blank. "vt" and "vn" check their own blank, and other
            // v-words such as "vp" are passed over.
            if (IsBlank(p[1])) return Position(p + 1);
            if (p[1] == 't') return TextureCoordinate(p + 2);
            if (p[1] == 'n') return Normal(p + 2);
            return Scanned(p);
        case 'f':
            return Face(p, PolygonFace);
        case 'l':
            return Face(p, LineFace);
        case 'p':
            return Face(p, PointFace);
        case 'u': {
            const char* w = WordEnd(p);
            // Only the exact word "usemtl" counts. The name is the rest of the line with trailing
            // blanks cut, so it may contain blanks: "usemtl  red metal " names "red metal".
            if (std::string_view(p, size_t(w - p)) != "usemtl") return Scanned(p);
            const char* e = Scanned(w);
            const char* b = SkipBlanks(w);
            const char* t = e;
            while (t > b && IsBlank(t[-1]))
                --t;
            UseMaterial(Name(b, t));
            return e;
        }
        case 'm': {
            const char* w = WordEnd(p);
            if (std::string_view(p, size_t(w - p)) != "mtllib") return Scanned(p);
            const char* e = Scanned(w);
            const char* b = SkipBlanks(w);
            // The name is the rest of the line with trailing blanks kept. A rest of blanks only is
            // ignored.
            if (b < e) MaterialLibrary(Name(b, e));
            return e;
        }
        case 'g': {
            if (!EndsWord(p[1])) throw TNotMine{"a statement word starting with g"};
            const char* e = Scanned(p);
            // The name is the whole rest of the line and may be empty.
            Group(Name(SkipBlanks(p + 1), e));
            return e;
        }
        case 'o': {
            if (!EndsWord(p[1])) throw TNotMine{"a statement word starting with o"};
            const char* e = Scanned(p);
            const char* b = SkipBlanks(p + 1);
            // Only the first word names the object, and an empty name is ignored.
            const std::string name = Name(b, WordEnd(b));
            if (!name.empty()) Object(name);
            return e;
        }
        case 'c': {
            const char* w = WordEnd(p);
            // Curves and surfaces go to the library. Any other c-word is passed over.
            if (std::string_view(p, size_t(w - p)) == "cstype")
                throw TNotMine{"curves or surfaces (cstype)"};
            return Scanned(p);
        }
        default:
            return Scanned(p);
        }
    }

    std::string Name(const char* b, const char* e) const {
        // Names of 999 bytes are read; from 1000 on, the file goes to the library.
        if (size_t(e - b) >= MaxNameBytes)
            throw TNotMine{"a name of " + std::to_string(MaxNameBytes) + " bytes or more"};
        return std::string(b, e);
    }

    // Up to `most` numbers after p into values; returns how many, *end set
    // to the line's end. Anything but numbers leaves the file to the library.
    int Numbers(const char* p, float* values, int most, const char** end) {
        int n = 0;
        for (;;) {
            p = SkipBlanks(p);
            if (IsLineEnd(*p)) break;
            // More numbers than most leaves the file to the library; values past n are left unset.
            if (n == most) throw TNotMine{"a vertex statement of more numbers"};
            const char* w = WordEnd(p);
            if (!LibraryFloat(p, w, values[n]))
                throw TNotMine{"a number the reader does not read exactly as the library"};
            ++n;
            p = w;
        }
        *end = p;
        return n;
    }

    const char* Position(const char* p) {
        float v[6];
        const char* e;
        const int n = Numbers(p, v, 6, &e);
        // Three numbers, or six (position then colour, the colour dropped), keep the position as
        // given.
        if (n == 3 || n == 6) {
            Charge(1, sizeof(aiVector3D));
            positions_.emplace_back(v[0], v[1], v[2]);
        } else if (n == 4) {
            if (v[3] == 0) Fail("a homogeneous vertex with w 0");
            Charge(1, sizeof(aiVector3D));
            positions_.emplace_back(v[0] / v[3], v[1] / v[3], v[2] / v[3]);
        }
        // (Other counts: the library keeps nothing.)
        return e;
    }

    const char* TextureCoordinate(const char* p) {
        if (!IsBlank(*p)) throw TNotMine{"a statement word starting with vt"};
        float v[3] = {0, 0, 0};
        const char* e;
        const int n = Numbers(p, v, 3, &e);
        if (n != 2 && n != 3) throw TNotMine{"a texture coordinate of other than 2 or 3 numbers"};
        // A non-finite coordinate becomes 0: "vt 1e40 0.5" stores (0, 0.5, 0). A missing third
        // number stays 0.
        for (float& x : v)
            if (!std::isfinite(x)) x = 0;
        Charge(1, sizeof(aiVector3D));
        textureCoordinates_.emplace_back(v[0], v[1], v[2]);
        // The largest count over the whole file, which Build uses for every textured mesh.
        textureDimensions_ = std::max(textureDimensions_, unsigned(n));
        return e;
    }

    const char* Normal(const char* p) {
        if (!IsBlank(*p)) throw TNotMine{"a statement word starting with vn"};
        float v[3];
        const char* e;
        // Only exactly three numbers are accepted; the normal itself is not kept.
        if (Numbers(p, v, 3, &e) != 3) throw TNotMine{"a normal of other than 3 numbers"};
        ++normals_;
        return e;
    }

    // An index at p (then at the byte after it): 0 none, else its value;
    // negative, sets *negative.
    const char* Index(const char* p, int64_t& value) {
        // value is the index as written: positive counts from 1, and negative counts back from the
        // elements read so far.
        const bool negative = *p == '-';
        const char* d = negative ? p + 1 : p;
        if (*d == '0') {
            // A lone 0 ("0", "0/", "-0 ") is an error of the file. A leading zero before more
            // digits ("01") goes to the library.
            if (EndsWord(d[1]) || d[1] == '/') Fail("a face index 0 (indices count from 1)");
            throw TNotMine{"an index with a leading zero"};
        }
        if (!IsDigit(*d)) throw TNotMine{"a face corner the reader does not read"};
        int64_t v = 0;
        const char* c = d;
        for (; IsDigit(*c); ++c) {
            v = v * 10 + (*c - '0');
            // Checked at each digit, so v stays below 2^31 and cannot overflow.
            if (v > 2147483647) throw TNotMine{"an index past 2^31 - 1"};
        }
        // After the digits only a blank, a line end or '/' may follow.
        if (!EndsWord(*c) && *c != '/') throw TNotMine{"a face corner the reader does not read"};
        value = negative ? -v : v;
        return c;
    }

    const char* Face(const char* p, TFaceKind kind) {
        if (!EndsWord(p[1])) throw TNotMine{"a statement word starting with f, l or p"};
        // Counts taken before the face, so a negative index counts back from elements read before
        // this line. With 10 positions, -1 is position 9 (0-based) and -11 is BadIndex.
        const int64_t positionCount = int64_t(positions_.size());
        const int64_t textureCount = int64_t(textureCoordinates_.size());
        corners_.clear();
        size_t count = 0;
        // -1 until the first corner, then 0 or 1 for whether that corner had a texture index;
        // every later corner must match it.
        int withTexture = -1;
        const char* c = p + 1;
        for (;;) {
            c = SkipBlanks(c);
            if (IsLineEnd(*c)) break;
            int64_t v = 0, t = 0, n = 0;
            bool hasTexture = false;
            c = Index(c, v);
            // Accepts "v", "v/t", "v//n" and "v/t/n". The normal index is read only to check it,
            // and points take no separator.
            if (*c == '/') {
                if (kind == PointFace) throw TNotMine{"a point with a separator"};
                ++c;
                // With "v//n" the texture part is empty, so hasTexture stays false.
                if (!EndsWord(*c) && *c != '/') {
                    c = Index(c, t);
                    hasTexture = true;
                }
                if (*c == '/') {
                    ++c;
                    if (!EndsWord(*c)) c = Index(c, n);
                }
            }
            if (!EndsWord(*c)) throw TNotMine{"a face corner the reader does not read"};
            if (withTexture < 0)
                withTexture = hasTexture;
            else if (withTexture != int(hasTexture))
                throw TNotMine{"a face whose corners differ in having a texture index"};
            if (hasTexture && textureCount == 0)
                throw TNotMine{"a texture index before any texture coordinate"};
            uint32_t position;
            // A positive index past the positions read so far is allowed here, since a position
            // may come later. The largest one and its line are kept for Build. For example, naming
            // 12 with 10 positions sets maxForward_ to 11, and a file ending with 11 positions
            // fails as "position 12 of 11".
            if (v > 0) {
                position = uint32_t(v - 1);
                if (v - 1 >= positionCount && v - 1 > maxForward_) {
                    maxForward_ = v - 1;
                    maxForwardLine_ = line_ + 1;
                }
            } else {
                // A negative index reaching before the first position is kept as BadIndex. Only
                // the first such line is recorded, and Build fails on it.
                position = positionCount + v < 0 ? BadIndex : uint32_t(positionCount + v);
                if (position == BadIndex && badPositionLine_ == 0) badPositionLine_ = line_ + 1;
            }
            uint32_t texture = NoIndex;
            // Texture indices are not range-checked here; Build drops texturing from a mesh
            // holding an out-of-range one.
            if (hasTexture)
                texture = t > 0 ? uint32_t(t - 1)
                                : (textureCount + t < 0 ? BadIndex : uint32_t(textureCount + t));
            // (Of a polygon too large to read, its corners are only counted.)
            if (++count <= MaxPolygonCorners || kind != PolygonFace) {
                corners_.push_back(position);
                corners_.push_back(texture);
            }
        }
        // An empty face makes no object or mesh.
        if (count == 0) return c; // the library passes an empty face over
        if (kind == PolygonFace && count < 3) throw TNotMine{"a face of fewer than 3 corners"};
        // Checked before MaxPolygonCorners, so a face over 0x7fff corners is an error of the file,
        // while one of 257 to 0x7fff corners goes to the library.
        if (kind == PolygonFace && count > MaxLibraryFaceCorners)
            Fail("a face of more than " + std::to_string(MaxLibraryFaceCorners) +
                 " corners (the scene library's limit)");
        if (kind == PolygonFace && count > MaxPolygonCorners)
            throw TNotMine{"a face of more than " + std::to_string(MaxPolygonCorners) + " corners"};
        if (kind == LineFace && count < 2) throw TNotMine{"a line of 1 corner"};
        // A face before any g, o or usemtl makes the "defaultobject" object, and CreateObject
        // gives it a mesh.
        if (currentObject_ < 0) CreateObject(DefaultObjectName);
        if (currentMesh_ < 0) CreateMesh(DefaultObjectName);
        // Eight bytes per corner (two uint32 entries) and four for the face's word.
        Charge(count, 8);
        Charge(1, 4);
        TMesh& mesh = meshes_[size_t(currentMesh_)];
        mesh.Faces.push_back(uint32_t(kind) << 30 | uint32_t(count));
        mesh.Corners.insert(mesh.Corners.end(), corners_.begin(), corners_.end());
        if (withTexture > 0) mesh.HasTexture = true;
        return c;
    }

    void CreateObject(const std::string& name) {
        // An object costs a node, its record and its name.
        Charge(1, sizeof(aiNode) + sizeof(TObject) + name.size());
        objects_.push_back(TObject{name, {}});
        // emplace keeps the first object of a name. A repeated g makes a new object, while o
        // returns to the first one of that name.
        objectIndex_.emplace(name, objects_.size() - 1);
        currentObject_ = int64_t(objects_.size() - 1);
        CreateMesh(name);
        // The new object's first mesh takes the material in use, so a usemtl carries across g and
        // o lines.
        if (currentMaterial_ >= 0) meshes_.back().Material = uint32_t(currentMaterial_);
    }

    void CreateMesh(const std::string& name) {
        Charge(1, sizeof(aiMesh) + sizeof(TMesh) + name.size());
        meshes_.push_back(TMesh{name, NoMaterial, false, {}, {}});
        currentMesh_ = int64_t(meshes_.size() - 1);
        // A mesh made before any object, by a usemtl, belongs to none and is left out of Build.
        if (currentObject_ >= 0)
            objects_[size_t(currentObject_)].Meshes.push_back(uint32_t(currentMesh_));
    }

    int64_t MaterialIndexOf(const std::string& name) const {
        const auto at = materialIndex_.find(name);
        return at == materialIndex_.end() ? -1 : int64_t(at->second);
    }

    void UseMaterial(const std::string& name) {
        if (name.empty()) return;
        // Repeating the material in use changes nothing and makes no mesh.
        if (currentMaterial_ >= 0 && materials_[size_t(currentMaterial_)].Name == name) return;
        int64_t index = MaterialIndexOf(name);
        if (index < 0) {
            // An unknown name makes a grey material, even if no library defines it.
            Charge(1, sizeof(aiMaterial) + sizeof(TMaterial) + name.size());
            materials_.push_back(TMaterial{name, {0.6f, 0.6f, 0.6f}, {}});
            index = int64_t(materials_.size() - 1);
            materialIndex_.emplace(name, size_t(index));
        }
        currentMaterial_ = index;
        bool needsMesh = currentMesh_ < 0;
        if (!needsMesh) {
            const TMesh& mesh = meshes_[size_t(currentMesh_)];
            // A new mesh is made only when the current one already has faces under another
            // material. "usemtl a, f, usemtl b" gives a second mesh named "b". "usemtl a, usemtl
            // b, f" gives one mesh with b, and a mesh with faces but no material takes the new
            // one.
            needsMesh = mesh.Material != NoMaterial && mesh.Material != uint32_t(index) &&
                        !mesh.Faces.empty();
        }
        if (needsMesh) CreateMesh(name);
        meshes_[size_t(currentMesh_)].Material = uint32_t(index);
    }

    // (The active group starts out empty: a "g" of no name then does nothing.)
    void Group(const std::string& name) {
        // The active group starts empty, so the first "g" with no name matches it and makes
        // nothing.
        if (activeGroup_ == name) return;
        CreateObject(name);
        activeGroup_ = name;
    }

    void Object(const std::string& name) {
        const auto at = objectIndex_.find(name);
        // A name seen before returns to that object, and later faces go to its current mesh.
        if (at != objectIndex_.end())
            currentObject_ = int64_t(at->second);
        else
            CreateObject(name);
    }

    void MaterialLibrary(const std::string& name) {
        std::string absolute = name;
        const size_t slash = path_.find_last_of("\\/");
        // The name is joined to the scene's folder unless the scene path has no separator past its
        // first byte. "models/ship.obj" with "ship.mtl" opens "models/ship.mtl".
        if (slash != std::string::npos && slash > 0) {
            std::string folder = path_.substr(0, slash);
            if (folder.back() != '/') folder += '/';
            absolute = folder + name;
        }
        std::string bytes;
        std::string opened = absolute;
        int got = lookup_.Open(absolute, bytes);
        if (got == 0) {
            // When not found, the scene path with its last three bytes replaced by "mtl" is tried:
            // "models/ship.obj" gives "models/ship.mtl".
            opened = path_.substr(0, path_.size() - 3) + "mtl";
            got = lookup_.Open(opened, bytes);
        }
        // A library found nowhere is skipped quietly, and the materials keep the grey usemtl gave
        // them.
        if (got == 0) return;
        if (got < 0) throw TFailure{"cannot read the material library", opened, 0};
        // The library's statements write into this parser's materials and current material.
        TMaterialLibrary(*this, opened).Parse(bytes);
    }

    // A material library's statements (.mtl), each line as the library's
    // reader takes it: blanks before a statement skipped but on the first
    // line, the statement told by its first letters.
    class TMaterialLibrary {
      public:
        TMaterialLibrary(TObjParser& scene, const std::string& name) : scene_(scene), name_(name) {}

        void Parse(std::string& bytes) {
            // One to seven bytes go to the library; an empty library passes with nothing read.
            if (!bytes.empty() && bytes.size() < 8)
                throw TNotMine{"a material library of fewer than 8 bytes"};
            const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
            // A UTF-8 byte order mark is removed; UTF-16 and UTF-32 marks leave the file to the
            // library.
            if (bytes.size() >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF)
                bytes.erase(0, 3);
            else if (bytes.size() >= 2 &&
                     ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF) ||
                      (u[0] == 0 && u[1] == 0 && bytes.size() >= 4 && u[2] == 0xFE &&
                       u[3] == 0xFF)))
                throw TNotMine{"a material library in UTF-16 or UTF-32"};
            // The appended NUL ends the last line, so every LineEndOf stops inside the string.
            bytes.push_back('\0');
            const char* p = bytes.data();
            const char* end = bytes.data() + bytes.size();
            bool first = true;
            while (p < end) {
                // Leading blanks are skipped on every line but the first, so a first line starting
                // with a blank matches no statement.
                if (!first) p = SkipBlanks(p);
                first = false;
                const char* e = LineEndOf(p);
                Statement(p, e);
                if (*e == '\n') ++line_;
                p = e + 1;
            }
        }

      private:
        [[noreturn]] void Fail(const std::string& why) const {
            // Errors here name the library file and its 1-based line.
            throw TFailure{why, name_, line_ + 1};
        }

        TMaterial* Current() {
            // The parser's material in use, which may have been set by a usemtl before the mtllib
            // line, not only by this library's newmtl. It is null while no material has been
            // chosen.
            return scene_.currentMaterial_ >= 0
                       ? &scene_.materials_[size_t(scene_.currentMaterial_)]
                       : nullptr;
        }

        // Bytes past e read as '\n', so a short line such as "K" tests as ending there.
        static char At(const char* p, const char* e, size_t i) { return p + i < e ? p[i] : '\n'; }

        // The next word after p (blanks skipped), as the library copies one.
        static std::string_view Word(const char*& p, const char* e) {
            // Bounded by e, unlike the scene's scans, since a statement here is handed its line
            // end.
            while (p < e && IsBlank(*p))
                ++p;
            const char* b = p;
            while (p < e && !IsBlank(*p))
                ++p;
            return {b, size_t(p - b)};
        }

        static float Number(std::string_view word) {
            float value = 0;
            // An empty word is refused too, so a colour or option missing its number goes to the
            // library.
            if (!LibraryFloat(word.data(), word.data() + word.size(), value))
                throw TNotMine{"a material number the reader does not read exactly as the library"};
            return value;
        }

        // A single value: empty is 0.
        static void Value(const char* p, const char* e) {
            // The number is parsed only to check that it reads as the library's; the value is not
            // kept. Nothing after the word is read.
            const std::string_view word = Word(p, e);
            if (!word.empty()) Number(word);
        }

        // A colour: one number (then green and blue 0) or three.
        static aiColor3D Colour(const char* p, const char* e) {
            aiColor3D colour(0, 0, 0);
            colour.r = Number(Word(p, e));
            // After the first number, any byte left requires green and blue both. "Kd 0.5" gives
            // (0.5, 0, 0).
            if (p < e) {
                colour.g = Number(Word(p, e));
                colour.b = Number(Word(p, e));
            }
            return colour;
        }

        void Statement(const char* p, const char* e) {
            if (p == e) return;
            const std::string_view line(p, size_t(e - p));
            switch (*p) {
            case 'k':
            case 'K': {
                const char c = At(p, e, 1);
                // Ka, Kd, Ks and Ke are parsed; only Kd is kept. The material is checked before
                // the blank, so "Kdx" with no material is ignored.
                if (c != 'a' && c != 'd' && c != 's' && c != 'e') return;
                if (!Current()) return;
                if (!IsBlank(At(p, e, 2)))
                    throw TNotMine{"a colour statement the reader does not read"};
                const aiColor3D colour = Colour(p + 2, e);
                if (c == 'd') Current()->Diffuse = colour;
                return;
            }
            case 'T':
                // Tf is parsed as a colour and dropped. Tr is checked even with no material in
                // use.
                if (At(p, e, 1) == 'f' && Current()) {
                    if (!IsBlank(At(p, e, 2)))
                        throw TNotMine{"a colour statement the reader does not read"};
                    Colour(p + 2, e);
                } else if (At(p, e, 1) == 'r') {
                    if (!EndsWord(At(p, e, 2)))
                        throw TNotMine{"a statement the reader does not read"};
                    Value(p + 2, e);
                }
                return;
            case 'd':
                // "disp" goes to Texture; another d-word must be "d" alone, and its value is
                // checked and dropped.
                if (At(p, e, 1) == 'i' && At(p, e, 2) == 's' && At(p, e, 3) == 'p') {
                    Texture(line);
                } else if (Current()) {
                    if (!EndsWord(At(p, e, 1)))
                        throw TNotMine{"a statement the reader does not read"};
                    Value(p + 1, e);
                }
                return;
            case 'N':
            case 'n':
                switch (At(p, e, 1)) {
                case 's':
                case 'i':
                    if (Current()) {
                        if (!EndsWord(At(p, e, 2)))
                            throw TNotMine{"a statement the reader does not read"};
                        Value(p + 2, e);
                    }
                    return;
                case 'e':
                    // The match is case-sensitive and needs a blank or line end after the word, so
                    // "Newmtl" and "newmtlx" go to the library.
                    if (!line.starts_with("newmtl") || !EndsWord(At(p, e, 6)))
                        throw TNotMine{"a statement the reader does not read"};
                    NewMaterial(p + 1, e);
                    return;
                case 'o':
                    // "norm" and other n- and N-words starting with "o" go to Texture, which
                    // ignores names it does not know.
                    Texture(line);
                    return;
                default:
                    return;
                }
            case 'P':
                switch (At(p, e, 1)) {
                case 'r':
                case 'm':
                    if (Current()) {
                        if (!EndsWord(At(p, e, 2)))
                            throw TNotMine{"a statement the reader does not read"};
                        Value(p + 2, e);
                    }
                    return;
                case 's':
                    if (Current()) {
                        if (!IsBlank(At(p, e, 2)))
                            throw TNotMine{"a colour statement the reader does not read"};
                        Colour(p + 2, e);
                    }
                    return;
                case 'c':
                    if (Current()) {
                        // Both "Pc" and "Pcr" take one value, read after the word's two or three
                        // letters.
                        const size_t at = At(p, e, 2) == 'r' ? 3 : 2;
                        if (!EndsWord(At(p, e, at)))
                            throw TNotMine{"a statement the reader does not read"};
                        Value(p + at, e);
                    }
                    return;
                default:
                    return;
                }
            case 'm':
            case 'b':
            case 'r':
                // map_, bump and refl statements go to Texture, which decides by the full prefix.
                Texture(line);
                return;
            case 'a':
                throw TNotMine{"an anisotropy statement"};
            default:
                return; // ("illum" and the rest: nothing the mapping reads)
            }
        }

        void NewMaterial(const char* p, const char* e) {
            // p at "ewmtl": one word alone names the library's default.
            const char* w = p;
            while (w < e && !IsBlank(*w))
                ++w;
            while (w < e && IsBlank(*w))
                ++w;
            std::string name;
            if (w == e) {
                name = AI_DEFAULT_MATERIAL_NAME;
            } else {
                const char* t = e;
                while (t > w && IsBlank(t[-1]))
                    --t;
                name = scene_.Name(w, t);
            }
            // An existing name becomes the one in use, with no mesh change.
            const int64_t index = scene_.MaterialIndexOf(name);
            if (index >= 0) {
                scene_.currentMaterial_ = index;
                return;
            }
            scene_.Charge(1, sizeof(aiMaterial) + sizeof(TMaterial) + name.size());
            scene_.materials_.push_back(TMaterial{name, {0.6f, 0.6f, 0.6f}, {}});
            scene_.materialIndex_.emplace(name, scene_.materials_.size() - 1);
            scene_.currentMaterial_ = int64_t(scene_.materials_.size() - 1);
            // A new material goes onto the scene's current mesh at once, replacing that mesh's
            // material whatever faces it has.
            if (scene_.currentMesh_ >= 0)
                scene_.meshes_[size_t(scene_.currentMesh_)].Material =
                    uint32_t(scene_.materials_.size() - 1);
        }

        // A map statement: its kind by the start of the line (letter case
        // ignored), options passed over, the rest of the line the file.
        void Texture(std::string_view line) {
            static const char* const Others[] = {"map_Ka", "map_Ks",       "map_disp", "disp",
                                                 "map_d",  "map_emissive", "map_Ke",   "map_bump",
                                                 "bump",   "map_Kn",       "norm",     "refl",
                                                 "map_ns", "map_Pr",       "map_Pm",   "map_Ps"};
            // map_Kd, in any letter case, is the only map whose file is kept.
            const bool diffuse = StartsWithIgnoringCase(line, "map_Kd");
            if (!diffuse) {
                bool known = false;
                for (const char* other : Others)
                    if (StartsWithIgnoringCase(line, other)) {
                        // "refl" is recognised but counts as not known, so it returns before any
                        // check.
                        known = std::string_view(other) != "refl";
                        break;
                    }
                if (!known) return;
            }
            // Reached only for a recognised map.
            if (!Current()) Fail("a map before any newmtl (the scene library cannot read it)");
            const char* p = line.data();
            const char* e = line.data() + line.size();
            // Steps past the word at q, then past the blanks after it.
            auto nextToken = [&](const char* q) {
                while (q < e && !IsBlank(*q))
                    ++q;
                while (q < e && IsBlank(*q))
                    ++q;
                return q;
            };
            p = nextToken(p);
            while (p < e && *p == '-') {
                const std::string_view option(p, size_t(e - p));
                // Each option skips itself and its values as words. An unknown '-' word skips only
                // itself.
                int skip = 1;
                if (StartsWithIgnoringCase(option, "-clamp")) {
                    skip = 2;
                } else if (StartsWithIgnoringCase(option, "-type")) {
                    throw TNotMine{"a map with -type"};
                } else if (StartsWithIgnoringCase(option, "-bm")) {
                    // -bm's value must read as the library's number.
                    const char* q = nextToken(p);
                    Number(Word(q, e));
                    skip = 2;
                } else if (StartsWithIgnoringCase(option, "-blendu") ||
                           StartsWithIgnoringCase(option, "-blendv") ||
                           StartsWithIgnoringCase(option, "-boost") ||
                           StartsWithIgnoringCase(option, "-texres") ||
                           StartsWithIgnoringCase(option, "-imfchan")) {
                    skip = 2;
                } else if (StartsWithIgnoringCase(option, "-mm")) {
                    skip = 3;
                } else if (StartsWithIgnoringCase(option, "-o") ||
                           StartsWithIgnoringCase(option, "-s") ||
                           StartsWithIgnoringCase(option, "-t")) {
                    // Three values are skipped after -o, -s and -t, as in "-s 2 2 1", whether or
                    // not three are given.
                    skip = 4;
                }
                for (int i = 0; i < skip; ++i)
                    p = nextToken(p);
            }
            // The rest of the line, trailing blanks kept, is the file name. "map_Kd -s 2 2 1
            // wood.png" gives "wood.png".
            if (diffuse) Current()->Texture = scene_.Name(p, e);
        }

        // Writes go straight into the parser's tables, so materials defined here are found by
        // later usemtl lines.
        TObjParser& scene_;
        std::string name_;
        // '\n'-ended lines read so far in this library.
        uint64_t line_ = 0;
    };

    std::string path_;
    const ObjSceneFiles& files_;
    TLibraryLookup lookup_;
    ModelBudget budget_;
    uint64_t line_ = 0; // lines ended so far ('\n' only)

    // File-wide: face indices refer to them across all objects and meshes.
    std::vector<aiVector3D> positions_, textureCoordinates_;
    uint64_t normals_ = 0;
    // The largest vt count (2 or 3) seen, or 0 before any.
    unsigned textureDimensions_ = 0;
    std::vector<TMaterial> materials_;
    std::unordered_map<std::string, size_t> materialIndex_;
    std::vector<TObject> objects_;
    std::unordered_map<std::string, size_t> objectIndex_; // the first of each name
    std::vector<TMesh> meshes_;
    // -1 means none yet. These are indices into objects_, meshes_ and materials_.
    int64_t currentObject_ = -1, currentMesh_ = -1, currentMaterial_ = -1;
    // The last name a g line switched to.
    std::string activeGroup_;
    // Scratch space for one face's corners, kept between faces to reuse its capacity.
    std::vector<uint32_t> corners_;
    // The largest 0-based position index past the positions known when it was read, or -1; the two
    // lines are 1-based, and 0 means none.
    int64_t maxForward_ = -1;
    uint64_t maxForwardLine_ = 0, badPositionLine_ = 0;
};

// The corner the library's triangulation starts a quadrilateral's two
// triangles at: the first whose two angles to the diagonal add up past pi.
unsigned QuadStart(const aiVector3D* corner[4]) {
    // For each corner, the angles from its two edges to the diagonal to the opposite corner are
    // added. At a convex corner they stay under pi: a square gives 90 degrees everywhere and
    // returns 0. At a reflex corner they pass pi, so that corner's diagonal stays inside.
    for (unsigned i = 0; i < 4; ++i) {
        const aiVector3D& v0 = *corner[(i + 3) % 4];
        const aiVector3D& v1 = *corner[(i + 2) % 4];
        const aiVector3D& v2 = *corner[(i + 1) % 4];
        const aiVector3D& v = *corner[i];
        aiVector3D left = (v0 - v);
        aiVector3D diag = (v1 - v);
        aiVector3D right = (v2 - v);
        left.Normalize();
        diag.Normalize();
        right.Normalize();
        // The vectors are normalised, so each dot product is the cosine of an angle.
        const float angle = std::acos(left * diag) + std::acos(right * diag);
        if (angle > AI_MATH_PI_F) return i;
    }
    return 0;
}

// Twice the signed area of the 2D triangle (a, b, c) and its half, in
// double, as the library's triangulation computes it.
double Area2D(const aiVector2D& a, const aiVector2D& b, const aiVector2D& c) {
    // The signed area itself, negative for a counter-clockwise turn. For example, a = (0,0), b =
    // (1,0), c = (0,1) gives 0.5 * -1 = -0.5.
    return 0.5 *
           (double(a.x) * (double(c.y) - double(b.y)) + double(b.x) * (double(a.y) - double(c.y)) +
            double(c.x) * (double(b.y) - double(a.y)));
}

// Whether q lies strictly inside the 2D triangle (a, b, c), by the
// library's barycentric test (dot products in float, the rest in double).
bool InTriangle2D(const aiVector2D& a, const aiVector2D& b, const aiVector2D& c,
                  const aiVector2D& q) {
    const aiVector2D v0 = b - a, v1 = c - a, v2 = q - a;
    // The dot products are taken in float by aiVector2D and then widened to double.
    double dot00 = v0 * v0;
    double dot11 = v1 * v1;
    const double dot01 = v0 * v1, dot02 = v0 * v2, dot12 = v1 * v2;
    const double denom = dot00 * dot11 - dot01 * dot01;
    // A degenerate triangle contains nothing.
    if (denom == 0.0) return false;
    const double inverse = 1.0 / denom;
    // dot11 and dot00 are reused as the two barycentric weights. For example, a = (0,0), b =
    // (2,0), c = (0,2), q = (0.5,0.5) gives 0.25 and 0.25, with a sum of 0.5, so q is inside.
    // Points on an edge are not inside.
    dot11 = (dot11 * dot02 - dot01 * dot12) * inverse;
    dot00 = (dot00 * dot12 - dot01 * dot02) * inverse;
    return dot11 > 0 && dot00 > 0 && dot11 + dot00 < 1;
}

// The triangles (corner numbers, appended to out as triples) the library's
// triangulation makes of a polygon of more than 4 corners: projected onto
// the plane its Newell normal is most across, ears clipped in the
// library's order (it gives up, with fewer triangles, when it finds none),
// each triangle turned to start at another corner when it would start
// where the one before it did. Returns how many.
size_t PolygonTriangles(const std::vector<aiVector3D>& p, std::vector<uint32_t>& out) {
    const int max = int(p.size());
    // The first two corners are repeated at the end so the sums below can read t + 2.
    std::vector<aiVector3D> ring(p);
    ring.push_back(p[0]);
    ring.push_back(p[1]);
    float xy = 0, yz = 0, zx = 0;
    // Newell's sums; the normal's component along each axis is twice the projected area onto the
    // other two.
    for (int t = 0; t < max; ++t) {
        xy += ring[t + 1].x * (ring[t + 2].y - ring[t].y);
        yz += ring[t + 1].y * (ring[t + 2].z - ring[t].z);
        zx += ring[t + 1].z * (ring[t + 2].x - ring[t].x);
    }
    const aiVector3D n(yz, zx, xy);
    const float ax = n.x > 0 ? n.x : -n.x, ay = n.y > 0 ? n.y : -n.y, az = n.z > 0 ? n.z : -n.z;
    // Projects onto the two axes other than the normal's largest component: x dominant keeps (y,
    // z), y dominant keeps (z, x), and otherwise (x, y) is kept.
    unsigned ac = 0, bc = 1;
    float inv = n.z;
    if (ax > ay) {
        if (ax > az) {
            ac = 1;
            bc = 2;
            inv = n.x;
        }
    } else if (ay > az) {
        ac = 2;
        bc = 0;
        inv = n.y;
    }
    // Swapping when the normal points down its axis keeps every ring turning the same way in 2D.
    // For example, the square (0,0),(1,0),(1,1),(0,1) gives xy = 2 and keeps (x, y), so its convex
    // corners have Area2D below 0, as an ear needs.
    if (inv < 0.f) std::swap(ac, bc);
    std::vector<aiVector2D> flat(static_cast<size_t>(max));
    // Marks corners already clipped off.
    std::vector<char> done(size_t(max), 0);
    for (int t = 0; t < max; ++t) {
        flat[t].x = p[t][ac];
        flat[t].y = p[t][bc];
    }
    const size_t first = out.size();
    // prev starts at the last corner, so the first ear tried is corner 0, between the last corner
    // and corner 1.
    int num = max, ear = 0, prev = max - 1, next = 0, t = 0;
    while (num > 3) {
        int found = 0;
        for (ear = next;; prev = ear, ear = next) {
            // next is the following unclipped corner, wrapping to 0 past the end.
            for (next = ear + 1; done[(next >= max ? next = 0 : next)]; ++next) {
            }
            // found counts wraps past the end; a second wrap means a full turn found no ear.
            if (next < ear && ++found == 2) break;
            const aiVector2D &p0 = flat[prev], &p1 = flat[ear], &p2 = flat[next];
            // A corner turning the wrong way, with a positive area, is no ear.
            if (Area2D(p0, p1, p2) > 0) continue;
            for (t = 0; t < max; ++t) {
                const aiVector2D& q = flat[t];
                // Any other corner strictly inside blocks the ear. Corners equal in position to
                // the triangle's own are passed over.
                if (q != p1 && q != p2 && q != p0 && InTriangle2D(p0, p1, p2, q)) break;
            }
            if (t != max) continue;
            break;
        }
        if (found == 2) {
            // Giving up leaves num at 0, so no closing triangle is added and the polygon gets
            // fewer triangles.
            num = 0;
            break;
        }
        // The search resumes at next with prev unchanged, the clipped ear now gone between them.
        out.insert(out.end(), {uint32_t(prev), uint32_t(ear), uint32_t(next)});
        done[ear] = 1;
        --num;
    }
    if (num > 0) {
        uint32_t last[3];
        t = 0;
        // The last three unclipped corners, in index order, form the closing triangle.
        for (int k = 0; k < 3; ++k) {
            while (done[t])
                ++t;
            last[k] = uint32_t(t++);
        }
        out.insert(out.end(), {last[0], last[1], last[2]});
    }
    uint32_t previousStart = ~0u;
    // A triangle starting where the previous one did is rotated from (a, b, c) to (c, a, b),
    // keeping its winding. (0,1,2),(0,2,3) becomes (0,1,2),(3,0,2).
    for (size_t i = first; i < out.size(); i += 3) {
        if (out[i] == previousStart) {
            std::swap(out[i], out[i + 2]);
            std::swap(out[i + 1], out[i + 2]);
        }
        previousStart = out[i];
    }
    return (out.size() - first) / 3;
}

std::unique_ptr<aiScene> TObjParser::Build() {
    // A file with no face, g or o line makes no object and goes to the library.
    if (objects_.empty()) throw TNotMine{"no objects"};
    if (badPositionLine_ != 0)
        throw TFailure{"a negative position index before the first position", {}, badPositionLine_};
    // Checked against the final position count, so forward references are allowed.
    if (maxForward_ >= int64_t(positions_.size()))
        throw TFailure{"a face names position " + std::to_string(maxForward_ + 1) + " of " +
                           std::to_string(positions_.size()),
                       {},
                       maxForwardLine_};
    // Only meshes with faces and belonging to an object become scene meshes.
    size_t made = 0;
    for (const TObject& object : objects_)
        for (uint32_t m : object.Meshes)
            made += !meshes_[m].Faces.empty();
    if (made == 0) throw TNotMine{"no faces"};

    auto scene = std::make_unique<aiScene>();
    // The root node is named after the path's last component.
    std::string modelName = path_;
    const size_t slash = path_.find_last_of("\\/");
    if (slash != std::string::npos) modelName = path_.substr(slash + 1);
    scene->mRootNode = new aiNode(modelName);
    aiNode* root = scene->mRootNode;
    // Sized for every object; an object with no faces still gets its node.
    root->mChildren = new aiNode*[objects_.size()]();
    scene->mMeshes = new aiMesh*[made]();

    // Vertices by (position, texture index) pair, per mesh.
    std::vector<uint32_t> stamp(positions_.size(), 0), head(positions_.size(), NoVertex);
    std::vector<uint32_t> next, textureOf, positionOf;
    // Triangles of a mesh's polygons of more than 4 corners, and how many each.
    std::vector<uint32_t> polygonTriangles;
    std::vector<size_t> polygonMade;
    std::vector<aiVector3D> corners;
    uint32_t meshStamp = 0;

    for (const TObject& object : objects_) {
        aiNode* node = new aiNode(object.Name);
        node->mParent = root;
        root->mChildren[root->mNumChildren++] = node;
        std::vector<unsigned> indices;
        for (uint32_t m : object.Meshes) {
            TMesh& source = meshes_[m];
            if (source.Faces.empty()) continue;
            // Starts meshes at 1, so the zeroed stamps read as unused.
            ++meshStamp;
            bool textured = !textureCoordinates_.empty() && source.HasTexture;
            // One texture index out of range, BadIndex included, drops the texture coordinates of
            // the whole mesh. Its corners then merge by position only.
            if (textured)
                for (size_t i = 1; i < source.Corners.size(); i += 2)
                    if (source.Corners[i] != NoIndex &&
                        source.Corners[i] >= textureCoordinates_.size()) {
                        textured = false;
                        break;
                    }
            next.clear();
            textureOf.clear();
            positionOf.clear();
            std::vector<uint32_t> local(source.Corners.size() / 2);
            // Corners (position 4, texture 0), (4, 1), (4, 0) become vertices 0, 1, 0.
            for (size_t c = 0; c < local.size(); ++c) {
                const uint32_t v = source.Corners[2 * c];
                const uint32_t t = textured ? source.Corners[2 * c + 1] : NoIndex;
                if (stamp[v] != meshStamp) {
                    stamp[v] = meshStamp;
                    head[v] = NoVertex;
                }
                uint32_t found = head[v];
                while (found != NoVertex && textureOf[found] != t)
                    found = next[found];
                if (found == NoVertex) {
                    found = uint32_t(positionOf.size());
                    positionOf.push_back(v);
                    textureOf.push_back(t);
                    next.push_back(head[v]);
                    head[v] = found;
                }
                local[c] = found;
            }
            // Frees the corner list before the output arrays are allocated.
            std::vector<uint32_t>().swap(source.Corners);
            const size_t vertices = positionOf.size();
            size_t faces = 0, at = 0;
            unsigned types = 0;
            polygonTriangles.clear();
            polygonMade.clear();
            // The first pass counts output faces and triangulates polygons over four corners from
            // their positions, so the mesh can be charged and sized before it is built.
            for (uint32_t f : source.Faces) {
                const uint32_t kind = f >> 30, count = f & 0x3FFFFFFFu;
                if (kind == PolygonFace && count > 4) {
                    corners.clear();
                    for (uint32_t i = 0; i < count; ++i)
                        corners.push_back(positions_[positionOf[local[at + i]]]);
                    polygonMade.push_back(PolygonTriangles(corners, polygonTriangles));
                    faces += polygonMade.back();
                    types |= aiPrimitiveType_POLYGON;
                } else if (kind == LineFace) {
                    // A line of n corners makes n - 1 segments; a point statement makes one face
                    // per corner.
                    faces += count - 1;
                    types |= aiPrimitiveType_LINE;
                } else if (kind == PointFace) {
                    faces += count;
                    types |= aiPrimitiveType_POINT;
                } else if (count == 4) {
                    faces += 2;
                    types |= aiPrimitiveType_POLYGON;
                } else {
                    faces += 1;
                    types |= aiPrimitiveType_TRIANGLE;
                }
                at += count;
            }
            Charge(vertices, textured ? 2 * sizeof(aiVector3D) : sizeof(aiVector3D));
            Charge(faces, sizeof(aiFace) + 16);

            auto mesh = std::make_unique<aiMesh>();
            if (!source.Name.empty()) mesh->mName.Set(source.Name);
            mesh->mMaterialIndex = source.Material != NoMaterial ? source.Material : 0;
            // The polygons are written as triangles, so the POLYGON flag becomes TRIANGLE with the
            // n-gon encoding flag.
            if (types & aiPrimitiveType_POLYGON)
                types = (types & ~unsigned(aiPrimitiveType_POLYGON)) | aiPrimitiveType_TRIANGLE |
                        aiPrimitiveType_NGONEncodingFlag;
            mesh->mPrimitiveTypes = types;
            mesh->mNumVertices = unsigned(vertices);
            mesh->mVertices = new aiVector3D[vertices];
            for (size_t i = 0; i < vertices; ++i)
                mesh->mVertices[i] = positions_[positionOf[i]];
            if (textured) {
                mesh->mTextureCoords[0] = new aiVector3D[vertices];
                bool depth = false;
                for (size_t i = 0; i < vertices; ++i) {
                    // Vertices from faces without texture indices have textureOf NoIndex and get
                    // no coordinate copied here.
                    if (textureOf[i] != NoIndex)
                        mesh->mTextureCoords[0][i] = textureCoordinates_[textureOf[i]];
                    depth = depth || mesh->mTextureCoords[0][i].z != 0;
                }
                // (3 dimensions of which the third is 0 everywhere: 2.)
                mesh->mNumUVComponents[0] =
                    textureDimensions_ == 3 && !depth ? 2 : textureDimensions_;
                if (mesh->mNumUVComponents[0] == 2)
                    for (size_t i = 0; i < vertices; ++i)
                        mesh->mTextureCoords[0][i].z = 0;
            }
            mesh->mFaces = new aiFace[faces];
            mesh->mNumFaces = unsigned(faces);
            // The second pass walks the faces in the first pass's order, so polygon and polygonAt
            // line up with polygonMade and polygonTriangles.
            size_t out = 0, polygon = 0, polygonAt = 0;
            at = 0;
            auto put = [&](std::initializer_list<uint32_t> corners) {
                aiFace& face = mesh->mFaces[out++];
                face.mIndices = new unsigned[corners.size()];
                face.mNumIndices = unsigned(corners.size());
                std::copy(corners.begin(), corners.end(), face.mIndices);
            };
            for (uint32_t f : source.Faces) {
                const uint32_t kind = f >> 30, count = f & 0x3FFFFFFFu;
                const uint32_t* c = local.data() + at;
                at += count;
                if (kind == LineFace) {
                    for (uint32_t i = 0; i + 1 < count; ++i)
                        put({c[i], c[i + 1]});
                } else if (kind == PointFace) {
                    for (uint32_t i = 0; i < count; ++i)
                        put({c[i]});
                } else if (count > 4) {
                    // The stored corner numbers count within the face and are mapped through c to
                    // mesh vertices.
                    const size_t made = polygonMade[polygon++];
                    for (size_t i = 0; i < made; ++i, polygonAt += 3)
                        put({c[polygonTriangles[polygonAt]], c[polygonTriangles[polygonAt + 1]],
                             c[polygonTriangles[polygonAt + 2]]});
                } else if (count == 4) {
                    const aiVector3D* corner[4];
                    for (int i = 0; i < 4; ++i)
                        corner[i] = &mesh->mVertices[c[i]];
                    // Quads are split here, from the merged vertices' positions: (s, s+1, s+2) and
                    // (s, s+2, s+3).
                    const unsigned s = QuadStart(corner);
                    put({c[s], c[(s + 1) % 4], c[(s + 2) % 4]});
                    put({c[s], c[(s + 2) % 4], c[(s + 3) % 4]});
                } else {
                    put({c[0], c[1], c[2]});
                }
            }
            std::vector<uint32_t>().swap(source.Faces);
            // Meshes are numbered in the order objects and their meshes are visited.
            indices.push_back(scene->mNumMeshes);
            scene->mMeshes[scene->mNumMeshes++] = mesh.release();
        }
        // A node whose meshes all had no faces gets no mesh array.
        if (!indices.empty()) {
            node->mMeshes = new unsigned[indices.size()];
            node->mNumMeshes = unsigned(indices.size());
            std::copy(indices.begin(), indices.end(), node->mMeshes);
        }
    }

    // Every material goes in, in index order, including the default and unused ones, so
    // mMaterialIndex values match.
    scene->mMaterials = new aiMaterial*[materials_.size()]();
    for (const TMaterial& material : materials_) {
        auto* out = new aiMaterial();
        scene->mMaterials[scene->mNumMaterials++] = out;
        aiString name;
        name.Set(material.Name);
        out->AddProperty(&name, AI_MATKEY_NAME);
        out->AddProperty(&material.Diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
        if (!material.Texture.empty()) {
            aiString texture;
            texture.Set(material.Texture);
            out->AddProperty(&texture, AI_MATKEY_TEXTURE_DIFFUSE(0));
            const int source = 0;
            // The diffuse map reads the first texture coordinate set.
            out->AddProperty(&source, 1, AI_MATKEY_UVWSRC_DIFFUSE(0));
        }
    }
    return scene;
}

} // namespace

ObjReadOutcome ReadObjScene(const std::string& path, uint64_t fileSize,
                            const ObjRangeReader& readRange, const ObjSceneFiles& files) {
    ObjReadOutcome outcome;
    // Only TNotMine and TFailure are caught here; any other exception reaches the caller.
    try {
        TObjParser parser(path, files);
        parser.Read(fileSize, readRange);
        outcome.Scene = parser.Build();
        outcome.Status = ObjReadStatus::Read;
    } catch (const TNotMine& notMine) {
        // The outcome's Scene stays empty, and Reason tells why the library should read the file.
        outcome.Status = ObjReadStatus::NotMine;
        outcome.Reason = notMine.Why;
    } catch (const TFailure& failure) {
        outcome.Status = ObjReadStatus::Failed;
        outcome.Reason = failure.Why;
        outcome.File = failure.File;
        outcome.Line = failure.Line;
    }
    return outcome;
}
