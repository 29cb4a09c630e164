/*
 * Generates a text model from its parameters by formatting numbers straight into preallocated
 * memory. Each section first gets a worst-case byte size from the longest possible line of each
 * kind. AppendBounded grows the output by that much, the writers fill it through TLineWriter with
 * no checks of their own, and the output is trimmed to what was written. Each mesh draws from its
 * own generator seeded by the parameters' seed and the mesh index, so the string path and the file
 * path, which writes one mesh at a time, give the same bytes.
 */
#include "model_generator.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Longest lines, line end included (two bytes with CrLf).
constexpr uint64_t CountLineMax = 11 + 2;           // "-2147483648"
// Each bound must stay at or above the longest line its writer can produce, or the writers run
// past the space AppendBounded gave them.
constexpr uint64_t NameLineMax = 5 + 10 + 2;        // "mesh_" and up to ten digits
constexpr uint64_t VertexLineMax = 3 * 11 + 2 + 2;  // "-500.000000" three times
constexpr uint64_t FaceLineMax = 3 * 5 + 2 + 2;     // "65535" three times
constexpr uint64_t TexCoordLineMax = 2 * 8 + 1 + 2; // "1.000000" twice
constexpr uint64_t RotationLineMax = 4 * 9 + 3 + 2; // "-1.000000" four times

constexpr int64_t Micro = 1000000;

// splitmix64: small, fast and good enough to make data look unstructured.
class TRandom {
  public:
    explicit TRandom(uint64_t seed) : State(seed) {}

    uint64_t Next() {
        uint64_t z = (State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, n) for n < 2^32 (multiply-shift; the bias is far below what matters here).
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(((Next() >> 32) * n) >> 32); }

    // Uniform in [lo, hi], both in millionths.
    int64_t Micros(int64_t lo, int64_t hi) {
        // The count of values, hi - lo + 1, must fit in 32 bits: for -500 000 000..500 000 000 it
        // is 1 000 000 001. Below multiplies the top 32 bits of Next by n and keeps the top 32
        // bits of the product, giving 0..n-1.
        return lo + static_cast<int64_t>(Below(static_cast<uint32_t>(hi - lo + 1)));
    }

    // Uniform in [-1, 1).
    double Signed() { return static_cast<double>(Next() >> 11) * 0x1.0p-52 - 1.0; }

  private:
    uint64_t State;
};

