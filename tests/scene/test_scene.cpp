// The scene frame on a real (software) GL context, checked from the pixels
// it leaves: grid and axes, the view switches, front-face culling, the
// projection and viewport of the window's client area, frame counting.

#include "Scene.h"
#include "TextModelImport.h"
#include "headless_gl.h"
#include "jpeg_writer.h"
#include "l_gl.h"
#include "l_model.h"
#include "l_utils.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using TRgb = std::array<uint8_t, 3>;

constexpr TRgb Black{0, 0, 0};
constexpr TRgb Red{255, 0, 0};
constexpr TRgb Green{0, 255, 0};
constexpr TRgb Blue{0, 0, 255};
constexpr TRgb White{255, 255, 255};

bool IsGridGrey(const TRgb& c) {
    return c[0] == c[1] && c[1] == c[2] && (c[0] == 127 || c[0] == 128);
}

int32_t ClockNow = 0;
int32_t FakeClock() {
    return ClockNow;
}

// One triangle in z = 0 around the origin. With `counterClockwiseFromFront`
// its file order runs counter-clockwise seen from +Z (the default camera),
// otherwise clockwise. Texture coordinates cover (0, 0) to (1, 1).
std::string TriangleText(bool counterClockwiseFromFront) {
    return std::string("1\n1\ntri\n3\n1\n3\n"
                       "-30 -30 0\n30 -30 0\n0 30 0\n") +
           (counterClockwiseFromFront ? "0 1 2\n" : "0 2 1\n") +
           "0 0\n1 0\n0.5 1\n0 1 2\n"
           "0 0 0\n0 0 0 1\n";
}

// A square of two triangles at depth z, facing +Z in file order.
std::string SquareText(float half, float z) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "1\n1\nsquare\n4\n2\n1\n"
                  "%g %g %g\n%g %g %g\n%g %g %g\n%g %g %g\n"
                  "0 1 2\n0 2 3\n0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0 1\n",
                  -half, -half, z, half, -half, z, half, half, z, -half, half, z);
    return text;
}

void Parse(TModel& model, const std::string& text) {
    const std::optional<ModelFileError> error = ParseTextModel(model, text, "t.oxm");
    ASSERT_FALSE(error.has_value()) << error->Describe();
}

// Where the scene's camera puts a world point in the surface's pixels:
// turned CamRotY about Y, then CamRotX about X, moved by -CamPos, then a 90
// degree perspective over a viewport of ClientWidth x (ClientHeight + 90)
// whose lower edge is SurfaceBottom below the surface's (the 90 being
// CoveredHeight, which grows with the display's scale).
struct TPixelPos {
    int X, Y;
};

TPixelPos Project(TVec3 p, const TSceneArea& area) {
    const double pi = 3.14159265358979323846;
    const double ry = CamRotY * pi / 180, rx = CamRotX * pi / 180;
    const double x1 = p.X * std::cos(ry) + p.Z * std::sin(ry);
    const double z1 = -p.X * std::sin(ry) + p.Z * std::cos(ry);
    const double y2 = p.Y * std::cos(rx) - z1 * std::sin(rx);
    const double z2 = p.Y * std::sin(rx) + z1 * std::cos(rx);
    const double x = x1 - CamPos.X, y = y2 - CamPos.Y, depth = -(z2 - CamPos.Z);
    const double halfHeight = (area.ClientHeight + area.CoveredHeight) / 2.0;
    const double px = area.ClientWidth / 2.0 + x / depth * halfHeight;
    const double py = halfHeight + y / depth * halfHeight - area.SurfaceBottom;
    return {int(std::floor(px)), int(std::floor(py))};
}

// ---- the fixture: a fresh context per test, made as the program makes it

class SceneTest : public ::testing::Test {
  protected:
    // Keeps the shared display open between the tests' own contexts.
    static void SetUpTestSuite() {
        Anchor = new HeadlessGL;
        Anchor->Create(1, 1);
    }
    static void TearDownTestSuite() {
        delete Anchor;
        Anchor = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(Anchor->IsValid()) << "no headless GL context: " << Anchor->Error();
        ASSERT_FALSE(Dir.Path().empty());
        ASSERT_TRUE(TexCache.empty());
        ASSERT_NO_FATAL_FAILURE(Open(Area));
        CenterCamera();
        ViewSwitches = {};
        Model = nullptr;
        RenderBusy = false;
        ResetFrameCounting();
        ClockNow = 5000;
        SetTimeSource(&FakeClock);
    }

    void TearDown() override {
        if (Surface && Surface->MakeCurrent()) {
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        }
        Model = nullptr;
        Owned.Clear(); // gives its texture back while the context exists
        UnbindTexture();
        EXPECT_TRUE(TexCache.empty());
        FreeGL();
        WindowHandle = nullptr;
        Surface.reset();
        CenterCamera();
        ViewSwitches = {};
        RenderBusy = false;
        ResetFrameCounting();
        SetTimeSource(nullptr);
        ScreenWidth = 640;
        ScreenHeight = 480;
    }

