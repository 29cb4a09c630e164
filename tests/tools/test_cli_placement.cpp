// ostrel on scenes of other units and axes, run as a user runs it: --up,
// --scale, --fit and --center in convert, validate, info, render and export;
// render and export of scenes; thumbnail keeps to the game's own models.
#include "BinaryModelReader.h"
#include "ModelPlacement.h"

#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class OstrelPlacement : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder";
        // A box in metres, Z up: 2 m wide (X), 1 m deep (Y), 0.5 m high (Z), its
        // corner at (10, 20, 30).
        std::ofstream obj(Path("box.obj"));
        obj << "o Box\n";
        for (int i = 0; i < 8; ++i)
            obj << "v " << 10 + 2 * (i & 1) << " " << 20 + ((i >> 1) & 1) << " "
                << 30 + 0.5 * ((i >> 2) & 1) << "\n";
        obj << "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
    }

    std::string Path(const std::string& name) const { return scratch_.File(name); }
    std::string Q(const std::string& name) const { return "'" + Path(name) + "'"; }
    ToolRun Ostrel(const std::string& args) { return RunTool(OSTREL_EXE, args); }

    TScratchDir scratch_{::testing::TempDir(), "cli-placement-"};
};

// The frame-0 box a validate report gives ("bounds X Y Z .. X Y Z at frame 0").
bool ReportedBox(const std::string& report, double box[6]) {
    const size_t at = report.find("  bounds   ");
    return at != std::string::npos &&
           std::sscanf(report.c_str() + at, "  bounds %lf %lf %lf .. %lf %lf %lf at frame 0",
                       &box[0], &box[1], &box[2], &box[3], &box[4], &box[5]) == 6;
}

} // namespace

// What every reading command sees is the model as placed: validate's box, convert's
// output, export's text model.
TEST_F(OstrelPlacement, TheOptionsPlaceTheSceneForEveryCommand) {
    struct Case {
        const char* Options;
        double Box[6];
    } cases[] = {
        {"", {10, 20, 30, 12, 21, 30.5}},
        // Turned: (x, z, -y); 25 units a metre; centred, bottom on the ground.
        {"--up z --fit 50 --center bottom", {-25, 0, -12.5, 25, 12.5, 12.5}},
        {"--up z", {10, 30, -21, 12, 30.5, -20}},
        {"--scale 0.5 --center origin", {-0.5, -0.25, -0.125, 0.5, 0.25, 0.125}},
        {"--fit=4", {20, 40, 60, 24, 42, 61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        const ToolRun validate = Ostrel("validate " + Q("box.obj") + " " + c.Options);
        ASSERT_EQ(validate.Exit, 0) << validate.Out << validate.Err;
        double box[6];
        ASSERT_TRUE(ReportedBox(validate.Out, box)) << validate.Out;
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(box[i], c.Box[i], 1e-4) << i;

        const ToolRun convert =
            Ostrel("convert " + Q("box.obj") + " " + Q("box.pmf") + " " + c.Options);
        ASSERT_EQ(convert.Exit, 0) << convert.Err;
        TModel model;
        ASSERT_FALSE(ReadBinaryModelFile(model, Path("box.pmf"), nullptr));
        TVec3 low{}, high{};
        ASSERT_TRUE(Frame0Box(model, low, high));
        const float read[6] = {low.X, low.Y, low.Z, high.X, high.Y, high.Z};
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(read[i], c.Box[i], 1e-4) << i;

        // export takes the scene through the same import.
        const ToolRun exported =
            Ostrel("export " + Q("box.obj") + " " + Q("box-export.oxm") + " " + c.Options);
        ASSERT_EQ(exported.Exit, 0) << exported.Err;
        const ToolRun again = Ostrel("validate " + Q("box-export.oxm"));
        ASSERT_TRUE(ReportedBox(again.Out, box)) << again.Out;
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(box[i], c.Box[i], 1e-3) << i;
    }
}

TEST_F(OstrelPlacement, ValuesThatCannotPlaceAreUsageErrors) {
    struct Case {
        const char* Command;
        const char* Options;
        const char* Message;
    } cases[] = {
        {"convert", "--scale 0", "convert: --scale takes a number above 0, not '0'"},
        {"info", "--fit 0", "info: --fit takes a number above 0, not '0'"},
        {"validate", "--scale -1", "validate: --scale takes F, a distance of 0 or more, not '-1'"},
        {"convert", "--scale 2 --fit 3", "convert: --scale and --fit cannot be given together"},
        {"render", "--up x", "render: --up takes 'y' or 'z', not 'x'"},
        {"export", "--center top",
         "export: --center takes 'none', 'origin' or 'bottom', not 'top'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        const std::string out = std::string(c.Command) == "render"   ? " " + Q("o.png")
                                : std::string(c.Command) == "export" ? " " + Q("o.glb")
                                                                     : "";
        const ToolRun run =
            Ostrel(std::string(c.Command) + " " + Q("box.obj") + out + " " + c.Options);
        EXPECT_EQ(run.Exit, 2);
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
    }
    EXPECT_FALSE(fs::exists(Path("o.png")));
    EXPECT_FALSE(fs::exists(Path("o.glb")));
}

// render and export read scenes (a .glb used to be read as a text model: "line 1: 'glTF'
// is not a number"); thumbnail says it draws the game's own models only.
TEST_F(OstrelPlacement, RenderAndExportTakeScenesThumbnailDoesNot) {
    ASSERT_EQ(Ostrel("export " + Q("box.obj") + " " + Q("box.glb")).Exit, 0);
    const ToolRun exported = Ostrel("export " + Q("box.glb") + " " + Q("again.gltf") + " --fit 2");
    ASSERT_EQ(exported.Exit, 0) << exported.Err;
    EXPECT_TRUE(fs::exists(Path("again.gltf")));
    const ToolRun render = Ostrel("render " + Q("box.glb") + " " + Q("box.png") +
                                  " --frame-model --up z --no-grid --no-axis --size 64x64");
    ASSERT_EQ(render.Exit, 0) << render.Err;
    const QImage picture(QString::fromStdString(Path("box.png")));
    ASSERT_EQ(picture.size(), QSize(64, 64));
    EXPECT_NE(picture.pixel(32, 32), picture.pixel(0, 0)) << "the box is drawn in the middle";
    // The scene has no texture; the temporary model's missing one is no news to the user.
    EXPECT_EQ(render.Err.find("model.jpg"), std::string::npos) << render.Err;
    EXPECT_EQ(exported.Err.find("model.jpg"), std::string::npos) << exported.Err;

    const ToolRun thumbnail = Ostrel("thumbnail " + Q("box.glb") + " " + Q("thumb.png"));
    EXPECT_EQ(thumbnail.Exit, 1);
    EXPECT_NE(thumbnail.Err.find("thumbnails are drawn of the game's own models only"),
              std::string::npos)
        << thumbnail.Err;
    EXPECT_FALSE(fs::exists(Path("thumb.png")));
}
