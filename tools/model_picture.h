// model_picture: one frame of the editor's view of a model, drawn off-screen
// through the scene's own code, for `ostrel render` and `ostrel thumbnail`.
//
// DrawModelPicture makes a headless GL context of the picture's size, opens
// the model (either kind) with its texture, sets the camera and the view
// switches, frames the model when asked, draws one frame with RenderScene and
// reads it back; the context and the model are gone when it returns. It
// prints the warnings the editor's status bar gives (no texture, beyond the
// view's reach) to standard error as "warning: ...". Failure: it prints the
// message and the reason ("Can't initialize OpenGL context", "Can't import
// this model") to standard error and returns false; no file is written.
// Uses the scene's globals (camera, switches, Model): one call at a time, on
// one thread.
#pragma once

#include "Scene.h"

#include <QImage>

#include <string>

struct TModelPictureRequest {
    std::string Model; // path of a text or binary model
    // Whether a model without its texture gets the "No texture" warning (not
    // for a scene's conversion, whose import has said what became of its
    // texture).
    bool WarnNoTexture = true;
    int Width = 632, Height = 344; // the picture (the GL surface), in pixels
    TSceneArea Area;               // where the scene draws the frame on the surface
    float Rot[2] = {0, 0};         // camera turn X, Y in degrees
    float Cam[3] = {0, 0, 100};    // camera position, unless FrameModel
    TViewSwitches Switches;
    // Aim the camera so that the model at frame 0 fills the view, at any size:
    // FitCameraToModel, the projection's depth range fitted to it too.
    bool FrameModel = false;
    // Pixels the frame leaves at the cleared depth (nothing drawn there) become
    // fully transparent; the picture is then ARGB32 instead of RGB888.
    bool TransparentBackground = false;
    // Frames drawn; more than 1 prints on standard error the median and the
    // shortest frame time and the triangles drawn per second at the median
    // ("frames: 20, median 151.2 ms, minimum 149.8 ms, 13.6 M triangles/s").
    // The picture is the last frame.
    int Frames = 1;
};

// The picture, top row first, in picture; true on success (see above).
bool DrawModelPicture(const TModelPictureRequest& request, QImage& picture);

// Writes picture to path as a PNG file, atomically (AtomicFileWrite), or to
// standard output in place for "-": true on success, else prints "Can't save the picture" and the
// reason to standard error and leaves any file at path as it was.
bool SavePicturePng(const QImage& picture, const std::string& path);
// The same in the format given by name: PNG, or JPEG (quality 90, the
// picture over white where it is transparent, JPEG having no alpha).
bool SavePictureAs(const QImage& picture, const std::string& path, bool jpeg);
