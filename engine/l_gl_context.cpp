// l_gl: the GL context, frame presentation and counting, projection, light.
#include "l_gl.h"

#include "l_utils.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdio>

TGLSurface* WindowHandle = nullptr;
int32_t FPS = 0;
int32_t ScreenWidth = 640;
int32_t ScreenHeight = 480;

namespace {

// Frames presented since LastCountTime, a GetTimeMs reading in milliseconds.
int32_t FrameCounter = 0;
int32_t LastCountTime = 0;
// Starts at 1 and is only ever incremented, so it never equals 0, the "none built" value of
// TMesh::Gpu.Context.
uint64_t ContextGeneration = 1;

} // namespace

uint64_t GLContextGeneration() {
    return ContextGeneration;
}

bool HasBufferObjects() {
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (version == nullptr) return false;
    int major = 0, minor = 0;
    // "2.1 ..." gives major 2 and minor 1, so true; "1.4" gives false; a string without two
    // leading numbers gives false.
    if (std::sscanf(version, "%d.%d", &major, &minor) != 2) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

bool InitGL() {
    if (WindowHandle == nullptr) return false;
    ConnectTextureCache();
    // Raised before CreateContext, so names kept from the earlier context stop matching even when
    // creation fails.
    ++ContextGeneration;
    if (!WindowHandle->CreateContext(TPixelFormatRequest{})) return false;
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnable(GL_COLOR_MATERIAL);
    return true;
}

void FreeGL() {
    ++ContextGeneration;
    if (WindowHandle != nullptr) WindowHandle->ReleaseContext();
}

void PresentFrame() {
    if (WindowHandle != nullptr) {
        const std::optional<int> interval = WindowHandle->SwapInterval();
        // The interval is set only when it can be read and is not already 0.
        if (interval && *interval != 0) WindowHandle->SetSwapInterval(0);
    }
    glFlush();
    glFinish();
    if (WindowHandle != nullptr) WindowHandle->SwapBuffers();

    ++FrameCounter;
    const int32_t now = GetTimeMs();
    // Unsigned, so that a clock that reads negative (after 24.8 days of
    // uptime) still closes the first count.
    const uint32_t elapsed = static_cast<uint32_t>(now) - static_cast<uint32_t>(LastCountTime);
    // From start-up (LastCountTime 0), a first frame at now = 5000 gives elapsed 5000, so FPS
    // becomes 1 and the count restarts.
    if (elapsed >= 1000u) {
        LastCountTime = now;
        FPS = FrameCounter;
        FrameCounter = 0;
    }
}

void ResetFrameCounting() {
    FPS = 0;
    FrameCounter = 0;
    LastCountTime = 0;
}

void SetPerspective(float fov, float zNear, float zFar) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fov, static_cast<double>(ScreenWidth) / static_cast<double>(ScreenHeight), zNear,
                   zFar);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void SetLightPosition(uint32_t light, TVec3 v) {
    // w = 1 makes the light positional; GL transforms it by the current modelview matrix.
    const GLfloat position[4] = {v.X, v.Y, v.Z, 1.0f};
    glLightfv(static_cast<GLenum>(light), GL_POSITION, position);
}
