// Model drawing on a real (software) GL context: TModel::Render's GPU
// buffers and client vertex arrays against the immediate-mode stream of the
// same faces, the pose of
// each mesh, the GL state Render leaves behind, and the corner stream that
// BuildCorners pairs up.

#include "TextModelImport.h"
#include "headless_gl.h"
#include "jpeg_writer.h"
#include "l_gl.h"
#include "l_model.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int SurfaceWidth = 256;
constexpr int SurfaceHeight = 192;

// ---- models written as text, so that the file's corner order is explicit

using TCorners = std::array<int, 3>;

struct TMeshText {
    std::string Name;
    std::vector<TVec3> Vertices;
    std::vector<TCorners> Faces; // file order
    std::vector<TTexCoord> TexCoords;
    std::vector<TCorners> TexFaces;
    TVec3 Pos{0, 0, 0};
    TQuat Rot{0, 0, 0, 1};
};

std::string Num(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(v));
    return text;
}

// A one-frame model: each mesh's only frame is its Pos and Rot.
std::string ModelText(const std::vector<TMeshText>& meshes) {
    std::string t = std::to_string(meshes.size()) + "\n1\n";
    for (const TMeshText& m : meshes) {
        t += m.Name + "\n" + std::to_string(m.Vertices.size()) + "\n" +
             std::to_string(m.Faces.size()) + "\n" + std::to_string(m.TexCoords.size()) + "\n";
        for (const TVec3& v : m.Vertices)
            t += Num(v.X) + " " + Num(v.Y) + " " + Num(v.Z) + "\n";
        for (const TCorners& f : m.Faces)
            t += std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) +
                 "\n";
        for (const TTexCoord& c : m.TexCoords)
            t += Num(c.U) + " " + Num(c.V) + "\n";
        for (const TCorners& f : m.TexFaces)
            t += std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) +
                 "\n";
        t += Num(m.Pos.X) + " " + Num(m.Pos.Y) + " " + Num(m.Pos.Z) + "\n";
        t += Num(m.Rot.X) + " " + Num(m.Rot.Y) + " " + Num(m.Rot.Z) + " " + Num(m.Rot.W) + "\n";
    }
    return t;
}

// Parses the meshes into model and poses it (frame 0).
void Load(TModel& model, const std::vector<TMeshText>& meshes) {
    const std::optional<ModelFileError> error = ParseTextModel(model, ModelText(meshes), "t.oxm");
    ASSERT_FALSE(error.has_value()) << error->Describe();
    ASSERT_TRUE(model.Loaded);
    model.UpdateAnimation(0);
}

TQuat AxisAngle(float x, float y, float z, float degrees) {
    const float length = std::sqrt(x * x + y * y + z * z);
    const float half = degrees * 3.14159265f / 360.0f;
    const float s = std::sin(half) / length;
    return TQuat{x * s, y * s, z * s, std::cos(half)};
}

// A wavy n x n grid of quads in the XY plane, `size` wide, counter-clockwise
// seen from +Z in file order; texture coordinates repeat twice across it.
TMeshText Sheet(const std::string& name, int n, float size, float wave) {
    TMeshText m;
    m.Name = name;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const float x = size * (float(i) / n - 0.5f), y = size * (float(j) / n - 0.5f);
            m.Vertices.push_back({x, y, wave * std::sin(0.3f * x) * std::cos(0.2f * y)});
            m.TexCoords.push_back({2.0f * i / n, 2.0f * j / n});
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int v00 = j * (n + 1) + i, v10 = v00 + 1, v01 = v00 + n + 1, v11 = v01 + 1;
            m.Faces.push_back({v00, v10, v11});
            m.Faces.push_back({v00, v11, v01});
        }
    }
    m.TexFaces = m.Faces;
    return m;
}

