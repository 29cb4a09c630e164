// The editor's first frame of a large model, against f3d's, on a virtual X server of the
// program's own (Xvfb) and Mesa's software renderer.
//
// BM_EditorFirstFrame: the window made and shown, the drawing benchmarks' model (grid_model.h:
// 16 meshes, 2 064 512 triangles, as a text model) opened as from the command line, until the
// first frame that shows the model at the view's full size is presented. The time is that
// wait; `placeholder_s` is when the window first showed something of that model's (the grid
// and "Drawing..." before the long frame), `import_s` when the import was done. The window's
// start (Qt, GL) is included, the process's is not. Argument 1: as the editor runs; 0: with
// the frame before the long one turned off (LongFirstFrameFaces past the model), as before.
// BM_F3dFirstFrame: f3d (Debian's package) run on the same meshes as a GLB (the project's
// export, so the reading is fast on both sides), rendering one frame of the editor's view size
// to a PNG file and ending: the whole process, its start and the PNG included.
// Both in the same run; give repetitions (--benchmark_repetitions=N) and shuffle them
// (--benchmark_enable_random_interleaving=true), as the machine's speed drifts.
#include "DialogsAndCursor.h"
#include "GltfExport.h"
#include "TextModelWriter.h"
#include "Unit1.h"
#include "grid_model.h"
#include "l_gl.h"
#include "private_x_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStatusBar>

#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

std::string GridText;    // the model as a text model file
std::string GridGlb;     // and as an OBJ
std::string PicturePath; // f3d's picture
QSize ViewSize{632, 344};

void BM_EditorFirstFrame(benchmark::State& state) {
    QtUserDialogs dialogs;
    QtScreenCursor cursor;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        double placeholder = 0, imported = 0, full = 0;
        {
            TForm1 form(dialogs, cursor);
            if (state.range(0) == 0) form.LongFirstFrameFaces = INT64_MAX;
            form.FramePresented = [&](bool modelDrawn, QSize size) {
                if (imported == 0) return;
                glFinish(); // the frame done, not only handed over
                const double now = double(clock.nsecsElapsed()) / 1e9;
                if (!modelDrawn && placeholder == 0) placeholder = now;
                if (modelDrawn && size == form.ViewContainer->size() && full == 0) {
                    full = now;
                    ViewSize = size * form.View->devicePixelRatio();
                }
            };
            form.show();
            form.OpenModelFromOutside(QString::fromStdString(GridText), false);
            imported = double(clock.nsecsElapsed()) / 1e9;
            while (full == 0 && clock.elapsed() < 300000)
                QApplication::processEvents(QEventLoop::AllEvents, 50);
            form.FramePresented = nullptr;
            ModelSaved = true;
        }
        if (full == 0) {
            state.SkipWithError("no full frame of the model within 300 s");
            return;
        }
        state.SetIterationTime(full);
        state.counters["placeholder_s"] = placeholder;
        state.counters["import_s"] = imported;
    }
}

void BM_F3dFirstFrame(benchmark::State& state) {
    const std::string resolution = "--resolution=" + std::to_string(ViewSize.width()) + "," +
                                   std::to_string(ViewSize.height());
    const std::string output = "--output=" + PicturePath;
    std::vector<std::string> words = {"f3d", output, resolution, GridGlb};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        std::filesystem::remove(PicturePath);
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        if (posix_spawnp(&pid, "f3d", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("f3d cannot be started");
            return;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const auto end = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
            !std::filesystem::exists(PicturePath)) {
            state.SkipWithError("f3d failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

BENCHMARK(BM_EditorFirstFrame)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(BM_F3dFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TPrivateXServer server;
    std::string error;
    if (!server.Start("1280x1024x24", &error)) {
        std::fprintf(stderr, "no X server: %s\n", error.c_str());
        return 1;
    }
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("EGL_PLATFORM"); // `make bench` sets it for the off-screen benchmarks
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("bench_first_frame." + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    GridText = (folder / "grid.oxm").string();
    GridGlb = (folder / "grid.glb").string();
    PicturePath = (folder / "f3d.png").string();
    {
        TModel grid;
        BuildGridModel(grid);
        if (const auto saveError = SaveTextModelFile(grid, GridText)) {
            std::fprintf(stderr, "%s\n", saveError->Describe().c_str());
            return 1;
        }
        if (const auto exportError = ExportGltfFile(grid, {}, GridGlb, GltfLayout::Binary)) {
            std::fprintf(stderr, "%s\n", exportError->Describe().c_str());
            return 1;
        }
    }
    int result = 0;
    {
        QApplication application(argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::filesystem::remove_all(folder);
    return result;
}
