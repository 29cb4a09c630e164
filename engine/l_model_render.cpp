// TModel::Render: the model through OpenGL, from buffers the GPU keeps where
// the context has them, else from client vertex arrays.
#include "gl_hooks.h"
#include "l_gl.h"
#include "l_model.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

// Read once at the start of each Render; buffers already built stay in place when it is false.
bool UseGpuBuffers = true;

namespace {

// A mesh whose texture faces are its faces, corner for corner (as a scene's
// import stores them): vertex i always meets texture coordinate i, so the
// drawn vertices are the mesh's own up to the last one a face uses and the
// faces index them as they stand; no table of pairs is needed. False, with
// nothing filled, for any other mesh.
bool SameCornersDrawnAsTheyStand(const TMesh& mesh, std::vector<TCornerVertex>& vertices,
                                 std::vector<uint32_t>& indices) {
    // Compares the 6-byte TFace records byte for byte; TFace has no padding, so equal bytes mean
    // equal indices. An empty mesh goes to the pair table.
    if (mesh.Faces.empty() || mesh.TexFaces.size() != mesh.Faces.size() ||
        std::memcmp(mesh.Faces.data(), mesh.TexFaces.data(), mesh.Faces.size() * sizeof(TFace)) !=
            0)
        return false;
    indices.resize(mesh.Faces.size() * 3);
    uint32_t used = 0; // one past the last vertex a face uses
    for (size_t i = 0; i < mesh.Faces.size(); ++i) {
        const TFace& f = mesh.Faces[i];
        indices[3 * i] = f.A;
        indices[3 * i + 1] = f.B;
        indices[3 * i + 2] = f.C;
        // Faces (0,1,2) and (2,1,5) give used = 6; vertices 3 and 4 are uploaded although no face
        // uses them.
        used = std::max({used, uint32_t(f.A) + 1, uint32_t(f.B) + 1, uint32_t(f.C) + 1});
    }
    vertices.resize(used);
    for (uint32_t v = 0; v < used; ++v)
        vertices[v] = TCornerVertex{mesh.Normals[v], mesh.TexCoords[v], mesh.Vertices[v]};
    return true;
}

} // namespace

void TMesh::BuildGpuBuffers() {
    ReleaseGpuBuffers();
    // Both paths read Normals[v], so normals must match the vertex count first.
    if (Normals.size() != Vertices.size()) ComputeNormals();
    std::vector<uint32_t> pairs, indices;
    std::vector<TCornerVertex> vertices;
    if (!SameCornersDrawnAsTheyStand(*this, vertices, indices)) {
        IndexCornerPairs(*this, false, pairs, indices);
        vertices.resize(pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i) {
            // The vertex is in the high 16 bits and the texture coordinate in the low 16:
            // 0x00030007 is vertex 3 with coordinate 7.
            const uint32_t v = pairs[i] >> 16, t = pairs[i] & 0xFFFF;
            vertices[i] = TCornerVertex{Normals[v], TexCoords[t], Vertices[v]};
        }
    }
    // Lets TMesh::Clear give the buffers back through GlSide.
    GlSide.ReleaseGpuBuffers = [](TMesh& mesh) { mesh.ReleaseGpuBuffers(); };
    GLuint names[2] = {0, 0};
    glGenBuffers(2, names);
    Gpu.Vertices = names[0];
    Gpu.Indices = names[1];
    // Render rebuilds when this stamp differs from the current generation, and ReleaseGpuBuffers
    // deletes only under a matching stamp.
    Gpu.Context = GLContextGeneration();
    Gpu.IndexCount = static_cast<int32_t>(indices.size());
    // 16-bit indices reach 65535, so 65536 vertices still fit; 65537 need 32-bit indices.
    Gpu.WideIndices = vertices.size() > 65536;
    glBindBuffer(GL_ARRAY_BUFFER, Gpu.Vertices);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(TCornerVertex)),
                 vertices.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Gpu.Indices);
    if (Gpu.WideIndices) {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(),
                     GL_STATIC_DRAW);
    } else {
        const std::vector<uint16_t> shortIndices(indices.begin(), indices.end());
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(shortIndices.size() * 2),
                     shortIndices.data(), GL_STATIC_DRAW);
    }
}