// A cube of 24 vertices (flat faces), counter-clockwise seen from outside in
// file order; the four texture coordinates are shared by every side, so the
// texture faces index a different array than the faces.
TMeshText Cube(const std::string& name, float h) {
    TMeshText m;
    m.Name = name;
    m.TexCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Outward normal n = u x v.
    const std::array<std::array<TVec3, 3>, 6> sides{{{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
                                                     {{{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}},
                                                     {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
                                                     {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
                                                     {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
                                                     {{{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}}}};
    for (const auto& [n, u, v] : sides) {
        const int base = int(m.Vertices.size());
        const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
        for (int k = 0; k < 4; ++k) {
            m.Vertices.push_back({h * (n.X + su[k] * u.X + sv[k] * v.X),
                                  h * (n.Y + su[k] * u.Y + sv[k] * v.Y),
                                  h * (n.Z + su[k] * u.Z + sv[k] * v.Z)});
        }
        m.Faces.push_back({base, base + 1, base + 2});
        m.Faces.push_back({base, base + 2, base + 3});
        m.TexFaces.push_back({0, 1, 2});
        m.TexFaces.push_back({0, 2, 3});
    }
    return m;
}

// A fan of `segments` triangles around the origin in the XY plane, with
// three texture coordinates handed out in turn.
TMeshText Fan(const std::string& name, int segments, float radius) {
    TMeshText m;
    m.Name = name;
    m.Vertices.push_back({0, 0, 4});
    for (int i = 0; i < segments; ++i) {
        const float a = 6.2831853f * float(i) / segments;
        m.Vertices.push_back({radius * std::cos(a), radius * std::sin(a), 0});
    }
    m.TexCoords = {{0.5f, 0.9f}, {0.1f, 0.1f}, {0.9f, 0.2f}};
    for (int i = 0; i < segments; ++i) {
        m.Faces.push_back({0, 1 + i, 1 + (i + 1) % segments});
        m.TexFaces.push_back({i % 3, (i + 1) % 3, (i + 2) % 3});
    }
    return m;
}

// Four meshes under different poses; the slab cuts through the cube.
std::vector<TMeshText> PosedMeshes() {
    TMeshText sheet = Sheet("sheet", 12, 60, 4);
    sheet.Pos = {-40, 20, 0};
    sheet.Rot = AxisAngle(1, 0, 0, -30);
    TMeshText cube = Cube("cube", 15);
    cube.Pos = {35, 15, 10};
    cube.Rot = AxisAngle(1, 1, 0.3f, 40);
    TMeshText slab = Sheet("slab", 3, 50, 0);
    slab.Pos = {35, 15, 12};
    slab.Rot = AxisAngle(0.2f, 1, 0, 65);
    TMeshText fan = Fan("fan", 7, 25);
    fan.Pos = {0, -45, -20};
    fan.Rot = AxisAngle(0, 1, 0, 20);
    return {sheet, cube, slab, fan};
}

// ---- the reference: the same faces in immediate mode

// Every face of every mesh under its pose, corner A, B, C: normal, texture
// coordinate, vertex, one call each, as independent triangles in white.
void DrawImmediate(const TModel& model) {
    if (!model.Loaded) return;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& mesh = model.Meshes[i];
        // The readers leave normals to the first draw: the reference forms its own.
        std::vector<TVec3> normals;
        ComputeVertexNormals(mesh.Vertices, mesh.Faces, normals);
        const TMatrix4 m = PoseMatrix(mesh.Rot, mesh.Pos);
        glPushMatrix();
        glMultMatrixf(m.M);
        glBegin(GL_TRIANGLES);
        for (size_t f = 0; f < mesh.Faces.size(); ++f) {
            const TFace& v = mesh.Faces[f];
            const TFace& t = mesh.TexFaces[f];
            const std::array<std::array<uint16_t, 2>, 3> corners{
                {{v.A, t.A}, {v.B, t.B}, {v.C, t.C}}};
            for (const auto& [vi, ti] : corners) {
                glNormal3fv(&normals[vi].X);
                glTexCoord2fv(&mesh.TexCoords[ti].U);
                glVertex3fv(&mesh.Vertices[vi].X);
            }
        }
        glEnd();
        glPopMatrix();
    }
}

// ---- the fixture: one context for the suite, set up as the program does

class RenderTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Gl = new HeadlessGL(SurfaceWidth, SurfaceHeight);
        WindowHandle = Gl;
        Initialized = InitGL();
        WindowHandle = nullptr;
    }
    static void TearDownTestSuite() {
        delete Gl;
        Gl = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(Initialized && Gl->IsValid()) << "no headless GL context: " << Gl->Error();
        ASSERT_TRUE(Gl->MakeCurrent());
        ASSERT_FALSE(Dir.Path().empty());
        while (glGetError() != GL_NO_ERROR) {
        }
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDisable(GL_LIGHTING);
        glDisable(GL_CULL_FACE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        UnbindTexture();
    }

    void TearDown() override {
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        Subject.Clear();
        UnbindTexture();
        if (Texture != 0) FreeTexture(Texture);
        Texture = 0;
        EXPECT_TRUE(TexCache.empty());
        ScreenWidth = 640;
        ScreenHeight = 480;
    }

    // The scene's camera and projection on a w x h viewport: eye at
    // (0, 0, 100), turned rotX about X, then rotY about Y; light 0 at
    // (100, 100, 100) in the world.
    static void Camera(int w, int h, float rotX, float rotY) {
        ScreenWidth = w;
        ScreenHeight = h;
        SetPerspective(90.0f, 0.4f, 1000.0f);
        glViewport(0, 0, w, h);
        glTranslatef(0.0f, 0.0f, -100.0f);
        glRotatef(rotX, 1.0f, 0.0f, 0.0f);
        glRotatef(rotY, 0.0f, 1.0f, 0.0f);
        glEnable(GL_LIGHT0);
        SetLightPosition(GL_LIGHT0, Vector(100.0f, 100.0f, 100.0f));
    }

    static std::vector<uint8_t> Frame(const std::function<void()>& draw) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw();
        glFinish();
        return Gl->ReadPixelsRGB();
    }

    // A 64 x 64 JPEG of 16-pixel squares in four strong colours, loaded
    // through the texture cache.
    uint32_t LoadCheckerTexture() {
        TTestImage image(64, 64, 3);
        const uint8_t colours[4][3] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 230}, {240, 220, 40}};
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const uint8_t* c = colours[((x / 16) + 2 * (y / 16)) % 4];
                image.Set(x, y, c[0], c[1], c[2]);
            }
        }
        const std::string path = Dir.File("checker.jpg");
        std::string error;
        EXPECT_TRUE(WriteJpegToFile(path, image, TJpegWriteOptions{}, &error)) << error;
        Texture = LoadTexture(path);
        EXPECT_NE(Texture, 0u);
        return Texture;
    }

    static HeadlessGL* Gl;
    static bool Initialized;
    TModel Subject; // the model a test draws
    uint32_t Texture = 0;
    TScratchDir Dir{::testing::TempDir(), "render"};
};

