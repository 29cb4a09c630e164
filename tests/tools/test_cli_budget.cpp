// ostrel's model budget on every command that reads a model, run as a user
// runs it: a few bytes that declare more than the budget fail at once with
// the figure and the limit and write nothing; --memory-limit sets the
// budget; a mesh of many copies of one face is optimized as before.
#include "ModelBudget.h"
#include "ModelFiles.h"

#include "hostile_scenes.h"
#include "scratch_dir.h"
#include "tool_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Runs ostrel with args. A command that fails at its budget must not get far: outside
// AddressSanitizer (which reserves far more up front) the tool runs in 2 GiB of address
// space, so that a budget that no longer holds fails the test instead of filling the
// machine.
ToolRun RunOstrel(const std::string& args) {
#if defined(__SANITIZE_ADDRESS__)
    return RunTool(OSTREL_EXE, args);
#else
    return RunTool("prlimit", "--as=2147483648 -- '" + std::string(OSTREL_EXE) + "' " + args);
#endif
}

class OstrelBudget : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(scratch_.Path().empty()) << "no scratch folder"; }

    std::string Path(const std::string& name) const { return scratch_.File(name); }

    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

    ToolRun Ostrel(const std::string& args) { return RunOstrel(args); }

    TScratchDir scratch_{::testing::TempDir(), "cli-budget-"};
};

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// One command on IN, writing OUT (when it writes a file).
struct CommandCase {
    std::string Args; // IN and OUT stand for the files
    std::string Out;  // the output's name, "" when the command writes none
};

std::string Expand(std::string args, const std::string& in, const std::string& out) {
    for (size_t at; (at = args.find("IN")) != std::string::npos;)
        args.replace(at, 2, Quoted(in));
    for (size_t at; (at = args.find("OUT")) != std::string::npos;)
        args.replace(at, 3, Quoted(out));
    return args;
}

const std::vector<CommandCase> ModelCommands = {
    {"info IN", ""},
    {"validate IN", ""},
    {"diff IN IN", ""},
    {"convert IN OUT", "out.pmf"},
    {"export IN OUT", "out.glb"},
    {"export IN OUT --embed", "out.gltf"},
    {"export IN OUT", "out.oxm"},
    {"render IN OUT", "out.png"},
    {"simplify IN OUT", "out.pmf"},
    {"optimize IN OUT", "out.pmf"},
};

// The commands that read scenes, on a scene.
const std::vector<CommandCase> SceneCommands = {
    {"info IN", ""},
    {"validate IN", ""},
    {"diff IN IN", ""},
    {"convert IN OUT", "out.pmf"},
    {"export IN OUT", "out.glb"},
    {"render IN OUT", "out.png"},
};

// 19 bytes: one mesh of nothing over the most frames a model may have, every
// pose read as zeros once the text ends; 4.2 GiB of poses to hold and write.
const std::string EmptyMeshOverMostFrames = "1\n42949672\nm\n0\n0\n0\n";

// meshes meshes of one triangle each over frames frames, every frame written out.
std::string TrianglesOverFrames(int meshes, int frames) {
    std::string text = std::to_string(meshes) + "\n" + std::to_string(frames) + "\n";
    for (int m = 0; m < meshes; ++m) {
        // Appended a piece at a time: GCC 12 warns falsely of the concatenation in Release.
        text += 't';
        text += std::to_string(m);
        text += "\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n";
        for (int f = 0; f < frames; ++f) {
            text += std::to_string(f % 7);
            text += " 0 ";
            text += std::to_string(m);
            text += "\n0 0 0 1\n";
        }
    }
    return text;
}

// Runs every case on in and expects it to fail with reason, leaving no output behind.
void ExpectRefused(const std::vector<CommandCase>& cases, const std::string& in,
                   const std::string& extra, const std::string& reason,
                   const std::string& outFolder) {
    for (const CommandCase& c : cases) {
        const std::string out = c.Out.empty() ? "" : outFolder + "/" + c.Out;
        const std::string args = Expand(c.Args, in, out) + extra;
        SCOPED_TRACE(args);
        const ToolRun run = RunOstrel(args);
        EXPECT_NE(run.Exit, 0);
        // validate reports the import's failure as its finding, on standard output.
        EXPECT_TRUE(Contains(run.Err + run.Out, reason)) << run.Err << run.Out;
        if (!out.empty()) {
            EXPECT_FALSE(fs::exists(out));
            EXPECT_FALSE(fs::exists(fs::path(out).replace_extension(".bin")));
        }
        // Nothing else either: no temporary file, no side file.
        EXPECT_TRUE(fs::is_empty(outFolder));
    }
}

TEST_F(OstrelBudget, NineteenBytesOfTextOverTheMostFramesAreRefusedByEveryCommand) {
    const std::string in = Write("frames.oxm", EmptyMeshOverMostFrames);
    ASSERT_EQ(fs::file_size(in), 19u);
    fs::create_directory(Path("out"));
    ExpectRefused(ModelCommands, in, "",
                  "line 2: frame count 42949672 for 1 mesh makes the model larger than the 2 GiB "
                  "limit (4.2 GiB)",
                  Path("out"));
    // The thumbnailer has a smaller budget of its own.
    ExpectRefused({{"thumbnail IN OUT", "out.png"}}, in, "",
                  "frame count 42949672 for 1 mesh makes the model larger than the 256 MiB "
                  "limit (4.2 GiB)",
                  Path("out"));
}

