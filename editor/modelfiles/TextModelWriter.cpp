/*
 * Turns a TModel into the text model format and saves it. EncodeTextModel first runs CheckMesh on
 * every mesh, then writes the two counts, and for each mesh its name line, its three counts and
 * its records, one record to a line. Reals go through TTextOut::Real, which keeps the shortest
 * form only when ReadsBackAs shows the import rounds it back to the same float. Both
 * SaveTextModelFile overloads stamp a refusal with the path; one writes the file atomically, the
 * other through a TFileWriteSet.
 */
#include "TextModelWriter.h"

#include "AtomicFileWrite.h"
#include "l_model.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// Whether the import reads `text` (a number it would take as a real) back to
// f. The import forms the value in extended precision and rounds that to
// float. A double formed from the text is within 2^-53 of its value; when it
// rounds to f and lies clearly inside f's rounding interval, the extended
// value does too. Near an interval's end the extended value decides.
bool ReadsBackAs(const char* text, const char* end, float f) {
    double d = 0;
    if (std::from_chars(text, end, d).ec != std::errc()) return false;
    if (static_cast<float>(d) != f) return false;
    // low and high are the midpoints to the neighbouring floats, the ends of f's rounding
    // interval. For f = 1: below is 1 - 2^-24 and above is 1 + 2^-23, so low is 1 - 2^-25 and high
    // is 1 + 2^-24.
    const double below = std::nextafter(f, -INFINITY), above = std::nextafter(f, INFINITY);
    const double low = (double(f) + below) / 2, high = (double(f) + above) / 2;
    // The margin of |d|·2^-50 lies well above a double's 2^-53 relative error, so a d this far
    // inside the interval leaves the import's extended value inside it too.
    const double margin = std::ldexp(std::fabs(d), -50);
    if (d - low > margin && high - d > margin) return true;
    // The C locale is made once and reused, so strtold_l always reads "." as the decimal point, as
    // the import does, whatever the process locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text, end);
    return static_cast<float>(strtold_l(copy.c_str(), nullptr, c)) == f;
}

struct TTextOut {
    std::string& Text;

    void Integer(int64_t v) {
        // 24 bytes hold any int64_t, sign included (at most 20 characters).
        char buffer[24];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
        Text.append(buffer, result.ptr);
    }
    // f finite or infinite (a NaN is refused before).
    void Real(float f) {
        if (std::isinf(f)) {
            // 1e39 is above the largest float (about 3.4e38), so the import's conversion gives
            // back an infinity of the same sign.
            Text += f > 0 ? "1e39" : "-1e39";
            return;
        }
        char buffer[48];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
        // The shortest form round-trips through a plain float parse but may round differently in
        // extended precision; 9 significant digits tell any two floats apart.
        if (!ReadsBackAs(buffer, result.ptr, f))
            result =
                std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::general, 9);
        Text.append(buffer, result.ptr);
    }
    void Space() { Text += ' '; }
    void Line() { Text += '\n'; }
};

std::string Quoted(const std::string& name) {
    return "'" + name + "'";
}

ModelFileError Refusal(std::string reason) {
    ModelFileError error;
    error.Reason = std::move(reason);
    return error;
}

// A value the format cannot hold, or nullopt.
std::optional<ModelFileError> CheckMesh(const TMesh& mesh, int32_t index) {
    const std::string which = "mesh " + std::to_string(index) + " " + Quoted(mesh.Name);
    // Longer names would be cut to 8 characters on import.
    if (mesh.Name.size() > static_cast<size_t>(MeshNameLength))
        return Refusal(which + ": a name of more than 8 characters cannot be written");
    for (const char c : mesh.Name)
        if (c == '\n' || c == '\r' || c == 26)
            return Refusal(which + ": a name holding byte " +
                           std::to_string(static_cast<unsigned char>(c)) +
                           " cannot be written on a name line");
    const auto nan = [&](const char* what, size_t i) {
        return Refusal(which + ", " + what + " " + std::to_string(i) +
                       ": NaN cannot be written in a text model");
    };
    for (size_t i = 0; i < mesh.Vertices.size(); ++i) {
        const TVec3& v = mesh.Vertices[i];
        if (std::isnan(v.X) || std::isnan(v.Y) || std::isnan(v.Z)) return nan("vertex", i);
    }
    for (size_t i = 0; i < mesh.TexCoords.size(); ++i) {
        const TTexCoord& t = mesh.TexCoords[i];
        if (std::isnan(t.U) || std::isnan(t.V)) return nan("texture coordinate", i);
    }
    for (size_t i = 0; i < mesh.Frames.size(); ++i) {
        const TMeshFrame& f = mesh.Frames[i];
        // The error names the frame, not which of its seven values is NaN.
        for (const float value : {f.Pos.X, f.Pos.Y, f.Pos.Z, f.Rot.X, f.Rot.Y, f.Rot.Z, f.Rot.W})
            if (std::isnan(value)) return nan("frame", i);
    }
    return std::nullopt;
}

} // namespace

