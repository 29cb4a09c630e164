// ModelBudget: the memory limit for one model's arrays, checked from the
// counts a file declares before anything is allocated for them.
#pragma once

#include <cstdint>

// Budget for all arrays of one model, in bytes.
inline constexpr uint64_t MaxModelBytes = uint64_t{2} << 30;

// Running total of a model's array bytes against MaxModelBytes.
class ModelBudget {
  public:
    // Adds count * elementBytes; false (and no change) when that would pass
    // the budget. Never overflows.
    bool Add(uint64_t count, uint64_t elementBytes) {
        if (elementBytes != 0 && count > (MaxModelBytes - used_) / elementBytes) return false;
        used_ += count * elementBytes;
        return true;
    }

  private:
    uint64_t used_ = 0;
};
