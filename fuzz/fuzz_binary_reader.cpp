// Fuzz entry point: the binary model reader. What it accepts must encode back
// to the very same bytes.
#include "BinaryModelReader.h"
#include "BinaryModelWriter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TModel model;
    BinaryModelFacts facts;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (ParseBinaryModel(model, bytes, {}, &facts)) return 0;
    const std::vector<uint8_t> again = EncodeBinaryModel(model, facts.KeyByte);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0) {
        std::fprintf(stderr, "an accepted file does not encode back to itself\n");
        std::abort();
    }
    return 0;
}