    // A surface for `area` as the window gives it: the whole client area
    // when SurfaceBottom is 0, the part above the panel and status bar when
    // it is ViewCoveredHeight; the context comes from InitGL.
    void Open(const TSceneArea& area) {
        if (Surface) FreeGL();
        Surface =
            std::make_unique<HeadlessGL>(area.ClientWidth, area.ClientHeight - area.SurfaceBottom);
        WindowHandle = Surface.get();
        ASSERT_TRUE(InitGL()) << Surface->Error();
    }

    std::vector<uint8_t> Frame(const TSceneArea& area) {
        RenderScene(area);
        return Surface->ReadPixelsRGB();
    }

    TRgb At(const std::vector<uint8_t>& rgb, int x, int y) const {
        if (x < 0 || y < 0 || x >= Surface->Width() || y >= Surface->Height()) return Black;
        const size_t p = (size_t(y) * Surface->Width() + x) * 3;
        return {rgb[p], rgb[p + 1], rgb[p + 2]};
    }

    bool Inside(TPixelPos p) const {
        return p.X >= 1 && p.Y >= 1 && p.X < Surface->Width() - 1 && p.Y < Surface->Height() - 1;
    }

    // Whether some pixel within one of p satisfies `test`.
    bool NearBy(const std::vector<uint8_t>& rgb, TPixelPos p,
                const std::function<bool(const TRgb&)>& test) const {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (test(At(rgb, p.X + dx, p.Y + dy))) return true;
        return false;
    }
    bool AllBlackAround(const std::vector<uint8_t>& rgb, TPixelPos p) const {
        return !NearBy(rgb, p, [](const TRgb& c) { return c != Black; });
    }

    // A JPEG of one colour in the scratch directory, through the cache.
    uint32_t LoadFlatTexture(TRgb colour) {
        TTestImage image(16, 16, 3);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image.Set(x, y, colour[0], colour[1], colour[2]);
        const std::string path = Dir.File("flat.jpg");
        std::string error;
        EXPECT_TRUE(WriteJpegToFile(path, image, TJpegWriteOptions{}, &error)) << error;
        const uint32_t id = LoadTexture(path);
        EXPECT_NE(id, 0u);
        return id;
    }

    static GLint Integer(GLenum what) {
        GLint value = 0;
        glGetIntegerv(what, &value);
        return value;
    }

    static HeadlessGL* Anchor;
    const TSceneArea Area{632, 434, 0};
    std::unique_ptr<HeadlessGL> Surface;
    TModel Owned; // the test's model, when it has one
    TScratchDir Dir{::testing::TempDir(), "scene"};
};

HeadlessGL* SceneTest::Anchor = nullptr;

// ---- grid and axes

struct TCameraCase {
    const char* Name;
    TVec3 Pos;
    float RotX, RotY;
};

void PrintTo(const TCameraCase& c, std::ostream* os) {
    *os << c.Name;
}

class EmptyScene : public SceneTest, public ::testing::WithParamInterface<TCameraCase> {};

// What the points of the world look like in a frame without a model.
struct TSample {
    const char* What;
    TVec3 Point;
    enum { Grey, Background, RedAxis, GreenAxis, BlueAxis, NoAxis } Shows;
};

const TSample EmptySceneSamples[] = {
    {"line z = 20", {-45, 0, 20}, TSample::Grey},
    {"line x = 30", {30, 0, -55}, TSample::Grey},
    {"line x = 100, the right edge", {100, 0, -45}, TSample::Grey},
    {"line x = -100, the left edge", {-100, 0, -65}, TSample::Grey},
    {"line z = -100, the far edge", {65, 0, -100}, TSample::Grey},
    {"the middle of a cell", {-45, 0, 25}, TSample::Background},
    {"the middle of another cell", {25, 0, -55}, TSample::Background},
    {"beyond the grid's right edge", {125, 0, -40}, TSample::Background},
    // The X and Z axes lie on the grid lines z = 0 and x = 0 and cover them.
    {"the X axis", {6, 0, 0}, TSample::RedAxis},
    {"the Y axis", {0, 6, 0}, TSample::GreenAxis},
    {"the Z axis", {0, 0, 6}, TSample::BlueAxis},
    {"the grid past the X axis' end", {15, 0, 0}, TSample::Grey},
    {"past the Y axis' end", {0, 15, 0}, TSample::NoAxis},
    {"the grid past the Z axis' end", {0, 0, 15}, TSample::Grey},
};

