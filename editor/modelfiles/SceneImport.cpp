#include "SceneImport.h"

#include "AtomicFileWrite.h"
#include "FilePaths.h"
#include "ModelBudget.h"
#include "ModelFiles.h"
#include "ModelTexture.h"
#include "SDK_Shared.h"
#include "jpeg_decoder.h"

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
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

// Encoded image bytes of any kind as a JPEG (unchanged when they are one, and
// the readers' decoder takes them).
std::string TextureAsJpeg(std::string_view bytes, bool& copied, std::string& reason) {
    copied = false;
    if (IsJpeg(bytes)) {
        TDecodedImage image;
        if (std::optional<ModelFileError> error = DecodeJpegMemory(
                reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), image)) {
            reason = "the JPEG cannot be decoded: " + error->Reason;
            return {};
        }
        copied = true;
        return std::string(bytes);
    }
    int width = 0, height = 0, channels = 0;
    if (!TextureHeader(bytes, width, height, reason)) return {};
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    stbi_uc* pixels = stbi_load_from_memory(data, int(bytes.size()), &width, &height, &channels, 3);
    if (!pixels) {
        reason = std::string("the image cannot be decoded: ") + stbi_failure_reason();
        return {};
    }
    std::string jpeg = EncodeJpeg(pixels, width, height, reason);
    stbi_image_free(pixels);
    return jpeg;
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

// ---- the confined file system: every file a scene names is opened here

// A regular file opened read-only by TSceneFiles.
class TSceneStream : public Assimp::IOStream {
  public:
    TSceneStream(int descriptor, size_t size) : descriptor_(descriptor), size_(size) {}
    ~TSceneStream() override { ::close(descriptor_); }

