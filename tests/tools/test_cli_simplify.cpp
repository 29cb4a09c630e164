// ostrel simplify, optimize, convert --lods and info's ACMR, run as a user runs them: the
// simplified sphere drawn against the original differs only at its outline (measured on
// the pictures of `ostrel render`, a real GL context), the levels of detail and their
// textures beside the output, and the usage errors of the new options.
#include "BinaryModelWriter.h"
#include "ModelFiles.h"
#include "TextModelWriter.h"
#include "file_test.h"
#include "json_reader.h"
#include "test_meshes.h"
#include "tool_run.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string Tool = OSTREL_EXE;

constexpr int Segments = 64, Rings = 32;

void SphereModel(TModel& model) {
    model.Meshes.push_back(SphereMesh("Globe", Segments, Rings, 30));
    FinishModel(model, 1);
}

// How two pictures of one model differ: pixels of a different colour away from the
// outline (the first picture's edge between model and background, widened by Band
// pixels), and pixels covered by one picture only.
struct PictureDifference {
    int Covered = 0;  // pixels the first picture's model covers
    int Inside = 0;   // pixels away from the outline that differ by more than Tolerance
    int Coverage = 0; // pixels covered in one picture only
    int OffBand = 0;  // of those, the ones away from the outline
};

constexpr int Band = 2;
constexpr int Tolerance = 48;

PictureDifference Compare(const QImage& a, const QImage& b) {
    EXPECT_EQ(a.size(), b.size());
    const int w = a.width(), h = a.height();
    const QRgb background = a.pixel(0, 0);
    const auto far = [](QRgb x, QRgb y, int by) {
        return std::abs(qRed(x) - qRed(y)) > by || std::abs(qGreen(x) - qGreen(y)) > by ||
               std::abs(qBlue(x) - qBlue(y)) > by;
    };
    std::vector<char> coveredA(w * h), coveredB(w * h), outline(w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            coveredA[y * w + x] = far(a.pixel(x, y), background, 24);
            coveredB[y * w + x] = far(b.pixel(x, y), background, 24);
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool edge = false;
            for (int dy = -Band; dy <= Band && !edge; ++dy)
                for (int dx = -Band; dx <= Band && !edge; ++dx) {
                    const int nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
                    edge = coveredA[ny * w + nx] != coveredA[y * w + x];
                }
            outline[y * w + x] = edge;
        }
    PictureDifference d;
    for (int i = 0; i < w * h; ++i) {
        d.Covered += coveredA[i];
        if (coveredA[i] != coveredB[i]) {
            ++d.Coverage;
            d.OffBand += !outline[i];
        } else if (coveredA[i] && !outline[i] &&
                   far(a.pixel(i % w, i / w), b.pixel(i % w, i / w), Tolerance)) {
            ++d.Inside;
        }
    }
    return d;
}

class CliSimplify : public TFileTest {
  protected:
    CliSimplify() : TFileTest("cli-simplify") {}

    std::string Save(const TModel& model, const std::string& name) {
        const std::optional<ModelFileError> error = name.ends_with(".oxm")
                                                        ? SaveTextModelFile(model, Path(name))
                                                        : SaveModelFile(model, Path(name), 77);
        EXPECT_FALSE(error) << error->Describe();
        return Path(name);
    }

    QImage Render(const std::string& model, const std::string& png) {
        const ToolRun run = RunTool(Tool, "render '" + model + "' " + Quoted(png) +
                                              " --size 256x256 --no-lighting --no-grid "
                                              "--no-axis");
        EXPECT_EQ(run.Exit, 0) << run.Err;
        return QImage(QString::fromStdString(Path(png)));
    }

    Json Info(const std::string& model) {
        const ToolRun run = RunTool(Tool, "info --json '" + model + "'");
        EXPECT_EQ(run.Exit, 0) << run.Err;
        return ParseJson(run.Out);
    }
};

