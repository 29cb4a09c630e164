// ModelSimplify: fewer triangles for a mesh (levels of detail) and a face order
// the GPU draws faster, through meshoptimizer (0.18).
//
// Every mesh is worked on in its own space: only its geometry (Vertices, Faces,
// TexCoords, TexFaces and the counts) changes; its name, pose (Pos, Rot),
// frames, the model's frames and animations and its texture stay exactly as
// they were. The vertices the library sees are the ones the drawing buffers
// make: one per distinct (vertex, texture coordinate) pair of a face corner
// (IndexCornerPairs), each at its vertex's position.
//
// Simplification (meshopt_simplify): edges are collapsed while the deviation
// from the original surface stays within the error bound; the library's error
// is relative to the mesh's size (its largest bounding-box side, as
// meshopt_simplifyScale gives it), so 0.01 is 1 % of the mesh. Version 0.18
// has no attribute-aware simplifier, so texture coordinates are kept by the
// pairs: two pairs at one position (a texture seam, or a vertex stored twice)
// are the library's seam, collapsed only along the seam and both sides
// together, so a seam never opens and no corner takes another side's texture
// coordinate; every other collapse moves a corner onto a pair that already
// exists, texture coordinate and all. With LockBorder the vertices on open
// edges (an edge of one face only) stay where they are. The result is
// compacted (vertices and texture coordinates no face uses are dropped) and
// ordered as Optimize orders it; faces that end up with two corners on one
// vertex or with an exact zero area, and repeated faces, are dropped, so the
// result passes `ostrel validate` wherever the source did. The counts only
// fall, so the result stays within the format's limits. A mesh that keeps all
// its faces (the bound, its seams or its borders hold every vertex) is left
// exactly as it was.
//
// Optimization: the faces are reordered for the vertex cache
// (meshopt_optimizeVertexCache over the pairs), then the vertices and the
// texture coordinates are renumbered in the order the new faces first use them
// (meshopt_optimizeVertexFetchRemap, each array on its own), those no face uses
// kept after them in their old order. The faces stay the same set, each face
// keeps its corners in its stored order (the order is restored face by face
// from the source, so the front faces stay front whatever the library does
// with corners), and the counts are unchanged. A mesh whose new order would
// not lower its ACMR (ModelAcmr.h) keeps its faces' order.
//
// The game's format promises no face order; its loader may rely on nothing
// but the set of faces, and these functions keep nothing else.
//
// Threads: any number of calls at once, on different meshes. Nothing fails but
// by running out of memory (std::bad_alloc); a mesh whose arrays disagree
// (TexFaces not FaceCount long, an index out of range) is left as it is and
// reported Skipped with the reason.
#pragma once

#include "l_model.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SimplifyOptions {
    double Ratio = 0.5;        // the share of the triangles to keep, above 0 and at most 1
    double TargetError = 0.01; // the deviation allowed, relative to the mesh's size
    bool LockBorder = false;   // open edges stay where they are
};

// The geometry of one mesh, as simplification replaces it.
struct MeshGeometry {
    std::vector<TVec3> Vertices;
    std::vector<TFace> Faces;
    std::vector<TTexCoord> TexCoords;
    std::vector<TFace> TexFaces;
};

// What was done to one mesh.
struct MeshSimplifyReport {
    int MeshIndex = 0;
    int32_t FacesBefore = 0, FacesAfter = 0;
    int32_t TargetFaces = 0;   // FacesBefore times the ratio, rounded, at least 1
    double Error = 0;          // the deviation reached, relative to the mesh's size
    bool ReachedRatio = false; // FacesAfter within 10 % of TargetFaces (or below it)
    double AcmrBefore = 0, AcmrAfter = 0;
    std::string Skipped; // why the mesh was left as it is; "" when it was not
};

// The mesh's geometry, copied.
MeshGeometry GeometryOf(const TMesh& mesh);

// The simplified geometry of mesh (the mesh itself unchanged), and its report
// (MeshIndex 0). options.Ratio outside (0, 1] is taken as 1.
std::pair<MeshGeometry, MeshSimplifyReport> SimplifiedGeometry(const TMesh& mesh,
                                                               const SimplifyOptions& options);

// The mesh's geometry in an order for the vertex cache and vertex fetch, as
// above, and its report (FacesAfter == FacesBefore, Error 0).
std::pair<MeshGeometry, MeshSimplifyReport> OptimizedGeometry(const TMesh& mesh);

// The one way these results reach a model: puts each geometry into the mesh of
// its index (counts set, normals, drawn corners and GPU buffers dropped, to be
// built again by the next draw; a GPU buffer is given back when its context is
// current) and returns what those meshes held, in the same order, so that
// calling it again with the result undoes it. Indices out of range are ignored.
std::vector<std::pair<int, MeshGeometry>>
ReplaceMeshGeometry(TModel& model, std::vector<std::pair<int, MeshGeometry>> geometries);

// Simplifies the meshes of model in place: every mesh, or those whose entry in
// only is true when only is not null. One report per mesh worked on.
std::vector<MeshSimplifyReport> SimplifyModel(TModel& model, const SimplifyOptions& options,
                                              const std::vector<bool>* only = nullptr);
// Optimizes every mesh of model in place; one report per mesh.
std::vector<MeshSimplifyReport> OptimizeModel(TModel& model);
