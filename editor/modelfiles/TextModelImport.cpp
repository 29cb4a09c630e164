#include "TextModelImport.h"

#include "MappedFile.h"
#include "ModelBudget.h"
#include "ModelTexture.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

ModelFileError LastImportError;

namespace {

// Longest run of characters that makes one integer or one real; the rest of
// a longer run is read as the next value.
constexpr int MaxIntegerRun = 32;
constexpr int MaxRealRun = 64;
// Byte that ends a text file wherever it stands.
constexpr char EndOfFileByte = 26;

// Thrown inside the parser; `where` points at the offending value.
struct ParseFailure {
    const char* where;
    std::string reason;
};

// Exact powers of ten in extended precision (5^27 < 2^64).
constexpr int MaxExactPower = 27;
constexpr long double ExactPowersOfTen[MaxExactPower + 1] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
    1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// Powers of ten exact in double (5^22 < 2^53).
constexpr int MaxExactDoublePower = 22;
constexpr double ExactDoublePowersOfTen[MaxExactDoublePower + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t PowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Counts the decimal digits at the start of the 8 bytes at p (0 to 8) and
// stores their value, without a branch per character. Needs 8 readable bytes.
[[gnu::always_inline]] inline int LeadingDigits8(const char* p, uint32_t& value) {
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    const uint64_t digits = chunk ^ 0x3030303030303030ull; // '0'..'9' become 0..9
    // High bit set in every byte that is not a digit; carries only run from a
    // non-digit byte upwards, past the first one, so the lowest mark is exact.
    const uint64_t nonDigit = ((digits + 0x7676767676767676ull) | digits) & 0x8080808080808080ull;
    const int count = nonDigit ? __builtin_ctzll(nonDigit) >> 3 : 8;
    if (count == 0) {
        value = 0;
        return 0;
    }
    // Move the digits to the top bytes: the zeros below act as leading zeros.
    uint64_t v = digits << (8 * (8 - count));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    value = static_cast<uint32_t>(v);
    return count;
}

// Reciprocal powers of ten, each the double nearest to 10^-k.
constexpr double ReciprocalPowersOfTen[MaxExactDoublePower + 1] = {
    1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
    1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};

// mantissa * 10^power rounded to float as if the exact value had first been
// rounded to extended precision. Needs mantissa < 2^53 and |power| <= 22.
// The double estimate is within two units of its last place of the exact
// value; unless it lies within a few such units of a float rounding midpoint,
// the exact value (and its extended rounding) rounds to the same float. Near
// a midpoint the value is formed exactly in extended precision instead.
[[gnu::always_inline]] inline float ScaleToFloat(uint64_t mantissa, int power) {
    // Below 2^53 the signed conversion is exact and a single instruction.
    const double m = static_cast<double>(static_cast<int64_t>(mantissa));
    const double d =
        power >= 0 ? m * ExactDoublePowersOfTen[power] : m * ReciprocalPowersOfTen[-power];
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    const uint32_t belowFloat = static_cast<uint32_t>(bits & 0x1FFFFFFF); // 29 bits float drops
    if (belowFloat - (0x10000000u - 8u) > 16u) [[likely]]
        return static_cast<float>(d);
    long double e = static_cast<long double>(mantissa);
    if (power >= 0)
        e *= ExactPowersOfTen[power];
    else
        e /= ExactPowersOfTen[-power];
    return static_cast<float>(e);
}

inline bool IsDigit(unsigned char c) {
    return static_cast<unsigned>(c - '0') < 10u;
}
inline bool IsBlank(unsigned char c) {
    return c <= 32;
}

int HexDigit(unsigned char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value for a message, shown as names are (no byte of the file reaches a
// terminal raw).
std::string Quote(const char* run, size_t length) {
    return VisibleName(std::string(run, length));
}

// Converts a run that follows the grammar of a real (already checked) with
// the C locale, in extended precision. Overflow gives an infinity,
// underflow zero or a denormal.
long double ConvertRealSlow(const char* run, size_t length) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char buffer[MaxRealRun + 1];
    std::memcpy(buffer, run, length);
    buffer[length] = '\0';
    return strtold_l(buffer, nullptr, cLocale);
}

// Text of no bytes may come without storage (a null pointer, as from an
// empty std::string_view); the reader is always given some, so that no
// library call (memchr) is handed a null pointer.
std::string_view WithStorage(std::string_view text) {
    return text.data() ? text : std::string_view("");
}

class TextReader {
  public:
    TextReader(const char* begin, const char* end) : begin_(begin), p_(begin), end_(end) {}
    // Reading from `from`, a place of the text between begin and end.
    TextReader(const char* begin, const char* from, const char* end)
        : begin_(begin), p_(from), end_(end) {}

    const char* Begin() const { return begin_; }
    // The end of the text: its last byte, or a byte 26 met on the way.
    const char* End() const { return end_; }

    [[noreturn]] void Fail(const char* where, std::string reason) const {
        throw ParseFailure{where, std::move(reason)};
    }

    // Where reading stands now (the start of a name line, between records).
    const char* Position() const { return p_; }

    // Position of the next value (after blanks); end when none is left.
    const char* PeekValue() {
        SkipBlanks();
        return p_;
    }

    [[gnu::always_inline]] int32_t ReadInteger() {
        SkipBlanks();
        // Fast path: up to seven plain decimal digits followed by a blank.
        if (end_ - p_ >= 8) {
            uint32_t value;
            const int count = LeadingDigits8(p_, value);
            if (count > 0 && count < 8 && IsBlank(p_[count])) {
                p_ += count;
                return static_cast<int32_t>(value);
            }
        }
        return ReadIntegerRun();
    }

    [[gnu::always_inline]] float ReadReal() {
        SkipBlanks();
        // Fast path: [-]ddddddd[.ddddddd] followed by a blank, eight bytes at a time.
        if (end_ - p_ >= 24) {
            const char* q = p_;
            const bool negative = *q == '-';
            q += negative;
            uint32_t whole;
            const int wholeDigits = LeadingDigits8(q, whole);
            q += wholeDigits;
            uint32_t fraction = 0;
            int fractionDigits = 0;
            if (*q == '.') {
                fractionDigits = LeadingDigits8(q + 1, fraction);
                q += 1 + fractionDigits;
            }
            if (wholeDigits < 8 && fractionDigits < 8 && wholeDigits + fractionDigits > 0 &&
                IsBlank(*q)) {
                p_ = q;
                const float value = ScaleToFloat(
                    uint64_t{whole} * PowersOfTen[fractionDigits] + fraction, -fractionDigits);
                return negative ? -value : value;
            }
        }
        return ReadRealRun();
    }

    // Index of a face corner: the low 16 bits of the integer read; `where`
    // receives the position of the value for error reports.
    [[gnu::always_inline]] uint16_t ReadIndex(const char*& where) {
        SkipBlanks();
        where = p_;
        return static_cast<uint16_t>(static_cast<uint32_t>(ReadInteger()));
    }

    [[gnu::noinline]] int32_t ReadIntegerRun() {
        if (p_ == end_) return 0;
        const char* run = p_;
        // Up to nine plain decimal digits followed by a blank.
        {
            const char* q = run;
            uint32_t value = 0;
            const char* limit = run + std::min<ptrdiff_t>(9, end_ - run);
            while (q < limit && IsDigit(*q))
                value = value * 10 + (*q++ - '0');
            if (q > run && (q == end_ || IsBlank(*q))) {
                p_ = q;
                return static_cast<int32_t>(value);
            }
        }
        const size_t length = TakeRun(MaxIntegerRun);
        return ParseIntegerRun(run, length);
    }

    [[gnu::noinline]] float ReadRealRun() {
        if (p_ == end_) return 0.0f;
        const char* run = p_;
        // Fast path: [-+]digits[.digits][e[-+]digits] with at most 19 digits
        // in the mantissa and a small exponent: one exact operation in
        // extended precision, then rounding to float.
        {
            const char* q = run;
            const char* limit = run + std::min<ptrdiff_t>(MaxRealRun, end_ - run);
            bool negative = false;
            if (q < limit && (*q == '-' || *q == '+')) negative = *q++ == '-';
            uint64_t mantissa = 0;
            int digits = 0;
            int fractionDigits = 0;
            while (q < limit && IsDigit(*q)) {
                mantissa = mantissa * 10 + (*q++ - '0');
                ++digits;
            }
            if (q < limit && *q == '.') {
                ++q;
                while (q < limit && IsDigit(*q)) {
                    mantissa = mantissa * 10 + (*q++ - '0');
                    ++digits;
                    ++fractionDigits;
                }
            }
            int exponent = 0;
            bool exponentOk = true;
            if (q < limit && (*q == 'e' || *q == 'E')) {
                ++q;
                bool negativeExponent = false;
                if (q < limit && (*q == '-' || *q == '+')) negativeExponent = *q++ == '-';
                int exponentDigits = 0;
                while (q < limit && IsDigit(*q) && exponentDigits < 4) {
                    exponent = exponent * 10 + (*q++ - '0');
                    ++exponentDigits;
                }
                exponentOk = exponentDigits > 0;
                if (negativeExponent) exponent = -exponent;
            }
            if (digits > 0 && digits <= 19 && exponentOk && (q == end_ || IsBlank(*q))) {
                const int power = exponent - fractionDigits;
                if (power >= -MaxExactPower && power <= MaxExactPower) {
                    long double value = static_cast<long double>(mantissa);
                    if (power >= 0)
                        value *= ExactPowersOfTen[power];
                    else
                        value /= ExactPowersOfTen[-power];
                    p_ = q;
                    const float result = static_cast<float>(value);
                    return negative ? -result : result;
                }
            }
        }
        const size_t length = TakeRun(MaxRealRun);
        return ParseRealRun(run, length);
    }

    // Skips the rest of the line through its line feed.
    void SkipLine() {
        if (p_ < end_ && *p_ == '\n') {
            ++p_;
            return;
        }
        if (end_ - p_ >= 2 && p_[0] == '\r' && p_[1] == '\n') {
            p_ += 2;
            return;
        }
        const char* lineEnd = FindLineEnd();
        p_ = lineEnd < end_ ? lineEnd + 1 : end_;
    }

    // The first `length` characters of the rest of the current line, carriage
    // returns dropped; the rest of the line and its end are consumed.
    std::string ReadName(size_t length) {
        const char* lineEnd = FindLineEnd();
        std::string name;
        for (const char* q = p_; q < lineEnd && name.size() < length; ++q)
            if (*q != '\r') name += *q;
        p_ = lineEnd < end_ ? lineEnd + 1 : end_;
        return name;
    }

    int64_t LineOf(const char* where) const {
        return 1 + std::count(begin_, std::min(where, end_), '\n');
    }

  private:
    // The end of the file is found on the way: byte 26 ends it where it
    // stands, which can only be among blanks or inside a skipped line.
    void SkipBlanks() {
        while (p_ < end_ && IsBlank(*p_)) {
            if (*p_ == EndOfFileByte) [[unlikely]] {
                end_ = p_;
                return;
            }
            ++p_;
        }
    }

    // The line feed that ends the current line, or the end of the file.
    const char* FindLineEnd() {
        const void* lf = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        const char* lineEnd = lf ? static_cast<const char*>(lf) : end_;
        if (const void* eof = std::memchr(p_, EndOfFileByte, static_cast<size_t>(lineEnd - p_))) {
            end_ = static_cast<const char*>(eof);
            return end_;
        }
        return lineEnd;
    }

    size_t TakeRun(int maxLength) {
        const char* run = p_;
        const char* limit = run + std::min<ptrdiff_t>(maxLength, end_ - run);
        while (p_ < limit && !IsBlank(*p_))
            ++p_;
        return static_cast<size_t>(p_ - run);
    }

    int32_t ParseIntegerRun(const char* run, size_t length) const {
        const char* q = run;
        const char* end = run + length;
        bool negative = false;
        if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
        int base = 10;
        if (q < end && (*q == '$' || *q == 'x' || *q == 'X')) {
            base = 16;
            ++q;
        } else if (end - q >= 2 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X')) {
            base = 16;
            q += 2;
        }
        if (q == end) Fail(run, Quote(run, length) + " is not a number");
        uint64_t magnitude = 0;
        bool tooLarge = false;
        for (; q < end; ++q) {
            const int digit = base == 16 ? HexDigit(*q) : (IsDigit(*q) ? *q - '0' : -1);
            if (digit < 0) Fail(run, Quote(run, length) + " is not a number");
            magnitude = magnitude * base + digit;
            if (magnitude > uint64_t{1} << 31) {
                // Keep checking the remaining characters without overflowing.
                tooLarge = true;
                magnitude = 0;
            }
        }
        const uint64_t limit = negative ? uint64_t{1} << 31 : INT32_MAX;
        if (tooLarge || magnitude > limit)
            Fail(run, Quote(run, length) + " does not fit a 32-bit integer");
        return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                        : static_cast<int32_t>(magnitude);
    }

    float ParseRealRun(const char* run, size_t length) const {
        const char* q = run;
        const char* end = run + length;
        if (q < end && (*q == '-' || *q == '+')) ++q;
        int digits = 0;
        while (q < end && IsDigit(*q))
            ++q, ++digits;
        if (q < end && *q == '.') {
            ++q;
            while (q < end && IsDigit(*q))
                ++q, ++digits;
        }
        bool valid = digits > 0;
        if (valid && q < end && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q < end && (*q == '-' || *q == '+')) ++q;
            int exponentDigits = 0;
            while (q < end && IsDigit(*q))
                ++q, ++exponentDigits;
            valid = exponentDigits > 0;
        }
        if (!valid || q != end) Fail(run, Quote(run, length) + " is not a number");
        return static_cast<float>(ConvertRealSlow(run, length));
    }

    const char* begin_;
    const char* p_;
    const char* end_;
};

[[noreturn, gnu::noinline]] void FailIndex(const TextReader& reader,
                                           std::initializer_list<const char*> where,
                                           std::initializer_list<uint16_t> indices,
                                           const TMesh& mesh, int32_t face, const char* faceKind,
                                           const char* targetKind, int32_t count) {
    auto at = where.begin();
    for (const uint16_t index : indices) {
        if (index >= count)
            reader.Fail(
                *at, CornerOutOfRangeReason(faceKind, face, mesh.Name, targetKind, index, count));
        ++at;
    }
    reader.Fail(*where.begin(), "bad face");
}

// What the parser tells a watcher: where each value of a record stands
// before it is read. The import watches nothing (and compiles to no extra
// work); LocateTextValues watches for the lines of the values asked for.
struct NoWatch {
    static constexpr bool Active = false;
    void Value(const TextValueQuery&, const char*) {}
};

// Thrown by a watcher once it has every answer: the rest is not read.
struct WatchDone {};

class LineWatch {
  public:
    static constexpr bool Active = true;

    LineWatch(const char* text, const std::vector<TextValueQuery>& queries)
        : counted_(text), lines_(queries.size(), 0), order_(queries.size()),
          places_(queries.size()) {
        for (size_t i = 0; i < queries.size(); ++i) {
            order_[i] = i;
            places_[i] = PlaceInReadingOrder(queries[i]);
        }
        std::stable_sort(order_.begin(), order_.end(),
                         [&](size_t a, size_t b) { return places_[a] < places_[b]; });
    }

    // Every query at or before this place gets the line of `where`.
    void Value(const TextValueQuery& place, const char* where) {
        const TextPlace key = PlaceInReadingOrder(place);
        if (next_ < order_.size() && places_[order_[next_]] <= key) {
            const int64_t line = LineOf(where);
            while (next_ < order_.size() && places_[order_[next_]] <= key)
                lines_[order_[next_++]] = line;
        }
        if (next_ == order_.size()) throw WatchDone{};
    }

    // The queries left unanswered get the line of `where`.
    std::vector<int64_t> Finish(const char* where) {
        if (next_ < order_.size()) {
            const int64_t line = LineOf(where);
            for (; next_ < order_.size(); ++next_)
                lines_[order_[next_]] = line;
        }
        return std::move(lines_);
    }

  private:
    // Lines are counted once, forwards: the places asked about only grow.
    int64_t LineOf(const char* where) {
        if (where > counted_) {
            line_ += std::count(counted_, where, '\n');
            counted_ = where;
        }
        return line_;
    }

    const char* counted_;
    int64_t line_ = 1;
    size_t next_ = 0; // into order_
    std::vector<int64_t> lines_;
    std::vector<size_t> order_;
    std::vector<TextPlace> places_;
};

int32_t ReadCount(TextReader& reader, const char* what) {
    const char* where = reader.PeekValue();
    const int32_t count = reader.ReadInteger();
    reader.SkipLine();
    if (count < 0)
        reader.Fail(where, std::string(what) + " " + std::to_string(count) + " is negative");
    return count;
}

// The mesh count and frame count lines, checked against the budget; the
// model gets its meshes and (with keepFrames) their frames.
void ParseModelHeader(TModel& model, TextReader& reader, ModelBudget& budget,
                      bool keepFrames = true) {
    const char* meshCountAt = reader.PeekValue();
    const int32_t meshCount = ReadCount(reader, "mesh count");
    const char* frameCountAt = reader.PeekValue();
    const int32_t frameCount = ReadCount(reader, "frame count");
    if (frameCount > MaxFrameCount)
        reader.Fail(frameCountAt, FrameCountTooLargeReason(frameCount, MaxFrameCount));
    if (!budget.Add(meshCount, sizeof(TMesh)))
        reader.Fail(meshCountAt, "mesh count " + std::to_string(meshCount) + " makes the model " +
                                     budget.Overrun());
    if (!budget.AddPoses(uint64_t(meshCount), uint64_t(frameCount)))
        reader.Fail(frameCountAt, "frame count " + std::to_string(frameCount) + " for " +
                                      std::to_string(meshCount) +
                                      (meshCount == 1 ? " mesh" : " meshes") + " makes the model " +
                                      budget.Overrun());

    model.MeshCount = meshCount;
    model.FrameCount = frameCount;
    model.AnimLength = AnimLengthOf(frameCount);
    model.Meshes.resize(static_cast<size_t>(meshCount));
    if (!keepFrames) return;
    for (TMesh& mesh : model.Meshes)
        mesh.Frames.resize(static_cast<size_t>(frameCount));
}

struct MeshCounts {
    int32_t Vertices = 0, Faces = 0, TexCoords = 0;
};

// A mesh's three count lines, checked against the budget.
MeshCounts ReadMeshCounts(TextReader& reader, ModelBudget& budget) {
    MeshCounts counts;
    const char* vertexCountAt = reader.PeekValue();
    counts.Vertices = ReadCount(reader, "vertex count");
    const char* faceCountAt = reader.PeekValue();
    counts.Faces = ReadCount(reader, "face count");
    const char* texCoordCountAt = reader.PeekValue();
    counts.TexCoords = ReadCount(reader, "texture coordinate count");
    const auto tooLarge = [&](const char* at, const char* what, int32_t count) {
        reader.Fail(at, std::string(what) + " " + std::to_string(count) + " makes the model " +
                            budget.Overrun());
    };
    // Vertices, faces and texture coordinates at what they cost once drawn.
    if (!budget.Add(counts.Vertices, VertexCost))
        tooLarge(vertexCountAt, "vertex count", counts.Vertices);
    if (!budget.Add(counts.Faces, FaceCost)) tooLarge(faceCountAt, "face count", counts.Faces);
    if (!budget.Add(counts.TexCoords, TexCoordCost))
        tooLarge(texCoordCountAt, "texture coordinate count", counts.TexCoords);
    return counts;
}

// Mesh m's record, from its name line through its last frame. A watching
// parse only follows the values: the mesh keeps its name and counts, not its
// arrays (finding the lines of a few values costs no second model).
template <class Watch>
void ParseMesh(TMesh& mesh, int32_t m, int32_t frameCount, TextReader& reader, Watch& watch,
               ModelBudget& budget) {
    constexpr bool Keep = !Watch::Active;
    TextSection section{}; // the section being read
    int64_t record = 0;    // the record being read
    // Tells the watcher where value `v` of the current record stands.
    const auto at = [&](int32_t v) {
        if constexpr (Watch::Active)
            watch.Value(TextValueQuery{m, section, record, v}, reader.PeekValue());
    };
    const auto real = [&](int32_t v) {
        at(v);
        return reader.ReadReal();
    };
    const auto index = [&](int32_t v, const char*& where) {
        at(v);
        return reader.ReadIndex(where);
    };

    if constexpr (Watch::Active)
        watch.Value(TextValueQuery{m, TextSection::Name, INT64_MAX, INT32_MAX}, reader.Position());
    std::string name = reader.ReadName(MeshNameLength);
    name.resize(MeshNameLength, ' ');
    mesh.Name = std::move(name);

    const MeshCounts counts = ReadMeshCounts(reader, budget);
    const int32_t vertexCount = counts.Vertices;
    const int32_t faceCount = counts.Faces;
    const int32_t texCoordCount = counts.TexCoords;
    mesh.VertexCount = vertexCount;
    mesh.FaceCount = faceCount;
    mesh.TexCoordCount = texCoordCount;
    // Filled in order without zeroing first: every entry is read (as 0
    // once the text runs out).
    if constexpr (Keep) {
        mesh.Vertices.reserve(static_cast<size_t>(vertexCount));
        mesh.Faces.reserve(static_cast<size_t>(faceCount));
        mesh.TexCoords.reserve(static_cast<size_t>(texCoordCount));
        mesh.TexFaces.reserve(static_cast<size_t>(faceCount));
    }

    section = TextSection::Vertex;
    for (record = 0; record < vertexCount; ++record) {
        const TVec3 vertex{real(0), real(1), real(2)};
        if constexpr (Keep) mesh.Vertices.push_back(vertex);
        reader.SkipLine();
    }

    section = TextSection::Face;
    for (int32_t i = 0; i < faceCount; ++i) {
        record = i;
        const char *at1, *at2, *at3;
        const uint16_t first = index(0, at1);
        const uint16_t second = index(1, at2);
        const uint16_t third = index(2, at3);
        if ((first >= vertexCount) | (second >= vertexCount) | (third >= vertexCount)) [[unlikely]]
            FailIndex(reader, {at1, at2, at3}, {first, second, third}, mesh, i, "face", "vertex",
                      vertexCount);
        reader.SkipLine();
        // Faces are stored with their first two corners swapped.
        if constexpr (Keep) mesh.Faces.push_back(TFace{second, first, third});
    }

    section = TextSection::TexCoord;
    for (record = 0; record < texCoordCount; ++record) {
        const TTexCoord texCoord{real(0), real(1)};
        if constexpr (Keep) mesh.TexCoords.push_back(texCoord);
        reader.SkipLine();
    }

    section = TextSection::TexFace;
    for (int32_t i = 0; i < faceCount; ++i) {
        record = i;
        const char *at1, *at2, *at3;
        const uint16_t a = index(0, at1);
        const uint16_t b = index(1, at2);
        const uint16_t c = index(2, at3);
        if ((a >= texCoordCount) | (b >= texCoordCount) | (c >= texCoordCount)) [[unlikely]]
            FailIndex(reader, {at1, at2, at3}, {a, b, c}, mesh, i, "texture face",
                      "texture coordinate", texCoordCount);
        reader.SkipLine();
        if constexpr (Keep) mesh.TexFaces.push_back(TFace{a, b, c});
    }

    TMeshFrame followed{}; // where a watching parse reads its frames
    for (record = 0; record < frameCount; ++record) {
        TMeshFrame& frame = Keep ? mesh.Frames[static_cast<size_t>(record)] : followed;
        section = TextSection::FramePos;
        frame.Pos.X = real(0);
        frame.Pos.Y = real(1);
        frame.Pos.Z = real(2);
        reader.SkipLine();
        section = TextSection::FrameRot;
        frame.Rot.X = real(0);
        frame.Rot.Y = real(1);
        frame.Rot.Z = real(2);
        frame.Rot.W = real(3);
        reader.SkipLine();
    }
}

template <class Watch>
void ParseModel(TModel& model, TextReader& reader, Watch& watch,
                const TextGiveBack& giveBack = {}) {
    ModelBudget budget;
    ParseModelHeader(model, reader, budget, !Watch::Active);
    for (int32_t m = 0; m < model.MeshCount; ++m) {
        const char* start = reader.Position();
        ParseMesh(model.Meshes[static_cast<size_t>(m)], m, model.FrameCount, reader, watch, budget);
        if (giveBack) giveBack({start, static_cast<size_t>(reader.Position() - start)});
    }
}

// ---- several threads

// Below this size a text is parsed on one thread: a thread costs more than it saves.
constexpr size_t SmallestSplitText = size_t{4} << 20;

// The place after `lines` more line feeds from p, where the last line may end
// with the text instead; nullptr when the text has fewer lines. The line
// feeds are counted 64 bytes at a time.
const char* SkipLines(const char* p, const char* end, int64_t lines) {
    if (lines <= 0) return p;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 64) {
        const auto at = [&](int k) {
            return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)),
                                  lf);
        };
        const __m128i e0 = at(0), e1 = at(1), e2 = at(2), e3 = at(3);
        // Each matching byte is -1: the negated sum counts 0 to 4 per byte.
        const __m128i perByte =
            _mm_sub_epi8(zero, _mm_add_epi8(_mm_add_epi8(e0, e1), _mm_add_epi8(e2, e3)));
        const __m128i sums = _mm_sad_epu8(perByte, zero);
        const int64_t count =
            _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
        if (count < lines) {
            lines -= count;
            p += 64;
            continue;
        }
        uint64_t mask = uint64_t(uint32_t(_mm_movemask_epi8(e0))) |
                        uint64_t(uint32_t(_mm_movemask_epi8(e1))) << 16 |
                        uint64_t(uint32_t(_mm_movemask_epi8(e2))) << 32 |
                        uint64_t(uint32_t(_mm_movemask_epi8(e3))) << 48;
        for (int64_t k = 1; k < lines; ++k)
            mask &= mask - 1;
        return p + __builtin_ctzll(mask) + 1;
    }
