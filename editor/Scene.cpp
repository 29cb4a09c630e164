/*
 * Keeps the editor's camera and view switches in globals and draws one frame from them.
 * RenderScene sets projection and viewport, applies the camera, and draws the optional grid and
 * axes unlit and untextured. It then draws the model with texturing, wireframe, lighting and
 * culling chosen by ViewSwitches, and presents the frame.
 */
#include "Scene.h"

#include "l_gl.h"
#include "l_model.h"

#include <GL/gl.h>

TVec3 CamPos = {0.0f, 0.0f, 100.0f};
float CamRotX = 0.0f;
float CamRotY = 0.0f;
bool RenderBusy = false;
TViewSwitches ViewSwitches;

// Back to the start values: 100 units out along Z, no rotation.
void CenterCamera() {
    CamPos = Vector(0.0f, 0.0f, 100.0f);
    CamRotX = 0.0f;
    CamRotY = 0.0f;
}

// 21 lines each way, 10 units apart, spanning -100 to 100 on X and Z in the Y = 0 plane.
void DrawGrid() {
    UnbindTexture();
    glDisable(GL_LIGHTING);
    glColor3f(0.5f, 0.5f, 0.5f);
    glBegin(GL_LINES);
    for (int i = -10; i <= 10; ++i) {
        glVertex3f(-100.0f, 0.0f, 10.0f * i);
        glVertex3f(100.0f, 0.0f, 10.0f * i);
    }
    for (int i = -10; i <= 10; ++i) {
        glVertex3f(10.0f * i, 0.0f, -100.0f);
        glVertex3f(10.0f * i, 0.0f, 100.0f);
    }
    glEnd();
}

static void DrawAxes() {
    // GL_ALWAYS draws the axes over the grid and anything else already in the depth buffer.
    glDepthFunc(GL_ALWAYS);
    glBegin(GL_LINES);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(10.0f, 0.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 10.0f, 0.0f);
    glColor3f(0.0f, 0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 10.0f);
    glEnd();
    // Stays from here on, in place of the initial GL_LEQUAL.
    glDepthFunc(GL_LESS);
}

void RenderScene(const TSceneArea& area) {
    // While RenderBusy is set, the call draws and presents nothing.
    if (RenderBusy) return;
    glEnable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    ScreenWidth = area.ClientWidth;
    // The viewport is ViewCoveredHeight taller than the client area and starts SurfaceBottom below
    // it.
    ScreenHeight = area.ClientHeight + ViewCoveredHeight;
    SetPerspective(90.0f, 0.4f, 1000.0f);
    glViewport(0, -area.SurfaceBottom, ScreenWidth, ScreenHeight);

    // In OpenGL order the scene is rotated about the world origin, Y first and then X, and only
    // then moved by -CamPos, so the rotations turn the scene around the origin.
    glTranslatef(-CamPos.X, -CamPos.Y, -CamPos.Z);
    glRotatef(CamRotX, 1.0f, 0.0f, 0.0f);
    glRotatef(CamRotY, 0.0f, 1.0f, 0.0f);

    glDisable(GL_LIGHTING);
    UnbindTexture();
    if (ViewSwitches.Grid) DrawGrid();
    if (ViewSwitches.Axis) DrawAxes();

    if (ViewSwitches.Textures && Model != nullptr)
        BindTexture(Model->Texture);
    else
        UnbindTexture();
    glPolygonMode(GL_FRONT_AND_BACK, ViewSwitches.Wireframe ? GL_LINE : GL_FILL);
    if (ViewSwitches.Lighting)
        glEnable(GL_LIGHTING);
    else
        glDisable(GL_LIGHTING);
    // Faces are stored in the reverse of the text file's corner order, so the
    // front faces are the ones turned away.
    if (ViewSwitches.CullFace)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
    glCullFace(GL_FRONT);

    glEnable(GL_LIGHT0);
    SetLightPosition(GL_LIGHT0, Vector(100.0f, 100.0f, 100.0f));

    if (Model != nullptr) {
        Model->UpdateAnimation(0);
        Model->Render();
    }
    PresentFrame();
}
