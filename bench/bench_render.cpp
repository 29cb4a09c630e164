// Frame time of the editor's view on the off-screen software renderer: the scene frame with
// the model drawn from buffers the GPU keeps (RenderScene, as `ostrel render` and the window
// draw it), the same frame from client vertex arrays (as contexts without buffer objects draw
// it) and with the model sent call by call in immediate mode; and, as the floor, a minimal
// program that draws the same triangles from indexed buffers with no scene around them.
//
// The model has 16 meshes, each a wavy grid of 255 x 255 vertices (65 025 vertices, 129 032
// triangles), 2 064 512 triangles in all, textured, under poses of their own. The surface is
// the default window's view above the mesh list and status bar: 632 x 344 with the surface's
// lower edge 90 pixels above the client area's. Grid, axes, texture, lighting and culling are
// on, as the editor starts. Every frame is drawn once before timing (the first frames build
// the buffers and the corner arrays) and compared pixel for pixel with the immediate-mode
// one; the run fails if any differs.

#include "Scene.h"
#include "grid_model.h"
#include "headless_gl.h"
#include "l_gl.h"
#include "l_model.h"

#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int SurfaceWidth = 632;
constexpr int SurfaceHeight = 344;
const TSceneArea ViewArea{SurfaceWidth, SurfaceHeight + ViewCoveredHeight, ViewCoveredHeight};

// A 256 x 256 texture of coloured stripes and squares, uploaded as the cache would.
uint32_t MakeTexture() {
    std::vector<uint8_t> bgr(256 * 256 * 3);
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            uint8_t* p = &bgr[(size_t(y) * 256 + x) * 3];
            const bool square = ((x / 32) + (y / 32)) % 2 == 0;
            p[0] = uint8_t(square ? 200 : x);
            p[1] = uint8_t(square ? 60 : y);
            p[2] = uint8_t(square ? 40 : 255 - x);
        }
    }
    return CreateTexture(GL_RGB8, GL_BGR, 256, 256, bgr.data());
}

// The model sent as immediate mode would send it: per mesh under its pose, per face corner
// A, B, C the normal, the texture coordinate and the vertex, in white.
void DrawModelImmediate(const TModel& model) {
    if (!model.Loaded) return;
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    for (int32_t i = 0; i < model.MeshCount; ++i) {
        const TMesh& mesh = model.Meshes[size_t(i)];
        const TMatrix4 m = PoseMatrix(mesh.Rot, mesh.Pos);
        glPushMatrix();
        glMultMatrixf(m.M);
        glBegin(GL_TRIANGLES);
        for (size_t f = 0; f < mesh.Faces.size(); ++f) {
            const TFace& v = mesh.Faces[f];
            const TFace& t = mesh.TexFaces[f];
            glNormal3fv(&mesh.Normals[v.A].X);
            glTexCoord2fv(&mesh.TexCoords[t.A].U);
            glVertex3fv(&mesh.Vertices[v.A].X);
            glNormal3fv(&mesh.Normals[v.B].X);
            glTexCoord2fv(&mesh.TexCoords[t.B].U);
            glVertex3fv(&mesh.Vertices[v.B].X);
            glNormal3fv(&mesh.Normals[v.C].X);
            glTexCoord2fv(&mesh.TexCoords[t.C].U);
            glVertex3fv(&mesh.Vertices[v.C].X);
        }
        glEnd();
        glPopMatrix();
    }
}

// RenderScene's frame, with the model drawn in immediate mode.
void RenderSceneImmediate(const TSceneArea& area) {
    if (RenderBusy) return;
    BeginSceneFrame(area);
    if (Model != nullptr) {
        Model->UpdateAnimation(0);
        DrawModelImmediate(*Model);
    }
    PresentFrame();
}

// The floor: the same triangles from indexed buffers built once, under the same camera,
// projection, texture, light and culling, with nothing else drawn.
struct TMinimalDraw {
    struct TMeshBuffers {
        GLuint Vertices = 0, Indices = 0;
        GLsizei Count = 0;
        TMatrix4 Pose{};
    };
    std::vector<TMeshBuffers> Meshes;

