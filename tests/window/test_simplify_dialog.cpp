// Model > Simplify... in the real window: the slider previews in the view and the status
// bar, Cancel leaves the model exactly as it was, Apply changes it through the window's
// one function for a change of geometry (whose result undoes it), and only the selected
// meshes change when some are selected.
#include "BinaryModelWriter.h"
#include "SimplifyDialog.h"
#include "Unit1.h"
#include "l_model.h"
#include "scratch_dir.h"
#include "silent_dialogs.h"
#include "test_meshes.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Every mesh's geometry, bit for bit.
std::vector<MeshGeometry> Geometry() {
    std::vector<MeshGeometry> all;
    for (const TMesh& mesh : Model->Meshes)
        all.push_back(GeometryOf(mesh));
    return all;
}

bool Same(const std::vector<MeshGeometry>& a, const std::vector<MeshGeometry>& b) {
    if (a.size() != b.size()) return false;
    const auto bytes = [](const auto& x, const auto& y) {
        return x.size() == y.size() &&
               std::memcmp(x.data(), y.data(), x.size() * sizeof(x[0])) == 0;
    };
    for (size_t i = 0; i < a.size(); ++i)
        if (!bytes(a[i].Vertices, b[i].Vertices) || !bytes(a[i].Faces, b[i].Faces) ||
            !bytes(a[i].TexCoords, b[i].TexCoords) || !bytes(a[i].TexFaces, b[i].TexFaces))
            return false;
    return true;
}

class EditorWindowSimplify : public ::testing::Test {
  protected:
    void SetUp() override {
        QApplication::setQuitOnLastWindowClosed(false);
        ModelSaved = true;
        ASSERT_FALSE(Dir.Path().empty());
        // Two spheres side by side (frame 0 puts mesh i at x = 10 i).
        TModel model;
        model.Meshes.push_back(SphereMesh("Left", 48, 24, 4));
        model.Meshes.push_back(SphereMesh("Right", 48, 24, 4));
        FinishModel(model, 1);
        model.Meshes[0].Frames[0].Pos = {-6, 0, 0};
        model.Meshes[1].Frames[0].Pos = {6, 0, 0};
        ASSERT_FALSE(SaveModelFile(model, Dir.File("two.pmf"), 42));
        ASSERT_TRUE(WriteSeamTexture(Dir.File("two.jpg"), 64, 32));
        Form = std::make_unique<TForm1>(Dialogs, Cursor,
                                        QString::fromStdString(Dir.File("settings.ini")));
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->View));
        ASSERT_TRUE(Form->HasGL());
        Form->OpenModelFromOutside(QString::fromStdString(Dir.File("two.pmf")), false);
        ASSERT_TRUE(Model->Loaded);
        ASSERT_EQ(Model->MeshCount, 2);
        Form->FrameModel1->trigger();
        ModelSaved = true; // as after a save: the preview must not change it
        Original = Geometry();
        OriginalPolyCount = Model->PolyCount();
    }

    void TearDown() override {
        Form.reset();
        ModelSaved = true;
    }

    TSimplifyDialog* OpenDialog() {
        Form->Simplify1->trigger();
        auto* dialog = Form->findChild<TSimplifyDialog*>();
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        }
        return dialog;
    }

    QString PolyCountPanel() const { return Form->StatusPanels[1]->text(); }

    SilentDialogs Dialogs;
    StillCursor Cursor;
    TScratchDir Dir{::testing::TempDir(), "editor-simplify"};
    std::unique_ptr<TForm1> Form;
    std::vector<MeshGeometry> Original;
    int32_t OriginalPolyCount = 0;
};

