// Scene: one complete frame of the editor's 3D view: camera, ground grid,
// axes, the model under the view switches, and the frame's presentation.
//
// Owns the camera state and the view switches (the window's View menu and
// mouse navigation change them; the next frame reads them). Draws the global
// Model when there is one. Needs the context of InitGL current. Free of any
// window toolkit, so the editor and `ostrel render` draw the same picture.
#pragma once

#include "l_math.h"

#include <cstdint>
#include <string>
#include <vector>

// Camera state.
extern TVec3 CamPos;  // (0, 0, 100) after Center
extern float CamRotX; // degrees, kept within -90..90 by the mouse navigation
extern float CamRotY; // degrees
// Set while the window is starting up and after it is destroyed: frames are
// skipped meanwhile.
extern bool RenderBusy;

// The six view switches, initially on, off, on, on, on, on.
struct TViewSwitches {
    bool Textures = true;
    bool Wireframe = false;
    bool Lighting = true;
    bool CullFace = true;
    bool Grid = true;
    bool Axis = true;
    // Not one of the View menu's: a model without a texture is drawn with each mesh in a
    // tint of its own (MeshTint) over the lighting's shading rather than all in white, so
    // that its parts still tell apart (the thumbnails; off in the editor).
    bool TintWithoutTexture = false;
};
extern TViewSwitches ViewSwitches;

// Height in logical pixels of what lies over the bottom of the view in the
// window: the mesh list's panel (71) and the status bar (19).
inline constexpr int ViewCoveredHeight = 90;

// Where the frame is drawn, in the GL surface's (device) pixels. The view's
// projection covers the window's client area plus CoveredHeight beyond its
// top, so that its centre lies in the middle of the part the panel and
// status bar leave visible. SurfaceBottom is the client y (from the bottom)
// of the GL surface's lower edge: 0 when the surface covers the whole client
// area, CoveredHeight when it sits above the panel and status bar; the
// picture is the same either way. CoveredHeight is ViewCoveredHeight on a
// display of scale 1 and grows with the display's scale.
struct TSceneArea {
    int ClientWidth = 632;
    int ClientHeight = 434;
    int SurfaceBottom = 0;
    int CoveredHeight = ViewCoveredHeight;
};

// The area of a window whose client area is clientWidth x clientHeight
// logical pixels, with the view's surface viewHeight logical pixels high at
// the client area's top, on a display of devicePixelRatio device pixels per
// logical pixel (each length rounded to the nearest device pixel).
TSceneArea SceneAreaOf(int clientWidth, int clientHeight, int viewHeight, double devicePixelRatio);

// The view's depth range: the projection's near and far planes, in units
// from the camera.
inline constexpr float ViewNearPlane = 0.4f;
inline constexpr float ViewFarPlane = 1000.0f;

// The Center command's camera: position (0, 0, 100), no rotation.
void CenterCamera();

// Zoom limits of the camera distance (CamPos.Z).
inline constexpr float MinCameraDistance = 10.0f;
inline constexpr float MaxCameraDistance = 1000.0f;

// A sphere around every vertex of the model as its meshes are posed now
// (their Pos and Rot). False when the model has no vertex, or a posed vertex
// is not finite.
struct TBoundingSphere {
    TVec3 Centre;
    float Radius;
};
bool ModelBoundingSphere(const class TModel& model, TBoundingSphere& sphere);

// Points the camera at the model so that its bounding sphere fills the
// visible part of the view, with the camera turned by rotX and rotY degrees
// (the Frame Model command uses 0, 0): the sphere's centre, as the turned
// view sees it, lies straight ahead, at the distance at which the sphere fits
// the narrower of the visible field's height and width. The projection's 90
// degrees span the client height plus CoveredHeight, of which only the
// client height less CoveredHeight shows. CamPos.Z stays within the zoom
// limits: where that distance is out of them, the camera stops at the limit
// nearest to it. Without a model (or vertices) it does what Center does.
//
// True when the whole sphere shows: it fits the visible field and lies
// within the view's depth range. False when the model is beyond the view's
// reach (too far from the origin, or too large), framed as well as the
// limits allow; the window and `ostrel render` then say so.
bool FrameModelCamera(const class TModel* model, const TSceneArea& area, float rotX = 0.0f,
                      float rotY = 0.0f);