HeadlessGL* RenderTest::Gl = nullptr;
bool RenderTest::Initialized = false;

// Pixels (not bytes) in which a and b differ; `first` gets the first one.
int DifferingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width,
                    std::string* first = nullptr) {
    int count = 0;
    for (size_t p = 0; p + 2 < std::min(a.size(), b.size()); p += 3) {
        if (a[p] == b[p] && a[p + 1] == b[p + 1] && a[p + 2] == b[p + 2]) continue;
        if (count++ == 0 && first != nullptr) {
            char text[96];
            const int index = int(p / 3);
            std::snprintf(text, sizeof text, "(%d, %d): %d %d %d against %d %d %d", index % width,
                          index / width, a[p], a[p + 1], a[p + 2], b[p], b[p + 1], b[p + 2]);
            *first = text;
        }
    }
    return count;
}

struct TPictureStats {
    int Drawn = 0;      // pixels that are not black
    int Coloured = 0;   // pixels whose channels differ by more than 30
    int GreyLevels = 0; // distinct values among grey pixels
};

TPictureStats Stats(const std::vector<uint8_t>& rgb) {
    TPictureStats s;
    std::vector<bool> levels(256, false);
    for (size_t p = 0; p + 2 < rgb.size(); p += 3) {
        const int r = rgb[p], g = rgb[p + 1], b = rgb[p + 2];
        if (r == 0 && g == 0 && b == 0) continue;
        ++s.Drawn;
        const int spread = std::max({r, g, b}) - std::min({r, g, b});
        if (spread > 30) ++s.Coloured;
        if (spread == 0 && !levels[size_t(r)]) {
            levels[size_t(r)] = true;
            ++s.GreyLevels;
        }
    }
    return s;
}

// ---- vertex arrays against immediate mode

struct TDrawCase {
    const char* Name;
    bool Textured;
    bool Lighting;
    bool CullFront; // glCullFace(GL_FRONT), as the scene culls
    bool Wireframe;
    float RotX, RotY;
    int MinDrawn; // pixels that must show something
};

void PrintTo(const TDrawCase& c, std::ostream* os) {
    *os << c.Name;
}

class RenderMatchesImmediateMode : public RenderTest,
                                   public ::testing::WithParamInterface<TDrawCase> {};

