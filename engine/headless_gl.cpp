// headless_gl: EGL surfaceless platform, desktop GL compatibility profile.

#include "headless_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>

namespace {

// eglTerminate ends every context on a display, and the surfaceless display
// is one shared handle: terminate it only when its last user is gone.
int LiveDisplayUsers = 0;

// Reads, and so resets, the calling thread's last EGL error and prints its code in hex for
// Create's failure messages.
std::string EglErrorText() {
    const EGLint code = eglGetError();
    char text[32];
    std::snprintf(text, sizeof text, "EGL error 0x%04X", static_cast<unsigned>(code));
    return text;
}

// Matches name only as a whole space-separated token: each strstr hit must start the list or
// follow a space, and end the list or precede one, so a search for "EGL_X" passes over
// "EGL_X_ext". After a partial hit the search resumes length bytes on; a null list gives false.
bool HasExtension(const char* list, const char* name) {
    if (list == nullptr) return false;
    const size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length) {
        const bool startsWord = p == list || p[-1] == ' ';
        const bool endsWord = p[length] == '\0' || p[length] == ' ';
        if (startsWord && endsWord) return true;
    }
    return false;
}

EGLDisplay OpenSurfacelessDisplay() {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // Client extensions are queried on EGL_NO_DISPLAY; without the surfaceless platform there is
    // nothing to open and EGL_NO_DISPLAY comes back.
    if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) return EGL_NO_DISPLAY;
    auto getPlatformDisplayExt = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // The EXT entry point is used when the library exports it, otherwise the core
    // eglGetPlatformDisplay.
    if (getPlatformDisplayExt != nullptr) {
        return getPlatformDisplayExt(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    return eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

} // namespace

// Gives each DRI driver library already loaded in the process an extra RTLD_NODELETE handle, so no
// later dlclose unmaps it. RTLD_NOLOAD means no library is loaded here, and the static flag turns
// every call after the first into nothing.
void KeepGlDriversLoaded() {
    static bool done = false;
    if (done) return;
    done = true;
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* list) {
            const char* name = info->dlpi_name;
            // Drivers are recognised by the fragment _dri.so in the file name; returning 0 keeps
            // the walk going over every loaded object.
            if (name != nullptr && std::strstr(name, "_dri.so") != nullptr) {
                static_cast<std::vector<std::string>*>(list)->push_back(name);
            }
            return 0;
        },
        &drivers);
    // The handles are never closed: that is the point.
    for (const std::string& driver : drivers) {
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

namespace {

// Framebuffer object entry points (GL 3.0), looked up at run time.
struct TFboFunctions {
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
    PFNGLDELETEFRAMEBUFFERSPROC DeleteFramebuffers;
    PFNGLGENRENDERBUFFERSPROC GenRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC BindRenderbuffer;
    PFNGLDELETERENDERBUFFERSPROC DeleteRenderbuffers;
    PFNGLRENDERBUFFERSTORAGEPROC RenderbufferStorage;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC FramebufferRenderbuffer;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;

    // Looks each entry point up through eglGetProcAddress; Load is true only when all nine were
    // found.
    bool Load() {
        GenFramebuffers = Get<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
        BindFramebuffer = Get<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
        DeleteFramebuffers = Get<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
        GenRenderbuffers = Get<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffers");
        BindRenderbuffer = Get<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbuffer");
        DeleteRenderbuffers = Get<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffers");
        RenderbufferStorage = Get<PFNGLRENDERBUFFERSTORAGEPROC>("glRenderbufferStorage");
        FramebufferRenderbuffer =
            Get<PFNGLFRAMEBUFFERRENDERBUFFERPROC>("glFramebufferRenderbuffer");
        CheckFramebufferStatus = Get<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
        return GenFramebuffers && BindFramebuffer && DeleteFramebuffers && GenRenderbuffers &&
               BindRenderbuffer && DeleteRenderbuffers && RenderbufferStorage &&
               FramebufferRenderbuffer && CheckFramebufferStatus;
    }

    template <typename T> static T Get(const char* name) {
        return reinterpret_cast<T>(eglGetProcAddress(name));
    }
};

} // namespace

HeadlessGL::~HeadlessGL() {
    Destroy();
}

// Tears down everything acquired so far and returns false, so each failing step of Create can end
// with return Fail(...). The message is copied first and stored after Destroy.
bool HeadlessGL::Fail(const std::string& why) {
    const std::string message = why;
    Destroy();
    LastError = message;
    return false;
}

// Starts from nothing (Destroy, empty LastError) and builds display, config, context and render
// target in that order, each failure going through Fail. Width and height must be positive: 0×480
// fails before any EGL call.
bool HeadlessGL::Create(int width, int height) {
    Destroy();
    LastError.clear();
    if (width <= 0 || height <= 0) return Fail("surface size must be positive");

    EGLDisplay display = OpenSurfacelessDisplay();
    if (display == EGL_NO_DISPLAY) {
        return Fail("no EGL display on the surfaceless platform (EGL_MESA_platform_surfaceless)");
    }
    Display = display;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return Fail("eglInitialize: " + EglErrorText());
    // The display counts as used from here, so Destroy's decrement matches this increment even
    // when a later step fails.
    DisplayInitialized = true;
    ++LiveDisplayUsers;
    if (!eglBindAPI(EGL_OPENGL_API)) return Fail("eglBindAPI(OpenGL): " + EglErrorText());

    // Tries first for a pbuffer-capable config with 8-bit RGB and the requested depth. If none
    // exists, any desktop-GL config with no surface type is taken, and it then renders into a
    // framebuffer object instead.
    const EGLint pbufferConfigAttribs[] = {EGL_SURFACE_TYPE,
                                           EGL_PBUFFER_BIT,
                                           EGL_RENDERABLE_TYPE,
                                           EGL_OPENGL_BIT,
                                           EGL_RED_SIZE,
                                           8,
                                           EGL_GREEN_SIZE,
                                           8,
                                           EGL_BLUE_SIZE,
                                           8,
                                           EGL_DEPTH_SIZE,
                                           RequestedDepthBits,
                                           EGL_NONE};
    const EGLint anyConfigAttribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // count is checked as well, since eglChooseConfig can succeed with no match.
    bool pbuffer = eglChooseConfig(display, pbufferConfigAttribs, &config, 1, &count) && count > 0;
    if (!pbuffer) {
        count = 0;
        if (!eglChooseConfig(display, anyConfigAttribs, &config, 1, &count) || count == 0) {
            return Fail("no EGL config for desktop OpenGL: " + EglErrorText());
        }
    }
    Config = config;

    // Asks for the compatibility profile so the fixed-function pipeline is there; a driver that
    // refuses the attribute gets a second try without it.
    const EGLint compatibilityAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                           EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, compatibilityAttribs);
    if (context == EGL_NO_CONTEXT) {
        // Without the profile attribute desktop GL contexts are compatibility contexts.
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    }
    if (context == EGL_NO_CONTEXT) return Fail("eglCreateContext: " + EglErrorText());
    Context = context;

    // A pbuffer that cannot be created is no error: Surface stays null and the framebuffer object
    // path below takes over.
    if (pbuffer) {
        const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttribs);
        if (surface != EGL_NO_SURFACE) Surface = surface;
    }
    SurfaceWidth = width;
    SurfaceHeight = height;
    // With no surface the context is made current with EGL_NO_SURFACE; see MakeCurrent.
    if (!MakeCurrent()) return Fail("eglMakeCurrent: " + EglErrorText());

    // A null version string means the current context does not work.
    if (glGetString(GL_VERSION) == nullptr) return Fail("the context reports no GL version");
    // CreateFramebufferObject already went through Fail, so its false is returned as it is.
    if (Surface == nullptr && !CreateFramebufferObject()) return false;
    glViewport(0, 0, width, height);
    // Only drivers loaded by now can be pinned, so this runs once a context exists.
    KeepGlDriversLoaded();
    return true;
}

