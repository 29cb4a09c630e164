#include "ModelBudget.h"

uint64_t ModelBudgetBytes = MaxModelBytes;

std::string DescribeModelBudget() {
    const uint64_t mib = ModelBudgetBytes >> 20;
    if (mib >= 1024 && mib % 1024 == 0) return "the " + std::to_string(mib / 1024) + " GiB limit";
    return "the " + std::to_string(mib) + " MiB limit";
}