TEST_P(RenderMatchesImmediateMode, PixelForPixel) {
    const TDrawCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Load(Subject, PosedMeshes()));
    if (c.Textured) {
        BindTexture(LoadCheckerTexture());
        ASSERT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    }
    if (c.Lighting) glEnable(GL_LIGHTING);
    if (c.CullFront) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
    }
    glPolygonMode(GL_FRONT_AND_BACK, c.Wireframe ? GL_LINE : GL_FILL);

    const std::vector<uint8_t> immediate = Frame([&] {
        Camera(SurfaceWidth, SurfaceHeight, c.RotX, c.RotY);
        DrawImmediate(Subject);
    });
    // Drawn from the GPU's buffers, and from client arrays as a context
    // without buffer objects draws it.
    std::vector<uint8_t> arrays;
    for (const bool buffers : {true, false}) {
        SCOPED_TRACE(buffers ? "buffers" : "client arrays");
        UseGpuBuffers = buffers;
        arrays = Frame([&] {
            Camera(SurfaceWidth, SurfaceHeight, c.RotX, c.RotY);
            Subject.Render();
        });
        UseGpuBuffers = true;
        EXPECT_EQ(Subject.Meshes[0].Gpu.Context != 0, buffers);
        EXPECT_EQ(Subject.Meshes[0].Corners.empty(), buffers);
        Subject.Meshes[0].ReleaseGpuBuffers();
        ASSERT_EQ(arrays.size(), size_t(SurfaceWidth) * SurfaceHeight * 3);
        std::string first;
        EXPECT_EQ(DifferingPixels(arrays, immediate, SurfaceWidth, &first), 0)
            << "first difference at " << first;
        EXPECT_TRUE(arrays == immediate);
        for (TMesh& mesh : Subject.Meshes) {
            mesh.ReleaseGpuBuffers();
            mesh.Corners.clear();
        }
    }

    // The picture shows what the case is about.
    const TPictureStats s = Stats(arrays);
    EXPECT_GT(s.Drawn, c.MinDrawn);
    if (c.Textured)
        EXPECT_GT(s.Coloured, c.Wireframe ? 200 : 2000);
    else
        EXPECT_EQ(s.Coloured, 0);
    if (!c.Textured && !c.Lighting) {
        EXPECT_EQ(s.GreyLevels, 1); // flat white
    }
    if (!c.Textured && c.Lighting) {
        EXPECT_GT(s.GreyLevels, 20);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, RenderMatchesImmediateMode,
    ::testing::Values(TDrawCase{"Plain", false, false, false, false, 0, 0, 4000},
                      TDrawCase{"Lit", false, true, false, false, 0, 0, 4000},
                      TDrawCase{"Textured", true, false, false, false, 0, 0, 4000},
                      TDrawCase{"LitTextured", true, true, false, false, 0, 0, 4000},
                      TDrawCase{"LitTexturedCulledFromAbove", true, true, true, false, 25, -35,
                                3000},
                      // Only the cube turns its fronts this way.
                      TDrawCase{"LitCulledFromBehind", false, true, true, false, 20, -120, 500},
                      TDrawCase{"WireframeLitTexturedCulled", true, true, true, true, 15, 30, 500}),
    [](const ::testing::TestParamInfo<TDrawCase>& info) { return info.param.Name; });

// ---- the GPU's buffers

TEST_F(RenderTest, BuffersAreBuiltOnTheFirstDrawKeptAndGivenBackWithTheModel) {
    ASSERT_NO_FATAL_FAILURE(Load(Subject, PosedMeshes()));
    ASSERT_TRUE(HasBufferObjects());
    for (const TMesh& mesh : Subject.Meshes)
        EXPECT_EQ(mesh.Gpu.Context, 0u) << "nothing before the first draw";
    Frame([&] { Subject.Render(); });
    std::vector<GLuint> names;
    for (const TMesh& mesh : Subject.Meshes) {
        EXPECT_EQ(mesh.Gpu.Context, GLContextGeneration());
        EXPECT_TRUE(glIsBuffer(mesh.Gpu.Vertices));
        EXPECT_TRUE(glIsBuffer(mesh.Gpu.Indices));
        EXPECT_EQ(mesh.Gpu.IndexCount, mesh.FaceCount * 3);
        EXPECT_FALSE(mesh.Gpu.WideIndices);
        names.push_back(mesh.Gpu.Vertices);
    }
    // Kept from frame to frame, and nothing left bound.
    Frame([&] { Subject.Render(); });
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(Subject.Meshes[i].Gpu.Vertices, names[i]);
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    // Given back with the model.
    Subject.Clear();
    for (const GLuint name : names)
        EXPECT_FALSE(glIsBuffer(name));
}

// A mesh of more distinct corners than 16-bit indices reach draws from
// 32-bit ones, the same as immediate mode.
TEST_F(RenderTest, AMeshOfMoreThan65536CornerPairsDrawsWithWideIndices) {
    // A strip of 65 536 vertices whose corners meet two texture coordinates
    // each: about 131 000 pairs.
    std::string text = "1\n1\nstrip\n65536\n65534\n65536\n";
    for (int v = 0; v < 65536; ++v)
        text += std::to_string((v / 2) % 256 - 128) + " " + std::to_string(v % 2 * 40 - 20) + " " +
                std::to_string(-(v / 512)) + "\n";
    for (int f = 0; f < 65534; ++f)
        text +=
            std::to_string(f) + " " + std::to_string(f + 1) + " " + std::to_string(f + 2) + "\n";
    for (int v = 0; v < 65536; ++v)
        text += std::to_string(v % 2) + " " + std::to_string((v / 2) % 2) + "\n";
    for (int f = 0; f < 65534; ++f)
        text +=
            std::to_string(f + 2) + " " + std::to_string(f) + " " + std::to_string(f + 1) + "\n";
    text += "0 0 0\n0 0 0 1\n";
    ASSERT_FALSE(ParseTextModel(Subject, text));
    Subject.Loaded = true;
    Subject.UpdateAnimation(0);
    glEnable(GL_LIGHTING);
    const auto buffers = Frame([&] {
        Camera(SurfaceWidth, SurfaceHeight, 10, 20);
        Subject.Render();
    });
    EXPECT_TRUE(Subject.Meshes[0].Gpu.WideIndices);
    const auto immediate = Frame([&] {
        Camera(SurfaceWidth, SurfaceHeight, 10, 20);
        DrawImmediate(Subject);
    });
    std::string first;
    EXPECT_EQ(DifferingPixels(buffers, immediate, SurfaceWidth, &first), 0) << first;
    EXPECT_GT(Stats(buffers).Drawn, 1000);
}

