// MeshPicking: which mesh of the model a point of the 3D view shows, for a
// click in the view. The ray from the camera through the point (the
// projection and camera the scene frame draws with: Scene's camera state,
// 90 degrees over the client height and the covered height below it) is
// met with every face of every mesh that is not hidden, posed as the model
// shows it now (its meshes' Pos and Rot); the nearest face within the view's
// depth range names the mesh. Faces the view culls (with Cull Face on, the
// front faces) are passed through, as the picture shows what lies behind
// them.
//
// Plain functions over the model and the camera; no widgets, no GL.
#pragma once

#include "Scene.h"
#include "l_model.h"

#include <cstdint>

// The mesh seen at (x, y), in the view surface's device pixels from its
// top-left corner, for a frame drawn in area; -1 when the ray meets no face
// (empty space, or nothing loaded). cullFront: front faces are not seen.
int32_t PickMesh(const TModel& model, const TSceneArea& area, double x, double y, bool cullFront);
