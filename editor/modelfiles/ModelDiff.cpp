/*
 * Compares two models already read and builds a report in three passes: meshes of A are paired
 * with meshes of B of the same game name, leftover removed meshes are then paired with untaken B
 * meshes of equal counts and equal content as renames, and untaken B meshes are appended as added.
 * CompareMeshes measures one pair with CompareArrays for vertices and texture coordinates, an
 * exact index check for faces, and PoseMove for each common frame. Every distance passes through
 * Finite, so a NaN counts as an infinite change.
 */
#include "ModelDiff.h"

#include "MeshNames.h"
#include "ModelValidation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace {

constexpr double Infinite = std::numeric_limits<double>::infinity();

// Comparing raw bytes makes two NaNs with the same bits, or two equal infinities, differ by 0,
// where subtracting them would give a NaN.
template <typename T> bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// A distance as the header defines it: 0 for the same bits, infinite when
// not finite.
double Finite(double distance) {
    return std::isfinite(distance) ? distance : Infinite;
}

double Distance(TVec3 a, TVec3 b) {
    if (SameBits(a, b)) return 0;
    // Subtracting in double keeps large floats from overflowing; for example, the largest float
    // minus its negation is about 6.8e38, which double holds.
    const double x = double(a.X) - b.X, y = double(a.Y) - b.Y, z = double(a.Z) - b.Z;
    return Finite(std::sqrt(x * x + y * y + z * z));
}

double Distance(TTexCoord a, TTexCoord b) {
    if (SameBits(a, b)) return 0;
    const double u = double(a.U) - b.U, v = double(a.V) - b.V;
    return Finite(std::sqrt(u * u + v * v));
}

struct TPoint {
    double X, Y, Z;
};

// Applies the matrix to v as a point, with the translation in M[12..14], in double so that the two
// posings being compared lose no precision.
TPoint Posed(const TMatrix4& m, TVec3 v) {
    return {double(m.M[0]) * v.X + double(m.M[4]) * v.Y + double(m.M[8]) * v.Z + m.M[12],
            double(m.M[1]) * v.X + double(m.M[5]) * v.Y + double(m.M[9]) * v.Z + m.M[13],
            double(m.M[2]) * v.X + double(m.M[6]) * v.Y + double(m.M[10]) * v.Z + m.M[14]};
}

// The angle between two rotations, in degrees: 2 acos |a . b| of the
// normalised quaternions.
double RotationDegrees(TQuat a, TQuat b) {
    if (SameBits(a, b)) return 0;
    const double la =
        std::sqrt(double(a.X) * a.X + double(a.Y) * a.Y + double(a.Z) * a.Z + double(a.W) * a.W);
    const double lb =
        std::sqrt(double(b.X) * b.X + double(b.Y) * b.Y + double(b.Z) * b.Z + double(b.W) * b.W);
    const double dot =
        (double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z + double(a.W) * b.W) / (la * lb);
    // A zero-length quaternion makes la * lb zero, and the resulting NaN or infinite dot is
    // reported as an infinite angle.
    if (!std::isfinite(dot)) return Infinite;
    // fabs maps q and -q, which are the same rotation, to the same angle, and min keeps rounding
    // above 1 out of acos. For example, identity against 90 degrees about X gives a dot of 0.7071,
    // and 2 * 45 = 90 degrees.
    return 2 * std::acos(std::min(1.0, std::fabs(dot))) * 180 / std::acos(-1.0);
}

// How far the change from pose a to pose b carries the mesh's vertices.
double PoseMove(const TMesh& mesh, const TMeshFrame& a, const TMeshFrame& b) {
    if (SameBits(a, b)) return 0;
    // Without vertices there is nothing to rotate, so only the change of translation can show.
    if (mesh.Vertices.empty()) return Distance(a.Pos, b.Pos);
    const TMatrix4 ma = PoseMatrix(a.Rot, a.Pos), mb = PoseMatrix(b.Rot, b.Pos);
    double worst = 0;
    for (const TVec3& v : mesh.Vertices) {
        const TPoint p = Posed(ma, v), q = Posed(mb, v);
        const double x = p.X - q.X, y = p.Y - q.Y, z = p.Z - q.Z;
        const double d = Finite(std::sqrt(x * x + y * y + z * z));
        worst = std::max(worst, d);
        // Once one vertex is infinitely far the maximum cannot grow, so the remaining vertices are
        // skipped.
        if (worst == Infinite) break;
    }
    return worst;
}

