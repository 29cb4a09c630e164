// The glTF that `ostrel export` writes, played by three.js in headless
// Chromium as a web page plays it (tests/threejs/loop.js): its first clip in
// three.js's default loop mode, the mixer's clock stepped by a fixed step.
// Every frame of the model is shown 50 ms in each pass, the last one too, as
// the editor plays it; which frame is shown is told by the nodes' poses
// against the model's own. And the export converted back by the tool gives
// the same frames.
#include "TextModelImport.h"
#include "file_test.h"
#include "l_model.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

ToolRun Ostrel(const std::string& args) {
    return RunTool(OSTREL_EXE, args);
}

std::string SourceDir() {
    const char* dir = std::getenv("OSTREL_SOURCE_DIR");
    return dir ? dir : ".";
}

// The mixer's step: 4 ms, which does not divide 50 ms, so that the frames'
// starts fall between steps and each frame is shown 12 or 13 steps.
constexpr double Step = 0.004;
constexpr double Seconds = 10;
constexpr double FrameSeconds = 0.05;

// What three.js showed for one file: the clip, and each step's poses (7
// numbers per root node: position, quaternion x y z w).
struct TPlayed {
    std::string File;
    std::string Clip;
    double Duration = 0;
    size_t Nodes = 0;
    std::vector<std::vector<double>> Steps;
};

std::vector<TPlayed> ParsePlayed(const std::string& out) {
    std::vector<TPlayed> played;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("file ", 0) == 0) {
            TPlayed file;
            const size_t clip = line.rfind(" clip ");
            file.File = line.substr(5, clip - 5);
            std::istringstream rest(line.substr(clip + 6));
            std::string word;
            rest >> file.Clip >> word >> file.Duration >> word >> file.Nodes;
            played.push_back(file);
        } else if (line.rfind("pose", 0) == 0 && !played.empty()) {
            std::istringstream numbers(line.substr(4));
            std::vector<double> pose;
            double v;
            while (numbers >> v)
                pose.push_back(v);
            played.back().Steps.push_back(pose);
        }
    }
    return played;
}

bool Near(double a, double b) {
    return std::fabs(a - b) <= 1e-5 * std::max(1.0, std::fabs(b));
}

// Whether two poses are one: positions and unit rotations alike within 1e-5
// (relative to their size above 1; q and -q are one rotation).
bool SamePose(const double* p, const TMeshFrame& f) {
    const double l = std::sqrt(double(f.Rot.X) * f.Rot.X + double(f.Rot.Y) * f.Rot.Y +
                               double(f.Rot.Z) * f.Rot.Z + double(f.Rot.W) * f.Rot.W);
    const double q[4] = {f.Rot.X / l, f.Rot.Y / l, f.Rot.Z / l, f.Rot.W / l};
    const double sign = p[3] * q[0] + p[4] * q[1] + p[5] * q[2] + p[6] * q[3] < 0 ? -1 : 1;
    if (!Near(p[0], f.Pos.X) || !Near(p[1], f.Pos.Y) || !Near(p[2], f.Pos.Z)) return false;
    for (int i = 0; i < 4; ++i)
        if (!Near(sign * p[3 + i], q[i])) return false;
    return true;
}

std::vector<double> PoseNumbers(const TMeshFrame& f) {
    return {f.Pos.X, f.Pos.Y, f.Pos.Z, f.Rot.X, f.Rot.Y, f.Rot.Z, f.Rot.W};
}

// Whether the step's poses (7 numbers per mesh) are those of frame k of the model.
bool ShowsFrame(const std::vector<double>& pose, const TModel& model, int k) {
    for (int m = 0; m < model.MeshCount; ++m)
        if (!SamePose(pose.data() + 7 * m, model.Meshes[m].Frames[size_t(k)])) return false;
    return true;
}

// The frames (some may look alike) whose poses a step shows.
std::set<int> FramesShown(const std::vector<double>& pose, const TModel& model) {
    std::set<int> frames;
    for (int k = 0; k < model.FrameCount; ++k)
        if (ShowsFrame(pose, model, k)) frames.insert(k);
    return frames;
}

class GltfLoop : public TFileTest {
  protected:
    GltfLoop() : TFileTest("gltf-loop") {}

    // The sample crate (20 frames: the lid opens and closes, so frame 19
    // looks like frame 1) and a triangle of two frames, each exported by the
    // tool: (model, .glb) pairs.
    std::vector<std::pair<std::string, std::string>> ExportModels() {
        Write("two.oxm", "1\n2\ntwo\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n"
                         "0 0 0\n0 0 0 1\n1 2 3\n0 0.70710678 0 0.70710678\n");
        const std::vector<std::pair<std::string, std::string>> models = {
            {SourceDir() + "/samples/crate.oxm", Path("crate.glb")},
            {Path("two.oxm"), Path("two.glb")},
        };
        for (const auto& [model, glb] : models) {
            const ToolRun run = Ostrel("export '" + model + "' '" + glb + "'");
            EXPECT_EQ(run.Exit, 0) << run.Err;
        }
        return models;
    }
};

