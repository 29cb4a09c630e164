// ostrel info: what a model file or a scene holds, for a person or (--json) a script.
#include "commands.h"

#include "ModelAcmr.h"
#include "ModelFiles.h"
#include "ModelValidation.h"
#include "jpeg_decoder.h"
#include "json_writer.h"
#include "l_model.h"
#include "scene_input.h"
#include "tool_parts.h"

#include <algorithm>
#include <cstdio>

// Gives one of three forms: "none found", "FILE, W x H" when decoded, or "FILE cannot be decoded",
// followed by ": " and the error only when withReason is set.
std::string TextureSummary(const TextureFacts& texture, bool withReason) {
    if (texture.File.empty()) return "none found";
    if (texture.Decoded)
        return texture.File + ", " + std::to_string(texture.Width) + " x " +
               std::to_string(texture.Height);
    return texture.File + " cannot be decoded" + (withReason ? ": " + texture.Error : "");
}

namespace {

// What info says of a scene beyond the model: its texture's source and size.
struct SceneFacts {
    // Decides whether the printers take the texture facts from Result or from the TextureFacts
    // passed beside it.
    bool IsScene = false;
    SceneImportResult Result;
};

void PrintForPerson(const std::string& path, const TModel& model, ModelFormat format,
                    const BinaryModelFacts& binary, const TextureFacts& texture,
                    const SceneFacts& scene) {
    // The scene check keeps the binary lines out for scenes whatever the format holds. RunInfo's
    // format stays Text for a scene, because OpenModelFile is not called.
    const bool isBinary = format == ModelFormat::Binary && !scene.IsScene;
    std::printf("Model:     %s (%s)\n", VisibleMessage(path).c_str(),
                scene.IsScene ? "scene"
                : isBinary    ? "binary model"
                              : "text model");
    // The key byte, anim count and file size come from reading a binary model, so they are shown
    // only for one.
    if (isBinary) {
        std::printf("Key byte:  %u\n", binary.KeyByte);
        std::printf("Anims:     %d\n", binary.AnimCount);
        std::printf("Size:      %llu bytes, as the layout requires\n",
                    static_cast<unsigned long long>(binary.FileSize));
    }
    std::printf("Meshes:    %d\n", model.MeshCount);
    // The name column is as wide as the widest name shown (12 at least),
    // padded by hand by the columns a name takes: a middle dot is two bytes
    // in one column, an escaped byte four.
    const auto columnsOf = [](const std::string& meshName) {
        // For example, a name "ab" followed by byte 0x01 takes 2 + 1 + 1 + 4 = 8 columns.
        size_t shown = 2; // the quotes
        for (const unsigned char c : meshName)
            shown += c < 32 || c >= 127 ? 4 : 1;
        return shown;
    };
    // With names "hull" (6 columns) and "turret_left_arm" (17 columns), the column is 17 wide;
    // with only "hull", it stays 12.
    size_t nameColumns = 12;
    for (const TMesh& mesh : model.Meshes)
        nameColumns = std::max(nameColumns, columnsOf(mesh.Name));
    // A scene's meshes also say what they were named after.
    const std::vector<std::string>& sources = scene.Result.MeshSources;
    // The Source column appears only when there is exactly one source per mesh. Otherwise,
    // indexing sources by mesh could run past its end.
    const bool withSources = scene.IsScene && sources.size() == model.Meshes.size();
    std::printf("  %4s  %-*s %10s %10s %10s%s\n", "#", int(nameColumns), "Name", "Vertices",
                "Faces", "TexCoords", withSources ? "  Source" : "");
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& mesh = model.Meshes[i];
        std::string name = VisibleName(mesh.Name);
        // The padding is never negative, because nameColumns is at least every name's column
        // count.
        name.append(nameColumns - columnsOf(mesh.Name), ' ');
        // The temporary string from the concatenation lives until the end of the full expression,
        // so printf receives a valid pointer.
        std::printf("  %4d  %s %10d %10d %10d%s\n", i, name.c_str(), mesh.VertexCount,
                    mesh.FaceCount, mesh.TexCoordCount,
                    withSources ? ("  " + sources[size_t(i)]).c_str() : "");
    }
    std::printf("Frames:    %d\n", model.FrameCount);
    std::printf("PolyCount: %d\n", model.PolyCount());
    // A scene's texture line comes from the import result: whether the source JPEG was kept as is,
    // or a JPEG is made on conversion.
    if (scene.IsScene)
        std::printf("Texture:   %s\n",
                    scene.Result.TextureSource.empty()
                        ? "none"
                        : (VisibleMessage(scene.Result.TextureSource) +
                           (scene.Result.TextureCopied ? " (a JPEG, kept as it is)"
                                                       : " (made a JPEG on conversion)"))
                              .c_str());
    else
        std::printf("Texture:   %s\n", VisibleMessage(TextureSummary(texture, true)).c_str());
}

