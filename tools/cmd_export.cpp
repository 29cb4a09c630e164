// ostrel export: a text or binary model, or a scene (read through the same
// import as convert's, with its options and limits), as glTF (.glb, .gltf) or
// as a text model (.oxm).
#include "commands.h"

#include "AtomicFileWrite.h"
#include "FilePaths.h"
#include "GltfExport.h"
#include "ModelExport.h"
#include "ModelFiles.h"
#include "ModelTexture.h"
#include "scene_input.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace {

std::optional<ExportFormat> FormatNamed(const std::string& name) {
    if (name == "glb") return ExportFormat::BinaryGltf;
    if (name == "gltf") return ExportFormat::Gltf;
    if (name == "oxm") return ExportFormat::Text;
    return std::nullopt;
}

} // namespace

int RunExport(const ParsedCommand& command) {
    bool embed = command.Has("--embed");
    std::optional<ExportFormat> format;
    if (command.Has("--format")) format = FormatNamed(command.Text("--format"));
    const std::vector<std::string>& files = command.Operands;
    const std::string& in = files[0];
    const std::string& out = files[1];
    if (in == StandardOutputName) return UsageError("export: the model must be a file");
    const bool toStandardOutput = out == StandardOutputName;
    if (!format) format = toStandardOutput ? ExportFormat::BinaryGltf : ExportFormatOf(out);
    if (*format == ExportFormat::Unknown)
        return UsageError("export: the output must end in .glb, .gltf or .oxm (or name its "
                          "kind with --format)");
    if (embed && *format != ExportFormat::Gltf)
        return UsageError("export: --embed is for .gltf output");
    // Standard output takes one file: a .gltf there holds its data inside.
    if (toStandardOutput && *format == ExportFormat::Gltf) embed = true;
    const std::string path = OutputFileToCheck(out);
    // An output named as one of its own side files would be written over by it.
    const std::string texture = FindModelTexture(in);
    const bool textureBeside = *format == ExportFormat::Text && !texture.empty();
    if (!toStandardOutput) {
        std::vector<std::pair<std::string, const char*>> sides;
        if (*format == ExportFormat::Gltf && !embed) {
            sides.emplace_back(GltfBinaryPath(path), "its binary data");
            sides.emplace_back(GltfTexturePath(path), "its texture");
        }
        if (textureBeside)
            sides.emplace_back(FolderPrefixOf(path) + ExpectedTextureName(path), "its texture");
        for (const auto& [side, what] : sides)
            if (DestinationKey(side) == DestinationKey(path))
                return UsageError("export: " + VisibleName(out) + " is also the name of " + what +
                                  ", which is written beside it; name the output " +
                                  (*format == ExportFormat::Text ? "OUT.oxm" : "OUT.gltf"));
    }

    // The export never replaces what it is made from.
    TInputFiles inputs;
    inputs.Add(in, "the model");
    inputs.Add(texture, "the model's texture");
    std::vector<std::string> written{path};
    if (*format == ExportFormat::Gltf && !embed) written.push_back(GltfBinaryPath(path));
    for (const std::string& file : written) {
        if (std::optional<ModelFileError> clash = inputs.CheckOutput(file)) {
            std::fprintf(stderr, "Can't export model\n%s\n",
                         VisibleMessage(clash->Describe()).c_str());
            return 1;
        }
    }

    SceneInputOptions sceneOptions;
    if (std::string usage; !SceneInputOptionsOf(command, sceneOptions, usage))
        return UsageError(usage);
    StartWatchdog(sceneOptions, in);
    TConvertedScene converted;
    if (IsSceneFile(in)) {
        if (std::optional<ModelFileError> error = converted.Convert(in, sceneOptions)) {
            std::fprintf(stderr, "Can't import this model\n%s\n",
                         VisibleMessage(error->Describe()).c_str());
            return 1;
        }
    }
    const std::string& read = converted.ModelPath().empty() ? in : converted.ModelPath();

    TModel model;
    if (std::optional<ModelFileError> error = OpenModelFile(model, read, nullptr)) {
        std::fprintf(stderr, "Can't import this model\n%s\n",
                     VisibleMessage(error->Describe()).c_str());
        return 1;
    }
    // A scene's texture is the one its conversion wrote beside the model read.
    const std::string modelTexture =
        converted.ModelPath().empty() ? texture : FindModelTexture(read);
    std::vector<std::string> notes;
    const auto failed = [](const char* what, const ModelFileError& error) {
        std::fprintf(stderr, "%s\n%s\n", what, VisibleMessage(error.Describe()).c_str());
        return 1;
    };
    if (*format == ExportFormat::Text && !toStandardOutput) {
        // A text model and its texture beside it are one save.
        TFileWriteSet files;
        if (std::optional<ModelFileError> error = files.Add(path, FileRole::Named))
            return failed("Can't export model", *error);
        if (std::optional<ModelFileError> error =
                TextureBesideOutput(modelTexture, nullptr, out, command.Has("--copy-texture"),
                                    command.Has("--overwrite"), files, notes))
            return failed("Can't save the model's texture", *error);
        if (std::optional<ModelFileError> error = ExportTextModelFile(model, path, files, notes))
            return failed("Can't export model", *error);
        if (std::optional<ModelFileError> error = files.Commit())
            return failed("Can't export model", *error);
    } else if (std::optional<ModelFileError> error =
                   ExportModelFile(model, read, path, *format, embed, notes)) {
        return failed("Can't export model", *error);
    }
    for (const std::string& note : notes) {
        // A scene's import has said what became of its texture; the converted model's
        // missing "model.jpg" would say nothing to the user.
        if (!converted.ModelPath().empty() && note.rfind("No texture: ", 0) == 0) continue;
        std::fprintf(stderr, "warning: %s\n", VisibleMessage(note).c_str());
    }
    return 0;
}
