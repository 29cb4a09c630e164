// ostrel validate: faults a game would trip on, per file and per mesh, for a
// person or (--json, keys in docs/validate-json.md) a script. The checks are
// ModelValidation's; this file only reads the arguments and prints.
#include "commands.h"

#include "ModelValidation.h"
#include "jpeg_decoder.h"
#include "json_writer.h"
#include "l_model.h"
#include "scene_input.h"
#include "tool_parts.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// The float as JSON writes the double of its shortest text, so that 0.1f
// comes out as 0.1 rather than as the double nearest to it.
double JsonFloat(float value) {
    // FloatText gives the float's shortest text, and from_chars reads it back as a double. If
    // from_chars cannot read the text, out is left at 0.
    const std::string text = FloatText(value);
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

// Maps a finding's element kind to the JSON "element" value. None has no name and gives "", but
// WriteFindings calls this only for a kind other than None.
const char* ElementName(ElementKind kind) {
    switch (kind) {
    case ElementKind::Vertex:
        return "vertex";
    case ElementKind::Face:
        return "face";
    case ElementKind::TexCoord:
        return "texCoord";
    case ElementKind::Frame:
        return "frame";
    case ElementKind::None:
        break;
    }
    return "";
}

// Gives one line per box: "none" when Empty, else "MINX MINY MINZ .. MAXX MAXY MAXZ" with each
// coordinate in FloatText form.
std::string BoxText(const BoundingBox& box) {
    if (box.Empty) return "none";
    return FloatText(box.Min.X) + " " + FloatText(box.Min.Y) + " " + FloatText(box.Min.Z) + " .. " +
           FloatText(box.Max.X) + " " + FloatText(box.Max.Y) + " " + FloatText(box.Max.Z);
}

// "  warning  mesh 0 'Hull····', line 12, face 3: zero area (...) [degenerate-triangle]"
void PrintFinding(const Finding& f) {
    std::string where;
    // The part lambda joins the location pieces with ", ", so no comma is written before the first
    // one. Only the pieces the finding has appear: a Mesh or Offset from 0, a Line above 0, and an
    // Element other than None.
    const auto part = [&](const std::string& text) { where += where.empty() ? text : ", " + text; };
    if (f.Mesh >= 0) part("mesh " + std::to_string(f.Mesh) + " " + VisibleName(f.MeshName));
    if (f.Line > 0) part("line " + std::to_string(f.Line));
    if (f.Offset >= 0) part("byte " + std::to_string(f.Offset));
    if (f.Element != ElementKind::None)
        part(std::string(ElementWords(f.Element)) + " " + std::to_string(f.Index));
    // The level is padded to 8 columns. When no place is known, the ": " is dropped and the
    // message follows the level directly.
    std::printf("  %-8s %s%s%s [%s]\n", f.Level == FindingLevel::Error ? "error" : "warning",
                where.c_str(), where.empty() ? "" : ": ", VisibleMessage(f.Message).c_str(),
                f.Code.c_str());
}

// A scene read as convert reads it: an import failure is its one error; the import's
// warnings are warnings; then the model's own checks. Its texture is the one the
// conversion would write beside the model.
FileReport ValidateScene(const std::string& file, const SceneImportOptions& options) {
    FileReport report;
    report.File = file;
    // A scene is reported with Format Binary, the format a conversion writes. PrintForPerson and
    // RunValidate print "scene" from their own flag instead.
    report.Format = ModelFormat::Binary;
    TModel model;
    SceneImportResult result;
    // The import's warnings are gathered below whether or not the import failed.
    const std::optional<ModelFileError> error = ImportSceneFile(model, file, options, result);
    // On failure the model is not checked and Imported stays false, so no facts and no texture are
    // reported for the file.
    if (error) {
        Finding f;
        f.Level = FindingLevel::Error;
        f.Code = FindingCode::ImportFailed;
        f.Message = error->Reason;
        report.Findings.push_back(f);
    } else {
        report.Imported = true;
        ValidateModel(model, ModelFormat::Binary, {}, report.Findings, report.Facts);
    }
    // Import warnings are appended after the findings of ValidateModel.
    for (const std::string& line : result.Warnings) {
        Finding f;
        f.Level = FindingLevel::Warning;
        f.Code = FindingCode::ImportWarning;
        f.Message = line;
        report.Findings.push_back(f);
    }
    // stable_partition moves every error ahead of every warning and keeps each group's own order.
    // The import failure or the model's errors come first, and the warnings follow in the order
    // they were found.
    std::stable_partition(report.Findings.begin(), report.Findings.end(),
                          [](const Finding& f) { return f.Level == FindingLevel::Error; });
    TextureFacts& texture = report.Facts.Texture;
    // The texture is decoded only to learn whether it decodes and its size. A failed decode
    // records the decoder's reason in texture.Error, and Width and Height are not set.
    if (report.Imported && !result.TextureJpeg.empty()) {
        texture.File = result.TextureSource;
        TDecodedImage image;
        if (const std::optional<ModelFileError> bad =
                DecodeJpegMemory(reinterpret_cast<const uint8_t*>(result.TextureJpeg.data()),
                                 result.TextureJpeg.size(), image)) {
            texture.Error = bad->Reason;
        } else {
            texture.Decoded = true;
            texture.Width = image.Width;
            texture.Height = image.Height;
        }
    }
    return report;
}

// The human report holds a header naming the file and its kind, then each finding. For an imported
// file it adds the totals, the texture summary, the frame-0 bounds and one line per mesh.
void PrintForPerson(const FileReport& report, bool scene) {
    std::printf("%s (%s)\n", VisibleMessage(report.File).c_str(),
                scene                                  ? "scene"
                : report.Format == ModelFormat::Binary ? "binary model"
                                                       : "text model");
    for (const Finding& f : report.Findings)
        PrintFinding(f);
    // A file whose import failed has no facts, so only its findings are printed.
    if (!report.Imported) return;
    const ModelFacts& facts = report.Facts;
    // Counts are cast to long long so that %lld matches them whatever integer type the facts use.
    std::printf("  facts    %d meshes, %d frames, %lld vertices, %lld faces, %lld texture "
                "coordinates (%lld outside 0..1)\n",
                facts.MeshCount, facts.FrameCount, static_cast<long long>(facts.Vertices),
                static_cast<long long>(facts.Faces), static_cast<long long>(facts.TexCoords),
                static_cast<long long>(facts.TexCoordsOutside));
    std::printf("  texture  %s\n", VisibleMessage(TextureSummary(facts.Texture, false)).c_str());
    std::printf("  bounds   %s at frame 0\n", BoxText(facts.Frame0Bounds).c_str());
    for (size_t i = 0; i < facts.Meshes.size(); ++i) {
        const MeshFacts& mesh = facts.Meshes[i];
        std::printf("  mesh %zu %s: %d vertices, %d faces, %d texture coordinates (%lld outside "
                    "0..1); bounds %s; at frame 0 %s\n",
                    i, VisibleName(mesh.Name).c_str(), mesh.Vertices, mesh.Faces, mesh.TexCoords,
                    static_cast<long long>(mesh.TexCoordsOutside), BoxText(mesh.Bounds).c_str(),
                    BoxText(mesh.Frame0Bounds).c_str());
    }
}

// An empty box is written as JSON null. Otherwise it becomes {"min":[x,y,z],"max":[x,y,z]}, with
// each coordinate passed through JsonFloat.
void WriteBox(JsonWriter& json, const BoundingBox& box) {
    if (box.Empty) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("min").BeginArray();
    json.Number(JsonFloat(box.Min.X)).Number(JsonFloat(box.Min.Y)).Number(JsonFloat(box.Min.Z));
    json.EndArray();
    json.Key("max").BeginArray();
    json.Number(JsonFloat(box.Max.X)).Number(JsonFloat(box.Max.Y)).Number(JsonFloat(box.Max.Z));
    json.EndArray();
    json.EndObject();
}

// Writes one level's findings as an array. It is called once for errors and once for warnings, so
// each finding lands in just one of the two. Optional keys appear only when set: mesh and
// meshIndex for Mesh from 0, element and index for an element, line above 0, offset from 0, and
// count when it is not 1.
void WriteFindings(JsonWriter& json, const FileReport& report, FindingLevel level) {
    json.BeginArray();
    for (const Finding& f : report.Findings) {
        if (f.Level != level) continue;
        json.BeginObject();
        json.Key("code").String(f.Code);
        json.Key("message").String(f.Message);
        if (f.Mesh >= 0) {
            json.Key("mesh").ByteString(f.MeshName);
            json.Key("meshIndex").Number(int64_t{f.Mesh});
        }
        if (f.Element != ElementKind::None) {
            json.Key("element").String(ElementName(f.Element));
            json.Key("index").Number(f.Index);
        }
        if (f.Line > 0) json.Key("line").Number(f.Line);
        if (f.Offset >= 0) json.Key("offset").Number(f.Offset);
        if (f.Count != 1) json.Key("count").Number(f.Count);
        json.EndObject();
    }
    json.EndArray();
}

// Writes the totals first, then the texture, then one object per mesh with its Bounds and
// Frame0Bounds boxes. Either box is null when empty.
void WriteFacts(JsonWriter& json, const ModelFacts& facts) {
    json.BeginObject();
    json.Key("meshCount").Number(int64_t{facts.MeshCount});
    json.Key("frameCount").Number(int64_t{facts.FrameCount});
    json.Key("vertices").Number(facts.Vertices);
    json.Key("faces").Number(facts.Faces);
    json.Key("texCoords").Number(facts.TexCoords);
    json.Key("texCoordsOutside").Number(facts.TexCoordsOutside);
    json.Key("frame0Bounds");
    WriteBox(json, facts.Frame0Bounds);
    json.Key("texture");
    WriteTextureJson(json, facts.Texture);
    json.Key("meshes").BeginArray();
    for (const MeshFacts& mesh : facts.Meshes) {
        json.BeginObject();
        json.Key("name").ByteString(mesh.Name);
        json.Key("vertices").Number(int64_t{mesh.Vertices});
        json.Key("faces").Number(int64_t{mesh.Faces});
        json.Key("texCoords").Number(int64_t{mesh.TexCoords});
        json.Key("texCoordsOutside").Number(mesh.TexCoordsOutside);
        json.Key("bounds");
        WriteBox(json, mesh.Bounds);
        json.Key("frame0Bounds");
        WriteBox(json, mesh.Frame0Bounds);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

} // namespace

int RunValidate(const ParsedCommand& command) {
    // Any --fail-on text other than "warning" gives Error. CheckValue accepts only "error" or
    // "warning" for this option.
    const bool asJson = command.Has("--json");
    const FindingLevel failOn = command.Text("--fail-on", "error") == "warning"
                                    ? FindingLevel::Warning
                                    : FindingLevel::Error;
    const std::vector<std::string>& files = command.Operands;
    SceneInputOptions sceneOptions;
    // The scene options are read first, so a bad one ends the command with a usage error before
    // any file is validated.
    if (std::string usage; !SceneInputOptionsOf(command, sceneOptions, usage))
        return UsageError(usage);
    RequireSceneReader(files);
    // The watchdog gets the first file only. files[0] needs at least one operand, which validate's
    // row in the command table requires.
    StartWatchdog(sceneOptions, files[0]);

    JsonWriter json;
    if (asJson) json.BeginObject().Key("files").BeginArray();
    int64_t errors = 0, warnings = 0, failed = 0;
    // Files are validated and printed one at a time. A file that fails does not stop the later
    // ones.
    for (const std::string& file : files) {
        const bool scene = IsSceneFile(file);
        const FileReport report =
            scene ? ValidateScene(file, sceneOptions.Import) : ValidateModelFile(file);
        // ok is judged against failOn, but errors and warnings are counted at every level. A file
        // with only warnings therefore adds to warnings yet stays ok under the default error
        // level.
        const bool ok = !report.Reaches(failOn);
        errors += report.Errors();
        warnings += report.Warnings();
        failed += ok ? 0 : 1;
        if (!asJson) {
            PrintForPerson(report, scene);
            continue;
        }
        json.BeginObject();
        json.Key("file").String(report.File);
        // The JSON names the formats differently from the human text: a binary model is "pmf" and
        // a text model "oxm".
        json.Key("format").String(scene                                  ? "scene"
                                  : report.Format == ModelFormat::Binary ? "pmf"
                                                                         : "oxm");
        json.Key("ok").Bool(ok);
        json.Key("errors");
        WriteFindings(json, report, FindingLevel::Error);
        json.Key("warnings");
        WriteFindings(json, report, FindingLevel::Warning);
        json.Key("facts");
        // facts is null for a file whose import failed, just as PrintForPerson prints no facts for
        // it.
        if (report.Imported)
            WriteFacts(json, report.Facts);
        else
            json.Null();
        json.EndObject();
    }
    if (asJson) {
        json.EndArray();
        json.Key("summary").BeginObject();
        json.Key("files").Number(static_cast<int64_t>(files.size()));
        json.Key("errors").Number(errors);
        json.Key("warnings").Number(warnings);
        json.Key("failed").Number(failed);
        json.Key("failOn").String(failOn == FindingLevel::Error ? "error" : "warning");
        json.EndObject().EndObject();
        // The JSON is one object printed at the end, so nothing reaches standard output until
        // every file is done.
        std::printf("%s\n", json.Text().c_str());
    } else {
        std::printf("%zu files, %lld errors, %lld warnings\n", files.size(),
                    static_cast<long long>(errors), static_cast<long long>(warnings));
    }
    // Returns 1 when at least one file reached failOn and 0 otherwise, in either output form.
    return failed > 0 ? 1 : 0;
}
