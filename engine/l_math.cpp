/*
 * Vector lengths, normals and pose matrices for the model and the renderer, each summed in wider
 * precision (double or long double) and rounded to float once per result. TriangleNormal chains
 * VectorSub, VectorCross and VectorNormalize, and PoseMatrix writes a translation into
 * QuatToMatrix's rotation.
 */
#include "l_math.h"

#include <cmath>

float VectorLength(TVec3 v) {
    const long double x = v.X, y = v.Y, z = v.Z;
    return static_cast<float>(std::sqrt(x * x + y * y + z * z));
}

TVec3 VectorNormalize(TVec3 v) {
    // The reciprocal comes from the length already rounded to float, so each component is rounded
    // twice: once in VectorLength and once in VectorScale.
    const float inverse = static_cast<float>(1.0L / static_cast<long double>(VectorLength(v)));
    return VectorScale(v, inverse);
}

TVec3 VectorCross(TVec3 a, TVec3 b) {
    // Products of two floats are exact in double; only the difference rounds.
    const double ax = a.X, ay = a.Y, az = a.Z, bx = b.X, by = b.Y, bz = b.Z;
    return TVec3{static_cast<float>(ay * bz - az * by), static_cast<float>(az * bx - ax * bz),
                 static_cast<float>(ax * by - ay * bx)};
}

TVec3 TriangleNormal(TVec3 p1, TVec3 p2, TVec3 p3) {
    // The edges are p2 - p1 and p3 - p2: p1 (0,0,0), p2 (1,0,0), p3 (1,1,0) give (1,0,0) × (0,1,0)
    // = (0,0,1).
    return VectorNormalize(VectorCross(VectorSub(p2, p1), VectorSub(p3, p2)));
}

TMatrix4 QuatToMatrix(TQuat q) {
    // Doubled products, each rounded to float before it is combined.
    const float yy2 = 2.0f * q.Y * q.Y;
    const float zz2 = 2.0f * q.Z * q.Z;
    const float xx2 = 2.0f * q.X * q.X;
    const float xy2 = 2.0f * q.X * q.Y;
    const float zw2 = 2.0f * q.Z * q.W;
    const float xz2 = 2.0f * q.X * q.Z;
    const float yw2 = 2.0f * q.Y * q.W;
    const float yz2 = 2.0f * q.Y * q.Z;
    const float xw2 = 2.0f * q.X * q.W;

    using L = long double;
    TMatrix4 m{};
    // For the identity quaternion (0,0,0,1) every doubled product is 0, so the diagonal is 1 and
    // every other rotation element is 0.
    m.M[0] = static_cast<float>(1.0L - (L(yy2) + L(zz2)));
    m.M[1] = static_cast<float>(L(xy2) + L(zw2));
    m.M[2] = static_cast<float>(L(xz2) - L(yw2));
    m.M[3] = 0.0f;
    m.M[4] = static_cast<float>(L(xy2) - L(zw2));
    m.M[5] = static_cast<float>(1.0L - (L(zz2) + L(xx2)));
    m.M[6] = static_cast<float>(L(yz2) + L(xw2));
    m.M[7] = 0.0f;
    m.M[8] = static_cast<float>(L(xz2) + L(yw2));
    m.M[9] = static_cast<float>(L(yz2) - L(xw2));
    m.M[10] = static_cast<float>(1.0L - (L(yy2) + L(xx2)));
    m.M[11] = 0.0f;
    m.M[12] = 0.0f;
    m.M[13] = 0.0f;
    m.M[14] = 0.0f;
    m.M[15] = 1.0f;
    return m;
}

TMatrix4 PoseMatrix(TQuat rot, TVec3 pos) {
    TMatrix4 m = QuatToMatrix(rot);
    m.M[12] = pos.X;
    m.M[13] = pos.Y;
    m.M[14] = pos.Z;
    return m;
}
