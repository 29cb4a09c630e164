#include "Scene.h"

#include "l_gl.h"
#include "l_model.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

TVec3 CamPos = {0.0f, 0.0f, 100.0f};
float CamRotX = 0.0f;
float CamRotY = 0.0f;
bool RenderBusy = false;
TViewSwitches ViewSwitches;

void CenterCamera() {
    CamPos = Vector(0.0f, 0.0f, 100.0f);
    CamRotX = 0.0f;
    CamRotY = 0.0f;
}

TSceneArea SceneAreaOf(int clientWidth, int clientHeight, int viewHeight, double devicePixelRatio) {
    const auto device = [devicePixelRatio](int logical) {
        return static_cast<int>(std::lround(logical * devicePixelRatio));
    };
    TSceneArea area;
    area.ClientWidth = device(clientWidth);
    area.ClientHeight = device(clientHeight);
    area.SurfaceBottom = device(clientHeight - viewHeight);
    area.CoveredHeight = device(ViewCoveredHeight);
    return area;
}

bool ModelBoundingSphere(const TModel& model, TBoundingSphere& sphere) {
    // The box around the posed vertices gives the centre; the farthest
    // vertex from it the radius.
    double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    for (const TMesh& mesh : model.Meshes) {
        const TMatrix4 m = PoseMatrix(mesh.Rot, mesh.Pos);
        for (const TVec3& vertex : mesh.Vertices) {
            const TVec3 p = PlaceVertex<float>(m, vertex);
            const float c[3] = {p.X, p.Y, p.Z};
            for (int k = 0; k < 3; ++k) {
                if (!std::isfinite(c[k])) return false;
                low[k] = std::min<double>(low[k], c[k]);
                high[k] = std::max<double>(high[k], c[k]);
            }
            any = true;
        }
    }
    if (!any) return false;
    const double centre[3] = {(low[0] + high[0]) / 2, (low[1] + high[1]) / 2,
                              (low[2] + high[2]) / 2};
    double radiusSquared = 0;
    for (const TMesh& mesh : model.Meshes) {
        const TMatrix4 m = PoseMatrix(mesh.Rot, mesh.Pos);
        for (const TVec3& vertex : mesh.Vertices) {
            const TVec3 p = PlaceVertex<float>(m, vertex);
            const double dx = p.X - centre[0], dy = p.Y - centre[1], dz = p.Z - centre[2];
            radiusSquared = std::max(radiusSquared, dx * dx + dy * dy + dz * dz);
        }
    }
    sphere.Centre = Vector(float(centre[0]), float(centre[1]), float(centre[2]));
    sphere.Radius = float(std::sqrt(radiusSquared));
    return true;
}

bool FrameModelCamera(const TModel* model, const TSceneArea& area, float rotX, float rotY) {
    TBoundingSphere sphere;
    if (model == nullptr || !model->Loaded || !ModelBoundingSphere(*model, sphere)) {
        CenterCamera();
        return true;
    }
    // The view turns the world by rotY about Y, then rotX about X, then
    // moves it by -CamPos: where the turn takes the centre is what the camera
    // must face.
    const double y = rotY * M_PI / 180, x = rotX * M_PI / 180;
    const TVec3 c = sphere.Centre;
    const double x1 = c.X * std::cos(y) + c.Z * std::sin(y);
    const double z1 = -c.X * std::sin(y) + c.Z * std::cos(y);
    const double y2 = c.Y * std::cos(x) - z1 * std::sin(x);
    const double z2 = c.Y * std::sin(x) + z1 * std::cos(x);
    // tan(45 degrees) is 1: the half-angles of what shows follow from the
    // visible part's share of the projected height. A sphere fits a cone of
    // half-angle a at radius / sin(a).
    const double projected = double(area.ClientHeight) + area.CoveredHeight;
    const double visibleHeight = std::max(1.0, double(area.ClientHeight) - area.CoveredHeight);
    const double halfHeight = std::atan(visibleHeight / projected);
    const double halfWidth = std::atan(std::max(1.0, double(area.ClientWidth)) / projected);
    const double distance = sphere.Radius / std::sin(std::min(halfHeight, halfWidth));
    CamRotX = rotX;
    CamRotY = rotY;
    CamPos = Vector(float(x1), float(y2),
                    Min(MaxCameraDistance, Max(MinCameraDistance, float(z2 + distance))));
    // What the limits left: the centre's distance ahead of the camera. The
    // sphere shows whole when that is at least the fitting distance (a
    // float's rounding allowed) and the sphere lies between the planes.
    const double ahead = double(CamPos.Z) - z2;
    const double radius = sphere.Radius;
    return ahead >= distance * (1 - 1e-6) && ahead - radius >= ViewNearPlane &&
           ahead + radius <= ViewFarPlane;
}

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