TEST(IndexCornerPairs, GivesEachDistinctPairOnceInOrderOfFirstUse) {
    TMesh mesh;
    mesh.Faces = {{0, 1, 2}, {2, 1, 3}};
    mesh.TexFaces = {{0, 1, 2}, {4, 1, 3}};
    std::vector<uint32_t> pairs, indices, firstFace;
    IndexCornerPairs(mesh, false, pairs, indices, &firstFace);
    // Vertex 2 meets texture coordinates 2 and 4: two pairs.
    EXPECT_EQ(pairs, (std::vector<uint32_t>{0 << 16 | 0, 1 << 16 | 1, 2 << 16 | 2, 2 << 16 | 4,
                                            3 << 16 | 3}));
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 3, 1, 4}));
    EXPECT_EQ(firstFace, (std::vector<uint32_t>{0, 0, 0, 1, 1}));
    IndexCornerPairs(mesh, true, pairs, indices);
    EXPECT_EQ(pairs, (std::vector<uint32_t>{0 << 16 | 0, 2 << 16 | 2, 1 << 16 | 1, 2 << 16 | 4,
                                            3 << 16 | 3}));
    EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 2}));
}

// The pairs and their order do not depend on the table that finds them:
// meshes with far more pairs than vertices or texture coordinates (the table
// grows), and with as many as either, give what a plain map of first uses
// gives.
TEST(IndexCornerPairs, GivesThePairsOfAPlainMapHoweverManyTheMeshHas) {
    struct Case {
        const char* Name;
        int Vertices, TexCoords, Faces;
    };
    const std::vector<Case> cases = {
        {"every vertex with every texture coordinate", 16, 16, 400},
        {"few vertices, many pairs", 3, 300, 2000},
        {"one face", 3, 3, 1},
        {"more vertices than corners", 5000, 10, 20},
        {"a large mesh", 30000, 30000, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TMesh mesh;
        mesh.Vertices.resize(size_t(c.Vertices));
        mesh.TexCoords.resize(size_t(c.TexCoords));
        uint32_t seed = 12345;
        const auto next = [&](int below) {
            seed = seed * 1664525u + 1013904223u;
            return uint16_t((seed >> 8) % uint32_t(below));
        };
        for (int f = 0; f < c.Faces; ++f) {
            mesh.Faces.push_back({next(c.Vertices), next(c.Vertices), next(c.Vertices)});
            mesh.TexFaces.push_back({next(c.TexCoords), next(c.TexCoords), next(c.TexCoords)});
        }
        for (const bool reversed : {false, true}) {
            std::vector<uint32_t> pairs, indices, firstFace;
            IndexCornerPairs(mesh, reversed, pairs, indices, &firstFace);
            std::map<uint32_t, uint32_t> seen;
            std::vector<uint32_t> expectedPairs, expectedIndices, expectedFirst;
            for (size_t f = 0; f < mesh.Faces.size(); ++f) {
                const TFace& v = mesh.Faces[f];
                const TFace& t = mesh.TexFaces[f];
                const uint32_t keys[3] = {
                    uint32_t(v.A) << 16 | t.A,
                    uint32_t(reversed ? v.C : v.B) << 16 | (reversed ? t.C : t.B),
                    uint32_t(reversed ? v.B : v.C) << 16 | (reversed ? t.B : t.C)};
                for (const uint32_t key : keys) {
                    const auto [at, added] = seen.emplace(key, uint32_t(expectedPairs.size()));
                    if (added) {
                        expectedPairs.push_back(key);
                        expectedFirst.push_back(uint32_t(f));
                    }
                    expectedIndices.push_back(at->second);
                }
            }
            EXPECT_EQ(pairs, expectedPairs);
            EXPECT_EQ(indices, expectedIndices);
            EXPECT_EQ(firstFace, expectedFirst);
        }
    }
}

// A mesh whose texture faces are its faces (as a scene's import makes them)
// draws its own vertices, up to the last one a face uses, with its faces as
// the indices; the picture is immediate mode's.
TEST_F(RenderTest, AMeshWhoseTextureFacesAreItsFacesDrawsItsOwnVertices) {
    ASSERT_NO_FATAL_FAILURE(Load(Subject, PosedMeshes()));
    std::vector<size_t> used(Subject.Meshes.size(), 0);
    for (size_t i = 0; i < Subject.Meshes.size(); ++i) {
        TMesh& mesh = Subject.Meshes[i];
        if (mesh.TexCoords.size() < mesh.Vertices.size()) continue; // the cube and the fan
        // The first and the last row of quads go: the vertices of the first
        // row are below the last one used, but used by none; those of the
        // last row are past it.
        const size_t row = 2 * size_t(std::sqrt(mesh.Faces.size() / 2));
        mesh.Faces.erase(mesh.Faces.end() - std::ptrdiff_t(row), mesh.Faces.end());
        mesh.Faces.erase(mesh.Faces.begin(), mesh.Faces.begin() + std::ptrdiff_t(row));
        const size_t keep = mesh.Faces.size();
        std::reverse(mesh.Faces.begin(), mesh.Faces.end()); // the first face uses late vertices
        mesh.TexFaces = mesh.Faces;
        mesh.FaceCount = int32_t(keep);
        for (const TFace& f : mesh.Faces)
            used[i] = std::max({used[i], size_t(f.A) + 1, size_t(f.B) + 1, size_t(f.C) + 1});
        ASSERT_LT(used[i], mesh.Vertices.size());
    }
    ASSERT_GT(used[0], 0u);
    BindTexture(LoadCheckerTexture());
    glEnable(GL_LIGHTING);
    const auto buffers = Frame([&] {
        Camera(SurfaceWidth, SurfaceHeight, 25, -35);
        Subject.Render();
    });
    for (size_t i = 0; i < Subject.Meshes.size(); ++i) {
        if (used[i] == 0) continue;
        SCOPED_TRACE(Subject.Meshes[i].Name);
        glBindBuffer(GL_ARRAY_BUFFER, Subject.Meshes[i].Gpu.Vertices);
        GLint bytes = 0;
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_EQ(size_t(bytes), used[i] * sizeof(TCornerVertex));
    }
    const auto immediate = Frame([&] {
        Camera(SurfaceWidth, SurfaceHeight, 25, -35);
        DrawImmediate(Subject);
    });
    std::string first;
    EXPECT_EQ(DifferingPixels(buffers, immediate, SurfaceWidth, &first), 0) << first;
    EXPECT_GT(Stats(buffers).Coloured, 2000);
}

// ---- what Render leaves behind

TEST_F(RenderTest, AnEmptyModelDrawsNothingAndKeepsTheCurrentColour) {
    struct TCase {
        const char* Name;
        std::function<void(TModel&)> Make;
    };
    const std::vector<TCase> cases{
        {"never loaded", [](TModel&) {}},
        {"cleared",
         [](TModel& m) {
             Load(m, PosedMeshes());
             m.Clear();
         }},
        {"meshes but not loaded",
         [](TModel& m) {
             Load(m, PosedMeshes());
             m.Loaded = false;
         }},
    };
    glClearColor(0.1f, 0.2f, 0.3f, 0.0f);
    Camera(SurfaceWidth, SurfaceHeight, 0, 0);
    const std::vector<uint8_t> background = Frame([] {});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TModel model;
        c.Make(model);
        const std::vector<uint8_t> picture = Frame([&] {
            glColor4f(0.25f, 0.5f, 0.75f, 0.125f);
            model.Render();
        });
        EXPECT_TRUE(picture == background);
        GLfloat colour[4] = {};
        glGetFloatv(GL_CURRENT_COLOR, colour);
        EXPECT_EQ(colour[0], 0.25f);
        EXPECT_EQ(colour[1], 0.5f);
        EXPECT_EQ(colour[2], 0.75f);
        EXPECT_EQ(colour[3], 0.125f);
    }
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

    // A loaded model does draw, and leaves the colour white.
    Load(Subject, PosedMeshes());
    const std::vector<uint8_t> picture = Frame([&] {
        glColor4f(0.25f, 0.5f, 0.75f, 0.125f);
        Subject.Render();
    });
    EXPECT_GT(Stats(picture).Drawn, 5000);
    GLfloat colour[4] = {};
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1.0f);
    EXPECT_EQ(colour[1], 1.0f);
    EXPECT_EQ(colour[2], 1.0f);
    EXPECT_EQ(colour[3], 1.0f);
}

