// TModel::Render: the model through OpenGL 1.1 vertex arrays.
#include "l_model.h"

#include <GL/gl.h>

void TModel::Render() {
    if (!Loaded) return;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    for (int32_t i = 0; i < MeshCount && i < static_cast<int32_t>(Meshes.size()); ++i) {
        TMesh& mesh = Meshes[i];
        if (mesh.Hidden) continue;
        TMatrix4 m = QuatToMatrix(mesh.Rot);
        m.M[12] = mesh.Pos.X;
        m.M[13] = mesh.Pos.Y;
        m.M[14] = mesh.Pos.Z;
        glPushMatrix();
        glMultMatrixf(m.M);
        if (mesh.Corners.size() != mesh.Faces.size() * 3) mesh.BuildCorners();
        if (!mesh.Corners.empty()) {
            const TCornerVertex* c = mesh.Corners.data();
            constexpr GLsizei stride = sizeof(TCornerVertex);
            glNormalPointer(GL_FLOAT, stride, &c->Normal);
            glTexCoordPointer(2, GL_FLOAT, stride, &c->TexCoord);
            glVertexPointer(3, GL_FLOAT, stride, &c->Position);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(mesh.Corners.size()));
        }
        glPopMatrix();
    }
    glPopClientAttrib();
}
