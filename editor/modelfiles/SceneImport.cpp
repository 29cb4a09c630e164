#include "SceneImport.h"

#include "AtomicFileWrite.h"
#include "FilePaths.h"
#include "GltfSceneReader.h"
#include "MeshNames.h"
#include "ModelBudget.h"
#include "ModelFiles.h"
#include "ModelTexture.h"
#include "NameFolding.h"
#include "ObjSceneReader.h"
#include "SDK_Shared.h"
#include "SceneFiles.h"
#include "SceneVertexJoin.h"
#include "jpeg_decoder.h"

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/MemoryIOWrapper.h>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include <jpeglib.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-function"
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__clang__)
#pragma clang diagnostic pop
#else
#pragma GCC diagnostic pop
#endif

namespace {

constexpr unsigned ImportSteps =
    aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_ValidateDataStructure;

// The most vertices one mesh of the model may address (16-bit corners).
constexpr uint32_t MaxMeshVertices = 65535;

constexpr int JpegQuality = 95;

std::string Quoted(const aiString& name) {
    return VisibleName(std::string(name.data, name.length));
}

// ---- the rest transform split into a pose and what is baked into vertices

struct TSplit {
    double Q[3][3]; // rotation, Q[row][column]
    double K[3][3]; // Q^T A: scale, shear and mirroring, applied to the vertices
    double T[3];
    bool Mirrored = false;
};

// A = Q K with Q a rotation (Gram-Schmidt on A's columns, completed to a
// right-handed frame when a column vanishes) and K upper triangular.
TSplit SplitTransform(const aiMatrix4x4& m) {
    TSplit s;
    const double a[3][3] = {{m.a1, m.a2, m.a3}, {m.b1, m.b2, m.b3}, {m.c1, m.c2, m.c3}};
    s.T[0] = m.a4, s.T[1] = m.b4, s.T[2] = m.c4;
    auto column = [&](int c) { return std::array<double, 3>{a[0][c], a[1][c], a[2][c]}; };
    auto dot = [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    };
    auto cross = [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
        return std::array<double, 3>{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2],
                                     x[0] * y[1] - x[1] * y[0]};
    };
    auto normalised = [&](std::array<double, 3> x, bool& ok) {
        const double length = std::sqrt(dot(x, x));
        ok = length > 1e-12 && std::isfinite(length);
        if (ok)
            for (double& v : x)
                v /= length;
        return x;
    };
    bool ok = false;
    std::array<double, 3> q0 = normalised(column(0), ok);
    if (!ok) q0 = {1, 0, 0};
    std::array<double, 3> c1 = column(1);
    const double along = dot(q0, c1);
    for (int i = 0; i < 3; ++i)
        c1[i] -= along * q0[i];
    std::array<double, 3> q1 = normalised(c1, ok);
    if (!ok) {
        // Any direction at right angles to q0.
        const std::array<double, 3> axis = std::fabs(q0[0]) < 0.9 ? std::array<double, 3>{1, 0, 0}
                                                                  : std::array<double, 3>{0, 1, 0};
        q1 = normalised(cross(axis, q0), ok);
    }
    const std::array<double, 3> q2 = cross(q0, q1);
    for (int r = 0; r < 3; ++r) {
        s.Q[r][0] = q0[r], s.Q[r][1] = q1[r], s.Q[r][2] = q2[r];
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            s.K[r][c] = s.Q[0][r] * a[0][c] + s.Q[1][r] * a[1][c] + s.Q[2][r] * a[2][c];
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    s.Mirrored = det < 0;
    return s;
}

// The unit quaternion of rotation matrix q.
TQuat QuatOf(const double q[3][3]) {
    double x, y, z, w;
    const double trace = q[0][0] + q[1][1] + q[2][2];
    if (trace > 0) {
        const double s = 0.5 / std::sqrt(trace + 1.0);
        w = 0.25 / s;
        x = (q[2][1] - q[1][2]) * s;
        y = (q[0][2] - q[2][0]) * s;
        z = (q[1][0] - q[0][1]) * s;
    } else if (q[0][0] > q[1][1] && q[0][0] > q[2][2]) {
        const double s = 2.0 * std::sqrt(1.0 + q[0][0] - q[1][1] - q[2][2]);
        w = (q[2][1] - q[1][2]) / s;
        x = 0.25 * s;
        y = (q[0][1] + q[1][0]) / s;
        z = (q[0][2] + q[2][0]) / s;
    } else if (q[1][1] > q[2][2]) {
        const double s = 2.0 * std::sqrt(1.0 + q[1][1] - q[0][0] - q[2][2]);
        w = (q[0][2] - q[2][0]) / s;
        x = (q[0][1] + q[1][0]) / s;
        y = 0.25 * s;
        z = (q[1][2] + q[2][1]) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + q[2][2] - q[0][0] - q[1][1]);
        w = (q[1][0] - q[0][1]) / s;
        x = (q[0][2] + q[2][0]) / s;
        y = (q[1][2] + q[2][1]) / s;
        z = 0.25 * s;
    }
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    return TQuat{float(x / length), float(y / length), float(z / length), float(w / length)};
}

TMeshFrame PoseOf(const TSplit& s) {
    return TMeshFrame{TVec3{float(s.T[0]), float(s.T[1]), float(s.T[2])}, QuatOf(s.Q)};
}

bool SameRest(const TSplit& a, const TSplit& b) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (std::fabs(a.K[r][c] - b.K[r][c]) > 1e-4 * std::max(1.0, std::fabs(a.K[r][c])))
                return false;
    return true;
}

bool Finite(const TMeshFrame& f) {
    return std::isfinite(f.Pos.X) && std::isfinite(f.Pos.Y) && std::isfinite(f.Pos.Z) &&
           std::isfinite(f.Rot.X) && std::isfinite(f.Rot.Y) && std::isfinite(f.Rot.Z) &&
           std::isfinite(f.Rot.W);
}

// ---- the scene's nodes, depth first

struct TNodeEntry {
    const aiNode* Node;
    int Parent; // index in the list, -1 for the root
};

void ListNodes(const aiNode* node, int parent, std::vector<TNodeEntry>& out, int depth) {
    // The library checks the graph; a depth this large is no scene a person made.
    if (depth > MaxSceneDepth)
        throw std::length_error("the node hierarchy is deeper than " +
                                std::to_string(MaxSceneDepth) + " levels");
    const int index = int(out.size());
    out.push_back({node, parent});
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        if (node->mChildren[i]) ListNodes(node->mChildren[i], index, out, depth + 1);
}

// ---- animation sampling

// The key at time t (or the one before it, with blend towards next), found
// by binary search: keys are in time order (the library checks it).
template <typename Key>
const Key* KeyAt(const Key* keys, unsigned count, double t, double& blend, const Key*& next) {
    next = nullptr;
    blend = 0;
    if (count == 0) return nullptr;
    const double eps = 1e-5 * std::max(1.0, std::fabs(t));
    if (t <= keys[0].mTime + eps) return &keys[0];
    // The first key i with keys[i].mTime + eps >= t.
    const Key* at = std::lower_bound(keys + 1, keys + count, t, [eps](const Key& key, double time) {
        return key.mTime + eps < time;
    });
    if (at == keys + count) return &keys[count - 1];
    if (std::fabs(at->mTime - t) <= eps) return at;
    const Key* before = at - 1;
    const double span = at->mTime - before->mTime;
    blend = span > 0 ? (t - before->mTime) / span : 0;
    next = at;
    return before;
}

aiMatrix4x4 SampleChannel(const aiNodeAnim& channel, const aiMatrix4x4& rest, double t) {
    aiVector3D scale, position;
    aiQuaternion rotation;
    rest.Decompose(scale, rotation, position);
    double blend;
    const aiVectorKey* nextVector = nullptr;
    const aiQuatKey* nextQuat = nullptr;
    if (const aiVectorKey* key =
            KeyAt(channel.mPositionKeys, channel.mNumPositionKeys, t, blend, nextVector))
        position = nextVector ? key->mValue + (nextVector->mValue - key->mValue) * float(blend)
                              : key->mValue;
    if (const aiQuatKey* key =
            KeyAt(channel.mRotationKeys, channel.mNumRotationKeys, t, blend, nextQuat)) {
        if (nextQuat)
            aiQuaternion::Interpolate(rotation, key->mValue, nextQuat->mValue, float(blend));
        else
            rotation = key->mValue;
        rotation.Normalize();
    }
    if (const aiVectorKey* key =
            KeyAt(channel.mScalingKeys, channel.mNumScalingKeys, t, blend, nextVector))
        scale = nextVector ? key->mValue + (nextVector->mValue - key->mValue) * float(blend)
                           : key->mValue;
    return aiMatrix4x4(scale, rotation, position);
}

// Where the animation's clip starts: at its first key of a track that
// changes (of two keys or more), over all its channels. A track of one key
// holds its value at every time, and readers give a path the file does not
// animate one such key at 0 (the library's glTF reader, ours), so its time
// says nothing of the clip's; only without any other track does the first
// of them start it. 0 without keys.
double ClipStartTime(const aiAnimation& animation) {
    double changing = std::numeric_limits<double>::infinity(), any = changing;
    const auto track = [&](const auto* keys, unsigned count) {
        if (count == 0) return;
        any = std::min(any, keys[0].mTime);
        if (count > 1) changing = std::min(changing, keys[0].mTime);
    };
    for (unsigned c = 0; c < animation.mNumChannels; ++c) {
        const aiNodeAnim* ch = animation.mChannels[c];
        if (!ch) continue;
        track(ch->mPositionKeys, ch->mNumPositionKeys);
        track(ch->mRotationKeys, ch->mNumRotationKeys);
        track(ch->mScalingKeys, ch->mNumScalingKeys);
    }
    return std::isfinite(changing) ? changing : std::isfinite(any) ? any : 0;
}

double LastKeyTime(const aiAnimation& animation) {
    double last = 0;
    for (unsigned c = 0; c < animation.mNumChannels; ++c) {
        const aiNodeAnim* ch = animation.mChannels[c];
        if (!ch) continue;
        if (ch->mNumPositionKeys)
            last = std::max(last, ch->mPositionKeys[ch->mNumPositionKeys - 1].mTime);
        if (ch->mNumRotationKeys)
            last = std::max(last, ch->mRotationKeys[ch->mNumRotationKeys - 1].mTime);
        if (ch->mNumScalingKeys)
            last = std::max(last, ch->mScalingKeys[ch->mNumScalingKeys - 1].mTime);
    }
    return last;
}

