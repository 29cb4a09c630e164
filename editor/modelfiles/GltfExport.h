// GltfExport: a model as glTF 2.0, for every viewer, engine and web page.
//
// What is written (docs/gltf-export.md says it field by field):
//  - one node per mesh, named by its name without the blank padding (bytes
//    read as Latin-1, as the editor's mesh list shows them), with the
//    8-character game name, lower-cased as saved, in extras.gameName;
//  - one primitive per mesh with faces: POSITION, NORMAL (the model's vertex
//    normals) and TEXCOORD_0, one glTF vertex per distinct (vertex, texture
//    coordinate) pair of a face corner in order of first use, and indices
//    (UNSIGNED_SHORT when the vertices number at most 65 535, else
//    UNSIGNED_INT); faces keep their order;
//  - the faces the editor shows (it culls the others) are glTF front faces:
//    each face's corners go out as A, C, B; the normals point to the side
//    the editor shows; a vertex whose normal is zero (no face with an area
//    reaches it, or its faces cancel) gets its first face's direction, or
//    (0, 0, 1) when that face has no area either;
//  - texture coordinates in glTF's convention, whose V runs down the image:
//    (U, 1 - V);
//  - the texture, when given: the JPEG file's bytes unchanged (image/jpeg)
//    as the base colour texture, sampled as the editor samples it (linear,
//    mipmapped, repeating); without one a plain white material. Both are
//    non-metallic and fully rough, as the editor's lighting is diffuse;
//  - each node's translation and rotation at frame 0; a model of more than
//    one frame gets one animation, "frames", with a translation and a
//    rotation channel per node, STEP interpolation, frame k at k / 20 s,
//    and one key more at N / 20 s (N frames) that repeats the last frame:
//    the clip lasts N / 20 s and each frame holds 50 ms, also when a
//    player loops it.
//    Rotations are written as unit quaternions (glTF allows no other): a
//    non-unit one is normalised, a zero one becomes no rotation;
//  - asset.generator names the program and its version.
//
//  - a model without meshes: one scene without nodes (named "empty model").
//
// The output is a function of the model and the texture's bytes: the same
// input gives the same bytes. The files of an export are one write set
// (AtomicFileWrite.h): every one of them is checked before any is written,
// and they are renamed into place only when all are complete, so a failure
// leaves every file as it was. The side files (.bin, .jpg) are never
// written through a link. Memory: the mesh
// data goes out from one buffer the size of the binary part of the output,
// built a mesh at a time, and is written without a further copy.
//
// Refused, with the mesh and value named: a vertex or texture coordinate
// that is not finite, a pose value that is not finite.
#pragma once

#include "ModelFileError.h"

#include <optional>
#include <string>
#include <vector>

class TModel;

enum class GltfLayout {
    Binary,   // .glb: JSON and binary data in one file
    Separate, // .gltf: the JSON, with NAME.bin and NAME.jpg beside it
    Embedded, // .gltf: the JSON alone, data and texture as data: URIs
};

// Writes model to path in the given layout. texturePath is the JPEG file to
// use as the texture (empty: none). For Separate, the binary data goes to the
// path with its extension replaced by ".bin" and the texture is copied to
// ".jpg" (unless that is the texture file itself). A Separate output that
// takes no side files (TakesSideFiles: a pipe, a device, standard output) is
// written as Embedded.
// notes (when given) receives one line per value changed to fit glTF
// (normalised rotations, replaced normals).
std::optional<ModelFileError> ExportGltfFile(const TModel& model, const std::string& texturePath,
                                             const std::string& path, GltfLayout layout,
                                             std::vector<std::string>* notes = nullptr);

// The files a Separate export of path writes beside it: the ".bin" and ".jpg".
std::string GltfBinaryPath(const std::string& path);
std::string GltfTexturePath(const std::string& path);
