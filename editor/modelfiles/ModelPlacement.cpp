/*
 * Changes where a read model stands. PlaceModel checks the settings, measures the frame-0 box and
 * works out the combined scale before touching anything, then turns Z up to Y up, scales and
 * recentres, in that order. Frame0Box poses each mesh's vertices by its first frame, or by the
 * mesh's own pose when it has no frames, and both fitting and centring use it. Turning and scaling
 * change vertices and poses, while centring moves poses only.
 */
#include "ModelPlacement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

ModelFileError PlacementError(const std::string& file, const std::string& reason) {
    ModelFileError error;
    error.File = file;
    error.Reason = reason;
    return error;
}

// The pose a mesh is drawn with at frame 0.
TMeshFrame Frame0Of(const TMesh& mesh) {
    // A mesh without frames is drawn at its own Pos and Rot.
    return mesh.Frames.empty() ? TMeshFrame{mesh.Pos, mesh.Rot} : mesh.Frames[0];
}

bool Finite(TVec3 v) {
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

// Hamilton product a * b.
TQuat Multiply(TQuat a, TQuat b) {
    const double ax = a.X, ay = a.Y, az = a.Z, aw = a.W;
    const double bx = b.X, by = b.Y, bz = b.Z, bw = b.W;
    return TQuat{
        float(aw * bx + ax * bw + ay * bz - az * by), float(aw * by - ax * bz + ay * bw + az * bx),
        float(aw * bz + ax * by - ay * bx + az * bw), float(aw * bw - ax * bx - ay * by - az * bz)};
}

// Z up to Y up: (x, y, z) -> (x, z, -y), -90 degrees about X.
TVec3 TurnUp(TVec3 v) {
    // For example, (1, 2, 3) becomes (1, 3, -2): what pointed along +Z now points along +Y.
    return TVec3{v.X, v.Z, -v.Y};
}

// Every vertex and every frame's Pos of model through change; the poses of a
// mesh without frames too (its Pos), so that what is drawn now follows.
template <typename Change> void ChangePositions(TModel& model, Change change) {
    for (TMesh& mesh : model.Meshes) {
        for (TVec3& v : mesh.Vertices)
            v = change(v);
        for (TMeshFrame& frame : mesh.Frames)
            frame.Pos = change(frame.Pos);
        // mesh.Pos changes even when the mesh has frames.
        mesh.Pos = change(mesh.Pos);
    }
}

// Whether every vertex and pose of model stays finite after scaling by factor.
bool ScaleStaysFinite(const TModel& model, double factor) {
    // Multiplying in double and comparing with float's largest value catches products that would
    // become infinite once stored as float.
    constexpr double Largest = std::numeric_limits<float>::max();
    const auto fits = [&](TVec3 v) {
        return std::fabs(v.X * factor) <= Largest && std::fabs(v.Y * factor) <= Largest &&
               std::fabs(v.Z * factor) <= Largest;
    };
    for (const TMesh& mesh : model.Meshes) {
        if (!std::all_of(mesh.Vertices.begin(), mesh.Vertices.end(), fits)) return false;
        for (const TMeshFrame& frame : mesh.Frames)
            if (!fits(frame.Pos)) return false;
    }
    return true;
}

void Scale(TModel& model, double factor) {
    ChangePositions(model, [factor](TVec3 v) {
        return TVec3{float(v.X * factor), float(v.Y * factor), float(v.Z * factor)};
    });
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

bool Frame0Box(const TModel& model, TVec3& min, TVec3& max) {
    bool any = false;
    for (const TMesh& mesh : model.Meshes) {
        const TMeshFrame pose = Frame0Of(mesh);
        const TMatrix4 matrix = PoseMatrix(pose.Rot, pose.Pos);
        for (const TVec3& vertex : mesh.Vertices) {
            const TVec3 v = PlaceVertex<double>(matrix, vertex);
            // Vertices that pose to NaN or infinity are skipped; when none is finite, the function
            // returns false and leaves min and max untouched.
            if (!Finite(v)) continue;
            if (!any) {
                min = max = v;
                any = true;
                continue;
            }
            min = TVec3{std::min(min.X, v.X), std::min(min.Y, v.Y), std::min(min.Z, v.Z)};
            max = TVec3{std::max(max.X, v.X), std::max(max.Y, v.Y), std::max(max.Z, v.Z)};
        }
    }
    return any;
}

std::optional<ModelFileError> PlaceModel(TModel& model, const ModelPlacement& placement,
                                         const std::string& file) {
    if (placement.IsNone()) return std::nullopt;
    // Written as !(Scale > 0) so that a NaN scale is refused too; a FitSize of 0 means no fitting.
    if (!(placement.Scale > 0) || !std::isfinite(placement.Scale) || placement.FitSize < 0 ||
        !std::isfinite(placement.FitSize))
        return PlacementError(file, "the scale and the fitted size must be positive numbers");
    TVec3 min{}, max{};
    const bool needsBox = placement.FitSize > 0 || placement.Center != CenterRule::None;
    if (needsBox && !Frame0Box(model, min, max))
        return PlacementError(file, "has no vertex to measure for --fit or --center");
    // The factor of steps 2 and 3 together, found before anything changes, so
    // that a failure leaves the model as it was. Turning keeps the extents'
    // sizes (it swaps Y and Z).
    double factor = placement.Scale;
    if (placement.FitSize > 0) {
        const double extent =
            std::max({double(max.X) - min.X, double(max.Y) - min.Y, double(max.Z) - min.Z}) *
            placement.Scale;
        if (!(extent > 0))
            return PlacementError(file, "cannot be fitted to " + Number(placement.FitSize) +
                                            " units: all its vertices lie at one point");
        // For example, a largest side of 4 with Scale 2 and FitSize 1 gives an extent of 8 and a
        // factor of 2 / 8 = 0.25, so the largest side ends up 1 unit long.
        factor *= placement.FitSize / extent;
    }
    if (factor != 1 && !ScaleStaysFinite(model, factor))
        return PlacementError(file, "scaled by " + Number(factor) +
                                        " its coordinates would be too large for a model");

    if (placement.Up == UpAxis::Z) {
        const double half = std::sqrt(0.5);
        // turn is -90 degrees about X, matching TurnUp, and back is its inverse. Each rotation
        // becomes turn * Rot * back, so it acts on the turned vertices as it acted on the
        // originals.
        const TQuat turn{float(-half), 0, 0, float(half)};
        const TQuat back{float(half), 0, 0, float(half)};
        ChangePositions(model, TurnUp);
        for (TMesh& mesh : model.Meshes) {
            for (TMeshFrame& frame : mesh.Frames)
                frame.Rot = Multiply(Multiply(turn, frame.Rot), back);
            mesh.Rot = Multiply(Multiply(turn, mesh.Rot), back);
        }
    }
    if (factor != 1) Scale(model, factor);
    if (placement.Center != CenterRule::None) {
        // The box is measured again after turning and scaling, so centring uses the final
        // coordinates.
        Frame0Box(model, min, max);
        const double x = (double(min.X) + max.X) / 2, z = (double(min.Z) + max.Z) / 2;
        // Bottom puts the lowest point at Y 0, and Origin puts the box's middle there. For
        // example, Y from 2 to 6 shifts by 2 or by 4.
        const double y =
            placement.Center == CenterRule::Bottom ? double(min.Y) : (double(min.Y) + max.Y) / 2;
        // Only poses move; vertices keep their mesh-local coordinates.
        for (TMesh& mesh : model.Meshes) {
            const auto move = [&](TVec3& p) {
                p = TVec3{float(p.X - x), float(p.Y - y), float(p.Z - z)};
            };
            for (TMeshFrame& frame : mesh.Frames)
                move(frame.Pos);
            move(mesh.Pos);
        }
    }
    return std::nullopt;
}

// Lists only the settings that differ from no placement, in a fixed order; the text is empty when
// there are none.
std::string DescribePlacement(const ModelPlacement& placement) {
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (placement.Up == UpAxis::Z) add("up z");
    if (placement.Scale != 1) add("scale " + Number(placement.Scale));
    if (placement.FitSize > 0) add("fit " + Number(placement.FitSize));
    if (placement.Center == CenterRule::Origin) add("center origin");
    if (placement.Center == CenterRule::Bottom) add("center bottom");
    return text;
}
