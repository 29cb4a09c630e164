/*
 * Builds meshes for the simplification tests in memory, plus the frame data that completes a model
 * and a JPEG that is smooth across the sphere's seam. Every face passes through Stored, which
 * swaps the first two corners. SphereMesh and GridMesh fill only the arrays. FinishModel derives
 * the counts and frames from those arrays, so it runs after the meshes are added to the model.
 */
#include "test_meshes.h"

#include "jpeg_writer.h"

#include <cmath>

namespace {

constexpr float Pi = 3.14159265358979f;

// The file's corners a, b, c (counter-clockwise from outside) as stored.
TFace Stored(int a, int b, int c) {
    // Stored(0, 1, 2) gives {1, 0, 2}.
    return TFace{uint16_t(b), uint16_t(a), uint16_t(c)};
}

std::string EightCharacters(std::string name) {
    // Pads with spaces, or cuts, to exactly MeshNameLength characters.
    name.resize(MeshNameLength, ' ');
    return name;
}

} // namespace

TMesh SphereMesh(const std::string& name, int segments, int rings, float radius) {
    TMesh mesh;
    mesh.Name = EightCharacters(name);
    // theta is 0 at the +Y pole and pi at the -Y pole; phi = 0 points along +Z, where the seam
    // lies.
    const auto point = [&](int ring, int segment) {
        const float theta = Pi * float(ring) / float(rings);
        const float phi = 2 * Pi * float(segment) / float(segments);
        return TVec3{radius * std::sin(theta) * std::sin(phi), radius * std::cos(theta),
                     radius * std::sin(theta) * std::cos(phi)};
    };
    // Index 0 is the top pole, then rings - 1 rings of segments vertices each, then the bottom
    // pole: segments 8 and rings 4 give 1 + 3 * 8 + 1 = 26 vertices.
    mesh.Vertices.push_back(point(0, 0));
    for (int ring = 1; ring < rings; ++ring)
        for (int segment = 0; segment < segments; ++segment)
            mesh.Vertices.push_back(point(ring, segment));
    mesh.Vertices.push_back(point(rings, 0));
    const auto vertex = [&](int ring, int segment) {
        if (ring == 0) return 0;
        if (ring == rings) return 1 + (rings - 1) * segments;
        // The modulo maps segment = segments back to 0, so the seam reuses the ring's first
        // vertex.
        return 1 + (ring - 1) * segments + segment % segments;
    };
    for (int ring = 0; ring <= rings; ++ring)
        for (int segment = 0; segment <= segments; ++segment)
            mesh.TexCoords.push_back(
                {float(segment) / float(segments), float(ring) / float(rings)});
    const auto texCoord = [&](int ring, int segment) { return ring * (segments + 1) + segment; };
    for (int ring = 0; ring < rings; ++ring) {
        for (int segment = 0; segment < segments; ++segment) {
            const int corners[4][2] = {
                {ring, segment}, {ring + 1, segment}, {ring + 1, segment + 1}, {ring, segment + 1}};
            const int triangles[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (const auto& t : triangles) {
                // In the top ring corners 0 and 3 are both the pole, so the second triangle is
                // dropped; in the bottom ring corners 1 and 2 are both the pole, so the first is.
                if ((ring == 0 && t[1] == 2) || (ring == rings - 1 && t[1] == 1))
                    continue; // the pole's triangle of zero area
                const auto v = [&](int k) { return vertex(corners[t[k]][0], corners[t[k]][1]); };
                const auto c = [&](int k) { return texCoord(corners[t[k]][0], corners[t[k]][1]); };
                mesh.Faces.push_back(Stored(v(0), v(1), v(2)));
                mesh.TexFaces.push_back(Stored(c(0), c(1), c(2)));
            }
        }
    }
    return mesh;
}

TMesh GridMesh(const std::string& name, int columns, int rows, float size) {
    TMesh mesh;
    mesh.Name = EightCharacters(name);
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i) {
            const float x = size * (float(i) / float(columns - 1) - 0.5f);
            const float y = size * (float(j) / float(rows - 1) - 0.5f);
            mesh.Vertices.push_back(
                {x, y, 0.05f * size * std::sin(9 * x / size) * std::cos(7 * y / size)});
            mesh.TexCoords.push_back({float(i) / float(columns - 1), float(j) / float(rows - 1)});
        }
    }
    for (int j = 0; j + 1 < rows; ++j) {
        for (int i = 0; i + 1 < columns; ++i) {
            // Row-major: with columns 3 and (i, j) = (1, 1), v00 is 4, v10 is 5, v01 is 7 and v11
            // is 8.
            const int v00 = j * columns + i, v10 = v00 + 1, v01 = v00 + columns, v11 = v01 + 1;
            mesh.Faces.push_back(Stored(v00, v10, v11));
            mesh.Faces.push_back(Stored(v00, v11, v01));
        }
    }
    mesh.TexFaces = mesh.Faces;
    return mesh;
}

void FinishModel(TModel& model, int frameCount) {
    model.MeshCount = static_cast<int32_t>(model.Meshes.size());
    model.FrameCount = frameCount;
    model.AnimLength = AnimLengthOf(frameCount);
    for (size_t i = 0; i < model.Meshes.size(); ++i) {
        TMesh& mesh = model.Meshes[i];
        mesh.VertexCount = static_cast<int32_t>(mesh.Vertices.size());
        mesh.FaceCount = static_cast<int32_t>(mesh.Faces.size());
        mesh.TexCoordCount = static_cast<int32_t>(mesh.TexCoords.size());
        mesh.Frames.clear();
        for (int f = 0; f < frameCount; ++f) {
            // half is half the turn angle: f = 9 gives pi/4, which is a 90-degree turn about Y.
            const float half = float(f) * 10 * Pi / 360;
            mesh.Frames.push_back(TMeshFrame{TVec3{10.0f * float(i), float(f), 0},
                                             TQuat{0, std::sin(half), 0, std::cos(half)}});
        }
    }
    model.Loaded = true;
    model.UpdateAnimation(0);
}

bool WriteSeamTexture(const std::string& path, int width, int height) {
    TTestImage image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const float u = (float(x) + 0.5f) / float(width);
            const float v = (float(y) + 0.5f) / float(height);
            // The cosine and sine of 2 pi u agree at u = 0 and u = 1, so red and blue match across
            // the seam.
            image.Set(x, y, uint8_t(127.5f + 127 * std::cos(2 * Pi * u)), uint8_t(255 * v),
                      uint8_t(127.5f + 127 * std::sin(2 * Pi * u)));
        }
    }
    TJpegWriteOptions options;
    return WriteJpegToFile(path, image, options);
}
