// ModelPlacement: a scene's units, up axis and place, changed after the scene
// became a model (SceneImport.h applies it last): --scale, --fit, --up and
// --center of the commands, the editor's scene import dialog.
//
// A mesh's vertex v is drawn at Rot * v + Pos under each frame's pose; the
// placement changes the vertices and every frame's Pos and Rot so that every
// drawn vertex of every frame moves as one rigid whole, then scales, in this
// order:
//  1. Up: a source whose up axis is Z is turned so that its Z becomes the
//     game's Y (x, y, z) -> (x, z, -y): -90 degrees about X. The vertices
//     are turned, each frame's Pos turned and its Rot conjugated
//     (R * Rot * R^-1), so a pose without rotation stays without rotation.
//  2. Scale: the vertices and every frame's Pos times Scale.
//  3. Fit: the model's largest extent at frame 0 (the box of its posed
//     vertices after steps 1-2) becomes FitSize units, by the same scaling.
//  4. Center: the box at frame 0 (after steps 1-3) is centred on the origin
//     (Origin), or centred in X and Z with its lowest Y at 0 (Bottom): every
//     frame's Pos moves by the same offset.
// Hidden meshes count like any other. Frames other than 0 move with it, so an
// animation keeps its motion relative to the model.
//
// Fails (the model unchanged) when Fit or Center need the box and the model
// has no finite vertex at frame 0, when Fit meets a model without extent (all
// its vertices at one point), and when a coordinate would leave the finite
// range of a float. Errors name the file given.
#pragma once

#include "ModelFileError.h"
#include "l_model.h"

#include <optional>
#include <string>

enum class UpAxis { Y, Z };
enum class CenterRule { None, Origin, Bottom };

struct ModelPlacement {
    double Scale = 1;   // > 0
    double FitSize = 0; // > 0: fit the largest extent to it; 0: no fitting
    UpAxis Up = UpAxis::Y;
    CenterRule Center = CenterRule::None;

    // Whether it changes nothing (the default).
    bool IsNone() const {
        return Scale == 1 && FitSize == 0 && Up == UpAxis::Y && Center == CenterRule::None;
    }
};

// The box of model's vertices posed by frame 0 (each mesh's Frames[0], or
// its Pos and Rot when it has no frame); false when no vertex is finite.
bool Frame0Box(const TModel& model, TVec3& min, TVec3& max);

// Applies placement to model (see above); file names the model in errors.
std::optional<ModelFileError> PlaceModel(TModel& model, const ModelPlacement& placement,
                                         const std::string& file);

// The placement's words for a person, "" for none: "up z, scale 0.01, fit 50,
// center bottom".
std::string DescribePlacement(const ModelPlacement& placement);