TEST_F(RenderTest, LeavesTheModelviewMatrixAndTheClientArraysAsItFoundThem) {
    ASSERT_NO_FATAL_FAILURE(Load(Subject, PosedMeshes()));
    Camera(SurfaceWidth, SurfaceHeight, 10, 20);
    glPushMatrix();
    glTranslatef(1.5f, -2.0f, 3.0f);
    glRotatef(33.0f, 0.3f, 0.4f, 0.5f);
    GLfloat before[16], after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    GLint depthBefore = 0, depthAfter = 0, mode = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);

    // A caller's own vertex array, enabled, and the other two disabled.
    const GLfloat own[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    glVertexPointer(3, GL_FLOAT, 0, own);
    glEnableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);

    Subject.Render();

    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(after[i], before[i]) << "element " << i;
    EXPECT_EQ(depthAfter, depthBefore);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    GLvoid* pointer = nullptr;
    glGetPointerv(GL_VERTEX_ARRAY_POINTER, &pointer);
    EXPECT_EQ(pointer, static_cast<const GLvoid*>(own));
    GLint stride = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_STRIDE, &stride);
    EXPECT_EQ(stride, 0);

    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
}

// With a 200 x 200 viewport and the eye 100 units in front of the plane
// z = 0, one unit in that plane is one pixel: (x, y, 0) lands at
// (100 + x, 100 + y). Edges lie on whole pixels or cross no pixel centre, so
// the pictures compare exactly.
struct TPoseCase {
    const char* Name;
    TQuat Rot;
    TVec3 Pos;
    bool QuarterTurnAboutZ; // what Rot does, worked out by hand: (x, y) -> (-y, x)
};

