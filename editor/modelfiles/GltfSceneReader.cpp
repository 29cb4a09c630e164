/*
 * Reads glTF 2.0, as JSON text or as a .glb, into an assimp aiScene. It builds nodes, meshes,
 * materials and images in a fixed "reach" order worked out in advance. ReadGltfScene splits a .glb
 * into its JSON and BIN chunks, and TJsonParser turns the JSON into a TJson tree.
 * TGltfReader::Read then walks the scene's nodes, the skins' joints and the animations' targets to
 * number everything it reaches. It then builds textures, materials, meshes (on up to two threads),
 * the node tree and animations, in that order, because each step uses tables filled by the one
 * before. Buffers load on first use under a lock, and the BIN chunk can instead be read in pieces
 * through a range reader into per-thread slot buffers. Errors are thrown as TReadError and become
 * a Failed outcome.
 */
#include "GltfSceneReader.h"

#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// ---- JSON: a small reader of the whole document into values

// An object's member: a record of its own, not a std::pair (whose
// constructors libstdc++ checks against TJson while TJson is not yet
// complete, which clang refuses).
struct TJsonMember;
using TJsonMembers = std::vector<TJsonMember>;

// A parsed JSON value. Only the fields that match Type are filled; the others keep their defaults.
struct TJson {
    enum Kind : uint8_t { Null, Bool, Number, String, Array, Object };
    Kind Type = Null;
    bool Truth = false;
    bool IsUint = false; // an integer literal without sign, fraction or exponent
    double Value = 0;
    // The exact value of an unsigned integer literal, kept apart from Value so that indices and
    // lengths above 2^53 are not rounded.
    uint64_t Uint = 0;
    std::string Text;
    std::vector<TJson> Items;
    TJsonMembers Members;

    // The first member named key, or nullptr.
    const TJson* Find(std::string_view key) const;
    // FindObject, FindArray and FindString return nullptr when the member is missing or of another
    // type, so a member of the wrong type reads as absent.
    const TJson* FindObject(std::string_view key) const {
        const TJson* v = Find(key);
        return v && v->Type == Object ? v : nullptr;
    }
    const TJson* FindArray(std::string_view key) const {
        const TJson* v = Find(key);
        return v && v->Type == Array ? v : nullptr;
    }
    const TJson* FindString(std::string_view key) const {
        const TJson* v = Find(key);
        return v && v->Type == String ? v : nullptr;
    }
    // An unsigned integer member below 2^32 (as the library takes indices).
    bool FindUint(std::string_view key, uint32_t& out) const {
        // 3 is taken, but 3.0, -1 and 4294967296 are not; in those cases out is left as it was.
        const TJson* v = Find(key);
        if (!v || v->Type != Number || !v->IsUint || v->Uint > UINT32_MAX) return false;
        out = uint32_t(v->Uint);
        return true;
    }
    uint64_t UintOr(std::string_view key, uint64_t fallback) const {
        // Any member that is not an unsigned integer literal gives fallback, and unlike FindUint
        // there is no 32-bit limit.
        const TJson* v = Find(key);
        return v && v->Type == Number && v->IsUint ? v->Uint : fallback;
    }
};

struct TJsonMember {
    std::string Key;
    TJson Value;
};

const TJson* TJson::Find(std::string_view key) const {
    // Only objects have members, and a repeated key is found by its first occurrence.
    if (Type != Object) return nullptr;
    for (const TJsonMember& member : Members)
        if (member.Key == key) return &member.Value;
    return nullptr;
}

// A recursive-descent reader over a string view. at_ is the current byte, and why_ holds a reason
// only for the failures that set one.
class TJsonParser {
  public:
    explicit TJsonParser(std::string_view text) : text_(text) {}

    bool Parse(TJson& out, std::string& reason) {
        Space();
        if (!Value(out, 0)) {
            // The byte reported is where reading stopped.
            reason = "the JSON cannot be read at byte " + std::to_string(at_) +
                     (why_.empty() ? "" : ": " + why_);
            return false;
        }
        // (Padding after the document: blanks, or the zero bytes some writers use.)
        while (at_ < text_.size() && (text_[at_] == '\0' || std::strchr(" \t\r\n", text_[at_])))
            ++at_;
        // Anything left after the value and its padding makes the parse fail.
        if (at_ != text_.size()) {
            reason = "the JSON has more after its end at byte " + std::to_string(at_);
            return false;
        }
        return true;
    }

