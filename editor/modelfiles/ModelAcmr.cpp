#include "ModelAcmr.h"

CacheMisses CountCacheMisses(const std::vector<uint32_t>& indices, size_t vertexCount) {
    // When each vertex entered the cache, counted in vertices transformed; a vertex is
    // cached while fewer than AcmrCacheSize others have entered after it.
    std::vector<uint32_t> enteredAt(vertexCount, 0);
    uint32_t clock = AcmrCacheSize + 1;
    CacheMisses misses;
    for (const uint32_t index : indices) {
        if (clock - enteredAt[index] > AcmrCacheSize) {
            enteredAt[index] = clock++;
            ++misses.Transformed;
        }
    }
    misses.Triangles = static_cast<int64_t>(indices.size() / 3);
    return misses;
}

CacheMisses MeshCacheMisses(const TMesh& mesh) {
    if (mesh.Faces.empty() || mesh.TexFaces.size() != mesh.Faces.size()) return {};
    std::vector<uint32_t> pairs, indices;
    IndexCornerPairs(mesh, false, pairs, indices);
    return CountCacheMisses(indices, pairs.size());
}

CacheMisses ModelCacheMisses(const TModel& model) {
    CacheMisses sum;
    for (const TMesh& mesh : model.Meshes) {
        const CacheMisses one = MeshCacheMisses(mesh);
        sum.Transformed += one.Transformed;
        sum.Triangles += one.Triangles;
    }
    return sum;
}
