// gl_hooks: how code that draws nothing (TModel, the model readers) reaches
// the GL side of the engine when the program has one: the texture cache
// (l_gl) and the meshes' GPU buffers (l_model_render). The GL side fills the
// hooks in (the texture cache before main and on InitGL, the buffers when a
// mesh first gets them); in a program without it (the command-line tool's
// light part, which loads no GL library) they stay empty, and there no
// texture name other than 0 and no GPU buffer ever exists. Single-threaded,
// as the GL side is.
#pragma once

#include <cstdint>
#include <string>

class TMesh;

struct GlHooks {
    uint32_t (*LoadTexture)(const std::string& path) = nullptr;
    void (*FreeTexture)(uint32_t id) = nullptr;
    void (*ReleaseGpuBuffers)(TMesh& mesh) = nullptr;
};

// The hooks; empty until the GL side fills them.
extern constinit GlHooks GlSide;

// Gives back texture through the cache (nothing for 0, or without a cache).
inline void ReleaseTexture(uint32_t texture) {
    if (texture != 0 && GlSide.FreeTexture) GlSide.FreeTexture(texture);
}
