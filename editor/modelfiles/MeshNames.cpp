/*
 * Cuts, pads, lower-cases and trims mesh names, and checks a proposed rename against the model's
 * other meshes by their game names. Names that differ only past the cut, in upper or lower case,
 * or in trailing blanks count as one.
 */
#include "MeshNames.h"

#include "SDK_Shared.h"

std::string StoredMeshName(std::string_view name) {
    std::string stored(name.substr(0, MeshNameLength));
    // Only pads: the substr above has already cut a longer name. With 8 characters, "lid" becomes
    // "lid" and five blanks.
    stored.resize(MeshNameLength, ' ');
    return stored;
}

std::string GameMeshName(std::string_view name) {
    return LowerCaseAscii(StoredMeshName(name));
}

std::string TrimmedMeshName(std::string_view name) {
    // An empty or all-blank name gives npos, which becomes the empty string.
    const size_t end = name.find_last_not_of(' ');
    return std::string(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::string MeshRenameProblem(const TModel& model, int32_t mesh, std::string_view name) {
    const std::string typed(name);
    if (name.find_first_not_of(' ') == std::string_view::npos)
        return "a mesh name needs a character other than a blank";
    for (const char c : name)
        if (c < 32 || c > 126) return "'" + typed + "' holds a character outside printable ASCII";
    const std::string game = GameMeshName(name);
    // Bounded by both MeshCount and the vector's size. Skipping `mesh` lets a mesh keep its own
    // name or change only its case.
    for (int32_t m = 0; m < model.MeshCount && m < static_cast<int32_t>(model.Meshes.size()); ++m) {
        if (m == mesh || GameMeshName(model.Meshes[m].Name) != game) continue;
        // The names as a person reads them: without the blanks that pad them.
        return "'" + typed + "' is known to the game as '" + TrimmedMeshName(game) +
               "', like mesh " + std::to_string(m) + " '" + TrimmedMeshName(model.Meshes[m].Name) +
               "'";
    }
    return {};
}