// Whether the animation, whose clip runs from `start` to `end` ticks, ends in
// the held frame of a loop, as a glTF clip written by export does: the clip
// is a whole number of frames long, and every track either stops a frame or
// more before its end, or ends with a key there that repeats the value of
// its key one frame before. The end then only closes the last frame (a player that loops
// starts again there), and is no frame of its own.
bool EndsInHeldFrame(const aiAnimation& animation, double ticksPerSecond, double start,
                     double end) {
    const double frame = ticksPerSecond / SceneFramesPerSecond;
    const double eps = 1e-2 * frame;
    const double frames = (end - start) / frame;
    if (!(frames >= 1 - 1e-2) || std::fabs(frames - std::round(frames)) > 1e-2) return false;
    auto holds = [&](const auto* keys, unsigned count) {
        if (count == 0 || keys[count - 1].mTime <= end - frame + eps) return true;
        return count >= 2 && keys[count - 1].mTime >= end - eps &&
               std::fabs(keys[count - 2].mTime - (end - frame)) <= eps &&
               keys[count - 2].mValue == keys[count - 1].mValue;
    };
    bool endsHere = false;
    for (unsigned c = 0; c < animation.mNumChannels; ++c) {
        const aiNodeAnim* ch = animation.mChannels[c];
        if (!ch) continue;
        if (!holds(ch->mPositionKeys, ch->mNumPositionKeys) ||
            !holds(ch->mRotationKeys, ch->mNumRotationKeys) ||
            !holds(ch->mScalingKeys, ch->mNumScalingKeys))
            return false;
        endsHere = true;
    }
    return endsHere;
}

// The length of the scene's unit in metres: an FBX's UnitScaleFactor (in
// centimetres; the library keeps the file's numbers) as 1/100 of it; 1 for
// every other scene (glTF is in metres, the library applies a Collada
// file's <unit meter> itself, OBJ and the rest have no unit).
double SceneUnitInMetres(const aiScene& scene) {
    if (!scene.mMetaData) return 1;
    double factor = 0;
    float single = 0;
    if (scene.mMetaData->Get("UnitScaleFactor", single))
        factor = single;
    else if (!scene.mMetaData->Get("UnitScaleFactor", factor))
        return 1;
    return std::isfinite(factor) && factor > 0 ? factor / 100 : 1;
}

// ---- textures

bool IsJpeg(std::string_view bytes) {
    return bytes.size() >= 3 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8 &&
           uint8_t(bytes[2]) == 0xFF;
}

struct TJpegState {
    jpeg_compress_struct Cinfo;
    jpeg_error_mgr ErrorMgr;
    std::jmp_buf Jump;
    char Reason[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
    auto* state = static_cast<TJpegState*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, state->Reason);
    std::longjmp(state->Jump, 1);
}

// RGB pixels (3 bytes each, rows top first) as a JPEG; empty with reason set
// on failure.
std::string EncodeJpeg(const uint8_t* rgb, int width, int height, std::string& reason) {
    // Plain data across the longjmp: the state, the output buffer pointer.
    TJpegState* state = new TJpegState();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::string out;
    state->Cinfo.err = jpeg_std_error(&state->ErrorMgr);
    state->ErrorMgr.error_exit = OnJpegError;
    state->Cinfo.client_data = state;
    if (setjmp(state->Jump) == 0) {
        jpeg_create_compress(&state->Cinfo);
        jpeg_mem_dest(&state->Cinfo, &buffer, &size);
        state->Cinfo.image_width = JDIMENSION(width);
        state->Cinfo.image_height = JDIMENSION(height);
        state->Cinfo.input_components = 3;
        state->Cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&state->Cinfo);
        jpeg_set_quality(&state->Cinfo, JpegQuality, TRUE);
        jpeg_start_compress(&state->Cinfo, TRUE);
        while (state->Cinfo.next_scanline < state->Cinfo.image_height) {
            JSAMPROW row =
                const_cast<JSAMPROW>(rgb + size_t(state->Cinfo.next_scanline) * size_t(width) * 3);
            jpeg_write_scanlines(&state->Cinfo, &row, 1);
        }
        jpeg_finish_compress(&state->Cinfo);
        out.assign(reinterpret_cast<const char*>(buffer), size);
    } else {
        reason = std::string("the JPEG encoder failed: ") + state->Reason;
    }
    jpeg_destroy_compress(&state->Cinfo);
    std::free(buffer);
    delete state;
    return out;
}

// Whether a texture of width x height pixels is one the readers' decoder
// takes (its one limit, MaxDecodedImageBytes); else false with reason set.
bool DecodableSize(uint64_t width, uint64_t height, std::string& reason) {
    if (width > 0 && height > 0 && width <= MaxDecodedImageBytes / 3 / height) return true;
    reason = "the image is " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels, more than the texture decoder takes (" +
             std::to_string(MaxDecodedImageBytes >> 20) + " MiB decoded)";
    return false;
}

// How much of a texture file is read first for its header alone.
constexpr uint64_t TextureHeaderBytes = uint64_t{64} << 10;

// The size encoded image bytes of any kind declare in their header, when the
// readers' decoder takes that size; else false with reason set. Nothing is
// decoded.
bool TextureHeader(std::string_view bytes, int& width, int& height, std::string& reason) {
    if (bytes.size() > size_t(INT32_MAX)) {
        reason = "the image is too large to decode";
        return false;
    }
    int channels = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()),
                               &width, &height, &channels)) {
        reason = std::string("the image cannot be decoded: ") + stbi_failure_reason();
        return false;
    }
    return width > 0 && height > 0 && DecodableSize(uint64_t(width), uint64_t(height), reason);
}

// ---- images and the texture atlas

using TColour = std::array<uint8_t, 3>;

// RGB pixels, 3 bytes each, rows top first.
struct TRgbImage {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Rgb;
};

// An image a material names, as read: its size; from a read of its header
// only its first 3 bytes (enough to tell a JPEG), from a full read its
// encoded bytes and its pixels (raw texels: the pixels alone).
struct TImage {
    std::string Source; // the file's path, or "embedded texture *0"
    std::string Bytes;
    bool Raw = false;
    TRgbImage Pixels;
    int Width = 0, Height = 0;
    uint64_t FileSize = 0;
};

static_assert(uint64_t(MaxSceneTextureSide) * MaxSceneTextureSide * 3 <= MaxDecodedImageBytes,
              "a texture of the largest side must fit the readers' decoder");

// Texels of its own edge copied around each image of an atlas, and the
// multiple of texels every cell's corner and size is rounded to: a mipmap
// texel of level 3 or less (8 x 8 texels) never covers two images, and
// linear filtering up to that level samples only an image's own texels.
constexpr int AtlasGutter = 8;
constexpr int AtlasAlign = 16;
// The side of a colour's swatch.
constexpr int AtlasSwatchSide = 16;

// One image's place in an atlas: Width x Height texels (after halvings)
// with their top left corner at X, Y; the cell around it is the image plus
// the gutter, rounded up to AtlasAlign.
struct TAtlasCell {
    int Width = 0, Height = 0;
    bool Swatch = false; // a colour, never made smaller
    int X = 0, Y = 0;
    int CellX() const { return X - AtlasGutter; }
    int CellY() const { return Y - AtlasGutter; }
    int CellWidth() const {
        return (Width + 2 * AtlasGutter + AtlasAlign - 1) / AtlasAlign * AtlasAlign;
    }
    int CellHeight() const {
        return (Height + 2 * AtlasGutter + AtlasAlign - 1) / AtlasAlign * AtlasAlign;
    }
};

// Places cells in rows (tallest first) in width x height.
bool PlaceCells(std::vector<TAtlasCell>& cells, int width, int height) {
    std::vector<size_t> order(cells.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return cells[a].CellHeight() > cells[b].CellHeight();
    });
    int x = 0, y = 0, rowHeight = 0;
    for (size_t i : order) {
        TAtlasCell& cell = cells[i];
        if (x + cell.CellWidth() > width) {
            y += rowHeight;
            x = 0;
            rowHeight = 0;
        }
        if (cell.CellWidth() > width || y + cell.CellHeight() > height) return false;
        cell.X = x + AtlasGutter;
        cell.Y = y + AtlasGutter;
        x += cell.CellWidth();
        rowHeight = std::max(rowHeight, cell.CellHeight());
    }
    return true;
}

// Places every cell in the smallest atlas of power-of-two sides of at most
// maxSide (the least area, then the squarest, then the wider), halving the
// images (not the swatches) until they fit; halvings gets how often. False
// when even images of one texel do not fit.
bool PackAtlas(std::vector<TAtlasCell>& cells, int maxSide, int& width, int& height,
               int& halvings) {
    std::vector<std::pair<int, int>> sizes;
    for (int w = AtlasAlign; w <= maxSide; w *= 2)
        for (int h = AtlasAlign; h <= maxSide; h *= 2)
            sizes.push_back({w, h});
    std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
        const int64_t areaA = int64_t(a.first) * a.second, areaB = int64_t(b.first) * b.second;
        if (areaA != areaB) return areaA < areaB;
        const int skewA =
            std::abs(std::countr_zero(unsigned(a.first)) - std::countr_zero(unsigned(a.second)));
        const int skewB =
            std::abs(std::countr_zero(unsigned(b.first)) - std::countr_zero(unsigned(b.second)));
        if (skewA != skewB) return skewA < skewB;
        return a.first > b.first;
    });
    const std::vector<TAtlasCell> original = cells;
    for (halvings = 0; halvings < 32; ++halvings) {
        for (size_t i = 0; i < cells.size(); ++i)
            if (!cells[i].Swatch) {
                cells[i].Width = std::max(1, original[i].Width >> halvings);
                cells[i].Height = std::max(1, original[i].Height >> halvings);
            }
        for (const auto& [w, h] : sizes)
            if (PlaceCells(cells, w, h)) {
                width = w, height = h;
                return true;
            }
        bool smaller = false;
        for (const TAtlasCell& cell : cells)
            smaller = smaller || (!cell.Swatch && (cell.Width > 1 || cell.Height > 1));
        if (!smaller) break;
    }
    return false;
}

// Texture coordinate t of an image (V up, clamped to 0..1) as the
// coordinate of the same point of its cell in a width x height atlas.
TTexCoord AtlasCoordinate(const TAtlasCell& cell, int width, int height, TTexCoord t) {
    const double u = std::clamp(double(t.U), 0.0, 1.0), v = std::clamp(double(t.V), 0.0, 1.0);
    return TTexCoord{float((cell.X + u * cell.Width) / width),
                     float(1.0 - (cell.Y + (1.0 - v) * cell.Height) / height)};
}

// image made width x height, each texel the mean of the texels it covers.
TRgbImage Resampled(const TRgbImage& image, int width, int height) {
    TRgbImage out;
    out.Width = width, out.Height = height;
    out.Rgb.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const int y0 = int(int64_t(y) * image.Height / height);
        const int y1 = std::max(y0 + 1, int(int64_t(y + 1) * image.Height / height));
        for (int x = 0; x < width; ++x) {
            const int x0 = int(int64_t(x) * image.Width / width);
            const int x1 = std::max(x0 + 1, int(int64_t(x + 1) * image.Width / width));
            uint64_t sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 3; ++c)
                        sum[c] += image.Rgb[(size_t(sy) * image.Width + sx) * 3 + c];
            const uint64_t count = uint64_t(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 3; ++c)
                out.Rgb[(size_t(y) * width + x) * 3 + c] = uint8_t((sum[c] + count / 2) / count);
        }
    }
    return out;
}

