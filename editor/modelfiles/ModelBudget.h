// ModelBudget: the memory limit for one model's arrays, checked from the
// counts a file declares before anything is allocated for them.
#pragma once

#include <cstdint>
#include <string>

// Largest FrameCount whose AnimLength (FrameCount * 100 div 2) fits 32 bits.
inline constexpr int64_t MaxFrameCount = INT32_MAX / 50;

// Budget for all arrays of one model, in bytes.
inline constexpr uint64_t MaxModelBytes = uint64_t{2} << 30;

// The budget in force: MaxModelBytes unless lowered (the fuzzing harnesses
// lower it so that a few bytes declaring huge counts cost little to try).
extern uint64_t ModelBudgetBytes;

// "the 2 GiB limit", for messages.
std::string DescribeModelBudget();

// Running total of a model's array bytes against ModelBudgetBytes.
class ModelBudget {
  public:
    // Adds count * elementBytes; false (and no change) when that would pass
    // the budget. Never overflows.
    bool Add(uint64_t count, uint64_t elementBytes) {
        if (elementBytes != 0 && count > (limit_ - used_) / elementBytes) return false;
        used_ += count * elementBytes;
        return true;
    }

  private:
    uint64_t limit_ = ModelBudgetBytes;
    uint64_t used_ = 0;
};