TEST_P(EmptyScene, ShowsTheGridAndTheAxesOverBlackAndCountsFrames) {
    const TCameraCase& camera = GetParam();
    struct TModelCase {
        const char* Name;
        std::function<void(TModel&)> Make; // null: no model at all
    };
    const std::vector<TModelCase> models{
        {"no model", nullptr},
        {"a model never loaded", [](TModel&) {}},
        {"a cleared model",
         [](TModel& m) {
             Parse(m, SquareText(40, 20));
             m.Clear();
         }},
    };
    for (const TModelCase& mc : models) {
        SCOPED_TRACE(mc.Name);
        TModel model;
        if (mc.Make) mc.Make(model);
        Model = mc.Make ? &model : nullptr;
        CamPos = camera.Pos;
        CamRotX = camera.RotX;
        CamRotY = camera.RotY;
        ResetFrameCounting();
        ClockNow = 5000;

        const std::vector<uint8_t> rgb = Frame(Area);
        EXPECT_EQ(FPS, 1) << "the first frame closes a count";

        for (const TSample& s : EmptySceneSamples) {
            SCOPED_TRACE(s.What);
            const TPixelPos p = Project(s.Point, Area);
            ASSERT_TRUE(Inside(p)) << p.X << "," << p.Y;
            switch (s.Shows) {
            case TSample::Grey:
                EXPECT_TRUE(NearBy(rgb, p, IsGridGrey));
                break;
            case TSample::Background:
                EXPECT_TRUE(AllBlackAround(rgb, p));
                break;
            case TSample::RedAxis:
                EXPECT_TRUE(NearBy(rgb, p, [](const TRgb& c) { return c == Red; }));
                break;
            case TSample::GreenAxis:
                EXPECT_TRUE(NearBy(rgb, p, [](const TRgb& c) { return c == Green; }));
                break;
            case TSample::BlueAxis:
                EXPECT_TRUE(NearBy(rgb, p, [](const TRgb& c) { return c == Blue; }));
                break;
            case TSample::NoAxis:
                EXPECT_FALSE(NearBy(
                    rgb, p, [](const TRgb& c) { return c == Red || c == Green || c == Blue; }));
                break;
            }
        }
        // Nothing else: every pixel is black, grid grey or an axis colour.
        int others = 0, grey = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
            const TRgb c{rgb[i], rgb[i + 1], rgb[i + 2]};
            if (IsGridGrey(c))
                ++grey;
            else if (c != Black && c != Red && c != Green && c != Blue)
                ++others;
        }
        EXPECT_EQ(others, 0);
        EXPECT_GT(grey, 2000);

        // Frames within the second leave FPS alone; then the count closes.
        ClockNow = 5400;
        RenderScene(Area);
        ClockNow = 5999;
        RenderScene(Area);
        EXPECT_EQ(FPS, 1);
        ClockNow = 6000;
        RenderScene(Area);
        EXPECT_EQ(FPS, 3);
        Model = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(Cameras, EmptyScene,
                         ::testing::Values(TCameraCase{"LookingDown", {0, 0, 100}, 30, 30},
                                           TCameraCase{"SteepAndPanned", {12, -8, 130}, 50, -60}),
                         [](const ::testing::TestParamInfo<TCameraCase>& info) {
                             return info.param.Name;
                         });

TEST_F(SceneTest, TheAxesShowThroughTheGridInFrontOfThem) {
    // Seen from below the grid, the Y axis lies behind the grid line x = 0,
    // which runs up the same column of the picture. The Z axis covers the
    // column's lower part (up to about y = 6.5); above it the grid is in
    // front of the green axis.
    CamRotX = -30;
    const float ys[] = {7.5f, 8.5f, 9.5f};
    ViewSwitches.Axis = false;
    std::vector<uint8_t> rgb = Frame(Area);
    for (float y : ys)
        EXPECT_TRUE(NearBy(rgb, Project({0, y, 0}, Area), IsGridGrey)) << "the grid at " << y;

    ViewSwitches.Axis = true;
    rgb = Frame(Area);
    for (float y : ys) {
        const TPixelPos p = Project({0, y, 0}, Area);
        EXPECT_TRUE(NearBy(rgb, p, [](const TRgb& c) { return c == Green; })) << y;
        EXPECT_FALSE(NearBy(rgb, p, IsGridGrey)) << y;
    }
}

// The axes are drawn before the model: a model behind them leaves them in
// view, a model in front of them is drawn over them.
TEST_F(SceneTest, TheModelIsDrawnAfterTheAxes) {
    CamRotX = 20;
    CamRotY = -25;
    ViewSwitches.Lighting = false;
    ViewSwitches.Grid = false;
    struct TCase {
        const char* Name;
        float SquareZ;
        TRgb OnTheAxes;
    };
    const TCase cases[] = {{"square behind", -30, Red}, {"square in front", 30, White}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_NO_FATAL_FAILURE(Parse(Owned, SquareText(60, c.SquareZ)));
        Model = &Owned;
        const std::vector<uint8_t> rgb = Frame(Area);
        const TPixelPos onAxis = Project({5, 0, 0}, Area);
        EXPECT_TRUE(NearBy(rgb, onAxis, [&](const TRgb& px) { return px == c.OnTheAxes; }));
        EXPECT_EQ(At(rgb, onAxis.X + 40, onAxis.Y + 40), White) << "the square is drawn";
        EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LESS);
    }
}

