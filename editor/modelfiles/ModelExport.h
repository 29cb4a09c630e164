// ModelExport: a model written in a format other than the game's: ".glb"
// and ".gltf" through GltfExport, ".oxm" through TextModelWriter.
#pragma once

#include "ModelFileError.h"

#include <optional>
#include <string>
#include <vector>

class TFileWriteSet;
class TModel;

enum class ExportFormat { Unknown, BinaryGltf, Gltf, Text };

// The format an output's name asks for, by its extension (ASCII letter case
// ignored); Unknown for any other name.
ExportFormat ExportFormatOf(const std::string& outPath);

// Writes model (read from modelPath) to outPath in format. The texture of a glTF is
// the model file's texture (ModelTexture.h) when it decodes; otherwise the
// material is plain white and notes says why ("No texture: crate.jpg not
// found"). embed puts a ".gltf"'s data and texture inside it. notes also
// receives what glTF changed (GltfExport.h) and, for ".oxm", that animation
// entries were left out. Fails for ExportFormat::Unknown, and as the
// writers fail.
std::optional<ModelFileError> ExportModelFile(const TModel& model, const std::string& modelPath,
                                              const std::string& outPath, ExportFormat format,
                                              bool embed, std::vector<std::string>& notes);

// The text model of ExportModelFile as one file of a write set
// (AtomicFileWrite.h), so that the caller's side files (its texture) go with
// it: written now, renamed when files is committed. notes as above.
std::optional<ModelFileError> ExportTextModelFile(const TModel& model, const std::string& outPath,
                                                  TFileWriteSet& files,
                                                  std::vector<std::string>& notes);