// Copies pixels (made the cell's size) into its cell of atlas, and the
// image's nearest edge texels into its gutter and the rest of its cell.
void PutInCell(TRgbImage& atlas, const TAtlasCell& cell, const TRgbImage& pixels) {
    const TRgbImage sized = pixels.Width == cell.Width && pixels.Height == cell.Height
                                ? pixels
                                : Resampled(pixels, cell.Width, cell.Height);
    for (int y = cell.CellY(); y < cell.CellY() + cell.CellHeight(); ++y)
        for (int x = cell.CellX(); x < cell.CellX() + cell.CellWidth(); ++x) {
            const int sx = std::clamp(x - cell.X, 0, cell.Width - 1);
            const int sy = std::clamp(y - cell.Y, 0, cell.Height - 1);
            std::memcpy(&atlas.Rgb[(size_t(y) * atlas.Width + x) * 3],
                        &sized.Rgb[(size_t(sy) * cell.Width + sx) * 3], 3);
        }
}

// The pixels of an image read in full: a JPEG through the readers' decoder,
// any other kind through stb_image. False with reason set when it cannot
// be decoded.
bool DecodedImage(const TImage& image, TRgbImage& out, std::string& reason) {
    if (image.Raw || !image.Pixels.Rgb.empty()) {
        out = image.Pixels;
        return true;
    }
    if (IsJpeg(image.Bytes)) {
        TDecodedImage decoded;
        if (std::optional<ModelFileError> error =
                DecodeJpegMemory(reinterpret_cast<const uint8_t*>(image.Bytes.data()),
                                 image.Bytes.size(), decoded)) {
            reason = "the JPEG cannot be decoded: " + error->Reason;
            return false;
        }
        // The decoder's rows come bottom first, blue, green, red.
        out.Width = decoded.Width, out.Height = decoded.Height;
        out.Rgb.resize(decoded.Pixels.size());
        for (int y = 0; y < out.Height; ++y) {
            const uint8_t* from = &decoded.Pixels[size_t(out.Height - 1 - y) * out.Width * 3];
            uint8_t* to = &out.Rgb[size_t(y) * out.Width * 3];
            for (int x = 0; x < out.Width; ++x) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
            }
        }
        return true;
    }
    int width = 0, height = 0, channels = 0;
    if (!TextureHeader(image.Bytes, width, height, reason)) return false;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(image.Bytes.data()),
                                            int(image.Bytes.size()), &width, &height, &channels, 3);
    if (!pixels) {
        reason = std::string("the image cannot be decoded: ") + stbi_failure_reason();
        return false;
    }
    out.Width = width, out.Height = height;
    out.Rgb.assign(pixels, pixels + size_t(width) * height * 3);
    stbi_image_free(pixels);
    return true;
}

// A number for a message: up to 4 significant digits.
std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Percent-escapes (as in a glTF URI) decoded; the text itself when it holds none.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The texture file a material names, tried as written, percent-decoded, with
// back slashes as folder separators, and finally by its file name alone, each
// relative to the scene's folder unless absolute (only absolute ones for a
// scene in memory), each in any letter case (TSceneFiles::FindAnyCase), each
// through files. Empty when none may be read; lookedFor then lists the
// paths tried, each once.
std::string FindTextureFile(TSceneFiles& files, const std::string& folder, const std::string& name,
                            std::vector<std::string>& lookedFor) {
    std::vector<std::string> tries{name, PercentDecoded(name)};
    std::string slashes = name;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    tries.push_back(slashes);
    tries.push_back(FileNameOf(slashes));
    for (const std::string& t : tries) {
        if (t.empty() || (folder.empty() && t[0] != '/')) continue;
        const std::string path = t[0] == '/' ? t : PathInFolder(folder, t);
        if (std::find(lookedFor.begin(), lookedFor.end(), path) != lookedFor.end()) continue;
        lookedFor.push_back(path);
        const std::string found = files.FindAnyCase(path);
        if (!found.empty()) return found;
    }
    return {};
}

// ---- names

// What IsGeneratedName gives as number for a name that holds none.
constexpr uint64_t NoNumber = UINT64_MAX;

// Whether name is one the scene library makes up for an element that has
// none, rather than one a person chose: a glTF element's place
// ("nodes[80]", "meshes[3]", "meshes[3]-1" for a mesh's second part), a
// Collada id made up ("$ColladaAutoName$_12"), a format's root in angle
// brackets ("<PLY_Root>", "<3DSRoot>"), an OBJ's "defaultobject". number
// gets the element's index in the file when the name holds one, else
// NoNumber.
bool IsGeneratedName(const std::string& name, uint64_t& number) {
    number = NoNumber;
    if (name.starts_with("$ColladaAutoName$") || name == "defaultobject") return true;
    if (name.size() >= 2 && name.front() == '<' && name.back() == '>') return true;
    const size_t open = name.find('[');
    if (open == std::string::npos || open == 0) return false;
    for (size_t i = 0; i < open; ++i)
        if (!(name[i] >= 'a' && name[i] <= 'z')) return false;
    const size_t close = name.find(']', open);
    if (close == std::string::npos || close == open + 1) return false;
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(name.data() + open + 1, name.data() + close, value);
    if (error != std::errc() || end != name.data() + close) return false;
    // After the place, only a part's number.
    const std::string_view rest = std::string_view(name).substr(close + 1);
    if (!rest.empty() && (rest[0] != '-' || rest.size() == 1 ||
                          rest.find_first_not_of("0123456789", 1) != std::string_view::npos))
        return false;
    number = value;
    return true;
}

// ---- the mapping

struct TSource {
    int NodeIndex;
    const aiMesh* Mesh;
    unsigned MeshIndex;
    TSplit Rest;
    std::vector<size_t> Outputs; // the model's meshes made from it
    bool HasTexCoords = false;   // (kept: the mesh's arrays may be gone once it is mapped)
};

class TSceneMapper {
  public:
    // releasable: the same scene when its meshes' vertex arrays may be freed
    // as soon as the model holds them (ReleaseMapped), else nullptr.
    TSceneMapper(const aiScene& scene, const SceneImportOptions& options, SceneImportResult& result,
                 const std::string& file, const std::string& folder, TSceneFiles& files,
                 aiScene* releasable = nullptr)
        : scene_(scene), options_(options), result_(result), file_(file), folder_(folder),
          files_(files), releasable_(releasable) {}

    std::optional<ModelFileError> Map(TModel& model) {
        if (!scene_.mRootNode) return Fail("the scene has no nodes");
        ListNodes(scene_.mRootNode, -1, nodes_, 0);
        const double unit = SceneUnitInMetres(scene_);
        scaled_ = unit != 1;
        aiMatrix4x4::Scaling(aiVector3D(ai_real(unit)), unit_);
        if (auto error = ChooseAnimation()) return error;
        std::vector<aiMatrix4x4> world = WorldAt(nullptr, 0);
        for (size_t n = 0; n < nodes_.size(); ++n) {
            const aiNode* node = nodes_[n].Node;
            for (unsigned i = 0; i < node->mNumMeshes; ++i) {
                const unsigned index = node->mMeshes[i];
                if (index >= scene_.mNumMeshes || !scene_.mMeshes[index]) continue;
                sources_.push_back(
                    {int(n), scene_.mMeshes[index], index, SplitTransform(world[n]), {}});
                sources_.back().HasTexCoords = scene_.mMeshes[index]->mTextureCoords[0] != nullptr;
            }
        }
        if (auto error = FrameCount()) return error;
        for (size_t s = 0; s < sources_.size(); ++s) {
            if (auto error = AddMesh(sources_[s])) return error;
            ReleaseMapped(s);
        }
        if (meshes_.empty()) return Fail("the scene holds no triangles");
        // The poses the sampling makes, charged before it starts.
        if (!budget_.AddPoses(meshes_.size(), uint64_t(frameCount_)))
            return Fail(std::to_string(meshes_.size()) + " meshes over " +
                        std::to_string(frameCount_) + " frames make the model " +
                        budget_.Overrun());
        if (auto error = Pose()) return error;
        ChooseTexture();

        model.Clear();
        model.Meshes = std::move(meshes_);
        model.MeshCount = int32_t(model.Meshes.size());
        model.FrameCount = frameCount_;
        model.AnimLength = AnimLengthOf(frameCount_);
        model.AnimTime = 0;
        for (TMesh& mesh : model.Meshes) {
            mesh.Pos = mesh.Frames[0].Pos;
            mesh.Rot = mesh.Frames[0].Rot;
        }
        model.Loaded = true;
        return std::nullopt;
    }

  private:
    ModelFileError Fail(const std::string& reason) const {
        ModelFileError error;
        error.File = file_;
        error.Reason = reason;
        return error;
    }

    void Warn(const std::string& line) { result_.Warnings.push_back(line); }

    std::string Describe(const TSource& s) const {
        const aiNode* node = nodes_[s.NodeIndex].Node;
        std::string text = "mesh " + std::to_string(s.MeshIndex);
        if (s.Mesh->mName.length) text += " " + Quoted(s.Mesh->mName);
        if (node->mName.length) text += " (node " + Quoted(node->mName) + ")";
        return text;
    }