TEST_F(SceneTest, TheDepthFunctionStaysLessOnceTheAxesHaveBeenDrawn) {
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL) << "as InitGL leaves it";
    ViewSwitches.Axis = false;
    RenderScene(Area);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL) << "no axes drawn yet";
    ViewSwitches.Axis = true;
    RenderScene(Area);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LESS);
    ViewSwitches.Axis = false;
    RenderScene(Area);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LESS);
    ViewSwitches.Grid = false;
    RenderScene(Area);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LESS);
}

// ---- the highlight of selected meshes

// Two squares of half-width 20 in z = 0, "left" around x = -40 and "right"
// around x = 40, facing +Z in file order.
std::string TwoSquaresText() {
    std::string text = "2\n1\n";
    for (const float x : {-40.0f, 40.0f}) {
        char mesh[256];
        std::snprintf(mesh, sizeof mesh,
                      "%s\n4\n2\n1\n%g -20 0\n%g -20 0\n%g 20 0\n%g 20 0\n"
                      "0 1 2\n0 2 3\n0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0 1\n",
                      x < 0 ? "left" : "right", x - 20, x + 20, x + 20, x - 20);
        text += mesh;
    }
    return text;
}

struct TSelectionCase {
    const char* Name;
    bool Selected[2]; // left, right
    bool Hidden[2];
    bool Wireframe;
    bool FromBehind; // culled: the squares turn their backs
    bool Shows[2];   // whether each square is highlighted
};

void PrintTo(const TSelectionCase& c, std::ostream* os) {
    *os << c.Name;
}

class SelectionOverlay : public SceneTest, public ::testing::WithParamInterface<TSelectionCase> {};

TEST_P(SelectionOverlay, TheSelectionColourLiesOnlyOnTheSelectedMeshes) {
    const TSelectionCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Parse(Owned, TwoSquaresText()));
    Model = &Owned;
    ViewSwitches.Grid = false;
    ViewSwitches.Axis = false;
    ViewSwitches.Wireframe = c.Wireframe;
    if (c.FromBehind) CamRotY = 180;
    for (int m = 0; m < 2; ++m) {
        Owned.Meshes[m].Selected = c.Selected[m];
        Owned.Meshes[m].Hidden = c.Hidden[m];
    }
    const std::vector<uint8_t> rgb = Frame(Area);
    const TRgb highlight{SelectionColour[0], SelectionColour[1], SelectionColour[2]};
    // Each square's box on the surface, widened by the lines' width.
    int count[2] = {0, 0}, elsewhere = 0;
    TPixelPos low[2], high[2];
    for (int m = 0; m < 2; ++m) {
        const float x = m == 0 ? -40.0f : 40.0f;
        const TPixelPos a = Project({x - 20, -20, 0}, Area), b = Project({x + 20, 20, 0}, Area);
        low[m] = {std::min(a.X, b.X) - 2, std::min(a.Y, b.Y) - 2};
        high[m] = {std::max(a.X, b.X) + 2, std::max(a.Y, b.Y) + 2};
    }
    for (int y = 0; y < Surface->Height(); ++y) {
        for (int x = 0; x < Surface->Width(); ++x) {
            if (At(rgb, x, y) != highlight) continue;
            bool inside = false;
            for (int m = 0; m < 2; ++m) {
                if (x >= low[m].X && x <= high[m].X && y >= low[m].Y && y <= high[m].Y) {
                    ++count[m];
                    inside = true;
                }
            }
            if (!inside) ++elsewhere;
        }
    }
    EXPECT_EQ(elsewhere, 0) << "highlight outside the squares";
    for (int m = 0; m < 2; ++m) {
        SCOPED_TRACE(m == 0 ? "left" : "right");
        // The outline of a square 40 units wide seen from 100 units: four
        // sides of about 126 pixels, two pixels wide, and a diagonal.
        if (c.Shows[m])
            EXPECT_GT(count[m], 600);
        else
            EXPECT_EQ(count[m], 0);
        // A hidden square leaves the background where it was.
        const TRgb centre =
            At(rgb, (low[m].X + high[m].X) / 2 + 10, (low[m].Y + high[m].Y) / 2 - 20);
        if (c.Hidden[m] || c.FromBehind || c.Wireframe) {
            EXPECT_NE(centre, White);
        } else {
            EXPECT_NE(centre, Black);
        }
    }
    // The frame leaves the switches' state for the next one.
    GLint polygonMode[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    EXPECT_EQ(polygonMode[0], c.Wireframe ? GL_LINE : GL_FILL);
    EXPECT_EQ(polygonMode[1], c.Wireframe ? GL_LINE : GL_FILL);
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL) << "as InitGL leaves it, no axes drawn";
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_LINE));
    GLfloat width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionOverlay,
    ::testing::Values(
        TSelectionCase{
            "NothingSelected", {false, false}, {false, false}, false, false, {false, false}},
        TSelectionCase{"Left", {true, false}, {false, false}, false, false, {true, false}},
        TSelectionCase{"Right", {false, true}, {false, false}, false, false, {false, true}},
        TSelectionCase{"Both", {true, true}, {false, false}, false, false, {true, true}},
        TSelectionCase{
            "LeftSelectedButHidden", {true, false}, {true, false}, false, false, {false, false}},
        TSelectionCase{
            "RightHiddenLeftSelected", {true, false}, {false, true}, false, false, {true, false}},
        TSelectionCase{
            "OverTheWireframe", {false, true}, {false, false}, true, false, {false, true}},
        TSelectionCase{
            "CulledFromBehind", {true, true}, {false, false}, false, true, {false, false}}),
    [](const ::testing::TestParamInfo<TSelectionCase>& info) { return info.param.Name; });

