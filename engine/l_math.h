// l_math: the small vector, quaternion and matrix toolkit shared by the model
// and the renderer.
//
// All components are 32-bit IEEE floats. Every function is pure: no state, no
// allocation, no failure reporting. Non-finite inputs give non-finite outputs
// (VectorNormalize of a zero vector yields NaN components); callers that need
// finite results check for themselves.
#pragma once

#include <cstdint>

struct TVec3 {
    float X, Y, Z;
};

// Rotation quaternion, W last.
struct TQuat {
    float X, Y, Z, W;
};

// 4x4 matrix in column-major order, as the fixed-function GL pipeline takes
// it: elements 12, 13 and 14 hold the translation.
struct TMatrix4 {
    float M[16];
};

static_assert(sizeof(TVec3) == 12);
static_assert(sizeof(TQuat) == 16);
static_assert(sizeof(TMatrix4) == 64);

inline TVec3 Vector(float x, float y, float z) {
    return TVec3{x, y, z};
}
inline TVec3 VectorSub(TVec3 a, TVec3 b) {
    return TVec3{a.X - b.X, a.Y - b.Y, a.Z - b.Z};
}
inline TVec3 VectorScale(TVec3 v, float s) {
    return TVec3{v.X * s, v.Y * s, v.Z * s};
}
// Square root of the sum of squares, summed in extended precision and rounded
// to float once at the end.
float VectorLength(TVec3 v);
// v scaled by 1 / VectorLength(v). No test for zero length.
TVec3 VectorNormalize(TVec3 v);
TVec3 VectorCross(TVec3 a, TVec3 b);
// Unit normal of the triangle: VectorNormalize(VectorCross(p2 - p1, p3 - p2)).
TVec3 TriangleNormal(TVec3 p1, TVec3 p2, TVec3 p3);

// Rotation matrix of q. Each doubled product (2y², 2xy, ...) is rounded to
// float before the products are combined. Translation elements are 0.
TMatrix4 QuatToMatrix(TQuat q);
// QuatToMatrix(rot) with pos as its translation: a mesh's pose as drawn.
TMatrix4 PoseMatrix(TQuat rot, TVec3 pos);
// Vertex v placed by a mesh's pose (a PoseMatrix): the rotation's columns
// times v, then the translation, summed in Real from left to right and
// rounded to float once at the end. Real = float is what the view draws
// (the selection's bounds, Frame Model); validation sums in double so that
// its bounds do not depend on the order of the sums.
template <typename Real> TVec3 PlaceVertex(const TMatrix4& pose, TVec3 v) {
    const auto axis = [&](int k) {
        return static_cast<float>(Real(pose.M[k]) * Real(v.X) + Real(pose.M[4 + k]) * Real(v.Y) +
                                  Real(pose.M[8 + k]) * Real(v.Z) + Real(pose.M[12 + k]));
    };
    return TVec3{axis(0), axis(1), axis(2)};
}

// a if a > b, else b (ties and NaN give the second argument).
inline float Max(float a, float b) {
    return a > b ? a : b;
}
// a if a < b, else b (ties and NaN give the second argument).
inline float Min(float a, float b) {
    return a < b ? a : b;
}
