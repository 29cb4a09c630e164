/*
 * Loads the text model format into a TModel and finds its texture. ImportModelFile reads the whole
 * file, looks for a matching .jpg and loads it, then calls ParseTextModel. That cuts the text at
 * the first byte 26 and runs ParseModel over a TextReader, which pulls integers, reals and lines
 * through fast paths for plain numbers and a strict slow path for the rest. Each count is checked
 * against a 2 GiB ModelBudget before its arrays are resized. A parse error is thrown as
 * ParseFailure, becomes an ImportError with the line of the offending value, and leaves the model
 * cleared.
 */
#include "TextModelImport.h"

#include "l_gl.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Set by ImportModel only when an import fails; a successful import leaves the previous error in
// place.
ImportError LastImportError;

namespace {

// Longest run of characters that makes one integer or one real; the rest of
// a longer run is read as the next value.
constexpr int MaxIntegerRun = 32;
// Also bounds the buffer in ConvertRealSlow, which holds MaxRealRun characters plus the
// terminator.
constexpr int MaxRealRun = 64;
// Byte that ends a text file wherever it stands.
constexpr char EndOfFileByte = 26;
// Largest FrameCount whose AnimLength (FrameCount * 50) fits 32 bits.
constexpr int64_t MaxFrameCount = INT32_MAX / AnimUnitsPerFrame;

// Thrown inside the parser; `where` points at the offending value.
struct ParseFailure {
    // Points into the text being parsed; LineOf turns it into a line number for the error.
    const char* where;
    std::string reason;
};

// Exact powers of ten in extended precision (5^27 < 2^64).
constexpr int MaxExactPower = 27;
// Indexed by the absolute decimal power in the ReadReal fast path; larger powers go to
// ConvertRealSlow.
constexpr long double ExactPowersOfTen[MaxExactPower + 1] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
    1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// The subtraction wraps for characters below '0', so one unsigned comparison covers both ends: '/'
// gives 47 - 48, a huge unsigned value.
inline bool IsDigit(unsigned char c) { return static_cast<unsigned>(c - '0') < 10u; }
// Space and every control character count as blanks, so tabs and carriage returns separate values
// like spaces do.
inline bool IsBlank(unsigned char c) { return c <= 32; }

// -1 for anything that is not a hexadecimal digit; ParseIntegerRun fails on it.
int HexDigit(unsigned char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Quote(const char* run, size_t length) { return "'" + std::string(run, length) + "'"; }

// Converts a run that follows the grammar of a real (already checked) with
// the C locale, in extended precision. Overflow gives an infinity,
// underflow zero or a denormal.
long double ConvertRealSlow(const char* run, size_t length) {
    // Made once on first use; converting with the C locale keeps '.' as the decimal point whatever
    // the process locale is.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char buffer[MaxRealRun + 1];
    // The run is copied only to add a terminator; its length is at most MaxRealRun because it came
    // from TakeRun(MaxRealRun).
    std::memcpy(buffer, run, length);
    buffer[length] = '\0';
    return strtold_l(buffer, nullptr, cLocale);
}

class TextReader {
public:
    TextReader(const char* begin, const char* end) : begin_(begin), p_(begin), end_(end) {}

    [[noreturn]] void Fail(const char* where, std::string reason) const {
        throw ParseFailure{where, std::move(reason)};
    }

    // Position of the next value (after blanks); end when none is left.
    const char* PeekValue() {
        SkipBlanks();
        return p_;
    }

    // At the end of the text this returns 0 without failing, so values missing at the end of a
    // file read as zero.
    int32_t ReadInteger() {
        SkipBlanks();
        if (p_ == end_) return 0;
        const char* run = p_;
        // Fast path: up to nine plain decimal digits followed by a blank.
        {
            const char* q = run;
            uint32_t value = 0;
            // Nine digits reach at most 999999999, which fits int32 without a check. Ten digits, a
            // sign, a hex prefix or digits followed by a non-blank fall through: for "1234567890"
            // the tenth digit leaves q on a digit, so the slow path handles it.
            const char* limit = run + std::min<ptrdiff_t>(9, end_ - run);
            while (q < limit && IsDigit(*q)) value = value * 10 + (*q++ - '0');
            if (q > run && (q == end_ || IsBlank(*q))) {
                p_ = q;
                return static_cast<int32_t>(value);
            }
        }
        // The slow path re-reads the same run with full checks and fails on anything that is not
        // an integer.
        const size_t length = TakeRun(MaxIntegerRun);
        return ParseIntegerRun(run, length);
    }

    // As ReadInteger, the end of the text gives 0 rather than an error.
    float ReadReal() {
        SkipBlanks();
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
                // At most four exponent digits are taken; a fifth leaves q on a digit, which is
                // not a blank, so the run goes to the slow path.
                while (q < limit && IsDigit(*q) && exponentDigits < 4) {
                    exponent = exponent * 10 + (*q++ - '0');
                    ++exponentDigits;
                }
                exponentOk = exponentDigits > 0;
                if (negativeExponent) exponent = -exponent;
            }
            // Nineteen digits stay below 10^19, which fits uint64. A run with no digits, such as
            // ".", or an 'e' without digits goes to the slow path, which rejects it.
            if (digits > 0 && digits <= 19 && exponentOk && (q == end_ || IsBlank(*q))) {
                // Example: "12.5e2" gives mantissa 125, one fraction digit and exponent 2, so
                // power 1 and value 125 * 10 = 1250.
                const int power = exponent - fractionDigits;
                if (power >= -MaxExactPower && power <= MaxExactPower) {
                    long double value = static_cast<long double>(mantissa);
                    // Mantissa and power are both exact in extended precision, so one multiply or
                    // divide rounds only once before the conversion to float.
                    if (power >= 0)
                        value *= ExactPowersOfTen[power];
                    else
                        value /= ExactPowersOfTen[-power];
                    p_ = q;
                    const float result = static_cast<float>(value);
                    // The sign is applied after rounding, so "-0" yields negative zero.
                    return negative ? -result : result;
                }
            }
        }
        const size_t length = TakeRun(MaxRealRun);
        return ParseRealRun(run, length);
    }