// ---- the model under the view switches

enum class TCentre {
    Background,
    LitFacingTheLight, // its normal (+Z) turned to the light at (100, 100, 100)
    LitAmbientOnly,    // its normal (-Z) turned away from the light
    White,
};

struct TFaceCase {
    const char* Name;
    bool CounterClockwiseFromFront; // file order, seen from +Z
    bool FromBehind;                // the eye at (0, 0, -100)
    bool CullFace, Wireframe, Lighting;
    TCentre Centre;
    bool Edges; // whether the outline shows
};

void PrintTo(const TFaceCase& c, std::ostream* os) {
    *os << c.Name;
}

class OneTriangle : public SceneTest, public ::testing::WithParamInterface<TFaceCase> {};

// One triangle with its file order counter-clockwise as the eye sees it, or
// clockwise; the scene culls front faces of the stored (swapped) order.
TEST_P(OneTriangle, IsDrawnAccordingToItsOrderAndTheSwitches) {
    const TFaceCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Parse(Owned, TriangleText(c.CounterClockwiseFromFront)));
    Model = &Owned;
    ViewSwitches.Grid = false;
    ViewSwitches.Axis = false;
    ViewSwitches.CullFace = c.CullFace;
    ViewSwitches.Wireframe = c.Wireframe;
    ViewSwitches.Lighting = c.Lighting;
    CamRotY = c.FromBehind ? 180.0f : 0.0f;
    const std::vector<uint8_t> rgb = Frame(Area);

    const TPixelPos middle = Project({0, -10, 0}, Area); // the centroid
    const TRgb centre = At(rgb, middle.X, middle.Y);
    const bool grey = centre[0] == centre[1] && centre[1] == centre[2];
    switch (c.Centre) {
    case TCentre::Background:
        EXPECT_EQ(centre, Black);
        break;
    case TCentre::LitFacingTheLight:
        // Ambient 0.2 plus a diffuse term of about 0.56 at the centre.
        EXPECT_TRUE(grey);
        EXPECT_NEAR(centre[0], 193, 6);
        break;
    case TCentre::LitAmbientOnly:
        EXPECT_TRUE(grey);
        EXPECT_NEAR(centre[0], 51, 1);
        break;
    case TCentre::White:
        EXPECT_EQ(centre, White);
        break;
    }
    const TVec3 edgeMiddles[] = {{0, -30, 0}, {15, 0, 0}, {-15, 0, 0}};
    for (const TVec3& e : edgeMiddles) {
        SCOPED_TRACE(::testing::Message() << "edge through " << e.X << "," << e.Y);
        const TPixelPos p = Project(e, Area);
        if (c.Edges)
            EXPECT_TRUE(NearBy(rgb, p, [](const TRgb& px) { return px != Black; }));
        else
            EXPECT_TRUE(AllBlackAround(rgb, p));
    }
}

constexpr bool Ccw = true, Cw = false, Front = false, Behind = true;