    void Build(const TModel& model) {
        for (const TMesh& mesh : model.Meshes) {
            std::vector<uint32_t> pairs, indices;
            IndexCornerPairs(mesh, false, pairs, indices);
            std::vector<TCornerVertex> vertices(pairs.size());
            for (size_t i = 0; i < pairs.size(); ++i)
                vertices[i] = {mesh.Normals[pairs[i] >> 16], mesh.TexCoords[pairs[i] & 0xFFFF],
                               mesh.Vertices[pairs[i] >> 16]};
            TMeshBuffers b;
            glGenBuffers(1, &b.Vertices);
            glGenBuffers(1, &b.Indices);
            glBindBuffer(GL_ARRAY_BUFFER, b.Vertices);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(TCornerVertex)),
                         vertices.data(), GL_STATIC_DRAW);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.Indices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(),
                         GL_STATIC_DRAW);
            b.Count = GLsizei(indices.size());
            b.Pose = PoseMatrix(mesh.Frames[0].Rot, mesh.Frames[0].Pos);
            Meshes.push_back(b);
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    }

    void Frame(uint32_t texture) const {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        ScreenWidth = ViewArea.ClientWidth;
        ScreenHeight = ViewArea.ClientHeight + ViewArea.CoveredHeight;
        SetPerspective(90.0f, ViewNearPlane, ViewFarPlane);
        glViewport(0, -ViewArea.SurfaceBottom, ScreenWidth, ScreenHeight);
        glTranslatef(-CamPos.X, -CamPos.Y, -CamPos.Z);
        glRotatef(CamRotX, 1.0f, 0.0f, 0.0f);
        glRotatef(CamRotY, 0.0f, 1.0f, 0.0f);
        BindTexture(texture);
        glEnable(GL_LIGHTING);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        glEnable(GL_LIGHT0);
        SetLightPosition(GL_LIGHT0, Vector(100.0f, 100.0f, 100.0f));
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_VERTEX_ARRAY);
        constexpr GLsizei stride = sizeof(TCornerVertex);
        for (const TMeshBuffers& b : Meshes) {
            glPushMatrix();
            glMultMatrixf(b.Pose.M);
            glBindBuffer(GL_ARRAY_BUFFER, b.Vertices);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b.Indices);
            glNormalPointer(GL_FLOAT, stride, reinterpret_cast<const void*>(0));
            glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const void*>(12));
            glVertexPointer(3, GL_FLOAT, stride, reinterpret_cast<const void*>(20));
            glDrawElements(GL_TRIANGLES, b.Count, GL_UNSIGNED_INT, nullptr);
            glPopMatrix();
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        glFinish();
    }
};

struct TBenchScene {
    HeadlessGL Surface{SurfaceWidth, SurfaceHeight};
    TModel Scene;
    std::string Error; // why the scene cannot be measured; empty when it can
    int DifferentPixels = -1;
    TMinimalDraw Minimal;
};

int Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int different = 0;
    for (size_t p = 0; p + 2 < a.size(); p += 3)
        if (a[p] != b[p] || a[p + 1] != b[p + 1] || a[p + 2] != b[p + 2]) ++different;
    return different;
}

TBenchScene* Bench = nullptr;

void SetUpScene() {
    Bench = new TBenchScene;
    WindowHandle = &Bench->Surface;
    if (!InitGL()) {
        Bench->Error = "no headless GL context: " + Bench->Surface.Error();
        return;
    }
    std::printf("GL: %s / %s\n", HeadlessGL::VersionString().c_str(),
                HeadlessGL::RendererString().c_str());
    TModel& model = Bench->Scene;
    BuildGridModel(model);
    model.Texture = MakeTexture();
    model.Loaded = true;

    Model = &model;
    CenterCamera();
    CamRotX = 20.0f;
    CamRotY = -15.0f;
    ViewSwitches = {};
    RenderBusy = false;

    // The first frames: buffers and corner arrays built, shaders compiled, pictures compared.
    RenderSceneImmediate(ViewArea);
    const std::vector<uint8_t> immediate = Bench->Surface.ReadPixelsRGB();
    UseGpuBuffers = true;
    RenderScene(ViewArea);
    const std::vector<uint8_t> buffers = Bench->Surface.ReadPixelsRGB();
    UseGpuBuffers = false;
    RenderScene(ViewArea);
    const std::vector<uint8_t> arrays = Bench->Surface.ReadPixelsRGB();
    UseGpuBuffers = true;
    int drawn = 0;
    for (size_t p = 0; p + 2 < arrays.size(); p += 3)
        if (arrays[p] != 0 || arrays[p + 1] != 0 || arrays[p + 2] != 0) ++drawn;
    const int different = Differing(arrays, immediate) + Differing(buffers, immediate);
    Bench->DifferentPixels = different;
    Bench->Minimal.Build(model);
    std::printf("model: %d meshes, %d triangles; %d of %d pixels drawn; %d differ between the "
                "ways of drawing\n",
                model.MeshCount, model.PolyCount(), drawn, SurfaceWidth * SurfaceHeight, different);
    if (different != 0)
        Bench->Error = std::to_string(different) + " pixels differ between the frames";
    else if (drawn < SurfaceWidth * SurfaceHeight / 4)
        Bench->Error = "the model hardly shows in the frame";
}

