/*
 * Checks that two models hold the same data bit for bit: ExpectSameModelBits compares the
 * model-wide counts, then each mesh's counts and name, then its arrays through SameBits. Failures
 * are GoogleTest failures, tagged with the mesh index by SCOPED_TRACE.
 */
#include "model_compare.h"

#include "l_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Compares raw bytes, not values, so -0.0 and 0.0 differ while two NaNs with the same bits match;
// empty vectors are equal without touching data().
template <class T> bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

} // namespace

void ExpectSameModelBits(const TModel& a, const TModel& b) {
    // ASSERT returns from this void function at once, so a mesh-count mismatch stops the
    // comparison.
    ASSERT_EQ(a.MeshCount, b.MeshCount);
    EXPECT_EQ(a.FrameCount, b.FrameCount);
    EXPECT_EQ(a.AnimLength, b.AnimLength);
    // Checked before the loop, so indexing b.Meshes[m] never goes past its end.
    ASSERT_EQ(a.Meshes.size(), b.Meshes.size());
    for (size_t m = 0; m < a.Meshes.size(); ++m) {
        SCOPED_TRACE("mesh " + std::to_string(m));
        const TMesh &x = a.Meshes[m], &y = b.Meshes[m];
        EXPECT_EQ(x.Name, y.Name);
        EXPECT_EQ(x.VertexCount, y.VertexCount);
        EXPECT_EQ(x.FaceCount, y.FaceCount);
        EXPECT_EQ(x.TexCoordCount, y.TexCoordCount);
        EXPECT_TRUE(SameBits(x.Vertices, y.Vertices));
        EXPECT_TRUE(SameBits(x.Faces, y.Faces));
        EXPECT_TRUE(SameBits(x.TexCoords, y.TexCoords));
        EXPECT_TRUE(SameBits(x.TexFaces, y.TexFaces));
        EXPECT_TRUE(SameBits(x.Frames, y.Frames));
    }
}
