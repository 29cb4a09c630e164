// ostrel validate: faults a game would trip on, per file and per mesh.
#include "commands.h"

#include <cstdio>

int RunValidate(const std::vector<std::string>&) {
    std::fputs("ostrel validate: not available yet\n", stderr);
    return 2;
}