INSTANTIATE_TEST_SUITE_P(
    Cases, OneTriangle,
    ::testing::Values(
        TFaceCase{"CounterClockwiseSeenIsDrawnAndLit", Ccw, Front, true, false, true,
                  TCentre::LitFacingTheLight, true},
        TFaceCase{"ClockwiseSeenIsCulled", Cw, Front, true, false, true, TCentre::Background,
                  false},
        TFaceCase{"FromBehindItIsCulled", Ccw, Behind, true, false, true, TCentre::Background,
                  false},
        TFaceCase{"ReversedAndSeenFromBehindIsDrawnWithItsNormalToTheEye", Cw, Behind, true, false,
                  true, TCentre::LitAmbientOnly, true},
        TFaceCase{"WithoutCullingFromBehind", Ccw, Behind, false, false, true,
                  TCentre::LitFacingTheLight, true},
        TFaceCase{"WithoutCullingClockwiseSeen", Cw, Front, false, false, true,
                  TCentre::LitAmbientOnly, true},
        TFaceCase{"LightingOffIsUnlitWhite", Ccw, Front, true, false, false, TCentre::White, true},
        TFaceCase{"WireframeShowsOnlyTheOutline", Ccw, Front, true, true, false,
                  TCentre::Background, true},
        TFaceCase{"WireframeLit", Ccw, Front, true, true, true, TCentre::Background, true},
        TFaceCase{"WireframeIsCulledToo", Ccw, Behind, true, true, false, TCentre::Background,
                  false},
        TFaceCase{"WireframeWithoutCullingFromBehind", Ccw, Behind, false, true, false,
                  TCentre::Background, true}),
    [](const ::testing::TestParamInfo<TFaceCase>& info) { return info.param.Name; });

TEST_F(SceneTest, TexturesOffDrawsWithoutTheLoadedTexture) {
    const TRgb colour{40, 160, 220};
    ASSERT_NO_FATAL_FAILURE(Parse(Owned, TriangleText(true)));
    Owned.Texture = LoadFlatTexture(colour);
    ASSERT_NE(Owned.Texture, 0u);
    Model = &Owned;
    ViewSwitches.Lighting = false;
    ViewSwitches.Grid = false;
    ViewSwitches.Axis = false;
    const TPixelPos centre = Project({0, -10, 0}, Area);
    // Switched back and forth, in one context.
    for (bool textures : {true, false, true, false}) {
        SCOPED_TRACE(textures ? "textures on" : "textures off");
        ViewSwitches.Textures = textures;
        const std::vector<uint8_t> rgb = Frame(Area);
        const TRgb c = At(rgb, centre.X, centre.Y);
        if (textures) {
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(c[k], colour[k], 4) << k;
            EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
            EXPECT_EQ(CurrentTexture, Owned.Texture);
        } else {
            EXPECT_EQ(c, White);
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
            EXPECT_EQ(CurrentTexture, 0u);
        }
    }
}

TEST_F(SceneTest, NothingIsDrawnOrCountedWhileRenderIsBusy) {
    glClearColor(0.0f, 0.0f, 1.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    RenderBusy = true;
    const std::vector<uint8_t> rgb = Frame(Area);
    EXPECT_EQ(At(rgb, 10, 10), Blue);
    EXPECT_EQ(At(rgb, Area.ClientWidth / 2, 262), Blue);
    EXPECT_EQ(FPS, 0);
    EXPECT_EQ(ScreenWidth, 640) << "the frame did not start";
}

// ---- projection and viewport

struct TAreaCase {
    TSceneArea Area;
    int ScreenHeight;
};

TEST_F(SceneTest, TheProjectionCoversTheClientAreaAndTheHeightBeyondItsTop) {
    const TAreaCase cases[] = {
        {{632, 434, 0}, 524},
        {{632, 434, 90}, 524},
        {{400, 110, 0}, 200},
        {{300, 510, 90}, 600},
    };
    for (const TAreaCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Area.ClientWidth << " x " << c.Area.ClientHeight
                                          << ", surface bottom " << c.Area.SurfaceBottom);
        ASSERT_NO_FATAL_FAILURE(Open(c.Area));
        RenderScene(c.Area);
        EXPECT_EQ(ScreenWidth, c.Area.ClientWidth);
        EXPECT_EQ(ScreenHeight, c.ScreenHeight);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], 0);
        EXPECT_EQ(viewport[1], -c.Area.SurfaceBottom);
        EXPECT_EQ(viewport[2], c.Area.ClientWidth);
        EXPECT_EQ(viewport[3], c.ScreenHeight);
        GLfloat m[16] = {};
        glGetFloatv(GL_PROJECTION_MATRIX, m);
        // 90 degrees: f = 1 / tan(45 degrees) = 1; element 0 is f / aspect.
        const double aspect = double(c.Area.ClientWidth) / c.ScreenHeight;
        EXPECT_NEAR(m[0], 1.0 / aspect, 1e-6);
        EXPECT_NEAR(m[5], 1.0, 1e-6);
        EXPECT_NEAR(m[10], (1000.0 + 0.4) / (0.4 - 1000.0), 1e-6);
        EXPECT_NEAR(m[11], -1.0, 1e-6);
        EXPECT_NEAR(m[14], 2.0 * 1000.0 * 0.4 / (0.4 - 1000.0), 1e-6);
        EXPECT_EQ(m[15], 0.0f);
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
    }
}