bool HeadlessGL::CreateContext(const TPixelFormatRequest& format) {
    // Only the depth bits of the request are used; the size comes from RequestedWidth and
    // RequestedHeight.
    RequestedDepthBits = format.DepthBits;
    return Create(RequestedWidth, RequestedHeight);
}

void HeadlessGL::SwapBuffers() {
    // Without a pbuffer the frame lives in the framebuffer object and there is nothing to present.
    if (Surface != nullptr)
        eglSwapBuffers(static_cast<EGLDisplay>(Display), static_cast<EGLSurface>(Surface));
}

// Needs the context current. Builds a framebuffer object of SurfaceWidth×SurfaceHeight with an
// RGB8 colour and a 24-bit depth renderbuffer, leaves it bound and points the draw and read
// buffers at it. Drawing, ReadPixelsRGB and PixelRGB then all use it.
bool HeadlessGL::CreateFramebufferObject() {
    TFboFunctions gl{};
    if (!gl.Load()) return Fail("no pbuffer and no framebuffer object functions");
    gl.GenFramebuffers(1, &Fbo);
    gl.BindFramebuffer(GL_FRAMEBUFFER, Fbo);
    gl.GenRenderbuffers(1, &ColorBuffer);
    gl.BindRenderbuffer(GL_RENDERBUFFER, ColorBuffer);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGB8, SurfaceWidth, SurfaceHeight);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ColorBuffer);
    gl.GenRenderbuffers(1, &DepthBuffer);
    gl.BindRenderbuffer(GL_RENDERBUFFER, DepthBuffer);
    gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, SurfaceWidth, SurfaceHeight);
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, DepthBuffer);
    // Unbinds only the renderbuffer; the framebuffer stays bound for all later drawing.
    gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
    if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        return Fail("the framebuffer object is incomplete");
    }
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    return true;
}