void PrintJson(const std::string& path, const TModel& model, ModelFormat format,
               const BinaryModelFacts& binary, const TextureFacts& texture,
               const SceneFacts& scene) {
    JsonWriter json;
    json.BeginObject();
    json.Key("file").String(path);
    // These are the same format names the diff command writes for its sides.
    json.Key("format").String(scene.IsScene                   ? "scene"
                              : format == ModelFormat::Binary ? "pmf"
                                                              : "oxm");
    // As in the person's output, binary facts appear only for a binary model that is not a scene.
    if (format == ModelFormat::Binary && !scene.IsScene) {
        json.Key("keyByte").Number(int64_t{binary.KeyByte});
        json.Key("animCount").Number(int64_t{binary.AnimCount});
        json.Key("fileSize").Number(static_cast<int64_t>(binary.FileSize));
    }
    json.Key("meshCount").Number(int64_t{model.MeshCount});
    json.Key("frameCount").Number(int64_t{model.FrameCount});
    json.Key("polyCount").Number(int64_t{model.PolyCount()});
    // The average cache miss ratio of the faces' order as drawn (ModelAcmr.h).
    json.Key("acmr").Number(ModelCacheMisses(model).Ratio());
    json.Key("meshes").BeginArray();
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& mesh = model.Meshes[i];
        json.BeginObject();
        json.Key("name").ByteString(mesh.Name);
        json.Key("vertices").Number(int64_t{mesh.VertexCount});
        json.Key("faces").Number(int64_t{mesh.FaceCount});
        json.Key("texCoords").Number(int64_t{mesh.TexCoordCount});
        // A source is written only when the scene has one for this index, so a short MeshSources
        // just omits the key.
        if (scene.IsScene && size_t(i) < scene.Result.MeshSources.size())
            json.Key("source").String(scene.Result.MeshSources[size_t(i)]);
        json.Key("acmr").Number(MeshCacheMisses(mesh).Ratio());
        json.EndObject();
    }
    json.EndArray();
    json.Key("texture");
    // A model reports its texture through WriteTextureJson. A scene reports its own object built
    // from the import result.
    if (!scene.IsScene) {
        WriteTextureJson(json, texture);
    } else if (scene.Result.TextureSource.empty()) {
        json.Null();
    } else {
        // Only the texture's header was read: a JPEG made on conversion has no size yet.
        json.BeginObject();
        json.Key("source").String(scene.Result.TextureSource);
        json.Key("copied").Bool(scene.Result.TextureCopied);
        json.Key("width").Number(int64_t{scene.Result.TextureWidth});
        json.Key("height").Number(int64_t{scene.Result.TextureHeight});
        // The byte count of the source JPEG is known only when it was copied. A JPEG made on
        // conversion is null here.
        json.Key("jpegBytes");
        if (scene.Result.TextureCopied)
            json.Number(static_cast<int64_t>(scene.Result.TextureFileBytes));
        else
            json.Null();
        json.EndObject();
    }
    // Only a scene carries import warnings; a model's output has no warnings key.
    if (scene.IsScene) {
        json.Key("warnings").BeginArray();
        for (const std::string& line : scene.Result.Warnings)
            json.String(line);
        json.EndArray();
    }
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
}

} // namespace

// Writes null when no texture file was found. headerOnly appears only when true, and width and
// height replace error only when decoding succeeded.
void WriteTextureJson(JsonWriter& json, const TextureFacts& texture) {
    if (texture.File.empty()) {
        json.Null();
        return;
    }
    json.BeginObject();
    json.Key("file").String(texture.File);
    json.Key("decoded").Bool(texture.Decoded);
    if (texture.HeaderOnly) json.Key("headerOnly").Bool(true);
    if (texture.Decoded) {
        json.Key("width").Number(int64_t{texture.Width});
        json.Key("height").Number(int64_t{texture.Height});
    } else {
        json.Key("error").String(texture.Error);
    }
    json.EndObject();
}

// Returns a usage error for bad scene options, 1 when the model cannot be imported, and 0 once
// printed, even when the texture has a problem.
int RunInfo(const ParsedCommand& command) {
    const bool asJson = command.Has("--json");
    const std::vector<std::string>& files = command.Operands;
    SceneInputOptions sceneOptions;
    if (std::string usage; !SceneInputOptionsOf(command, sceneOptions, usage))
        return UsageError(usage);
    RequireSceneReader(files);
    // As for a model, the texture's facts come from its header alone.
    sceneOptions.Import.TextureHeaderOnly = true;

    const std::string& path = files[0];
    StartWatchdog(sceneOptions, path);
    TModel model;
    ModelFormat format = ModelFormat::Text;
    BinaryModelFacts binary;
    SceneFacts scene;
    scene.IsScene = IsSceneFile(path);
    // Only the model branch fills format and binary. For a scene, they keep their defaults, and
    // the printers go by scene.IsScene instead.
    const std::optional<ModelFileError> error =
        scene.IsScene ? ImportSceneFile(model, path, sceneOptions.Import, scene.Result)
                      : OpenModelFile(model, path, nullptr, &format, &binary);
    // This runs before the error check, so a scene's warnings appear even when its import fails.
    PrintSceneWarnings(path, scene.Result);
    if (error) {
        std::fprintf(stderr, "Can't import this model\n%s\n",
                     VisibleMessage(error->Describe()).c_str());
        return 1;
    }
    if (scene.IsScene) {
        // A scene passes empty TextureFacts, because its texture facts come from scene.Result.
        if (asJson)
            PrintJson(path, model, format, binary, {}, scene);
        else
            PrintForPerson(path, model, format, binary, {}, scene);
        return 0;
    }
    // The size is all info tells of the texture: its header is enough.
    const TextureFacts texture = InspectTexture(path, TextureInspection::HeaderOnly);
    // A texture problem is only a warning to standard error. The info is still printed and the
    // command returns 0.
    if (const std::string problem = TextureProblem(path, texture); !problem.empty())
        std::fprintf(stderr, "warning: No texture: %s\n", VisibleMessage(problem).c_str());
    if (asJson)
        PrintJson(path, model, format, binary, texture, scene);
    else
        PrintForPerson(path, model, format, binary, texture, scene);
    return 0;
}
