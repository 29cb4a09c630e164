// ostrel info: what a model file holds, for a person or (--json) a script.
#include "commands.h"

#include "ModelFiles.h"
#include "ModelValidation.h"
#include "jpeg_decoder.h"
#include "json_writer.h"
#include "l_model.h"

#include <cstdio>

std::string TextureSummary(const TextureFacts& texture, bool withReason) {
    if (texture.File.empty()) return "none found";
    if (texture.Decoded)
        return texture.File + ", " + std::to_string(texture.Width) + " x " +
               std::to_string(texture.Height);
    return texture.File + " cannot be decoded" + (withReason ? ": " + texture.Error : "");
}

namespace {

void PrintForPerson(const std::string& path, const TModel& model, ModelFormat format,
                    const BinaryModelFacts& binary, const TextureFacts& texture) {
    const bool isBinary = format == ModelFormat::Binary;
    std::printf("Model:     %s (%s model)\n", path.c_str(), isBinary ? "binary" : "text");
    if (isBinary) {
        std::printf("Key byte:  %u\n", binary.KeyByte);
        std::printf("Anims:     %d\n", binary.AnimCount);
        std::printf("Size:      %llu bytes, as the layout requires\n",
                    static_cast<unsigned long long>(binary.FileSize));
    }
    std::printf("Meshes:    %d\n", model.MeshCount);
    std::printf("  %4s  %-12s %10s %10s %10s\n", "#", "Name", "Vertices", "Faces", "TexCoords");
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& mesh = model.Meshes[i];
        // The name column is padded by hand: a middle dot takes two bytes.
        std::string name = VisibleName(mesh.Name);
        const size_t shown = mesh.Name.size() + 2;
        if (shown < 12) name.append(12 - shown, ' ');
        std::printf("  %4d  %s %10d %10d %10d\n", i, name.c_str(), mesh.VertexCount, mesh.FaceCount,
                    mesh.TexCoordCount);
    }
    std::printf("Frames:    %d\n", model.FrameCount);
    std::printf("PolyCount: %d\n", model.PolyCount());
    std::printf("Texture:   %s\n", TextureSummary(texture, true).c_str());
}

void PrintJson(const std::string& path, const TModel& model, ModelFormat format,
               const BinaryModelFacts& binary, const TextureFacts& texture) {
    JsonWriter json;
    json.BeginObject();
    json.Key("file").String(path);
    json.Key("format").String(format == ModelFormat::Binary ? "pmf" : "oxm");
    if (format == ModelFormat::Binary) {
        json.Key("keyByte").Number(int64_t{binary.KeyByte});
        json.Key("animCount").Number(int64_t{binary.AnimCount});
        json.Key("fileSize").Number(static_cast<int64_t>(binary.FileSize));
    }
    json.Key("meshCount").Number(int64_t{model.MeshCount});
    json.Key("frameCount").Number(int64_t{model.FrameCount});
    json.Key("polyCount").Number(int64_t{model.PolyCount()});
    json.Key("meshes").BeginArray();
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& mesh = model.Meshes[i];
        json.BeginObject();
        json.Key("name").ByteString(mesh.Name);
        json.Key("vertices").Number(int64_t{mesh.VertexCount});
        json.Key("faces").Number(int64_t{mesh.FaceCount});
        json.Key("texCoords").Number(int64_t{mesh.TexCoordCount});
        json.EndObject();
    }
    json.EndArray();
    json.Key("texture");
    WriteTextureJson(json, texture);
    json.EndObject();
    std::printf("%s\n", json.Text().c_str());
}

} // namespace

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

int RunInfo(const std::vector<std::string>& args) {
    bool asJson = false;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (arg == "--json")
            asJson = true;
        else if (!arg.empty() && arg[0] == '-')
            return UsageError("info: unknown option '" + arg + "'");
        else
            files.push_back(arg);
    }
    if (files.size() != 1) return UsageError("info: expects one model file");

    const std::string& path = files[0];
    TModel model;
    ModelFormat format = ModelFormat::Text;
    BinaryModelFacts binary;
    if (const std::optional<ModelFileError> error =
            OpenModelFile(model, path, nullptr, &format, &binary)) {
        std::fprintf(stderr, "Can't import this model\n%s\n", error->Describe().c_str());
        return 1;
    }
    // The size is all info tells of the texture: its header is enough.
    const TextureFacts texture = InspectTexture(path, TextureInspection::HeaderOnly);
    if (const std::string problem = TextureProblem(path, texture); !problem.empty())
        std::fprintf(stderr, "warning: No texture: %s\n", problem.c_str());
    if (asJson)
        PrintJson(path, model, format, binary, texture);
    else
        PrintForPerson(path, model, format, binary, texture);
    return 0;
}