const TPoseCase PoseCases[] = {
    {"Identity", {0, 0, 0, 1}, {0, 0, 0}, false},
    {"ShiftedFiveAlongX", {0, 0, 0, 1}, {5, 0, 0}, false},
    {"ShiftedBackAndDown", {0, 0, 0, 1}, {-7, -3, 0}, false},
    // Turned about its own origin first, then moved.
    {"QuarterTurnAboutZThenShifted", {0, 0, 0.70710678f, 0.70710678f}, {5, 0, 0}, true},
};

TEST_F(RenderTest, EachMeshIsTurnedAboutItsOriginThenMovedByItsPose) {
    // A right triangle, counter-clockwise from +Z, with no symmetry.
    const std::vector<TVec3> triangle{{-20, -10, 0}, {15, -10, 0}, {-20, 24, 0}};
    auto picture = [&](const std::vector<TVec3>& vertices, TQuat rot, TVec3 pos) {
        TMeshText m;
        m.Name = "tri";
        m.Vertices = vertices;
        m.Faces = {{0, 1, 2}};
        m.TexCoords = {{0, 0}, {1, 0}, {0, 1}};
        m.TexFaces = {{0, 1, 2}};
        m.Rot = rot;
        m.Pos = pos;
        TModel model;
        Load(model, {m});
        return Frame([&] {
            Camera(200, 200, 0, 0);
            model.Render();
        });
    };
    const std::vector<uint8_t> still = picture(triangle, {0, 0, 0, 1}, {0, 0, 0});
    // The legs run from x = -20 to 15 and from y = -10 to 24; pixel centres
    // inside are those from (80.5, 90.5), and the hypotenuse leaves column
    // 114 (x = 14.5) outside even in the bottom row.
    int minX = SurfaceWidth, maxX = -1, minY = SurfaceHeight, maxY = -1;
    for (int y = 0; y < SurfaceHeight; ++y) {
        for (int x = 0; x < SurfaceWidth; ++x) {
            if (still[(size_t(y) * SurfaceWidth + x) * 3] == 0) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    ASSERT_EQ(minX, 80);
    ASSERT_EQ(maxX, 113);
    ASSERT_EQ(minY, 90);
    ASSERT_EQ(maxY, 123);

    for (const TPoseCase& c : PoseCases) {
        SCOPED_TRACE(c.Name);
        std::vector<TVec3> moved;
        for (const TVec3& v : triangle) {
            const TVec3 turned = c.QuarterTurnAboutZ ? TVec3{-v.Y, v.X, v.Z} : v;
            moved.push_back({turned.X + c.Pos.X, turned.Y + c.Pos.Y, turned.Z + c.Pos.Z});
        }
        const std::vector<uint8_t> posed = picture(triangle, c.Rot, c.Pos);
        const std::vector<uint8_t> byHand = picture(moved, {0, 0, 0, 1}, {0, 0, 0});
        std::string first;
        EXPECT_EQ(DifferingPixels(posed, byHand, SurfaceWidth, &first), 0) << first;
        if (c.QuarterTurnAboutZ) continue;
        // The posed picture is the still one moved by whole pixels.
        int wrong = 0;
        for (int y = 0; y < SurfaceHeight; ++y) {
            for (int x = 0; x < 200; ++x) {
                const int sx = x - int(c.Pos.X), sy = y - int(c.Pos.Y);
                const size_t p = (size_t(y) * SurfaceWidth + x) * 3;
                const bool inside = sx >= 0 && sy >= 0 && sx < 200 && sy < SurfaceHeight;
                const uint8_t expected =
                    inside ? still[(size_t(sy) * SurfaceWidth + sx) * 3] : uint8_t(0);
                if (posed[p] != expected) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// ---- hidden meshes

TEST_F(RenderTest, AHiddenMeshIsLeftOutAsIfTheModelDidNotHoldIt) {
    const std::vector<TMeshText> meshes = PosedMeshes();
    ASSERT_NO_FATAL_FAILURE(Load(Subject, meshes));
    glEnable(GL_LIGHTING);
    const std::vector<uint8_t> whole = Frame([&] {
        Camera(SurfaceWidth, SurfaceHeight, 10, 20);
        Subject.Render();
    });
    for (size_t hidden = 0; hidden < meshes.size(); ++hidden) {
        SCOPED_TRACE(meshes[hidden].Name);
        std::vector<TMeshText> rest = meshes;
        rest.erase(rest.begin() + static_cast<ptrdiff_t>(hidden));
        TModel without;
        ASSERT_NO_FATAL_FAILURE(Load(without, rest));
        for (TMesh& mesh : Subject.Meshes)
            mesh.Hidden = false;
        Subject.Meshes[hidden].Hidden = true;
        const std::vector<uint8_t> drawn = Frame([&] {
            Camera(SurfaceWidth, SurfaceHeight, 10, 20);
            Subject.Render();
        });
        const std::vector<uint8_t> reference = Frame([&] {
            Camera(SurfaceWidth, SurfaceHeight, 10, 20);
            DrawImmediate(without);
        });
        std::string first;
        EXPECT_EQ(DifferingPixels(drawn, reference, SurfaceWidth, &first), 0) << first;
        EXPECT_GT(DifferingPixels(drawn, whole, SurfaceWidth), 50) << "the mesh still shows";
    }
    // Shown again, every mesh is back.
    Subject.Meshes[meshes.size() - 1].Hidden = false;
    const std::vector<uint8_t> again = Frame([&] {
        Camera(SurfaceWidth, SurfaceHeight, 10, 20);
        Subject.Render();
    });
    EXPECT_EQ(DifferingPixels(again, whole, SurfaceWidth), 0);
}

// ---- the corner stream

TEST(BuildCorners, PairsEachVertexCornerWithTheTextureCornerOfTheSamePlace) {
    // File faces "0 1 2" and "2 3 0" are stored as (1, 0, 2) and (3, 2, 0);
    // the texture faces "0 1 2" and "4 3 1" are stored as written.
    TMeshText text;
    text.Name = "pair";
    text.Vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    text.Faces = {{0, 1, 2}, {2, 3, 0}};
    text.TexCoords = {{0.0f, 0.5f}, {0.1f, 0.6f}, {0.2f, 0.7f}, {0.3f, 0.8f}, {0.4f, 0.9f}};
    text.TexFaces = {{0, 1, 2}, {4, 3, 1}};
    TModel model;
    ASSERT_NO_FATAL_FAILURE(Load(model, {text}));
    TMesh& mesh = model.Meshes[0];
    ASSERT_EQ(mesh.Faces[0].A, 1);
    ASSERT_EQ(mesh.Faces[0].B, 0);
    ASSERT_EQ(mesh.TexFaces[0].A, 0);
    // Distinct normals, so that their pairing shows (they are kept: the
    // count matches the vertices).
    mesh.Normals = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};

    mesh.BuildCorners();

    struct TExpected {
        int Vertex, TexCoord;
    };
    const TExpected expected[6] = {{1, 0}, {0, 1}, {2, 2}, {3, 4}, {2, 3}, {0, 1}};
    ASSERT_EQ(mesh.Corners.size(), 6u);
    for (int k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        const TCornerVertex& c = mesh.Corners[k];
        const TVec3& v = mesh.Vertices[expected[k].Vertex];
        const TVec3& n = mesh.Normals[expected[k].Vertex];
        const TTexCoord& t = mesh.TexCoords[expected[k].TexCoord];
        EXPECT_EQ(c.Position.X, v.X);
        EXPECT_EQ(c.Position.Y, v.Y);
        EXPECT_EQ(c.Position.Z, v.Z);
        EXPECT_EQ(c.Normal.X, n.X);
        EXPECT_EQ(c.Normal.Y, n.Y);
        EXPECT_EQ(c.Normal.Z, n.Z);
        EXPECT_EQ(c.TexCoord.U, t.U);
        EXPECT_EQ(c.TexCoord.V, t.V);
    }
}

TEST(BuildCorners, ComputesMissingNormalsFromTheStoredFaces) {
    // A face counter-clockwise from +Z in file order: its vertices' normals
    // point to +Z.
    TMesh mesh;
    mesh.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.Faces = {{1, 0, 2}};
    mesh.TexCoords = {{0, 0}};
    mesh.TexFaces = {{0, 0, 0}};
    mesh.VertexCount = 3;
    mesh.FaceCount = 1;
    mesh.TexCoordCount = 1;
    mesh.BuildCorners();
    ASSERT_EQ(mesh.Normals.size(), 3u);
    ASSERT_EQ(mesh.Corners.size(), 3u);
    for (const TCornerVertex& c : mesh.Corners) {
        EXPECT_FLOAT_EQ(c.Normal.Z, 1.0f);
        EXPECT_FLOAT_EQ(c.Normal.X, 0.0f);
    }
}

} // namespace
