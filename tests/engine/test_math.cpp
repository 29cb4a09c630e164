// Vector helpers and the quaternion-to-matrix conversion.
#include "l_math.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(Math, VectorBasics) {
    const TVec3 a = Vector(1, 2, 3), b = Vector(4, -5, 6);
    const TVec3 d = VectorSub(a, b);
    EXPECT_EQ(d.X, -3);
    EXPECT_EQ(d.Y, 7);
    EXPECT_EQ(d.Z, -3);
    const TVec3 s = VectorScale(a, 2);
    EXPECT_EQ(s.Z, 6);
    // x cross y is z; the order of the operands matters.
    const TVec3 z = VectorCross(Vector(1, 0, 0), Vector(0, 1, 0));
    EXPECT_EQ(z.X, 0);
    EXPECT_EQ(z.Y, 0);
    EXPECT_EQ(z.Z, 1);
    EXPECT_EQ(VectorCross(Vector(0, 1, 0), Vector(1, 0, 0)).Z, -1);
    EXPECT_EQ(VectorLength(Vector(3, 4, 0)), 5.0f);
    EXPECT_EQ(VectorLength(Vector(2, 3, 6)), 7.0f);
}

TEST(Math, VectorLengthDoesNotOverflowForLargeFloats) {
    // The squares exceed the float range; the sum is formed in extended precision.
    EXPECT_FLOAT_EQ(VectorLength(Vector(3e30f, 4e30f, 0)), 5e30f);
}

TEST(Math, NormalizeAndTriangleNormal) {
    const TVec3 n = VectorNormalize(Vector(0, 0, -8));
    EXPECT_EQ(n.Z, -1.0f);
    // Counter-clockwise triangle in the z = 0 plane seen from +z.
    const TVec3 t = TriangleNormal(Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0));
    EXPECT_FLOAT_EQ(t.Z, 1.0f);
    EXPECT_EQ(t.X, 0.0f);
    // No test for zero length: the result is not finite.
    const TVec3 zero = VectorNormalize(Vector(0, 0, 0));
    EXPECT_FALSE(std::isfinite(zero.X));
}

TEST(Math, MaxAndMinReturnTheSecondArgumentOnTies) {
    EXPECT_EQ(Max(3, 2), 3);
    EXPECT_EQ(Min(3, 2), 2);
    // 0 and -0 compare equal: the sign shows which argument came back.
    EXPECT_TRUE(std::signbit(Max(0.0f, -0.0f)));
    EXPECT_FALSE(std::signbit(Max(-0.0f, 0.0f)));
    EXPECT_TRUE(std::signbit(Min(0.0f, -0.0f)));
    EXPECT_FALSE(std::signbit(Min(-0.0f, 0.0f)));
}

static void ExpectMatrix(const TMatrix4& m, const float (&expected)[16]) {
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(m.M[i], expected[i]) << "element " << i;
}

TEST(Math, QuatToMatrixKnownRotations) {
    ExpectMatrix(QuatToMatrix(TQuat{0, 0, 0, 1}), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Half turn about Z.
    ExpectMatrix(QuatToMatrix(TQuat{0, 0, 1, 0}),
                 {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // Quarter turn about Z (column-major): x goes to y.
    const float h = std::sqrt(0.5f);
    const TMatrix4 q = QuatToMatrix(TQuat{0, 0, h, h});
    EXPECT_NEAR(q.M[0], 0, 1e-6);
    EXPECT_NEAR(q.M[1], 1, 1e-6);
    EXPECT_NEAR(q.M[4], -1, 1e-6);
    EXPECT_NEAR(q.M[5], 0, 1e-6);
    EXPECT_NEAR(q.M[10], 1, 1e-6);
}

TEST(Math, QuatToMatrixMatchesTheRotationFormula) {
    // A general unit quaternion against the textbook matrix in double.
    const double x = 0.1825742, y = 0.3651484, z = 0.5477226, w = 0.7302967;
    const TMatrix4 m = QuatToMatrix(TQuat{float(x), float(y), float(z), float(w)});
    const double expected[16] = {1 - 2 * (y * y + z * z),
                                 2 * (x * y + z * w),
                                 2 * (x * z - y * w),
                                 0,
                                 2 * (x * y - z * w),
                                 1 - 2 * (x * x + z * z),
                                 2 * (y * z + x * w),
                                 0,
                                 2 * (x * z + y * w),
                                 2 * (y * z - x * w),
                                 1 - 2 * (x * x + y * y),
                                 0,
                                 0,
                                 0,
                                 0,
                                 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.M[i], expected[i], 1e-6) << "element " << i;
}

// One placement for the view and for validation: the same order of sums,
// in float or in double rounded once.
TEST(Math, AVertexIsPlacedByItsPoseInFloatOrInDouble) {
    const TMatrix4 pose = PoseMatrix(TQuat{0, 0, 1, 0}, TVec3{10, 0, 0});
    const TVec3 f = PlaceVertex<float>(pose, {4, 2, 0.5f});
    const TVec3 d = PlaceVertex<double>(pose, {4, 2, 0.5f});
    EXPECT_EQ(f.X, 6.0f);
    EXPECT_EQ(f.Y, -2.0f);
    EXPECT_EQ(f.Z, 0.5f);
    EXPECT_EQ(d.X, f.X);
    // Where float sums lose the small term, double keeps it until the one
    // rounding: 1e8 + 1 - 1e8 is 0 in float and 1 in double.
    TMatrix4 sums{};
    sums.M[0] = 1;
    sums.M[4] = 1;
    sums.M[8] = 1;
    const TVec3 v{1e8f, 1, -1e8f};
    EXPECT_EQ(PlaceVertex<float>(sums, v).X, 0.0f);
    EXPECT_EQ(PlaceVertex<double>(sums, v).X, 1.0f);
}