TEST_F(SceneTest, TheVisiblePartLooksTheSameWhereverTheSurfaceBegins) {
    ASSERT_NO_FATAL_FAILURE(Parse(Owned, TriangleText(true)));
    Model = &Owned;
    CamPos = Vector(5, -10, 90);
    CamRotX = 25;
    CamRotY = 35;

    const TSceneArea whole{632, 434, 0};
    ASSERT_NO_FATAL_FAILURE(Open(whole));
    const std::vector<uint8_t> all = Frame(whole);

    const TSceneArea visible{632, 434, ViewCoveredHeight};
    ASSERT_NO_FATAL_FAILURE(Open(visible));
    ASSERT_EQ(Surface->Height(), 344);
    const std::vector<uint8_t> part = Frame(visible);

    // Surface row r of the visible part is client row r + 90.
    const size_t row = size_t(632) * 3;
    int differentRows = 0;
    for (int r = 0; r < 344; ++r) {
        if (!std::equal(part.begin() + r * row, part.begin() + (r + 1) * row,
                        all.begin() + (r + ViewCoveredHeight) * row))
            ++differentRows;
    }
    EXPECT_EQ(differentRows, 0);
    // The triangle, the grid and the axes are in the visible part.
    int drawn = 0;
    for (uint8_t v : part)
        drawn += v != 0;
    EXPECT_GT(drawn, 10000);
}

// A window of 632 x 434 logical pixels whose view is the 344 above the panel
// and status bar, on displays of several scales: the area counts device
// pixels, the covered 90 logical pixels scale too, and the world's origin
// lands in the middle of the visible view as it does at scale 1.
struct TScaleCase {
    double Ratio;
    TSceneArea Area;
};

TEST_F(SceneTest, OnAScaledDisplayTheOriginStaysInTheMiddleOfTheVisibleView) {
    const TScaleCase cases[] = {
        {1.0, {632, 434, 90, 90}},
        {1.5, {948, 651, 135, 135}},
        {2.0, {1264, 868, 180, 180}},
    };
    for (const TScaleCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "scale " << c.Ratio);
        const TSceneArea area = SceneAreaOf(632, 434, 344, c.Ratio);
        EXPECT_EQ(area.ClientWidth, c.Area.ClientWidth);
        EXPECT_EQ(area.ClientHeight, c.Area.ClientHeight);
        EXPECT_EQ(area.SurfaceBottom, c.Area.SurfaceBottom);
        EXPECT_EQ(area.CoveredHeight, c.Area.CoveredHeight);

        ASSERT_NO_FATAL_FAILURE(Open(area));
        ASSERT_EQ(Surface->Height(), area.ClientHeight - area.SurfaceBottom);
        ViewSwitches.Grid = false; // the axes alone: green runs up from the origin
        const std::vector<uint8_t> rgb = Frame(area);
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        const int projected = area.ClientHeight + area.CoveredHeight;
        EXPECT_EQ(viewport[1], -area.SurfaceBottom);
        EXPECT_EQ(viewport[2], area.ClientWidth);
        EXPECT_EQ(viewport[3], projected);
        GLfloat m[16] = {};
        glGetFloatv(GL_PROJECTION_MATRIX, m);
        EXPECT_NEAR(m[0], double(projected) / area.ClientWidth, 1e-6); // 1 / aspect: 1 / 1.206

        // The Y axis' foot is the origin's pixel.
        int lowest = Surface->Height(), column = -1;
        for (int y = 0; y < Surface->Height(); ++y)
            for (int x = 0; x < Surface->Width(); ++x)
                if (At(rgb, x, y) == Green && y < lowest) {
                    lowest = y;
                    column = x;
                }
        ASSERT_GE(column, 0) << "no Y axis in the picture";
        EXPECT_NEAR(column, Surface->Width() / 2, 1);
        EXPECT_NEAR(lowest, Surface->Height() / 2, 1);
    }
}

} // namespace

// ---- framing the model

namespace {

// A closed box of 12 triangles from `low` to `high`, faces turned outwards.
std::string BoxText(TVec3 low, TVec3 high) {
    std::string text = "1\n1\nbox\n8\n12\n1\n";
    for (int i = 0; i < 8; ++i) {
        const TVec3 v{(i & 1) ? high.X : low.X, (i & 2) ? high.Y : low.Y, (i & 4) ? high.Z : low.Z};
        text += std::to_string(v.X) + " " + std::to_string(v.Y) + " " + std::to_string(v.Z) + "\n";
    }
    // Counter-clockwise from outside, in file order.
    const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                              {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& f : faces)
        text +=
            std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + "\n";
    text += "0 0\n";
    for (int i = 0; i < 12; ++i)
        text += "0 0 0\n";
    return text + "0 0 0\n0 0 0 1\n";
}

struct TFramingCase {
    const char* Name;
    TVec3 Low, High;
    float RotX, RotY;
};

void PrintTo(const TFramingCase& c, std::ostream* os) {
    *os << c.Name;
}

class FramedModel : public SceneTest, public ::testing::WithParamInterface<TFramingCase> {};

} // namespace

