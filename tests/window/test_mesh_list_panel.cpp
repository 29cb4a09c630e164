// The mesh list panel on its own, on the window suites' private X server:
// lines, clicks, marks and the name editor, without the main window. The
// document's part of a rename and the status bar are the callbacks'.
#include "MeshListPanel.h"

#include "l_model.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Fixture: a loaded model of three meshes whose names are padded with trailing spaces to eight
// characters, a panel laid over a 300 x 120 window, and callbacks that only record what the panel
// reports.
class MeshListPanel : public ::testing::Test {
  protected:
    void SetUp() override {
        Model = new TModel;
        Model->Loaded = true;
        for (const char* name : {"body    ", "wheel_fr", "lid     "}) {
            TMesh mesh;
            mesh.Name = name;
            Model->Meshes.push_back(std::move(mesh));
        }
        // MeshCount is set by hand to match the three meshes pushed above.
        Model->MeshCount = 3;
        window_ = std::make_unique<QWidget>();
        window_->resize(300, 120);
        panel_ = new TMeshListPanel(window_.get(), 100);
        panel_->Panel()->setGeometry(0, 0, 300, 100);
        // Each call bumps the counter, so a test can check how many state changes a sequence of
        // actions caused.
        panel_->StatesChanged = [this] { ++changes_; };
        // Each rename is logged as "index name", e.g. "0 hull", and accepted by returning true.
        panel_->Rename = [this](int32_t mesh, const QString& name) {
            renames_.push_back(std::to_string(mesh) + " " + name.toStdString());
            return true;
        };
        // The panel passes the open editor here and later passes nullptr when it closes, which the
        // tests read as open or shut.
        panel_->EditorChanged = [this](QLineEdit* editor) { editor_ = editor; };
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    void TearDown() override {
        // The window is torn down before Model is deleted, while the model is still there for
        // anything under it.
        window_.reset();
        delete Model;
        Model = nullptr;
    }

    QPlainTextEdit* List() const { return panel_->List(); }
    // Centre of the cursor rectangle at the start of block i, a point on line i in viewport
    // coordinates.
    QPoint Line(int i) const {
        return List()->cursorRect(QTextCursor(List()->document()->findBlockByNumber(i))).center();
    }
    void Click(int i, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, modifiers, Line(i));
    }
    // One character per mesh: 'h' for hidden, which wins over 'x' for selected, and '.' for
    // neither.
    std::string Selected() const {
        std::string flags;
        for (const TMesh& mesh : Model->Meshes)
            flags += mesh.Hidden ? 'h' : mesh.Selected ? 'x' : '.';
        return flags;
    }
    // Block numbers of the list's extra selections, which mark selected lines and grey hidden
    // ones.
    std::vector<int> MarkedLines() const {
        std::vector<int> lines;
        for (const QTextEdit::ExtraSelection& mark : List()->extraSelections())
            lines.push_back(mark.cursor.blockNumber());
        return lines;
    }

    std::unique_ptr<QWidget> window_;
    TMeshListPanel* panel_ = nullptr;
    QLineEdit* editor_ = nullptr;
    int changes_ = 0;
    std::vector<std::string> renames_;
};

TEST_F(MeshListPanel, ShowsTheNamesAndSelectsByClickCtrlAndShift) {
    // Before ShowMeshes the list holds only its title and reports no meshes.
    EXPECT_EQ(List()->toPlainText(), "Mesh List");
    EXPECT_FALSE(panel_->HasMeshes());
    panel_->ShowMeshes();
    EXPECT_EQ(List()->toPlainText(), "body    \nwheel_fr\nlid     ");
    EXPECT_TRUE(panel_->HasMeshes());
    EXPECT_TRUE(MarkedLines().empty());

    Click(1);
    EXPECT_EQ(Selected(), ".x.");
    Click(2, Qt::ControlModifier);
    EXPECT_EQ(Selected(), ".xx");
    Click(0, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), "xxx") << "the run from the mesh clicked last";
    EXPECT_EQ(MarkedLines(), (std::vector<int>{0, 1, 2}));
    // Three clicks gave three StatesChanged calls.
    EXPECT_EQ(changes_, 3);
    // Below the last line: nothing selected.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {},
                      QPoint(5, List()->viewport()->height() - 2));
    EXPECT_EQ(Selected(), "...");
    EXPECT_TRUE(MarkedLines().empty());

    Click(0);
    panel_->HideSelected();
    EXPECT_EQ(Selected(), "h..");
    EXPECT_EQ(MarkedLines(), (std::vector<int>{0})) << "hidden lines are greyed";
    panel_->ShowAll();
    EXPECT_EQ(Selected(), "...");
    // With nothing hidden or selected, ShowAll and ClearMeshSelection leave the counter unchanged.
    const int before = changes_;
    panel_->ShowAll(); // nothing hidden: nothing changes
    panel_->ClearMeshSelection();
    EXPECT_EQ(changes_, before);
}

TEST_F(MeshListPanel, TheNameEditorOpensOverTheLineAndEnterOrEscapeClosesIt) {
    panel_->ShowMeshes();
    // With no mesh selected, -1 opens no editor.
    panel_->StartRename(-1);
    EXPECT_EQ(editor_, nullptr) << "nothing selected: no editor";
    Click(2);
    panel_->RenameMesh->trigger();
    ASSERT_NE(editor_, nullptr);
    EXPECT_EQ(panel_->NameEditor(), editor_);
    EXPECT_EQ(editor_->text(), "lid") << "without the padding";
    QTest::keyClick(editor_, Qt::Key_Escape);
    EXPECT_EQ(editor_, nullptr);
    EXPECT_TRUE(renames_.empty());
    EXPECT_EQ(Selected(), "..x") << "Escape in the editor is not the list's Clear Selection";

    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, Line(0));
    ASSERT_NE(editor_, nullptr);
    editor_->setText("hull");
    QTest::keyClick(editor_, Qt::Key_Return);
    EXPECT_EQ(editor_, nullptr);
    // Return hands the mesh index and the new text to Rename exactly once.
    EXPECT_EQ(renames_, (std::vector<std::string>{"0 hull"}));
}

} // namespace
