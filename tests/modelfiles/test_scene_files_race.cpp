// A scene's folder changed under the import: a folder of the scene swapped,
// again and again, with a link to a folder outside it, while the scene is
// imported (in this process through the entry the tool uses, and by
// `ostrel convert` as a process). Whatever the timing, nothing of the
// outside files reaches the model, its texture or the files written.

#include "BinaryModelReader.h"
#include "SceneFiles.h"
#include "SceneImport.h"

#include "hostile_scenes.h"
#include "jpeg_writer.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The outside files' marks: the buffer's triangle has sides of this length
// (the inside one's are 1), the texture carries this comment.
constexpr float OutsideSide = 0.8125f;
const std::string OutsideMark = "OUTSIDE-FOLDER-TEXTURE";

// Between two swaps (the swapping costs the machine less than without a
// pause, and the unfixed open still read the outside files in most runs).
constexpr std::chrono::microseconds SwapPause{20};

// A JPEG of 8 x 8 pixels of one colour with a comment segment after its
// start of image.
std::string JpegWithComment(uint8_t red, uint8_t green, const std::string& comment) {
    TTestImage image(8, 8, 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.Set(x, y, red, green, 0);
    std::vector<uint8_t> jpeg;
    EXPECT_TRUE(WriteJpegToMemory(image, {}, jpeg));
    const size_t length = comment.size() + 2;
    std::string segment = {char(0xFF), char(0xFE), char(length >> 8), char(length & 0xFF)};
    segment += comment;
    std::string bytes(jpeg.begin(), jpeg.end());
    bytes.insert(2, segment);
    return bytes;
}

std::string TriangleBuffer(float side) {
    const float positions[9] = {0, 0, 0, side, 0, 0, 0, side, 0};
    return std::string(reinterpret_cast<const char*>(positions), sizeof positions);
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Whether any vertex of model lies where only the outside buffer puts one.
bool HoldsOutsideVertex(const TModel& model) {
    for (const TMesh& mesh : model.Meshes)
        for (const TVec3& v : mesh.Vertices)
            if (v.X == OutsideSide || v.Y == OutsideSide || v.Z == OutsideSide) return true;
    return false;
}

class SceneFilesRace : public ::testing::Test {
  protected:
    // scene/scene.gltf names d/tri.bin and d/wood.jpg; scene/d is a folder
    // holding the inside ones, scene/x a link to outside/, holding files of
    // the same names.
    void SetUp() override {
        ASSERT_FALSE(scratch_.Path().empty());
        for (const char* folder : {"scene", "scene/d", "outside"})
            ASSERT_EQ(::mkdir(scratch_.File(folder).c_str(), 0700), 0);
        WriteFile(scratch_.File("scene/d/tri.bin"), TriangleBuffer(1));
        WriteFile(scratch_.File("scene/d/wood.jpg"), JpegWithComment(0, 200, "inside"));
        WriteFile(scratch_.File("outside/tri.bin"), TriangleBuffer(OutsideSide));
        WriteFile(scratch_.File("outside/wood.jpg"), JpegWithComment(200, 0, OutsideMark));
        ASSERT_EQ(::symlink(scratch_.File("outside").c_str(), scratch_.File("scene/x").c_str()), 0);
        WriteFile(Scene(), GltfTriangleFrom("d/tri.bin", "d/wood.jpg"));
    }
    void TearDown() override {
        StopSwapping();
        SetSceneFilesOpening(SceneFilesOpening::Kernel);
    }

    std::string Scene() const { return scratch_.File("scene/scene.gltf"); }

    // scene/d and scene/x exchanged, atomically and without a pause, until
    // StopSwapping: d is always there, now the folder, now the link.
    void StartSwapping() {
        const std::string d = scratch_.File("scene/d"), x = scratch_.File("scene/x");
        swapper_ = std::thread([this, d, x] {
            while (!stop_.load(std::memory_order_relaxed)) {
                if (::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, x.c_str(), RENAME_EXCHANGE) == 0)
                    swaps_.fetch_add(1, std::memory_order_relaxed);
                std::this_thread::sleep_for(SwapPause);
            }
        });
    }
    void StopSwapping() {
        stop_ = true;
        if (swapper_.joinable()) swapper_.join();
    }

    // The scene imported `runs` times while d is swapped; counts what became
    // of the imports.
    void ImportWhileSwapping(int runs) {
        StartSwapping();
        int read = 0, textured = 0;
        for (int run = 0; run < runs; ++run) {
            SetSceneFilesOpening(run % 2 ? SceneFilesOpening::ComponentWalk
                                         : SceneFilesOpening::Kernel);
            TModel model;
            SceneImportResult result;
            const std::optional<ModelFileError> error = ImportSceneFile(model, Scene(), {}, result);
            ASSERT_FALSE(HoldsOutsideVertex(model)) << "run " << run;
            ASSERT_EQ(result.TextureJpeg.find(OutsideMark), std::string::npos) << "run " << run;
            for (const std::string& file : result.FilesRead)
                ASSERT_EQ(file.find("/outside/"), std::string::npos) << file;
            read += !error;
            textured += !result.TextureJpeg.empty();
        }
        StopSwapping();
        SetSceneFilesOpening(SceneFilesOpening::Kernel);
        RecordProperty("swaps", std::to_string(swaps_.load()));
        RecordProperty("read", std::to_string(read));
        RecordProperty("textured", std::to_string(textured));
    }

    TScratchDir scratch_{::testing::TempDir(), "scene_files_race"};
    std::thread swapper_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> swaps_{0};
};

TEST_F(SceneFilesRace, AnImportNeverReadsTheOutsideFolderSwappedInForOneOfTheScenes) {
    // The import reads the inside files, and refuses the outside ones,
    // while nothing moves.
    TModel model;
    SceneImportResult result;
    ASSERT_FALSE(ImportSceneFile(model, Scene(), {}, result));
    EXPECT_EQ(model.Meshes.at(0).Vertices.at(1).X, 1);
    EXPECT_NE(result.TextureJpeg.find("inside"), std::string::npos);
    ASSERT_EQ(::renameat2(AT_FDCWD, scratch_.File("scene/d").c_str(), AT_FDCWD,
                          scratch_.File("scene/x").c_str(), RENAME_EXCHANGE),
              0);
    result = {};
    EXPECT_TRUE(ImportSceneFile(model, Scene(), {}, result));
    ASSERT_FALSE(result.Refused.empty());
    EXPECT_EQ(result.Refused[0].Why, "outside the scene's folder");
    ASSERT_EQ(::renameat2(AT_FDCWD, scratch_.File("scene/d").c_str(), AT_FDCWD,
                          scratch_.File("scene/x").c_str(), RENAME_EXCHANGE),
              0);
    // Every other import by the component walk, the road of kernels
    // without the confined lookup.
    ImportWhileSwapping(1000);
}

TEST_F(SceneFilesRace, OstrelConvertNeverWritesAByteOfTheOutsideFiles) {
    ASSERT_EQ(::mkdir(scratch_.File("out").c_str(), 0700), 0);
    const std::string pmf = scratch_.File("out/model.pmf");
    const std::string args = "convert '" + Scene() + "' '" + pmf + "'";
    StartSwapping();
    int converted = 0;
    for (int run = 0; run < 10; ++run) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(scratch_.File("out")))
            std::filesystem::remove(entry.path(), ignored);
        const ToolRun tool = RunTool(OSTREL_EXE, args);
        ASSERT_TRUE(tool.Exit == 0 || tool.Exit == 1) << tool.Err;
        ASSERT_FALSE(Contains(tool.Err, "AddressSanitizer")) << tool.Err;
        for (const auto& entry : std::filesystem::directory_iterator(scratch_.File("out"))) {
            const std::string bytes = ReadAll(entry.path());
            ASSERT_EQ(bytes.find(OutsideMark), std::string::npos) << entry.path();
        }
        if (tool.Exit != 0) continue;
        ++converted;
        TModel model;
        ASSERT_FALSE(ReadBinaryModelFile(model, pmf, nullptr));
        ASSERT_FALSE(HoldsOutsideVertex(model)) << "run " << run;
    }
    StopSwapping();
    RecordProperty("converted", std::to_string(converted));
}

} // namespace
