// ModelAcmr: how well a mesh's face order uses the GPU's vertex cache, as the
// average cache miss ratio (ACMR): the vertices a GPU transforms for the drawn
// corner stream over the number of triangles (0.5 at best on a large regular
// grid, 3 at worst, about 1 for a well ordered closed mesh).
//
// The stream is the one the drawing buffers make (l_model.h, IndexCornerPairs):
// one vertex per distinct (vertex, texture coordinate) pair, the faces' corners
// in stored order. The cache is a FIFO of AcmrCacheSize entries: a corner whose
// vertex is not among the last AcmrCacheSize vertices transformed is a miss and
// is transformed again. This is the model of meshoptimizer's vertex cache
// analyzer without warps or primitive groups (the tests compare the two); it is
// here, in the light part of the tool, so that `ostrel info` reports it without
// loading that library.
//
// Pure functions of the mesh; nothing fails (an empty mesh has a ratio of 0).
#pragma once

#include "l_model.h"

#include <cstdint>
#include <vector>

// The FIFO's size: a conservative figure for the post-transform caches of the
// GPUs the game runs on.
inline constexpr uint32_t AcmrCacheSize = 16;

struct CacheMisses {
    int64_t Transformed = 0; // vertices transformed
    int64_t Triangles = 0;
    double Ratio() const { return Triangles == 0 ? 0.0 : double(Transformed) / double(Triangles); }
};

// The misses of an index stream over vertexCount vertices (every index below it).
CacheMisses CountCacheMisses(const std::vector<uint32_t>& indices, size_t vertexCount);
// The misses of the mesh's drawn corner stream.
CacheMisses MeshCacheMisses(const TMesh& mesh);
// The sum over the model's meshes (its Ratio is the model's ACMR, weighted by triangles).
CacheMisses ModelCacheMisses(const TModel& model);
