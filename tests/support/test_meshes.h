// test_meshes: models the simplification suites build in memory: a dense sphere with a
// texture seam, a mesh at the format's 65 535-vertex limit, a model of several frames, and
// the texture that shows a seam's fault.
//
// Faces are stored as the readers store them: the file's first two corners swapped, so
// that the file's counter-clockwise order (seen from outside) is the front.
#pragma once

#include "l_model.h"

#include <string>

// A sphere of radius about the origin, segments around and rings from pole to pole. One
// vertex per point (a pole is one vertex), one texture coordinate per grid point (u =
// segment / segments, v = ring / rings): the meridian at +Z is the seam, where the vertices
// of u = 0 and u = 1 are the same and their texture coordinates differ.
TMesh SphereMesh(const std::string& name, int segments, int rings, float radius);
// A wavy grid of columns x rows vertices, one texture coordinate per vertex.
TMesh GridMesh(const std::string& name, int columns, int rows, float size);
// Sets the counts from the arrays, frameCount frames (mesh i in frame f at (10 i, f, 0),
// turned by f * 10 degrees about Y), and makes the model Loaded.
void FinishModel(TModel& model, int frameCount);
// A texture continuous across the seam of SphereMesh: red and blue follow the cosine and
// sine of 2 pi u, green follows v. width x height pixels, written as a JPEG at path.
bool WriteSeamTexture(const std::string& path, int width, int height);
