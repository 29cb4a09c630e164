// TModel::Render: the model through OpenGL, from buffers the GPU keeps where
// the context has them, else from client vertex arrays.
#include "gl_hooks.h"
#include "l_gl.h"
#include "l_model.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>

bool UseGpuBuffers = true;

void TMesh::BuildGpuBuffers() {
    ReleaseGpuBuffers();
    if (Normals.size() != Vertices.size()) ComputeNormals();
    std::vector<uint32_t> pairs, indices;
    IndexCornerPairs(*this, false, pairs, indices);
    std::vector<TCornerVertex> vertices(pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        const uint32_t v = pairs[i] >> 16, t = pairs[i] & 0xFFFF;
        vertices[i] = TCornerVertex{Normals[v], TexCoords[t], Vertices[v]};
    }
    GlSide.ReleaseGpuBuffers = [](TMesh& mesh) { mesh.ReleaseGpuBuffers(); };
    GLuint names[2] = {0, 0};
    glGenBuffers(2, names);
    Gpu.Vertices = names[0];
    Gpu.Indices = names[1];
    Gpu.Context = GLContextGeneration();
    Gpu.IndexCount = static_cast<int32_t>(indices.size());
    Gpu.WideIndices = pairs.size() > 65536;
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
    if (Gpu.Context != 0 && Gpu.Context == GLContextGeneration()) {
        const GLuint names[2] = {Gpu.Vertices, Gpu.Indices};
        glDeleteBuffers(2, names);
    }
    Gpu = TGpuBuffers{};
}

void TModel::Render() {
    if (!Loaded) return;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    const bool buffers = UseGpuBuffers && HasBufferObjects();
    const uint64_t context = GLContextGeneration();
    for (int32_t i = 0; i < MeshCount && i < static_cast<int32_t>(Meshes.size()); ++i) {
        TMesh& mesh = Meshes[i];
        if (mesh.Hidden) continue;
        const TMatrix4 m = PoseMatrix(mesh.Rot, mesh.Pos);
        glPushMatrix();
        glMultMatrixf(m.M);
        constexpr GLsizei stride = sizeof(TCornerVertex);
        if (buffers && !mesh.Faces.empty()) {
            if (mesh.Gpu.Context != context) mesh.BuildGpuBuffers();
            glBindBuffer(GL_ARRAY_BUFFER, mesh.Gpu.Vertices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.Gpu.Indices);
            const auto at = [](size_t offset) { return reinterpret_cast<const void*>(offset); };
            glNormalPointer(GL_FLOAT, stride, at(offsetof(TCornerVertex, Normal)));
            glTexCoordPointer(2, GL_FLOAT, stride, at(offsetof(TCornerVertex, TexCoord)));
            glVertexPointer(3, GL_FLOAT, stride, at(offsetof(TCornerVertex, Position)));
            glDrawElements(GL_TRIANGLES, mesh.Gpu.IndexCount,
                           mesh.Gpu.WideIndices ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, nullptr);
        } else if (!buffers) {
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
    if (buffers) {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }
    glPopClientAttrib();
}
