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

namespace {

// Where the camera must stand to frame sphere, turned by rotX and rotY
// degrees: the sphere's centre as the turned view sees it (x, y, z), and the
// distance ahead at which the sphere fits the visible field.
struct TFraming {
    double X, Y, Z, Distance, Radius;
};

TFraming FramingOf(const TBoundingSphere& sphere, const TSceneArea& area, float rotX, float rotY) {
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
    return TFraming{x1, y2, z2, distance, sphere.Radius};
}

// Whether the framing's sphere shows whole with the camera where it is now.
bool ShowsWhole(const TFraming& framing, float nearPlane, float farPlane) {
    // What the limits left: the centre's distance ahead of the camera. The
    // sphere shows whole when that is at least the fitting distance (a
    // float's rounding allowed) and the sphere lies between the planes.
    const double ahead = double(CamPos.Z) - framing.Z;
    return ahead >= framing.Distance * (1 - 1e-6) && ahead - framing.Radius >= nearPlane &&
           ahead + framing.Radius <= farPlane;
}

} // namespace

TViewDepthRange ViewDepth;

bool FrameModelCamera(const TModel* model, const TSceneArea& area, float rotX, float rotY) {
    TBoundingSphere sphere;
    if (model == nullptr || !model->Loaded || !ModelBoundingSphere(*model, sphere)) {
        CenterCamera();
        return true;
    }
    const TFraming framing = FramingOf(sphere, area, rotX, rotY);
    CamRotX = rotX;
    CamRotY = rotY;
    CamPos =
        Vector(float(framing.X), float(framing.Y),
               Min(MaxCameraDistance, Max(MinCameraDistance, float(framing.Z + framing.Distance))));
    return ShowsWhole(framing, ViewNearPlane, ViewFarPlane);
}

bool FitCameraToModel(const TModel* model, const TSceneArea& area, float rotX, float rotY) {
    ViewDepth = TViewDepthRange();
    TBoundingSphere sphere;
    if (model == nullptr || !model->Loaded || !ModelBoundingSphere(*model, sphere)) {
        CenterCamera();
        return model == nullptr || !model->Loaded;
    }
    TFraming framing = FramingOf(sphere, area, rotX, rotY);
    // A model of one point is framed as a sphere of a millionth of its
    // distance from the origin, or of one unit at the origin.
    if (!(framing.Radius > 0)) {
        const double from =
            std::sqrt(framing.X * framing.X + framing.Y * framing.Y + framing.Z * framing.Z);
        sphere.Radius = float(from > 0 ? from * 1e-6 : 1.0);
        framing = FramingOf(sphere, area, rotX, rotY);
    }
    CamRotX = rotX;
    CamRotY = rotY;
    CamPos = Vector(float(framing.X), float(framing.Y), float(framing.Z + framing.Distance));
    // The planes close round the sphere, a hundredth of its radius to spare
    // either side; the near one never at or behind the camera (the fitting
    // distance exceeds the radius: the field is narrower than 180 degrees).
    const double ahead = double(CamPos.Z) - framing.Z;
    const double spare = framing.Radius / 100;
    ViewDepth.Near = float(std::max(ahead - framing.Radius - spare, ahead * 1e-3));
    ViewDepth.Far = float(ahead + framing.Radius + spare);
    return std::isfinite(CamPos.X) && std::isfinite(CamPos.Y) && std::isfinite(CamPos.Z) &&
           std::isfinite(ViewDepth.Far) && ViewDepth.Near > 0 && ViewDepth.Far > ViewDepth.Near &&
           ShowsWhole(framing, ViewDepth.Near, ViewDepth.Far);
}

ViewFit ModelViewFit(const TModel& model, const TSceneArea& area) {
    TBoundingSphere sphere;
    if (!model.Loaded || !ModelBoundingSphere(model, sphere)) return ViewFit::Fits;
    const TFraming framing = FramingOf(sphere, area, 0, 0);
    // The sphere fills the field at its fitting distance; from five times
    // that, a fifth of it.
    if (framing.Distance * 5 < MinCameraDistance) return ViewFit::TooSmall;
    if (framing.Distance > MaxCameraDistance || 2 * framing.Radius > ViewFarPlane - ViewNearPlane)
        return ViewFit::TooLarge;
    const TVec3 saved = CamPos;
    const float savedX = CamRotX, savedY = CamRotY;
    const bool whole = FrameModelCamera(&model, area);
    CamPos = saved;
    CamRotX = savedX;
    CamRotY = savedY;
    return whole ? ViewFit::Fits : ViewFit::OutOfReach;
}

std::string ViewFitNotice(ViewFit fit) {
    switch (fit) {
    case ViewFit::Fits:
        return {};
    case ViewFit::TooSmall:
        return "Model is too small for the view: import it with a larger scale (--fit, --scale)";
    case ViewFit::TooLarge:
        return "Model is too large for the view: import it with a smaller scale (--fit, --scale)";
    case ViewFit::OutOfReach:
        return std::string(BeyondReachMessage) + ": import it centred (--center origin)";
    }
    return {};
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
    SetPerspective(90.0f, ViewDepth.Near, ViewDepth.Far);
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
        Model->Render(ViewSwitches.TintWithoutTexture && Model->Texture == 0);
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