void BeginSceneFrame(const TSceneArea& area) {
    glEnable(GL_DEPTH_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    ScreenWidth = area.ClientWidth;
    ScreenHeight = area.ClientHeight + area.CoveredHeight;
    SetPerspective(90.0f, ViewNearPlane, ViewFarPlane);
    glViewport(0, -area.SurfaceBottom, ScreenWidth, ScreenHeight);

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
}

void DrawSelectionOverlay(const TModel& model) {
    if (!model.Loaded) return;
    const auto shows = [](const TMesh& mesh) { return mesh.Selected && !mesh.Hidden; };
    if (std::none_of(model.Meshes.begin(), model.Meshes.end(), shows)) return;

    GLint polygonMode[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    GLint depthFunc = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    GLfloat lineWidth = 1.0f;
    glGetFloatv(GL_LINE_WIDTH, &lineWidth);
    const GLboolean lighting = glIsEnabled(GL_LIGHTING);

    UnbindTexture();
    glDisable(GL_LIGHTING);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_POLYGON_OFFSET_LINE);
    glPolygonOffset(-1.0f, -1.0f);
    glLineWidth(2.0f);
    glColor3ub(SelectionColour[0], SelectionColour[1], SelectionColour[2]);
    for (const TMesh& mesh : model.Meshes) {
        if (!shows(mesh)) continue;
        const TMatrix4 m = PoseMatrix(mesh.Rot, mesh.Pos);
        glPushMatrix();
        glMultMatrixf(m.M);
        glBegin(GL_TRIANGLES);
        for (const TFace& face : mesh.Faces) {
            glVertex3fv(&mesh.Vertices[face.A].X);
            glVertex3fv(&mesh.Vertices[face.B].X);
            glVertex3fv(&mesh.Vertices[face.C].X);
        }
        glEnd();
        glPopMatrix();
    }
    glLineWidth(lineWidth);
    glPolygonOffset(0.0f, 0.0f);
    glDisable(GL_POLYGON_OFFSET_LINE);
    glDepthFunc(static_cast<GLenum>(depthFunc));
    glPolygonMode(GL_FRONT, static_cast<GLenum>(polygonMode[0]));
    glPolygonMode(GL_BACK, static_cast<GLenum>(polygonMode[1]));
    if (lighting) glEnable(GL_LIGHTING);
}

void DrawSceneFrame(const TSceneArea& area, int32_t dt) {
    BeginSceneFrame(area);
    if (Model != nullptr) {
        Model->UpdateAnimation(dt);
        Model->Render();
        DrawSelectionOverlay(*Model);
    }
}

void RenderScene(const TSceneArea& area, int32_t dt) {
    if (RenderBusy) return;
    DrawSceneFrame(area, dt);
    PresentFrame();
}

std::vector<uint8_t> ReadFrameRGB(int width, int height) {
    std::vector<uint8_t> pixels(size_t(std::max(0, width)) * size_t(std::max(0, height)) * 3);
    if (pixels.empty()) return pixels;
    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    return pixels;
}
