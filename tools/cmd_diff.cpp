// ostrel diff: what changed between two models (text, binary or scene), for a
// person or (--json, keys in docs/diff-json.md) a script. The comparison is
// ModelDiff's; this file reads the arguments and the two models, and prints.
#include "commands.h"

#include "command_line.h"
#include "tool_parts.h"

#include "MappedFile.h"
#include "ModelDiff.h"
#include "ModelFiles.h"
#include "ModelTexture.h"
#include "SceneImport.h"
#include "json_writer.h"
#include "l_model.h"
#include "scene_input.h"

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// One side of the comparison: the model as the other commands read it, and
// its texture's bytes (the file beside a model, or what a scene's conversion
// would write beside it).
struct DiffSide {
    std::string Path;
    const char* Kind = "text model"; // for a person
    const char* Format = "oxm";      // for a script
    TModel Model;
    std::string TextureFile; // empty: none, or a scene's
    SceneImportResult Scene;
    MappedFile Texture;
    // Builds the comparison's input from this side: it holds Model by address, so the DiffSide
    // must outlive the DiffInput, as RunDiff's two heap sides do until it returns.
    DiffInput Input() const {
        DiffInput in;
        in.Model = &Model;
        // A scene's converted JPEG takes precedence. A scene side never opens Texture, so this is
        // the only place its texture reaches the comparison.
        if (!Scene.TextureJpeg.empty()) {
            in.HasTexture = true;
            in.TextureBytes = Scene.TextureJpeg;
        } else if (!TextureFile.empty()) {
            in.HasTexture = true;
            in.TextureBytes = Texture.Bytes();
        }
        return in;
    }
};

// Reads path into side; false with the reason printed.
bool ReadSide(const std::string& path, DiffSide& side) {
    side.Path = path;
    std::optional<ModelFileError> error;
    // Scene files go through the scene import with default options. Any other file is opened as a
    // text or binary model.
    if (IsSceneFile(path)) {
        side.Kind = "scene";
        side.Format = "scene";
        error = ImportSceneFile(side.Model, path, {}, side.Scene);
        // Warnings are printed before the error is checked, so a failed import still shows them.
        PrintSceneWarnings(path, side.Scene);
        // For a scene, TextureFile only records where the texture came from, so the report can
        // name it. The bytes that are compared are Scene.TextureJpeg.
        if (!error && !side.Scene.TextureJpeg.empty()) side.TextureFile = side.Scene.TextureSource;
    } else {
        // OpenModelFile reports the detected format through the pointer. Kind and Format keep
        // their text defaults unless it says Binary.
        ModelFormat format = ModelFormat::Text;
        error = OpenModelFile(side.Model, path, nullptr, &format);
        if (format == ModelFormat::Binary) {
            side.Kind = "binary model";
            side.Format = "pmf";
        }
        if (!error) {
            side.TextureFile = FindModelTexture(path);
            // This reuses error, so a texture that fails to open is reported under its own heading
            // just below, not as an import failure.
            if (!side.TextureFile.empty()) error = side.Texture.Open(side.TextureFile);
            if (error) {
                std::fprintf(stderr, "Can't read the texture\n%s\n",
                             VisibleMessage(error->Describe()).c_str());
                return false;
            }
        }
    }
    // Only model or scene read errors reach this point; texture errors have already returned.
    if (error) {
        std::fprintf(stderr, "Can't import this model\n%s\n",
                     VisibleMessage(error->Describe()).c_str());
        return false;
    }
    return true;
}

