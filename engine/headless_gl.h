// headless_gl: a real, off-screen OpenGL context, for `ostrel render` and the
// tests.
//
// Creates a compatibility-profile (fixed-function) desktop GL context on EGL's
// surfaceless platform, which Mesa serves with its software renderer, so tests
// need no display, window system or GPU. The context draws into a pbuffer of
// the requested size (8-bit RGB, at least 16 depth bits); where the platform
// offers no such pbuffer, into a framebuffer object of the same size.
//
// Ownership: a HeadlessGL owns its display connection, context and surface
// and releases them in Destroy or its destructor. Failure: Create returns
// false and Error() says why; nothing is left current or allocated then.
// Single-threaded: use it from the thread that created it.
#pragma once

#include "gl_surface.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Terminating a GL display unloads Mesa's driver while memory that only the
// driver's own globals point to is still allocated; to LeakSanitizer that
// memory then looks leaked, with no module left to name. This keeps every GL
// driver loaded so far mapped for the life of the process, which keeps that
// memory reachable. HeadlessGL calls it; so do tests of the window.
void KeepGlDriversLoaded();

class HeadlessGL : public TGLSurface {
  public:
    // width x height is the size CreateContext gives the drawing surface.
    explicit HeadlessGL(int width = 1, int height = 1)
        : RequestedWidth(width), RequestedHeight(height) {}
    ~HeadlessGL() override;
    HeadlessGL(const HeadlessGL&) = delete;
    HeadlessGL& operator=(const HeadlessGL&) = delete;

    // Creates the context with a width x height drawing surface and makes it
    // current. Calling it again first destroys what the earlier call made.
    bool Create(int width, int height);
    // TGLSurface: Create with the size given at construction; Destroy;
    // presenting a pbuffer or framebuffer object shows nothing; the swap
    // interval cannot be read off-screen.
    bool CreateContext(const TPixelFormatRequest& format) override;
    void ReleaseContext() override { Destroy(); }
    void SwapBuffers() override;
    std::optional<int> SwapInterval() override { return std::nullopt; }
    void SetSwapInterval(int) override {}

    // Makes this context current on the calling thread.
    bool MakeCurrent() override;
    // Releases context, surface and display; safe to call repeatedly.
    void Destroy();

    bool IsValid() const { return Context != nullptr; }
    const std::string& Error() const { return LastError; }
    int Width() const { return SurfaceWidth; }
    int Height() const { return SurfaceHeight; }
    // True when drawing goes to a framebuffer object instead of a pbuffer.
    bool UsesFramebufferObject() const { return Fbo != 0; }

    // GL_VERSION and GL_RENDERER of the current context ("" when none).
    static std::string VersionString();
    static std::string RendererString();

    // The whole drawing surface as RGB bytes, Width() * Height() * 3, rows
    // bottom-up as GL numbers them (row 0 is the bottom), tightly packed.
    std::vector<uint8_t> ReadPixelsRGB() const;
    // One pixel; (0, 0) is the bottom-left corner.
    std::array<uint8_t, 3> PixelRGB(int x, int y) const;

  private:
    bool Fail(const std::string& why);
    bool CreateFramebufferObject();

    void* Display = nullptr; // EGLDisplay
    void* Config = nullptr;  // EGLConfig
    void* Context = nullptr; // EGLContext
    void* Surface = nullptr; // EGLSurface, null when a framebuffer object is used
    bool DisplayInitialized = false;
    uint32_t Fbo = 0;
    uint32_t ColorBuffer = 0;
    uint32_t DepthBuffer = 0;
    int SurfaceWidth = 0;
    int SurfaceHeight = 0;
    int RequestedWidth = 1;
    int RequestedHeight = 1;
    int RequestedDepthBits = 16;
    std::string LastError;
};
