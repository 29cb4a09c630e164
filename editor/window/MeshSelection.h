// MeshSelection: which meshes of the loaded model a click in the mesh list
// selects, and what the status bar says about a selection. Plain functions
// over mesh indices and the model; no widgets, no Qt.
#pragma once

#include "l_model.h"

#include <cstdint>
#include <string>
#include <vector>

// How a line of the list was clicked: alone, with Ctrl (Toggle) or with
// Shift (Range). Ctrl wins when both are held.
enum class MeshClick { Only, Toggle, Range };

// The selection (one flag per mesh) and the mesh clicked last, where
// Shift ranges start (-1: none).
struct MeshSelectionState {
    std::vector<bool> Selected;
    int32_t Anchor = -1;
    bool operator==(const MeshSelectionState&) const = default;
};

// The selection after a click on mesh. Only: mesh alone, and it becomes the
// anchor. Toggle: mesh added or taken away, and it becomes the anchor.
// Range: the meshes from the anchor to mesh, the anchor staying (without an
// anchor, as Only). A mesh outside 0..count-1 (a click below the last line)
// clears the selection and the anchor.
MeshSelectionState ClickMesh(const MeshSelectionState& state, int32_t mesh, MeshClick click);

// The model's selection flags and the given anchor as a state, and the
// state's flags back into the model (the anchor is the caller's).
MeshSelectionState SelectionOf(const TModel& model, int32_t anchor);
void ApplySelection(TModel& model, const MeshSelectionState& state);

// The indices of the model's selected meshes, in order.
std::vector<int32_t> SelectedMeshesOf(const TModel& model);

// "Selected: 2 meshes, 9 vertices, 5 faces, bounds 0 0 0.5 .. 4 16 0.5":
// the counts of the selected meshes and the bounds of their vertices as
// drawn at the frame the model shows ("bounds none" when none is finite);
// empty when nothing is selected.
std::string SelectionSummary(const TModel& model);