// Prints up to nine significant digits. For example, 0.1 prints "0.1" and 1234567890.5 prints
// "1.23456789e+09". NaN and infinities print as words.
std::string Number(double value) {
    if (!std::isfinite(value)) return "not finite";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

// For example, Plural(1, "mesh", "meshes") gives "1 mesh" and Plural(0, "mesh", "meshes") gives "0
// meshes".
std::string Plural(int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A negative IndexA (which WriteMeshSide prints as null) means the mesh has no side A, so the B
// name is used. Otherwise the A name is used, which makes a renamed mesh carry its old name here
// and its new one after.
std::string MeshLabel(const MeshDiff& m) {
    return "mesh " + VisibleName(m.IndexA >= 0 ? m.NameA : m.NameB);
}

// Prints unified-diff-style "---" and "+++" headers, then lines for frames, texture and each
// differing mesh, and ends with a one-line verdict.
void PrintForPerson(const DiffSide& a, const DiffSide& b, const ModelDiffReport& r) {
    std::printf("--- %s (%s, %s, %s)\n", VisibleMessage(a.Path).c_str(), a.Kind,
                Plural(r.MeshesA, "mesh", "meshes").c_str(),
                Plural(r.FramesA, "frame", "frames").c_str());
    std::printf("+++ %s (%s, %s, %s)\n", VisibleMessage(b.Path).c_str(), b.Kind,
                Plural(r.MeshesB, "mesh", "meshes").c_str(),
                Plural(r.FramesB, "frame", "frames").c_str());
    if (r.FramesA != r.FramesB) std::printf("frames: %d -> %d\n", r.FramesA, r.FramesB);
    // The texture's presence on each side decides the wording. A missing B texture means removed,
    // a missing A texture means added, and both present means the bytes differ.
    if (r.TextureChanged) {
        if (!r.TextureB)
            std::printf("texture: removed (%s)\n", VisibleMessage(a.TextureFile).c_str());
        else if (!r.TextureA)
            std::printf("texture: added (%s)\n", VisibleMessage(b.TextureFile).c_str());
        else
            std::printf("texture: changed (%s, other content)\n",
                        VisibleMessage(a.TextureFile + " -> " + b.TextureFile).c_str());
    }
    // Counts the meshes that are not Same; the verdict below uses this count.
    int32_t differing = 0;
    for (const MeshDiff& m : r.Meshes) {
        if (m.Change == MeshChange::Same) continue;
        ++differing;
        // An added mesh exists only on side B and a removed one only on side A, so its counts are
        // taken from the side that has it.
        if (m.Change == MeshChange::Added || m.Change == MeshChange::Removed) {
            const bool added = m.Change == MeshChange::Added;
            std::printf("%s: %s (%s, %s, %s)\n", MeshLabel(m).c_str(), MeshChangeName(m.Change),
                        Plural(added ? m.VerticesB : m.VerticesA, "vertex", "vertices").c_str(),
                        Plural(added ? m.FacesB : m.FacesA, "face", "faces").c_str(),
                        Plural(added ? m.TexCoordsB : m.TexCoordsA, "texture coordinate",
                               "texture coordinates")
                            .c_str());
            continue;
        }
        // Renamed means only the name differs, so there are no details to list.
        if (m.Change == MeshChange::Renamed) {
            std::printf("%s: renamed %s, otherwise the same\n", MeshLabel(m).c_str(),
                        VisibleName(m.NameB).c_str());
            continue;
        }
        // Each detail line below is printed only when its own count or change is nonzero.
        std::printf("%s: changed\n", MeshLabel(m).c_str());
        if (m.CountsChanged())
            std::printf("  counts: vertices %d -> %d, faces %d -> %d, texture coordinates %d -> "
                        "%d\n",
                        m.VerticesA, m.VerticesB, m.FacesA, m.FacesB, m.TexCoordsA, m.TexCoordsB);
        // Vertices.Index is the vertex with the largest move, Max is its distance, and Changed is
        // how many vertices moved at all.
        if (m.Vertices.Changed > 0)
            std::printf("  vertices: %s moved, largest move %s (vertex %d)\n",
                        std::to_string(m.Vertices.Changed).c_str(), Number(m.Vertices.Max).c_str(),
                        m.Vertices.Index);
        if (m.FacesChanged > 0)
            std::printf("  faces: %s with other corners\n",
                        Plural(m.FacesChanged, "face", "faces").c_str());
        if (m.TexCoords.Changed > 0)
            std::printf("  texture coordinates: %d moved, largest move %s (texture coordinate "
                        "%d)\n",
                        m.TexCoords.Changed, Number(m.TexCoords.Max).c_str(), m.TexCoords.Index);
        if (m.Pose.FramesChanged > 0)
            std::printf("  pose: %s changed, worst frame %d: the mesh moves up to %s (position "
                        "%s, rotation %s degrees)\n",
                        Plural(m.Pose.FramesChanged, "frame", "frames").c_str(), m.Pose.Frame,
                        Number(m.Pose.Move).c_str(), Number(m.Pose.PositionMove).c_str(),
                        Number(m.Pose.RotationDegrees).c_str());
    }
    // The tolerance is mentioned only when positive, so a plain comparison prints just "equal".
    const std::string within =
        r.Tolerance > 0 ? " within the tolerance " + Number(r.Tolerance) : std::string();
    std::string meshesChanged;
    if (differing > 0) meshesChanged = ' ' + Plural(differing, "mesh", "meshes");
    // The leading spaces and commas depend on what precedes each part. With 2 meshes differing and
    // the texture changed, it prints "different: 2 meshes, texture". With only the texture
    // changed, it prints "different: texture".
    if (r.Equal())
        std::printf("equal%s\n", within.c_str());
    else
        std::printf("different:%s%s%s\n", meshesChanged.c_str(),
                    r.FramesA != r.FramesB ? (differing > 0 ? ", frames" : " frames") : "",
                    !r.TextureChanged                         ? ""
                    : differing > 0 || r.FramesA != r.FramesB ? ", texture"
                                                              : " texture");
}

// Writes null when the comparison was not made. Otherwise it writes changed, max and the index
// under indexKey, and that index is null when negative.
void WriteDistance(JsonWriter& json, const char* key, const char* indexKey, const DistanceDiff& d) {
    json.Key(key);
    if (!d.Compared) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("changed").Number(int64_t{d.Changed});
    json.Key("max").Number(d.Max);
    json.Key(indexKey);
    if (d.Index < 0)
        json.Null();
    else
        json.Number(int64_t{d.Index});
    json.EndObject();
}

// The texture key is null when the side has no texture file. For a scene, it holds the texture's
// source.
void WriteSide(JsonWriter& json, const DiffSide& side, int32_t meshes, int32_t frames) {
    json.BeginObject();
    json.Key("file").String(side.Path);
    json.Key("format").String(side.Format);
    json.Key("meshCount").Number(int64_t{meshes});
    json.Key("frameCount").Number(int64_t{frames});
    json.Key("texture");
    if (side.TextureFile.empty())
        json.Null();
    else
        json.String(side.TextureFile);
    json.EndObject();
}

// A negative index means the mesh is absent on this side, and it is written as null.
void WriteMeshSide(JsonWriter& json, int32_t index, const std::string& name, int32_t vertices,
                   int32_t faces, int32_t texCoords) {
    if (index < 0) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("index").Number(int64_t{index});
    json.Key("name").ByteString(name);
    json.Key("vertices").Number(int64_t{vertices});
    json.Key("faces").Number(int64_t{faces});
    json.Key("texCoords").Number(int64_t{texCoords});
    json.EndObject();
}

// Builds the whole document in memory and prints it with one printf. Unlike the person's output,
// it lists every mesh, including those that are Same.
void PrintJson(const DiffSide& a, const DiffSide& b, const ModelDiffReport& r) {
    JsonWriter json;
    json.BeginObject();
    json.Key("equal").Bool(r.Equal());
    json.Key("tolerance").Number(r.Tolerance);
    json.Key("a");
    WriteSide(json, a, r.MeshesA, r.FramesA);
    json.Key("b");
    WriteSide(json, b, r.MeshesB, r.FramesB);
    json.Key("framesChanged").Bool(r.FramesA != r.FramesB);
    json.Key("textureChanged").Bool(r.TextureChanged);
    json.Key("meshes").BeginArray();
    for (const MeshDiff& m : r.Meshes) {
        json.BeginObject();
        json.Key("gameName").ByteString(m.GameName);
        json.Key("change").String(MeshChangeName(m.Change));
        json.Key("a");
        WriteMeshSide(json, m.IndexA, m.NameA, m.VerticesA, m.FacesA, m.TexCoordsA);
        json.Key("b");
        WriteMeshSide(json, m.IndexB, m.NameB, m.VerticesB, m.FacesB, m.TexCoordsB);
        // The detail keys are written only for meshes present on both sides. Added and removed
        // entries carry just gameName, change, a and b.
        if (m.IndexA >= 0 && m.IndexB >= 0) {
            WriteDistance(json, "vertices", "vertex", m.Vertices);
            json.Key("faces");
            // Faces are null when not compared; otherwise they are an object holding only the
            // changed count.
            if (m.FacesCompared)
                json.BeginObject().Key("changed").Number(int64_t{m.FacesChanged}).EndObject();
            else
                json.Null();
            WriteDistance(json, "texCoords", "texCoord", m.TexCoords);
            json.Key("pose");
            if (!m.Pose.Compared) {
                json.Null();
            } else {
                json.BeginObject();
                json.Key("framesChanged").Number(int64_t{m.Pose.FramesChanged});
                json.Key("worstFrame").Number(int64_t{m.Pose.Frame});
                json.Key("move").Number(m.Pose.Move);
                json.Key("positionMove").Number(m.Pose.PositionMove);
                json.Key("rotationDegrees").Number(m.Pose.RotationDegrees);
                json.EndObject();
            }
        }
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
}

} // namespace

// Exit codes: 0 when equal, 1 when different, and 2 when either model cannot be read or the report
// fails to reach standard output.
int RunDiff(const ParsedCommand& command) {
    const bool asJson = command.Has("--json");
    DiffOptions options;
    // Without --tolerance, the DiffOptions default applies.
    if (const OptionValue* tolerance = command.Value("--tolerance"))
        options.Tolerance = tolerance->Distance;
    const std::vector<std::string>& files = command.Operands;
    RequireSceneReader(files);

    // A model that cannot be read is no difference: exit 2, as diff and cmp do.
    const auto a = std::make_unique<DiffSide>(), b = std::make_unique<DiffSide>();
    // The || short-circuits: if A fails to read, B is never read, so only A's error is printed.
    if (!ReadSide(files[0], *a) || !ReadSide(files[1], *b)) return 2;
    const ModelDiffReport report = DiffModels(a->Input(), b->Input(), options);
    if (asJson)
        PrintJson(*a, *b, report);
    else
        PrintForPerson(*a, *b, report);
    // A report that did not reach standard output answers nothing: exit 2, not 1
    // ("different"); the front end says why.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 2;
    return report.Equal() ? 0 : 1;
}
