// Fuzz entry point: the text model import. Whatever imports must survive the
// round trip through the binary format unchanged (names lower-cased).
#include "BinaryModelReader.h"
#include "BinaryModelWriter.h"
#include "ModelBudget.h"
#include "SDK_Shared.h"
#include "TextModelImport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

template <typename T> bool Same(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

[[noreturn]] void Mismatch(const char* what) {
    std::fprintf(stderr, "round trip changed %s\n", what);
    std::abort();
}

} // namespace

// A few bytes can declare millions of empty meshes, which the import rightly
// creates (missing text reads as zeros); their round trip would only repeat
// the same empty block, slowly under instrumentation.
constexpr int32_t MaxRoundTripMeshes = 100000;

// A smaller budget: the same checks, without minutes spent filling arrays
// that a handful of bytes declared.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ModelBudgetBytes = uint64_t{64} << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TModel model;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (ParseTextModel(model, text)) return 0;
    if (model.MeshCount > MaxRoundTripMeshes) return 0;

    const std::vector<uint8_t> bytes = EncodeBinaryModel(model, 10);
    if (bytes.size() != BinaryModelSize(model)) Mismatch("the file size");
    TModel back;
    if (std::optional<ModelFileError> error = ParseBinaryModel(
            back, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
        std::fprintf(stderr, "%s\n", error->Describe().c_str());
        Mismatch("readability");
    }
    if (back.MeshCount != model.MeshCount || back.FrameCount != model.FrameCount)
        Mismatch("the counts");
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh &a = model.Meshes[i], &b = back.Meshes[i];
        if (LowerCaseAscii(a.Name) != b.Name) Mismatch("a name");
        if (!Same(a.Vertices, b.Vertices) || !Same(a.Faces, b.Faces) ||
            !Same(a.TexCoords, b.TexCoords) || !Same(a.TexFaces, b.TexFaces) ||
            !Same(a.Frames, b.Frames))
            Mismatch("a mesh's arrays");
    }
    return 0;
}