#endif
    for (; lines > 0; --lines) {
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (lf != nullptr)
            p = static_cast<const char*>(lf) + 1;
        else if (lines == 1 && p < end)
            return end; // a last line without its line feed
        else
            return nullptr;
    }
    return p;
}

// How the meshes are shared out: part t parses meshes First[t] up to
// First[t + 1] from Start[t] on. Every part but the last ends where the next
// starts (found by counting lines); the last reads on to the end.
struct MeshParts {
    std::vector<int32_t> First;
    std::vector<const char*> Start;
    ModelBudget LastBudget; // the model up to the last part's first mesh
};

// Shares the meshes out into `parts` runs of about equal bytes, when every
// value line of a record is one line of the text: mesh k's counts give the
// number of lines to mesh k + 1. Lines are counted only up to the last
// part's first mesh (the mesh start nearest to its share of the bytes); the
// meshes counted have their arrays reserved on the way, by the calling
// thread as on one thread (memory freed by an earlier model is used again).
// reader stands at the first mesh. False when the text is not laid out so as
// far as this shows (a count that does not read or passes the budget, too
// few lines); the parse on one thread then finds and words the fault.
bool ShareOutMeshes(TextReader reader, TModel& model, ModelBudget budget, const char* end,
                    int32_t parts, MeshParts& out) {
    const char* begin = reader.Begin();
    const size_t size = static_cast<size_t>(end - begin);
    out.First.assign(static_cast<size_t>(parts) + 1, model.MeshCount);
    out.Start.assign(static_cast<size_t>(parts), end);
    out.First[0] = 0;
    out.Start[0] = reader.Position();
    out.LastBudget = budget;
    int32_t part = 1;
    const char* previous = nullptr; // where mesh m - 1 starts, and the budget before it
    ModelBudget previousBudget;
    try {
        for (int32_t m = 0; part < parts; ++m) {
            const char* start = reader.Position();
            // Part `part` begins at the mesh start nearest to its share of
            // the bytes, after the previous part's first mesh.
            while (part < parts && m > out.First[part - 1]) {
                const int64_t at = start - begin;
                const int64_t share = int64_t(size) / parts * part;
                if (at < share && m < model.MeshCount) break;
                const bool before = m - 1 > out.First[part - 1] &&
                                    share - (previous - begin) < std::abs(at - share);
                out.First[part] = before ? m - 1 : m;
                out.Start[part] = before ? previous : start;
                out.LastBudget = before ? previousBudget : budget;
                ++part;
            }
            if (part == parts || m == model.MeshCount) break;
            previous = start;
            previousBudget = budget;
            reader.SkipLine(); // the name
            const MeshCounts counts = ReadMeshCounts(reader, budget);
            TMesh& mesh = model.Meshes[static_cast<size_t>(m)];
            mesh.Vertices.reserve(static_cast<size_t>(counts.Vertices));
            mesh.Faces.reserve(static_cast<size_t>(counts.Faces));
            mesh.TexCoords.reserve(static_cast<size_t>(counts.TexCoords));
            mesh.TexFaces.reserve(static_cast<size_t>(counts.Faces));
            const int64_t lines = int64_t(counts.Vertices) + 2 * int64_t(counts.Faces) +
                                  counts.TexCoords + 2 * int64_t(model.FrameCount);
            const char* next = SkipLines(reader.Position(), end, lines);
            if (next == nullptr) return false;
            reader = TextReader(begin, next, end);
        }
    } catch (const ParseFailure&) {
        return false;
    }
    return true;
}

