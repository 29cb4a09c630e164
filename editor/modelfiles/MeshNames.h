// MeshNames: a mesh's name as the import stores it, as the game knows it, as
// a person reads it, and whether a mesh may be renamed to a name. The one
// place that knows the game's 8 characters (MeshNameLength), the blanks that
// pad them and the lower case the binary writer gives them.
//
// Names are bytes (Latin-1 as the list shows them); nothing here allocates
// beyond the returned strings or fails.
#pragma once

#include "l_model.h"

#include <cstdint>
#include <string>
#include <string_view>

// A name as the import stores it: its first MeshNameLength bytes, padded
// with blanks to MeshNameLength.
std::string StoredMeshName(std::string_view name);

// The name the game knows a mesh of this name by: StoredMeshName in
// LowerCaseAscii, as the binary writer writes it. Name collisions are
// equal game names.
std::string GameMeshName(std::string_view name);

// The name without the blanks that pad it ("lid     " reads "lid"), as a
// person sees it in a list or types it again.
std::string TrimmedMeshName(std::string_view name);

// Why mesh `mesh` of model cannot be renamed to `name` (as typed, before
// the cut to MeshNameLength), for a person; empty when it can. Refused: a
// name that is empty or only blanks, a byte outside printable ASCII (32 to
// 126: the name line of a text model and the game's 8 bytes), and a name
// whose game name is another mesh's (that mesh is named).
std::string MeshRenameProblem(const TModel& model, int32_t mesh, std::string_view name);
