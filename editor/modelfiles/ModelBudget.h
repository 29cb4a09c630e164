// ModelBudget: the memory limit for one model, checked from the counts a
// file declares before anything is allocated for them. The charge covers
// what a read model costs once it is shown, not only the arrays the readers
// fill: each vertex pays for its normal, each face for its three drawn
// corners (ModelCostOf* below).
#pragma once

#include "l_model.h"

#include <cstdint>
#include <string>

// Largest FrameCount whose AnimLength (FrameCount * 100 div 2) fits 32 bits.
inline constexpr int64_t MaxFrameCount = INT32_MAX / 50;

// What one element of a model costs, in bytes, when it is read and drawn.
// A vertex: its position and the normal the drawing computes.
inline constexpr uint64_t VertexCost = 2 * sizeof(TVec3);
// A face: its corners and texture corners, and the drawing's three corners at
// their peak (TMesh::BuildGpuBuffers): a TCornerVertex built and the copy the
// GL driver keeps of it, the index table's slots (up to four per corner, of
// two 32-bit words) and the indices with their 16-bit copy. The client-array
// drawing (TMesh::Corners) costs less.
inline constexpr uint64_t DrawnCornerCost = 2 * sizeof(TCornerVertex) + 4 * 8 + 2 * 4 + 2;
inline constexpr uint64_t FaceCost = 2 * sizeof(TFace) + 3 * DrawnCornerCost;
// A texture coordinate.
inline constexpr uint64_t TexCoordCost = sizeof(TTexCoord);
// A pose (one mesh at one frame: meshes x frames of them): its place in the
// model, and at the peak of the command that costs most per pose, the glTF
// export, the animation's key (the position, the unit rotation and the
// frame's time) and that key's base64 text in an embedded .gltf.
inline constexpr uint64_t PoseKeyBytes = sizeof(TMeshFrame) + sizeof(float);
inline constexpr uint64_t PoseCost = sizeof(TMeshFrame) + PoseKeyBytes + (PoseKeyBytes + 2) / 3 * 4;

// Budget for one model, in bytes (about 6.5 million faces).
inline constexpr uint64_t MaxModelBytes = uint64_t{2} << 30;

// The budget in force: MaxModelBytes unless changed (ostrel's --memory-limit
// sets it for every command that reads a model; the fuzzing harnesses lower
// it so that a few bytes declaring huge counts cost little to try).
// UINT64_MAX: no limit.
extern uint64_t ModelBudgetBytes;

// "the 2 GiB limit", for messages.
std::string DescribeModelBudget();

// bytes for a person: "512 KiB", "4.2 GiB" (one decimal below 10 of a unit).
std::string DescribeBytes(double bytes);

// Running total of a model's cost against ModelBudgetBytes.
class ModelBudget {
  public:
    // Adds count * elementBytes; false (and no change) when that would pass
    // the budget. Never overflows.
    bool Add(uint64_t count, uint64_t elementBytes) {
        if (elementBytes != 0 && count > (limit_ - used_) / elementBytes) {
            refused_ = double(used_) + double(count) * double(elementBytes);
            return false;
        }
        used_ += count * elementBytes;
        return true;
    }

    // Adds the poses of meshes meshes over frames frames (PoseCost each).
    bool AddPoses(uint64_t meshes, uint64_t frames) {
        if (frames != 0 && meshes > UINT64_MAX / frames) {
            refused_ = double(meshes) * double(frames) * double(PoseCost);
            return false;
        }
        return Add(meshes * frames, PoseCost);
    }

    // The end of a message after a refused Add: "larger than the 2 GiB
    // limit (4.2 GiB)", the model's cost with what was refused.
    std::string Overrun() const;

  private:
    uint64_t limit_ = ModelBudgetBytes;
    uint64_t used_ = 0;
    double refused_ = 0;
};
