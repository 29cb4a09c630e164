// l_gl: the texture cache.

#include "l_gl.h"

#include "jpeg_decoder.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>

#ifndef GL_BGR_EXT
#define GL_BGR_EXT 0x80E0
#endif

std::vector<TManTex> TexCache;
uint32_t CurrentTexture = 0;

uint32_t LoadTexture(const std::string& name) {
    for (TManTex& entry : TexCache) {
        if (entry.Name == name) {
            ++entry.RefCount;
            return entry.ID;
        }
    }

    // The decoder delivers the rows bottom-up as blue, green, red, packed.
    TDecodedImage image;
    if (!DecodeJpegFile(name, image, nullptr)) return 0;

    // Make room first, so that a failing append cannot strand a GL texture.
    TexCache.reserve(TexCache.size() + 1);
    const uint32_t id =
        CreateTexture(GL_RGB8, GL_BGR_EXT, image.Width, image.Height, image.Pixels.data());
    TexCache.push_back(TManTex{id, name, 1});
    return id;
}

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