    // Skips the rest of the line through its line feed.
    void SkipLine() {
        // After a value the reader usually stands on the line feed, so this common case skips the
        // search; anything else left on the line, such as extra values, is discarded.
        if (p_ < end_ && *p_ == '\n') {
            ++p_;
            return;
        }
        const void* lf = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        p_ = lf ? static_cast<const char*>(lf) + 1 : end_;
    }

    // The rest of the current line, carriage returns dropped; the line end
    // is consumed.
    std::string ReadLine() {
        // Starts at the current position without skipping blanks, so a mesh name keeps its leading
        // spaces; ParseModel calls it right after a SkipLine.
        const void* lf = std::memchr(p_, '\n', static_cast<size_t>(end_ - p_));
        const char* lineEnd = lf ? static_cast<const char*>(lf) : end_;
        std::string line;
        for (const char* q = p_; q < lineEnd; ++q)
            if (*q != '\r') line += *q;
        p_ = lf ? lineEnd + 1 : end_;
        return line;
    }

    // Counts line feeds from the start of the text up to the value, clamped to the end; only
    // called once, when a parse fails.
    int64_t LineOf(const char* where) const {
        return 1 + std::count(begin_, std::min(where, end_), '\n');
    }

private:
    void SkipBlanks() {
        while (p_ < end_ && IsBlank(*p_)) ++p_;
    }

    // Stops at the first blank or after maxLength characters. It is called only on a non-blank
    // character, so the run is never empty.
    size_t TakeRun(int maxLength) {
        const char* run = p_;
        const char* limit = run + std::min<ptrdiff_t>(maxLength, end_ - run);
        while (p_ < limit && !IsBlank(*p_)) ++p_;
        return static_cast<size_t>(p_ - run);
    }

    // Accepts an optional sign, then decimal digits or hexadecimal after '$', 'x', 'X' or "0x":
    // "-$1F" gives -31. A bare sign or prefix such as "-" or "0x" fails as not a number.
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
            // 2^31 itself must survive for "-2147483648". Once the value passes it, further digits
            // could overflow, so it is flagged and reset while the rest is still checked for bad
            // characters.
            if (magnitude > uint64_t{1} << 31) {
                // Keep checking the remaining characters without overflowing.
                tooLarge = true;
                magnitude = 0;
            }
        }
        // Negative values may reach 2^31 and positive ones 2^31 - 1, so "2147483648" fails and
        // "-2147483648" passes.
        const uint64_t limit = negative ? uint64_t{1} << 31 : INT32_MAX;
        if (tooLarge || magnitude > limit)
            Fail(run, Quote(run, length) + " does not fit a 32-bit integer");
        // Negating in 64 bits turns 2^31 into INT32_MIN without signed overflow.
        return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                        : static_cast<int32_t>(magnitude);
    }

    // Checks the grammar: optional sign, digits with an optional fraction and at least one digit
    // in all, then an optional exponent with at least one digit. Words like "inf" or "nan" and
    // hexadecimal reals fail here before strtold_l ever sees them.
    float ParseRealRun(const char* run, size_t length) const {
        const char* q = run;
        const char* end = run + length;
        if (q < end && (*q == '-' || *q == '+')) ++q;
        int digits = 0;
        while (q < end && IsDigit(*q)) ++q, ++digits;
        if (q < end && *q == '.') {
            ++q;
            while (q < end && IsDigit(*q)) ++q, ++digits;
        }
        bool valid = digits > 0;
        if (valid && q < end && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q < end && (*q == '-' || *q == '+')) ++q;
            int exponentDigits = 0;
            while (q < end && IsDigit(*q)) ++q, ++exponentDigits;
            valid = exponentDigits > 0;
        }
        if (!valid || q != end) Fail(run, Quote(run, length) + " is not a number");
        return static_cast<float>(ConvertRealSlow(run, length));
    }

    const char* begin_;
    const char* p_;
    const char* end_;
};

