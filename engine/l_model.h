// l_model: the in-memory model (TModel), its meshes (TMesh) and their records.
//
// A model owns its meshes; each mesh owns its arrays. The model holds one
// reference on its texture in the texture cache (l_gl) and gives it back in
// Clear. Nothing here reports failures: the operations cannot fail except by
// running out of memory (std::bad_alloc).
//
// Array sizes and counts agree after every import or read: Vertices hold
// VertexCount entries (Normals too once the mesh was drawn, or ComputeNormals
// ran; the readers leave them empty), Faces and TexFaces FaceCount, TexCoords
// TexCoordCount, Frames the model's FrameCount.
#pragma once

#include "l_math.h"

#include <cstdint>
#include <string>
#include <vector>

// Three corner indices; a mesh addresses at most 65 536 vertices.
struct TFace {
    uint16_t A, B, C;
};

struct TTexCoord {
    float U, V;
};

// One mesh's pose in one frame; laid out exactly like this in the binary file.
struct TMeshFrame {
    TVec3 Pos;
    TQuat Rot;
};

// A frame range of the game's format. The first 20 bytes are never
// interpreted here; the editor never creates one but saves what it holds.
struct TModelAnim {
    uint8_t Reserved[20];
    int32_t StartFrame;
    int32_t EndFrame;
};

static_assert(sizeof(TFace) == 6);
static_assert(sizeof(TTexCoord) == 8);
static_assert(sizeof(TMeshFrame) == 28);
static_assert(sizeof(TModelAnim) == 28);

// One corner of a drawn triangle, as the vertex arrays take it.
struct TCornerVertex {
    TVec3 Normal;
    TTexCoord TexCoord;
    TVec3 Position;
};
static_assert(sizeof(TCornerVertex) == 32);

// Number of characters of a mesh name after an import.
inline constexpr int MeshNameLength = 8;

struct TMesh {
    std::string Name; // at most 8 one-byte characters; exactly 8 after an import
    int32_t VertexCount = 0;
    int32_t FaceCount = 0;
    int32_t TexCoordCount = 0;
    TVec3 Pos{}; // current pose, copied from a frame by UpdateAnimation
    TQuat Rot{};
    std::vector<TVec3> Vertices;
    std::vector<TFace> Faces; // corners index Vertices and Normals
    std::vector<TTexCoord> TexCoords;
    std::vector<TFace> TexFaces;    // face i's corners index TexCoords
    std::vector<TVec3> Normals;     // computed, never stored in a file
    std::vector<TMeshFrame> Frames; // one per model frame
    // The drawn corner stream: for each face, corners A, B, C with the normal
    // of their vertex, the texture coordinate of their texture-face corner and
    // the vertex. Built by Render when missing and the context has no buffer
    // objects; emptied by Clear.
    std::vector<TCornerVertex> Corners;
    // The mesh in buffers the GPU keeps, built by Render on its first draw in
    // a context with buffer objects: one TCornerVertex per distinct (vertex,
    // texture coordinate) pair of a face corner (per vertex, up to the last
    // one a face uses, when the texture faces are the faces), and the faces'
    // corners as indices into them (16-bit when they fit). The names belong to the
    // context InitGL made as generation Context (l_gl.h); Clear gives them
    // back when that context is still the current one.
    struct TGpuBuffers {
        uint32_t Vertices = 0, Indices = 0;
        int32_t IndexCount = 0;
        bool WideIndices = false;
        uint64_t Context = 0; // 0: none built
    } Gpu;

    // How the editor shows the mesh; false after every read. A hidden mesh
    // is not drawn (it still counts, in PolyCount and in every file); a
    // selected one is drawn highlighted by the scene.
    bool Hidden = false;
    bool Selected = false;

    // Counts to 0 and every array emptied, GPU buffers given back; Name, Pos,
    // Rot, Hidden and Selected stay.
    void Clear();

    // Fills Corners from Faces, TexFaces, Normals, TexCoords and Vertices.
    void BuildCorners();
    // Builds Gpu from the same arrays (normals computed first when missing);
    // needs a current context with buffer objects. A mesh whose texture faces
    // are its faces draws its own vertices (up to the last one a face uses)
    // with its faces as indices; any other, its corner pairs
    // (IndexCornerPairs).
    void BuildGpuBuffers();
    // Gives Gpu's names back if they belong to the current context, and
    // forgets them either way.
    void ReleaseGpuBuffers();