template <typename T>
DistanceDiff CompareArrays(const std::vector<T>& a, const std::vector<T>& b, double tolerance) {
    DistanceDiff diff;
    // Arrays of different sizes leave Compared false and Index -1; two empty arrays are compared
    // but keep Index -1.
    if (a.size() != b.size()) return diff;
    diff.Compared = true;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = Distance(a[i], b[i]);
        if (d > tolerance) ++diff.Changed;
        // The Index < 0 test makes the first element the maximum even at distance 0. For example,
        // identical arrays give Index 0 and Max 0.
        if (d > diff.Max || diff.Index < 0) {
            diff.Max = d;
            diff.Index = static_cast<int32_t>(i);
        }
    }
    return diff;
}

bool SameFace(const TFace& a, const TFace& b) {
    return a.A == b.A && a.B == b.B && a.C == b.C;
}

MeshDiff CompareMeshes(const TMesh& a, int32_t indexA, const TMesh& b, int32_t indexB,
                       int32_t frames, double tolerance) {
    MeshDiff diff;
    diff.GameName = GameMeshName(a.Name);
    diff.IndexA = indexA;
    diff.IndexB = indexB;
    diff.NameA = a.Name;
    diff.NameB = b.Name;
    diff.VerticesA = a.VertexCount;
    diff.VerticesB = b.VertexCount;
    diff.FacesA = a.FaceCount;
    diff.FacesB = b.FaceCount;
    diff.TexCoordsA = a.TexCoordCount;
    diff.TexCoordsB = b.TexCoordCount;
    diff.Vertices = CompareArrays(a.Vertices, b.Vertices, tolerance);
    diff.TexCoords = CompareArrays(a.TexCoords, b.TexCoords, tolerance);
    // The guard i < a.TexFaces.size() lets faces beyond the texture faces be checked by their
    // vertex indices alone.
    if (a.Faces.size() == b.Faces.size() && a.TexFaces.size() == b.TexFaces.size()) {
        diff.FacesCompared = true;
        for (size_t i = 0; i < a.Faces.size(); ++i)
            if (!SameFace(a.Faces[i], b.Faces[i]) ||
                (i < a.TexFaces.size() && !SameFace(a.TexFaces[i], b.TexFaces[i])))
                ++diff.FacesChanged;
    }
    // Only frames within both models' shared frame count and both meshes' stored frames are
    // compared.
    const int32_t common =
        std::min<int32_t>(frames, static_cast<int32_t>(std::min(a.Frames.size(), b.Frames.size())));
    if (common > 0) {
        diff.Pose.Compared = true;
        for (int32_t f = 0; f < common; ++f) {
            const double move = PoseMove(a, a.Frames[f], b.Frames[f]);
            if (move > tolerance) ++diff.Pose.FramesChanged;
            if (move > diff.Pose.Move || diff.Pose.Frame < 0) {
                diff.Pose.Move = move;
                diff.Pose.Frame = f;
            }
        }
        // The loop ran at least once when common > 0, so Pose.Frame is a valid frame here.
        const TMeshFrame& fa = a.Frames[diff.Pose.Frame];
        const TMeshFrame& fb = b.Frames[diff.Pose.Frame];
        diff.Pose.PositionMove = Distance(fa.Pos, fb.Pos);
        diff.Pose.RotationDegrees = RotationDegrees(fa.Rot, fb.Rot);
    }
    // Distances within the tolerance still count as Same, but counts and face indices must match
    // exactly.
    const bool same = !diff.CountsChanged() && diff.Vertices.Changed == 0 &&
                      diff.TexCoords.Changed == 0 && diff.FacesChanged == 0 &&
                      diff.Pose.FramesChanged == 0;
    diff.Change = same ? MeshChange::Same : MeshChange::Changed;
    return diff;
}

// For a mesh found in one model only, just that side's index, name and counts are filled; the
// other side keeps -1 and zeros.
MeshDiff OneSided(const TMesh& mesh, int32_t index, bool inA) {
    MeshDiff diff;
    diff.Change = inA ? MeshChange::Removed : MeshChange::Added;
    diff.GameName = GameMeshName(mesh.Name);
    (inA ? diff.IndexA : diff.IndexB) = index;
    (inA ? diff.NameA : diff.NameB) = mesh.Name;
    (inA ? diff.VerticesA : diff.VerticesB) = mesh.VertexCount;
    (inA ? diff.FacesA : diff.FacesB) = mesh.FaceCount;
    (inA ? diff.TexCoordsA : diff.TexCoordsB) = mesh.TexCoordCount;
    return diff;
}

