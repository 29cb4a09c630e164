// l_gl: the texture cache (JPEG file -> shared, mipmapped GL texture).
//
// Textures are shared among all users of the same file name (compared byte
// for byte; case matters) by reference counting, and the bound texture is
// tracked so that redundant binds are skipped. Every function that makes a GL
// call needs a current GL context with the fixed-function pipeline; the one
// exception is FreeTexture(0), which does nothing. Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
