/*
 * Picks an export format from the output name and sends the model to the text writer or the glTF
 * exporter, collecting notes on what the output leaves out. For glTF, the texture is looked up
 * from modelPath; a texture that does not decode becomes a note rather than a failure. The glTF
 * layout follows from the format and embed.
 */
#include "ModelExport.h"

#include "FilePaths.h"
#include "GltfExport.h"
#include "ModelValidation.h"
#include "SDK_Shared.h"
#include "TextModelWriter.h"
#include "l_model.h"

ExportFormat ExportFormatOf(const std::string& outPath) {
    if (EndsWithIgnoringCase(outPath, ".glb")) return ExportFormat::BinaryGltf;
    if (EndsWithIgnoringCase(outPath, ".gltf")) return ExportFormat::Gltf;
    if (EndsWithIgnoringCase(outPath, ".oxm")) return ExportFormat::Text;
    return ExportFormat::Unknown;
}

std::optional<ModelFileError> ExportModelFile(const TModel& model, const std::string& modelPath,
                                              const std::string& outPath, ExportFormat format,
                                              bool embed, std::vector<std::string>& notes) {
    if (format == ExportFormat::Unknown) {
        ModelFileError error;
        error.File = outPath;
        error.Reason = "the output must end in .glb, .gltf or .oxm";
        return error;
    }
    // The note is added before writing, so the caller gets it even when the writer then fails.
    if (AnimsDropped(model))
        notes.push_back(std::to_string(model.Anims.size()) +
                        " animation entries are not written: " +
                        (format == ExportFormat::Text ? "the text format has none"
                                                      : "glTF has no place for them"));
    if (format == ExportFormat::Text) return SaveTextModelFile(model, outPath);
    std::string texture;
    // An empty modelPath skips the texture lookup without any note, giving a glTF with no texture.
    if (!modelPath.empty()) {
        const TextureFacts facts = InspectTexture(modelPath);
        if (facts.Decoded)
            texture = facts.File;
        else
            notes.push_back("No texture: " + TextureProblem(modelPath, facts));
    }
    // A .glb is always Binary, so embed only matters for .gltf.
    const GltfLayout layout = format == ExportFormat::BinaryGltf ? GltfLayout::Binary
                              : embed                            ? GltfLayout::Embedded
                                                                 : GltfLayout::Separate;
    return ExportGltfFile(model, texture, outPath, layout, &notes);
}

std::optional<ModelFileError> ExportTextModelFile(const TModel& model, const std::string& outPath,
                                                  TFileWriteSet& files,
                                                  std::vector<std::string>& notes) {
    if (AnimsDropped(model))
        notes.push_back(std::to_string(model.Anims.size()) +
                        " animation entries are not written: the text format has none");
    return SaveTextModelFile(model, outPath, files);
}
