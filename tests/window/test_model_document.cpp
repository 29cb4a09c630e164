// The model document without a window or a display: what it records about
// the loaded model, open, reload, save, export and the picture's write, the
// checks that an output is none of the inputs, renames, the report and the
// texture notice. Textures go through the real texture cache on a headless
// GL context; model files are real files in a scratch folder.
#include "BinaryModelReader.h"
#include "MappedFile.h"
#include "ModelDocument.h"
#include "ModelFiles.h"
#include "ModelTexture.h"
#include "TextModelImport.h"
#include "file_test.h"
#include "headless_gl.h"
#include "jpeg_writer.h"
#include "l_gl.h"
#include "l_model.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Two meshes of one triangle each, over `frames` frames; mesh 1 moves by one
// unit a frame.
std::string TwoMeshes(const std::string& first = "body", const std::string& second = "wheel",
                      int frames = 1) {
    std::string text = "2\n" + std::to_string(frames) + "\n";
    for (const std::string& name : {first, second}) {
        text += name + "\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n0 1 2\n";
        for (int f = 0; f < frames; ++f)
            text += std::to_string(name == second ? f : 0) + " 0 0\n0 0 0 1\n";
    }
    return text;
}

void WriteTexture(const std::string& path, uint8_t red) {
    TTestImage image(8, 8, 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.Set(x, y, red, 40, 40);
    std::string error;
    ASSERT_TRUE(WriteJpegToFile(path, image, {}, &error)) << error;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

QString Q(const std::string& path) {
    return QString::fromStdString(path);
}

class ModelDocument : public TFileTest {
  protected:
    ModelDocument() : TFileTest("model-document") {}

    void SetUp() override {
        TFileTest::SetUp();
        ASSERT_TRUE(gl_.Create(1, 1)) << gl_.Error();
        Model = new TModel; // as the window makes it: Reload replaces it
        ModelSaved = true;
    }
    void TearDown() override {
        delete Model; // the texture goes back while the context is current
        Model = nullptr;
        ModelSaved = true;
    }

    HeadlessGL gl_;
    TModelDocument doc_{TextureCacheLoader()};
};

TEST_F(ModelDocument, AnOpenRecordsWhereTheModelCameFromAndShowsFrameZero) {
    const std::string text = Write("car.oxm", TwoMeshes("body", "wheel", 3));
    WriteTexture(Path("car.jpg"), 200);
    std::string binary = Path("car.pmf");
    struct Case {
        std::string File;
        ModelFormat Format;
    };
    {
        ASSERT_FALSE(doc_.Open(Q(text)));
        ASSERT_FALSE(doc_.Save(Q(binary)));
    }
    for (const Case& c : {Case{text, ModelFormat::Text}, Case{binary, ModelFormat::Binary}}) {
        SCOPED_TRACE(c.File);
        Model->AnimTime = 2 * AnimUnitsPerFrame;
        ModelSaved = true;
        // A relative name is recorded as the absolute file.
        ASSERT_EQ(::chdir(dir_.c_str()), 0);
        ASSERT_FALSE(doc_.Open(Q(fs::path(c.File).filename().string())));
        EXPECT_EQ(doc_.ModelFile(), Q(c.File));
        EXPECT_EQ(doc_.Source().ReadFile, Q(c.File));
        EXPECT_EQ(doc_.Source().Format, c.Format);
        EXPECT_FALSE(doc_.FromScene());
        EXPECT_TRUE(doc_.Source().FailedFile.isEmpty());
        EXPECT_FALSE(doc_.Source().Renamed);
        EXPECT_TRUE(Model->Loaded);
        EXPECT_EQ(Model->MeshCount, 2);
        EXPECT_NE(Model->Texture, 0u);
        EXPECT_EQ(Model->AnimTime, 0);
        // A binary model read as it is is saved work; a text import is not.
        EXPECT_EQ(ModelSaved, c.Format == ModelFormat::Binary);
        EXPECT_EQ(doc_.TextureNotice(), "");
        // What the save dialogs propose.
        EXPECT_EQ(doc_.FileBeside("png"), Q(Path("car.png")));
    }
    doc_.New();
    EXPECT_EQ(doc_.FileBeside("png"), "");
}

TEST_F(ModelDocument, AFailedOpenKeepsModelAndRecordAndNamesTheFile) {
    WriteTexture(Path("good.jpg"), 200);
    const std::string good = Write("good.oxm", TwoMeshes());
    ASSERT_FALSE(doc_.Open(Q(good)));
    const TModel* before = Model;
    const uint32_t texture = Model->Texture;
    ASSERT_NE(texture, 0u);
    ModelSaved = true;
    const std::string bad = Write("bad.oxm", "2\n1\nbody\nthree\n");
    const std::optional<ModelFileError> error = doc_.Open(Q(bad));
    ASSERT_TRUE(error);
    TModel probe;
    const std::optional<ModelFileError> expected = ImportModelFile(probe, bad, nullptr);
    ASSERT_TRUE(expected);
    EXPECT_EQ(error->Describe(), expected->Describe());
    EXPECT_EQ(error->Line, 4);
    // The model read before is still the one loaded, with its texture.
    EXPECT_EQ(Model, before);
    EXPECT_TRUE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Model->Texture, texture);
    EXPECT_EQ(doc_.ModelFile(), Q(good));
    EXPECT_EQ(doc_.Source().ReadFile, Q(good));
    EXPECT_EQ(doc_.Source().FailedFile, Q(bad));
    EXPECT_TRUE(ModelSaved) << "a failed open leaves the saved state";
    EXPECT_TRUE(doc_.Report().Findings.empty()) << "the loaded model's report";

    // With nothing loaded, the report is the failed file's own, as validate
    // reads it.
    doc_.New();
    ASSERT_TRUE(doc_.Open(Q(bad)));
    EXPECT_FALSE(Model->Loaded);
    EXPECT_FALSE(doc_.HasFile());
    const FileReport report = doc_.Report();
    ASSERT_FALSE(report.Findings.empty());
    EXPECT_EQ(report.Findings.front().Level, FindingLevel::Error);
    EXPECT_EQ(report.Findings.front().Line, 4);
    EXPECT_EQ(doc_.TextureNotice(), "");
}

// A file cut short while it is read fails with that reason, and nothing of
// it is kept (the editor's open of a mapped file).
TEST_F(ModelDocument, AFileCutShortWhileItIsOpenedFailsWithThatReason) {
    std::string large = "1\n0\nbig\n150000\n0\n0\n";
    for (int i = 0; i < 150000; ++i)
        large += "1.5 2.5 3.5\n";
    ASSERT_GE(large.size(), CopyBelowBytes);
    const std::string path = Write("large.oxm", large);
    MappedFile::BeforeReadForTest = [&](const std::string&) {
        ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    };
    const std::optional<ModelFileError> error = doc_.Open(Q(path));
    MappedFile::BeforeReadForTest = nullptr;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Reason, FileChangedReason);
    EXPECT_TRUE(ModelSaved);
    EXPECT_FALSE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 0);
    EXPECT_TRUE(Model->Meshes.empty());
    EXPECT_EQ(Model->Texture, 0u);
}

