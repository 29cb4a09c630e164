/*
 * Turns clicks in the mesh list into a new selection state, and moves selection flags between the
 * model's meshes and that state. ClickMesh works on a copy: the caller reads the state with
 * SelectionOf, applies a click and writes the flags back with ApplySelection, keeping the anchor
 * itself. SelectionSummary builds the status-bar line from SelectedMeshesOf and each selected
 * mesh's posed vertices.
 */
#include "MeshSelection.h"

#include "ModelValidation.h"
#include "l_math.h"

#include <algorithm>

MeshSelectionState ClickMesh(const MeshSelectionState& state, int32_t mesh, MeshClick click) {
    MeshSelectionState next = state;
    const int32_t count = int32_t(next.Selected.size());
    // An index outside the flags clears every flag but keeps the vector's length, so
    // ApplySelection still writes each mesh back.
    if (mesh < 0 || mesh >= count) {
        next.Selected.assign(next.Selected.size(), false);
        next.Anchor = -1;
        return next;
    }
    if (click == MeshClick::Toggle) {
        next.Selected[mesh] = !next.Selected[mesh];
        next.Anchor = mesh;
    } else if (click == MeshClick::Range && state.Anchor >= 0 && state.Anchor < count) {
        const int32_t low = std::min(state.Anchor, mesh), high = std::max(state.Anchor, mesh);
        for (int32_t i = 0; i < count; ++i)
            next.Selected[i] = i >= low && i <= high;
    } else {
        for (int32_t i = 0; i < count; ++i)
            next.Selected[i] = i == mesh;
        next.Anchor = mesh;
    }
    return next;
}

MeshSelectionState SelectionOf(const TModel& model, int32_t anchor) {
    MeshSelectionState state;
    state.Anchor = anchor;
    for (const TMesh& mesh : model.Meshes)
        state.Selected.push_back(mesh.Selected);
    return state;
}

void ApplySelection(TModel& model, const MeshSelectionState& state) {
    for (size_t i = 0; i < model.Meshes.size() && i < state.Selected.size(); ++i)
        model.Meshes[i].Selected = state.Selected[i];
}

std::vector<int32_t> SelectedMeshesOf(const TModel& model) {
    std::vector<int32_t> selected;
    if (!model.Loaded) return selected;
    // Indexes Meshes up to MeshCount, so Meshes must hold at least MeshCount entries while the
    // model is loaded.
    for (int32_t i = 0; i < model.MeshCount; ++i)
        if (model.Meshes[i].Selected) selected.push_back(i);
    return selected;
}

namespace {

std::string BoxText(const BoundingBox& box) {
    return FloatText(box.Min.X) + " " + FloatText(box.Min.Y) + " " + FloatText(box.Min.Z) + " .. " +
           FloatText(box.Max.X) + " " + FloatText(box.Max.Y) + " " + FloatText(box.Max.Z);
}

} // namespace

std::string SelectionSummary(const TModel& model) {
    const std::vector<int32_t> selected = SelectedMeshesOf(model);
    if (selected.empty()) return {};
    // The counts are summed as 64-bit values, so many large meshes add up without wrapping.
    int64_t vertices = 0, faces = 0;
    BoundingBox box;
    for (const int32_t i : selected) {
        const TMesh& mesh = model.Meshes[i];
        vertices += mesh.VertexCount;
        faces += mesh.FaceCount;
        // The box gathers positions after each mesh's pose, so the bounds match what the view
        // draws rather than the stored vertex coordinates.
        const TMatrix4 pose = PoseMatrix(mesh.Rot, mesh.Pos);
        for (const TVec3& v : mesh.Vertices) {
            const TVec3 p = PlaceVertex<float>(pose, v);
            box.Add(p.X, p.Y, p.Z);
        }
    }
    return "Selected: " + std::to_string(selected.size()) +
           (selected.size() == 1 ? " mesh, " : " meshes, ") + std::to_string(vertices) +
           " vertices, " + std::to_string(faces) + " faces, bounds " +
           (box.Empty ? std::string("none") : BoxText(box));
}