// Running total of the model's array bytes against MaxModelBytes.
class ModelBudget {
public:
    // Adds count * elementBytes; false (and no change) when over budget.
    bool Add(uint64_t count, uint64_t elementBytes) {
        // Compares count with the room left divided by the element size, so the product is formed
        // only when it fits. With nothing used, 24-byte elements allow 2147483648 / 24 = 89478485
        // of them.
        if (elementBytes != 0 && count > (MaxModelBytes - used_) / elementBytes) return false;
        used_ += count * elementBytes;
        return true;
    }

private:
    uint64_t used_ = 0;
};

// Reads one integer and drops the rest of its line. A count missing at the end of the text reads
// as 0, and a negative count fails at its position.
int32_t ReadCount(TextReader& reader, const char* what) {
    const char* where = reader.PeekValue();
    const int32_t count = reader.ReadInteger();
    reader.SkipLine();
    if (count < 0) reader.Fail(where, std::string(what) + " " + std::to_string(count) + " is negative");
    return count;
}

void ParseModel(TModel& model, TextReader& reader) {
    ModelBudget budget;
    const char* meshCountAt = reader.PeekValue();
    const int32_t meshCount = ReadCount(reader, "mesh count");
    const char* frameCountAt = reader.PeekValue();
    const int32_t frameCount = ReadCount(reader, "frame count");
    // Checked first, so the AnimLength computation below cannot overflow.
    if (frameCount > MaxFrameCount)
        reader.Fail(frameCountAt, "frame count " + std::to_string(frameCount) +
                                      " is too large (at most " + std::to_string(MaxFrameCount) + ")");
    // Each count is charged against the budget before anything is resized, so a huge declared
    // count fails before it can allocate.
    if (!budget.Add(meshCount, sizeof(TMesh)))
        reader.Fail(meshCountAt, "mesh count " + std::to_string(meshCount) +
                                     " makes the model larger than the 2 GiB limit");
    // Both counts are non-negative int32, so their product fits 64 bits before it is charged.
    if (!budget.Add(uint64_t(meshCount) * uint64_t(frameCount), sizeof(TMeshFrame)))
        reader.Fail(frameCountAt, "frame count " + std::to_string(frameCount) + " for " +
                                      std::to_string(meshCount) +
                                      " meshes makes the model larger than the 2 GiB limit");

    model.MeshCount = meshCount;
    model.FrameCount = frameCount;
    // Worked in 64 bits; 20 frames give 1000.
    model.AnimLength = static_cast<int32_t>(int64_t{frameCount} * 100 / 2);
    // Every mesh and its frames are allocated before any mesh's text is read.
    model.Meshes.resize(static_cast<size_t>(meshCount));
    for (TMesh& mesh : model.Meshes) mesh.Frames.resize(static_cast<size_t>(frameCount));

    for (TMesh& mesh : model.Meshes) {
        // Padded with spaces or cut to MeshNameLength; an empty line or the end of the text gives
        // a name of spaces only.
        std::string name = reader.ReadLine();
        name.resize(MeshNameLength, ' ');
        mesh.Name = std::move(name);

        const char* vertexCountAt = reader.PeekValue();
        const int32_t vertexCount = ReadCount(reader, "vertex count");
        const char* faceCountAt = reader.PeekValue();
        const int32_t faceCount = ReadCount(reader, "face count");
        const char* texCoordCountAt = reader.PeekValue();
        const int32_t texCoordCount = ReadCount(reader, "texture coordinate count");
        const auto tooLarge = [&](const char* at, const char* what, int32_t count) {
            reader.Fail(at, std::string(what) + " " + std::to_string(count) +
                                " makes the model larger than the 2 GiB limit");
        };
        // Vertices and their normals.
        if (!budget.Add(vertexCount, 2 * sizeof(TVec3)))
            tooLarge(vertexCountAt, "vertex count", vertexCount);
        // Faces and texture faces.
        if (!budget.Add(faceCount, 2 * sizeof(TFace))) tooLarge(faceCountAt, "face count", faceCount);
        if (!budget.Add(texCoordCount, sizeof(TTexCoord)))
            tooLarge(texCoordCountAt, "texture coordinate count", texCoordCount);

        mesh.VertexCount = vertexCount;
        mesh.FaceCount = faceCount;
        mesh.TexCoordCount = texCoordCount;
        // Sized only after all three counts of this mesh passed the budget.
        mesh.Vertices.resize(static_cast<size_t>(vertexCount));
        mesh.Faces.resize(static_cast<size_t>(faceCount));
        mesh.TexCoords.resize(static_cast<size_t>(texCoordCount));
        mesh.TexFaces.resize(static_cast<size_t>(faceCount));

        // Three reals per vertex line; anything after them on the line is ignored.
        for (TVec3& v : mesh.Vertices) {
            v.X = reader.ReadReal();
            v.Y = reader.ReadReal();
            v.Z = reader.ReadReal();
            reader.SkipLine();
        }

        const auto readCorner = [&](int32_t count, int32_t face, const char* faceKind,
                                    const char* targetKind) -> uint16_t {
            const char* at = reader.PeekValue();
            // Each corner is checked against its count, so no face can name a vertex or texture
            // coordinate past the array; with a count of 0 every corner fails.
            const uint16_t index = static_cast<uint16_t>(static_cast<uint32_t>(reader.ReadInteger()));
            // The face number in the message counts from 0.
            if (index >= count)
                reader.Fail(at, std::string(faceKind) + " " + std::to_string(face) + " of mesh '" +
                                    mesh.Name + "' uses " + targetKind + " " +
                                    std::to_string(index) + " of " + std::to_string(count));
            return index;
        };

        for (int32_t i = 0; i < faceCount; ++i) {
            const uint16_t first = readCorner(vertexCount, i, "face", "vertex");
            const uint16_t second = readCorner(vertexCount, i, "face", "vertex");
            const uint16_t third = readCorner(vertexCount, i, "face", "vertex");
            reader.SkipLine();
            // Faces are stored with their first two corners swapped.
            mesh.Faces[i] = TFace{second, first, third};
        }

        for (TTexCoord& t : mesh.TexCoords) {
            t.U = reader.ReadReal();
            t.V = reader.ReadReal();
            reader.SkipLine();
        }

        // Texture faces keep the file's corner order and are not swapped like the faces above.
        for (int32_t i = 0; i < faceCount; ++i) {
            const uint16_t a = readCorner(texCoordCount, i, "texture face", "texture coordinate");
            const uint16_t b = readCorner(texCoordCount, i, "texture face", "texture coordinate");
            const uint16_t c = readCorner(texCoordCount, i, "texture face", "texture coordinate");
            reader.SkipLine();
            mesh.TexFaces[i] = TFace{a, b, c};
        }

        // Each frame takes two lines: three reals for the position, then four for Rot.
        for (TMeshFrame& frame : mesh.Frames) {
            frame.Pos.X = reader.ReadReal();
            frame.Pos.Y = reader.ReadReal();
            frame.Pos.Z = reader.ReadReal();
            reader.SkipLine();
            frame.Rot.X = reader.ReadReal();
            frame.Rot.Y = reader.ReadReal();
            frame.Rot.Z = reader.ReadReal();
            frame.Rot.W = reader.ReadReal();
            reader.SkipLine();
        }

        // Called once per mesh, after its vertices and faces are in place.
        mesh.ComputeNormals();
    }
}