    std::optional<ModelFileError> ChooseAnimation() {
        if (scene_.mNumAnimations == 0) {
            if (!options_.Animation.empty())
                return Fail("no animation " + VisibleName(options_.Animation) +
                            ": the scene has none");
            return std::nullopt;
        }
        const std::string& wanted = options_.Animation;
        if (wanted.empty()) {
            animation_ = scene_.mAnimations[0];
        } else {
            for (unsigned i = 0; i < scene_.mNumAnimations && !animation_; ++i)
                if (scene_.mAnimations[i] && wanted == scene_.mAnimations[i]->mName.C_Str())
                    animation_ = scene_.mAnimations[i];
            const bool digits = std::all_of(wanted.begin(), wanted.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
            if (!animation_ && digits && wanted.size() < 10) {
                const unsigned long index = std::stoul(wanted);
                if (index < scene_.mNumAnimations) animation_ = scene_.mAnimations[index];
            }
            if (!animation_) {
                std::string names;
                for (unsigned i = 0; i < scene_.mNumAnimations && i < 10; ++i)
                    names += (i ? ", " : "") + std::to_string(i) + " " +
                             Quoted(scene_.mAnimations[i]->mName);
                if (scene_.mNumAnimations > 10) names += ", ...";
                return Fail("no animation " + VisibleName(wanted) + " (the scene has " +
                            std::to_string(scene_.mNumAnimations) + ": " + names + ")");
            }
        }
        if (!animation_) return std::nullopt;
        for (unsigned c = 0; c < animation_->mNumChannels; ++c) {
            const aiNodeAnim* channel = animation_->mChannels[c];
            if (channel) channels_.emplace(channel->mNodeName.C_Str(), channel);
        }
        return std::nullopt;
    }

    std::optional<ModelFileError> FrameCount() {
        frameCount_ = 1;
        if (!animation_) return std::nullopt;
        const double perSecond =
            animation_->mTicksPerSecond > 0 ? animation_->mTicksPerSecond : 25.0;
        ticksPerSecond_ = perSecond;
        startTicks_ = std::min(ClipStartTime(*animation_), LastKeyTime(*animation_));
        const double end = LastKeyTime(*animation_);
        const double seconds = (end - startTicks_) / perSecond;
        const double frames = EndsInHeldFrame(*animation_, perSecond, startTicks_, end)
                                  ? std::round(seconds * SceneFramesPerSecond)
                                  : std::floor(seconds * SceneFramesPerSecond + 1e-4) + 1;
        if (!std::isfinite(frames) || frames > double(MaxFrameCount))
            return Fail(
                "animation " + Quoted(animation_->mName) + " lasts " + std::to_string(seconds) +
                " s: " + FrameCountTooLargeReason(int64_t(std::min(frames, 1e18)), MaxFrameCount));
        frameCount_ = std::max(1, int32_t(frames));
        // The nodes on the way from the root to a mesh, and their keys.
        sampled_.assign(nodes_.size(), false);
        for (const TSource& source : sources_)
            for (int n = source.NodeIndex; n >= 0 && !sampled_[n]; n = nodes_[n].Parent)
                sampled_[n] = true;
        uint64_t steps = 0;
        for (size_t n = 0; n < nodes_.size(); ++n) {
            if (!sampled_[n]) continue;
            ++steps;
            const auto at = channels_.find(nodes_[n].Node->mName.C_Str());
            if (at != channels_.end())
                steps += uint64_t(at->second->mNumPositionKeys) + at->second->mNumRotationKeys +
                         at->second->mNumScalingKeys;
        }
        if (uint64_t(frameCount_) > MaxSampledFrameWork / std::max<uint64_t>(steps, 1))
            return Fail("animation " + Quoted(animation_->mName) + ": " +
                        std::to_string(frameCount_) + " frames of " + std::to_string(steps) +
                        " nodes and keys are more to sample than the import takes (at most " +
                        std::to_string(MaxSampledFrameWork) + " frames x (nodes + keys))");
        return std::nullopt;
    }

    // World transforms at animation time t (seconds), or at rest without an
    // animation: of every node, or once sampled_ is set only of those that
    // lead to a mesh (the others are left identity).
    std::vector<aiMatrix4x4> WorldAt(const aiAnimation* animation, double seconds) const {
        std::vector<aiMatrix4x4> world(nodes_.size());
        const double ticks = startTicks_ + seconds * ticksPerSecond_;
        for (size_t n = 0; n < nodes_.size(); ++n) {
            if (!sampled_.empty() && !sampled_[n]) continue;
            const aiNode* node = nodes_[n].Node;
            aiMatrix4x4 local = node->mTransformation;
            if (animation) {
                const auto at = channels_.find(node->mName.C_Str());
                if (at != channels_.end()) local = SampleChannel(*at->second, local, ticks);
            }
            if (nodes_[n].Parent < 0 && scaled_) local = unit_ * local;
            world[n] = nodes_[n].Parent < 0 ? local : world[nodes_[n].Parent] * local;
        }
        return world;
    }

    // The name a person gave a source mesh (its node's, the object an
    // artist sees in the outliner, else its mesh's own), or for one
    // without: the file's base name when the scene has
    // one mesh instance, else the node's number in the file ("node80" for
    // the library's "nodes[80]"), else "node" and the node's place depth
    // first.
    // what gets what the name came from, for info's listing.
    std::string SourceNameOf(const TSource& source, std::string& what) const {
        const aiMesh& m = *source.Mesh;
        const aiNode* node = nodes_[source.NodeIndex].Node;
        const std::string meshName(m.mName.C_Str()), nodeName(node->mName.C_Str());
        uint64_t number = 0;
        if (!nodeName.empty() && !IsGeneratedName(nodeName, number)) {
            what = "node " + VisibleName(nodeName);
            return nodeName;
        }
        if (!meshName.empty() && !IsGeneratedName(meshName, number)) {
            what = "mesh " + VisibleName(meshName);
            return meshName;
        }
        const std::string unnamed = nodeName.empty() ? meshName : nodeName;
        what = unnamed.empty() ? "unnamed" : VisibleName(unnamed) + " (unnamed)";
        if (sources_.size() == 1 && !file_.empty()) {
            std::string base = FileNameOf(file_);
            const size_t dot = base.find_last_of('.');
            if (dot != std::string::npos && dot > 0) base.resize(dot);
            if (!base.empty()) return base;
        }
        if (!nodeName.empty() && IsGeneratedName(nodeName, number) && number != NoNumber)
            return NodeNumberName(number);
        return NodeNumberName(uint64_t(source.NodeIndex));
    }

    // "node" and n, or "n" and n when that is too long for a mesh name.
    static std::string NodeNumberName(uint64_t n) {
        const std::string digits = std::to_string(n);
        return digits.size() + 4 <= size_t(MeshNameLength) ? "node" + digits : "n" + digits;
    }

    // source as a mesh name: printable ASCII (PrintableAsciiName), lower
    // case, cut to MeshNameLength, padded; a name taken already gets "_2", "_3", ... in
    // place of its last characters (the '_' keeps the number apart from a
    // number the name ends in: "node8_2" is no node 82).
    std::string UniqueName(const std::string& source) {
        std::string lower;
        const std::string_view text = source.empty() ? std::string_view("mesh") : source;
        for (char c : PrintableAsciiName(text).substr(0, MeshNameLength))
            lower += LowerAscii(c);
        std::string name = StoredMeshName(lower);
        const std::string base = TrimmedMeshName(name);
        if (taken_.count(GameMeshName(name))) {
            // Suffixes below nextSuffix_[base] are all taken already.
            int& n = nextSuffix_.try_emplace(base, 2).first->second;
            for (;; ++n) {
                std::string suffix(1, '_');
                suffix += std::to_string(n);
                name = StoredMeshName(
                    base.substr(0,
                                MeshNameLength - std::min<size_t>(suffix.size(), MeshNameLength)) +
                    suffix);
                if (!taken_.count(GameMeshName(name))) break;
            }
            ++n;
        }
        taken_.insert(GameMeshName(name));
        return name;
    }

    // Once source s is the last of its mesh's sources to be mapped, frees
    // that mesh's per-vertex arrays (of a releasable scene), so that the
    // model's arrays, made next, reuse their memory: a large import holds
    // the scene's vertices and the model's at once only a mesh at a time.
    // Only names, counts, faces and materials of a mesh are read after.
    void ReleaseMapped(size_t s) {
        if (!releasable_) return;
        const unsigned index = sources_[s].MeshIndex;
        for (size_t later = s + 1; later < sources_.size(); ++later)
            if (sources_[later].MeshIndex == index) return;
        aiMesh& mesh = *releasable_->mMeshes[index];
        auto release = [](aiVector3D*& array) {
            delete[] array;
            array = nullptr;
        };
        release(mesh.mVertices);
        release(mesh.mNormals);
        release(mesh.mTangents);
        release(mesh.mBitangents);
        for (aiVector3D*& set : mesh.mTextureCoords)
            release(set);
        for (aiColor4D*& set : mesh.mColors) {
            delete[] set;
            set = nullptr;
        }
    }

    std::optional<ModelFileError> AddMesh(TSource& source) {
        const aiMesh& m = *source.Mesh;
        std::string what;
        const std::string sourceName = SourceNameOf(source, what);
        if (m.mNumBones > 0) Warn(Describe(source) + ": skinned; kept at its rest shape");
        if (m.mNumAnimMeshes > 0)
            Warn(Describe(source) + ": has morph targets; kept at its rest shape");
        const aiVector3D* uvs = m.mTextureCoords[0];
        const TSplit& rest = source.Rest;
        unsigned dropped = 0;
        std::vector<uint32_t> stamp(m.mNumVertices, 0), slot(m.mNumVertices, 0);
        uint32_t chunk = 0;
        TMesh* out = nullptr;
        auto close = [&]() -> std::optional<ModelFileError> {
            if (!out) return std::nullopt;
            if (!budget_.Add(1, sizeof(TMesh)) || !budget_.Add(out->Vertices.size(), VertexCost) ||
                !budget_.Add(out->TexCoords.size(), TexCoordCost) ||
                !budget_.Add(out->Faces.size(), FaceCost))
                return Fail(Describe(source) + " makes the model " + budget_.Overrun());
            out->VertexCount = int32_t(out->Vertices.size());
            out->TexCoordCount = int32_t(out->TexCoords.size());
            out->FaceCount = int32_t(out->Faces.size());
            out = nullptr;
            return std::nullopt;
        };
        for (unsigned f = 0; f < m.mNumFaces; ++f) {
            const aiFace& face = m.mFaces[f];
            if (face.mNumIndices != 3) {
                ++dropped;
                continue;
            }
            bool valid = true;
            for (int k = 0; k < 3; ++k)
                valid = valid && face.mIndices[k] < m.mNumVertices;
            if (!valid) {
                ++dropped;
                continue;
            }
            if (out) {
                uint32_t added = 0;
                for (int k = 0; k < 3; ++k)
                    added += stamp[face.mIndices[k]] != chunk;
                if (out->Vertices.size() + added > MaxMeshVertices)
                    if (auto error = close()) return error;
            }
            if (!out) {
                ++chunk;
                meshes_.emplace_back();
                source.Outputs.push_back(meshes_.size() - 1);
                out = &meshes_.back();
                out->Name = UniqueName(sourceName);
                result_.MeshSources.push_back(what);
                if (!uvs) out->TexCoords.push_back(TTexCoord{0, 0});
            }
            uint16_t corner[3];
            for (int k = 0; k < 3; ++k) {
                const unsigned v = face.mIndices[k];
                if (stamp[v] != chunk) {
                    stamp[v] = chunk;
                    slot[v] = uint32_t(out->Vertices.size());
                    const aiVector3D& p = m.mVertices[v];
                    TVec3 baked{};
                    float* b = &baked.X;
                    for (int r = 0; r < 3; ++r)
                        b[r] = float(rest.K[r][0] * p.x + rest.K[r][1] * p.y + rest.K[r][2] * p.z);
                    if (!std::isfinite(baked.X) || !std::isfinite(baked.Y) ||
                        !std::isfinite(baked.Z))
                        return Fail(Describe(source) + ": vertex " + std::to_string(v) +
                                    " is not finite");
                    out->Vertices.push_back(baked);
                    if (uvs) {
                        const TTexCoord t{uvs[v].x, uvs[v].y};
                        if (!std::isfinite(t.U) || !std::isfinite(t.V))
                            return Fail(Describe(source) + ": texture coordinate " +
                                        std::to_string(v) + " is not finite");
                        out->TexCoords.push_back(t);
                    }
                }
                corner[k] = uint16_t(slot[v]);
            }
            // Counter-clockwise (p, q, r) in front is A = p, B = r, C = q; a
            // mirroring rest transform turns the triangle over once more.
            const TFace drawn = rest.Mirrored ? TFace{corner[0], corner[1], corner[2]}
                                              : TFace{corner[0], corner[2], corner[1]};
            out->Faces.push_back(drawn);
            out->TexFaces.push_back(uvs ? drawn : TFace{0, 0, 0});
        }
        if (auto error = close()) return error;
        if (dropped)
            Warn(Describe(source) + ": " + std::to_string(dropped) +
                 " points and lines left out (triangles only)");
        if (source.Outputs.empty()) Warn(Describe(source) + ": no triangles; left out");
        if (source.Outputs.size() > 1)
            Warn(Describe(source) + ": " + std::to_string(m.mNumVertices) +
                 " vertices, split into " + std::to_string(source.Outputs.size()) +
                 " meshes of at most " + std::to_string(MaxMeshVertices));
        for (size_t o : source.Outputs) {
            std::string name = meshes_[o].Name;
            while (!name.empty() && name.back() == ' ')
                name.pop_back();
            if (name != LowerCaseAscii(sourceName))
                Warn(Describe(source) + ": named " + VisibleName(meshes_[o].Name));
        }
        return std::nullopt;
    }

    std::optional<ModelFileError> Pose() {
        for (TSource& s : sources_)
            for (size_t o : s.Outputs)
                meshes_[o].Frames.resize(size_t(frameCount_));
        bool scaleWarned = false;
        for (int32_t k = 0; k < frameCount_; ++k) {
            const std::vector<aiMatrix4x4> world =
                WorldAt(animation_, double(k) / SceneFramesPerSecond);
            for (TSource& s : sources_) {
                const TSplit split = SplitTransform(world[s.NodeIndex]);
                const TMeshFrame pose = PoseOf(split);
                if (!Finite(pose))
                    return Fail(Describe(s) + ": the pose at frame " + std::to_string(k) +
                                " is not finite");
                if (!scaleWarned && !SameRest(split, s.Rest)) {
                    scaleWarned = true;
                    Warn(Describe(s) + ": the animation scales or shears it (first at frame " +
                         std::to_string(k) + "); the model keeps the rest scale");
                }
                for (size_t o : s.Outputs)
                    meshes_[o].Frames[size_t(k)] = pose;
            }
        }
        return std::nullopt;
    }

    // The texture path of material m (base colour first), or empty.
    static std::string TexturePathOf(const aiMaterial* material) {
        if (!material) return {};
        for (aiTextureType type : {aiTextureType_BASE_COLOR, aiTextureType_DIFFUSE}) {
            aiString path;
            if (material->GetTextureCount(type) > 0 &&
                material->GetTexture(type, 0, &path) == aiReturn_SUCCESS && path.length > 0)
                return path.C_Str();
        }
        return {};
    }

    // The base colour of a material (else its diffuse colour) as 8-bit RGB;
    // false when it has neither.
    static bool ColourOf(const aiMaterial* material, TColour& colour) {
        if (!material) return false;
        aiColor4D value;
        if (material->Get(AI_MATKEY_BASE_COLOR, value) != aiReturn_SUCCESS &&
            material->Get(AI_MATKEY_COLOR_DIFFUSE, value) != aiReturn_SUCCESS)
            return false;
        auto byte = [](float v) {
            return uint8_t(std::lround(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255));
        };
        colour = {byte(value.r), byte(value.g), byte(value.b)};
        return true;
    }

    std::string MaterialLabel(unsigned index) const {
        std::string label = "material " + std::to_string(index);
        if (index < scene_.mNumMaterials && scene_.mMaterials[index]) {
            const aiString name = scene_.mMaterials[index]->GetName();
            if (name.length) label += " " + Quoted(name);
        }
        return label;
    }

    // The image a material names, embedded or a file: with full, its
    // pixels (decoded; its bytes kept too); else its size from its header
    // (only the first bytes are read, and only the first few kept: enough to
    // tell a JPEG). False, with the reason in reason, when it cannot be found
    // or read, or its size is more than the decoder takes.
    bool ReadImage(const std::string& path, TImage& image, std::string& reason, bool full) {
        if (const aiTexture* embedded = scene_.GetEmbeddedTexture(path.c_str())) {
            image.Source = "embedded texture " + VisibleName(path);
            if (embedded->mHeight == 0) {
                if (embedded->pcData)
                    image.Bytes.assign(reinterpret_cast<const char*>(embedded->pcData),
                                       embedded->mWidth);
                image.FileSize = image.Bytes.size();
                return Measured(image, reason, full);
            }
            if (!embedded->pcData) {
                reason = "no texels";
                return false;
            }
            if (!DecodableSize(embedded->mWidth, embedded->mHeight, reason)) return false;
            image.Width = int(embedded->mWidth);
            image.Height = int(embedded->mHeight);
            image.Raw = true;
            if (!full) return true;
            const uint64_t pixels = uint64_t(embedded->mWidth) * embedded->mHeight;
            image.Pixels.Width = image.Width;
            image.Pixels.Height = image.Height;
            image.Pixels.Rgb.resize(pixels * 3);
            for (uint64_t i = 0; i < pixels; ++i) {
                image.Pixels.Rgb[3 * i] = embedded->pcData[i].r;
                image.Pixels.Rgb[3 * i + 1] = embedded->pcData[i].g;
                image.Pixels.Rgb[3 * i + 2] = embedded->pcData[i].b;
            }
            return true;
        }
        const size_t refusedBefore = result_.Refused.size();
        std::vector<std::string> lookedFor;
        const std::string found = FindTextureFile(files_, folder_, path, lookedFor);
        if (found.empty()) {
            if (result_.Refused.size() > refusedBefore) {
                reason = "was not read";
            } else if (folder_.empty()) {
                reason = "is a file of its own, not read from memory";
            } else {
                reason = "not found: looked for";
                for (size_t i = 0; i < lookedFor.size(); ++i)
                    reason += (i == 0                      ? " "
                               : i + 1 == lookedFor.size() ? " and "
                                                           : ", ") +
                              VisibleName(lookedFor[i]);
                reason += " in any letter case (the scene " + file_ + ")";
            }
            return false;
        }
        // The header alone is read first when that is all that is asked for; the whole
        // file only when the header lies further in (a JPEG's metadata before its frame).
        const uint64_t headerBytes = full ? UINT64_MAX : TextureHeaderBytes;
        if (!files_.ReadWhole(found, MaxSceneTextureBytes, image.Bytes, reason, headerBytes,
                              &image.FileSize))
            return false;
        image.Source = found;
        if (full) return Measured(image, reason, true);
        if (!Measured(image, reason, false) && image.Bytes.size() < image.FileSize &&
            files_.ReadWhole(found, MaxSceneTextureBytes, image.Bytes, reason)) {
            reason.clear();
            return Measured(image, reason, false);
        }
        return reason.empty();
    }

    // image's size from its pixels, decoded here (full: a JPEG by the
    // readers' own decoder, so that one kept as it is is one they read), or
    // from its header; a header the header reader does not take is decoded
    // in full to tell (but for TextureHeaderOnly, which decodes nothing).
    bool Measured(TImage& image, std::string& reason, bool full) const {
        if (!full) {
            if (TextureHeader(image.Bytes, image.Width, image.Height, reason) ||
                options_.TextureHeaderOnly || !IsJpeg(image.Bytes))
                return ShortenedTo(image, reason.empty());
            reason.clear();
        }
        if (!DecodedImage(image, image.Pixels, reason)) return false;
        image.Width = image.Pixels.Width;
        image.Height = image.Pixels.Height;
        return full || ShortenedTo(image, true);
    }

    // Keeps of a header read only what tells a JPEG; returns ok.
    static bool ShortenedTo(TImage& image, bool ok) {
        image.Bytes.resize(std::min<size_t>(image.Bytes.size(), 3));
        image.Bytes.shrink_to_fit();
        image.Pixels = {};
        return ok;
    }

    // The largest side of the texture written.
    int TextureMaxSide() const {
        return options_.TextureMaxSide > 0 ? std::min(options_.TextureMaxSide, MaxSceneTextureSide)
                                           : MaxSceneTextureSide;
    }

    // What each source mesh is drawn with, and the images and colours of
    // the model's texture; then the texture itself: one image as it is, or
    // several images and colours packed into an atlas.
    void ChooseTexture() {
        struct TLook {
            int Image = -1;  // index in images
            int Colour = -1; // index in colours, for a material without an image
        };
        std::vector<TLook> looks(sources_.size());
        std::vector<std::string> imagePaths;
        std::vector<unsigned> imageMaterials; // the first material naming each
        std::vector<TColour> colours;
        std::vector<TImage> images;
        std::set<std::string> triedPaths;
        // Materials by index: the image's place, -2 not seen yet, -1 none.
        std::vector<int> imageOfMaterial(scene_.mNumMaterials, -2);
        for (size_t i = 0; i < sources_.size(); ++i) {
            const TSource& s = sources_[i];
            const unsigned index = s.Mesh->mMaterialIndex;
            if (s.Outputs.empty() || index >= scene_.mNumMaterials) continue;
            if (imageOfMaterial[index] == -2) {
                imageOfMaterial[index] = -1;
                const std::string path = TexturePathOf(scene_.mMaterials[index]);
                if (!path.empty()) {
                    const auto at = std::find(imagePaths.begin(), imagePaths.end(), path);
                    if (at != imagePaths.end()) {
                        imageOfMaterial[index] = int(at - imagePaths.begin());
                    } else if (triedPaths.insert(path).second) {
                        // (One tried before and not in imagePaths failed, and was warned of.)
                        TImage image;
                        std::string reason;
                        if (ReadImage(path, image, reason, false)) {
                            imageOfMaterial[index] = int(images.size());
                            imagePaths.push_back(path);
                            imageMaterials.push_back(index);
                            images.push_back(std::move(image));
                        } else {
                            Warn("texture " + VisibleName(path) + " (" + MaterialLabel(index) +
                                 "): " + reason + "; its meshes are drawn without it");
                        }
                    }
                }
            }
            looks[i].Image = imageOfMaterial[index];
            TColour colour;
            if (looks[i].Image < 0 && ColourOf(scene_.mMaterials[index], colour)) {
                const auto at = std::find(colours.begin(), colours.end(), colour);
                looks[i].Colour = int(at - colours.begin());
                if (at == colours.end()) colours.push_back(colour);
            }
        }
        if (images.empty() && colours.size() < 2) return; // drawn untextured, as they are

        // Which meshes' coordinates repeat their image (reach outside 0..1).
        std::vector<bool> tiles(sources_.size(), false);
        std::vector<std::string> range(sources_.size());
        for (size_t i = 0; i < sources_.size(); ++i) {
            if (looks[i].Image < 0 || !sources_[i].HasTexCoords) continue;
            float lowU = INFINITY, highU = -INFINITY, lowV = INFINITY, highV = -INFINITY;
            for (size_t o : sources_[i].Outputs)
                for (const TTexCoord& t : meshes_[o].TexCoords) {
                    lowU = std::min(lowU, t.U), highU = std::max(highU, t.U);
                    lowV = std::min(lowV, t.V), highV = std::max(highV, t.V);
                }
            constexpr float Slack = 1e-3f;
            tiles[i] = lowU < -Slack || lowV < -Slack || highU > 1 + Slack || highV > 1 + Slack;
            if (tiles[i])
                range[i] = "u " + NumberText(lowU) + " to " + NumberText(highU) + ", v " +
                           NumberText(lowV) + " to " + NumberText(highV);
        }

        bool coloured = false; // whether a mesh with a colour would get a swatch
        for (const TLook& look : looks)
            coloured = coloured || look.Colour >= 0;
        int tiledOne = -1; // a mesh that repeats the scene's one image
        for (size_t i = 0; i < sources_.size() && images.size() == 1; ++i)
            if (tiles[i] && tiledOne < 0) tiledOne = int(i);
        if (images.size() == 1 && (!coloured || tiledOne >= 0)) {
            // One image: the model's texture as it is, its coordinates kept.
            for (size_t i = 0; i < sources_.size(); ++i) {
                if (sources_[i].Outputs.empty() || looks[i].Image == 0) continue;
                if (looks[i].Colour >= 0 && tiledOne >= 0)
                    Warn(Describe(sources_[i]) + ": " +
                         MaterialLabel(sources_[i].Mesh->mMaterialIndex) +
                         " has a colour and no image; not packed with the image " +
                         VisibleName(images[0].Source) + ", which " + Describe(sources_[tiledOne]) +
                         " repeats (" + range[tiledOne] +
                         "): the model's texture is that image alone");
                else
                    Warn(Describe(sources_[i]) + ": " +
                         MaterialLabel(sources_[i].Mesh->mMaterialIndex) +
                         " has no image (the model's texture is " +
                         MaterialLabel(imageMaterials[0]) + "'s)");
            }
            OneImage(imagePaths[0], std::move(images[0]));
            return;
        }

        // Several images, or images and colours: one atlas.
        for (size_t i = 0; i < sources_.size(); ++i)
            if (tiles[i])
                Warn(Describe(sources_[i]) + ": its texture coordinates repeat the image " +
                     VisibleName(images[size_t(looks[i].Image)].Source) + " (" + range[i] +
                     "), which is packed with other images into one texture and cannot "
                     "repeat there: they are clamped to its edges");
        for (size_t i = 0; i < sources_.size(); ++i)
            if (!sources_[i].Outputs.empty() && looks[i].Image < 0 && looks[i].Colour < 0)
                Warn(Describe(sources_[i]) + ": " +
                     MaterialLabel(sources_[i].Mesh->mMaterialIndex) +
                     " has no image and no colour; it keeps its texture coordinates");
        std::vector<TAtlasCell> cells;
        for (const TImage& image : images)
            cells.push_back({image.Width, image.Height});
        for (size_t c = 0; c < colours.size(); ++c)
            cells.push_back({AtlasSwatchSide, AtlasSwatchSide, true});
        int width = 0, height = 0, halvings = 0;
        if (!PackAtlas(cells, TextureMaxSide(), width, height, halvings)) {
            Warn("the " + std::to_string(images.size()) + " images and " +
                 std::to_string(colours.size()) + " colours do not fit one texture of at most " +
                 std::to_string(TextureMaxSide()) + " pixels a side; the model has none");
            return;
        }
        if (halvings > 0)
            Warn("the images are packed at 1/" + std::to_string(1 << halvings) +
                 " of their size to fit one texture of at most " +
                 std::to_string(TextureMaxSide()) + " pixels a side");
        // Each mesh's coordinates into its image's rectangle, or its swatch's middle.
        for (size_t i = 0; i < sources_.size(); ++i) {
            const TLook look = looks[i];
            if (look.Image < 0 && look.Colour < 0) continue;
            const TAtlasCell& cell =
                cells[look.Image >= 0 ? size_t(look.Image) : images.size() + size_t(look.Colour)];
            for (size_t o : sources_[i].Outputs)
                for (TTexCoord& t : meshes_[o].TexCoords)
                    t = look.Image >= 0 ? AtlasCoordinate(cell, width, height, t)
                                        : AtlasCoordinate(cell, width, height, {0.5f, 0.5f});
        }
        result_.TextureSource = "atlas of " + std::to_string(images.size()) + " image" +
                                (images.size() == 1 ? "" : "s") + " and " +
                                std::to_string(colours.size()) + " colour" +
                                (colours.size() == 1 ? "" : "s");
        result_.TextureWidth = width;
        result_.TextureHeight = height;
        result_.TextureCopied = false;
        if (options_.TextureHeaderOnly) return;

        // One image at a time read in full, made its cell's size and copied in.
        TRgbImage atlas;
        atlas.Width = width, atlas.Height = height;
        atlas.Rgb.assign(size_t(width) * height * 3, 128);
        for (size_t k = 0; k < images.size(); ++k) {
            TImage image;
            std::string reason;
            if (!ReadImage(imagePaths[k], image, reason, true)) {
                Warn("texture " + VisibleName(images[k].Source) + ": " + reason +
                     "; the model has none");
                ClearTexture();
                return;
            }
            PutInCell(atlas, cells[k], image.Pixels);
        }
        for (size_t c = 0; c < colours.size(); ++c) {
            TRgbImage swatch;
            swatch.Width = swatch.Height = AtlasSwatchSide;
            for (int p = 0; p < AtlasSwatchSide * AtlasSwatchSide; ++p)
                swatch.Rgb.insert(swatch.Rgb.end(), colours[c].begin(), colours[c].end());
            PutInCell(atlas, cells[images.size() + c], swatch);
        }
        std::string reason;
        result_.TextureJpeg = EncodeJpeg(atlas.Rgb.data(), width, height, reason);
        if (result_.TextureJpeg.empty()) {
            Warn("texture atlas: " + reason + "; the model has none");
            ClearTexture();
        }
    }

    void ClearTexture() {
        result_.TextureJpeg.clear();
        result_.TextureSource.clear();
        result_.TextureWidth = result_.TextureHeight = 0;
        result_.TextureCopied = false;
        result_.TextureFileBytes = 0;
    }

    // The model's texture is image: a JPEG's bytes unchanged, anything else
    // made a JPEG; made smaller when a side is more than TextureMaxSide.
    void OneImage(const std::string& path, TImage image) {
        const int maxSide = TextureMaxSide();
        const bool shrink = image.Width > maxSide || image.Height > maxSide;
        int width = image.Width, height = image.Height;
        if (shrink) {
            const double scale = double(maxSide) / std::max(image.Width, image.Height);
            width = std::max(1, int(std::lround(image.Width * scale)));
            height = std::max(1, int(std::lround(image.Height * scale)));
            width = std::min(width, maxSide), height = std::min(height, maxSide);
            Warn("texture " + VisibleName(image.Source) + ": " + std::to_string(image.Width) +
                 " x " + std::to_string(image.Height) + " pixels made " + std::to_string(width) +
                 " x " + std::to_string(height) + " (at most " + std::to_string(maxSide) +
                 " a side)");
        }
        if (options_.TextureHeaderOnly) {
            result_.TextureSource = image.Source;
            result_.TextureCopied = !shrink && !image.Raw && IsJpeg(image.Bytes);
            result_.TextureWidth = width;
            result_.TextureHeight = height;
            if (result_.TextureCopied) result_.TextureFileBytes = image.FileSize;
            return;
        }
        std::string reason, jpeg;
        image = {};
        if (!ReadImage(path, image, reason, true)) {
            Warn("texture " + VisibleName(path) + ": " + reason + "; the model has none");
            return;
        }
        const bool copied = !shrink && !image.Raw && IsJpeg(image.Bytes);
        if (copied) {
            jpeg = std::move(image.Bytes);
        } else {
            const TRgbImage rgb = shrink ? Resampled(image.Pixels, width, height) : image.Pixels;
            jpeg = EncodeJpeg(rgb.Rgb.data(), rgb.Width, rgb.Height, reason);
        }
        if (jpeg.empty()) {
            Warn("texture " + VisibleName(image.Source) + ": " + reason + "; the model has none");
            return;
        }
        TextureHeader(jpeg, result_.TextureWidth, result_.TextureHeight, reason);
        if (copied) result_.TextureFileBytes = jpeg.size();
        result_.TextureJpeg = std::move(jpeg);
        result_.TextureSource = image.Source;
        result_.TextureCopied = copied;
    }

    const aiScene& scene_;
    const SceneImportOptions& options_;
    SceneImportResult& result_;
    const std::string file_, folder_;
    TSceneFiles& files_;
    aiScene* releasable_;
    std::vector<TNodeEntry> nodes_;
    std::vector<TSource> sources_;
    std::vector<TMesh> meshes_;
    std::set<std::string> taken_;
    std::map<std::string, int> nextSuffix_; // by base name: the next suffix to try
    std::vector<bool> sampled_;             // by node: whether a mesh's pose depends on it
    const aiAnimation* animation_ = nullptr;
    std::unordered_map<std::string, const aiNodeAnim*> channels_;
    double ticksPerSecond_ = 25.0;
    double startTicks_ = 0; // the clip's start (ClipStartTime)
    aiMatrix4x4 unit_;      // the file's unit in metres, as a scale of the root
    bool scaled_ = false;   // (when it is not 1)
    int32_t frameCount_ = 1;
    ModelBudget budget_;
};

// The warning for a scene of meshes the library marks incomplete: what it
// found missing, as far as the scene shows it.
std::string IncompleteScene(const aiScene& scene) {
    std::vector<std::string> missing;
    unsigned faceless = 0, skeleton = 0;
    for (unsigned m = 0; m < scene.mNumMeshes; ++m) {
        if (!scene.mMeshes[m]) continue;
        faceless += scene.mMeshes[m]->mNumFaces == 0;
        // The library's stand-in for a scene of bones only (its skeleton
        // mesh builder's, of the material it names so).
        const unsigned material = scene.mMeshes[m]->mMaterialIndex;
        skeleton +=
            material < scene.mNumMaterials && scene.mMaterials[material] &&
            std::string_view(scene.mMaterials[material]->GetName().C_Str()) == "SkeletonMaterial";
    }
    if (skeleton) missing.push_back("no meshes but the one it made of the skeleton's bones");
    if (faceless) missing.push_back(std::to_string(faceless) + " meshes without faces");
    if (scene.mNumMaterials == 0) missing.push_back("no materials");
    if (!scene.mRootNode) missing.push_back("no nodes");
    std::string text = "the scene library marks the scene incomplete";
    for (size_t i = 0; i < missing.size(); ++i)
        text += (i ? ", " : ": it found ") + missing[i];
    if (missing.empty()) text += " without saying what is missing";
    return text + "; what it holds is read";
}

// releasable: scene itself when it is ours to change (its meshes' vertex
// arrays are freed as they are mapped), else nullptr.
std::optional<ModelFileError> MapScene(TModel& model, Assimp::Importer& importer,
                                       const aiScene* scene, const SceneImportOptions& options,
                                       SceneImportResult& result, const std::string& file,
                                       const std::string& folder, TSceneFiles& files,
                                       aiScene* releasable = nullptr) {
    model.Clear();
    auto fail = [&](const std::string& reason) {
        model.Clear();
        ModelFileError error;
        error.File = file;
        error.Reason = reason;
        return error;
    };
    if (!scene) {
        const char* why = importer.GetErrorString();
        // The library's reason quotes the file's own text (a URI, a name):
        // shown escaped, as names are.
        return fail(std::string("not a scene the importer reads: ") +
                    (why && *why ? VisibleText(why) : "no reason given"));
    }
    // What an incomplete scene holds is read; one of no meshes fails below
    // as holding no triangles.
    if ((scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) && scene->mNumMeshes > 0)
        result.Warnings.push_back(IncompleteScene(*scene));
    try {
        TSceneMapper mapper(*scene, options, result, file, folder, files, releasable);
        if (std::optional<ModelFileError> error = mapper.Map(model)) {
            model.Clear();
            return error;
        }
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::length_error& e) {
        return fail(e.what());
    }
    return std::nullopt;
}

// ---- the glTF node graph, checked before the library expands it

// Reads just enough JSON to list every node's children: the top-level
// "nodes" array of objects and, in each, its "children" array of indices.
// Everything else is skipped without recursion, so any nesting is cheap.
class TGltfNodeScanner {
  public:
    explicit TGltfNodeScanner(std::string_view text) : text_(text) {}