// What the window and the tool say when FrameModelCamera returns false.
inline constexpr const char* BeyondReachMessage = "Model is beyond the view's reach";

// The depth range the next frames' projection uses, in units from the
// camera: the view's own (ViewNearPlane, ViewFarPlane), which the editor
// keeps, unless FitCameraToModel fitted one to a model.
struct TViewDepthRange {
    float Near = ViewNearPlane;
    float Far = ViewFarPlane;
};
extern TViewDepthRange ViewDepth;

// The tool's pictures' framing (`ostrel thumbnail`, `render --frame-model`):
// as FrameModelCamera, but without the zoom limits, at the fitting distance
// whatever the model's size, and with ViewDepth closed round the bounding
// sphere, so that a model of any size fills the picture. ViewDepth is the
// view's own again first; without a model, it does what Center does. True
// when the sphere shows whole; false when no vertex is finite, or the
// numbers leave a float's range.
bool FitCameraToModel(const class TModel* model, const TSceneArea& area, float rotX = 0.0f,
                      float rotY = 0.0f);

// How the model, as posed now, suits the view's limits: Fits; TooSmall when
// its bounding sphere at the nearest zoom spans less than a fifth of the
// visible field; TooLarge when it cannot show whole within the farthest zoom
// and the far plane; OutOfReach when its size would fit but it lies too far
// from the origin. A model without vertices fits.
enum class ViewFit { Fits, TooSmall, TooLarge, OutOfReach };
ViewFit ModelViewFit(const class TModel& model, const TSceneArea& area);
// The status bar's words for fit, naming the scene import's option that
// helps; empty for Fits.
std::string ViewFitNotice(ViewFit fit);

// The colour of the selected meshes' highlight: their edges in front of
// what is drawn. Red, green and blue; no other part of a frame drawn from an
// untextured model has it.
inline constexpr uint8_t SelectionColour[3] = {255, 160, 0};

// The highlight of the meshes of model that are Selected and not Hidden:
// every face's edges under the mesh's pose in SelectionColour, two pixels
// wide, unlit and untextured, pulled towards the camera so that they win
// over the faces they lie on; faces the view culls show no edges, and edges
// behind other faces stay hidden. Leaves the polygon mode, depth function,
// lighting and line width as it found them; the texture is unbound. Nothing
// when the model is not Loaded or nothing is selected.
void DrawSelectionOverlay(const class TModel& model);

// Everything RenderScene does before it draws the model: clearing, the
// projection and camera, grid and axes, the texture, the view switches' GL
// state and the light. For drawing the same frame with the model drawn
// another way (the benchmark's immediate-mode reference).
void BeginSceneFrame(const TSceneArea& area);

// One frame into the surface's back buffer, not presented: BeginSceneFrame,
// then the model (its animation advanced by dt time units first; 50 make one
// frame) and the highlight of its selected meshes.
void DrawSceneFrame(const TSceneArea& area, int32_t dt = 0);

// Draws (DrawSceneFrame) and presents one frame (PresentFrame) unless
// RenderBusy is set. The editor passes a dt of 0 unless playback is on.
void RenderScene(const TSceneArea& area, int32_t dt = 0);

// The lower-left width x height pixels of the frame just drawn (the read
// buffer: the back buffer of a double-buffered surface), as packed RGB rows
// from the bottom up, as GL counts them.
std::vector<uint8_t> ReadFrameRGB(int width, int height);

// The ground grid: 21 grey lines each way in the plane y = 0, 10 units apart,
// from -100 to 100.
void DrawGrid();