// A file's bytes, read with as few system calls as its size allows.
struct FileBytes {
    std::unique_ptr<char[]> Data;
    size_t Size = 0;
};

// Opens the path, requires a regular file, then reads until read returns 0. EINTR is retried, and
// the buffer grows when the file holds more than fstat reported. Size is the number of bytes
// actually read; on failure reason says why.
bool ReadWholeFile(const std::string& path, FileBytes& file, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "not a regular file";
        ::close(fd);
        return false;
    }
    // One byte more than the size, to notice a file that grew meanwhile.
    size_t capacity = static_cast<size_t>(info.st_size) + 1;
    // Left uninitialized, since only the first done bytes are ever used.
    std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(capacity);
    size_t done = 0;
    while (true) {
        if (done == capacity) {
            // Grows by half plus 64 KiB: a capacity of 1001 becomes 1001 + 500 + 65536 = 67037.
            const size_t larger = capacity + capacity / 2 + 65536;
            std::unique_ptr<char[]> grown = std::make_unique_for_overwrite<char[]>(larger);
            std::memcpy(grown.get(), data.get(), done);
            data = std::move(grown);
            capacity = larger;
        }
        const ssize_t n = ::read(fd, data.get() + done, capacity - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            reason = std::string("cannot read the file: ") + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    file.Data = std::move(data);
    file.Size = done;
    return true;
}

// The part after the last '/'; the whole path when there is none.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a.txt" gives ".", "/a.txt" gives "/", and "d/e/a.txt" gives "d/e".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Folds only ASCII A to Z; other bytes, including non-ASCII ones, must match exactly.
bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

// stat follows symbolic links, so a link to a regular file counts.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

std::string ImportError::Describe() const {
    std::string text;
    if (!File.empty()) text = File;
    if (Line > 0) text += (text.empty() ? "line " : ", line ") + std::to_string(Line);
    if (!text.empty()) text += ": ";
    return text + Reason;
}

// Replaces the last three characters of the file name with "jpg", so "ship.txt" looks for
// "ship.jpg". The exact name is tried first, then any entry in the directory equal to it ignoring
// ASCII case. Returns an empty string when none is a regular file.
std::string FindModelTexture(const std::string& modelPath) {
    const std::string base = BaseName(modelPath);
    const std::string textureName = base.substr(0, base.size() >= 3 ? base.size() - 3 : 0) + "jpg";
    const std::string directory = DirectoryOf(modelPath);
    // A root directory is not followed by a second '/'.
    const std::string exact = (directory == "/" ? "/" : directory + "/") + textureName;
    if (IsRegularFile(exact)) return exact;

    std::vector<std::string> matches;
    // A directory that cannot be opened just yields no case-insensitive matches.
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (EqualIgnoringAsciiCase(name, textureName)) matches.push_back(name);
        }
        ::closedir(dir);
    }
    // Sorting makes the pick among several matches the same on every run, whatever order readdir
    // returns.
    std::sort(matches.begin(), matches.end());
    for (const std::string& name : matches) {
        const std::string candidate = (directory == "/" ? "/" : directory + "/") + name;
        if (IsRegularFile(candidate)) return candidate;
    }
    return {};
}

