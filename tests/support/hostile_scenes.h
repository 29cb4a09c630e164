// hostile_scenes: small glTF scenes written by the tests, each built to
// trip one fault of a scene reader: files named outside the scene's folder,
// node graphs that are no tree or very deep, many unnamed nodes, an
// animation whose sampling is out of all proportion to the file.
#pragma once

#include <string>
#include <vector>

// A glTF of one triangle (mesh 0 on node 0) whose positions come from the
// buffer at bufferUri (36 bytes: three float x, y, z); with imageUri, its
// material's base colour texture is that image.
std::string GltfTriangleFrom(const std::string& bufferUri, const std::string& imageUri = "");

// The same triangle with its positions inside the file (a data URI).
std::string GltfTriangle(const std::string& imageUri = "");

// count nodes, node k listing node k + 1 as its child twice; the last one
// holds the triangle. Expanded as a tree, 2^(count - 1) copies of it.
std::string GltfDoubledChildren(int count);

// count nodes nested one in the next (node k the only child of node k - 1);
// the innermost holds the triangle.
std::string GltfNodeChain(int count);

// count unnamed sibling nodes under one root, each holding the triangle.
std::string GltfUnnamedNodes(int count);

// count nodes and one animation moving node 0 with a key at 0 s and one at
// lastKeySeconds. chained: each node the child of the one before, the last
// holding the triangle (every node leads to it); else all of them roots and
// only node 0 holds it.
std::string GltfLateKey(int count, double lastKeySeconds, bool chained);

// count nodes nested one in the next, each holding the triangle (count
// meshes), and one animation moving node 0 with a key at 0 s and one at
// lastKeySeconds: a file of a few bytes a node whose sampling makes count
// poses a frame.
std::string GltfMeshChain(int count, double lastKeySeconds);

// One quad of GltfQuads: its mesh's and node's names (none when empty), its
// material's base colour image (a URI; none when empty) and base colour,
// and how often its texture coordinates repeat the image across it (1:
// once, 0..1; 3: coordinates 0..3).
struct GltfQuad {
    std::string MeshName, NodeName, ImageUri;
    float Colour[3] = {1, 1, 1};
    float Repeat = 1;
};

// A glTF of one square of side `side` per quad, in the XY plane facing +Z
// (counter-clockwise seen from there), quad k at x = 2 side k: each its own
// mesh, node and material (quads naming one image share it). Texture
// coordinates put the image upright on the square seen from +Z.
std::string GltfQuads(const std::vector<GltfQuad>& quads, float side = 1);

// Bytes as base64 (RFC 4648, with padding).
std::string Base64Of(const std::string& bytes);
