// TGLSurface: the platform's side of the GL context: a drawing surface that
// can carry a context, present frames and (perhaps) control the swap
// interval. InitGL, FreeGL and PresentFrame (l_gl) use nothing else, so the
// same frame code runs in the editor's window and headless.
//
// Implementations: the window's Qt surface (platform/qt_gl_surface.h) and an
// off-screen EGL surface (headless_gl.h).
#pragma once

#include <optional>

// The pixel format the program asks for: double-buffered RGBA with 8 bits per
// colour channel and 16 depth bits, no alpha, stencil or accumulation bits,
// and a compatibility context so that the fixed-function pipeline is there.
struct TPixelFormatRequest {
    int ColorBits = 8; // per red, green and blue channel
    int AlphaBits = 0;
    int DepthBits = 16;
    int StencilBits = 0;
    bool DoubleBuffer = true;
};

class TGLSurface {
  public:
    virtual ~TGLSurface() = default;

    // Chooses the closest format to the request, creates a GL context on the
    // surface and makes it current. False on any failure; whatever was
    // acquired before it stays until ReleaseContext.
    virtual bool CreateContext(const TPixelFormatRequest& format) = 0;
    // Makes the context current again (after another one was); false when
    // there is no context or the platform refuses.
    virtual bool MakeCurrent() = 0;
    // Makes no context current, deletes the context and releases the surface.
    virtual void ReleaseContext() = 0;
    // Presents the finished back buffer.
    virtual void SwapBuffers() = 0;
    // The swap interval when the platform lets it be read, else nothing.
    virtual std::optional<int> SwapInterval() = 0;
    // Sets the swap interval where the platform allows it.
    virtual void SetSwapInterval(int interval) = 0;
};
