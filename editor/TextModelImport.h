// TextModelImport: reads a text model file (".oxm") into a TModel.
//
// The file is read with one system call and parsed in place; no locale is
// consulted ("." is always the decimal point). Grammar and reading rules:
//  - a value: skip bytes <= 32; then the run of bytes > 32, at most 32 of
//    them for an integer and 64 for a real (the rest of a longer run is the
//    next value). End of file while skipping reads as 0 without error; byte
//    26 ends the file wherever it stands.
//  - integers: optional sign, decimal digits or hexadecimal after "$", "x",
//    "X", "0x" or "0X"; must fit a signed 32-bit integer.
//  - reals: optional sign, digits, optional "." fraction, optional exponent;
//    converted in extended precision and stored as float (out of range gives
//    an infinity or zero).
//  - after a record line's last value the line is skipped through its line
//    feed; a name line is everything up to the line feed, carriage returns
//    dropped, cut or blank-padded to 8 characters.
//  - face corners are stored with the file's first two indices swapped;
//    indices keep their low 16 bits and must address existing vertices or
//    texture coordinates.
// Limits: counts must not be negative; the model's arrays together may not
// exceed MaxModelBytes (checked from the counts, before allocating); the
// frame count must keep AnimLength within 32 bits.
//
// On failure the model is left empty (Clear, which also gives back a texture
// loaded on the way) and the error says where and why.
#pragma once

#include "l_model.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Budget for all arrays of one model, in bytes.
inline constexpr uint64_t MaxModelBytes = uint64_t{2} << 30;

struct ImportError {
    std::string File;   // the model file's path (may be empty for in-memory text)
    int64_t Line = 0;   // 1-based line of the offending value; 0 when not tied to a line
    std::string Reason; // e.g. "'1,5' is not a number"
    // "FILE, line N: REASON" (parts left out when unknown).
    std::string Describe() const;
};

// Turns the resolved path of a model's JPEG texture into a texture name
// (0: none). The editor passes the texture cache's LoadTexture; a caller
// without a GL context passes a loader that never touches GL, or none.
using TextureLoader = std::function<uint32_t(const std::string& path)>;

// The texture file that belongs to a model file: the model's file name with
// its last three characters replaced by "jpg", in the model's folder; when no
// file has exactly that name, the first (in byte order) file of that folder
// whose name matches it ignoring ASCII letter case. Empty when none exists.
std::string FindModelTexture(const std::string& modelPath);

// Parses text into model (which is cleared first). No texture is loaded.
// `file` only labels errors.
std::optional<ImportError> ParseTextModel(TModel& model, std::string_view text,
                                          const std::string& file = {});

// Clears model, reads the file at path, loads its texture through
// loadTexture (when one is given and a texture file exists), parses it and
// computes normals. Sets model.Loaded on success.
std::optional<ImportError> ImportModelFile(TModel& model, const std::string& path,
                                           const TextureLoader& loadTexture);

// The editor's import into the global Model, texture through LoadTexture:
// true on success (ModelSaved := false); false with the model empty,
// ModelSaved unchanged and the reason in LastImportError.
bool ImportModel(const std::string& path);
extern ImportError LastImportError;
