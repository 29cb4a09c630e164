// How a model's size suits the editor's view (ModelViewFit): the view keeps
// its zoom limits and depth range, and says which import option helps a
// model too small or too large for them.
#include "Scene.h"
#include "l_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A cube of the given side centred at (0, 0, z), posed at frame 0.
void MakeCube(TModel& model, float side, float z) {
    model.Clear();
    TMesh mesh;
    mesh.Name = "cube    ";
    for (int i = 0; i < 8; ++i)
        mesh.Vertices.push_back(TVec3{side * ((i & 1) - 0.5f), side * (((i >> 1) & 1) - 0.5f),
                                      z + side * (((i >> 2) & 1) - 0.5f)});
    mesh.VertexCount = 8;
    mesh.Frames = {TMeshFrame{{0, 0, 0}, {0, 0, 0, 1}}};
    model.Meshes = {mesh};
    model.MeshCount = 1;
    model.FrameCount = 1;
    model.AnimLength = AnimLengthOf(1);
    model.Loaded = true;
    model.UpdateAnimation(0);
}

} // namespace

TEST(ViewFit, SaysWhenAModelIsTooSmallOrTooLargeAndWhichOptionHelps) {
    const TSceneArea area{632, 434, ViewCoveredHeight};
    struct Case {
        float Side, Z;
        ViewFit Fit;
        const char* Option; // what the notice names
    } cases[] = {
        {0.2f, 0, ViewFit::TooSmall, "--fit"},
        {2, 0, ViewFit::Fits, ""},
        {80, 0, ViewFit::Fits, ""},
        {400, 0, ViewFit::Fits, ""},
        {2000, 0, ViewFit::TooLarge, "--fit"},
        {20000, 0, ViewFit::TooLarge, "--scale"},
        {10, 5000, ViewFit::OutOfReach, "--center origin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Side) + " at z " + std::to_string(c.Z));
        TModel model;
        MakeCube(model, c.Side, c.Z);
        CenterCamera();
        EXPECT_EQ(ModelViewFit(model, area), c.Fit);
        // The camera is left where it was.
        EXPECT_EQ(CamPos.Z, 100.0f);
        const std::string notice = ViewFitNotice(c.Fit);
        EXPECT_EQ(notice.empty(), c.Fit == ViewFit::Fits);
        EXPECT_NE(notice.find(c.Option), std::string::npos) << notice;
    }
    // Without vertices, nothing to say.
    TModel empty;
    EXPECT_EQ(ModelViewFit(empty, area), ViewFit::Fits);
}
