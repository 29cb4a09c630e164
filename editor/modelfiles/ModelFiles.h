// ModelFiles: opening a model file of either kind, told apart by its first
// bytes (binary files start with "PMF1"), not by its extension.
#pragma once

#include "BinaryModelReader.h"
#include "TextModelImport.h"

#include <optional>
#include <string>

enum class ModelFormat { Text, Binary };

// The format of the file at path; Text when it cannot be read (the import
// then reports why).
ModelFormat DetectModelFormat(const std::string& path);

// Reads the file at path into model with the reader its format needs. For a
// binary file, facts (when given) receives what its header says.
std::optional<ModelFileError> OpenModelFile(TModel& model, const std::string& path,
                                            const TextureLoader& loadTexture,
                                            ModelFormat* format = nullptr,
                                            BinaryModelFacts* facts = nullptr);