std::optional<ImportError> ParseTextModel(TModel& model, std::string_view text,
                                          const std::string& file) {
    // Cleared first, so nothing from a previous load survives a failed parse.
    model.Clear();
    const char* begin = text.data();
    // Everything from the first byte 26 on is ignored, even in the middle of a line.
    const void* eof = std::memchr(begin, EndOfFileByte, text.size());
    const char* end = eof ? static_cast<const char*>(eof) : begin + text.size();
    TextReader reader(begin, end);
    try {
        ParseModel(model, reader);
    } catch (const ParseFailure& failure) {
        model.Clear();
        return ImportError{file, reader.LineOf(failure.where), failure.reason};
    } catch (const std::bad_alloc&) {
        model.Clear();
        return ImportError{file, 0, "out of memory"};
    }
    // Loaded is set only after the whole text parsed.
    model.Loaded = true;
    return std::nullopt;
}

std::optional<ImportError> ImportModelFile(TModel& model, const std::string& path,
                                           const TextureLoader& loadTexture) {
    // Cleared even when the file cannot be read.
    model.Clear();
    FileBytes file;
    std::string reason;
    try {
        if (!ReadWholeFile(path, file, reason)) return ImportError{path, 0, reason};
    } catch (const std::bad_alloc&) {
        return ImportError{path, 0, "out of memory reading the file"};
    }

    // A texture that cannot be found or loaded leaves the model untextured.
    uint32_t texture = 0;
    // The texture is loaded before parsing; an empty loader leaves the model untextured.
    if (loadTexture) {
        try {
            const std::string texturePath = FindModelTexture(path);
            if (!texturePath.empty()) texture = loadTexture(texturePath);
        } catch (const std::exception&) {
            texture = 0;
        }
    }
    std::optional<ImportError> error =
        ParseTextModel(model, std::string_view(file.Data.get(), file.Size), path);
    if (error) {
        FreeTexture(texture);
        return error;
    }
    // Assigned only after the parse succeeded, because ParseTextModel clears the model first.
    model.Texture = texture;
    return std::nullopt;
}

// Imports into the global Model. On success it marks the model as not saved; on failure it stores
// the error in LastImportError.
bool ImportModel(const std::string& path) {
    std::optional<ImportError> error =
        ImportModelFile(*Model, path, [](const std::string& p) { return LoadTexture(p); });
    if (error) {
        LastImportError = std::move(*error);
        return false;
    }
    ModelSaved = false;
    return true;
}