// Pairs of decimal digits "00".."99", for writing two digits per step.
struct TDigitPairs {
    char Text[200];
    constexpr TDigitPairs() : Text() {
        for (int i = 0; i < 100; ++i) {
            Text[2 * i] = static_cast<char>('0' + i / 10);
            Text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr TDigitPairs DigitPairs;

// Writes v's digits with no terminator and returns the position after them. The digits are built
// right to left in tmp, two at a time; tmp holds the 20 digits of the largest uint64_t. For
// example, 12345 is built as "45", then "23", then the single "1".
char* PutUnsigned(char* p, uint64_t v) {
    char tmp[20];
    char* end = tmp + sizeof tmp;
    char* q = end;
    while (v >= 100) {
        q -= 2;
        std::memcpy(q, DigitPairs.Text + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        q -= 2;
        std::memcpy(q, DigitPairs.Text + 2 * v, 2);
    } else {
        *--q = static_cast<char>('0' + v);
    }
    const size_t n = static_cast<size_t>(end - q);
    std::memcpy(p, q, n);
    return p + n;
}

char* PutInt(char* p, int64_t v) {
    if (v < 0) {
        *p++ = '-';
        // Negating in unsigned arithmetic gives the magnitude even for the most negative int64_t,
        // which has no positive counterpart.
        return PutUnsigned(p, 0 - static_cast<uint64_t>(v));
    }
    return PutUnsigned(p, static_cast<uint64_t>(v));
}

// A value given in millionths as "[-]I.FFFFFF".
char* PutFixed6(char* p, int64_t micros) {
    uint64_t m = static_cast<uint64_t>(micros);
    if (micros < 0) {
        *p++ = '-';
        m = 0 - m;
    }
    p = PutUnsigned(p, m / Micro);
    *p++ = '.';
    uint32_t frac = static_cast<uint32_t>(m % Micro);
    // The six fraction digits go in as three pairs from the right, keeping leading zeros: -1500
    // millionths is written as "-0.001500".
    std::memcpy(p + 4, DigitPairs.Text + 2 * (frac % 100), 2);
    frac /= 100;
    std::memcpy(p + 2, DigitPairs.Text + 2 * (frac % 100), 2);
    frac /= 100;
    std::memcpy(p, DigitPairs.Text + 2 * frac, 2);
    return p + 6;
}

class TLineWriter {
  public:
    TLineWriter(char* p, bool crlf) : P(p), CrLf(crlf) {}

    void Int(int64_t v) { P = PutInt(P, v); }
    void Fixed(int64_t micros) { P = PutFixed6(P, micros); }
    void Space() { *P++ = ' '; }
    void Text(const char* s, size_t n) {
        std::memcpy(P, s, n);
        P += n;
    }
    void EndLine() {
        if (CrLf) *P++ = '\r';
        *P++ = '\n';
    }
    char* Pos() const { return P; }

  private:
    char* P;
    bool CrLf;
};

void CheckParams(const ModelGenParams& p) {
    if (p.MeshCount < 0 || p.VertexCount < 0 || p.FaceCount < 0 || p.TexCoordCount < 0 ||
        p.FrameCount < 0)
        throw std::invalid_argument("model generator: counts must not be negative");
    if (p.VertexCount > 65536 || p.TexCoordCount > 65536)
        throw std::invalid_argument("model generator: a face addresses at most 65 536 entries");
    // WriteCorners reduces indices modulo the vertex or texture-coordinate count, so faces could
    // not be written with either count at zero.
    if (p.FaceCount > 0 && (p.VertexCount == 0 || p.TexCoordCount == 0))
        throw std::invalid_argument(
            "model generator: faces need vertices and texture coordinates to address");
}

uint64_t HeaderBound() {
    return 2 * CountLineMax;
}

uint64_t MeshBound(const ModelGenParams& p) {
    // The name line, three count lines, the vertex lines, two face lines per face (faces and
    // texture faces), the texture-coordinate lines, and a position line plus a rotation line per
    // frame.
    return NameLineMax + 3 * CountLineMax + uint64_t(p.VertexCount) * VertexLineMax +
           uint64_t(p.FaceCount) * 2 * FaceLineMax + uint64_t(p.TexCoordCount) * TexCoordLineMax +
           uint64_t(p.FrameCount) * (VertexLineMax + RotationLineMax);
}

char* WriteHeader(char* out, const ModelGenParams& p) {
    TLineWriter w(out, p.CrLf);
    w.Int(p.MeshCount);
    w.EndLine();
    w.Int(p.FrameCount);
    w.EndLine();
    return w.Pos();
}

// Triangle corners near each other in the index range, as in a real mesh, so the import's
// memory access pattern resembles real work; corners are distinct whenever count >= 3.
void WriteCorners(TLineWriter& w, TRandom& rng, int64_t face, int64_t faceCount, uint32_t count) {
    // base spreads the faces evenly over the index range: with 1 000 faces and 1 000 vertices,
    // face 10 starts at 10. d1 lies in 1..span1 and d2 in d1 + 1..span1 + span2, and span1 + span2
    // stays at or below count - 1, so for count >= 3 the corners differ. For count 3 both spans
    // are 1, giving base, base + 1 and base + 2 modulo 3; for count 1 or 2 the corners repeat.
    const uint32_t base = static_cast<uint32_t>(face * count / faceCount);
    const uint32_t span1 = count > 2 ? std::min<uint32_t>(8, (count - 1) / 2) : 1;
    const uint32_t span2 = count > 2 ? std::min<uint32_t>(16, count - 1 - span1) : 1;
    const uint32_t d1 = 1 + rng.Below(span1);
    const uint32_t d2 = d1 + 1 + rng.Below(span2);
    w.Int(base);
    w.Space();
    w.Int((base + d1) % count);
    w.Space();
    w.Int((base + d2) % count);
    w.EndLine();
}

char* WriteMesh(char* out, const ModelGenParams& p, int32_t mesh) {
    // The seed mixes the parameters' seed with the mesh index, so each mesh gets its own stream.
    // The draws follow a fixed order (vertices, faces, texture coordinates, texture faces,
    // frames); reordering them changes every later value for the same seed.
    TRandom rng(p.Seed * 0x2545F4914F6CDD1Dull + static_cast<uint64_t>(mesh) + 1);
    TLineWriter w(out, p.CrLf);

    // "mesh_0001", "mesh_0002", ...
    char name[16] = "mesh_";
    // The name uses the index plus one, zero-padded to four digits: mesh 0 is "mesh_0001", and
    // mesh 12344 is "mesh_12345" with no padding.
    char* digits = name + 5;
    char* end = PutUnsigned(digits, static_cast<uint64_t>(mesh) + 1);
    const size_t len = static_cast<size_t>(end - digits);
    const size_t pad = len < 4 ? 4 - len : 0;
    std::memmove(digits + pad, digits, len);
    std::memset(digits, '0', pad);
    w.Text(name, 5 + pad + len);
    w.EndLine();

    w.Int(p.VertexCount);
    w.EndLine();
    w.Int(p.FaceCount);
    w.EndLine();
    w.Int(p.TexCoordCount);
    w.EndLine();

    constexpr int64_t Range = 500 * Micro;
    for (int32_t i = 0; i < p.VertexCount; ++i) {
        w.Fixed(rng.Micros(-Range, Range));
        w.Space();
        w.Fixed(rng.Micros(-Range, Range));
        w.Space();
        w.Fixed(rng.Micros(-Range, Range));
        w.EndLine();
    }
    for (int32_t i = 0; i < p.FaceCount; ++i)
        WriteCorners(w, rng, i, p.FaceCount, static_cast<uint32_t>(p.VertexCount));
    for (int32_t i = 0; i < p.TexCoordCount; ++i) {
        w.Fixed(rng.Micros(0, Micro));
        w.Space();
        w.Fixed(rng.Micros(0, Micro));
        w.EndLine();
    }
    for (int32_t i = 0; i < p.FaceCount; ++i)
        WriteCorners(w, rng, i, p.FaceCount, static_cast<uint32_t>(p.TexCoordCount));

    for (int32_t f = 0; f < p.FrameCount; ++f) {
        w.Fixed(rng.Micros(-Range, Range));
        w.Space();
        w.Fixed(rng.Micros(-Range, Range));
        w.Space();
        w.Fixed(rng.Micros(-Range, Range));
        w.EndLine();

        // A uniformly spread direction in four dimensions, made unit length.
        double q[4];
        double len2;
        // Rejection sampling: points drawn in the cube are kept only inside the unit ball, which
        // spreads their directions evenly. Points nearer the centre than 0.01 are redrawn, so the
        // division by the length stays away from zero.
        do {
            for (double& c : q)
                c = rng.Signed();
            len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
        } while (len2 > 1.0 || len2 < 1e-4);
        const double scale = 1.0 / std::sqrt(len2);
        for (int c = 0; c < 4; ++c) {
            if (c > 0) w.Space();
            w.Fixed(static_cast<int64_t>(std::llround(q[c] * scale * Micro)));
        }
        w.EndLine();
    }
    return w.Pos();
}

// Runs write(buffer) into out's tail, with room for bound bytes, and trims out to what
// was written.
template <typename Write> void AppendBounded(std::string& out, uint64_t bound, Write write) {
    const size_t old = out.size();
    out.resize(old + static_cast<size_t>(bound));
    char* begin = out.data() + old;
    char* end = write(begin);
    out.resize(old + static_cast<size_t>(end - begin));
}

} // namespace

uint64_t TextModelSizeBound(const ModelGenParams& params) {
    CheckParams(params);
    return HeaderBound() + uint64_t(params.MeshCount) * MeshBound(params);
}

void AppendTextModel(std::string& out, const ModelGenParams& params) {
    // One reservation covers the whole model; TextModelSizeBound also validates the parameters
    // before anything is written.
    out.reserve(out.size() + static_cast<size_t>(TextModelSizeBound(params)));
    AppendBounded(out, HeaderBound(), [&](char* p) { return WriteHeader(p, params); });
    for (int32_t m = 0; m < params.MeshCount; ++m)
        AppendBounded(out, MeshBound(params), [&](char* p) { return WriteMesh(p, params, m); });
}

std::string GenerateTextModel(const ModelGenParams& params) {
    std::string out;
    AppendTextModel(out, params);
    return out;
}

uint64_t WriteTextModelFile(const std::string& path, const ModelGenParams& params) {
    CheckParams(params);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));

    uint64_t written = 0;
    std::string chunk;
    bool ok = true;
    int err = 0;
    auto flush = [&] {
        if (ok && std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
            ok = false;
            err = errno;
        }
        written += chunk.size();
        chunk.clear();
    };
    chunk.reserve(static_cast<size_t>(std::max(HeaderBound(), MeshBound(params))));
    AppendBounded(chunk, HeaderBound(), [&](char* p) { return WriteHeader(p, params); });
    flush();
    // After a failed write the loop stops. The file is still closed, then removed and reported
    // with the errno of the first failure. fclose is checked too, since writing out buffered data
    // can fail there.
    for (int32_t m = 0; m < params.MeshCount && ok; ++m) {
        AppendBounded(chunk, MeshBound(params), [&](char* p) { return WriteMesh(p, params, m); });
        flush();
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        std::remove(path.c_str());
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
    }
    return written;
}