    // False when the text is not a JSON object (then it is left to the
    // library, which says what is wrong).
    bool Scan(std::vector<std::vector<uint64_t>>& children) {
        Space();
        if (!Take('{')) return false;
        while (true) {
            Space();
            if (Take('}')) return true;
            std::string key;
            if (!String(key)) return false;
            Space();
            if (!Take(':')) return false;
            Space();
            if (key == "nodes" && !seenNodes_ && Peek() == '[') {
                seenNodes_ = true;
                if (!Nodes(children)) return false;
            } else if (!Skip()) {
                return false;
            }
            Space();
            if (Take(',')) continue;
            if (Take('}')) return true;
            return false;
        }
    }

  private:
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool Take(char c) {
        if (Peek() != c) return false;
        ++at_;
        return true;
    }
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // A string; ASCII escapes decoded (enough to compare keys), others kept.
    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            const char e = text_[at_++];
            if (e == 'u') {
                if (at_ + 4 > text_.size()) return false;
                unsigned value = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = text_[at_++];
                    value = value * 16 + unsigned(h >= '0' && h <= '9'   ? h - '0'
                                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                                         : 0);
                }
                out += value < 0x80 ? char(value) : '?';
            } else {
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            }
        }
        return false;
    }
    // Any value, nested arrays and objects counted rather than recursed into.
    bool Skip() {
        size_t depth = 0;
        do {
            Space();
            const char c = Peek();
            if (c == '"') {
                std::string ignored;
                if (!String(ignored)) return false;
            } else if (c == '[' || c == '{') {
                ++depth;
                ++at_;
            } else if (c == ']' || c == '}') {
                if (depth == 0) return false;
                --depth;
                ++at_;
            } else if (c == ',' || c == ':') {
                if (depth == 0) return false;
                ++at_;
            } else if (c == '\0') {
                return false;
            } else {
                while (at_ < text_.size() && std::strchr(" \t\r\n,:]}", text_[at_]) == nullptr)
                    ++at_;
            }
        } while (depth > 0);
        return true;
    }
    bool Nodes(std::vector<std::vector<uint64_t>>& children) {
        Take('[');
        Space();
        if (Take(']')) return true;
        while (true) {
            Space();
            children.emplace_back();
            if (Peek() == '{') {
                if (!Node(children.back())) return false;
            } else if (!Skip()) {
                return false;
            }
            Space();
            if (Take(',')) continue;
            return Take(']');
        }
    }
    bool Node(std::vector<uint64_t>& out) {
        Take('{');
        bool seen = false;
        while (true) {
            Space();
            if (Take('}')) return true;
            std::string key;
            if (!String(key)) return false;
            Space();
            if (!Take(':')) return false;
            Space();
            if (key == "children" && !seen && Peek() == '[') {
                seen = true;
                ++at_;
                while (true) {
                    Space();
                    if (Take(']')) break;
                    const size_t start = at_;
                    if (!Skip()) return false;
                    const std::string_view number = text_.substr(start, at_ - start);
                    uint64_t index = 0;
                    const auto [end, error] =
                        std::from_chars(number.data(), number.data() + number.size(), index);
                    if (error == std::errc() && end == number.data() + number.size())
                        out.push_back(index);
                    Space();
                    if (!Take(',') && Peek() != ']') return false;
                }
            } else if (!Skip()) {
                return false;
            }
            Space();
            if (Take(',')) continue;
            return Take('}');
        }
    }

    std::string_view text_;
    size_t at_ = 0;
    bool seenNodes_ = false;
};

