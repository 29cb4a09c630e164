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

#include "ModelBudget.h"
#include "ModelFileError.h"
#include "ModelTexture.h"
#include "l_model.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// Parses text into model (which is cleared first). No texture is loaded.
// `file` only labels errors. A large text of several meshes is parsed on
// TextImportThreads threads when its records are laid out one to a line (as
// every writer writes them): the lines are counted up to where the last
// thread's share of the bytes begins, each thread parses a run of whole
// meshes, and the result is kept only when each run ended where the next
// begins. The model and every error are the same as from one thread, which
// parses anything else.
// Threads ParseTextModel may use (1: the calling thread only). Set before
// imports start, never while one runs: 2 on a machine of several
// processors, else 1. A batch that imports files side by side sets 1.
extern int32_t TextImportThreads;
// The threads the calling thread's last ParseTextModel used (1 when it
// parsed on its own), for tests and measurements.
extern thread_local int32_t TextImportThreadsUsed;
// giveBack (when given) is called with each part of text the parse is done
// with (whole meshes, in no fixed order when several threads parse; perhaps
// twice, when a parse on several threads gives way to one on a single
// thread), so that the pages of a mapped file can go back as the parse moves
// on. text must stay readable afterwards (an error's line is counted from its
// start).
using TextGiveBack = std::function<void(std::string_view done)>;
std::optional<ModelFileError> ParseTextModel(TModel& model, std::string_view text,
                                             const std::string& file = {},
                                             const TextGiveBack& giveBack = {});

// Clears model, reads the file at path, loads its texture through
// loadTexture (when one is given and a texture file exists), parses it and
// sets model.Loaded on success. Normals are left to the first draw
// (TModel::Render), which is the only use of them.
std::optional<ModelFileError> ImportModelFile(TModel& model, const std::string& path,
                                              const TextureLoader& loadTexture);

// ---- where values stand in a text model file
//
// The lines of values are found by the import itself, reading the text by
// the rules above, so that what validate reports and what the import reads
// can never drift apart.

// The records of a text model's mesh, in file order: the name line, then
// (after the counts) vertices, faces, texture coordinates, texture faces and
// each frame's position and rotation lines.
enum class TextSection { Name, Vertex, Face, TexCoord, TexFace, FramePos, FrameRot };

struct TextValueQuery {
    int32_t Mesh = 0;
    TextSection Section = TextSection::Vertex;
    int64_t Record = 0; // element index (the frame index for FramePos and FrameRot)
    int32_t Value = 0;  // 0-based value within the record (0 for Name)
};

// A value's place in reading order, comparable: mesh, section, record, value
// (a mesh's frame records alternate: position f, rotation f, position f + 1).
using TextPlace = std::tuple<int32_t, int, int64_t, int32_t>;
TextPlace PlaceInReadingOrder(const TextValueQuery& query);

// The 1-based line on which the import reads each queried value of text. A
// query for a value that a record does not have gets the line of the next
// value read; a value past the end of the text (a file that ends early reads
// as zeros), the line the text ends on. Meant for text that imports; for
// text that does not, queries past the failing value get its line.
std::vector<int64_t> LocateTextValues(std::string_view text,
                                      const std::vector<TextValueQuery>& queries);

// The editor's import into the global Model, texture through LoadTexture:
// true on success (ModelSaved := false); false with the model empty,
// ModelSaved unchanged and the reason in LastImportError.
bool ImportModel(const std::string& path);
extern ModelFileError LastImportError;