TEST_F(CliSimplify, TheSimplifiedSphereDiffersOnlyAtItsOutline) {
    TModel sphere;
    SphereModel(sphere);
    const std::string original = Save(sphere, "sphere.pmf");
    ASSERT_TRUE(WriteSeamTexture(Path("sphere.jpg"), 256, 128));

    const ToolRun run = RunTool(Tool, "simplify " + Quoted("sphere.pmf") + " " + Quoted("low.pmf") +
                                          " --ratio 0.25");
    ASSERT_EQ(run.Exit, 0) << run.Err;
    const int64_t before = sphere.Meshes[0].FaceCount;
    EXPECT_TRUE(Contains(run.Out, "'globe···': " + std::to_string(before) + " -> ")) << run.Out;
    EXPECT_FALSE(Contains(run.Out, "stopped short")) << run.Out;
    const int64_t after = Info(Path("low.pmf"))["polyCount"].Int();
    EXPECT_NEAR(double(after), 0.25 * double(before), 0.025 * double(before));
    // Its texture beside it, where the game looks for it.
    EXPECT_EQ(ReadAll(Path("low.jpg")), ReadAll(Path("sphere.jpg")));
    const ToolRun check = RunTool(Tool, "validate --fail-on warning " + Quoted("low.pmf"));
    EXPECT_EQ(check.Exit, 0) << check.Out;

    const QImage a = Render(original, "sphere.png");
    const QImage b = Render(Path("low.pmf"), "low.png");
    const PictureDifference simplified = Compare(a, b);
    std::printf("simplified: %d covered, %d differ inside, %d covered by one only (%d away "
                "from the outline)\n",
                simplified.Covered, simplified.Inside, simplified.Coverage, simplified.OffBand);
    EXPECT_GT(simplified.Covered, 256 * 256 / 5);
    EXPECT_EQ(simplified.Inside, 0);
    EXPECT_EQ(simplified.OffBand, 0);

    // The measure sees a seam that opens in texture space: the last column of faces
    // taking the first column's coordinates (u = 0 instead of 1) shows a band of colour.
    TModel broken;
    SphereModel(broken);
    TMesh& mesh = broken.Meshes[0];
    for (TFace& t : mesh.TexFaces)
        for (uint16_t* corner : {&t.A, &t.B, &t.C})
            if (*corner % (Segments + 1) == Segments) *corner -= Segments;
    Save(broken, "broken.pmf");
    fs::copy_file(Path("sphere.jpg"), Path("broken.jpg"));
    const PictureDifference seam = Compare(a, Render(Path("broken.pmf"), "broken.png"));
    std::printf("broken seam: %d differ inside\n", seam.Inside);
    EXPECT_GT(seam.Inside, 100);
}

TEST_F(CliSimplify, OptimizeLowersTheAcmrThatInfoReports) {
    TModel sphere;
    SphereModel(sphere);
    TMesh& mesh = sphere.Meshes[0];
    std::vector<size_t> order(mesh.Faces.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    std::vector<TFace> faces, texFaces;
    for (size_t i : order) {
        faces.push_back(mesh.Faces[i]);
        texFaces.push_back(mesh.TexFaces[i]);
    }
    mesh.Faces = faces;
    mesh.TexFaces = texFaces;
    const std::string shuffled = Save(sphere, "shuffled.oxm");
    ASSERT_TRUE(WriteSeamTexture(Path("shuffled.jpg"), 64, 32));
    const ToolRun run =
        RunTool(Tool, "optimize " + Quoted("shuffled.oxm") + " " + Quoted("fast.pmf"));
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "'Globe···': ACMR ")) << run.Out;
    EXPECT_EQ(ReadAll(Path("fast.jpg")), ReadAll(Path("shuffled.jpg")));
    const Json slow = Info(shuffled), fast = Info(Path("fast.pmf"));
    EXPECT_GT(slow["acmr"].Num, 2.0);
    EXPECT_LT(fast["acmr"].Num, 1.0);
    EXPECT_EQ(fast["meshes"][0]["acmr"].Num, fast["acmr"].Num);
    EXPECT_EQ(fast["polyCount"].Int(), slow["polyCount"].Int());
    EXPECT_EQ(fast["meshes"][0]["vertices"].Int(), slow["meshes"][0]["vertices"].Int());
    // The same model as a set of faces: diff compares vertices by index, so only the
    // counts and poses are the same; the library suite compares the faces.
    const ToolRun check = RunTool(Tool, "validate --fail-on warning " + Quoted("fast.pmf"));
    EXPECT_EQ(check.Exit, 0) << check.Out;
}

TEST_F(CliSimplify, ConvertWritesLevelsOfDetailBesideTheOutput) {
    TModel sphere;
    SphereModel(sphere);
    Save(sphere, "ball.oxm");
    ASSERT_TRUE(WriteSeamTexture(Path("ball.jpg"), 64, 32));
    // convert itself keeps the faces' order: the same bytes with the levels as without.
    ToolRun run =
        RunTool(Tool, "convert --key 90 " + Quoted("ball.oxm") + " " + Quoted("plain.pmf"));
    ASSERT_EQ(run.Exit, 0) << run.Err;
    run = RunTool(Tool, "convert --key 90 " + Quoted("ball.oxm") + " " + Quoted("ball.pmf") +
                            " --lods 0.5,0.25");
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(ReadAll(Path("ball.pmf")), ReadAll(Path("plain.pmf")));
    const int64_t faces = sphere.Meshes[0].FaceCount;
    const double ratios[] = {0.5, 0.25};
    for (int level = 1; level <= 2; ++level) {
        const std::string name = "ball_lod" + std::to_string(level);
        SCOPED_TRACE(name);
        const Json info = Info(Path(name + ".pmf"));
        EXPECT_NEAR(double(info["polyCount"].Int()), ratios[level - 1] * faces,
                    0.1 * faces * ratios[level - 1]);
        EXPECT_EQ(info["keyByte"].Int(), 90);
        EXPECT_EQ(ReadAll(Path(name + ".jpg")), ReadAll(Path("ball.jpg")));
    }
    const ToolRun check = RunTool(Tool, "validate --fail-on warning " + Quoted("ball_lod1.pmf") +
                                            " " + Quoted("ball_lod2.pmf"));
    EXPECT_EQ(check.Exit, 0) << check.Out;
    // make's rule counts the levels too: a missing level is written again.
    run = RunTool(Tool, "convert --newer " + Quoted("ball.oxm") + " --lods 0.5,0.25");
    EXPECT_TRUE(Contains(run.Out, "(up to date)")) << run.Out;
    fs::remove(Path("ball_lod2.pmf"));
    run = RunTool(Tool, "convert --newer " + Quoted("ball.oxm") + " --lods 0.5,0.25");
    EXPECT_FALSE(Contains(run.Out, "(up to date)")) << run.Out;
    EXPECT_TRUE(fs::exists(Path("ball_lod2.pmf")));
    // A texture that is there already is never replaced: the warning says what the level
    // will show.
    Write("ball_lod2.jpg", "someone else's");
    run = RunTool(Tool, "convert " + Quoted("ball.oxm") + " --lods 0.5,0.25");
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(ReadAll(Path("ball_lod2.jpg")), "someone else's");
    EXPECT_TRUE(Contains(run.Err, "ball_lod2.pmf will show " + Path("ball_lod2.jpg"))) << run.Err;
    // The first level's texture, the copy of the run before, holds the same bytes.
    EXPECT_FALSE(Contains(run.Err, "ball_lod1")) << run.Err;
    // A batch writes the levels of each file.
    fs::create_directories(dir_ / "tree");
    Save(sphere, "tree/a.oxm");
    Save(sphere, "tree/b.oxm");
    run = RunTool(Tool, "convert " + Quoted("tree") + " --lods 0.5");
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_TRUE(fs::exists(Path("tree/a_lod1.pmf")));
    EXPECT_TRUE(fs::exists(Path("tree/b_lod1.pmf")));
    EXPECT_FALSE(fs::exists(Path("tree/a_lod2.pmf")));
}

