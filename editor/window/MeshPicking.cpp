#include "MeshPicking.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

struct TRay3 {
    double X, Y, Z;
};

TRay3 Sub(TRay3 a, TRay3 b) {
    return {a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
TRay3 Cross(TRay3 a, TRay3 b) {
    return {a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}
double Dot(TRay3 a, TRay3 b) {
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}
TRay3 Of(TVec3 v) {
    return {v.X, v.Y, v.Z};
}

// From the camera's (eye) space to the world: the inverse of the frame's
// turn, CamRotX about X after CamRotY about Y.
TRay3 EyeToWorld(TRay3 v) {
    const double a = -double(CamRotX) * std::numbers::pi / 180.0;
    const double b = -double(CamRotY) * std::numbers::pi / 180.0;
    // Undo the turn about X first, then the one about Y.
    const TRay3 x{v.X, v.Y * std::cos(a) - v.Z * std::sin(a),
                  v.Y * std::sin(a) + v.Z * std::cos(a)};
    return {x.X * std::cos(b) + x.Z * std::sin(b), x.Y, -x.X * std::sin(b) + x.Z * std::cos(b)};
}

} // namespace

int32_t PickMesh(const TModel& model, const TSceneArea& area, double x, double y, bool cullFront) {
    if (!model.Loaded) return -1;
    const double width = area.ClientWidth;
    const double height = double(area.ClientHeight) + area.CoveredHeight;
    if (width <= 0 || height <= 0) return -1;
    // The point in the projection's unit square: the surface's top is the
    // client area's; the projection spans the client height plus the
    // covered height, from the client area's bottom.
    const double ndcX = 2.0 * x / width - 1.0;
    const double ndcY = 2.0 * (double(area.ClientHeight) - y) / height - 1.0;
    // 90 degrees: a unit step ahead spans one unit each way vertically.
    const TRay3 eyeDirection{ndcX * width / height, ndcY, -1.0};
    // The camera stands at CamPos before the turn: in the world, at the
    // turned-back CamPos. A step t along the direction is t units deep.
    const TRay3 origin = EyeToWorld(Of(CamPos));
    const TRay3 direction = EyeToWorld(eyeDirection);

    int32_t nearest = -1;
    double nearestDepth = std::numeric_limits<double>::infinity();
    std::vector<TRay3> posed;
    for (int32_t m = 0; m < model.MeshCount && m < int32_t(model.Meshes.size()); ++m) {
        const TMesh& mesh = model.Meshes[m];
        if (mesh.Hidden) continue;
        const TMatrix4 pose = PoseMatrix(mesh.Rot, mesh.Pos);
        posed.clear();
        for (const TVec3& v : mesh.Vertices)
            posed.push_back(Of(PlaceVertex<float>(pose, v)));
        for (const TFace& face : mesh.Faces) {
            if (face.A >= posed.size() || face.B >= posed.size() || face.C >= posed.size())
                continue;
            const TRay3 a = posed[face.A], b = posed[face.B], c = posed[face.C];
            const TRay3 ab = Sub(b, a), ac = Sub(c, a);
            // Counter-clockwise as the camera sees it: a front face.
            if (cullFront && Dot(Cross(ab, ac), Sub(origin, a)) > 0) continue;
            // The ray meets the triangle's plane inside its corners.
            const TRay3 p = Cross(direction, ac);
            const double det = Dot(ab, p);
            if (std::fabs(det) < 1e-12) continue;
            const TRay3 s = Sub(origin, a);
            const double u = Dot(s, p) / det;
            if (u < 0.0 || u > 1.0) continue;
            const TRay3 q = Cross(s, ab);
            const double v = Dot(direction, q) / det;
            if (v < 0.0 || u + v > 1.0) continue;
            const double depth = Dot(ac, q) / det;
            if (!(depth >= ViewNearPlane && depth <= ViewFarPlane)) continue;
            if (depth < nearestDepth) {
                nearestDepth = depth;
                nearest = m;
            }
        }
    }
    return nearest;
}