TEST_F(OstrelBudget, AChainOfMeshesOverALongAnimationIsRefusedBeforeItIsSampled) {
    // 5000 nested nodes, each with the triangle, and a key at 330 s: 6601 frames of
    // 5000 poses at 20 frames per second, from a file of about 145 KB.
    const std::string in = Write("chain.gltf", GltfMeshChain(5000, 330));
    EXPECT_LT(fs::file_size(in), 160u * 1024);
    fs::create_directory(Path("out"));
    ExpectRefused(SceneCommands, in, "",
                  "5000 meshes over 6601 frames make the model larger than the 2 GiB limit "
                  "(3.2 GiB)",
                  Path("out"));
}

TEST_F(OstrelBudget, MemoryLimitSetsTheBudgetOfEveryCommand) {
    // 80 000 poses: about 8 MiB of budget, 2 MiB of text.
    const std::string in = Write("frames.oxm", TrianglesOverFrames(2, 40000));
    const std::string figure = DescribeBytes(double(2 * sizeof(TMesh) + 80000 * PoseCost));
    fs::create_directory(Path("out"));
    ExpectRefused(ModelCommands, in, " --memory-limit 4",
                  "frame count 40000 for 2 meshes makes the model larger than the 4 MiB limit (" +
                      figure + ")",
                  Path("out"));
    // Past it with room to spare, without a limit, and with the default one.
    std::vector<std::pair<CommandCase, std::string>> runs;
    for (const CommandCase& c : ModelCommands)
        runs.emplace_back(c, " --memory-limit 16");
    runs.emplace_back(ModelCommands[3], " --memory-limit 0");
    runs.emplace_back(ModelCommands[3], "");
    for (const auto& [c, limit] : runs) {
        const std::string out = c.Out.empty() ? "" : Path("out/" + c.Out);
        const std::string args = Expand(c.Args, in, out) + limit;
        SCOPED_TRACE(args);
        const ToolRun run = Ostrel(args);
        EXPECT_EQ(run.Exit, 0) << run.Err;
        if (!out.empty()) {
            EXPECT_TRUE(fs::exists(out));
            fs::remove(out);
        }
    }
}

TEST_F(OstrelBudget, MemoryLimitSetsTheBudgetOfAScene) {
    // 200 meshes over 6601 frames: about 130 MiB of budget, 37 MiB of poses.
    const std::string in = Write("chain.gltf", GltfMeshChain(200, 330));
    fs::create_directory(Path("out"));
    ExpectRefused(SceneCommands, in, " --memory-limit 64",
                  "200 meshes over 6601 frames make the model larger than the 64 MiB limit",
                  Path("out"));
    const ToolRun run = Ostrel("convert " + Quoted(in) + " " + Quoted(Path("out/chain.pmf")) +
                               " --memory-limit 256");
    EXPECT_EQ(run.Exit, 0) << run.Err;
    TModel model;
    const std::optional<ModelFileError> error =
        OpenModelFile(model, Path("out/chain.pmf"), nullptr);
    ASSERT_FALSE(error) << error->Describe();
    EXPECT_EQ(model.MeshCount, 200);
    EXPECT_EQ(model.FrameCount, 6601);
}

TEST_F(OstrelBudget, OptimizeKeepsEveryCopyOfOneFace) {
    // One triangle stored 65 535 times over, with its texture corners.
    constexpr int Copies = 65535;
    std::string text = "1\n1\nm\n3\n" + std::to_string(Copies) + "\n3\n0 0 0\n1 0 0\n0 1 0\n";
    for (int i = 0; i < Copies; ++i)
        text += "0 1 2\n";
    text += "0 0\n1 0\n0 1\n";
    for (int i = 0; i < Copies; ++i)
        text += "0 1 2\n";
    text += "0 0 0\n0 0 0 1\n";
    const std::string in = Write("copies.oxm", text);
    const ToolRun run = Ostrel("optimize " + Quoted(in) + " " + Quoted(Path("out.oxm")));
    ASSERT_EQ(run.Exit, 0) << run.Err;
    TModel before, after;
    ASSERT_FALSE(OpenModelFile(before, in, nullptr));
    ASSERT_FALSE(OpenModelFile(after, Path("out.oxm"), nullptr));
    ASSERT_EQ(after.MeshCount, 1);
    const TMesh& a = before.Meshes[0];
    const TMesh& b = after.Meshes[0];
    ASSERT_EQ(b.Faces.size(), size_t(Copies));
    ASSERT_EQ(b.TexFaces.size(), size_t(Copies));
    // Every face is still the triangle, corners in their stored order, each with its
    // own texture corners.
    for (size_t i = 0; i < b.Faces.size(); ++i) {
        const uint16_t corners[3] = {b.Faces[i].A, b.Faces[i].B, b.Faces[i].C};
        const uint16_t was[3] = {a.Faces[0].A, a.Faces[0].B, a.Faces[0].C};
        const uint16_t tex[3] = {b.TexFaces[i].A, b.TexFaces[i].B, b.TexFaces[i].C};
        const uint16_t texWas[3] = {a.TexFaces[0].A, a.TexFaces[0].B, a.TexFaces[0].C};
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(b.Vertices[corners[k]].X, a.Vertices[was[k]].X) << "face " << i;
            ASSERT_EQ(b.Vertices[corners[k]].Y, a.Vertices[was[k]].Y) << "face " << i;
            ASSERT_EQ(b.TexCoords[tex[k]].U, a.TexCoords[texWas[k]].U) << "face " << i;
            ASSERT_EQ(b.TexCoords[tex[k]].V, a.TexCoords[texWas[k]].V) << "face " << i;
        }
    }
}

} // namespace