// The output's kind follows its name: a text model or glTF, as export writes them.
TEST_F(CliSimplify, WritesTextModelsAndGltfToo) {
    TModel sphere;
    SphereModel(sphere);
    Save(sphere, "s.pmf");
    ASSERT_TRUE(WriteSeamTexture(Path("s.jpg"), 64, 32));
    for (const char* out : {"t.oxm", "g.glb"}) {
        SCOPED_TRACE(out);
        const ToolRun run = RunTool(Tool, "simplify " + Quoted("s.pmf") + " " + Quoted(out) +
                                              " --ratio 0.25 --lock-border --target-error 0.02");
        ASSERT_EQ(run.Exit, 0) << run.Err;
        ASSERT_TRUE(fs::exists(Path(out)));
    }
    EXPECT_TRUE(ReadAll(Path("g.glb")).starts_with("glTF"));
    const Json text = Info(Path("t.oxm"));
    EXPECT_EQ(text["format"].Str, "oxm");
    EXPECT_NEAR(double(text["polyCount"].Int()), 0.25 * sphere.PolyCount(),
                0.025 * sphere.PolyCount());
    EXPECT_EQ(ReadAll(Path("t.jpg")), ReadAll(Path("s.jpg")));
}

TEST_F(CliSimplify, TheCrateSaysWhereItStopsShort) {
    const std::string crate = std::string(OSTREL_SAMPLES) + "/crate.oxm";
    const ToolRun run = RunTool(Tool, "simplify '" + crate + "' " + Quoted("crate.pmf"));
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_TRUE(Contains(run.Out, "'Body····': 228 -> 228 triangles")) << run.Out;
    EXPECT_TRUE(Contains(run.Out, "stopped short of 114")) << run.Out;
    // Its names, poses and frames are the sample's.
    const ToolRun diff = RunTool(Tool, "diff '" + crate + "' " + Quoted("crate.pmf"));
    EXPECT_EQ(diff.Exit, 0) << diff.Out;
}

TEST_F(CliSimplify, UsageErrors) {
    TModel sphere;
    SphereModel(sphere);
    const std::string model = Save(sphere, "m.oxm");
    const struct {
        std::string Args, Error;
    } cases[] = {
        {"simplify '" + model + "' o.pmf --ratio 0",
         "--ratio takes R, a number above 0 and at most 1, not '0'"},
        {"simplify '" + model + "' o.pmf --ratio 1.5", "not '1.5'"},
        {"simplify '" + model + "' o.pmf --ratio 0.5,0.2", "not '0.5,0.2'"},
        {"simplify '" + model + "' o.pmf --target-error -1", "--target-error takes E"},
        {"simplify '" + model + "' o.png",
         "simplify: the output must end in .pmf, .oxm, .glb or .gltf"},
        {"simplify '" + model + "'", "simplify: expects a model file and an output file"},
        {"optimize '" + model + "' -", "optimize: the model and the output must be files"},
        {"convert '" + model + "' --lods 0.5,,0.2",
         "--lods takes R1,R2,..., numbers above 0 and at most 1 joined by commas"},
        {"convert '" + model + "' --lods ''", "not ''"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(Tool, c.Args);
        EXPECT_EQ(run.Exit, 2) << c.Args << "\n" << run.Err;
        EXPECT_TRUE(Contains(run.Err, c.Error)) << c.Args << "\n" << run.Err;
    }
}

} // namespace