// Parses the parts on a thread each, the last on the calling thread. True
// when every part but the last ended exactly where the next one starts and
// nothing failed: then each part was read from the place, and with the end
// of the text, that the single thread would have read it with, and the model
// is the one it would have made. False leaves the model half-filled.
bool ParseMeshPartsInParallel(TModel& model, const char* begin, const char* end,
                              const MeshParts& parts, const TextGiveBack& giveBack) {
    const int32_t count = static_cast<int32_t>(parts.Start.size());
    std::atomic<bool> failed{false};
    const auto work = [&](int32_t part) noexcept {
        try {
            const int32_t last = count - 1;
            TextReader reader(begin, parts.Start[static_cast<size_t>(part)], end);
            // The meshes before the last part were checked against the
            // budget when they were counted.
            ModelBudget budget = part == last ? parts.LastBudget : ModelBudget{};
            const char* done = reader.Position();
            for (int32_t m = parts.First[static_cast<size_t>(part)];
                 m < parts.First[static_cast<size_t>(part) + 1] && !failed; ++m) {
                NoWatch watch;
                ParseMesh(model.Meshes[static_cast<size_t>(m)], m, model.FrameCount, reader, watch,
                          budget);
                if (giveBack) giveBack({done, static_cast<size_t>(reader.Position() - done)});
                done = reader.Position();
            }
            if (part != last && (reader.Position() != parts.Start[static_cast<size_t>(part) + 1] ||
                                 reader.End() != end))
                failed = true;
        } catch (...) {
            failed = true;
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (int32_t t = 0; t + 1 < count; ++t)
            helpers.emplace_back(work, t);
    } catch (const std::system_error&) {
        failed = true; // a part without its thread: the single thread then
    }
    if (!failed) work(count - 1);
    for (std::thread& helper : helpers)
        helper.join();
    TextImportThreadsUsed = static_cast<int32_t>(helpers.size()) + 1;
    return !failed;
}

// The import on several threads, when the text is laid out for it; false
// (model in any state) when it is not or a thread failed.
bool ParseTextModelInParallel(TModel& model, std::string_view text, const TextGiveBack& giveBack) {
    if (TextImportThreads < 2 || text.size() < SmallestSplitText) return false;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    TextReader reader(begin, end);
    ModelBudget budget;
    try {
        ParseModelHeader(model, reader, budget);
        if (model.MeshCount < 2) return false;
        MeshParts parts;
        if (!ShareOutMeshes(reader, model, budget, end,
                            std::min(TextImportThreads, model.MeshCount), parts))
            return false;
        return ParseMeshPartsInParallel(model, begin, end, parts, giveBack);
    } catch (const ParseFailure&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

int32_t TextImportThreads = std::thread::hardware_concurrency() > 1 ? 2 : 1;
thread_local int32_t TextImportThreadsUsed = 1;

std::optional<ModelFileError> ParseTextModel(TModel& model, std::string_view text,
                                             const std::string& file,
                                             const TextGiveBack& giveBack) {
    model.Clear();
    text = WithStorage(text);
    if (ParseTextModelInParallel(model, text, giveBack)) {
        model.Loaded = true;
        return std::nullopt;
    }
    TextImportThreadsUsed = 1;
    model.Clear();
    TextReader reader(text.data(), text.data() + text.size());
    try {
        NoWatch watch;
        ParseModel(model, reader, watch, giveBack);
    } catch (const ParseFailure& failure) {
        model.Clear();
        return ModelFileError{file, reader.LineOf(failure.where), failure.reason};
    } catch (const std::bad_alloc&) {
        model.Clear();
        return ModelFileError{file, 0, "out of memory"};
    }
    model.Loaded = true;
    return std::nullopt;
}

TextPlace PlaceInReadingOrder(const TextValueQuery& q) {
    if (q.Section == TextSection::FrameRot)
        return {q.Mesh, int(TextSection::FramePos), 2 * q.Record + 1, q.Value};
    if (q.Section == TextSection::FramePos)
        return {q.Mesh, int(TextSection::FramePos), 2 * q.Record, q.Value};
    return {q.Mesh, int(q.Section), q.Record, q.Value};
}

std::vector<int64_t> LocateTextValues(std::string_view text,
                                      const std::vector<TextValueQuery>& queries) {
    if (queries.empty()) return {};
    text = WithStorage(text);
    LineWatch watch(text.data(), queries);
    TextReader reader(text.data(), text.data() + text.size());
    TModel scratch;
    const char* stop = nullptr;
    try {
        ParseModel(scratch, reader, watch);
        stop = reader.Position();
    } catch (const WatchDone&) {
        return watch.Finish(reader.Position());
    } catch (const ParseFailure& failure) {
        stop = failure.where;
    } catch (const std::bad_alloc&) {
        stop = reader.Position();
    }
    return watch.Finish(stop);
}

std::optional<ModelFileError> ImportModelFile(TModel& model, const std::string& path,
                                              const TextureLoader& loadTexture) {
    return ReadModelFileWithTexture(model, path, loadTexture, [&](const MappedFile& file) {
        return ParseTextModel(model, file.Bytes(), path,
                              [&](std::string_view done) { file.GiveBack(done); });
    });
}

bool ImportModel(const std::string& path) {
    std::optional<ModelFileError> error = ImportModelFile(*Model, path, TextureCacheLoader());
    if (error) {
        LastImportError = std::move(*error);
        return false;
    }
    ModelSaved = false;
    return true;
}
