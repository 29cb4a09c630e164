// l_gl: the GL context of the view, frame presentation and counting, the
// projection and light helpers, and the texture cache.
//
// Context: InitGL creates the context on WindowHandle (any TGLSurface: the
// editor's window or an off-screen surface) and sets the fixed GL state;
// FreeGL releases it. The scene calls the rest every frame with the context
// current. Single-threaded.
//
// Textures: a JPEG file becomes a shared, mipmapped GL texture.
// Textures are shared among all users of the same file name (compared byte
// for byte; case matters) by reference counting, and the bound texture is
// tracked so that redundant binds are skipped. Every function that makes a GL
// call needs a current GL context with the fixed-function pipeline; the one
// exception is FreeTexture(0), which does nothing. Single-threaded.
#pragma once

#include "gl_surface.h"
#include "l_math.h"

#include <cstdint>
#include <string>
#include <vector>

// ---- context and frames

// The surface InitGL creates the context on; set by its owner before InitGL.
extern TGLSurface* WindowHandle;
// Frames presented in the last counted period of at least one second.
extern int32_t FPS;
// The size whose ratio SetPerspective uses; the scene sets them every frame.
extern int32_t ScreenWidth;  // 640 at start
extern int32_t ScreenHeight; // 480 at start

// Creates the context on WindowHandle with the program's pixel format, makes
// it current and sets the GL state (black clear colour, depth function
// GL_LEQUAL, nicest perspective correction, colour material). False on any
// failure (no surface, no context); nothing acquired is released then.
bool InitGL();
// Makes no context current, deletes the context, releases the surface.
void FreeGL();
// A number that names the context InitGL made last: it changes with every
// InitGL and FreeGL, so GL names kept from an earlier context can be told
// apart (0 is never current).
uint64_t GLContextGeneration();
// Whether the current context has buffer objects (OpenGL 1.5 or later).
bool HasBufferObjects();
// Flushes, finishes and presents the frame, keeping the swap interval at 0
// where the platform lets it be read and set, and counts the frame: a count
// closes when at least 1000 ms (unsigned 32-bit wrap-around difference of
// GetTimeMs) have passed since the last one, and FPS becomes the frames
// counted.
void PresentFrame();
// Restarts frame counting as at start-up (FPS 0, no frame counted, last count
// at time 0).
void ResetFrameCounting();

// Projection: identity times a perspective of vertical field of view `fov`
// degrees, aspect ScreenWidth / ScreenHeight, near and far planes; then the
// modelview matrix is selected and reset to the identity.
void SetPerspective(float fov, float zNear, float zFar);
// A positional light at v, placed through the current modelview matrix.
void SetLightPosition(uint32_t light, TVec3 v);

// ---- textures

struct TManTex {
    uint32_t ID;      // GL texture name
    std::string Name; // the file name exactly as passed to LoadTexture
    int32_t RefCount;
};

// Cache entries in order of creation.
extern std::vector<TManTex> TexCache;
// The texture BindTexture last bound; 0 when none.
extern uint32_t CurrentTexture;

// The texture of a JPEG file: a cached entry's ID (one more reference) or a
// newly decoded and uploaded one (reference count 1). Returns 0 when the file
// cannot be decoded (see jpeg_decoder.h); the cache is then unchanged.
uint32_t LoadTexture(const std::string& name);

// Fills GlSide (gl_hooks.h) with LoadTexture and FreeTexture: done before main in
// every program the cache is linked into, and again by InitGL, which links it into every
// program that draws.
void ConnectTextureCache();

// Uploads pixels (width * height texels of `format`, rows packed with no
// padding) as a new mipmapped, repeating texture and leaves it bound;
// CurrentTexture is not changed. Sizes that are not powers of two, or that
// exceed the GL limit, are rescaled by the mipmap builder.
uint32_t CreateTexture(uint32_t internalFormat, uint32_t format, int32_t width, int32_t height,
                       const uint8_t* pixels);

// Gives back one reference. 0 does nothing; the last reference deletes the
// texture and removes its entry (later entries keep their order); a name that
// is not cached is deleted anyway.
void FreeTexture(uint32_t id);

// Binds id unless it is already CurrentTexture; enables 2D texturing when
// nothing was bound.
void BindTexture(uint32_t id);
// Disables 2D texturing, binds 0, CurrentTexture := 0.
void UnbindTexture();