// Animations are never written by EncodeTextModel, so any model holding them loses them on save.
bool AnimsDropped(const TModel& model) {
    return !model.Anims.empty();
}

std::optional<ModelFileError> EncodeTextModel(const TModel& model, std::string& text) {
    text.clear();
    // Every mesh is checked before anything is written, so a refusal leaves text empty.
    for (int32_t m = 0; m < model.MeshCount; ++m)
        if (std::optional<ModelFileError> error = CheckMesh(model.Meshes[m], m)) return error;

    TTextOut out{text};
    out.Integer(model.MeshCount);
    out.Line();
    out.Integer(model.FrameCount);
    out.Line();
    for (int32_t m = 0; m < model.MeshCount; ++m) {
        const TMesh& mesh = model.Meshes[m];
        std::string name = mesh.Name;
        // The import pads the name line with blanks again.
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        text += name;
        out.Line();
        out.Integer(mesh.VertexCount);
        out.Line();
        out.Integer(mesh.FaceCount);
        out.Line();
        out.Integer(mesh.TexCoordCount);
        out.Line();
        for (const TVec3& v : mesh.Vertices) {
            out.Real(v.X);
            out.Space();
            out.Real(v.Y);
            out.Space();
            out.Real(v.Z);
            out.Line();
        }
        // The import stores the file's first two corners swapped.
        for (const TFace& f : mesh.Faces) {
            out.Integer(f.B);
            out.Space();
            out.Integer(f.A);
            out.Space();
            out.Integer(f.C);
            out.Line();
        }
        for (const TTexCoord& t : mesh.TexCoords) {
            out.Real(t.U);
            out.Space();
            out.Real(t.V);
            out.Line();
        }
        // Texture faces are written in their stored order, unlike the faces above.
        for (const TFace& f : mesh.TexFaces) {
            out.Integer(f.A);
            out.Space();
            out.Integer(f.B);
            out.Space();
            out.Integer(f.C);
            out.Line();
        }
        // Each frame gives two lines, a position of three values and then a rotation of four, in
        // the order the import reads them.
        for (const TMeshFrame& frame : mesh.Frames) {
            out.Real(frame.Pos.X);
            out.Space();
            out.Real(frame.Pos.Y);
            out.Space();
            out.Real(frame.Pos.Z);
            out.Line();
            out.Real(frame.Rot.X);
            out.Space();
            out.Real(frame.Rot.Y);
            out.Space();
            out.Real(frame.Rot.Z);
            out.Space();
            out.Real(frame.Rot.W);
            out.Line();
        }
    }
    return std::nullopt;
}

std::optional<ModelFileError> SaveTextModelFile(const TModel& model, const std::string& path) {
    std::string text;
    // A refusal from the encoder carries no file, so the path is set here.
    if (std::optional<ModelFileError> error = EncodeTextModel(model, text)) {
        error->File = path;
        return error;
    }
    return WriteFileAtomically(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::optional<ModelFileError> SaveTextModelFile(const TModel& model, const std::string& path,
                                                TFileWriteSet& files) {
    std::string text;
    // Same refusal handling as the overload above; only the way the bytes are written differs.
    if (std::optional<ModelFileError> error = EncodeTextModel(model, text)) {
        error->File = path;
        return error;
    }
    return files.Write(path, {{reinterpret_cast<const uint8_t*>(text.data()), text.size()}});
}