    // Smoothed vertex normals: each face's unit normal (from its stored corner
    // order) is subtracted from its three corners, then every sum is
    // normalised. A face whose normal is not finite (zero area) adds nothing;
    // a vertex left without a finite direction gets (0, 0, 0).
    // Expects every face index below VertexCount.
    void ComputeNormals();
};

// The distinct (vertex, texture coordinate) pairs of a mesh's face corners,
// in order of first use, as vertex << 16 | texture coordinate; and for each
// corner of each face (A, B, C, or A, C, B when reversed) the index of its
// pair. firstFace (when given) receives the face that first used each pair.
void IndexCornerPairs(const TMesh& mesh, bool reversed, std::vector<uint32_t>& pairs,
                      std::vector<uint32_t>& indices, std::vector<uint32_t>* firstFace = nullptr);

// Whether Render draws from buffers the GPU keeps where the context has them
// (the default), or always from client vertex arrays, as it does in contexts
// without buffer objects. For comparing the two.
extern bool UseGpuBuffers;

// The normals ComputeNormals gives a mesh of these vertices and faces, into
// `normals` (resized to vertices.size()), for a caller that must not change
// the mesh.
void ComputeVertexNormals(const std::vector<TVec3>& vertices, const std::vector<TFace>& faces,
                          std::vector<TVec3>& normals);

// Animation time units per frame.
inline constexpr int32_t AnimUnitsPerFrame = 50;
// The frame shown at animation time animTime (time * 2 div 100).
constexpr int32_t AnimFrameAt(int32_t animTime) {
    return animTime / AnimUnitsPerFrame;
}
// The animation length of a model of frameCount frames (FrameCount * 100
// div 2); within 32 bits for every frame count the readers accept.
constexpr int32_t AnimLengthOf(int32_t frameCount) {
    return static_cast<int32_t>(int64_t{frameCount} * AnimUnitsPerFrame);
}

class TModel {
  public:
    bool Loaded = false;
    uint32_t Texture = 0;   // GL texture name held through the texture cache
    int32_t AnimLength = 0; // FrameCount * 100 div 2
    int32_t AnimTime = 0;
    int32_t MeshCount = 0;
    int32_t FrameCount = 0;
    int32_t AnimIndex = -1; // -1 selects the whole frame range
    std::vector<TMesh> Meshes;
    std::vector<TModelAnim> Anims;

    TModel() = default;
    // Clear, which gives back the texture reference.
    ~TModel();
    TModel(const TModel&) = delete;
    TModel& operator=(const TModel&) = delete;

    // Empties the model and gives back its texture reference (Texture becomes
    // 0). The animation entries (Anims) go too, so a model read from a file
    // holds exactly that file's entries; FrameCount, AnimLength, AnimTime
    // and AnimIndex stay.
    void Clear();

    // Advances the animation time by dt units (wrapping within AnimLength)
    // and copies the frame it falls in into every mesh's Pos and Rot. Does
    // nothing unless Loaded and FrameCount > 0.
    void UpdateAnimation(int32_t dt);

    // Sum of FaceCount over the meshes.
    int32_t PolyCount() const;

    // Draws every mesh that is not Hidden under its pose (rotated about its
    // own origin by Rot, then moved by Pos) as independent triangles in
    // white, one draw per mesh: from the mesh's GPU buffers (built on the
    // first draw after the model changed) when the context has buffer
    // objects (GL 1.5) and UseGpuBuffers is set, else from client vertex
    // arrays. The faces keep their order either way, so the picture is the
    // same. Nothing when not Loaded. Changes the current colour; leaves the
    // modelview matrix, the client array state and the buffer bindings as it
    // found them. Needs a current GL context. tintMeshes: each mesh in MeshTint of its
    // index instead of white.
    void Render(bool tintMeshes = false);
};

// The colour a mesh of the given index is drawn in when meshes are told apart by tint:
// hues a golden angle apart, light and moderately saturated, so that the lighting's
// shading still shows on them; rgb from 0 to 1.
void MeshTint(int32_t index, float rgb[3]);

// The program's one model and its saved state, shared by the import, the
// writer and the window. Model is created by whoever runs the program (the
// window or the command-line tool); ModelSaved starts true.
extern TModel* Model;
extern bool ModelSaved;