TEST_F(GltfLoop, ThreeJsShowsEveryFrameFiftyMillisecondsInEachPass) {
    const std::vector<std::pair<std::string, std::string>> models = ExportModels();
    ASSERT_FALSE(HasFailure());
    std::string files;
    for (const auto& [model, glb] : models)
        files += " '" + glb + "'";
    const ToolRun run =
        RunTool("node", "'" + SourceDir() + "/tests/threejs/loop.js' " + std::to_string(Step) +
                            " " + std::to_string(Seconds) + files);
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const std::vector<TPlayed> played = ParsePlayed(run.Out);
    ASSERT_EQ(played.size(), models.size()) << run.Out.substr(0, 2000) << run.Err;

    for (size_t i = 0; i < models.size(); ++i) {
        SCOPED_TRACE(models[i].first);
        TModel model;
        const std::optional<ModelFileError> error =
            ImportModelFile(model, models[i].first, nullptr);
        ASSERT_FALSE(error) << error->Describe();
        const int frames = model.FrameCount;
        ASSERT_GE(frames, 2);
        // Frames one after the other (the last before the first) look different.
        for (int k = 0; k < frames; ++k) {
            std::vector<double> pose;
            for (int m = 0; m < model.MeshCount; ++m) {
                const std::vector<double> mesh = PoseNumbers(model.Meshes[m].Frames[size_t(k)]);
                pose.insert(pose.end(), mesh.begin(), mesh.end());
            }
            ASSERT_TRUE(ShowsFrame(pose, model, k));
            ASSERT_FALSE(ShowsFrame(pose, model, (k + 1) % frames)) << k;
        }

        const TPlayed& file = played[i];
        EXPECT_EQ(file.File, models[i].second);
        EXPECT_EQ(file.Clip, "frames");
        EXPECT_NEAR(file.Duration, frames * FrameSeconds, 1e-6);
        ASSERT_EQ(file.Nodes, size_t(model.MeshCount));
        ASSERT_EQ(file.Steps.size(), size_t(std::lround(Seconds / Step)) + 1);

        // The steps in runs of one look; run r must show frame r mod N, and
        // every run but the last (cut at the end) last 50 ms within a step.
        struct TRun {
            std::set<int> Frames;
            size_t Steps = 0;
        };
        std::vector<TRun> runs;
        for (const std::vector<double>& pose : file.Steps) {
            ASSERT_EQ(pose.size(), 7 * file.Nodes);
            const std::set<int> shown = FramesShown(pose, model);
            ASSERT_FALSE(shown.empty()) << "a pose of no frame, at step " << runs.size();
            if (runs.empty() || runs.back().Frames != shown) runs.push_back({shown, 0});
            ++runs.back().Steps;
        }
        ASSERT_GE(runs.size(), size_t(Seconds / FrameSeconds));
        ASSERT_LE(runs.size(), size_t(Seconds / FrameSeconds) + 1);
        for (size_t r = 0; r + 1 < runs.size(); ++r) {
            SCOPED_TRACE("pass " + std::to_string(r / size_t(frames)) + ", frame " +
                         std::to_string(r % size_t(frames)));
            ASSERT_TRUE(runs[r].Frames.count(int(r % size_t(frames))))
                << "shows frame " << *runs[r].Frames.begin();
            EXPECT_NEAR(double(runs[r].Steps) * Step, FrameSeconds, Step + 1e-9);
        }
    }
}

// The round trip: the export converted back is the model's frames again,
// as many and in the same poses (the end key that holds the last frame is
// no frame of its own).
TEST_F(GltfLoop, ExportThenConvertBackGivesTheSameFrames) {
    const std::vector<std::pair<std::string, std::string>> models = ExportModels();
    ASSERT_FALSE(HasFailure());
    for (const auto& [source, glb] : models) {
        SCOPED_TRACE(source);
        const std::string back = glb.substr(0, glb.size() - 4) + "-back.oxm";
        const ToolRun run = Ostrel("convert '" + glb + "' '" + back + "'");
        ASSERT_EQ(run.Exit, 0) << run.Err;
        TModel model, again;
        ASSERT_FALSE(ImportModelFile(model, source, nullptr));
        ASSERT_FALSE(ImportModelFile(again, back, nullptr));
        ASSERT_EQ(again.FrameCount, model.FrameCount);
        ASSERT_EQ(again.MeshCount, model.MeshCount);
        for (int m = 0; m < model.MeshCount; ++m) {
            ASSERT_EQ(again.Meshes[m].Frames.size(), size_t(model.FrameCount));
            for (int k = 0; k < model.FrameCount; ++k)
                EXPECT_TRUE(SamePose(PoseNumbers(again.Meshes[m].Frames[size_t(k)]).data(),
                                     model.Meshes[m].Frames[size_t(k)]))
                    << "mesh " << m << ", frame " << k;
        }
    }
}

} // namespace