  private:
    // Past the end Peek returns '\0', which no check accepts, so nothing is read beyond the text.
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    bool Literal(std::string_view word) {
        // substr stops at the end of the text, so a word that runs past it compares unequal.
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    bool Value(TJson& out, int depth) {
        // Each nested object or array adds one level; the root is level 0.
        if (depth > MaxGltfJsonDepth) {
            why_ = "nested deeper than " + std::to_string(MaxGltfJsonDepth) + " levels";
            return false;
        }
        const char c = Peek();
        if (c == '{') {
            out.Type = TJson::Object;
            ++at_;
            Space();
            // An empty object is accepted. After a comma another member is required, so a trailing
            // comma fails.
            if (Peek() == '}') return ++at_, true;
            while (true) {
                Space();
                std::string key;
                // Keys must be strings.
                if (Peek() != '"' || !String(key)) return false;
                Space();
                if (Peek() != ':') return false;
                ++at_;
                Space();
                // Members keep their written order, and duplicates are all kept; the value is
                // parsed in place at the back.
                out.Members.push_back({std::move(key), TJson{}});
                if (!Value(out.Members.back().Value, depth + 1)) return false;
                Space();
                if (Peek() == ',') {
                    ++at_;
                    continue;
                }
                if (Peek() == '}') return ++at_, true;
                return false;
            }
        }
        if (c == '[') {
            out.Type = TJson::Array;
            ++at_;
            Space();
            if (Peek() == ']') return ++at_, true;
            while (true) {
                Space();
                out.Items.emplace_back();
                if (!Value(out.Items.back(), depth + 1)) return false;
                Space();
                if (Peek() == ',') {
                    ++at_;
                    continue;
                }
                if (Peek() == ']') return ++at_, true;
                return false;
            }
        }
        if (c == '"') {
            out.Type = TJson::String;
            return String(out.Text);
        }
        if (Literal("true")) return out.Type = TJson::Bool, out.Truth = true, true;
        if (Literal("false")) return out.Type = TJson::Bool, out.Truth = false, true;
        if (Literal("null")) return out.Type = TJson::Null, true;
        // Anything else must be a number.
        return Number(out);
    }
    bool Number(TJson& out) {
        // Accepts JSON's number shape: an optional minus, digits, then an optional fraction and
        // exponent, each needing at least one digit. A plus sign in front or a bare dot fails.
        const size_t start = at_;
        // (A value may be missing at the very end: nothing past the text is read.)
        bool integer = Peek() != '-';
        if (!integer) ++at_;
        if (!(Peek() >= '0' && Peek() <= '9')) return false;
        while (Peek() >= '0' && Peek() <= '9')
            ++at_;
        // A fraction or an exponent makes the number non-integer.
        if (Peek() == '.') {
            integer = false;
            ++at_;
            if (!(Peek() >= '0' && Peek() <= '9')) return false;
            while (Peek() >= '0' && Peek() <= '9')
                ++at_;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            integer = false;
            ++at_;
            if (Peek() == '+' || Peek() == '-') ++at_;
            if (!(Peek() >= '0' && Peek() <= '9')) return false;
            while (Peek() >= '0' && Peek() <= '9')
                ++at_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        out.Type = TJson::Number;
        // from_chars reads the same span as a double. A literal that overflows, such as 1e400,
        // becomes infinity with the literal's sign.
        const auto parsed = std::from_chars(first, last, out.Value);
        if (parsed.ec == std::errc::result_out_of_range)
            out.Value = first[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        else if (parsed.ec != std::errc())
            return false;
        if (integer) {
            // Unsigned integers are read again exactly. One above 2^64 - 1 fails here, so IsUint
            // stays false while Value holds the rounded double.
            const auto whole = std::from_chars(first, last, out.Uint);
            out.IsUint = whole.ec == std::errc() && whole.ptr == last;
        }
        return true;
    }
    // The value of one hex digit, or -1 for any other character.
    static int Hex(char h) {
        return h >= '0' && h <= '9'   ? h - '0'
               : h >= 'a' && h <= 'f' ? h - 'a' + 10
               : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                      : -1;
    }
    bool Unit(uint32_t& value) {
        if (at_ + 4 > text_.size()) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = Hex(text_[at_++]);
            if (h < 0) return false;
            value = value * 16 + uint32_t(h);
        }
        return true;
    }
    static void Utf8(uint32_t code, std::string& out) {
        // Encodes a code point in UTF-8: U+00E9 gives the two bytes 0xC3 0xA9, and U+1F600 gives
        // four bytes.
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    bool String(std::string& out) {
        // Called with at_ on the opening quote; on success at_ ends just past the closing quote.
        ++at_; // the opening quote
        while (at_ < text_.size()) {
            const size_t run = at_;
            // Runs of plain bytes are appended in one go. Bytes from 0x80 up pass through
            // unchanged, and a raw byte below 0x20 ends the run and fails.
            while (at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\\' &&
                   static_cast<unsigned char>(text_[at_]) >= 0x20)
                ++at_;
            out.append(text_.data() + run, at_ - run);
            if (at_ >= text_.size()) return false;
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') return false; // a control byte
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            switch (e) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t code = 0;
                if (!Unit(code)) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    uint32_t low = 0;
                    if (!Literal("\\u") || !Unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    return false;
                }
                Utf8(code, out);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view text_;
    size_t at_ = 0;
    std::string why_;
};

// ---- data URIs and base64

bool Base64Decode(std::string_view in, std::string& out) {
    // The standard base64 alphabet; any other character, including whitespace, fails the decode.
    auto value = [](char c) {
        return c >= 'A' && c <= 'Z'   ? c - 'A'
               : c >= 'a' && c <= 'z' ? c - 'a' + 26
               : c >= '0' && c <= '9' ? c - '0' + 52
               : c == '+'             ? 62
               : c == '/'             ? 63
                                      : -1;
    };
    out.clear();
    out.reserve(in.size() / 4 * 3);
    uint32_t bits = 0;
    int held = 0;
    for (char c : in) {
        // Reading stops at the first '='; what follows it is not checked.
        if (c == '=') break;
        const int v = value(c);
        if (v < 0) return false;
        bits = (bits << 6) | uint32_t(v);
        held += 6;
        // Each character adds 6 bits, and a byte is emitted whenever 8 bits are held; bits left
        // over at the end are dropped. Three characters give 18 bits: two bytes, with two bits
        // dropped.
        if (held >= 8) {
            held -= 8;
            out += char((bits >> held) & 0xFF);
        }
    }
    return true;
}

// Whether uri is a data URI; then bytes holds its data and mediaType its type.
bool DataUri(std::string_view uri, std::string& bytes, std::string& mediaType, bool& bad) {
    // Returns false only when uri does not start with data:. A data URI without a comma, or with
    // invalid base64, returns true with bad set.
    bad = false;
    if (uri.substr(0, 5) != "data:") return false;
    const size_t comma = uri.find(',');
    if (comma == std::string_view::npos) {
        bad = true;
        return true;
    }
    std::string_view head = uri.substr(5, comma - 5);
    const std::string_view data = uri.substr(comma + 1);
    bool base64 = false;
    // ;base64 is removed first, and the media type is what comes before the first ';':
    // data:image/png;base64,... gives image/png.
    if (head.size() >= 7 && head.substr(head.size() - 7) == ";base64") {
        base64 = true;
        head.remove_suffix(7);
    }
    mediaType = std::string(head.substr(0, head.find(';')));
    if (base64) {
        bad = !Base64Decode(data, bytes);
    } else {
        // Data that is not base64 is taken byte for byte, without percent-decoding.
        bytes.assign(data);
    }
    return true;
}

// ---- accessors

constexpr uint32_t ComponentByte = 5120, ComponentUnsignedByte = 5121, ComponentShort = 5122,
                   ComponentUnsignedShort = 5123, ComponentUnsignedInt = 5125,
                   ComponentFloat = 5126;

// The size in bytes of one component, or 0 for a code glTF does not define; callers refuse that 0.
size_t ComponentSize(uint32_t type) {
    switch (type) {
    case ComponentByte:
    case ComponentUnsignedByte:
        return 1;
    case ComponentShort:
    case ComponentUnsignedShort:
        return 2;
    case ComponentUnsignedInt:
    case ComponentFloat:
        return 4;
    default:
        return 0;
    }
}

// Components per element for each accessor type, or 0 for an unknown type.
unsigned ComponentCount(const std::string& type) {
    if (type == "SCALAR") return 1;
    if (type == "VEC2") return 2;
    if (type == "VEC3") return 3;
    if (type == "VEC4") return 4;
    if (type == "MAT2") return 4;
    if (type == "MAT3") return 9;
    if (type == "MAT4") return 16;
    return 0;
}

// An accessor's elements, checked to lie inside their bytes: element i's
// component c starts at Data + i * Stride + c * ComponentBytes.
struct AccessorView {
    // The first byte of element 0, which points into a buffer, a slot or Own.
    const uint8_t* Data = nullptr;
    // Bytes from one element to the next; equal to the element size when the view gives no stride.
    size_t Stride = 0;
    size_t Count = 0;
    uint32_t ComponentType = 0;
    size_t ComponentBytes = 0;
    unsigned Components = 0;
    bool Normalized = false;
    std::vector<uint8_t> Own; // the elements of a sparse accessor

    // Component c of element i as a float, converted as glTF says.
    float Float(size_t i, unsigned c) const {
        // Normalized signed values are divided by their maximum and clamped at -1, since the most
        // negative value would otherwise land just below: -128 / 127 gives -1.0079, which becomes
        // -1. Unsigned values are divided by their maximum, and UNSIGNED_INT is never scaled.
        const uint8_t* p = Data + i * Stride + c * ComponentBytes;
        switch (ComponentType) {
        case ComponentFloat: {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        case ComponentByte: {
            const int8_t v = int8_t(*p);
            return Normalized ? std::max(float(v) / 127.0f, -1.0f) : float(v);
        }
        case ComponentUnsignedByte:
            return Normalized ? float(*p) / 255.0f : float(*p);
        case ComponentShort: {
            int16_t v;
            std::memcpy(&v, p, 2);
            return Normalized ? std::max(float(v) / 32767.0f, -1.0f) : float(v);
        }
        case ComponentUnsignedShort: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return Normalized ? float(v) / 65535.0f : float(v);
        }
        case ComponentUnsignedInt: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return float(v);
        }
        default:
            return 0;
        }
    }
    // Element i's first component as an unsigned index.
    uint32_t Index(size_t i) const {
        // Only the first component is read. UNSIGNED_INT takes the default branch, so callers
        // limit the type to the three unsigned ones.
        const uint8_t* p = Data + i * Stride;
        switch (ComponentType) {
        case ComponentUnsignedByte:
            return *p;
        case ComponentUnsignedShort: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        default: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v;
        }
        }
    }
};

// Thrown by Fail with its message; ReadGltfScene turns it into a failed outcome.
struct TReadError {
    std::string Reason;
};

[[noreturn]] void Fail(const std::string& reason) {
    throw TReadError{reason};
}

// ---- the reader

// The buffers the parts of a BIN chunk read on demand are read into, in
// turn (an accessor needs at most three at once, animation keys two
// accessors'): one set for each thread that reads.
constexpr size_t BodySlots = 8;
// A slot's memory grows to fit the largest read it has held and never shrinks.
struct TSlot {
    std::unique_ptr<char[]> Bytes;
    uint64_t Capacity = 0;
};
struct TBodySlots {
    TSlot Slots[BodySlots];
    // Counts reads; the slot used for each read is Next modulo BodySlots.
    size_t Next = 0;
};

// A mesh made here: its faces' indices in one array that its first face's
// mIndices points to (see GltfSceneReader.h); that array freed, and the
// faces let go of it, before the mesh is deleted.
void FreeFacePool(aiMesh& mesh) {
    // All of a mesh's face indices live in one array that the first face points at. Every face's
    // pointer is cleared so the faces do not free parts of that array when the mesh is deleted,
    // and the array is then freed once.
    if (!mesh.mFaces || mesh.mNumFaces == 0) return;
    unsigned* pool = mesh.mFaces[0].mIndices;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
        mesh.mFaces[f].mIndices = nullptr;
    delete[] pool;
}

// Frees a mesh made by Faces, its index pool first.
void FreeMesh(aiMesh* mesh) {
    if (!mesh) return;
    FreeFacePool(*mesh);
    delete mesh;
}

// Deepest node hierarchy read (as SceneImport's MaxSceneDepth, which the
// import checks first; here again for a scene that check could not read).
constexpr int MaxNodeDepth = 10000;

// Builds an aiScene from a parsed document. It keeps references to doc and to the file reader, so
// both must outlive Read, which is called once per reader.
class TGltfReader {
  public:
    // For a .glb whose BIN chunk is in memory, body is that chunk; otherwise it is empty.
    TGltfReader(const TJson& doc, std::string_view body, bool binary, const GltfFileReader& files)
        : doc_(doc), body_(body), binary_(binary), files_(files) {}

    // The BIN chunk read on demand: length bytes from the file's offset bodyAt.
    void ReadBodyLazily(const GltfRangeReader& range, uint64_t bodyAt, size_t length) {
        // range must outlive Read. Buffer 0 is then never loaded as a whole, only in the ranges
        // that views ask for.
        range_ = &range;
        bodyAt_ = bodyAt;
        bodyLength_ = length;
        lazy_ = true;
    }

    GltfScene Read() {
        // Each top-level section is looked up once. A missing one stays null and fails only when
        // something refers to it.
        Dict("accessors", accessors_);
        Dict("bufferViews", views_);
        Dict("buffers", buffers_);
        Dict("meshes", meshes_);
        Dict("nodes", nodes_);
        Dict("materials", materials_);
        Dict("textures", textures_);
        Dict("images", images_);
        Dict("skins", skins_);
        Dict("animations", animations_);
        // The per-buffer tables are sized once here and never resized, so string views into
        // bufferOwn_ stay valid while threads read.
        bufferBytes_.resize(buffers_ ? buffers_->Items.size() : 0);
        bufferRead_.assign(bufferBytes_.size(), false);
        bufferOwn_.resize(bufferBytes_.size());
        bufferFailure_.resize(bufferBytes_.size());
        // The order tables start at -1, meaning not reached.
        nodeOrder_.assign(nodes_ ? nodes_->Items.size() : 0, -1);
        meshOrder_.assign(meshes_ ? meshes_->Items.size() : 0, -1);
        materialOrder_.assign(materials_ ? materials_->Items.size() : 0, -1);
        imageOrder_.assign(images_ ? images_->Items.size() : 0, -1);

        // The scene "scene" names, else the first; its nodes, then the skins'
        // joints and the animations' targets, reached as the library reaches
        // them (which fixes the order of meshes, materials and images).
        uint32_t sceneIndex = 0;
        // Without a scene member, scene 0 is used.
        doc_.FindUint("scene", sceneIndex);
        const TJson* scenes = doc_.FindArray("scenes");
        const TJson* scene = nullptr;
        // An index past the end of scenes leaves scene null. The failure for that comes only after
        // skins and animations are reached, so errors found there come first.
        if (scenes && sceneIndex < scenes->Items.size()) {
            scene = &scenes->Items[sceneIndex];
            if (scene->Type != TJson::Object)
                Fail("scene " + std::to_string(sceneIndex) + " is not a JSON object");
        }
        std::vector<uint32_t> roots;
        if (scene)
            if (const TJson* list = scene->FindArray("nodes"))
                for (const TJson& item : list->Items)
                    if (item.Type == TJson::Number && item.IsUint && item.Uint <= UINT32_MAX) {
                        // Root entries that are not unsigned integers are skipped. roots keeps
                        // duplicates, while Reach numbers each node only once.
                        Reach(uint32_t(item.Uint));
                        roots.push_back(uint32_t(item.Uint));
                    }
        // Skin joints and animation targets get an order even when the scene does not contain
        // them.
        if (skins_)
            for (size_t s = 0; s < skins_->Items.size(); ++s)
                if (const TJson* joints = Object(skins_, s, "skin").FindArray("joints"))
                    for (const TJson& item : joints->Items)
                        if (item.Type == TJson::Number && item.IsUint && item.Uint <= UINT32_MAX)
                            Reach(uint32_t(item.Uint));
        if (animations_)
            for (size_t a = 0; a < animations_->Items.size(); ++a)
                if (const TJson* channels =
                        Object(animations_, a, "animation").FindArray("channels"))
                    for (const TJson& channel : channels->Items) {
                        if (channel.Type != TJson::Object) continue;
                        uint32_t node = 0;
                        if (const TJson* target = channel.FindObject("target"))
                            if (target->FindUint("node", node)) Reach(node);
                    }
        if (!scene) Fail("GLTF: No scene");

        // The build order matters. Materials use the table of embedded textures, meshes use the
        // material order, nodes use the mesh ranges and the mesh array, and missing animation keys
        // are filled from nodes found by name in the finished tree.
        GltfScene out(new aiScene());
        ImportTextures(*out);
        ImportMaterials(*out);
        ImportMeshes(*out);
        ImportNodes(*out, roots);
        ImportAnimations(*out);
        // A scene without meshes is flagged incomplete.
        if (out->mNumMeshes == 0) out->mFlags |= AI_SCENE_FLAGS_INCOMPLETE;
        return out;
    }

  private:
    void Dict(const char* key, const TJson*& out) {
        // An absent section is null; one that is present but not an array fails.
        out = doc_.Find(key);
        if (out && out->Type != TJson::Array)
            Fail(std::string("GLTF: Field \"") + key + "\"  is not an array");
    }

    // Item i of the top-level array list (its name for errors), which must
    // exist and be an object, as the library requires of what it reaches.
    static const TJson& Object(const TJson* list, uint64_t i, const char* what) {
        // Fails when the section is absent, the index is past its end, or the item is not an
        // object; the message names what and i.
        if (!list) Fail(std::string("GLTF: Missing section for ") + what + " " + std::to_string(i));
        if (i >= list->Items.size())
            Fail(std::string("GLTF: ") + what + " index " + std::to_string(i) +
                 " is out of bounds (" + std::to_string(list->Items.size()) + ")");
        const TJson& item = list->Items[i];
        if (item.Type != TJson::Object)
            Fail(std::string("GLTF: ") + what + " " + std::to_string(i) + " is not a JSON object");
        return item;
    }

    // ---- reaching: the order in which the library's reader creates things

    void Reach(uint32_t node, int depth = 0) {
        // A node already ordered returns at once, so a node shared by several parents takes the
        // place of its first reach. The order is post-order, children and mesh before the node
        // itself: root 0 with children 1 and 2 gives the order 1, 2, 0.
        if (node < nodeOrder_.size() && nodeOrder_[node] >= 0) return;
        if (depth > MaxNodeDepth)
            Fail("the node hierarchy is deeper than " + std::to_string(MaxNodeDepth) + " levels");
        // Object checks the index before nodeOrder_ is written, so an index out of range fails
        // instead of writing past the table.
        const TJson& object = Object(nodes_, node, "node");
        // reaching_ holds the nodes on the current path, so meeting one of them again means a
        // cycle.
        if (!reaching_.insert(node).second)
            Fail("GLTF: node " + std::to_string(node) + " has recursive reference to itself");
        // Child entries that are not unsigned integers are skipped.
        if (const TJson* children = object.FindArray("children"))
            for (const TJson& child : children->Items)
                if (child.Type == TJson::Number && child.IsUint && child.Uint <= UINT32_MAX)
                    Reach(uint32_t(child.Uint), depth + 1);
        uint32_t mesh = 0;
        if (object.FindUint("mesh", mesh)) ReachMesh(mesh);
        reaching_.erase(node);
        nodeOrder_[node] = int64_t(nodeList_.size());
        nodeList_.push_back(node);
    }

    void ReachMesh(uint32_t mesh) {
        // Object checks the index before meshOrder_ is indexed with it.
        const TJson& object = Object(meshes_, mesh, "mesh");
        if (meshOrder_[mesh] >= 0) return;
        // Each primitive's material is reached in turn before the mesh itself is ordered.
        if (const TJson* primitives = object.FindArray("primitives"))
            for (const TJson& primitive : primitives->Items) {
                uint32_t material = 0;
                if (primitive.Type == TJson::Object && primitive.FindUint("material", material))
                    ReachMaterial(material);
            }
        meshOrder_[mesh] = int64_t(meshList_.size());
        meshList_.push_back(mesh);
    }

    void ReachMaterial(uint32_t material) {
        // Object checks the index before materialOrder_ is indexed with it.
        const TJson& object = Object(materials_, material, "material");
        if (materialOrder_[material] >= 0) return;
        // Reaches the image of one texture slot. A texture without a source is skipped, and an
        // image takes its place on its first reference from any material.
        auto texture = [&](const TJson* holder, const char* key) {
            if (!holder) return;
            const TJson* info = holder->FindObject(key);
            uint32_t index = 0, source = 0;
            if (!info || !info->FindUint("index", index)) return;
            const TJson& texture = Object(textures_, index, "texture");
            if (texture.FindUint("source", source)) {
                Object(images_, source, "image");
                if (imageOrder_[source] < 0) {
                    imageOrder_[source] = int64_t(imageList_.size());
                    imageList_.push_back(source);
                }
            }
        };
        // The slots are visited in this fixed order, and that order fixes the image order.
        const TJson* pbr = object.FindObject("pbrMetallicRoughness");
        texture(pbr, "baseColorTexture");
        texture(pbr, "metallicRoughnessTexture");
        texture(&object, "normalTexture");
        texture(&object, "occlusionTexture");
        texture(&object, "emissiveTexture");
        if (const TJson* extensions = object.FindObject("extensions"))
            if (const TJson* sg = extensions->FindObject("KHR_materials_pbrSpecularGlossiness")) {
                texture(sg, "diffuseTexture");
                texture(sg, "specularGlossinessTexture");
            }
        materialOrder_[material] = int64_t(materialList_.size());
        materialList_.push_back(material);
    }

    // ---- buffers and accessors

    // Buffer index's bytes, read or decoded on first use (by whichever thread
    // comes first; a buffer that cannot be read fails every use alike).
    std::string_view Buffer(uint32_t index) {
        // The lock is held for the whole load, so only one thread loads a buffer; the other waits
        // and then finds it already read.
        const TJson& object = Object(buffers_, index, "buffer");
        std::lock_guard<std::mutex> lock(buffersLock_);
        // Once tried, a buffer returns its bytes, or its stored failure, on every later call.
        if (bufferRead_[index]) {
            if (!bufferFailure_[index].empty()) Fail(bufferFailure_[index]);
            return bufferBytes_[index];
        }
        bufferRead_[index] = true;
        try {
            return LoadBuffer(index, object);
        } catch (const TReadError& error) {
            bufferFailure_[index] = error.Reason;
            throw;
        } catch (...) {
            bufferRead_[index] = false; // (out of memory: tried again by the next use)
            throw;
        }
    }

    // Whether some buffer is a file of its own (read through files_).
    bool ReadsBufferFiles() const {
        // In a .glb, buffer 0 is the BIN chunk and never a file, and a data URI is decoded in
        // memory. Any other URI is a file read through files_, and that keeps mesh reading on one
        // thread.
        if (!buffers_) return false;
        for (size_t i = 0; i < buffers_->Items.size(); ++i) {
            if (binary_ && i == 0) continue;
            const TJson* uri = buffers_->Items[i].FindString("uri");
            if (uri && uri->Text.compare(0, 5, "data:") != 0) return true;
        }
        return false;
    }

    std::string_view LoadBuffer(uint32_t index, const TJson& object) {
        if (binary_ && index == 0) {
            // A binary glTF's first buffer is its BIN chunk, whatever it says
            // (read on demand: Bytes).
            bufferBytes_[index] = body_;
            return body_;
        }
        // A missing or non-integer byteLength counts as 0.
        const uint64_t stated = object.UintOr("byteLength", 0);
        const TJson* uri = object.FindString("uri");
        // A buffer without a uri may only be empty.
        if (!uri) {
            if (stated > 0) Fail("GLTF: buffer with non-zero length missing the \"uri\" attribute");
            return {};
        }
        std::string& own = bufferOwn_[index];
        std::string mediaType;
        bool bad = false;
        if (DataUri(uri->Text, own, mediaType, bad)) {
            if (bad) Fail("GLTF: buffer " + std::to_string(index) + " has a broken data URI");
            // When byteLength is given, a data URI's decoded length must equal it.
            if (stated > 0 && own.size() != stated)
                Fail("GLTF: buffer \"buffers[" + std::to_string(index) + "]\", expected " +
                     std::to_string(stated) + " bytes, but found " + std::to_string(own.size()));
        } else if (stated > 0) {
            // An external file is read only when byteLength is above 0; otherwise the buffer stays
            // empty.
            std::string reason;
            if (!files_ || !files_(uri->Text, stated, own, reason))
                Fail("GLTF: could not open referenced file \"" + uri->Text + "\"" +
                     (reason.empty() ? "" : " (" + reason + ")"));
            // The file must hold at least byteLength bytes, and any beyond that are cut off.
            if (own.size() < stated) Fail("GLTF: Invalid byteLength exceeds size of actual data.");
            own.resize(size_t(stated));
        }
        // The returned view points into bufferOwn_, which lives as long as the reader.
        bufferBytes_[index] = own;
        return own;
    }

    // Buffer view index, checked to lie inside its buffer.
    struct ViewSpan {
        uint32_t Buffer = 0;
        uint64_t Offset = 0, Length = 0;
        size_t Stride = 0; // 0 when it gives none
    };
    ViewSpan ViewOf(uint32_t index) {
        const TJson& object = Object(views_, index, "bufferView");
        ViewSpan view;
        if (!object.FindUint("buffer", view.Buffer))
            Fail("GLTF: Buffer view without valid buffer.");
        // Buffer 0 read on demand needs only its length here; the Object call still checks that
        // buffer 0 is declared.
        const uint64_t size = lazy_ && view.Buffer == 0
                                  ? (Object(buffers_, 0, "buffer"), bodyLength_)
                                  : Buffer(view.Buffer).size();
        view.Offset = object.UintOr("byteOffset", 0);
        view.Length = object.UintOr("byteLength", 0);
        // A stride above 2^30 is cut to 2^30, which keeps stride times a 32-bit count within 64
        // bits.
        view.Stride = size_t(std::min<uint64_t>(object.UintOr("byteStride", 0), 1u << 30));
        // The check uses subtraction so no sum can overflow: with a 100-byte buffer, offset 90 and
        // length 20 fail, since 20 > 100 - 90.
        if (view.Offset > size || view.Length > size - view.Offset)
            Fail("GLTF: Buffer view with offset/length (" + std::to_string(view.Offset) + "/" +
                 std::to_string(view.Length) + ") is out of range.");
        return view;
    }

    // length bytes of view from its byte from on (the caller has checked
    // that they lie inside it). Of a BIN chunk read on demand, they are read
    // into one of BodySlots buffers, used in turn: valid until BodySlots
    // more calls.
    std::string_view Bytes(const ViewSpan& view, uint64_t from, uint64_t length,
                           TBodySlots& slots) {
        // From a buffer in memory the result is a slice of it, with no copy.
        if (!(lazy_ && view.Buffer == 0))
            return Buffer(view.Buffer).substr(size_t(view.Offset + from), size_t(length));
        // Otherwise the next slot of slots receives bytes from the file at bodyAt_ plus the view's
        // offset and from. The result stays valid for the next BodySlots - 1 calls on the same
        // slots.
        TSlot& slot = slots.Slots[slots.Next++ % BodySlots];
        if (slot.Capacity < length) {
            // At least one byte is allocated, so even a zero-length read has a valid pointer.
            slot.Bytes.reset(new char[std::max<uint64_t>(length, 1)]);
            slot.Capacity = length;
        }
        if (length > 0 &&
            !(*range_)(bodyAt_ + view.Offset + from, size_t(length), slot.Bytes.get()))
            Fail("GLTF: Unable to read gltf file");
        return {slot.Bytes.get(), size_t(length)};
    }

    // Accessor index, every element inside its view (or, sparse, made here).
    void Accessor(uint32_t index, AccessorView& out, TBodySlots& slots) {
        const TJson& object = Object(accessors_, index, "accessor");
        const std::string name = "accessor " + std::to_string(index);
        uint32_t count = 0;
        // count is required and must fit in 32 bits.
        if (!object.FindUint("count", count))
            Fail("A count value is required, when reading accessors[" + std::to_string(index) +
                 "]");
        out.Count = count;
        // The type is clamped before the cast, so a huge value cannot wrap around onto a valid
        // code.
        out.ComponentType = uint32_t(std::min<uint64_t>(object.UintOr("componentType", 0), 0xFFFF));
        out.ComponentBytes = ComponentSize(out.ComponentType);
        if (out.ComponentBytes == 0)
            Fail(name + ": component type " + std::to_string(out.ComponentType) +
                 " is not one of glTF's");
        const TJson* type = object.FindString("type");
        // A missing type counts as SCALAR.
        out.Components = type ? ComponentCount(type->Text) : 1;
        if (out.Components == 0) Fail(name + ": type '" + type->Text + "' is not one of glTF's");
        // normalized counts only when it is the literal true.
        if (const TJson* normalized = object.Find("normalized"))
            out.Normalized = normalized->Type == TJson::Bool && normalized->Truth;
        const size_t element = out.ComponentBytes * out.Components;
        const uint64_t offset = object.UintOr("byteOffset", 0);
        uint32_t view = 0;
        const bool hasView = object.FindUint("bufferView", view);
        const TJson* sparse = object.FindObject("sparse");
        if (hasView) {
            const ViewSpan bytes = ViewOf(view);
            const size_t stride = bytes.Stride;
            // The view's stride applies when it is set and must hold a whole element; without one,
            // elements are packed.
            out.Stride = stride ? stride : element;
            if (stride && stride < element)
                Fail(name + ": its view's stride " + std::to_string(stride) +
                     " is less than an element's " + std::to_string(element) + " bytes");
            // The last element ends inside the view.
            const uint64_t span = count == 0 ? 0 : uint64_t(count - 1) * out.Stride + element;
            // span reaches to the end of the last element: count 10, stride 16 and 12-byte
            // elements give 9 × 16 + 12 = 156, which fits a 160-byte view at offset 4.
            if (offset > bytes.Length || span > bytes.Length - offset)
                Fail("GLTF: Accessor with offset/length (" + std::to_string(offset) + "/" +
                     std::to_string(span) + ") is out of range.");
            // Only span bytes are fetched, so a slot holds just this accessor's data.
            out.Data = reinterpret_cast<const uint8_t*>(Bytes(bytes, offset, span, slots).data());
        } else if (!sparse) {
            // An accessor needs a view, a sparse part, or both.
            Fail("GLTF2: data is null when extracting data from " + name);
        }
        if (!sparse) return;

        // A sparse accessor: its base (or zeros) with the listed elements replaced.
        const uint64_t bytesNeeded = uint64_t(count) * element;
        // The accessor's own copy is limited to 4 GiB.
        if (bytesNeeded > (uint64_t{1} << 32)) Fail(name + ": too large a sparse accessor");
        // For a sparse accessor without a view, the elements start as zeros.
        out.Own.assign(size_t(bytesNeeded), 0);
        // With a view, the base elements are copied packed, without their stride, before any
        // further slot is used.
        if (out.Data)
            for (size_t i = 0; i < count; ++i)
                std::memcpy(out.Own.data() + i * element, out.Data + i * out.Stride, element);
        uint32_t changed = 0;
        // A missing sparse count means nothing is replaced.
        sparse->FindUint("count", changed);
        const TJson* indices = sparse->FindObject("indices");
        const TJson* values = sparse->FindObject("values");
        uint32_t indexView = 0, valueView = 0;
        if (!indices || !values || !indices->FindUint("bufferView", indexView) ||
            !values->FindUint("bufferView", valueView))
            Fail(name + ": a sparse accessor without its indices' and values' views");
        const uint32_t indexType =
            uint32_t(std::min<uint64_t>(indices->UintOr("componentType", 0), 0xFFFF));
        // Sparse indices must be unsigned bytes, shorts or ints.
        const size_t indexBytes = indexType == ComponentUnsignedByte    ? 1
                                  : indexType == ComponentUnsignedShort ? 2
                                  : indexType == ComponentUnsignedInt   ? 4
                                                                        : 0;
        if (indexBytes == 0) Fail("Unsupported component type in index.");
        const ViewSpan indexSpan = ViewOf(indexView);
        const ViewSpan valueSpan = ViewOf(valueView);
        const uint64_t indexOffset = indices->UintOr("byteOffset", 0);
        const uint64_t valueOffset = values->UintOr("byteOffset", 0);
        // Both lists must fit inside their views, checked without sums that could overflow.
        if (indexOffset > indexSpan.Length ||
            uint64_t(changed) * indexBytes > indexSpan.Length - indexOffset ||
            valueOffset > valueSpan.Length ||
            uint64_t(changed) * element > valueSpan.Length - valueOffset)
            Fail(name + ": its sparse indices or values lie outside their views");
        // list reads the sparse indices through Index, whatever their width.
        AccessorView list;
        list.Data = reinterpret_cast<const uint8_t*>(
            Bytes(indexSpan, indexOffset, uint64_t(changed) * indexBytes, slots).data());
        list.Stride = indexBytes;
        list.ComponentType = indexType;
        // The index and value bytes come from two successive slots, so both stay valid through the
        // loop.
        const uint8_t* value = reinterpret_cast<const uint8_t*>(
            Bytes(valueSpan, valueOffset, uint64_t(changed) * element, slots).data());
        // Each listed index must be below count, and a repeated index takes its later value.
        for (uint32_t k = 0; k < changed; ++k) {
            const uint32_t at = list.Index(k);
            if (at >= count)
                Fail("Invalid sparse accessor. Byte offset for patching points outside allocated "
                     "memory.");
            std::memcpy(out.Own.data() + size_t(at) * element, value + size_t(k) * element,
                        element);
        }
        // The result is the packed copy held in Own.
        out.Data = out.Own.data();
        out.Stride = element;
    }

    // ---- textures and materials

    void ImportTextures(aiScene& scene) {
        // embedded_ is indexed by image order and stays -1 until an image's bytes are found.
        embedded_.assign(imageList_.size(), -1);
        std::vector<aiTexture*> textures;
        try {
            for (size_t k = 0; k < imageList_.size(); ++k) {
                const TJson& image = Object(images_, imageList_[k], "image");
                std::string bytes, mediaType;
                bool has = false;
                // A uri that is not a data URI names an external file and is left to TexturePath;
                // a broken data URI fails.
                if (const TJson* uri = image.FindString("uri")) {
                    bool bad = false;
                    if (DataUri(uri->Text, bytes, mediaType, bad)) {
                        if (bad)
                            Fail("GLTF2: image " + std::to_string(imageList_[k]) +
                                 " has a broken data URI");
                        has = true;
                    }
                } else {
                    uint32_t view = 0;
                    const TJson* mime = image.FindString("mimeType");
                    // Without a uri, an image needs a bufferView and a non-empty mimeType.
                    if (!image.FindUint("bufferView", view) || !mime || mime->Text.empty())
                        Fail("GLTF2: image " + std::to_string(imageList_[k]) +
                             " does not have a URI, so it must have a valid bufferView and "
                             "mimetype");
                    const ViewSpan span = ViewOf(view);
                    // The bytes are copied out, because a slot would be reused.
                    bytes = std::string(Bytes(span, 0, span.Length, slots_));
                    mediaType = mime->Text;
                    has = true;
                }
                if (!has) continue;
                // Embedded textures are numbered in image order, skipping external images.
                embedded_[k] = int(textures.size());
                auto* texture = new aiTexture();
                textures.push_back(texture);
                if (const TJson* name = image.FindString("name")) texture->mFilename = name->Text;
                // For compressed image bytes, mWidth holds the byte count and mHeight is 0.
                texture->mWidth = unsigned(bytes.size());
                texture->mHeight = 0;
                // The texel array is rounded up to whole 4-byte texels plus one: 10 bytes give 4
                // texels, which is 16 bytes.
                texture->pcData = new aiTexel[(bytes.size() + 3) / 4 + 1];
                std::memcpy(texture->pcData, bytes.data(), bytes.size());
                // The hint is the media subtype, with jpeg shortened to jpg, so image/png gives
                // png; a subtype longer than three characters leaves the hint unset.
                const size_t slash = mediaType.find('/');
                if (slash != std::string::npos) {
                    std::string hint = mediaType.substr(slash + 1);
                    if (hint == "jpeg") hint = "jpg";
                    if (hint.size() <= 3) std::strcpy(texture->achFormatHint, hint.c_str());
                }
            }
        } catch (...) {
            // The scene does not own the textures yet, so each is freed here.
            for (aiTexture* t : textures)
                delete t;
            throw;
        }
        if (textures.empty()) return;
        scene.mNumTextures = unsigned(textures.size());
        scene.mTextures = new aiTexture*[textures.size()];
        std::copy(textures.begin(), textures.end(), scene.mTextures);
    }

    // The texture path a texture info gives (its image's URI, or "*N" for
    // an embedded one); false when it names no image.
    bool TexturePath(const TJson* holder, const char* key, aiString& path) {
        // An image with embedded bytes gives *N with its embedded number; otherwise the path is
        // the image's uri, or empty when it has none.
        if (!holder) return false;
        const TJson* info = holder->FindObject(key);
        uint32_t index = 0, source = 0;
        if (!info || !info->FindUint("index", index)) return false;
        if (!Object(textures_, index, "texture").FindUint("source", source)) return false;
        // source was checked when this material was reached, so it lies within imageOrder_.
        const int64_t order = imageOrder_[source];
        const int embedded = order >= 0 ? embedded_[size_t(order)] : -1;
        if (embedded >= 0) {
            path = aiString("*" + std::to_string(embedded));
        } else {
            const TJson* uri = Object(images_, source, "image").FindString("uri");
            path = aiString(uri ? uri->Text : std::string());
        }
        return true;
    }

    aiMaterial* Material(const TJson* object) {
        auto* material = new aiMaterial();
        if (object) {
            if (const TJson* name = object->FindString("name"))
                if (!name->Text.empty()) {
                    aiString text(name->Text);
                    material->AddProperty(&text, AI_MATKEY_NAME);
                }
        }
        // The base colour defaults to opaque white. When the factor has exactly four entries, each
        // number replaces its channel and a non-number keeps 1.
        aiColor4D colour(1, 1, 1, 1);
        const TJson* pbr = object ? object->FindObject("pbrMetallicRoughness") : nullptr;
        if (pbr)
            if (const TJson* factor = pbr->FindArray("baseColorFactor"))
                if (factor->Items.size() == 4) {
                    float* c = &colour.r;
                    for (int i = 0; i < 4; ++i)
                        if (factor->Items[i].Type == TJson::Number)
                            c[i] = float(factor->Items[i].Value);
                }
        // The same colour is stored as both diffuse and base colour.
        material->AddProperty(&colour, 1, AI_MATKEY_COLOR_DIFFUSE);
        material->AddProperty(&colour, 1, AI_MATKEY_BASE_COLOR);
        aiString path;
        // A base colour texture is stored under both the diffuse and the base colour keys, along
        // with its texCoord set (default 0, clamped to INT32_MAX).
        if (TexturePath(pbr, "baseColorTexture", path)) {
            material->AddProperty(&path, AI_MATKEY_TEXTURE(aiTextureType_DIFFUSE, 0));
            material->AddProperty(&path, AI_MATKEY_TEXTURE(aiTextureType_BASE_COLOR, 0));
            const TJson* info = pbr ? pbr->FindObject("baseColorTexture") : nullptr;
            int set = info ? int(std::min<uint64_t>(info->UintOr("texCoord", 0), INT32_MAX)) : 0;
            material->AddProperty(&set, 1, AI_MATKEY_UVWSRC(aiTextureType_DIFFUSE, 0));
            material->AddProperty(&set, 1, AI_MATKEY_UVWSRC(aiTextureType_BASE_COLOR, 0));
        }
        // The specular-glossiness diffuse texture is added only when extensionsUsed names that
        // extension, and it is added after the base colour's.
        if (object && usesSpecularGlossiness_)
            if (const TJson* extensions = object->FindObject("extensions"))
                if (const TJson* sg = extensions->FindObject("KHR_materials_pbrSpecularGlossiness"))
                    if (TexturePath(sg, "diffuseTexture", path))
                        material->AddProperty(&path, AI_MATKEY_TEXTURE(aiTextureType_DIFFUSE, 0));
        return material;
    }

    void ImportMaterials(aiScene& scene) {
        if (const TJson* used = doc_.FindArray("extensionsUsed"))
            for (const TJson& item : used->Items)
                if (item.Type == TJson::String &&
                    item.Text == "KHR_materials_pbrSpecularGlossiness")
                    usesSpecularGlossiness_ = true;
        // Materials come in reach order, with one extra material last as the default for
        // primitives that name none.
        const size_t count = materialList_.size() + 1;
        // The array is zeroed, so a failure while filling it leaves null entries behind.
        scene.mMaterials = new aiMaterial*[count]();
        scene.mNumMaterials = unsigned(count);
        scene.mMaterials[count - 1] = Material(nullptr);
        for (size_t k = 0; k < materialList_.size(); ++k)
            scene.mMaterials[k] = Material(&Object(materials_, materialList_[k], "material"));
    }

    // ---- meshes

    // Every primitive's aiMesh: named here in order, then read on up to
    // GltfReadThreads threads (one when a buffer is a file of its own, so
    // that files are opened in the order one thread opens them). Every
    // primitive is read alike on any thread; of those that fail, the first
    // in order gives the error, as on one thread.
    void ImportMeshes(aiScene& scene) {
        // meshOffsets_[k] is the first aiMesh of the k-th reached mesh, and the last entry is the
        // total. Mesh k's aiMeshes are therefore [meshOffsets_[k], meshOffsets_[k + 1]).
        meshOffsets_.assign(meshList_.size() + 1, 0);
        struct TTask {
            const TJson* Primitive;
            aiMesh* Mesh;
        };
        std::vector<TTask> tasks;
        auto freeAll = [&] {
            for (const TTask& task : tasks)
                FreeMesh(task.Mesh);
        };
        try {
            for (size_t k = 0; k < meshList_.size(); ++k) {
                meshOffsets_[k] = unsigned(tasks.size());
                const uint32_t index = meshList_[k];
                const TJson& mesh = Object(meshes_, index, "mesh");
                const TJson* primitives = mesh.FindArray("primitives");
                // A mesh without primitives gets no aiMesh and an empty range.
                if (!primitives) continue;
                const TJson* name = mesh.FindString("name");
                // An unnamed mesh is called meshes[N] by its glTF index. With several primitives
                // each name gets -p, so meshes[3] with two primitives gives meshes[3]-0 and
                // meshes[3]-1.
                const std::string base = name && !name->Text.empty()
                                             ? name->Text
                                             : "meshes[" + std::to_string(index) + "]";
                for (size_t p = 0; p < primitives->Items.size(); ++p) {
                    tasks.push_back({&primitives->Items[p], nullptr});
                    auto* out = tasks.back().Mesh = new aiMesh();
                    aiString meshName;
                    meshName = base; // (left empty when too long, as the library's is)
                    if (primitives->Items.size() > 1) {
                        std::string full(meshName.C_Str(), meshName.length);
                        full += '-';
                        full += std::to_string(p);
                        // A suffixed name that would not fit in an aiString keeps the base name.
                        if (full.size() < MAXLEN) meshName = full;
                    }
                    out->mName = meshName;
                }
            }
        } catch (...) {
            // No aiMesh is in the scene yet, so every one made so far is freed here.
            freeAll();
            throw;
        }
        meshOffsets_[meshList_.size()] = unsigned(tasks.size());

        std::vector<std::exception_ptr> errors(tasks.size());
        // next hands out tasks one at a time across threads. firstError holds the lowest failed
        // task index, or tasks.size() when nothing has failed.
        std::atomic<size_t> next{0}, firstError{tasks.size()};
        auto work = [&](TBodySlots& slots) {
            for (size_t t = next++; t < tasks.size(); t = next++) {
                // Tasks after a known failure are skipped, but lower ones still run, so an earlier
                // failure can still replace it.
                if (t > firstError.load()) break; // past a failure: not needed
                try {
                    Primitive(*tasks[t].Primitive, *tasks[t].Mesh, scene, slots);
                } catch (...) {
                    errors[t] = std::current_exception();
                    // Lowers firstError to t unless a lower failure is already recorded. If task 7
                    // fails and then task 3, the error from task 3 is rethrown.
                    size_t seen = firstError.load();
                    while (t < seen && !firstError.compare_exchange_weak(seen, t)) {
                    }
                }
            }
        };
        // At most one helper thread is started. That happens only when GltfReadThreads allows it,
        // there is more than one primitive, and no buffer is an external file.
        const bool shared = GltfReadThreads > 1 && tasks.size() > 1 && !ReadsBufferFiles();
        std::thread helper;
        // The helper has its own slots, because a slot set cannot be shared between threads.
        TBodySlots helperSlots;
        // If the thread cannot be started, this thread reads every task.
        if (shared) try {
                helper = std::thread([&] { work(helperSlots); });
            } catch (const std::system_error&) {
                // (no second thread: this one reads them all)
            }
        // This thread reads with the reader's own slots.
        work(slots_);
        if (helper.joinable()) helper.join();
        // On failure every aiMesh is freed, including those read without error, before the first
        // error is rethrown.
        if (firstError.load() < tasks.size()) {
            freeAll();
            std::rethrow_exception(errors[firstError.load()]);
        }
        // Without primitives, the scene's mesh array stays null and mNumMeshes stays 0.
        if (tasks.empty()) return;
        scene.mNumMeshes = unsigned(tasks.size());
        scene.mMeshes = new aiMesh*[tasks.size()];
        for (size_t t = 0; t < tasks.size(); ++t)
            scene.mMeshes[t] = tasks[t].Mesh;
    }

    void Primitive(const TJson& primitive, aiMesh& out, const aiScene& scene, TBodySlots& slots) {
        if (primitive.Type != TJson::Object) Fail("a mesh's primitive is not a JSON object");
        // mode defaults to 4, triangles; 0 is points, 1 to 3 are lines, and 4 to 6 are triangles.
        const uint64_t mode = primitive.UintOr("mode", 4);
        if (mode > 6) Fail("primitive mode " + std::to_string(mode) + " is not one of glTF's");
        out.mPrimitiveTypes = mode == 0   ? aiPrimitiveType_POINT
                              : mode <= 3 ? aiPrimitiveType_LINE
                                          : aiPrimitiveType_TRIANGLE;
        uint32_t position = 0, texcoord = 0;
        bool hasPosition = false, hasTexcoord = false;
        if (const TJson* attributes = primitive.FindObject("attributes")) {
            // Indexed semantics counted in the order they are written: a set
            // must follow the ones before it (TEXCOORD_0, then TEXCOORD_1).
            std::unordered_map<std::string, size_t> sets;
            for (const auto& [attribute, value] : attributes->Members) {
                // Values that are not unsigned integers below 2^32 are skipped, as are names whose
                // part before the underscore is not a known semantic.
                if (value.Type != TJson::Number || !value.IsUint || value.Uint > UINT32_MAX)
                    continue;
                const size_t underscore = attribute.find('_');
                const std::string semantic = attribute.substr(0, underscore);
                static const char* const Known[] = {"POSITION", "NORMAL", "TANGENT", "TEXCOORD",
                                                    "COLOR",    "JOINTS", "WEIGHTS"};
                if (std::none_of(std::begin(Known), std::end(Known),
                                 [&](const char* k) { return semantic == k; }))
                    continue;
                // POSITION has no underscore and counts as set 0; a non-numeric suffix also reads
                // as 0.
                const size_t set =
                    underscore == std::string::npos
                        ? 0
                        : size_t(std::strtoul(attribute.c_str() + underscore + 1, nullptr, 10));
                size_t& next = sets[semantic];
                // Each semantic's sets must appear as 0, 1, 2 and so on in written order, so
                // TEXCOORD_1 before TEXCOORD_0 fails.
                if (set != next)
                    Fail("GLTF: Invalid attribute in mesh: attrib: " + attribute +
                         ". All indices for indexed attribute semantics must start with 0 and "
                         "be continuous positive integers: TEXCOORD_0, TEXCOORD_1, etc.");
                ++next;
                // Only POSITION and TEXCOORD_0 are read; the other attributes are checked for
                // their numbering and then ignored.
                if (semantic == "POSITION" && set == 0) {
                    position = uint32_t(value.Uint);
                    hasPosition = true;
                } else if (semantic == "TEXCOORD" && set == 0) {
                    texcoord = uint32_t(value.Uint);
                    hasTexcoord = true;
                }
            }
        }
        if (hasPosition) {
            AccessorView view;
            Accessor(position, view, slots);
            // A VEC4 position is accepted, and its fourth component is dropped.
            if (view.Components < 3)
                Fail("POSITION accessor " + std::to_string(position) +
                     " has fewer than three "
                     "components");
            // Without POSITION the mesh has no vertices, so Faces drops every face and the read
            // fails.
            out.mNumVertices = unsigned(view.Count);
            out.mVertices = new aiVector3D[view.Count];
            // Non-float positions are converted through Float. Float positions are copied in one
            // go when packed and one element at a time otherwise.
            if (view.ComponentType != ComponentFloat) {
                // Quantized positions (KHR_mesh_quantization).
                for (size_t i = 0; i < view.Count; ++i)
                    out.mVertices[i] =
                        aiVector3D(view.Float(i, 0), view.Float(i, 1), view.Float(i, 2));
            } else if (view.Stride == 12) {
                std::memcpy(static_cast<void*>(out.mVertices), view.Data, view.Count * 12);
            } else {
                for (size_t i = 0; i < view.Count; ++i)
                    std::memcpy(static_cast<void*>(&out.mVertices[i]), view.Data + i * view.Stride,
                                12);
            }
        }
        if (hasTexcoord) {
            AccessorView view;
            Accessor(texcoord, view, slots);
            // A TEXCOORD_0 whose count differs from the vertex count, or that has one component,
            // is ignored without an error.
            if (view.Count == out.mNumVertices && view.Components >= 2) {
                aiVector3D* uv = out.mTextureCoords[0] = new aiVector3D[view.Count];
                out.mNumUVComponents[0] = std::min(view.Components, 3u);
                // V is mirrored, so 0.25 becomes 0.75.
                if (view.ComponentType == ComponentFloat) {
                    for (size_t i = 0; i < view.Count; ++i) {
                        float pair[2];
                        std::memcpy(pair, view.Data + i * view.Stride, 8);
                        uv[i].x = pair[0];
                        uv[i].y = 1 - pair[1];
                    }
                } else {
                    for (size_t i = 0; i < view.Count; ++i) {
                        uv[i].x = view.Float(i, 0);
                        uv[i].y = 1 - view.Float(i, 1);
                    }
                }
            }
        }
        // Morph targets only become empty aiAnimMesh entries, one per target; none of their data
        // is read.
        if (const TJson* targets = primitive.FindArray("targets"))
            if (!targets->Items.empty()) {
                out.mNumAnimMeshes = unsigned(targets->Items.size());
                out.mAnimMeshes = new aiAnimMesh*[targets->Items.size()]();
                for (size_t t = 0; t < targets->Items.size(); ++t)
                    out.mAnimMeshes[t] = new aiAnimMesh();
            }
        Faces(primitive, mode, out, slots);
        uint32_t material = 0;
        // A named material was reached, so materialOrder_ holds its place; without one, the
        // default last material is used.
        out.mMaterialIndex = primitive.FindUint("material", material)
                                 ? unsigned(materialOrder_[material])
                                 : scene.mNumMaterials - 1;
    }

    // The faces, their indices in one array (FreeFacePool).
    void Faces(const TJson& primitive, uint64_t mode, aiMesh& out, TBodySlots& slots) {
        AccessorView indices;
        uint32_t indexAccessor = 0;
        // Without indices, the vertices are taken in order, with index i being i.
        const bool indexed = primitive.FindUint("indices", indexAccessor);
        size_t count = out.mNumVertices;
        if (indexed) {
            Accessor(indexAccessor, indices, slots);
            // Indices must be unsigned bytes, shorts or ints.
            if (indices.ComponentType != ComponentUnsignedByte &&
                indices.ComponentType != ComponentUnsignedShort &&
                indices.ComponentType != ComponentUnsignedInt)
                Fail("indices accessor " + std::to_string(indexAccessor) +
                     " is not of unsigned integers");
            count = indices.Count;
        }
        auto at = [&](size_t i) -> uint32_t { return indexed ? indices.Index(i) : uint32_t(i); };
        const unsigned vertices = out.mNumVertices;
        size_t faces = 0;
        // The most faces each mode can give. Seven indices as triangles make 2 faces and the
        // seventh is ignored; a strip of 5 makes 3; a loop of n makes n segments, the last closing
        // back to the start.
        switch (mode) {
        case 0:
            faces = count;
            break;
        case 1:
            faces = count / 2;
            break;
        case 2:
            faces = count;
            break; // a loop
        case 3:
            faces = count ? count - 1 : 0;
            break; // a strip
        case 4:
            faces = count / 3;
            break;
        default:
            faces = count >= 2 ? count - 2 : 0;
            break;
        }
        // A line loop or strip needs at least two indices; with fewer there are no segments.
        if ((mode == 2 || mode == 3) && count < 2) faces = 0;
        // mNumFaces is 32 bits.
        if (faces > UINT32_MAX) Fail("too many faces in one primitive");
        aiFace* list = new aiFace[faces];
        out.mFaces = list;
        const size_t corners = mode == 0 ? 1 : mode <= 3 ? 2 : 3;
        // One pool holds every face's indices back to back, with at least one entry so the
        // allocation is never empty.
        std::unique_ptr<unsigned[]> pool(new unsigned[std::max<size_t>(faces * corners, 1)]);
        unsigned* next = pool.get();
        size_t made = 0;
        auto add = [&](std::initializer_list<uint32_t> corner) {
            // A face with any index at or past the vertex count is dropped, so made can end below
            // faces.
            for (uint32_t c : corner)
                if (c >= vertices) return;
            aiFace& face = list[made++];
            face.mNumIndices = unsigned(corner.size());
            face.mIndices = next;
            next = std::copy(corner.begin(), corner.end(), next);
        };
        switch (mode) {
        case 0:
            for (size_t i = 0; i < count; ++i)
                add({at(i)});
            break;
        case 1:
            for (size_t i = 0; i + 1 < count; i += 2)
                add({at(i), at(i + 1)});
            break;
        case 2:
        case 3:
            if (count >= 2) {
                for (size_t i = 1; i < count; ++i)
                    add({at(i - 1), at(i)});
                if (mode == 2) add({at(count - 1), at(0)});
            }
            break;
        case 4:
            for (size_t i = 0; i + 2 < count; i += 3)
                add({at(i), at(i + 1), at(i + 2)});
            break;
        case 5:
            // Every other triangle of a strip swaps its first two corners to keep the winding: i =
            // 1 gives (2, 1, 3).
            for (size_t i = 0; i < faces; ++i)
                if ((i + 1) % 2 == 0)
                    add({at(i + 1), at(i), at(i + 2)});
                else
                    add({at(i), at(i + 1), at(i + 2)});
            break;
        case 6:
            // A fan shares the first index: (0, 1, 2), (0, 2, 3) and so on.
            for (size_t i = 0; i < faces; ++i)
                add({at(0), at(i + 1), at(i + 2)});
            break;
        }
        // A primitive that keeps no face fails the whole read.
        if (made == 0) Fail(std::string("Mesh \"") + out.mName.C_Str() + "\" has no faces");
        out.mNumFaces = unsigned(made);
        // The first kept face points at the start of the pool, so the pool now belongs to it and
        // FreeFacePool frees it.
        pool.release(); // (the first face's mIndices)
    }

    // ---- nodes

    aiNode* Node(uint32_t index, int depth) {
        // The depth limit applies again here because, unlike in Reach, a node reachable along
        // several paths is built once per path.
        if (depth > MaxNodeDepth)
            Fail("the node hierarchy is deeper than " + std::to_string(MaxNodeDepth) + " levels");
        // expanded_ counts every node built in the whole scene, which catches graphs whose shared
        // children multiply the tree.
        if (++expanded_ > MaxGltfExpandedNodes)
            Fail("the scene's node hierarchy expands to more than " +
                 std::to_string(MaxGltfExpandedNodes) + " nodes");
        const TJson& object = Object(nodes_, index, "node");
        const TJson* name = object.FindString("name");
        // An unnamed node is called nodes[N].
        auto* node = new aiNode(
            name && !name->Text.empty() ? name->Text : "nodes[" + std::to_string(index) + "]");
        try {
            if (const TJson* children = object.FindArray("children")) {
                std::vector<uint32_t> list;
                for (const TJson& child : children->Items)
                    if (child.Type == TJson::Number && child.IsUint && child.Uint <= UINT32_MAX)
                        list.push_back(uint32_t(child.Uint));
                if (!list.empty()) {
                    // Children are built depth-first. The array is zeroed and its size set first,
                    // so deleting this node after a child fails frees only the children already
                    // made.
                    node->mChildren = new aiNode*[list.size()]();
                    node->mNumChildren = unsigned(list.size());
                    for (size_t c = 0; c < list.size(); ++c) {
                        aiNode* made = Node(list[c], depth + 1);
                        made->mParent = node;
                        node->mChildren[c] = made;
                    }
                }
            }
            node->mTransformation = Transform(object);
            uint32_t mesh = 0;
            if (object.FindUint("mesh", mesh)) {
                // The node's mesh was reached along with it, so its order and its aiMesh range are
                // known.
                const size_t k = size_t(meshOrder_[mesh]);
                const unsigned first = meshOffsets_[k], end = meshOffsets_[k + 1];
                node->mNumMeshes = end - first;
                node->mMeshes = new unsigned[end - first];
                for (unsigned j = first; j < end; ++j)
                    node->mMeshes[j - first] = j;
                uint32_t skin = 0;
                // A skin gives bones to every aiMesh of the node's mesh.
                if (object.FindUint("skin", skin)) Bones(skin, first, end);
            }
        } catch (...) {
            // Deleting the node also deletes the children already attached to it.
            delete node;
            throw;
        }
        return node;
    }

    static bool Floats(const TJson* array, size_t n, float* out) {
        // An array of any other length is ignored, and non-number entries read as 0.
        if (!array || array->Type != TJson::Array || array->Items.size() != n) return false;
        for (size_t i = 0; i < n; ++i)
            out[i] = array->Items[i].Type == TJson::Number ? float(array->Items[i].Value) : 0.0f;
        return true;
    }

    static aiMatrix4x4 Transform(const TJson& node) {
        aiMatrix4x4 matrix;
        // matrix takes precedence over translation, rotation and scale, even when its length is
        // wrong, in which case the identity is used.
        if (const TJson* m = node.FindArray("matrix")) {
            float v[16];
            // glTF stores the matrix column by column; it is transposed into assimp's row-major
            // order.
            if (Floats(m, 16, v))
                matrix = aiMatrix4x4(v[0], v[4], v[8], v[12], v[1], v[5], v[9], v[13], v[2], v[6],
                                     v[10], v[14], v[3], v[7], v[11], v[15]);
            return matrix;
        }
        float v[4];
        // Otherwise the transform is T × R × S, each part present only when its array has the
        // right length.
        if (Floats(node.FindArray("translation"), 3, v)) {
            aiMatrix4x4 t;
            aiMatrix4x4::Translation(aiVector3D(v[0], v[1], v[2]), t);
            matrix = matrix * t;
        }
        if (Floats(node.FindArray("rotation"), 4, v)) {
            // glTF gives x, y, z, w, while assimp's constructor takes w first.
            const aiQuaternion rotation(v[3], v[0], v[1], v[2]);
            matrix = matrix * aiMatrix4x4(rotation.GetMatrix());
        }
        if (Floats(node.FindArray("scale"), 3, v)) {
            aiMatrix4x4 s;
            aiMatrix4x4::Scaling(aiVector3D(v[0], v[1], v[2]), s);
            matrix = matrix * s;
        }
        return matrix;
    }

    // Only names are set; the bones carry no weights and no offset matrices.
    void Bones(uint32_t skin, unsigned first, unsigned end) {
        const TJson* joints = Object(skins_, skin, "skin").FindArray("joints");
        std::vector<uint32_t> list;
        if (joints)
            for (const TJson& item : joints->Items)
                if (item.Type == TJson::Number && item.IsUint && item.Uint <= UINT32_MAX)
                    list.push_back(uint32_t(item.Uint));
        for (unsigned m = first; m < end; ++m) {
            aiMesh* mesh = meshesMade_[m];
            // Meshes that already have bones, given by another node using the same mesh, keep
            // them.
            if (mesh->mNumBones || list.empty()) continue;
            mesh->mBones = new aiBone*[list.size()]();
            mesh->mNumBones = unsigned(list.size());
            for (size_t i = 0; i < list.size(); ++i) {
                auto* bone = new aiBone();
                mesh->mBones[i] = bone;
                // A joint without a name gives bone_i, where i is its place in the list.
                const TJson* name = Object(nodes_, list[i], "node").FindString("name");
                bone->mName =
                    name && !name->Text.empty() ? name->Text : "bone_" + std::to_string(i);
            }
        }
    }

    void ImportNodes(aiScene& scene, const std::vector<uint32_t>& roots) {
        // Bones reaches the scene's meshes through meshesMade_.
        meshesMade_ = scene.mMeshes;
        // A single root becomes the scene's root. Otherwise a node named ROOT holds every root at
        // depth 1, and it has no children when the scene lists no roots.
        if (roots.size() == 1) {
            scene.mRootNode = Node(roots[0], 0);
            return;
        }
        scene.mRootNode = new aiNode("ROOT");
        if (roots.empty()) return;
        aiNode* root = scene.mRootNode;
        root->mChildren = new aiNode*[roots.size()]();
        root->mNumChildren = unsigned(roots.size());
        for (size_t r = 0; r < roots.size(); ++r) {
            aiNode* node = Node(roots[r], 1);
            node->mParent = root;
            root->mChildren[r] = node;
        }
    }

    // ---- animations

    struct Samplers {
        const TJson* Translation = nullptr;
        const TJson* Rotation = nullptr;
        const TJson* Scale = nullptr;
    };

    // Keys of one path: times x 1000, the values (the middle ones of a cubic
    // spline).
    template <typename Key, typename Set>
    unsigned Keys(const TJson& sampler, unsigned components, Key*& keys, const Set& set) {
        // Animation passes only samplers that have both indices, so the default 0 is not used
        // here.
        uint32_t input = 0, output = 0;
        sampler.FindUint("input", input);
        sampler.FindUint("output", output);
        AccessorView times, values;
        Accessor(input, times, slots_);
        Accessor(output, values, slots_);
        // Times must be float scalars. Values need the path's component count and must be floats
        // or normalized integers.
        if (times.ComponentType != ComponentFloat || times.Components != 1)
            Fail("animation sampler input " + std::to_string(input) + " is not of floats");
        if (values.Components != components ||
            (values.ComponentType != ComponentFloat && !values.Normalized))
            Fail("animation sampler output " + std::to_string(output) + " is not of " +
                 std::to_string(components) + " floats");
        const TJson* interpolation = sampler.FindString("interpolation");
        const bool cubic = interpolation && interpolation->Text == "CUBICSPLINE";
        // CUBICSPLINE output holds three values per key and each key takes the middle one, so key
        // 2 reads value 7.
        if ((cubic ? values.Count / 3 : values.Count) < times.Count)
            Fail("animation sampler output " + std::to_string(output) +
                 " has fewer than three values a key");
        keys = new Key[times.Count];
        for (size_t i = 0; i < times.Count; ++i) {
            // Times become milliseconds: 0.05 s gives 50.
            keys[i].mTime = times.Float(i, 0) * 1000.f;
            set(keys[i], values, cubic ? 3 * i + 1 : i);
        }
        return unsigned(times.Count);
    }

    aiNodeAnim* Channel(uint32_t nodeIndex, const Samplers& samplers) {
        const TJson& node = Object(nodes_, nodeIndex, "node");
        auto* anim = new aiNodeAnim();
        try {
            const TJson* name = node.FindString("name");
            anim->mNodeName = name && !name->Text.empty()
                                  ? name->Text
                                  : "nodes[" + std::to_string(nodeIndex) + "]";
            float v[4];
            auto vector = [](aiVectorKey& key, const AccessorView& values, size_t i) {
                key.mValue = aiVector3D(values.Float(i, 0), values.Float(i, 1), values.Float(i, 2));
            };
            // A path with a sampler gets its keys. A path without one gets a single key at time 0
            // from the node's static value, but only when the node has that array and no matrix.
            if (samplers.Translation) {
                anim->mNumPositionKeys =
                    Keys(*samplers.Translation, 3, anim->mPositionKeys, vector);
            } else if (Floats(node.FindArray("translation"), 3, v) && !node.FindArray("matrix")) {
                anim->mNumPositionKeys = 1;
                anim->mPositionKeys = new aiVectorKey[1];
                anim->mPositionKeys->mTime = 0;
                anim->mPositionKeys->mValue = aiVector3D(v[0], v[1], v[2]);
            }
            if (samplers.Rotation) {
                anim->mNumRotationKeys =
                    Keys(*samplers.Rotation, 4, anim->mRotationKeys,
                         [](aiQuatKey& key, const AccessorView& values, size_t i) {
                             key.mValue = aiQuaternion(values.Float(i, 3), values.Float(i, 0),
                                                       values.Float(i, 1), values.Float(i, 2));
                         });
            } else if (Floats(node.FindArray("rotation"), 4, v) && !node.FindArray("matrix")) {
                anim->mNumRotationKeys = 1;
                anim->mRotationKeys = new aiQuatKey[1];
                anim->mRotationKeys->mTime = 0;
                anim->mRotationKeys->mValue = aiQuaternion(v[3], v[0], v[1], v[2]);
            }
            if (samplers.Scale) {
                anim->mNumScalingKeys = Keys(*samplers.Scale, 3, anim->mScalingKeys, vector);
            } else if (Floats(node.FindArray("scale"), 3, v) && !node.FindArray("matrix")) {
                anim->mNumScalingKeys = 1;
                anim->mScalingKeys = new aiVectorKey[1];
                anim->mScalingKeys->mTime = 0;
                anim->mScalingKeys->mValue = aiVector3D(v[0], v[1], v[2]);
            }
        } catch (...) {
            delete anim;
            throw;
        }
        return anim;
    }

    aiAnimation* Animation(const TJson& object) {
        auto* animation = new aiAnimation();
        try {
            if (const TJson* name = object.FindString("name")) animation->mName = name->Text;
            const TJson* samplers = object.FindArray("samplers");
            const TJson* channels = object.FindArray("channels");
            // By the node's place in the order the library made the nodes, as
            // its own table is keyed (which fixes the channels' order).
            std::unordered_map<unsigned, std::pair<uint32_t, Samplers>> byNode;
            if (channels)
                for (const TJson& channel : channels->Items) {
                    if (channel.Type != TJson::Object) continue;
                    uint32_t sampler = 0, node = 0;
                    // A channel is skipped when its sampler index is bad, its sampler lacks input
                    // or output, or, going by their stated counts, the input has more entries than
                    // the output.
                    if (!channel.FindUint("sampler", sampler) || !samplers ||
                        sampler >= samplers->Items.size())
                        continue;
                    const TJson& s = samplers->Items[sampler];
                    if (s.Type != TJson::Object) continue;
                    uint32_t input = 0, output = 0;
                    if (!s.FindUint("input", input) || !s.FindUint("output", output)) continue;
                    if (Object(accessors_, input, "accessor").UintOr("count", 0) >
                        Object(accessors_, output, "accessor").UintOr("count", 0))
                        continue;
                    const TJson* target = channel.FindObject("target");
                    // A target needs a node and a path; any path other than translation, rotation
                    // or scale is ignored.
                    if (!target || !target->FindUint("node", node)) continue;
                    const TJson* path = target->FindString("path");
                    if (!path) continue;
                    // Channels are grouped by the node's reach order, and a later channel for the
                    // same node and path replaces an earlier one.
                    auto& entry = byNode[unsigned(nodeOrder_[node])];
                    entry.first = node;
                    if (path->Text == "translation")
                        entry.second.Translation = &s;
                    else if (path->Text == "rotation")
                        entry.second.Rotation = &s;
                    else if (path->Text == "scale")
                        entry.second.Scale = &s;
                }
            // The count comes first, so the channel array is exactly as large as the number of
            // nodes with at least one of the three paths.
            unsigned count = 0;
            for (const auto& [order, entry] : byNode)
                count += entry.second.Translation || entry.second.Rotation || entry.second.Scale;
            if (count) {
                // (Counted at once: the destructor frees the array and what is in it.)
                animation->mChannels = new aiNodeAnim*[count]();
                animation->mNumChannels = count;
                unsigned made = 0;
                for (const auto& [order, entry] : byNode)
                    if (entry.second.Translation || entry.second.Rotation || entry.second.Scale)
                        animation->mChannels[made++] = Channel(entry.first, entry.second);
            }
            // The duration is the latest last-key time in milliseconds, matching 1000 ticks per
            // second: keys up to 0.15 s give 150.
            double longest = 0;
            for (unsigned c = 0; c < animation->mNumChannels; ++c) {
                const aiNodeAnim* ch = animation->mChannels[c];
                if (ch->mNumPositionKeys)
                    longest = std::max(longest, ch->mPositionKeys[ch->mNumPositionKeys - 1].mTime);
                if (ch->mNumRotationKeys)
                    longest = std::max(longest, ch->mRotationKeys[ch->mNumRotationKeys - 1].mTime);
                if (ch->mNumScalingKeys)
                    longest = std::max(longest, ch->mScalingKeys[ch->mNumScalingKeys - 1].mTime);
            }
            animation->mDuration = longest;
            animation->mTicksPerSecond = 1000.0;
        } catch (...) {
            delete animation;
            throw;
        }
        return animation;
    }

    void ImportAnimations(aiScene& scene) {
        // With no animations, the scene's array stays null.
        if (!animations_ || animations_->Items.empty()) return;
        const size_t count = animations_->Items.size();
        // Zeroed, so a failure leaves null entries behind.
        scene.mAnimations = new aiAnimation*[count]();
        scene.mNumAnimations = unsigned(count);
        for (size_t a = 0; a < count; ++a) {
            scene.mAnimations[a] = Animation(Object(animations_, a, "animation"));
            FillMissingKeys(scene, *scene.mAnimations[a]);
        }
    }

    // What the library does after every import: a channel without keys of
    // one kind gets one key at 0, from its node's rest transform (the first
    // node of that name, depth first) decomposed.
    static void FillMissingKeys(const aiScene& scene, aiAnimation& animation) {
        // Replaces an empty key list with a single key at time 0 that holds value.
        const auto fillMissing = [](auto*& keys, unsigned& count, const auto& value) {
            if (count) return;
            delete[] keys;
            keys = new std::remove_reference_t<decltype(*keys)>[1];
            count = 1;
            keys[0].mTime = 0;
            keys[0].mValue = value;
        };
        for (unsigned c = 0; c < animation.mNumChannels; ++c) {
            aiNodeAnim& channel = *animation.mChannels[c];
            // Channels that have all three kinds of keys are left as they are.
            if (channel.mNumRotationKeys && channel.mNumPositionKeys && channel.mNumScalingKeys)
                continue;
            // The node is found by name, so among duplicate names the first found depth-first is
            // used; when no node has the name, the channel is left as it is.
            const aiNode* node = scene.mRootNode->FindNode(channel.mNodeName);
            if (!node) continue;
            aiVector3D scaling, position;
            aiQuaternion rotation;
            // The rest transform is split into scaling, rotation and position, and each fills only
            // a kind that has no keys.
            node->mTransformation.Decompose(scaling, rotation, position);
            fillMissing(channel.mRotationKeys, channel.mNumRotationKeys, rotation);
            fillMissing(channel.mScalingKeys, channel.mNumScalingKeys, scaling);
            fillMissing(channel.mPositionKeys, channel.mNumPositionKeys, position);
        }
    }

    const TJson& doc_;
    std::string_view body_;
    // Set only by ReadBodyLazily.
    const GltfRangeReader* range_ = nullptr;
    bool lazy_ = false;
    uint64_t bodyAt_ = 0, bodyLength_ = 0;
    TBodySlots slots_; // this thread's

    const bool binary_;
    const GltfFileReader& files_;
    const TJson *accessors_ = nullptr, *views_ = nullptr, *buffers_ = nullptr, *meshes_ = nullptr,
                *nodes_ = nullptr, *materials_ = nullptr, *textures_ = nullptr, *images_ = nullptr,
                *skins_ = nullptr, *animations_ = nullptr;
    // Indexed by glTF buffer index: the loaded bytes, whether a load was tried, the decoded or
    // file copy that the bytes may point into, and the stored failure.
    std::vector<std::string_view> bufferBytes_;
    std::vector<bool> bufferRead_;
    std::vector<std::string> bufferOwn_;
    std::vector<std::string> bufferFailure_; // why buffer i could not be read, once tried
    std::mutex buffersLock_;                 // over the four buffer tables
    // By glTF index: the place in the library's order (-1: not reached).
    std::vector<int64_t> nodeOrder_, meshOrder_, materialOrder_, imageOrder_;
    // In that order: the glTF indices.
    std::vector<uint32_t> nodeList_, meshList_, materialList_, imageList_;
    // The nodes on the current Reach path.
    std::unordered_set<uint32_t> reaching_;
    std::vector<int> embedded_;         // by image order: embedded texture index, or -1
    std::vector<unsigned> meshOffsets_; // by mesh order: its first aiMesh
    // Set by ImportNodes so that Bones can reach the scene's meshes.
    aiMesh** meshesMade_ = nullptr;
    bool usesSpecularGlossiness_ = false;
    // The number of nodes Node has built so far.
    uint64_t expanded_ = 0;
};

// Reads four bytes as a 32-bit word in host byte order.
uint32_t Le32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Whether a file that requires extension name is read here as its
// extension says: quantized attributes are converted as glTF has them, and
// a material's or light's extension changes nothing the scene holds but a
// specular-glossiness diffuse texture, which is read. Any other (Draco and
// meshopt compression, texture transforms, instancing, image formats) is
// the library's to read or refuse.
bool ReadsRequiredExtension(const std::string& name) {
    // KHR_materials_unlit passes through its prefix, while KHR_draco_mesh_compression makes the
    // read return NotRead.
    return name == "KHR_mesh_quantization" || name.starts_with("KHR_materials_") ||
           name == "KHR_lights_punctual";
}

} // namespace

// Two threads where the hardware has more than one, and one otherwise, including when
// hardware_concurrency reports 0.
int32_t GltfReadThreads = std::thread::hardware_concurrency() > 1 ? 2 : 1;

// The face pools are freed first; otherwise each aiMesh's faces would each try to free a piece of
// one array.
void GltfSceneDeleter::operator()(aiScene* scene) const {
    if (!scene) return;
    if (scene->mMeshes)
        for (unsigned m = 0; m < scene->mNumMeshes; ++m)
            if (scene->mMeshes[m]) FreeFacePool(*scene->mMeshes[m]);
    delete scene;
}

// bytes is the whole file, or, for a .glb with readRange, at least its header, JSON and BIN chunk
// header. fileSize is then the file's real size.
GltfReadOutcome ReadGltfScene(std::string_view bytes, const GltfFileReader& readFile,
                              uint64_t fileSize, const GltfRangeReader& readRange) {
    GltfReadOutcome outcome;
    auto fail = [&](const std::string& reason) {
        outcome.Status = GltfReadStatus::Failed;
        outcome.Reason = reason;
        return std::move(outcome);
    };
    std::string_view json = bytes, body;
    // The glTF magic at the start marks a .glb; anything else is read as JSON text.
    const bool binary = bytes.size() >= 4 && bytes.substr(0, 4) == "glTF";
    // The BIN chunk is read through readRange only for a .glb, and only when readRange is given.
    const bool lazy = binary && bool(readRange);
    if (!lazy) fileSize = bytes.size();
    uint64_t bodyAt = 0;
    size_t bodyLength = 0;
    if (binary) {
        if (bytes.size() < 20) return fail("GLTF: Unable to read the file header");
        // A .glb whose version word is not 2 is reported as NotVersion2.
        if (Le32(bytes.data() + 4) != 2) {
            outcome.Status = GltfReadStatus::NotVersion2;
            return outcome;
        }
        // The header words are the magic, the version, and the total length at 8, followed by the
        // JSON chunk's length at 12 and its type at 16; the JSON data starts at 20.
        const uint32_t jsonLength = Le32(bytes.data() + 12);
        if (Le32(bytes.data() + 16) != 0x4E4F534A) return fail("GLTF: JSON chunk missing");
        // Checked by subtraction; size is at least 20 here.
        if (jsonLength > bytes.size() - 20) return fail("GLTF: Could not read the file contents");
        json = bytes.substr(20, jsonLength);
        // The JSON chunk is padded to 4 bytes and the BIN chunk's 8-byte header follows it. A
        // 1001-byte JSON pads to 1004, putting the BIN header at 1024 and its data at bodyAt 1032.
        const uint64_t padded = (uint64_t(jsonLength) + 3) & ~uint64_t(3);
        bodyAt = 20 + padded + 8;
        const uint64_t declared = Le32(bytes.data() + 8);
        // A declared total shorter than bodyAt means there is no BIN chunk, and the body stays
        // empty.
        if (declared >= bodyAt) {
            // The BIN chunk's header must be inside bytes, even when its data is read on demand.
            if (bodyAt > bytes.size()) return fail("GLTF: Unable to read BIN chunk");
            bodyLength = Le32(bytes.data() + bodyAt - 8);
            if (Le32(bytes.data() + bodyAt - 4) != 0x004E4942)
                return fail("GLTF: BIN chunk missing");
            // The BIN length is checked against the whole file, which in lazy mode can be longer
            // than bytes.
            if (bodyLength > fileSize - bodyAt) return fail("GLTF: Unable to read gltf file");
            if (!lazy) body = bytes.substr(size_t(bodyAt), bodyLength);
        }
    }
    if (json.size() < 2) return fail("GLTF: No JSON file contents");
    try {
        TJson doc;
        std::string reason;
        if (!TJsonParser(json).Parse(doc, reason)) return fail("GLTF: " + reason);
        if (doc.Type != TJson::Object)
            return fail("GLTF: JSON document root must be a JSON object");
        // The version: 2.x is read here; anything else (1.0) by the library.
        const TJson* asset = doc.FindObject("asset");
        // asset.version may be a string or a number; the number 2 becomes 2.000000, which starts
        // with 2.
        const TJson* version = asset ? asset->Find("version") : nullptr;
        std::string text = version && version->Type == TJson::String ? version->Text : "";
        if (version && version->Type == TJson::Number) text = std::to_string(version->Value);
        // Only text files are checked here, because a .glb has already passed the header's version
        // check.
        if (!binary && (text.empty() || text[0] != '2')) {
            outcome.Status = GltfReadStatus::NotVersion2;
            return outcome;
        }
        // A required extension that ReadsRequiredExtension does not accept makes the outcome
        // NotRead, naming the extension.
        if (const TJson* required = doc.FindArray("extensionsRequired"))
            for (const TJson& item : required->Items)
                if (item.Type == TJson::String && !ReadsRequiredExtension(item.Text)) {
                    outcome.Status = GltfReadStatus::NotRead;
                    outcome.Reason = "the file requires the extension " + item.Text;
                    return outcome;
                }
        TGltfReader reader(doc, body, binary, readFile);
        // With no BIN data there is nothing to read on demand.
        if (lazy && bodyLength > 0) reader.ReadBodyLazily(readRange, bodyAt, bodyLength);
        outcome.Scene = reader.Read();
        outcome.Status = GltfReadStatus::Read;
        return outcome;
    } catch (const TReadError& error) {
        // Only TReadError is caught; other exceptions, such as running out of memory, reach the
        // caller.
        return fail(error.Reason);
    }
}
