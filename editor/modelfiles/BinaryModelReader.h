// BinaryModelReader: reads a binary model file (".pmf") into a TModel.
//
// The file must be exactly what the layout describes (docs/pmf-format.md):
// the magic, non-negative counts, every mesh block and the Anims entries
// complete, and no byte after them. Face corners must address existing
// vertices and texture coordinates, the frame count must keep AnimLength
// within 32 bits, and the arrays stay within the same 2 GiB budget as the
// text import (checked before allocating). Names are recovered with the
// file's own key; normals are left to the first draw, as after an import.
//
// On failure the model is left empty and the error gives the byte offset of
// the offending field. No byte outside the given buffer is read.
#pragma once

#include "ModelFileError.h"
#include "ModelTexture.h"
#include "l_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a binary file says beyond the model itself.
struct BinaryModelFacts {
    uint8_t KeyByte = 0;
    int32_t AnimCount = 0;
    uint64_t FileSize = 0;
};

// True when bytes start with the format's magic.
bool HasBinaryModelMagic(std::string_view bytes);

// Parses bytes into model (cleared first). `file` only labels errors.
std::optional<ModelFileError> ParseBinaryModel(TModel& model, std::string_view bytes,
                                               const std::string& file = {},
                                               BinaryModelFacts* facts = nullptr);

// Clears model, reads the file at path and its texture (found as for a text
// model) through loadTexture when one is given. Sets model.Loaded on success.
std::optional<ModelFileError> ReadBinaryModelFile(TModel& model, const std::string& path,
                                                  const TextureLoader& loadTexture,
                                                  BinaryModelFacts* facts = nullptr);
