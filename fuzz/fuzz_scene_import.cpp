// Fuzz entry point: the scene import (the scene library's parsers and the
// mapping into a model). The first byte picks the format the bytes are
// offered as; the rest is the file. Whatever imports must be a model the
// binary format holds, and must survive its round trip unchanged. The
// import runs through the same confined file system as any scene, with no
// folder at all: every file the input names is refused, and one opened is a
// fault. (make fuzz also traces the process's opens: scripts/fuzz_opens.sh.)
#include "ModelBudget.h"
#include "SceneImport.h"
#include "scene_model_checks.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

// A smaller budget: the same checks, without filling arrays of gigabytes.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ModelBudgetBytes = uint64_t{64} << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* hint = scene_checks::HintOf(data[0]);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    TModel model;
    SceneImportResult result;
    std::optional<ModelFileError> error = ParseScene(model, bytes, hint, {}, result);
    if (!result.FilesRead.empty()) {
        std::fprintf(stderr, "opened %s\n", result.FilesRead.front().c_str());
        scene_checks::Fault("a file opened that is not its input");
    }
    scene_checks::CheckImport(model, result, error);
    return 0;
}
