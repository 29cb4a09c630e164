// l_gl: the texture cache.

#include "l_gl.h"

#include "gl_hooks.h"
#include "jpeg_decoder.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <vector>

#ifndef GL_BGR_EXT
#define GL_BGR_EXT 0x80E0
#endif

std::vector<TManTex> TexCache;
uint32_t CurrentTexture = 0;

void ConnectTextureCache() {
    GlSide.LoadTexture = [](const std::string& path) { return LoadTexture(path); };
    GlSide.FreeTexture = [](uint32_t id) { FreeTexture(id); };
}

// Any program with the cache in it has it connected before main.
[[maybe_unused]] static const bool TextureCacheConnected = (ConnectTextureCache(), true);

uint32_t LoadTexture(const std::string& name) {
    for (TManTex& entry : TexCache) {
        if (entry.Name == name) {
            ++entry.RefCount;
            return entry.ID;
        }
    }

    // The decoder delivers the rows bottom-up as blue, green, red, packed.
    TDecodedImage image;
    if (DecodeJpegFile(name, image)) return 0;

    // Make room first, so that a failing append cannot strand a GL texture.
    TexCache.reserve(TexCache.size() + 1);
    const uint32_t id =
        CreateTexture(GL_RGB8, GL_BGR_EXT, image.Width, image.Height, image.Pixels.data());
    TexCache.push_back(TManTex{id, name, 1});
    return id;
}

namespace {

// The power of two nearest to value, as the mipmap builder rounds (halfway
// sizes such as 3 and 6 round up).
GLint NearestPowerOfTwo(GLint value) {
    GLint power = 1;
    for (auto v = static_cast<GLuint>(value); v > 1; v >>= 1) {
        if (v == 3) return power * 4;
        power *= 2;
    }
    return power;
}

int ChannelsOf(uint32_t format) {
    switch (format) {
    case GL_RGBA:
    case GL_BGRA:
        return 4;
    case GL_LUMINANCE:
    case GL_ALPHA:
    case GL_RED:
        return 1;
    case GL_LUMINANCE_ALPHA:
        return 2;
    default:
        return 3;
    }
}

} // namespace

uint32_t CreateTexture(uint32_t internalFormat, uint32_t format, int32_t width, int32_t height,
                       const uint8_t* pixels) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The mipmap builder's own rescaling of a size that is not a power of
    // two leaves the last row black when only the width changes; its image
    // scaler does not. So the image is brought to the size the builder would
    // choose (the nearest powers of two, halved to the GL limit) first.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    GLint fitWidth = NearestPowerOfTwo(width), fitHeight = NearestPowerOfTwo(height);
    while (maxSize > 0 && fitWidth > maxSize)
        fitWidth /= 2;
    while (maxSize > 0 && fitHeight > maxSize)
        fitHeight /= 2;
    std::vector<uint8_t> scaled;
    if (fitWidth != width || fitHeight != height) {
        scaled.resize(size_t(fitWidth) * size_t(fitHeight) * size_t(ChannelsOf(format)));
        // The scaler writes its rows with the pack alignment: packed, as read.
        GLint packAlignment = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        const GLint scaleError =
            gluScaleImage(static_cast<GLenum>(format), width, height, GL_UNSIGNED_BYTE, pixels,
                          fitWidth, fitHeight, GL_UNSIGNED_BYTE, scaled.data());
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
        if (scaleError == 0) {
            pixels = scaled.data();
            width = fitWidth;
            height = fitHeight;
        }
    }
    gluBuild2DMipmaps(GL_TEXTURE_2D, static_cast<GLint>(internalFormat), width, height,
                      static_cast<GLenum>(format), GL_UNSIGNED_BYTE, pixels);
    return id;
}

void FreeTexture(uint32_t id) {
    if (id == 0) return;
    const GLuint name = id;
    auto entry = std::find_if(TexCache.begin(), TexCache.end(),
                              [id](const TManTex& e) { return e.ID == id; });
    if (entry == TexCache.end()) {
        glDeleteTextures(1, &name);
        return;
    }
    if (--entry->RefCount > 0) return;
    TexCache.erase(entry);
    glDeleteTextures(1, &name);
}

void BindTexture(uint32_t id) {
    if (id == CurrentTexture) return;
    if (CurrentTexture == 0) glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, id);
    CurrentTexture = id;
}

void UnbindTexture() {
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    CurrentTexture = 0;
}