// The JSON of a glTF file (the text itself, or a binary glTF's first
// chunk); empty when bytes are neither.
std::string_view GltfJson(std::string_view bytes) {
    if (bytes.size() >= 20 && bytes.substr(0, 4) == "glTF") {
        uint32_t length = 0, type = 0;
        std::memcpy(&length, bytes.data() + 12, 4);
        std::memcpy(&type, bytes.data() + 16, 4);
        if (type != 0x4E4F534A || length > bytes.size() - 20) return {}; // "JSON"
        return bytes.substr(20, length);
    }
    size_t first = 0;
    while (first < bytes.size() && std::strchr(" \t\r\n", bytes[first]) && bytes[first] != '\0')
        ++first;
    if (first < bytes.size() && bytes[first] == '{') return bytes;
    return {};
}

// Why the library must not be given this glTF: a node with several parents
// (which it would copy once per path: 40 such nodes are 2^40 copies), a node
// that is its own ancestor, or a hierarchy deeper than MaxSceneDepth.
// Nothing for a sound one, and for anything that is no glTF.
std::optional<std::string> GltfGraphProblem(std::string_view bytes) {
    const std::string_view json = GltfJson(bytes);
    if (json.empty()) return std::nullopt;
    std::vector<std::vector<uint64_t>> children;
    if (!TGltfNodeScanner(json).Scan(children)) return std::nullopt;
    const size_t count = children.size();
    std::vector<int64_t> parent(count, -1);
    for (size_t n = 0; n < count; ++n)
        for (uint64_t c : children[n]) {
            if (c >= count) continue; // the library reports it
            if (parent[c] >= 0)
                return "glTF node " + std::to_string(c) + " is a child of node " +
                       std::to_string(parent[c]) + " and again of node " + std::to_string(n) +
                       " (a node has at most one parent)";
            parent[c] = int64_t(n);
        }
    // Depth of every node, each walked once: -1 not yet, -2 on this walk.
    std::vector<int64_t> depth(count, -1);
    std::vector<size_t> walk;
    for (size_t n = 0; n < count; ++n) {
        walk.clear();
        int64_t up = int64_t(n);
        while (up >= 0 && depth[up] == -1) {
            depth[up] = -2;
            walk.push_back(size_t(up));
            up = parent[up];
        }
        if (up >= 0 && depth[up] == -2)
            return "glTF node " + std::to_string(up) + " is its own ancestor";
        int64_t d = up < 0 ? 0 : depth[up] + 1;
        for (size_t k = walk.size(); k-- > 0;)
            depth[walk[k]] = d++;
        if (d - 1 > MaxSceneDepth)
            return "the node hierarchy is deeper than " + std::to_string(MaxSceneDepth) + " levels";
    }
    return std::nullopt;
}

