// The GL context, frame presentation and counting, the projection and light
// helpers, the clock and integer-to-text conversion; on real off-screen
// contexts whose surfaces the tests can watch.

#include "headless_gl.h"
#include "l_gl.h"
#include "l_utils.h"

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- NumToStr and the clock

TEST(NumToStr, DecimalDigitsWithASignForNegativeValues) {
    struct TCase {
        int32_t N;
        const char* Text;
    };
    // Both int32 extremes are included; the minimum, -2147483648, has no positive int32
    // counterpart.
    const TCase cases[] = {
        {0, "0"},
        {7, "7"},
        {-42, "-42"},
        {-1, "-1"},
        {1000000, "1000000"},
        {std::numeric_limits<int32_t>::max(), "2147483647"},
        {std::numeric_limits<int32_t>::min(), "-2147483648"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(NumToStr(c.N), c.Text) << c.N;
}

// While FakeClock is the time source, GetTimeMs returns ClockNow as is, so tests set the time of
// each frame by assigning it.
int32_t ClockNow = 0;
int32_t FakeClock() {
    return ClockNow;
}

TEST(GetTimeMs, ReadsTheTimeSourceAndFallsBackToTheMonotonicClock) {
    SetTimeSource(&FakeClock);
    // Negative values and the minimum come back unchanged, with no clamping.
    for (int32_t t : {0, 123456, -7, std::numeric_limits<int32_t>::min()}) {
        ClockNow = t;
        EXPECT_EQ(GetTimeMs(), t);
    }
    // Without a source GetTimeMs reads the monotonic clock, so the real sleep must show in it.
    SetTimeSource(nullptr);
    const int32_t before = GetTimeMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int32_t after = GetTimeMs();
    // The difference is taken in unsigned 32-bit arithmetic so a wrap between the reads still
    // counts right: before = 2147483647 and after = -2147483619 give 30.
    const uint32_t passed = uint32_t(after) - uint32_t(before);
    // One millisecond of slack below the 30 slept; the upper bound catches a clock that jumps.
    EXPECT_GE(passed, 29u);
    EXPECT_LT(passed, 5000u);
}

// ---- surfaces the tests can watch

// A real off-screen context whose swap interval the test chooses, recording
// what InitGL and PresentFrame ask of it.
class TWatchedSurface : public HeadlessGL {
  public:
    // A 16x16 surface; an empty interval stands for a platform that cannot report its swap
    // interval.
    TWatchedSurface(std::optional<int> interval, bool acceptsInterval)
        : HeadlessGL(16, 16), Interval(interval), AcceptsInterval(acceptsInterval) {}

    bool CreateContext(const TPixelFormatRequest& format) override {
        // Records each requested pixel format before making the real context.
        Requests.push_back(format);
        return HeadlessGL::CreateContext(format);
    }
    std::optional<int> SwapInterval() override {
        // Counted so a test can check that PresentFrame reads the interval on every frame.
        ++IntervalReads;
        return Interval;
    }
    void SetSwapInterval(int interval) override {
        // Every request is recorded, but the stored interval changes only when AcceptsInterval is
        // set, modelling a platform that ignores the request.
        IntervalsSet.push_back(interval);
        if (AcceptsInterval) Interval = interval;
    }
    void SwapBuffers() override {
        // Counted, then really swapped on the headless context.
        ++Swaps;
        HeadlessGL::SwapBuffers();
    }

    std::optional<int> Interval;
    bool AcceptsInterval;
    std::vector<TPixelFormatRequest> Requests;
    std::vector<int> IntervalsSet;
    int IntervalReads = 0;
    int Swaps = 0;
};

// A platform that cannot make a context.
class TRefusingSurface : public TGLSurface {
  public:
    bool CreateContext(const TPixelFormatRequest&) override {
        // Counts attempts and always fails, so InitGL must report failure.
        ++Attempts;
        return false;
    }
    bool MakeCurrent() override { return false; }
    // Counted so a test can check that a failed InitGL releases nothing.
    void ReleaseContext() override { ++Releases; }
    void SwapBuffers() override {}
    std::optional<int> SwapInterval() override { return std::nullopt; }
    void SetSwapInterval(int) override {}

    int Attempts = 0;
    int Releases = 0;
};

class GlContextTest : public ::testing::Test {
  protected:
    // Keeps the shared display open between the tests' own contexts.
    static void SetUpTestSuite() {
        // Created once for the whole suite; if it is invalid, SetUp fails every test with its
        // error.
        Anchor = new HeadlessGL;
        Anchor->Create(1, 1);
    }
    static void TearDownTestSuite() {
        delete Anchor;
        Anchor = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(Anchor->IsValid()) << "no headless GL context: " << Anchor->Error();
        // Each test starts with no frames counted and the fake clock at 5000 ms.
        ResetFrameCounting();
        ClockNow = 5000;
        SetTimeSource(&FakeClock);
    }

    void TearDown() override {
        // FreeGL runs only when a surface is set, and before Surface.reset, since it reaches the
        // surface through WindowHandle.
        if (WindowHandle != nullptr) FreeGL();
        WindowHandle = nullptr;
        Surface.reset();
        ResetFrameCounting();
        SetTimeSource(nullptr);
        // Restores the screen size that the projection tests change.
        ScreenWidth = 640;
        ScreenHeight = 480;
    }

    // A watched surface made the window's surface, with its context from
    // InitGL.
    TWatchedSurface& Open(std::optional<int> interval = std::nullopt, bool accepts = true) {
        // Surface owns the watched surface; WindowHandle only points at it and is cleared in
        // TearDown after FreeGL.
        Surface = std::make_unique<TWatchedSurface>(interval, accepts);
        WindowHandle = Surface.get();
        Initialized = InitGL();
        // A soft check, so callers that need the context follow it with ASSERT_TRUE(Initialized).
        EXPECT_TRUE(Initialized) << Surface->Error();
        return *Surface;
    }

    static GLint Integer(GLenum what) {
        // Reads one integer state of the current context; stays 0 if glGetIntegerv writes nothing.
        GLint value = 0;
        glGetIntegerv(what, &value);
        return value;
    }

    static HeadlessGL* Anchor;
    std::unique_ptr<TWatchedSurface> Surface;
    bool Initialized = false;
};

HeadlessGL* GlContextTest::Anchor = nullptr;

// ---- InitGL and FreeGL

TEST_F(GlContextTest, InitGLAsksForTheProgramsPixelFormatAndSetsTheFixedState) {
    TWatchedSurface& surface = Open();
    ASSERT_TRUE(Initialized);
    // InitGL asks for exactly one pixel format.
    ASSERT_EQ(surface.Requests.size(), 1u);
    const TPixelFormatRequest& r = surface.Requests[0];
    EXPECT_EQ(r.ColorBits, 8);
    EXPECT_EQ(r.AlphaBits, 0);
    EXPECT_EQ(r.DepthBits, 16);
    EXPECT_EQ(r.StencilBits, 0);
    EXPECT_TRUE(r.DoubleBuffer);
    EXPECT_TRUE(surface.IsValid());
    // VersionString is non-empty only while a context is current.
    EXPECT_FALSE(HeadlessGL::VersionString().empty()) << "the context is current";

    // Filled with ones so the zero check fails if glGetFloatv writes nothing.
    GLfloat clear[4] = {1, 1, 1, 1};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(clear[i], 0.0f) << i;
    EXPECT_EQ(Integer(GL_DEPTH_FUNC), GL_LEQUAL);
    EXPECT_EQ(Integer(GL_PERSPECTIVE_CORRECTION_HINT), GL_NICEST);
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
    EXPECT_GE(Integer(GL_DEPTH_BITS), 16);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    FreeGL();
    EXPECT_FALSE(surface.IsValid());
    EXPECT_TRUE(HeadlessGL::VersionString().empty()) << "no context is current";
    // With WindowHandle cleared, the second FreeGL must do nothing, and TearDown skips FreeGL.
    WindowHandle = nullptr;
    FreeGL(); // without a surface: nothing to do
}

TEST_F(GlContextTest, InitGLFailsWithoutASurfaceOrAContext) {
    WindowHandle = nullptr;
    EXPECT_FALSE(InitGL());

    TRefusingSurface refusing;
    // The refusing surface is tried once and never released.
    WindowHandle = &refusing;
    EXPECT_FALSE(InitGL());
    EXPECT_EQ(refusing.Attempts, 1);
    EXPECT_EQ(refusing.Releases, 0) << "nothing is released on failure";
    WindowHandle = nullptr;

    // A real surface that cannot be made (no pixels).
    HeadlessGL empty(0, 0);
    // A 0x0 surface cannot create its context, so InitGL fails and leaves it invalid.
    WindowHandle = &empty;
    EXPECT_FALSE(InitGL());
    EXPECT_FALSE(empty.IsValid());
    WindowHandle = nullptr;
}

// ---- frame counting

struct TFrameStep {
    int32_t Time; // GetTimeMs at the frame
    int32_t Fps;  // FPS after it
};

struct TCountCase {
    const char* Name;
    std::vector<TFrameStep> Steps;
};

// Lets gtest print a case by its name.
void PrintTo(const TCountCase& c, std::ostream* os) {
    *os << c.Name;
}

class FrameCounting : public GlContextTest, public ::testing::WithParamInterface<TCountCase> {};

TEST_P(FrameCounting, ClosesACountAfterAtLeastOneSecond) {
    Open();
    ASSERT_TRUE(Initialized);
    // Twice, with a reset between: the second run starts afresh.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "after ResetFrameCounting");
        // Resetting must bring FPS back to 0 and restart the count, so both runs see the same
        // values.
        ResetFrameCounting();
        EXPECT_EQ(FPS, 0);
        for (const TFrameStep& s : GetParam().Steps) {
            // Each step sets the clock, presents one frame, then checks FPS.
            ClockNow = s.Time;
            PresentFrame();
            EXPECT_EQ(FPS, s.Fps) << "frame at " << s.Time;
        }
    }
}

// Used by the wrap cases below.
constexpr int32_t Max32 = std::numeric_limits<int32_t>::max();
constexpr int32_t Min32 = std::numeric_limits<int32_t>::min();

// A count closes on the first frame at least 1000 ms after it began, elapsed time taken modulo
// 2^32, and FPS becomes its frames including the closing one. In FirstFrameCountsAlone the frame
// at 5000 closes the count begun at 0 alone; 5100, 5999 and 6000 make three, closed at 6000 since
// 6000 - 5000 = 1000. In WrapPastTheLargestValue, Min32 + 499 is 1000 past Max32 - 500, while
// Min32 + 498 is only 999.
INSTANTIATE_TEST_SUITE_P(
    Clocks, FrameCounting,
    ::testing::Values(
        // The last count starts at time 0, so the first frame closes one.
        TCountCase{"FirstFrameCountsAlone",
                   {{5000, 1}, {5100, 1}, {5999, 1}, {6000, 3}, {6500, 3}, {7000, 2}, {9500, 1}}},
        TCountCase{"ClockStillInItsFirstSecond", {{300, 0}, {999, 0}, {1000, 3}, {1999, 3}}},
        // After 24.8 days of uptime the clock reads negative: the first frame
        // still closes a count, as it does on a young clock.
        TCountCase{"ClockReadsNegative", {{-100000, 1}, {-99500, 1}, {-99000, 2}}},
        TCountCase{"WrapPastTheLargestValue",
                   {{Max32 - 500, 1}, {Max32, 1}, {Min32 + 498, 1}, {Min32 + 499, 3}}},
        TCountCase{
            "WrapThroughZero",
            {{2000000000, 1}, {-2000000000, 1}, {-300, 1}, {0, 1}, {699, 1}, {700, 3}, {1700, 1}}}),
    [](const ::testing::TestParamInfo<TCountCase>& info) { return info.param.Name; });

// ---- the swap interval

struct TIntervalCase {
    const char* Name;
    // An empty value means the surface cannot report an interval.
    std::optional<int> Interval;
    bool Accepts; // whether the platform takes the new interval
    int Frames;
    // Every value passed to SetSwapInterval, in order.
    std::vector<int> ExpectedSets;
};

void PrintTo(const TIntervalCase& c, std::ostream* os) {
    *os << c.Name;
}

class SwapInterval : public GlContextTest, public ::testing::WithParamInterface<TIntervalCase> {};

TEST_P(SwapInterval, IsSetToZeroWhenItCanBeReadAndIsNot) {
    const TIntervalCase& c = GetParam();
    TWatchedSurface& surface = Open(c.Interval, c.Accepts);
    ASSERT_TRUE(Initialized);
    EXPECT_TRUE(surface.IntervalsSet.empty()) << "InitGL leaves the interval alone";
    for (int i = 0; i < c.Frames; ++i) {
        // Frames 100 ms apart from 5000: the first closes the count begun at 0 with one frame, and
        // later ones fall within its second, so FPS stays 1.
        ClockNow = 5000 + 100 * i;
        PresentFrame();
    }
    EXPECT_EQ(surface.IntervalsSet, c.ExpectedSets);
    EXPECT_EQ(surface.IntervalReads, c.Frames) << "read on every frame";
    EXPECT_EQ(surface.Swaps, c.Frames);
    EXPECT_EQ(FPS, 1) << "counting goes on as always";
}

// PresentFrame reads the interval each frame and sets 0 whenever it reads non-zero: an accepted
// set makes later reads 0, so it is set once; a refused one is set on every frame; 0 and
// unreadable are never set.
INSTANTIATE_TEST_SUITE_P(
    Surfaces, SwapInterval,
    ::testing::Values(TIntervalCase{"OneBecomesZero", 1, true, 3, {0}},
                      TIntervalCase{"TwoBecomesZero", 2, true, 2, {0}},
                      TIntervalCase{"AdaptiveBecomesZero", -1, true, 2, {0}},
                      TIntervalCase{"RefusedIsAskedAgainEveryFrame", 1, false, 3, {0, 0, 0}},
                      TIntervalCase{"ZeroIsLeftAlone", 0, true, 3, {}},
                      TIntervalCase{"UnreadableIsLeftAlone", std::nullopt, true, 3, {}}),
    [](const ::testing::TestParamInfo<TIntervalCase>& info) { return info.param.Name; });

// ---- projection and light

TEST_F(GlContextTest, SetPerspectiveUsesTheScreenSizesRatio) {
    Open();
    ASSERT_TRUE(Initialized);
    struct TCase {
        int32_t Width, Height;
        float Fov, Near, Far;
    };
    const TCase cases[] = {
        {632, 434, 90, 0.4f, 1000}, {640, 480, 60, 1, 100}, {300, 600, 90, 2, 50}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Width << " x " << c.Height << ", " << c.Fov);
        // Leave both matrices dirty, the projection selected.
        glMatrixMode(GL_MODELVIEW);
        glTranslatef(1, 2, 3);
        glMatrixMode(GL_PROJECTION);
        glTranslatef(4, 5, 6);
        ScreenWidth = c.Width;
        ScreenHeight = c.Height;
        SetPerspective(c.Fov, c.Near, c.Far);

        GLfloat p[16] = {}, m[16] = {};
        glGetFloatv(GL_PROJECTION_MATRIX, p);
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        // f is the cotangent of half the field of view, given in degrees; the expected matrix is
        // column-major with nonzero elements 0, 5, 10, 11 and 14. For 640 x 480 at 60, f is about
        // 1.732 and element 0 about 1.299.
        const double f = 1.0 / std::tan(c.Fov * 3.14159265358979323846 / 360.0);
        const double aspect = double(c.Width) / c.Height;
        double expected[16] = {};
        expected[0] = f / aspect;
        expected[5] = f;
        expected[10] = (c.Far + c.Near) / (c.Near - c.Far);
        expected[11] = -1;
        expected[14] = 2.0 * c.Far * c.Near / (c.Near - c.Far);
        for (int i = 0; i < 16; ++i) {
            // The tolerance is relative for large elements and absolute below 1.
            EXPECT_NEAR(p[i], expected[i], 1e-5 * std::max(1.0, std::fabs(expected[i])))
                << "projection element " << i;
            // i % 5 == 0 picks the diagonal elements 0, 5, 10 and 15.
            EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << "modelview element " << i;
        }
        // SetPerspective leaves the modelview matrix selected.
        EXPECT_EQ(Integer(GL_MATRIX_MODE), GL_MODELVIEW);
    }
    // The case of the window's default client area: 632 / 434.
    ScreenWidth = 632;
    ScreenHeight = 434;
    // With a 90 degree view f = 1, so p[0] is 1 / aspect = 434 / 632 and p[5] is 1.
    SetPerspective(90, 0.4f, 1000);
    GLfloat p[16] = {};
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    EXPECT_NEAR(p[0], 434.0 / 632.0, 1e-6);
    EXPECT_NEAR(p[5], 1.0, 1e-6);
}

TEST_F(GlContextTest, SetLightPositionPlacesAPositionalLightThroughTheModelview) {
    Open();
    ASSERT_TRUE(Initialized);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(10, -5, 2);
    glRotatef(90, 0, 0, 1); // (x, y) -> (-y, x)
    // The light's (1, 2, 3) is rotated to (-2, 1, 3), then translated to (8, -4, 5); w = 1 marks a
    // positional light.
    SetLightPosition(GL_LIGHT1, Vector(1, 2, 3));
    GLfloat position[4] = {};
    glGetLightfv(GL_LIGHT1, GL_POSITION, position); // in eye coordinates
    EXPECT_NEAR(position[0], 10 - 2, 1e-5);
    EXPECT_NEAR(position[1], -5 + 1, 1e-5);
    EXPECT_NEAR(position[2], 2 + 3, 1e-5);
    EXPECT_EQ(position[3], 1.0f);
    // Leaves the modelview as identity for whatever runs next.
    glLoadIdentity();
}

} // namespace