TEST_F(ModelDocument, NewEmptiesModelAndRecordAndGivesTheTextureBack) {
    WriteTexture(Path("car.jpg"), 200);
    ASSERT_FALSE(doc_.Open(Q(Write("car.oxm", TwoMeshes()))));
    ASSERT_NE(Model->Texture, 0u);
    doc_.New();
    EXPECT_FALSE(Model->Loaded);
    EXPECT_EQ(Model->Texture, 0u);
    EXPECT_TRUE(TexCache.empty());
    EXPECT_FALSE(doc_.HasFile());
    EXPECT_TRUE(doc_.Source().ReadFile.isEmpty());
    EXPECT_TRUE(doc_.Source().FailedFile.isEmpty());
    EXPECT_TRUE(doc_.Report().Findings.empty());
}

TEST_F(ModelDocument, AReloadKeepsFrameHiddenAndSelectedByNameAndAFailedOneKeepsAll) {
    const std::string path = Write("car.oxm", TwoMeshes("body", "wheel", 4));
    ASSERT_FALSE(doc_.Open(Q(path)));
    Model->AnimTime = 2 * AnimUnitsPerFrame;
    Model->UpdateAnimation(0);
    Model->Meshes[0].Hidden = true;
    Model->Meshes[1].Selected = true;
    ASSERT_FALSE(doc_.Rename(0, "hull").Problem.size());
    ModelSaved = true;

    // The meshes change places; their states go with their names.
    Write("car.oxm", TwoMeshes("wheel", "hull", 4));
    const TModel* before = Model;
    ASSERT_FALSE(doc_.Reload());
    EXPECT_NE(Model, before) << "a new model replaces the old one";
    EXPECT_EQ(AnimFrameAt(Model->AnimTime), 2);
    EXPECT_EQ(Model->Meshes[0].Name, "wheel   ");
    EXPECT_TRUE(Model->Meshes[0].Selected);
    EXPECT_FALSE(Model->Meshes[0].Hidden);
    EXPECT_TRUE(Model->Meshes[1].Hidden);
    EXPECT_FALSE(Model->Meshes[1].Selected);
    EXPECT_FALSE(doc_.Source().Renamed) << "the renames are the file's now";
    EXPECT_FALSE(ModelSaved);

    // Fewer frames: back to the first.
    Write("car.oxm", TwoMeshes("wheel", "hull", 2));
    ASSERT_FALSE(doc_.Reload());
    EXPECT_EQ(Model->AnimTime, 0);

    // Broken: the model and the record stay.
    Write("car.oxm", "2\n1\nbody\nthree\n");
    const TModel* kept = Model;
    ModelSaved = true;
    const std::optional<ModelFileError> error = doc_.Reload();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->File, path);
    EXPECT_EQ(Model, kept);
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(doc_.ModelFile(), Q(path));
    EXPECT_TRUE(ModelSaved);
}