bool HeadlessGL::MakeCurrent() {
    // False before Create has made a context, and after Destroy.
    if (Context == nullptr) return false;
    EGLSurface surface = Surface != nullptr ? static_cast<EGLSurface>(Surface) : EGL_NO_SURFACE;
    return eglMakeCurrent(static_cast<EGLDisplay>(Display), surface, surface,
                          static_cast<EGLContext>(Context)) == EGL_TRUE;
}

// Works from any partial state Create leaves. Framebuffer objects are deleted only while their
// context can be made current, and the context is released if current before it and the surface
// are destroyed. Every handle and size ends null or 0, so a second call does nothing.
void HeadlessGL::Destroy() {
    EGLDisplay display = static_cast<EGLDisplay>(Display);
    if (Context != nullptr && Fbo != 0 && MakeCurrent()) {
        // The entry points are looked up again, since Create keeps no copy of them.
        TFboFunctions gl{};
        if (gl.Load()) {
            gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
            gl.DeleteFramebuffers(1, &Fbo);
            gl.DeleteRenderbuffers(1, &ColorBuffer);
            gl.DeleteRenderbuffers(1, &DepthBuffer);
        }
    }
    Fbo = ColorBuffer = DepthBuffer = 0;
    if (display != nullptr && DisplayInitialized) {
        if (eglGetCurrentContext() == static_cast<EGLContext>(Context) && Context != nullptr) {
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (Surface != nullptr) eglDestroySurface(display, static_cast<EGLSurface>(Surface));
        if (Context != nullptr) eglDestroyContext(display, static_cast<EGLContext>(Context));
        if (--LiveDisplayUsers == 0) {
            eglTerminate(display);
            // Once the last user terminates the display, this thread's EGL state is released too.
            eglReleaseThread();
        }
    }
    Display = Config = Context = Surface = nullptr;
    DisplayInitialized = false;
    SurfaceWidth = SurfaceHeight = 0;
}

// Needs a current context; glGetString gives null without one, and that becomes an empty string.
std::string HeadlessGL::VersionString() {
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return text != nullptr ? text : "";
}

std::string HeadlessGL::RendererString() {
    const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    return text != nullptr ? text : "";
}

// Reads the whole surface as tightly packed RGB rows, bottom row first as glReadPixels gives them,
// and is empty when the size is 0. Pack alignment goes to 1 for the read: at width 5 a row is 15
// bytes, and alignment 4 would pad it to 16 and write past the buffer. The old value is put back
// afterwards.
std::vector<uint8_t> HeadlessGL::ReadPixelsRGB() const {
    std::vector<uint8_t> pixels(static_cast<size_t>(SurfaceWidth) * SurfaceHeight * 3);
    if (pixels.empty()) return pixels;
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, SurfaceWidth, SurfaceHeight, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    return pixels;
}

std::array<uint8_t, 3> HeadlessGL::PixelRGB(int x, int y) const {
    std::array<uint8_t, 3> pixel{};
    // x and y count from the bottom-left corner; outside the surface the pixel is 0,0,0 and
    // nothing is read.
    if (x < 0 || y < 0 || x >= SurfaceWidth || y >= SurfaceHeight) return pixel;
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    return pixel;
}
