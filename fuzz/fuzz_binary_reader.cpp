// Fuzz entry point: the binary model reader. What it accepts must encode back
// to the very same bytes, apart from name letters the writer lower-cases.
#include "BinaryModelReader.h"
#include "BinaryModelWriter.h"
#include "ModelBudget.h"
#include "SDK_Shared.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// A smaller budget: the same checks, without minutes spent filling arrays
// that a handful of bytes declared.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ModelBudgetBytes = uint64_t{64} << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TModel model;
    BinaryModelFacts facts;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (ParseBinaryModel(model, bytes, {}, &facts)) return 0;
    // The writer lower-cases names; a file with upper-case name letters comes
    // back with those letters lowered and is otherwise the same.
    for (TMesh& mesh : model.Meshes)
        mesh.Name = LowerCaseAscii(mesh.Name);
    TModel lowered;
    const std::vector<uint8_t> again = EncodeBinaryModel(model, facts.KeyByte);
    const std::vector<uint8_t> twice =
        EncodeBinaryModel(model, facts.KeyByte); // encoding is deterministic
    if (again != twice) std::abort();
    if (ParseBinaryModel(
            lowered, std::string_view(reinterpret_cast<const char*>(again.data()), again.size())) ||
        again.size() != size) {
        std::fprintf(stderr, "an accepted file does not encode back to a readable file\n");
        std::abort();
    }
    // Apart from the 8 name bytes of each mesh, the bytes are the same.
    size_t offset = 17;
    std::vector<uint8_t> expected(data, data + size);
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& mesh = model.Meshes[i];
        std::memcpy(expected.data() + offset, again.data() + offset, MeshNameLength);
        offset += 20 + 12 * size_t(mesh.VertexCount) + 12 * size_t(mesh.FaceCount) +
                  8 * size_t(mesh.TexCoordCount) + 28 * size_t(model.FrameCount);
    }
    if (expected != again) {
        std::fprintf(stderr, "an accepted file does not encode back to itself\n");
        std::abort();
    }
    return 0;
}