    size_t Read(void* buffer, size_t size, size_t count) override {
        if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
        const size_t wanted = size * count;
        size_t got = 0;
        while (got < wanted) {
            const ssize_t n = ::pread(descriptor_, static_cast<char*>(buffer) + got, wanted - got,
                                      off_t(position_ + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += size_t(n);
        }
        position_ += got;
        return got / size;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override {
        size_t to = 0;
        if (origin == aiOrigin_SET)
            to = offset;
        else if (origin == aiOrigin_CUR)
            to = position_ + offset;
        else if (origin == aiOrigin_END && offset <= size_)
            to = size_ - offset;
        else
            return aiReturn_FAILURE;
        if (to > size_) return aiReturn_FAILURE;
        position_ = to;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return position_; }
    size_t FileSize() const override { return size_; }
    void Flush() override {}

  private:
    int descriptor_;
    size_t size_;
    size_t position_ = 0;
};

// The real path of path (links resolved), or empty when it does not exist.
std::string RealPathOf(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

// The file system every import reads through (the library's and the
// texture's reads alike): the scene itself, and regular files whose real
// path is inside one of the allowed folders. Everything else is refused and
// reported in the result, once per file. Never writes, creates or removes.
class TSceneFiles : public Assimp::IOSystem {
  public:
    // scene: the scene's path as given (empty for a scene in memory);
    // folders: the allowed folders, as given (missing ones allow nothing).
    TSceneFiles(const std::string& scene, const std::vector<std::string>& folders,
                SceneImportResult& result)
        : result_(result) {
        if (!scene.empty()) sceneReal_ = RealPathOf(scene);
        for (const std::string& folder : folders) {
            std::string real = RealPathOf(folder.empty() ? "." : folder);
            if (real.empty()) continue;
            if (real.back() != '/') real += '/';
            roots_.push_back(real);
        }
    }

    bool Exists(const char* name) const override { return name && !Admit(name).empty(); }
    char getOsSeparator() const override { return '/'; }

    Assimp::IOStream* Open(const char* name, const char* mode) override {
        if (!name || (mode && std::strpbrk(mode, "wa+"))) return nullptr;
        const std::string real = Admit(name);
        if (real.empty()) return nullptr;
        // Not blocking on a FIFO swapped in since the check; not following a
        // link put in its place either.
        const int descriptor = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (descriptor < 0) return nullptr;
        struct stat info;
        if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(descriptor);
            Refuse(name, real, "not a regular file");
            return nullptr;
        }
        if (real != sceneReal_ && std::find(result_.FilesRead.begin(), result_.FilesRead.end(),
                                            real) == result_.FilesRead.end())
            result_.FilesRead.push_back(real);
        return new TSceneStream(descriptor, size_t(info.st_size));
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

    bool ComparePaths(const char* a, const char* b) const override {
        const std::string ra = RealPathOf(a), rb = RealPathOf(b);
        return !ra.empty() && ra == rb;
    }
    bool CreateDirectory(const std::string&) override { return false; }
    bool ChangeDirectory(const std::string&) override { return false; }
    bool DeleteFile(const std::string&) override { return false; }

    // The real path of name when it may be read (the scene, or a regular file
    // inside an allowed folder); empty when it does not exist or is refused
    // (then reported).
    std::string Admit(const std::string& name) const {
        const std::string real = RealPathOf(name);
        if (real.empty()) return {};
        struct stat info;
        // (A folder is no file to read: the library asks after some.)
        if (::stat(real.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
        const bool inside =
            real == sceneReal_ || std::any_of(roots_.begin(), roots_.end(), [&](const auto& root) {
                return real.compare(0, root.size(), root) == 0;
            });
        if (!inside) {
            Refuse(name, real, "outside the scene's folder");
            return {};
        }
        if (!S_ISREG(info.st_mode)) {
            Refuse(name, real, "not a regular file");
            return {};
        }
        return real;
    }

    // Reads the whole of a file Admit allowed, up to limit bytes (or only its
    // first readAtMost bytes; fileSize, when given, gets the whole size).
    bool ReadWhole(const std::string& name, uint64_t limit, std::string& bytes, std::string& reason,
                   uint64_t readAtMost = UINT64_MAX, uint64_t* fileSize = nullptr) {
        std::unique_ptr<Assimp::IOStream> stream(Open(name.c_str(), "rb"));
        if (!stream) {
            reason = "cannot open " + VisibleName(name) + ": " + std::strerror(errno);
            return false;
        }
        if (stream->FileSize() > limit) {
            reason = VisibleName(name) + " is larger than " + std::to_string(limit) + " bytes";
            return false;
        }
        if (fileSize) *fileSize = stream->FileSize();
        bytes.resize(std::min<uint64_t>(stream->FileSize(), readAtMost));
        if (!bytes.empty() && stream->Read(bytes.data(), bytes.size(), 1) != 1) {
            reason = "cannot read " + VisibleName(name);
            return false;
        }
        return true;
    }

  private:
    void Refuse(const std::string& name, const std::string& real, const std::string& why) const {
        for (const SceneRefusedFile& seen : result_.Refused)
            if (seen.RealPath == real) return;
        SceneRefusedFile refused;
        refused.Reference = name;
        refused.RealPath = real;
        refused.Why = why;
        const bool outside = why == "outside the scene's folder";
        if (outside) refused.AllowingRoot = DirectoryOf(real);
        result_.Refused.push_back(refused);
        std::string line = "the scene names " + VisibleName(name);
        if (real != name) line += " (" + VisibleName(real) + ")";
        line += ", " + why + "; not read";
        if (outside) line += " (--asset-root " + VisibleName(refused.AllowingRoot) + " allows it)";
        result_.Warnings.push_back(line);
    }

    SceneImportResult& result_;
    std::string sceneReal_;
    std::vector<std::string> roots_; // real paths, each ending in '/'
};

// The texture file a material names, tried as written, percent-decoded, with
// back slashes as folder separators, and finally by its file name alone, each
// relative to the scene's folder unless absolute (only absolute ones for a
// scene in memory), each through files. Empty when none may be read.
std::string FindTextureFile(TSceneFiles& files, const std::string& folder,
                            const std::string& name) {
    std::vector<std::string> tries{name, PercentDecoded(name)};
    std::string slashes = name;
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    tries.push_back(slashes);
    tries.push_back(FileNameOf(slashes));
    for (const std::string& t : tries) {
        if (t.empty() || (folder.empty() && t[0] != '/')) continue;
        const std::string path = t[0] == '/' ? t : PathInFolder(folder, t);
        if (!files.Admit(path).empty()) return path;
    }
    return {};
}

// ---- the mapping

struct TSource {
    int NodeIndex;
    const aiMesh* Mesh;
    unsigned MeshIndex;
    TSplit Rest;
    std::vector<size_t> Outputs; // the model's meshes made from it
};

class TSceneMapper {
  public:
    TSceneMapper(const aiScene& scene, const SceneImportOptions& options, SceneImportResult& result,
                 const std::string& file, const std::string& folder, TSceneFiles& files)
        : scene_(scene), options_(options), result_(result), file_(file), folder_(folder),
          files_(files) {}

    std::optional<ModelFileError> Map(TModel& model) {
        if (!scene_.mRootNode) return Fail("the scene has no nodes");
        ListNodes(scene_.mRootNode, -1, nodes_, 0);
        if (auto error = ChooseAnimation()) return error;
        std::vector<aiMatrix4x4> world = WorldAt(nullptr, 0);
        for (size_t n = 0; n < nodes_.size(); ++n) {
            const aiNode* node = nodes_[n].Node;
            for (unsigned i = 0; i < node->mNumMeshes; ++i) {
                const unsigned index = node->mMeshes[i];
                if (index >= scene_.mNumMeshes || !scene_.mMeshes[index]) continue;
                sources_.push_back(
                    {int(n), scene_.mMeshes[index], index, SplitTransform(world[n]), {}});
            }
        }
        if (auto error = FrameCount()) return error;
        for (TSource& source : sources_)
            if (auto error = AddMesh(source)) return error;
        if (meshes_.empty()) return Fail("the scene holds no triangles");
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
        const double seconds = LastKeyTime(*animation_) / perSecond;
        const double frames = std::floor(seconds * SceneFramesPerSecond + 1e-4) + 1;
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
        const double ticks = seconds * ticksPerSecond_;
        for (size_t n = 0; n < nodes_.size(); ++n) {
            if (!sampled_.empty() && !sampled_[n]) continue;
            const aiNode* node = nodes_[n].Node;
            aiMatrix4x4 local = node->mTransformation;
            if (animation) {
                const auto at = channels_.find(node->mName.C_Str());
                if (at != channels_.end()) local = SampleChannel(*at->second, local, ticks);
            }
            world[n] = nodes_[n].Parent < 0 ? local : world[nodes_[n].Parent] * local;
        }
        return world;
    }

    std::string UniqueName(const std::string& source) {
        std::string base;
        for (char c : source.empty() ? std::string("mesh") : source) {
            if (base.size() == size_t(MeshNameLength)) break;
            const unsigned char u = static_cast<unsigned char>(c);
            base += u < 32 || u == 127 ? '_' : LowerAscii(c);
        }
        auto padded = [](std::string name) {
            name.resize(MeshNameLength, ' ');
            return name;
        };
        std::string name = padded(base);
        while (!base.empty() && base.back() == ' ')
            base.pop_back();
        if (taken_.count(name)) {
            // Suffixes below nextSuffix_[base] are all taken already.
            int& n = nextSuffix_.try_emplace(base, 2).first->second;
            for (;; ++n) {
                const std::string suffix = std::to_string(n);
                name = padded(base.substr(0, MeshNameLength - suffix.size()) + suffix);
                if (!taken_.count(name)) break;
            }
            ++n;
        }
        taken_.insert(name);
        return name;
    }

    std::optional<ModelFileError> AddMesh(TSource& source) {
        const aiMesh& m = *source.Mesh;
        const aiNode* node = nodes_[source.NodeIndex].Node;
        const std::string sourceName = node->mName.length ? node->mName.C_Str()
                                       : m.mName.length   ? m.mName.C_Str()
                                                          : "";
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
                !budget_.Add(out->Faces.size(), FaceCost) ||
                !budget_.Add(uint64_t(frameCount_), sizeof(TMeshFrame)))
                return Fail("the model does not fit " + DescribeModelBudget());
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

    void ChooseTexture() {
        int chosen = -1;
        std::string path;
        for (const TSource& s : sources_) {
            if (s.Outputs.empty() || s.Mesh->mMaterialIndex >= scene_.mNumMaterials) continue;
            path = TexturePathOf(scene_.mMaterials[s.Mesh->mMaterialIndex]);
            if (!path.empty()) {
                chosen = int(s.Mesh->mMaterialIndex);
                break;
            }
        }
        if (chosen < 0) return;
        const std::string materialName = Quoted(scene_.mMaterials[chosen]->GetName());
        for (const TSource& s : sources_)
            if (!s.Outputs.empty() && int(s.Mesh->mMaterialIndex) != chosen)
                Warn(Describe(s) + ": material " + std::to_string(s.Mesh->mMaterialIndex) +
                     " is not the model's one (material " + std::to_string(chosen) + " " +
                     materialName + "); the model has one texture");

        std::string bytes, reason;
        std::string source;
        uint64_t fileSize = 0;
        if (const aiTexture* embedded = scene_.GetEmbeddedTexture(path.c_str())) {
            source = "embedded texture " + VisibleName(path);
            if (embedded->mHeight == 0) {
                if (embedded->pcData)
                    bytes.assign(reinterpret_cast<const char*>(embedded->pcData), embedded->mWidth);
                fileSize = bytes.size();
            } else {
                const uint64_t pixels = uint64_t(embedded->mWidth) * embedded->mHeight;
                if (!embedded->pcData ||
                    !DecodableSize(embedded->mWidth, embedded->mHeight, reason)) {
                    Warn("texture " + source + ": " + (reason.empty() ? "no texels" : reason) +
                         "; the model has none");
                    return;
                }
                result_.TextureWidth = int(embedded->mWidth);
                result_.TextureHeight = int(embedded->mHeight);
                if (options_.TextureHeaderOnly) {
                    result_.TextureSource = source;
                    return;
                }
                std::vector<uint8_t> rgb(pixels * 3);
                for (uint64_t i = 0; i < pixels; ++i) {
                    rgb[3 * i] = embedded->pcData[i].r;
                    rgb[3 * i + 1] = embedded->pcData[i].g;
                    rgb[3 * i + 2] = embedded->pcData[i].b;
                }
                result_.TextureJpeg =
                    EncodeJpeg(rgb.data(), int(embedded->mWidth), int(embedded->mHeight), reason);
                if (result_.TextureJpeg.empty())
                    Warn("texture " + source + ": " + reason + "; the model has none");
                else
                    result_.TextureSource = source;
                return;
            }
        } else {
            const size_t refusedBefore = result_.Refused.size();
            const std::string found = FindTextureFile(files_, folder_, path);
            if (found.empty()) {
                if (result_.Refused.size() > refusedBefore)
                    Warn("texture " + VisibleName(path) + " was not read; the model has none");
                else if (folder_.empty())
                    Warn("texture " + VisibleName(path) +
                         " is a file of its own, not read from memory; the model has none");
                else
                    Warn("texture " + VisibleName(path) + " not found beside " + file_ +
                         "; the model has none");
                return;
            }
            // The header alone is read first when that is all that is asked for; the whole
            // file only when the header lies further in (a JPEG's metadata before its frame).
            const uint64_t headerBytes =
                options_.TextureHeaderOnly ? TextureHeaderBytes : UINT64_MAX;
            if (!files_.ReadWhole(found, MaxSceneTextureBytes, bytes, reason, headerBytes,
                                  &fileSize)) {
                Warn("texture: " + reason + "; the model has none");
                return;
            }
            source = found;
        }
        if (options_.TextureHeaderOnly) {
            int width = 0, height = 0;
            bool read = TextureHeader(bytes, width, height, reason);
            if (!read && bytes.size() < fileSize &&
                files_.ReadWhole(source, MaxSceneTextureBytes, bytes, reason)) {
                reason.clear();
                read = TextureHeader(bytes, width, height, reason);
            }
            if (!read) {
                Warn("texture " + source + ": " + reason + "; the model has none");
                return;
            }
            result_.TextureSource = source;
            result_.TextureCopied = IsJpeg(bytes);
            result_.TextureWidth = width;
            result_.TextureHeight = height;
            if (result_.TextureCopied) result_.TextureFileBytes = fileSize;
            return;
        }
        bool copied = false;
        std::string jpeg = TextureAsJpeg(bytes, copied, reason);
        if (jpeg.empty()) {
            Warn("texture " + source + ": " + reason + "; the model has none");
            return;
        }
        TextureHeader(jpeg, result_.TextureWidth, result_.TextureHeight, reason);
        if (copied) result_.TextureFileBytes = jpeg.size();
        result_.TextureJpeg = std::move(jpeg);
        result_.TextureSource = source;
        result_.TextureCopied = copied;
    }

    const aiScene& scene_;
    const SceneImportOptions& options_;
    SceneImportResult& result_;
    const std::string file_, folder_;
    TSceneFiles& files_;
    std::vector<TNodeEntry> nodes_;
    std::vector<TSource> sources_;
    std::vector<TMesh> meshes_;
    std::set<std::string> taken_;
    std::map<std::string, int> nextSuffix_; // by base name: the next suffix to try
    std::vector<bool> sampled_;             // by node: whether a mesh's pose depends on it
    const aiAnimation* animation_ = nullptr;
    std::unordered_map<std::string, const aiNodeAnim*> channels_;
    double ticksPerSecond_ = 25.0;
    int32_t frameCount_ = 1;
    ModelBudget budget_;
};

std::optional<ModelFileError> MapScene(TModel& model, Assimp::Importer& importer,
                                       const aiScene* scene, const SceneImportOptions& options,
                                       SceneImportResult& result, const std::string& file,
                                       const std::string& folder, TSceneFiles& files) {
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
    if (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) return fail("the scene is incomplete");
    try {
        TSceneMapper mapper(*scene, options, result, file, folder, files);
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

// The import shared by a file and a scene in memory: graph check, library,
// mapping, all on the large stack. read asks the library for the scene.
std::optional<ModelFileError> Import(TModel& model, std::string_view head,
                                     const SceneImportOptions& options, SceneImportResult& result,
                                     const std::string& file, const std::string& folder,
                                     TSceneFiles* files,
                                     const std::function<const aiScene*(Assimp::Importer&)>& read) {
    std::optional<ModelFileError> outcome;
    OnLargeStack([&] {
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
            const aiScene* scene = read(importer);
            outcome = MapScene(model, importer, scene, options, result, file, folder, *files);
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
    const std::string extension = LowerExtension(path);
    if (extension == ".gltf" || extension == ".glb") {
        std::unique_ptr<Assimp::IOStream> stream(files->Open(path.c_str(), "rb"));
        if (!stream) {
            delete files;
            return SceneError(path, std::string("cannot open: ") + std::strerror(errno));
        }
        size_t wanted = stream->FileSize();
        char header[20];
        if (wanted >= 20 && stream->Read(header, 20, 1) == 1 &&
            std::memcmp(header, "glTF", 4) == 0) {
            uint32_t length = 0;
            std::memcpy(&length, header + 12, 4);
            wanted = std::min(wanted, size_t(20) + length);
        }
        bytes.resize(wanted);
        stream->Seek(0, aiOrigin_SET);
        if (wanted > 0 && stream->Read(bytes.data(), wanted, 1) != 1) bytes.clear();
    }
    return Import(model, bytes, options, result, path, folder, files,
                  [&](Assimp::Importer& importer) { return importer.ReadFile(path, ImportSteps); });
}

std::optional<ModelFileError> ParseScene(TModel& model, std::string_view bytes,
                                         const std::string& formatHint,
                                         const SceneImportOptions& options,
                                         SceneImportResult& result, const std::string& file) {
    // No folder of its own: only the asset roots, if any.
    auto* files = new TSceneFiles({}, options.AssetRoots, result); // the importer owns it
    return Import(model, bytes, options, result, file, {}, files, [&](Assimp::Importer& importer) {
        return importer.ReadFileFromMemory(bytes.data(), bytes.size(), ImportSteps,
                                           formatHint.c_str());
    });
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
    if (std::optional<ModelFileError> error = files.Add(path, FileRole::Side)) return error;
    return files.Write(path, {{reinterpret_cast<const uint8_t*>(result.TextureJpeg.data()),
                               result.TextureJpeg.size()}});
}