// Takes the lesser of the declared MeshCount and the meshes stored, so indexing Meshes up to it
// stays in range.
int32_t MeshesOf(const TModel& model) {
    return std::min<int32_t>(model.MeshCount, static_cast<int32_t>(model.Meshes.size()));
}

} // namespace

bool MeshDiff::CountsChanged() const {
    return VerticesA != VerticesB || FacesA != FacesB || TexCoordsA != TexCoordsB;
}

// A mesh-count difference needs no separate test, because any added or removed mesh already makes
// an entry other than Same.
bool ModelDiffReport::Equal() const {
    if (FramesA != FramesB || TextureChanged) return false;
    return std::all_of(Meshes.begin(), Meshes.end(),
                       [](const MeshDiff& m) { return m.Change == MeshChange::Same; });
}

const char* MeshChangeName(MeshChange change) {
    switch (change) {
    case MeshChange::Same:
        return "same";
    case MeshChange::Changed:
        return "changed";
    case MeshChange::Added:
        return "added";
    case MeshChange::Removed:
        return "removed";
    case MeshChange::Renamed:
        return "renamed";
    }
    return "";
}

ModelDiffReport DiffModels(const DiffInput& a, const DiffInput& b, const DiffOptions& options) {
    const TModel& ma = *a.Model;
    const TModel& mb = *b.Model;
    // A negative tolerance is treated as 0.
    const double tolerance = std::max(0.0, options.Tolerance);
    ModelDiffReport report;
    report.Tolerance = tolerance;
    report.FramesA = ma.FrameCount;
    report.FramesB = mb.FrameCount;
    report.MeshesA = MeshesOf(ma);
    report.MeshesB = MeshesOf(mb);
    report.TextureA = a.HasTexture;
    report.TextureB = b.HasTexture;
    report.TextureChanged =
        a.HasTexture != b.HasTexture || (a.HasTexture && a.TextureBytes != b.TextureBytes);
    const int32_t frames = std::min(ma.FrameCount, mb.FrameCount);

    // B's meshes by game name, in order; each taken by the next A mesh of that name.
    std::map<std::string, std::vector<int32_t>> byName;
    // Pushing B's indices from last to first leaves the lowest index at each list's back. For
    // example, B doors at 2 and 5 give {5, 2}, so the first A door takes 2 and the second takes 5.
    for (int32_t i = MeshesOf(mb) - 1; i >= 0; --i)
        byName[GameMeshName(mb.Meshes[i].Name)].push_back(i);
    std::vector<bool> takenB(report.MeshesB, false);
    for (int32_t i = 0; i < report.MeshesA; ++i) {
        // operator[] creates an empty list for a name B lacks, which reports that A mesh as
        // removed.
        std::vector<int32_t>& candidates = byName[GameMeshName(ma.Meshes[i].Name)];
        if (candidates.empty()) {
            report.Meshes.push_back(OneSided(ma.Meshes[i], i, true));
            continue;
        }
        const int32_t j = candidates.back();
        candidates.pop_back();
        takenB[j] = true;
        report.Meshes.push_back(CompareMeshes(ma.Meshes[i], i, mb.Meshes[j], j, frames, tolerance));
    }

    // A removed mesh whose content is that of an added one was renamed.
    for (MeshDiff& removed : report.Meshes) {
        if (removed.Change != MeshChange::Removed) continue;
        const TMesh& from = ma.Meshes[removed.IndexA];
        for (int32_t j = 0; j < report.MeshesB; ++j) {
            const TMesh& to = mb.Meshes[j];
            if (takenB[j] || from.VertexCount != to.VertexCount || from.FaceCount != to.FaceCount ||
                from.TexCoordCount != to.TexCoordCount)
                continue;
            MeshDiff pair = CompareMeshes(from, removed.IndexA, to, j, frames, tolerance);
            if (pair.Change != MeshChange::Same) continue;
            pair.Change = MeshChange::Renamed;
            removed = pair;
            takenB[j] = true;
            break;
        }
    }
    // B meshes still untaken are appended as added, in B's order.
    for (int32_t j = 0; j < report.MeshesB; ++j)
        if (!takenB[j]) report.Meshes.push_back(OneSided(mb.Meshes[j], j, false));
    return report;
}