void TMesh::ReleaseGpuBuffers() {
    // Names stamped with another context are forgotten without being deleted.
    if (Gpu.Context != 0 && Gpu.Context == GLContextGeneration()) {
        const GLuint names[2] = {Gpu.Vertices, Gpu.Indices};
        glDeleteBuffers(2, names);
    }
    Gpu = TGpuBuffers{};
}

void MeshTint(int32_t index, float rgb[3]) {
    // HSV with saturation 0.45 and value 0.95; hue steps of 137.5 degrees never repeat.
    const double hue = std::fmod(0.08 + 0.381966 * double(index < 0 ? 0 : index), 1.0) * 6.0;
    const double value = 0.95, saturation = 0.45;
    const int sector = static_cast<int>(hue) % 6;
    const double f = hue - std::floor(hue);
    const double p = value * (1 - saturation), q = value * (1 - saturation * f),
                 t = value * (1 - saturation * (1 - f));
    const double table[6][3] = {{value, t, p}, {q, value, p}, {p, value, t},
                                {p, q, value}, {t, p, value}, {value, p, q}};
    for (int i = 0; i < 3; ++i)
        rgb[i] = static_cast<float>(table[sector][i]);
}

void TModel::Render(bool tintMeshes) {
    if (!Loaded) return;
    // Colour material is enabled in InitGL, so this colour drives the material. With tinting, the
    // last tinted mesh's colour remains afterwards.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // Saves the enabled arrays and their pointers; glPopClientAttrib restores them at the end.
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    // Decided once per call; HasBufferObjects parses the GL_VERSION string.
    const bool buffers = UseGpuBuffers && HasBufferObjects();
    const uint64_t context = GLContextGeneration();
    for (int32_t i = 0; i < MeshCount && i < static_cast<int32_t>(Meshes.size()); ++i) {
        TMesh& mesh = Meshes[i];
        if (mesh.Hidden) continue;
        if (tintMeshes) {
            float tint[3];
            MeshTint(i, tint);
            glColor4f(tint[0], tint[1], tint[2], 1.0f);
        }
        const TMatrix4 m = PoseMatrix(mesh.Rot, mesh.Pos);
        glPushMatrix();
        glMultMatrixf(m.M);
        constexpr GLsizei stride = sizeof(TCornerVertex);
        // On the buffer path a mesh without faces builds no buffers and draws nothing. The else-if
        // keeps such a mesh off the client-array path.
        if (buffers && !mesh.Faces.empty()) {
            // A stamp of 0 (never built) or of an earlier context triggers a rebuild.
            if (mesh.Gpu.Context != context) mesh.BuildGpuBuffers();
            glBindBuffer(GL_ARRAY_BUFFER, mesh.Gpu.Vertices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.Gpu.Indices);
            // With an array buffer bound, the pointers are byte offsets into it.
            const auto at = [](size_t offset) { return reinterpret_cast<const void*>(offset); };
            glNormalPointer(GL_FLOAT, stride, at(offsetof(TCornerVertex, Normal)));
            glTexCoordPointer(2, GL_FLOAT, stride, at(offsetof(TCornerVertex, TexCoord)));
            glVertexPointer(3, GL_FLOAT, stride, at(offsetof(TCornerVertex, Position)));
            glDrawElements(GL_TRIANGLES, mesh.Gpu.IndexCount,
                           mesh.Gpu.WideIndices ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
        } else if (!buffers) {
            // Rebuilt whenever the corner count differs from three per face.
            if (mesh.Corners.size() != mesh.Faces.size() * 3) mesh.BuildCorners();
            if (!mesh.Corners.empty()) {
                const TCornerVertex* c = mesh.Corners.data();
                glNormalPointer(GL_FLOAT, stride, &c->Normal);
                glTexCoordPointer(2, GL_FLOAT, stride, &c->TexCoord);
                glVertexPointer(3, GL_FLOAT, stride, &c->Position);
                glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(mesh.Corners.size()));
            }
        }
        glPopMatrix();
    }
    // Both buffer bindings go back to 0, so later client-array draws read client memory.
    if (buffers) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    glPopClientAttrib();
}
