// SceneVertexJoin: the vertices of a scene's meshes joined by the exact bits
// of what the import keeps of them: the position and the first texture
// coordinate set's (u, v). Two vertices are one when those five floats are
// the same bit patterns (so 0.0 and -0.0 stay two, and a NaN joins only its
// own pattern). It stands in for the scene library's general joining step,
// which compares every vertex component within a tolerance and costs most of
// a large import's time.
//
// In each mesh of the scene (aiScene, as the scene library or
// GltfSceneReader made it), a vertex's first occurrence keeps its place in
// order and the ones equal to it are dropped: every per-vertex array (normals,
// tangents, colours, every texture set, morph targets' arrays of the same
// length) is compacted alike, faces and bone weights are renumbered. A face
// corner past the mesh's vertices stays past them. A mesh without repeats is
// left untouched. The arrays keep their allocations (the scene's destructor
// frees them as before). Nothing fails; memory: 24 to 40 bytes a vertex
// while a mesh is joined (bad_alloc otherwise: meshes joined before it stay
// joined, the others untouched).
//
// With threads 2, two meshes are joined at a time, on the calling thread
// and one more (the calling one alone when no thread can be made): the
// result is the same as on one.
#pragma once

struct aiScene;

// Joins the vertices of every mesh of scene on up to threads threads (at
// most 2 are used); returns how many were dropped.
unsigned long long JoinSceneVertices(aiScene& scene, int threads = 1);
