// The mesh list's selection rule and the status bar's summary of a
// selection, as plain functions: no window, no display.
#include "MeshSelection.h"

#include "l_math.h"
#include "l_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "x.x." style: x selected, . not.
std::vector<bool> Flags(const std::string& pattern) {
    std::vector<bool> flags;
    for (const char c : pattern)
        flags.push_back(c == 'x');
    return flags;
}

std::string Pattern(const std::vector<bool>& flags) {
    std::string pattern;
    for (const bool f : flags)
        pattern += f ? 'x' : '.';
    return pattern;
}

struct ClickCase {
    const char* Before;
    int32_t Anchor;
    int32_t Mesh;
    MeshClick Click;
    const char* After;
    int32_t AnchorAfter;
};

// clang-format off
const ClickCase ClickCases[] = {
    // A plain click: that mesh alone, and the anchor moves to it.
    {".....", -1, 2, MeshClick::Only,   "..x..",  2},
    {"xx.xx",  4, 2, MeshClick::Only,   "..x..",  2},
    {"..x..",  2, 2, MeshClick::Only,   "..x..",  2},
    // Ctrl: added or taken away, the anchor moves.
    {"..x..",  2, 4, MeshClick::Toggle, "..x.x",  4},
    {"..x.x",  4, 2, MeshClick::Toggle, "....x",  2},
    {".....", -1, 0, MeshClick::Toggle, "x....",  0},
    // Shift: the run from the anchor, either way; the anchor stays.
    {".x...",  1, 3, MeshClick::Range,  ".xxx.",  1},
    {".xxx.",  1, 0, MeshClick::Range,  "xx...",  1},
    {"x...x",  2, 2, MeshClick::Range,  "..x..",  2},
    // Shift without an anchor, or with one that is not a mesh: a plain click.
    {"x....", -1, 3, MeshClick::Range,  "...x.",  3},
    {"x....",  9, 3, MeshClick::Range,  "...x.",  3},
    // Below the last line (or no mesh): nothing selected, no anchor.
    {"x.x..",  2, -1, MeshClick::Only,  ".....", -1},
    {"x.x..",  2,  5, MeshClick::Range, ".....", -1},
    {"",      -1,  0, MeshClick::Only,  "",      -1},
};
// clang-format on

TEST(MeshSelection, ClicksSelectTogglesAndSpansAsTheTableSays) {
    for (const ClickCase& c : ClickCases) {
        SCOPED_TRACE(std::string(c.Before) + " anchor " + std::to_string(c.Anchor) + " click " +
                     std::to_string(c.Mesh) + " kind " + std::to_string(int(c.Click)));
        const MeshSelectionState after = ClickMesh({Flags(c.Before), c.Anchor}, c.Mesh, c.Click);
        EXPECT_EQ(Pattern(after.Selected), c.After);
        EXPECT_EQ(after.Anchor, c.AnchorAfter);
    }
}

void Meshes(TModel& model, int count) {
    model.Loaded = true;
    model.MeshCount = count;
    model.Meshes.resize(count);
    for (int i = 0; i < count; ++i) {
        TMesh& mesh = model.Meshes[i];
        mesh.Name = "m" + std::to_string(i) + "      ";
        mesh.Rot = TQuat{0, 0, 0, 1};
        mesh.Pos = TVec3{0, 0, 0};
    }
}

TEST(MeshSelection, TheModelsFlagsGoOutAndComeBack) {
    TModel model;
    Meshes(model, 4);
    model.Meshes[1].Selected = model.Meshes[3].Selected = true;
    const MeshSelectionState state = SelectionOf(model, 3);
    EXPECT_EQ(Pattern(state.Selected), ".x.x");
    EXPECT_EQ(state.Anchor, 3);
    EXPECT_EQ(SelectedMeshesOf(model), (std::vector<int32_t>{1, 3}));
    ApplySelection(model, ClickMesh(state, 0, MeshClick::Range));
    EXPECT_EQ(SelectedMeshesOf(model), (std::vector<int32_t>{0, 1, 2, 3}));
    model.Loaded = false;
    EXPECT_TRUE(SelectedMeshesOf(model).empty()) << "a model not loaded has no selection";
}

// The bounds are those of the vertices as posed: mesh 1 turned half about z
// and moved.
TEST(MeshSelection, TheSummaryCountsTheSelectedMeshesAndBoundsThemAsPosed) {
    TModel model;
    Meshes(model, 2);
    for (TMesh& mesh : model.Meshes) {
        mesh.Vertices = {{0, 0, 0.5f}, {4, 0, 0.5f}, {0, 2, 0.5f}};
        mesh.VertexCount = 3;
        mesh.FaceCount = 1;
    }
    model.Meshes[1].Rot = TQuat{0, 0, 1, 0};
    model.Meshes[1].Pos = TVec3{10, 0, 0};
    EXPECT_EQ(SelectionSummary(model), "");
    model.Meshes[0].Selected = true;
    EXPECT_EQ(SelectionSummary(model),
              "Selected: 1 mesh, 3 vertices, 1 faces, bounds 0 0 0.5 .. 4 2 0.5");
    model.Meshes[0].Selected = false;
    model.Meshes[1].Selected = true;
    // (4, 0) turns to (-4, 0), (0, 2) to (0, -2), then 10 along x.
    EXPECT_EQ(SelectionSummary(model),
              "Selected: 1 mesh, 3 vertices, 1 faces, bounds 6 -2 0.5 .. 10 0 0.5");
    model.Meshes[0].Selected = true;
    EXPECT_EQ(SelectionSummary(model),
              "Selected: 2 meshes, 6 vertices, 2 faces, bounds 0 -2 0.5 .. 10 2 0.5");
    // Selected meshes without vertices have no bounds.
    for (TMesh& mesh : model.Meshes)
        mesh.Vertices.clear();
    EXPECT_EQ(SelectionSummary(model), "Selected: 2 meshes, 6 vertices, 2 faces, bounds none");
}

} // namespace