// ---- running the library

// Stack of the thread the library runs on: its parsers, its checks and its
// scene's destructor recurse once or more per level of the node hierarchy,
// and a scene MaxSceneDepth deep must not reach the end of it. (Reserved
// address space; only what is used takes memory.)
constexpr size_t ImportStackBytes = size_t{512} << 20;

// Runs work to its end on a thread with ImportStackBytes of stack, or on the
// calling thread when no such thread can be made (a small address-space
// limit, say).
void OnLargeStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        auto run = [](void* argument) -> void* {
            (*static_cast<const std::function<void()>*>(argument))();
            return nullptr;
        };
        started = pthread_attr_setstacksize(&attributes, ImportStackBytes) == 0 &&
                  pthread_create(&thread, &attributes, run,
                                 const_cast<std::function<void()>*>(&work)) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (started)
        pthread_join(thread, nullptr);
    else
        work();
}

std::string LowerExtension(const std::string& path) {
    const std::string name = FileNameOf(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return {};
    return LowerCaseAscii(name.substr(dot));
}

ModelFileError SceneError(const std::string& file, const std::string& reason) {
    ModelFileError error;
    error.File = file;
    error.Reason = reason;
    return error;
}

// ---- the roads: which reader reads a scene, and who joins its vertices

// A format whose scenes are read by GltfSceneReader rather than the library
// (extension or hint in lower case, with or without the dot).
bool ReadDirectly(std::string format) {
    if (!format.empty() && format[0] == '.') format.erase(0, 1);
    return format == "gltf" || format == "glb";
}

// Formats the library reads already indexed (or one vertex per corner) whose
// vertices are joined by SceneVertexJoin instead of the library's general
// step; every other format keeps the library's.
bool JoinedByBits(std::string format) {
    if (!format.empty() && format[0] == '.') format.erase(0, 1);
    return format == "obj" || format == "dae" || format == "ply" || format == "fbx";
}

// Buffers a directly read glTF names, read through files: the URI as
// written, as a name in the scene's folder (as given for a scene in memory),
// as the library opens them (not percent-decoded).
GltfFileReader GltfBuffersThrough(TSceneFiles& files, const std::string& folder) {
    return [&files, folder](const std::string& uri, uint64_t wanted, std::string& bytes,
                            std::string& reason) {
        const std::string path = folder.empty() ? uri : PathInFolder(folder, uri);
        if (files.Admit(path).empty()) {
            reason = "not found or not read";
            return false;
        }
        return files.ReadWhole(path, UINT64_MAX, bytes, reason, wanted);
    };
}

// What the graph check and the glTF reader are given of a glTF file: a text
// glTF whole, of a binary one its header, JSON chunk and the BIN chunk's
// header (the rest is read as needed); nothing when it cannot be read.
void ReadGltfHead(Assimp::IOStream& stream, std::string& bytes) {
    size_t wanted = stream.FileSize();
    char header[20];
    if (wanted >= 20 && stream.Read(header, 20, 1) == 1 && std::memcmp(header, "glTF", 4) == 0) {
        uint32_t length = 0;
        std::memcpy(&length, header + 12, 4);
        wanted = std::min<uint64_t>(wanted, 20 + ((uint64_t(length) + 3) & ~uint64_t(3)) + 8);
    }
    bytes.resize(wanted);
    stream.Seek(0, aiOrigin_SET);
    if (wanted > 0 && stream.Read(bytes.data(), wanted, 1) != 1) bytes.clear();
}

// ---- the OBJ road: our own reader, the library where it declines

// An OBJ for ObjSceneReader: its name as the library is given it (a file's
// path, or the library's name for data in memory) and its bytes.
struct TObjSource {
    std::string Path;
    uint64_t Size = 0;
    ObjRangeReader Read;
    // For data in memory: the bytes the library's memory file system gives
    // for any name starting with its magic name (an OBJ's fallback material
    // library "<magic>.mtl" among them: the OBJ's own text).
    bool InMemory = false;
    std::string_view Memory;
};

// Formats ObjSceneReader reads (extension or hint in lower case, with or
// without the dot).
bool ReadsObjDirectly(std::string format) {
    if (!format.empty() && format[0] == '.') format.erase(0, 1);
    return format == "obj";
}

// Reads an OBJ with ObjSceneReader, its material libraries through files as
// the library's file system opens them. Returns the scene; null with
// failure unset when the reader leaves the file to the library, or with
// failure set when the file cannot be read.
std::unique_ptr<aiScene> ReadObjOurselves(const TObjSource& source, TSceneFiles& files,
                                          const std::string& file,
                                          std::optional<ModelFileError>& failure) {
    const auto magic = [&](const std::string& name) {
        return source.InMemory &&
               name.compare(0, AI_MEMORYIO_MAGIC_FILENAME_LENGTH, AI_MEMORYIO_MAGIC_FILENAME) == 0;
    };
    ObjSceneFiles through;
    through.Exists = [&](const std::string& name) {
        return magic(name) || files.Exists(name.c_str());
    };
    through.Read = [&](const std::string& name, std::string& bytes) -> int {
        if (magic(name)) {
            bytes.assign(source.Memory);
            return 1;
        }
        std::unique_ptr<Assimp::IOStream> stream(files.Open(name.c_str(), "rb"));
        if (!stream) return 0;
        if (stream->FileSize() > ModelBudgetBytes) return -1;
        bytes.resize(stream->FileSize());
        return bytes.empty() || stream->Read(bytes.data(), 1, bytes.size()) == bytes.size() ? 1
                                                                                            : -1;
    };
    ObjReadOutcome outcome = ReadObjScene(source.Path, source.Size, source.Read, through);
    if (outcome.Status == ObjReadStatus::Failed) {
        failure =
            SceneError(outcome.File.empty() ? file : outcome.File, VisibleText(outcome.Reason));
        failure->Line = int64_t(outcome.Line);
    }
    return std::move(outcome.Scene);
}

// The import shared by a file and a scene in memory: graph check, reader
// (GltfSceneReader for glTF, head all of it or, with readRange, a binary
// glTF's beginning; else the library through read), joining, mapping, all on
// the large stack.
std::optional<ModelFileError>
Import(TModel& model, std::string_view head, const SceneImportOptions& options,
       SceneImportResult& result, const std::string& file, const std::string& folder,
       TSceneFiles* files, const std::string& givenFormat,
       const std::function<const aiScene*(Assimp::Importer&, unsigned)>& read,
       uint64_t fileSize = 0, const GltfRangeReader& readRange = {},
       const TObjSource* obj = nullptr) {
    std::optional<ModelFileError> outcome;
    // (The library alone: as if no format were read or joined by us.)
    const std::string format = options.Reader == SceneReader::Library ? "" : givenFormat;
    OnLargeStack([&] {
        std::unique_ptr<aiScene> own; // a scene of ours, freed on this stack
        GltfScene gltfOwn;            // the glTF reader's, freed as it says
        try {
            Assimp::Importer importer;
            importer.SetIOHandler(files); // the importer owns it
            // Collada nodes by the names a person gave them, not by their ids.
            importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_USE_COLLADA_NAMES, true);
            if (std::optional<std::string> problem = GltfGraphProblem(head)) {
                model.Clear();
                outcome = SceneError(file, *problem);
                return;
            }
            const aiScene* scene = nullptr;
            bool direct = false;
            // A glTF 2.0 our reader leaves to the library: joined as ours are.
            bool joinedByBits = JoinedByBits(format);
            std::string declined; // why our reader left it
            if (ReadDirectly(format)) {
                GltfReadOutcome gltf =
                    ReadGltfScene(head, GltfBuffersThrough(*files, folder), fileSize, readRange);
                if (gltf.Status == GltfReadStatus::Failed) {
                    model.Clear();
                    outcome = SceneError(file, "not a scene the importer reads: " +
                                                   VisibleText(gltf.Reason));
                    return;
                }
                if (gltf.Status == GltfReadStatus::NotRead) {
                    joinedByBits = true;
                    declined = gltf.Reason;
                }
                gltfOwn = std::move(gltf.Scene);
                scene = gltfOwn.get();
                direct = scene != nullptr;
            }
            if (!direct && obj && ReadsObjDirectly(format)) {
                std::optional<ModelFileError> failure;
                own = ReadObjOurselves(*obj, *files, file, failure);
                if (failure) {
                    model.Clear();
                    outcome = failure;
                    return;
                }
                scene = own.get();
                direct = scene != nullptr;
            }
            if (!direct) {
                scene = read(importer,
                             joinedByBits ? ImportSteps & ~unsigned(aiProcess_JoinIdenticalVertices)
                                          : ImportSteps);
                if (scene && joinedByBits) {
                    own.reset(importer.GetOrphanedScene());
                    scene = own.get();
                }
            }
            // A scene of ours is joined here (on as many threads as the glTF
            // reader may use), and its vertices freed as they are mapped.
            aiScene* ours = gltfOwn ? gltfOwn.get() : own.get();
            if (ours) JoinSceneVertices(*ours, GltfReadThreads);
            outcome = MapScene(model, importer, scene, options, result, file, folder, *files, ours);
            if (outcome && !scene && !declined.empty())
                outcome->Reason +=
                    " (" + VisibleText(declined) + ", which our glTF reader leaves to the library)";
            // Units, axes and place last, on the model as mapped (ModelPlacement.h).
            if (!outcome) {
                outcome = PlaceModel(model, options.Placement, file);
                if (outcome) model.Clear();
            }
        } catch (const std::bad_alloc&) {
            model.Clear();
            outcome = SceneError(file, "out of memory");
        } catch (const std::exception& e) {
            model.Clear();
            outcome = SceneError(file, "the importer failed: " + VisibleText(e.what()));
        }
    });
    return outcome;
}

} // namespace

