/*
 * Builds glTF 2.0 scene text for tests, with each binary buffer inlined as a base64 data: URI.
 * DataUri packs one triangle's positions, two key times and two translations, and Scene wraps that
 * buffer in one mesh, three accessors, optional texture and optional animation JSON. The public
 * builders vary only the node graph or the last key time: deep chains, children listed twice, many
 * unnamed siblings, animated chains. GltfQuads builds its own buffer for several textured,
 * coloured quads.
 */
#include "hostile_scenes.h"

#include <cstring>
#include <vector>

// Standard base64 with '=' padding: each group of three bytes becomes four digits, and a short
// last group pads the rest, so one byte "A" gives "QQ==" and two bytes give three digits plus "=".
std::string Base64Of(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes are widened through uint8_t so that a char above 127 is not sign-extended into the
        // upper bits of n.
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

// Copies the floats in the host's byte order, four bytes each, so seventeen values give 68 bytes.
std::string FloatBytes(const std::vector<float>& values) {
    std::string bytes(values.size() * 4, '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// Positions of the triangle, key times (0 and last), two translations.
std::string DataUri(float last) {
    // Layout by offset: 0 to 36 holds vertices (0,0,0), (1,0,0) and (0,1,0); 36 to 44 holds times
    // 0 and last; 44 to 68 holds translations (0,0,0) and (5,0,0). These are the three bufferViews
    // that Scene declares.
    return "data:application/octet-stream;base64," +
           Base64Of(FloatBytes({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, last, 0, 0, 0, 5, 0, 0}));
}

// The scene around nodes (a JSON array's elements) whose roots are roots.
std::string Scene(const std::string& roots, const std::string& nodes, const std::string& bufferUri,
                  const std::string& imageUri, const std::string& animation = "") {
    // The single primitive reads accessor 0 for positions and refers to material 0 only when an
    // image is given, so the materials, textures and images arrays appear together or not at all.
    std::string text = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[)" + roots +
                       R"(]}],"nodes":[)" + nodes + R"(],
"meshes":[{"primitives":[{"attributes":{"POSITION":0})" +
                       (imageUri.empty() ? "" : R"(,"material":0)") + R"(}]}],)";
    if (!imageUri.empty())
        text += R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],
"textures":[{"source":0}],"images":[{"uri":")" +
                imageUri + R"("}],)";
    // A data: URI is declared as 68 bytes, the full DataUri layout; any other URI is declared as
    // 36, the positions view alone.
    text += R"("buffers":[{"byteLength":)" +
            std::string(bufferUri.rfind("data:", 0) == 0 ? "68" : "36") + R"(,"uri":")" +
            bufferUri + R"("}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},
{"buffer":0,"byteOffset":36,"byteLength":8},{"buffer":0,"byteOffset":44,"byteLength":24}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
{"bufferView":1,"componentType":5126,"count":2,"type":"SCALAR"},
{"bufferView":2,"componentType":5126,"count":2,"type":"VEC3"}])" +
            animation + "}";
    // Any animation text is spliced in after the accessors array, so it must start with a comma
    // and use accessors 1 and 2.
    return text;
}

} // namespace

std::string GltfTriangleFrom(const std::string& bufferUri, const std::string& imageUri) {
    // One root node holding mesh 0.
    return Scene("0", R"({"mesh":0})", bufferUri, imageUri);
}

std::string GltfTriangle(const std::string& imageUri) {
    // An inline buffer whose two key times are both 0.
    return GltfTriangleFrom(DataUri(0), imageUri);
}

std::string GltfDoubledChildren(int count) {
    std::string nodes;
    for (int k = 0; k < count; ++k) {
        const std::string next = std::to_string(k + 1);
        // Each node but the last lists its successor twice, so a walk that follows every child
        // reference reaches node k by 2^k paths; with count 3 the mesh node is reached 4 times.
        nodes += (k ? "," : "") + (k + 1 < count ? R"({"children":[)" + next + "," + next + "]}"
                                                 : std::string(R"({"mesh":0})"));
    }
    return Scene("0", nodes, DataUri(0), "");
}

// Each node's only child is the next one, and just the last node holds the mesh, giving a
// hierarchy count deep.
std::string GltfNodeChain(int count) {
    std::string nodes;
    for (int k = 0; k < count; ++k)
        nodes += (k ? "," : "") + (k + 1 < count ? R"({"children":[)" + std::to_string(k + 1) + "]}"
                                                 : std::string(R"({"mesh":0})"));
    return Scene("0", nodes, DataUri(0), "");
}

std::string GltfUnnamedNodes(int count) {
    // Node 0 lists nodes 1 to count as children, each a nameless node holding mesh 0, so the scene
    // has count + 1 nodes.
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
        // Chained: node 0 is the root of a chain ending in the mesh. Unchained: node 0 holds the
        // mesh and the other nodes are empty roots.
        const bool mesh = chained ? k + 1 == count : k == 0;
        std::string node = mesh ? R"("mesh":0)" : "";
        if (chained && k + 1 < count) node = R"("children":[)" + std::to_string(k + 1) + "]";
        nodes += (k ? ",{" : "{") + node + "}";
        if (!chained && k > 0) roots += "," + std::to_string(k);
    }
    // Animates node 0's translation from (0,0,0) at time 0 to (5,0,0) at lastKeySeconds, which is
    // stored as a float.
    const std::string animation =
        R"(,"animations":[{"samplers":[{"input":1,"output":2,"interpolation":"LINEAR"}],