// The whole model shows, with room to spare on every side, and fills a good
// part of what shows, whatever its size and place.
TEST_P(FramedModel, FillsTheVisibleViewWithoutLeavingIt) {
    const TFramingCase& c = GetParam();
    const TSceneArea visible{632, 434, ViewCoveredHeight};
    ASSERT_NO_FATAL_FAILURE(Open(visible));
    ASSERT_FALSE(ParseTextModel(Owned, BoxText(c.Low, c.High)));
    Model = &Owned;
    ViewSwitches.Grid = false;
    ViewSwitches.Axis = false;
    Owned.UpdateAnimation(0);
    EXPECT_TRUE(FrameModelCamera(&Owned, visible, c.RotX, c.RotY));
    EXPECT_EQ(CamRotX, c.RotX);
    EXPECT_EQ(CamRotY, c.RotY);
    const std::vector<uint8_t> rgb = Frame(visible);
    int lit = 0, left = Surface->Width(), right = -1, bottom = Surface->Height(), top = -1;
    for (int y = 0; y < Surface->Height(); ++y)
        for (int x = 0; x < Surface->Width(); ++x)
            if (At(rgb, x, y) != Black) {
                ++lit;
                left = std::min(left, x);
                right = std::max(right, x);
                bottom = std::min(bottom, y);
                top = std::max(top, y);
            }
    ASSERT_GT(lit, 0);
    EXPECT_GT(left, 0);
    EXPECT_GT(bottom, 0);
    EXPECT_LT(right, Surface->Width() - 1);
    EXPECT_LT(top, Surface->Height() - 1);
    // At least a fifth of the shorter side of the picture.
    EXPECT_GT(top - bottom, Surface->Height() / 5);
    // Roughly centred.
    EXPECT_NEAR((left + right) / 2, Surface->Width() / 2, Surface->Width() / 8);
    EXPECT_NEAR((bottom + top) / 2, Surface->Height() / 2, Surface->Height() / 8);
}

INSTANTIATE_TEST_SUITE_P(
    Models, FramedModel,
    ::testing::Values(TFramingCase{"Small", {-4, -4, -4}, {4, 4, 4}, 0, 0},
                      TFramingCase{"OffCentre", {300, 200, 40}, {340, 260, 90}, 0, 0},
                      TFramingCase{"Huge", {-200, -150, -300}, {200, 150, -100}, 0, 0},
                      TFramingCase{"OffCentreAndTurned", {300, 200, 40}, {340, 260, 90}, 25, -40}),
    [](const ::testing::TestParamInfo<TFramingCase>& info) { return info.param.Name; });

// Models the view's limits keep out of reach (the camera stays within 10 to
// 1000 units, the depth range ends 1000 units ahead): framed as well as the
// limits allow, and said to be beyond reach; models within reach are not.
struct TReachCase {
    const char* Name;
    TVec3 Low, High;
    bool Whole;
    float CameraZ; // 0: not checked
};

void PrintTo(const TReachCase& c, std::ostream* os) {
    *os << c.Name;
}

class ModelReach : public SceneTest, public ::testing::WithParamInterface<TReachCase> {};

TEST_P(ModelReach, FramingSaysWhetherTheWholeModelShows) {
    const TReachCase& c = GetParam();
    const TSceneArea visible{632, 434, ViewCoveredHeight};
    ASSERT_FALSE(ParseTextModel(Owned, BoxText(c.Low, c.High)));
    Owned.UpdateAnimation(0);
    EXPECT_EQ(FrameModelCamera(&Owned, visible), c.Whole);
    EXPECT_GE(CamPos.Z, MinCameraDistance);
    EXPECT_LE(CamPos.Z, MaxCameraDistance);
    if (c.CameraZ != 0) {
        EXPECT_EQ(CamPos.Z, c.CameraZ);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelReach,
    ::testing::Values(
        TReachCase{"SmallAtTheOrigin", {-4, -4, -4}, {4, 4, 4}, true, 0},
        TReachCase{"SmallBehindTheNearestCamera", {-1, -1, -501}, {1, 1, -499}, true, 10},
        // The nearest camera is 3010 units away: past the far plane.
        TReachCase{"FarDownTheZAxis", {-5, -5, -3005}, {5, 5, -2995}, false, 10},
        // Too large for the farthest camera to take in.
        TReachCase{"LargerThanTheRange", {-2000, -2000, -2000}, {2000, 2000, 2000}, false, 1000},
        // Fits the field at about 820 units, but its back lies past the far plane.
        TReachCase{"DeeperThanTheDepthRange", {-260, -260, -260}, {260, 260, 260}, false, 0}),
    [](const ::testing::TestParamInfo<TReachCase>& info) { return info.param.Name; });