TEST_F(ModelDocument, SaveWritesTheBinaryModelAndAFailureLeavesItUnsaved) {
    ASSERT_FALSE(doc_.Open(Q(Write("car.oxm", TwoMeshes()))));
    ASSERT_FALSE(ModelSaved);
    const std::optional<ModelFileError> missing = doc_.Save(Q(Path("no-folder/car.pmf")));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->File, Path("no-folder/car.pmf"));
    EXPECT_FALSE(ModelSaved);
    ASSERT_FALSE(doc_.Save(Q(Path("car.pmf"))));
    EXPECT_TRUE(ModelSaved);
    TModel back;
    ASSERT_FALSE(ReadBinaryModelFile(back, Path("car.pmf"), nullptr, nullptr));
    EXPECT_EQ(back.MeshCount, 2);
    // Without a texture nothing is written beside it.
    EXPECT_FALSE(fs::exists(Path("car.jpg")));
}

// The model's texture goes with a save to another name or folder, byte for
// byte, and a file of other bytes at its name is replaced only when asked.
TEST_F(ModelDocument, TheTextureTravelsWithTheSavedModelAndNothingIsReplacedUnasked) {
    WriteTexture(Path("crate.jpg"), 200);
    const std::string texture = ReadFile(Path("crate.jpg"));
    ASSERT_FALSE(doc_.Open(Q(Write("crate.oxm", TwoMeshes()))));
    fs::create_directories(dir_ / "out");
    WriteTexture(Path("other.jpg"), 20);
    const std::string other = ReadFile(Path("other.jpg"));
    struct Case {
        const char* What;
        const char* Saved;    // the binary model, or a text model exported
        const char* Beside;   // where its texture goes
        const char* Existing; // what stands there first: "", "same" or "other"
        bool Replace;         // the user's answer
        SideFileState State;  // what TextureBeside finds
        const char* Expected; // the texture's bytes after: "same" or "other"
    } cases[] = {
        {"another name", "crate2.pmf", "crate2.jpg", "", false, SideFileState::Absent, "same"},
        {"another folder", "out/crate.pmf", "out/crate.jpg", "", false, SideFileState::Absent,
         "same"},
        {"its own texture already", "crate.pmf", "crate.jpg", "same", false, SideFileState::Same,
         "same"},
        {"a copy already there", "copy.pmf", "copy.jpg", "same", false, SideFileState::Same,
         "same"},
        {"another file kept", "kept.pmf", "kept.jpg", "other", false, SideFileState::Different,
         "other"},
        {"another file replaced", "gone.pmf", "gone.jpg", "other", true, SideFileState::Different,
         "same"},
        {"a text model exported", "out/text.oxm", "out/text.jpg", "", false, SideFileState::Absent,
         "same"},
        {"a text model beside another file", "out/keep.oxm", "out/keep.jpg", "other", false,
         SideFileState::Different, "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string saved = Path(c.Saved), beside = Path(c.Beside);
        if (std::string(c.Existing) == "other") WriteBytes(beside, other);
        if (std::string(c.Existing) == "same" && !fs::exists(beside)) WriteBytes(beside, texture);
        const TTextureBeside plan = doc_.TextureBeside(Q(saved));
        EXPECT_EQ(plan.Target, beside);
        EXPECT_EQ(plan.State, c.State);
        const bool text = fs::path(saved).extension() == ".oxm";
        ModelSaved = false;
        const std::optional<ModelFileError> error =
            text ? doc_.Export(Q(saved), c.Replace) : doc_.Save(Q(saved), c.Replace);
        ASSERT_FALSE(error) << error->Describe();
        EXPECT_EQ(ModelSaved, !text);
        EXPECT_EQ(ReadFile(beside), std::string(c.Expected) == "same" ? texture : other);
        // Opened on its own, the saved model finds the texture beside it.
        TModel back;
        ASSERT_FALSE(OpenModelFile(back, saved, nullptr));
        EXPECT_EQ(FindModelTexture(saved), beside);
    }
    EXPECT_EQ(ReadFile(Path("crate.jpg")), texture) << "the model's own texture is untouched";

    // The texture and the model are one save: when the model cannot be
    // written, neither is.
    fs::create_directories(dir_ / "blocked" / "crate.pmf"); // a folder where the model goes
    EXPECT_TRUE(doc_.Save(Q(Path("blocked/crate.pmf"))));
    EXPECT_FALSE(fs::exists(Path("blocked/crate.jpg")));
}

// Export and the picture never write over what the model was read from.
TEST_F(ModelDocument, OutputsThatAreInputsAreRefusedWithTheirName) {
    const std::string model = Write("crate.oxm", TwoMeshes());
    WriteTexture(Path("crate.jpg"), 90);
    fs::create_symlink("crate.oxm", dir_ / "link.oxm");
    ASSERT_FALSE(doc_.Open(Q(model)));
    struct Case {
        std::string Output;
        bool Picture;
        std::string Refusal; // empty: written
    };
    const Case cases[] = {
        {"crate.oxm", false, "the same file as the model"},
        {"link.oxm", false, "the same file as the model"},
        {"crate.jpg", false, "the same file as the model's texture"},
        {"crate.oxm", true, "the same file as the model"},
        {"crate.jpg", true, "the same file as the model's texture"},
        {"out.glb", false, ""},
        {"out.oxm", false, ""},
        {"view.png", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Output + (c.Picture ? " (picture)" : " (export)"));
        const std::string before =
            fs::exists(Path(c.Output)) ? std::to_string(fs::file_size(Path(c.Output))) : "";
        const std::optional<ModelFileError> error =
            c.Picture ? doc_.WritePicture(Q(Path(c.Output)), QByteArray("png bytes"))
                      : doc_.Export(Q(Path(c.Output)));
        if (c.Refusal.empty()) {
            EXPECT_FALSE(error) << error->Describe();
            EXPECT_TRUE(fs::exists(Path(c.Output)));
        } else {
            ASSERT_TRUE(error);
            EXPECT_NE(error->Describe().find(c.Refusal), std::string::npos) << error->Describe();
            EXPECT_EQ(std::to_string(fs::file_size(Path(c.Output))), before) << "left alone";
        }
    }
}

TEST_F(ModelDocument, RenamesAreCheckedCutAndMarkTheModelUnsaved) {
    ASSERT_FALSE(doc_.Open(Q(Write("car.oxm", TwoMeshes("body", "wheel_fr")))));
    ModelSaved = true;
    struct Case {
        int32_t Mesh;
        const char* Name;
        const char* Problem; // a part of the reason; empty: renamed
        const char* Stored;  // the name afterwards
    };
    const Case cases[] = {
        {0, "   ", "needs a character other than a blank", "body    "},
        {0, "b\xC3\xA9", "outside printable ASCII", "body    "},
        {0, "Wheel_Front_R", "known to the game as 'wheel_fr', like mesh 1", "body    "},
        {1, "Wheel_Front_R", "", "Wheel_Fr"}, // its own name again, as the game knows it
        {0, "hull_of_the_car", "", "hull_of_"},
        {5, "x", "there is no mesh 5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const MeshRename rename = doc_.Rename(c.Mesh, QString::fromUtf8(c.Name));
        EXPECT_NE(rename.Problem.find(c.Problem), std::string::npos) << rename.Problem;
        EXPECT_EQ(rename.Problem.empty(), std::string(c.Problem).empty()) << rename.Problem;
        if (c.Mesh < Model->MeshCount) {
            EXPECT_EQ(Model->Meshes[c.Mesh].Name, c.Stored);
        }
    }
    EXPECT_TRUE(doc_.Source().Renamed);
    EXPECT_FALSE(ModelSaved);
    // The same name again changes nothing.
    ModelSaved = true;
    const MeshRename same = doc_.Rename(0, "hull_of_");
    EXPECT_TRUE(same.Problem.empty());
    EXPECT_FALSE(same.Changed);
    EXPECT_TRUE(ModelSaved);
}

TEST_F(ModelDocument, TheTextureNoticeSaysWhyTheModelIsUntextured) {
    ASSERT_FALSE(doc_.Open(Q(Write("crate.oxm", TwoMeshes()))));
    EXPECT_EQ(doc_.TextureNotice(), "No texture: crate.jpg not found");
    Write("crate.jpg", "not a jpeg");
    ASSERT_FALSE(doc_.Reload());
    EXPECT_TRUE(doc_.TextureNotice().startsWith("No texture: crate.jpg: "))
        << doc_.TextureNotice().toStdString();
    WriteTexture(Path("crate.jpg"), 10);
    ASSERT_FALSE(doc_.Reload());
    EXPECT_EQ(doc_.TextureNotice(), "");
}

TEST_F(ModelDocument, TheReportIsTheLoadedModelsWithTheLinesOfItsFile) {
    // Mesh 1's only face uses one vertex three times: a degenerate
    // triangle, on its line of the file.
    std::string text = TwoMeshes();
    const size_t at = text.rfind("0 1 2\n0 0\n");
    text.replace(at, 6, "1 1 1\n");
    ASSERT_FALSE(doc_.Open(Q(Write("car.oxm", text))));
    const FileReport report = doc_.Report();
    bool degenerate = false;
    for (const Finding& f : report.Findings)
        if (f.Mesh == 1 && f.Level == FindingLevel::Warning && f.Line > 0) degenerate = true;
    EXPECT_TRUE(degenerate);
}

} // namespace