"channels":[{"sampler":0,"target":{"node":0,"path":"translation"}}]}])";
    return Scene(roots, nodes, DataUri(float(lastKeySeconds)), "", animation);
}

std::string GltfMeshChain(int count, double lastKeySeconds) {
    std::string nodes;
    // Every node in this chain holds mesh 0, so the mesh is drawn count times under ever deeper
    // parents.
    for (int k = 0; k < count; ++k)
        nodes += (k ? ",{" : "{") + std::string(R"("mesh":0)") +
                 (k + 1 < count ? R"(,"children":[)" + std::to_string(k + 1) + "]" : "") + "}";
    const std::string animation =
        R"(,"animations":[{"samplers":[{"input":1,"output":2,"interpolation":"LINEAR"}],
"channels":[{"sampler":0,"target":{"node":0,"path":"translation"}}]}])";
    return Scene("0", nodes, DataUri(float(lastKeySeconds)), "", animation);
}

std::string GltfQuads(const std::vector<GltfQuad>& quads, float side) {
    // One quad's corners, texture coordinates (glTF's V runs down the image)
    // and two triangles, shared by every mesh.
    const std::vector<float> positions = {0, 0, 0, side, 0, 0, side, side, 0, 0, side, 0};
    std::string data = FloatBytes(positions);
    std::vector<std::string> images;
    std::string meshes, nodes, materials, roots;
    for (size_t k = 0; k < quads.size(); ++k) {
        const GltfQuad& q = quads[k];
        const float r = q.Repeat;
        // Quad k's texture coordinates sit at byte 48 + 32k; the first corner (0,0) gets V = r, so
        // the image is upright and tiles r times along each side.
        data += FloatBytes({0, r, r, r, r, 0, 0, 0});
        const std::string comma = k ? "," : "";
        const std::string uvAccessor = std::to_string(2 + k);
        meshes += comma + "{" + (q.MeshName.empty() ? "" : R"("name":")" + q.MeshName + R"(",)") +
                  R"("primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":)" + uvAccessor +
                  R"(},"indices":1,"material":)" + std::to_string(k) + "}]}";
        nodes += comma + "{" + (q.NodeName.empty() ? "" : R"("name":")" + q.NodeName + R"(",)") +
                 R"("mesh":)" + std::to_string(k) + R"(,"translation":[)" +
                 std::to_string(2 * side * float(k)) + ",0,0]}";
        roots += comma + std::to_string(k);
        std::string material = R"({"name":"material)" + std::to_string(k) +
                               R"(","pbrMetallicRoughness":{"baseColorFactor":[)" +
                               std::to_string(q.Colour[0]) + "," + std::to_string(q.Colour[1]) +
                               "," + std::to_string(q.Colour[2]) + ",1]";
        if (!q.ImageUri.empty()) {
            size_t image = 0;
            // Images are deduplicated by URI, so quads sharing a URI share an image index and the
            // texture at that same index.
            while (image < images.size() && images[image] != q.ImageUri)
                ++image;
            if (image == images.size()) images.push_back(q.ImageUri);
            material += R"(,"baseColorTexture":{"index":)" + std::to_string(image) + "}";
        }
        materials += comma + material + "}}";
    }
    // The indices come after every texture coordinate block, so their offset is 48 + 32 * quad
    // count.
    const size_t indexOffset = data.size();
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    data.append(reinterpret_cast<const char*>(indices), sizeof indices);
    data.append(2, '\0'); // to a multiple of 4
    std::string textures, imageList;
    for (size_t i = 0; i < images.size(); ++i) {
        textures += std::string(i ? "," : "") + R"({"source":)" + std::to_string(i) + "}";
        imageList += std::string(i ? "," : "") + R"({"uri":")" + images[i] + R"("})";
    }
    std::string views = R"({"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":)" +
                        std::to_string(indexOffset) + R"(,"byteLength":12})";
    // Accessor 0 is the shared positions and accessor 1 the unsigned-short indices; accessor 2 + k
    // matches the uvAccessor named in mesh k.
    std::string accessors =
        R"({"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],"max":[)" +
        std::to_string(side) + "," + std::to_string(side) +
        R"(,0]},{"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"})";
    for (size_t k = 0; k < quads.size(); ++k) {
        views +=
            R"(,{"buffer":0,"byteOffset":)" + std::to_string(48 + 32 * k) + R"(,"byteLength":32})";
        accessors += R"(,{"bufferView":)" + std::to_string(2 + k) +
                     R"(,"componentType":5126,"count":4,"type":"VEC2"})";
    }
    std::string text = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[)" + roots +
                       R"(]}],"nodes":[)" + nodes + R"(],"meshes":[)" + meshes +
                       R"(],"materials":[)" + materials + "]";
    if (!images.empty())
        text += R"(,"textures":[)" + textures + R"(],"images":[)" + imageList + "]";
    text += R"(,"buffers":[{"byteLength":)" + std::to_string(data.size()) +
            R"(,"uri":"data:application/octet-stream;base64,)" + Base64Of(data) +
            R"("}],"bufferViews":[)" + views + R"(],"accessors":[)" + accessors + "]}";
    return text;
}
