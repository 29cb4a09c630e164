// TextModelWriter: writes a model in the text model format (".oxm"), so that
// importing the written text gives back the same model bit for bit: every
// count, name, index, texture coordinate, vertex and pose value.
//
// Layout written: the mesh and frame counts, then per mesh its name line,
// vertex, face and texture coordinate counts, the vertices, the faces (with
// their first two corners swapped back, since the import swaps them), the
// texture coordinates, the texture faces and each frame's position and
// rotation lines; one record per line, values separated by one blank, lines
// ended by a line feed. Reals are written in the shortest form that the
// import reads back to the same float (nine significant digits where the
// shortest form would not); an infinity as "1e39" or "-1e39", which the
// import reads back as one. Names are written without their blank padding.
//
// What the format cannot hold is refused, with the mesh and value named: a
// NaN anywhere, a name of more than 8 characters, or one holding a line
// feed, a carriage return or byte 26. The model's animation entries (Anims)
// have no place in the text format and are not written; AnimsDropped says
// whether there were any.
#pragma once

#include "ModelFileError.h"

#include <optional>
#include <string>

class TFileWriteSet;
class TModel;

// The model as text, or the reason it cannot be written (error.File empty).
std::optional<ModelFileError> EncodeTextModel(const TModel& model, std::string& text);

// EncodeTextModel, then the atomic write to path (see AtomicFileWrite.h).
std::optional<ModelFileError> SaveTextModelFile(const TModel& model, const std::string& path);

// The same as one file of a write set (AtomicFileWrite.h): written to its
// temporary file now, renamed when the set is committed.
std::optional<ModelFileError> SaveTextModelFile(const TModel& model, const std::string& path,
                                                TFileWriteSet& files);

// Whether writing model as text leaves animation entries behind.
bool AnimsDropped(const TModel& model);
