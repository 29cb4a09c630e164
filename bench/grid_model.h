// grid_model: the drawing benchmarks' model, 16 meshes, each a wavy grid of 255 x 255 vertices
// (65 025 vertices, 129 032 triangles), 2 064 512 triangles in all, under poses of their own;
// and the same as files, for timing whole programs on it.
#pragma once

#include "l_model.h"

#include <cstdint>
#include <string>

inline constexpr int GridMeshCount = 16;
inline constexpr int GridSide = 255; // vertices per side

// One mesh: a 36 x 36 unit wavy grid around its origin, counter-clockwise from +Z in the
// file's order and therefore stored with the first two corners swapped, as an import stores
// it; one texture coordinate per vertex, the texture faces the faces. Its one frame poses it.
void BuildGridMesh(TMesh& mesh, int index);

// The 16 meshes, one frame, normals computed, Loaded; no texture.
void BuildGridModel(TModel& model);

// The model as a Wavefront OBJ: one object per mesh, six decimals, no frames. posed: each
// mesh's vertices placed by its first frame, so that the file shows what the model's first
// frame shows. Returns the bytes written; throws std::runtime_error when the file cannot be
// written.
uint64_t WriteObjFile(const std::string& path, const TModel& model, bool posed);
