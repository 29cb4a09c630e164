#include "hostile_scenes.h"

#include <cstring>
#include <vector>

std::string Base64Of(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

namespace {

std::string FloatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Positions of the triangle, key times (0 and last), two translations.
std::string DataUri(float last) {
    return "data:application/octet-stream;base64," +
           Base64Of(FloatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, last, 0, 0, 0, 5, 0, 0}));
}

// The scene around nodes (a JSON array's elements) whose roots are roots.
std::string Scene(const std::string& roots, const std::string& nodes, const std::string& bufferUri,
                  const std::string& imageUri, const std::string& animation = "") {
    std::string text = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[)" + roots +
                       R"(]}],"nodes":[)" + nodes + R"(],
"meshes":[{"primitives":[{"attributes":{"POSITION":0})" +
                       (imageUri.empty() ? "" : R"(,"material":0)") + R"(}]}],)";
    if (!imageUri.empty())
        text += R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],
"textures":[{"source":0}],"images":[{"uri":")" +
                imageUri + R"("}],)";
    text += R"("buffers":[{"byteLength":)" +
            std::string(bufferUri.rfind("data:", 0) == 0 ? "68" : "36") + R"(,"uri":")" +
            bufferUri + R"("}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},
{"buffer":0,"byteOffset":36,"byteLength":8},{"buffer":0,"byteOffset":44,"byteLength":24}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
{"bufferView":1,"componentType":5126,"count":2,"type":"SCALAR"},
{"bufferView":2,"componentType":5126,"count":2,"type":"VEC3"}])" +
            animation + "}";
    return text;
}

} // namespace

std::string GltfTriangleFrom(const std::string& bufferUri, const std::string& imageUri) {
    return Scene("0", R"({"mesh":0})", bufferUri, imageUri);
}

std::string GltfTriangle(const std::string& imageUri) {
    return GltfTriangleFrom(DataUri(0), imageUri);
}

std::string GltfDoubledChildren(int count) {
    std::string nodes;
    for (int k = 0; k < count; ++k) {
        const std::string next = std::to_string(k + 1);
        nodes += (k ? "," : "") + (k + 1 < count ? R"({"children":[)" + next + "," + next + "]}"
                                                 : std::string(R"({"mesh":0})"));
    }
    return Scene("0", nodes, DataUri(0), "");
}

std::string GltfNodeChain(int count) {
    std::string nodes;
    for (int k = 0; k < count; ++k)
        nodes += (k ? "," : "") + (k + 1 < count ? R"({"children":[)" + std::to_string(k + 1) + "]}"
                                                 : std::string(R"({"mesh":0})"));
    return Scene("0", nodes, DataUri(0), "");
}

std::string GltfUnnamedNodes(int count) {
    std::string nodes = R"({"children":[)", children;
    for (int k = 1; k <= count; ++k)
        nodes += (k > 1 ? "," : "") + std::to_string(k);
    nodes += "]}";
    for (int k = 1; k <= count; ++k)
        nodes += R"(,{"mesh":0})";
    return Scene("0", nodes, DataUri(0), "");
}

std::string GltfLateKey(int count, double lastKeySeconds, bool chained) {
    std::string nodes, roots = "0";
    for (int k = 0; k < count; ++k) {
        const bool mesh = chained ? k + 1 == count : k == 0;
        std::string node = mesh ? R"("mesh":0)" : "";
        if (chained && k + 1 < count) node = R"("children":[)" + std::to_string(k + 1) + "]";
        nodes += (k ? ",{" : "{") + node + "}";
        if (!chained && k > 0) roots += "," + std::to_string(k);
    }
    const std::string animation =
        R"(,"animations":[{"samplers":[{"input":1,"output":2,"interpolation":"LINEAR"}],
"channels":[{"sampler":0,"target":{"node":0,"path":"translation"}}]}])";
    return Scene(roots, nodes, DataUri(float(lastKeySeconds)), "", animation);
}
