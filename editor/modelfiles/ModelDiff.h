// ModelDiff: what changed between two models already read (text, binary or
// scene alike), for reviewing a re-export before it goes in.
//
// Meshes are matched by the name the game knows them by (GameMeshName: the
// stored 8 characters, lower-cased); when one model has several meshes of
// one game name, the k-th of A matches the k-th of B. A mesh of A left
// without a partner whose content equals (within the tolerance) that of a
// mesh of B left without one is reported as renamed; the rest are removed
// (A only) or added (B only). For each matched pair:
//  - counts: vertices, faces, texture coordinates; arrays of different
//    counts are not compared element by element;
//  - vertices (same count): the largest distance between vertex i of A and
//    vertex i of B, its vertex, and how many vertices moved farther than
//    the tolerance;
//  - faces (same count): how many faces have other corners (vertex or
//    texture coordinate indices); no tolerance applies to indices;
//  - texture coordinates (same count): the largest distance between
//    coordinate i of A and of B in (U, V), its index, and how many moved
//    farther than the tolerance;
//  - pose, over the frames both models have: in each frame, how far the
//    pose change alone carries the mesh, as the largest distance between a
//    vertex of A posed by A's frame and the same vertex posed by B's frame
//    (the pose's position alone for a mesh without vertices); the worst
//    frame, that distance, the change of position and the angle between
//    the two rotations (degrees) there, and how many frames moved farther
//    than the tolerance.
// The models' frame counts are compared, and their textures by content
// (their bytes), never by name or time.
//
// Units: distances in model units (texture coordinates in texture units),
// computed in double precision; two values with the same bits differ by 0,
// and a difference that is not finite (a NaN on either side) is infinite,
// so it always counts as a change. The tolerance is the largest distance
// still taken as equal (0: only bit-for-bit or numerically equal values).
//
// Nothing here fails, reads a file or keeps a pointer into its arguments:
// DiffModels reads both models and the texture bytes during the call only.
#pragma once

#include "l_model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A model and its texture as the comparison sees them.
struct DiffInput {
    const TModel* Model = nullptr; // required
    bool HasTexture = false;
    std::string_view TextureBytes; // when HasTexture; owned by the caller
};

struct DiffOptions {
    double Tolerance = 0; // at least 0
};

enum class MeshChange { Same, Changed, Added, Removed, Renamed };

// The largest of a set of distances, where it was, and how many exceed the
// tolerance. Index is -1 when nothing was compared (no elements, or counts
// that differ).
struct DistanceDiff {
    bool Compared = false; // false when the counts differ
    double Max = 0;
    int32_t Index = -1;
    int32_t Changed = 0; // elements farther apart than the tolerance
};

struct PoseDiff {
    bool Compared = false;      // false when either model has no frames
    int32_t Frame = -1;         // the worst frame; -1 when none compared
    double Move = 0;            // the pose change's largest effect there
    double PositionMove = 0;    // |Pos of A - Pos of B| in that frame
    double RotationDegrees = 0; // angle between the two rotations there
    int32_t FramesChanged = 0;  // frames whose Move exceeds the tolerance
};

struct MeshDiff {
    MeshChange Change = MeshChange::Same;
    std::string GameName;     // of A's mesh (B's for an added one)
    int32_t IndexA = -1;      // -1 for an added mesh
    int32_t IndexB = -1;      // -1 for a removed mesh
    std::string NameA, NameB; // the stored names, as the models hold them
    int32_t VerticesA = 0, VerticesB = 0;
    int32_t FacesA = 0, FacesB = 0;
    int32_t TexCoordsA = 0, TexCoordsB = 0;
    DistanceDiff Vertices;
    bool FacesCompared = false; // false when the face counts differ
    int32_t FacesChanged = 0;
    DistanceDiff TexCoords;
    PoseDiff Pose;

    bool CountsChanged() const;
};

struct ModelDiffReport {
    double Tolerance = 0;
    int32_t FramesA = 0, FramesB = 0;
    int32_t MeshesA = 0, MeshesB = 0;
    bool TextureA = false, TextureB = false;
    bool TextureChanged = false; // one has a texture and the other not, or other bytes
    // A's meshes in A's order (renamed ones where A had them), then the
    // added ones in B's order.
    std::vector<MeshDiff> Meshes;

    // True when nothing differs beyond the tolerance: same frame count, no
    // mesh other than Same, the texture unchanged.
    bool Equal() const;
};

ModelDiffReport DiffModels(const DiffInput& a, const DiffInput& b, const DiffOptions& options);

// "same", "changed", "added", "removed", "renamed".
const char* MeshChangeName(MeshChange change);
