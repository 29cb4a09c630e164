/*
 * Turns the budget in force and byte counts into the text of refusal messages. DescribeModelBudget
 * names the limit, DescribeBytes scales a size to the largest binary unit that keeps it at 1 or
 * more, and ModelBudget::Overrun joins the two with the refused total.
 */
#include "ModelBudget.h"

#include <cstdio>
#include <iterator>

uint64_t ModelBudgetBytes = MaxModelBytes;

std::string DescribeModelBudget() {
    // No limit: only a count past 64 bits is refused.
    if (ModelBudgetBytes == UINT64_MAX) return "the 16 EiB that 64 bits count";
    const uint64_t mib = ModelBudgetBytes >> 20;
    // The limit is given in GiB only when it is a whole number of GiB, so 2048 MiB reads "2 GiB"
    // and 1536 MiB stays "1536 MiB".
    if (mib >= 1024 && mib % 1024 == 0) return "the " + std::to_string(mib / 1024) + " GiB limit";
    return "the " + std::to_string(mib) + " MiB limit";
}

std::string DescribeBytes(double bytes) {
    static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    size_t unit = 0;
    while (bytes >= 1024 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    char text[48];
    if (unit == 0 || bytes >= 10)
        std::snprintf(text, sizeof text, "%.0f %s", bytes, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    return text;
}

std::string ModelBudget::Overrun() const {
    return "larger than " + DescribeModelBudget() + " (" + DescribeBytes(refused_) + ")";
}