TEST_F(EditorWindowSimplify, TheSliderPreviewsInTheViewAndCancelLeavesTheModel) {
    Form->view_2->trigger(); // wireframe: the triangles show in the picture
    const QImage full = Form->ViewPicture();
    TSimplifyDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Percent(), 50);
    EXPECT_EQ(dialog->SourceTriangles(), OriginalPolyCount);
    dialog->SetPercent(25);
    // The model shows the preview: its triangles, the status bar's count, the picture.
    EXPECT_EQ(Model->PolyCount(), dialog->PreviewTriangles());
    EXPECT_NEAR(double(dialog->PreviewTriangles()), 0.25 * OriginalPolyCount,
                0.025 * OriginalPolyCount);
    EXPECT_EQ(PolyCountPanel(), QString("PolyCount: %1").arg(dialog->PreviewTriangles()));
    EXPECT_TRUE(dialog->CountLabel->text().startsWith(QString("Triangles: %1 of %2, error ")
                                                          .arg(dialog->PreviewTriangles())
                                                          .arg(OriginalPolyCount)))
        << dialog->CountLabel->text().toStdString();
    EXPECT_EQ(dialog->RatioLabel->text(), "25 %");
    const QImage preview = Form->ViewPicture();
    ASSERT_FALSE(preview.isNull());
    EXPECT_NE(preview, full);
    EXPECT_TRUE(ModelSaved);

    // A drag of the slider previews a moment later.
    dialog->Slider->setValue(40);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return std::abs(Model->PolyCount() - 0.4 * OriginalPolyCount) < 0.04 * OriginalPolyCount;
    }));
    EXPECT_EQ(dialog->RatioLabel->text(), "40 %");
    EXPECT_EQ(Model->PolyCount(), dialog->PreviewTriangles());

    QTest::mouseClick(dialog->CancelButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->findChild<TSimplifyDialog*>() == nullptr; }));
    EXPECT_TRUE(Same(Geometry(), Original));
    EXPECT_EQ(Model->PolyCount(), OriginalPolyCount);
    EXPECT_EQ(PolyCountPanel(), QString("PolyCount: %1").arg(OriginalPolyCount));
    EXPECT_TRUE(ModelSaved);
    EXPECT_EQ(Form->ViewPicture(), full);
}

TEST_F(EditorWindowSimplify, ApplyChangesTheModelAndUndoTakesItBack) {
    const QImage full = Form->ViewPicture();
    TSimplifyDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->SetPercent(25);
    const int64_t kept = dialog->PreviewTriangles();
    QTest::mouseClick(dialog->ApplyButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->findChild<TSimplifyDialog*>() == nullptr; }));
    EXPECT_EQ(Model->PolyCount(), kept);
    EXPECT_EQ(PolyCountPanel(), QString("PolyCount: %1").arg(kept));
    EXPECT_FALSE(ModelSaved);
    EXPECT_TRUE(Form->Document().Source().Reshaped);
    // Names and poses stay.
    EXPECT_EQ(Model->Meshes[0].Name, "left    ");
    EXPECT_EQ(Model->Meshes[1].Frames[0].Pos.X, 6);

    // One step on the undo stack: Undo puts the model back, Redo simplifies it again.
    const std::vector<MeshGeometry> simplified = Geometry();
    EXPECT_EQ(Form->Undo1->text(), "Undo Simplify");
    Form->Undo1->trigger();
    EXPECT_TRUE(Same(Geometry(), Original));
    EXPECT_EQ(PolyCountPanel(), QString("PolyCount: %1").arg(OriginalPolyCount));
    EXPECT_EQ(Form->ViewPicture(), full);
    Form->Redo1->trigger();
    EXPECT_TRUE(Same(Geometry(), simplified));
    EXPECT_EQ(PolyCountPanel(), QString("PolyCount: %1").arg(kept));
    EXPECT_FALSE(ModelSaved);
}

TEST_F(EditorWindowSimplify, OnlyTheSelectedMeshesChange) {
    Form->MeshListClick(1);
    TSimplifyDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->SetPercent(20);
    EXPECT_EQ(dialog->SourceTriangles(), Model->Meshes[0].FaceCount);
    QTest::mouseClick(dialog->ApplyButton, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->findChild<TSimplifyDialog*>() == nullptr; }));
    const std::vector<MeshGeometry> now = Geometry();
    EXPECT_TRUE(Same({now[0]}, {Original[0]}));
    EXPECT_LT(now[1].Faces.size(), Original[1].Faces.size() / 4);
}

// The window may go away with the dialog open (its model freed first): nothing is left
// behind and nothing freed is touched.
TEST_F(EditorWindowSimplify, AWindowDestroyedWithTheDialogOpen) {
    TSimplifyDialog* dialog = OpenDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->SetPercent(25);
    Form.reset();
    EXPECT_EQ(Model, nullptr);
}

} // namespace