void TearDownScene() {
    if (Bench == nullptr) return;
    Model = nullptr;
    if (Bench->Surface.IsValid()) {
        Bench->Scene.Clear(); // gives the texture back while the context exists
        UnbindTexture();
        FreeGL();
    }
    WindowHandle = nullptr;
    delete Bench;
    Bench = nullptr;
}

void Report(benchmark::State& state) {
    const double triangles = Bench->Scene.PolyCount();
    state.counters["triangles"] = triangles;
    state.counters["Mtriangles/s"] = benchmark::Counter(
        triangles * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void Frames(benchmark::State& state, void (*frame)()) {
    if (!Bench->Error.empty()) {
        state.SkipWithError(Bench->Error.c_str());
        return;
    }
    frame(); // not timed: whatever the renderer sets up on a change of the way of drawing
    for (auto _ : state)
        frame();
    Report(state);
}

void BM_SceneFrame_GpuBuffers(benchmark::State& state) {
    Frames(state, [] {
        UseGpuBuffers = true;
        RenderScene(ViewArea);
    });
}

void BM_SceneFrame_ClientArrays(benchmark::State& state) {
    Frames(state, [] {
        UseGpuBuffers = false;
        RenderScene(ViewArea);
        UseGpuBuffers = true;
    });
}

void BM_SceneFrame_ImmediateMode(benchmark::State& state) {
    Frames(state, [] { RenderSceneImmediate(ViewArea); });
}

void BM_MinimalIndexedBuffers(benchmark::State& state) {
    Frames(state, [] { Bench->Minimal.Frame(Bench->Scene.Texture); });
}

// Building the 16 meshes' GPU buffers, as the first frame after an import does: argument 0
// with the texture faces the faces (as the benchmark's grid, and every scene's import, has
// them), 1 with the texture faces in the file's order (the faces' first two corners swapped
// back, as a text model that lists the same corners twice imports): one (vertex, texture
// coordinate) pair per vertex, found through the pair table.
void BM_BuildGpuBuffers(benchmark::State& state) {
    if (!Bench->Error.empty()) {
        state.SkipWithError(Bench->Error.c_str());
        return;
    }
    const bool fileOrder = state.range(0) == 1;
    std::vector<std::vector<TFace>> saved;
    for (TMesh& mesh : Bench->Scene.Meshes) {
        saved.push_back(mesh.TexFaces);
        if (fileOrder)
            for (TFace& t : mesh.TexFaces)
                std::swap(t.A, t.B);
    }
    for (auto _ : state) {
        for (TMesh& mesh : Bench->Scene.Meshes)
            mesh.BuildGpuBuffers();
        glFinish();
    }
    for (size_t i = 0; i < saved.size(); ++i) {
        Bench->Scene.Meshes[i].TexFaces = std::move(saved[i]);
        Bench->Scene.Meshes[i].ReleaseGpuBuffers(); // the next frame builds them again
    }
    Report(state);
}

// The pair table alone (IndexCornerPairs, as the buffers and the glTF export use it), on the
// same meshes and texture faces as BM_BuildGpuBuffers/1; `pairs` counts what it finds.
void BM_IndexCornerPairs(benchmark::State& state) {
    std::vector<TMesh> meshes(static_cast<size_t>(GridMeshCount));
    for (int i = 0; i < GridMeshCount; ++i) {
        BuildGridMesh(meshes[size_t(i)], i);
        for (TFace& t : meshes[size_t(i)].TexFaces)
            std::swap(t.A, t.B);
    }
    std::vector<uint32_t> pairs, indices;
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (const TMesh& mesh : meshes) {
            IndexCornerPairs(mesh, false, pairs, indices);
            found += pairs.size();
        }
    }
    state.counters["pairs"] = double(found);
    Report(state);
}

BENCHMARK(BM_SceneFrame_GpuBuffers)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SceneFrame_ClientArrays)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SceneFrame_ImmediateMode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MinimalIndexedBuffers)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_IndexCornerPairs)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_BuildGpuBuffers)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The off-screen context lives on EGL's surfaceless platform.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SetUpScene();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TearDownScene();
    return 0;
}