bool IsSceneFile(const std::string& path) {
    const std::string extension = LowerExtension(path);
    if (extension == ".oxm") return false;
    if (DetectModelFormat(path) == ModelFormat::Binary) return false;
    if (extension.empty()) return false;
    for (const SceneFormat& known : SceneFormats)
        if (extension == std::string(".") + known.Extension) return true;
    return Assimp::Importer().IsExtensionSupported(extension.c_str());
}

std::optional<ModelFileError> ImportSceneFile(TModel& model, const std::string& path,
                                              const SceneImportOptions& options,
                                              SceneImportResult& result) {
    model.Clear();
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return SceneError(path, std::string("cannot open: ") + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return SceneError(path, "is not a regular file");
    std::string folder = DirectoryOf(path);
    if (folder.empty()) folder = ".";
    std::vector<std::string> allowed{folder};
    allowed.insert(allowed.end(), options.AssetRoots.begin(), options.AssetRoots.end());
    auto* files = new TSceneFiles(path, allowed, result); // the importer owns it
    // The graph check needs the JSON: of a glTF, its text, or a binary
    // glTF's header and JSON chunk; of anything else nothing.
    std::string bytes;
    uint64_t fileSize = 0;
    std::unique_ptr<Assimp::IOStream> sceneStream;
    const std::string extension = LowerExtension(path);
    if (extension == ".gltf" || extension == ".glb") {
        std::unique_ptr<Assimp::IOStream> stream(files->Open(path.c_str(), "rb"));
        if (!stream) {
            delete files;
            return SceneError(path, std::string("cannot open: ") + std::strerror(errno));
        }
        ReadGltfHead(*stream, bytes);
        fileSize = stream->FileSize();
        sceneStream = std::move(stream);
    }
    // A binary glTF's BIN chunk, read by the glTF reader as it needs it (on
    // two threads at once: at an offset, never through the stream's position).
    const GltfRangeReader readRange = [&](uint64_t offset, size_t length, char* into) {
        return sceneStream && offset <= sceneStream->FileSize() &&
               length <= sceneStream->FileSize() - offset &&
               static_cast<const TSceneStream&>(*sceneStream).ReadAt(offset, length, into);
    };
    // An OBJ, read by ObjSceneReader through a stream of its own (the
    // library opens the file again when the reader leaves it to it).
    std::unique_ptr<Assimp::IOStream> objStream;
    TObjSource obj;
    if (options.Reader != SceneReader::Library && ReadsObjDirectly(extension)) {
        objStream.reset(files->Open(path.c_str(), "rb"));
        obj.Path = path;
        obj.Size = objStream ? objStream->FileSize() : 0;
        obj.Read = [&](uint64_t offset, size_t length, char* into) -> size_t {
            if (objStream->Seek(size_t(offset), aiOrigin_SET) != aiReturn_SUCCESS) return 0;
            return objStream->Read(into, 1, length);
        };
    }
    return Import(
        model, bytes, options, result, path, folder, files, extension,
        [&](Assimp::Importer& importer, unsigned steps) { return importer.ReadFile(path, steps); },
        fileSize, readRange, objStream ? &obj : nullptr);
}

std::optional<ModelFileError> ParseScene(TModel& model, std::string_view bytes,
                                         const std::string& formatHint,
                                         const SceneImportOptions& options,
                                         SceneImportResult& result, const std::string& file) {
    // No folder of its own: only the asset roots, if any.
    auto* files = new TSceneFiles({}, options.AssetRoots, result); // the importer owns it
    const std::string format =
        options.Reader == SceneReader::Library ? "" : LowerCaseAscii(formatHint);
    // An OBJ in memory under the name the library's memory reader gives it.
    TObjSource obj;
    obj.Path = std::string(AI_MEMORYIO_MAGIC_FILENAME) + "." + formatHint;
    obj.Size = bytes.size();
    obj.Read = [&](uint64_t offset, size_t length, char* into) -> size_t {
        if (offset >= bytes.size()) return 0;
        const size_t n = std::min<uint64_t>(length, bytes.size() - offset);
        std::memcpy(into, bytes.data() + offset, n);
        return n;
    };
    obj.InMemory = true;
    obj.Memory = bytes;
    return Import(
        model, bytes, options, result, file, {}, files, format,
        [&](Assimp::Importer& importer, unsigned steps) {
            return importer.ReadFileFromMemory(bytes.data(), bytes.size(), steps,
                                               formatHint.c_str());
        },
        0, {}, &obj);
}

std::optional<ModelFileError> WriteSceneTexture(const SceneImportResult& result,
                                                const std::string& modelPath,
                                                TFileWriteSet& files) {
    if (result.TextureJpeg.empty()) return std::nullopt;
    const std::string path = FolderPrefixOf(modelPath) + ExpectedTextureName(modelPath);
    // The scene's own texture file as the output's: nothing to write when it
    // would be written unchanged, and never replaced by its re-encoding.
    if (!result.TextureSource.empty() && IsSameFile(result.TextureSource, path)) {
        if (result.TextureCopied) return std::nullopt;
        ModelFileError error;
        error.File = path;
        error.Reason = "is the scene's own texture, which would be replaced by its JPEG version";
        return error;
    }
    // Nor is any other file the scene read (an atlas's image) replaced by it.
    for (const std::string& read : result.FilesRead)
        if (IsSameFile(read, path)) {
            ModelFileError error;
            error.File = path;
            error.Reason = "is a file the scene reads, which the model's texture would replace";
            return error;
        }
    if (std::optional<ModelFileError> error = files.Add(path, FileRole::Side)) return error;
    return files.Write(path, {{reinterpret_cast<const uint8_t*>(result.TextureJpeg.data()),
                               result.TextureJpeg.size()}});
}
