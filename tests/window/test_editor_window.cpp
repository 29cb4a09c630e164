// The editor's main window, driven as a user drives it: the real TForm1 with
// its GL context on a virtual X server, real model files in a scratch folder,
// and scripted answers in place of the person (ScriptedDialogs) and of the
// screen cursor (FakeCursor).
//
// Covered: the window's start-up state, the commands and the unsaved-work
// prompt on every road through it, import, save, the view switches, the
// frame rate, files named from outside (command line, drops), the About box,
// the minimised window, the mouse navigation through real mouse events;
// reloading and following the model's file, selecting, hiding and renaming
// meshes, the Problems dock, the picture of the view and the models opened
// last.
#include "BinaryModelReader.h"
#include "BinaryModelWriter.h"
#include "ElidedLabel.h"
#include "ModelValidation.h"
#include "Scene.h"
#include "TextModelImport.h"
#include "Unit1.h"
#include "hostile_scenes.h"
#include "jpeg_writer.h"
#include "l_gl.h"
#include "l_model.h"
#include "l_utils.h"
#include "scratch_dir.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDockWidget>
#include <QDropEvent>
#include <QFileSystemWatcher>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of the bytes the program has allocated; malloc's
// statistics do not see its heap.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define OSTREL_HEAP_FROM_SANITIZER 1
#endif

namespace fs = std::filesystem;

// Readable failure messages for the Qt values compared below.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
static void PrintTo(const QPoint& p, std::ostream* os) {
    *os << '(' << p.x() << ", " << p.y() << ')';
}

namespace {

// ---- the person: scripted answers, every question recorded

enum class TCallKind { Ask, Error, About, Open, Save };

struct TDialogCall {
    TCallKind Kind;
    QWidget* Owner = nullptr;
    QString Text;    // the message; for file dialogs the file name the dialog held
    QString Caption; // for file dialogs the filter
    QString Detail;  // error boxes only
    TAnswer Preferred = TAnswer::Cancel; // questions only: the default button
};

class ScriptedDialogs : public TUserDialogs {
  public:
    std::deque<TAnswer> Answers;
    // A path to choose, or nullopt to cancel the dialog.
    std::deque<std::optional<QString>> OpenResults;
    std::deque<std::optional<QString>> SaveResults;
    std::vector<TDialogCall> Calls;
    std::vector<QString> SaveDirectories; // the Directory each save dialog was given

    // When set, questions are recorded and then put to these (the real boxes) for an answer.
    TUserDialogs* AskThrough = nullptr;

    TAnswer AskYesNoCancel(QWidget* owner, const QString& text, const QString& caption,
                           TAnswer preferred) override {
        Calls.push_back({TCallKind::Ask, owner, text, caption, {}, preferred});
        if (AskThrough != nullptr)
            return AskThrough->AskYesNoCancel(owner, text, caption, preferred);
        if (Answers.empty()) {
            ADD_FAILURE() << "unexpected question \"" << text.toStdString() << "\" ("
                          << caption.toStdString() << ")";
            return TAnswer::Cancel;
        }
        const TAnswer answer = Answers.front();
        Answers.pop_front();
        return answer;
    }
    void ShowError(QWidget* owner, const QString& text, const QString& caption,
                   const QString& detail) override {
        Calls.push_back({TCallKind::Error, owner, text, caption, detail});
    }
    void ShowAbout(QWidget* owner, const QString& caption, const QString& text) override {
        Calls.push_back({TCallKind::About, owner, text, caption, {}});
    }
    bool RunOpenDialog(QWidget* owner, TFileDialog& dialog) override {
        return RunFileDialog(TCallKind::Open, owner, dialog, OpenResults);
    }
    bool RunSaveDialog(QWidget* owner, TFileDialog& dialog) override {
        SaveDirectories.push_back(dialog.Directory);
        return RunFileDialog(TCallKind::Save, owner, dialog, SaveResults);
    }
    // The scene import's options dialog: each call's scene, size shown and the placement it
    // offered; answered from PlacementResults (nullopt cancels), else Import unchanged.
    struct PlacementCall {
        QString Scene, SourceSize;
        ModelPlacement Offered;
    };
    std::vector<PlacementCall> PlacementCalls;
    std::deque<std::optional<ModelPlacement>> PlacementResults;
    bool AskScenePlacement(QWidget*, const QString& scene, const QString& sourceSize,
                           ModelPlacement& placement) override {
        PlacementCalls.push_back({scene, sourceSize, placement});
        if (PlacementResults.empty()) return true;
        const std::optional<ModelPlacement> answer = PlacementResults.front();
        PlacementResults.pop_front();
        if (!answer) return false;
        placement = *answer;
        return true;
    }

    // The calls in short: "ask New", "open", "save", "error Import Error", "about".
    std::vector<std::string> Trace() const {
        std::vector<std::string> trace;
        for (const TDialogCall& call : Calls) {
            switch (call.Kind) {
            case TCallKind::Ask:
                trace.push_back("ask " + call.Caption.toStdString());
                break;
            case TCallKind::Error:
                trace.push_back("error " + call.Caption.toStdString());
                break;
            case TCallKind::About:
                trace.push_back("about");
                break;
            case TCallKind::Open:
                trace.push_back("open");
                break;
            case TCallKind::Save:
                trace.push_back("save");
                break;
            }
        }
        return trace;
    }
    const TDialogCall* Last(TCallKind kind) const {
        for (auto it = Calls.rbegin(); it != Calls.rend(); ++it)
            if (it->Kind == kind) return &*it;
        return nullptr;
    }

  private:
    bool RunFileDialog(TCallKind kind, QWidget* owner, TFileDialog& dialog,
                       std::deque<std::optional<QString>>& results) {
        Calls.push_back({kind, owner, dialog.FileName, dialog.Filter, {}});
        if (results.empty()) {
            ADD_FAILURE() << "unexpected " << (kind == TCallKind::Open ? "open" : "save")
                          << " dialog";
            return false;
        }
        const std::optional<QString> result = results.front();
        results.pop_front();
        if (!result) return false;
        dialog.FileName = *result;
        return true;
    }
};

// ---- the screen cursor: a position the test sets, every change recorded

class FakeCursor : public TScreenCursor {
  public:
    QPoint Position{0, 0};
    std::vector<QPoint> Moves; // every SetPos
    int HideCount = 0;
    int RestoreCount = 0;
    QWindow* HiddenOver = nullptr;
    QWindow* RestoredOver = nullptr;

    QPoint Pos() const override { return Position; }
    void SetPos(QPoint position) override {
        Moves.push_back(position);
        Position = position;
    }
    void Hide(QWindow* view) override {
        ++HideCount;
        HiddenOver = view;
    }
    void Restore(QWindow* view) override {
        ++RestoreCount;
        RestoredOver = view;
    }
};

// ---- text model files

struct TMeshPlan {
    std::string Name; // as written in the file
    int Faces;
};

// A model whose mesh k is a fan of Faces triangles around the origin (every
// triangle has an area), with one texture coordinate per vertex and the given
// number of frames.
std::string ModelText(const std::vector<TMeshPlan>& meshes, int frames = 1) {
    std::string text = std::to_string(meshes.size()) + "\n" + std::to_string(frames) + "\n";
    for (const TMeshPlan& mesh : meshes) {
        const int vertices = mesh.Faces + 2;
        text += mesh.Name + "\n" + std::to_string(vertices) + "\n" + std::to_string(mesh.Faces) +
                "\n" + std::to_string(vertices) + "\n";
        for (int v = 0; v < vertices; ++v)
            text += std::to_string(v) + " " + std::to_string(v * v) + " 0.5\n";
        for (int f = 0; f < mesh.Faces; ++f)
            text += "0 " + std::to_string(f + 1) + " " + std::to_string(f + 2) + "\n";
        for (int v = 0; v < vertices; ++v)
            text += std::to_string(v % 2) + " " + std::to_string(v % 3) + "\n";
        for (int f = 0; f < mesh.Faces; ++f)
            text += "0 " + std::to_string(f + 1) + " " + std::to_string(f + 2) + "\n";
        for (int k = 0; k < frames; ++k)
            text += std::to_string(k) + " 0 0\n0 0 0 1\n";
    }
    return text;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// Two meshes: "body" (padded to 8 characters) with 3 faces and a long name
// (cut to 8) with 2 faces: 5 polygons.
const std::vector<TMeshPlan> CarMeshes = {{"body", 3}, {"wheel_front_left", 2}};
const QStringList CarMeshList = {"body    ", "wheel_fr"};
// One mesh "crate" with 4 faces.
const std::vector<TMeshPlan> CrateMeshes = {{"crate", 4}};

QStringList Lines(const QPlainTextEdit* memo) {
    return memo->toPlainText().split('\n');
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FilesIn(const std::string& dir, const std::string& extension) {
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().extension() == extension) files.push_back(entry.path().string());
    return files;
}

// ---- the fixture: a fresh window per test

class EditorWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        QApplication::setQuitOnLastWindowClosed(false);
        ModelSaved = true;
        MouseMode = 0;
        SkipMove = false;
        ASSERT_FALSE(Dir.Path().empty()) << "no scratch folder";
        OpenForm();
    }

    void TearDown() override {
        // Every message box and dialog belongs to the main window, and every
        // scripted answer was asked for.
        for (const TDialogCall& call : Dialogs.Calls)
            EXPECT_EQ(call.Owner, Form.get());
        EXPECT_TRUE(Dialogs.Answers.empty()) << Dialogs.Answers.size() << " answers left";
        EXPECT_TRUE(Dialogs.OpenResults.empty()) << "open dialog not run";
        EXPECT_TRUE(Dialogs.SaveResults.empty()) << "save dialog not run";
        if (Form && MouseMode != 0)
            QTest::mouseRelease(Form->View, Qt::LeftButton); // a failed drag
        Form.reset();
        ModelSaved = true;
        MouseMode = 0;
        SkipMove = false;
    }

    // Each window of a test keeps what it remembers in the test's folder.
    void OpenForm() {
        Form = std::make_unique<TForm1>(Dialogs, Cursor, Settings());
        Form->SceneTool = OSTREL_EXE; // the tool of this build, not one beside the test
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->View));
        ASSERT_TRUE(Form->HasGL());
    }

    std::string File(const std::string& name) const { return Dir.File(name); }
    QString Settings() const { return QString::fromStdString(Dir.File("settings.ini")); }
    QString QPath(const std::string& name) const { return QString::fromStdString(File(name)); }

    // Writes a model file and imports it through Model > Import.
    void ImportThroughMenu(const std::string& name, const std::vector<TMeshPlan>& meshes) {
        WriteText(File(name), ModelText(meshes));
        Dialogs.OpenResults.push_back(QPath(name));
        Form->import1->trigger();
        ASSERT_TRUE(Model->Loaded) << "import of " << name << " failed";
    }
    // Model > Save As to a file of the scratch folder.
    void SaveAsThroughMenu(const std::string& name) {
        Dialogs.SaveResults.push_back(QPath(name));
        Form->SaveAs1->trigger();
        ASSERT_TRUE(fs::exists(File(name)));
    }

    QString Panel(int i) const { return Form->StatusPanels[i]->text(); }

    ScriptedDialogs Dialogs;
    FakeCursor Cursor;
    TScratchDir Dir{::testing::TempDir(), "editor-window"};
    std::unique_ptr<TForm1> Form;
};

// ---- start-up state

TEST_F(EditorWindow, StartsWithTheCaptionSizesAndComponents) {
    EXPECT_EQ(Form->windowTitle(), "Ostrel Model Editor");
    EXPECT_EQ(Form->width(), 632);
    EXPECT_EQ(Form->height() - Form->MainMenu1->height(), 434);
    EXPECT_EQ(Form->minimumSize(), QSize(320, 240));

    EXPECT_EQ(Form->StatusBar1->height(), 19);
    EXPECT_EQ(Form->Panel1->height(), 71);
    // The view fills what the mesh list and the status bar leave.
    EXPECT_EQ(Form->ViewContainer->height(), 434 - 71 - 19);
    EXPECT_EQ(Form->ViewContainer->width(), 632);
    const int panelWidths[3] = {80, 100, 50};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Form->StatusPanels[i]->width(), panelWidths[i]) << "panel " << i;
    // The panels' texts as the window starts, read before the event loop
    // runs again: the frame-rate timer's first tick, a second after the
    // start, writes panel 0, and showing a window can take that long.
    Form.reset();
    Form = std::make_unique<TForm1>(Dialogs, Cursor, Settings());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Panel(i), "") << "panel " << i;
    EXPECT_EQ(Form->TexturePanel->text(), "");
    EXPECT_EQ(Form->ViewNoticePanel->text(), "");
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));

    EXPECT_EQ(Form->Memo1->toPlainText(), "Mesh List");
    EXPECT_EQ(Form->Memo1->document()->blockCount(), 1);
    EXPECT_TRUE(Form->Memo1->isReadOnly());

    EXPECT_TRUE(Form->Timer1->isActive());
    EXPECT_EQ(Form->Timer1->interval(), 1000);

    EXPECT_EQ(Form->SaveDialog1.Filter, "Pelk Model File (*.pmf)");
    EXPECT_EQ(Form->SaveDialog1.DefaultExtension, "pmf");
    EXPECT_FALSE(Form->SaveDialog1.FileMustExist);
    EXPECT_EQ(Form->SaveDialog1.FileName, "");
    EXPECT_EQ(Form->OpenDialog2.Filter,
              "Pelk Text Model File (*.oxm);;Pelk Model File (*.pmf);;"
              "3D scenes (*.gltf *.glb *.obj *.fbx *.dae *.3ds *.ply *.stl *.off)");
    EXPECT_EQ(Form->OpenDialog2.DefaultExtension, "oxm");
    EXPECT_TRUE(Form->OpenDialog2.FileMustExist);

    EXPECT_EQ(Form->centralWidget()->palette().color(QPalette::Window), QColor(128, 0, 0));
    const QPoint screenCentre = Form->screen()->availableGeometry().center();
    const QPoint windowCentre = Form->frameGeometry().center();
    EXPECT_LE((screenCentre - windowCentre).manhattanLength(), 2)
        << "window centre " << windowCentre.x() << "," << windowCentre.y();

    EXPECT_TRUE(ModelSaved);
    ASSERT_NE(Model, nullptr);
    EXPECT_FALSE(Model->Loaded);
    EXPECT_TRUE(Dialogs.Calls.empty());
}

struct TMenuEntry {
    QString Caption; // "-" for a separator
    QKeySequence Shortcut;
    bool Checkable;
    bool Checked;
};

std::vector<TMenuEntry> Entries(const QList<QAction*>& actions) {
    std::vector<TMenuEntry> entries;
    for (const QAction* action : actions)
        entries.push_back({action->isSeparator() ? QString("-") : action->text(),
                           action->shortcut(), action->isCheckable(), action->isChecked()});
    return entries;
}

void ExpectMenu(const QList<QAction*>& actions, const std::vector<TMenuEntry>& expected) {
    const std::vector<TMenuEntry> actual = Entries(actions);
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + " " + expected[i].Caption.toStdString());
        EXPECT_EQ(actual[i].Caption, expected[i].Caption);
        EXPECT_EQ(actual[i].Shortcut.toString(), expected[i].Shortcut.toString());
        EXPECT_EQ(actual[i].Checkable, expected[i].Checkable);
        EXPECT_EQ(actual[i].Checked, expected[i].Checked);
    }
}

TEST_F(EditorWindow, MenusHoldTheirItemsInOrderWithShortcutsAndMarks) {
    const QList<QAction*> top = Form->MainMenu1->actions();
    ASSERT_EQ(top.size(), 4);
    // Shown as "Model", "Edit", "View" and "About", each opened by Alt and
    // its first letter.
    EXPECT_EQ(top[0]->menu(), Form->Model1);
    EXPECT_EQ(top[0]->text(), "&Model");
    EXPECT_EQ(top[1]->menu(), Form->Edit1);
    EXPECT_EQ(top[1]->text(), "&Edit");
    EXPECT_EQ(top[2]->menu(), Form->View1);
    EXPECT_EQ(top[2]->text(), "&View");
    EXPECT_EQ(top[3], Form->about1);
    EXPECT_EQ(Form->about1->text(), "&About");
    EXPECT_EQ(Form->about1->shortcut(), QKeySequence(Qt::Key_F1));

    const QKeySequence none;
    ExpectMenu(Form->Model1->actions(),
               {{"Import", QKeySequence("Ctrl+I"), false, false},
                {"Open Recent", none, false, false},
                {"Reload", QKeySequence("Ctrl+R"), false, false},
                {"Next in Folder", QKeySequence(Qt::Key_PageDown), false, false},
                {"Previous in Folder", QKeySequence(Qt::Key_PageUp), false, false},
                {"-", none, false, false},
                {"New", QKeySequence("Ctrl+N"), false, false},
                {"Save", QKeySequence("Ctrl+S"), false, false},
                {"Save As...", none, false, false},
                {"Export...", none, false, false},
                {"Simplify...", none, false, false},
                {"-", none, false, false},
                {"Exit", QKeySequence("Ctrl+Q"), false, false}});
    ExpectMenu(Form->Edit1->actions(), {{"Undo", QKeySequence("Ctrl+Z"), false, false},
                                        {"Redo", QKeySequence("Ctrl+Shift+Z"), false, false}});
    ExpectMenu(Form->View1->actions(), {{"Center", none, false, false},
                                        {"Frame Model", QKeySequence(Qt::Key_F), false, false},
                                        {"-", none, false, false},
                                        {"Textures", none, true, true},
                                        {"Wireframe", none, true, false},
                                        {"Lighting", none, true, true},
                                        {"Cull Face", none, true, true},
                                        {"Grid", none, true, true},
                                        {"Axis", none, true, true},
                                        {"Animate", none, true, false},
                                        {"Limit Frame Rate", none, true, false},
                                        {"-", none, false, false},
                                        {"Follow File Changes", none, true, false},
                                        {"Problems", none, true, false},
                                        {"Save Picture...", none, false, false}});

    // The named components are the menu's items.
    const QList<QAction*> model = Form->Model1->actions();
    EXPECT_EQ(model[0], Form->import1);
    EXPECT_EQ(model[1]->menu(), Form->OpenRecent1);
    EXPECT_EQ(model[2], Form->Reload1);
    EXPECT_EQ(model[3], Form->NextModel1);
    EXPECT_EQ(model[4], Form->PreviousModel1);
    EXPECT_EQ(model[6], Form->New1);
    EXPECT_EQ(model[7], Form->Save1);
    EXPECT_EQ(model[8], Form->SaveAs1);
    EXPECT_EQ(model[9], Form->Export1);
    EXPECT_EQ(model[10], Form->Simplify1);
    EXPECT_EQ(model[12], Form->Exit1);
    const QList<QAction*> view = Form->View1->actions();
    EXPECT_EQ(view[0], Form->Center1);
    EXPECT_EQ(view[1], Form->FrameModel1);
    QAction* const switches[6] = {Form->view_1, Form->view_2, Form->view_3,
                                  Form->view_4, Form->view_5, Form->view_6};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(view[3 + i], switches[i]) << "view_" << i + 1;
    EXPECT_EQ(view[9], Form->Animate1);
    EXPECT_EQ(view[10], Form->LimitFrameRate1);
    EXPECT_EQ(view[12], Form->FollowFileChanges1);
    EXPECT_EQ(view[13], Form->Problems1);
    EXPECT_EQ(view[14], Form->SavePicture1);
    // The mesh list's commands and their keys.
    ExpectMenu(Form->Memo1->actions(),
               {{"Hide", QKeySequence(Qt::Key_H), false, false},
                {"Show All", QKeySequence("Shift+H"), false, false},
                {"Rename", QKeySequence(Qt::Key_F2), false, false},
                {"Clear Selection", QKeySequence(Qt::Key_Escape), false, false},
                {"Select All", QKeySequence("Ctrl+A"), false, false}});
}

// What is new starts off, hidden or empty: until it is asked for, the window
// is the one above.
TEST_F(EditorWindow, TheAdditionsStartOffHiddenOrEmpty) {
    EXPECT_FALSE(Form->FollowFileChanges1->isChecked());
    EXPECT_EQ(Form->FileWatcher1, nullptr);
    EXPECT_FALSE(Form->FollowTimer1->isActive());
    EXPECT_EQ(Form->FollowTimer1->interval(), FollowSettleMs);
    EXPECT_TRUE(Form->ProblemsDock->isHidden());
    EXPECT_FALSE(Form->Problems1->isChecked());
    EXPECT_EQ(Form->ProblemsList->topLevelItemCount(), 0);
    EXPECT_FALSE(Form->Reload1->isEnabled());
    for (QLabel* panel : {Form->SelectionPanel, Form->FileNoticePanel}) {
        EXPECT_TRUE(panel->isHidden()) << panel->objectName().toStdString();
        EXPECT_EQ(panel->text(), "");
    }
    EXPECT_TRUE(Form->Memo1->extraSelections().isEmpty());
    EXPECT_EQ(Form->MeshNameEditor, nullptr);

    // An import changes none of it, but Reload has a file to read.
    ImportThroughMenu("car.oxm", CarMeshes);
    EXPECT_TRUE(Form->Reload1->isEnabled());
    EXPECT_TRUE(Form->Memo1->extraSelections().isEmpty());
    EXPECT_TRUE(Form->SelectionPanel->isHidden());
    EXPECT_TRUE(Form->ProblemsDock->isHidden());
    EXPECT_EQ(Form->StatusPanels[1]->width(), 100);
    EXPECT_EQ(Form->ViewContainer->height(), 434 - 71 - 19);
    for (const TMesh& mesh : Model->Meshes) {
        EXPECT_FALSE(mesh.Selected);
        EXPECT_FALSE(mesh.Hidden);
    }
    const TSceneArea area = Form->SceneArea();
    EXPECT_EQ(area.ClientWidth, 632);
    EXPECT_EQ(area.ClientHeight, 434);
    EXPECT_EQ(area.SurfaceBottom, 90);
}

// ---- the view switches and the camera

struct TSwitchCase {
    QAction* TForm1::*Action;
    bool TViewSwitches::*Flag;
    const char* Name;
};

const TSwitchCase SwitchCases[] = {
    {&TForm1::view_1, &TViewSwitches::Textures, "Textures"},
    {&TForm1::view_2, &TViewSwitches::Wireframe, "Wireframe"},
    {&TForm1::view_3, &TViewSwitches::Lighting, "Lighting"},
    {&TForm1::view_4, &TViewSwitches::CullFace, "Cull Face"},
    {&TForm1::view_5, &TViewSwitches::Grid, "Grid"},
    {&TForm1::view_6, &TViewSwitches::Axis, "Axis"},
};

TEST_F(EditorWindow, EachViewItemFlipsItsOwnSwitchOfTheScene) {
    for (const TSwitchCase& c : SwitchCases) {
        SCOPED_TRACE(c.Name);
        QAction* action = Form.get()->*c.Action;
        const TViewSwitches before = ViewSwitches;
        ASSERT_EQ(action->isChecked(), before.*c.Flag);

        action->trigger();
        EXPECT_EQ(ViewSwitches.*c.Flag, !(before.*c.Flag));
        EXPECT_EQ(action->isChecked(), ViewSwitches.*c.Flag);
        for (const TSwitchCase& other : SwitchCases)
            if (other.Flag != c.Flag) {
                EXPECT_EQ(ViewSwitches.*other.Flag, before.*other.Flag) << other.Name;
            }
        QTest::qWait(20); // a few frames are drawn with the switch flipped

        action->trigger();
        EXPECT_EQ(ViewSwitches.*c.Flag, before.*c.Flag);
        EXPECT_EQ(action->isChecked(), before.*c.Flag);
    }
}

TEST_F(EditorWindow, CenterPutsTheCameraBackAtItsStart) {
    CamPos = Vector(12.0f, -7.0f, 450.0f);
    CamRotX = 33.0f;
    CamRotY = -210.0f;
    Form->Center1->trigger();
    EXPECT_EQ(CamPos.X, 0.0f);
    EXPECT_EQ(CamPos.Y, 0.0f);
    EXPECT_EQ(CamPos.Z, 100.0f);
    EXPECT_EQ(CamRotX, 0.0f);
    EXPECT_EQ(CamRotY, 0.0f);
}

TEST_F(EditorWindow, ANewWindowCentresTheCameraAndResetsTheSwitches) {
    Form.reset();
    CamPos = Vector(5.0f, 6.0f, 7.0f);
    CamRotX = 45.0f;
    CamRotY = 90.0f;
    ViewSwitches.Textures = false;
    ViewSwitches.Wireframe = true;
    ViewSwitches.Axis = false;
    OpenForm();
    EXPECT_EQ(CamPos.X, 0.0f);
    EXPECT_EQ(CamPos.Y, 0.0f);
    EXPECT_EQ(CamPos.Z, 100.0f);
    EXPECT_EQ(CamRotX, 0.0f);
    EXPECT_EQ(CamRotY, 0.0f);
    const TViewSwitches initial;
    for (const TSwitchCase& c : SwitchCases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ViewSwitches.*c.Flag, initial.*c.Flag);
        EXPECT_EQ((Form.get()->*c.Action)->isChecked(), initial.*c.Flag);
    }
}

// ---- import

TEST_F(EditorWindow, ImportShowsPolygonCountAndMeshNames) {
    WriteText(File("car.oxm"), ModelText(CarMeshes));
    Dialogs.OpenResults.push_back(QPath("car.oxm"));
    Form->import1->trigger();

    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"open"}));
    EXPECT_EQ(Dialogs.Calls[0].Caption, Form->OpenDialog2.Filter);
    ASSERT_TRUE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Panel(1), "PolyCount: 5");
    EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
    EXPECT_FALSE(ModelSaved);
    EXPECT_EQ(Form->OpenDialog2.FileName, QPath("car.oxm"));

    // A second import (the first model unsaved: answered No) replaces both.
    Dialogs.Answers.push_back(TAnswer::No);
    ImportThroughMenu("crate.oxm", CrateMeshes);
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"open", "ask Import", "open"}));
    EXPECT_EQ(Model->MeshCount, 1);
    EXPECT_EQ(Panel(1), "PolyCount: 4");
    EXPECT_EQ(Lines(Form->Memo1), QStringList{"crate   "});
}

TEST_F(EditorWindow, ImportOfAModelWithATextureUploadsItAndNewGivesItBack) {
    TTestImage image(4, 4, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.Set(x, y, uint8_t(60 * x), uint8_t(60 * y), 200);
    std::string error;
    ASSERT_TRUE(WriteJpegToFile(File("crate.jpg"), image, {}, &error)) << error;
    ImportThroughMenu("crate.oxm", CrateMeshes);
    EXPECT_NE(Model->Texture, 0u);
    ASSERT_EQ(TexCache.size(), 1u);
    EXPECT_EQ(TexCache[0].RefCount, 1);
    QTest::qWait(50); // frames drawn with the texture

    Dialogs.Answers.push_back(TAnswer::No);
    Form->New1->trigger();
    EXPECT_EQ(Model->Texture, 0u);
    EXPECT_TRUE(TexCache.empty());
}

void Drop(QObject* target, const QList<QUrl>& urls);
bool DragEnterAccepted(QObject* target, const QList<QUrl>& urls);
// A JPEG of one colour.
void WriteFlatTexture(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
    TTestImage image(16, 16, 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.Set(x, y, r, g, b);
    std::string error;
    ASSERT_TRUE(WriteJpegToFile(path, image, {}, &error)) << error;
}
void ExpectCarFile(const std::string& path);

struct TBadImport {
    const char* Name;
    const char* File;
    std::string Text; // empty: the file does not exist
    int64_t Line;     // the line the error names; 0 for none
};
void PrintTo(const TBadImport& c, std::ostream* os) {
    *os << c.Name;
}

class EditorWindowBadImport : public EditorWindow,
                              public ::testing::WithParamInterface<TBadImport> {};

TEST_P(EditorWindowBadImport, ShowsTheReasonAndKeepsTheModel) {
    const TBadImport& c = GetParam();
    ImportThroughMenu("car.oxm", CarMeshes);
    SaveAsThroughMenu("car.pmf");
    ModelSaved = false; // changed since
    const std::string path = File(c.File);
    if (!c.Text.empty()) WriteText(path, c.Text);
    const TModel* before = Model;
    const QString title = Form->windowTitle();

    Dialogs.Calls.clear();
    Dialogs.Answers.push_back(TAnswer::No);
    Dialogs.OpenResults.push_back(QString::fromStdString(path));
    Form->import1->trigger();

    ASSERT_EQ(Dialogs.Trace(),
              (std::vector<std::string>{"ask Import", "open", "error Import Error"}));
    const TDialogCall& box = Dialogs.Calls.back();
    EXPECT_EQ(box.Text, "Can't import this model");
    // The detail is the import's own account: file, line and reason.
    TModel probe;
    const std::optional<ModelFileError> expected = OpenModelFile(probe, path, {});
    ASSERT_TRUE(expected);
    EXPECT_EQ(box.Detail.toStdString(), expected->Describe());
    EXPECT_TRUE(box.Detail.contains(QString::fromStdString(path))) << box.Detail.toStdString();
    if (c.Line > 0) {
        EXPECT_TRUE(box.Detail.contains(QString("line %1").arg(c.Line)))
            << box.Detail.toStdString();
    }
    EXPECT_TRUE(box.Detail.endsWith(QString::fromStdString(expected->Reason)));
    EXPECT_FALSE(expected->Reason.empty());

    // The model, what shows of it and where it is saved stay as they were.
    EXPECT_EQ(Model, before);
    EXPECT_TRUE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Panel(1), "PolyCount: 5");
    EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
    EXPECT_EQ(Form->ModelFile(), QPath("car.oxm"));
    EXPECT_EQ(Form->SaveDialog1.FileName, QPath("car.pmf"));
    EXPECT_EQ(Form->windowTitle(), title);
    EXPECT_FALSE(ModelSaved);
    // So Save writes the car, not an empty model.
    Form->Save1->trigger();
    ExpectCarFile(File("car.pmf"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, EditorWindowBadImport,
    ::testing::Values(TBadImport{"NotANumber", "broken.oxm", "1\n1\nbox\nthree\n", 4},
                      TBadImport{"FaceBeyondTheVertices", "broken.oxm",
                                 "1\n1\nbox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 7\n", 10},
                      TBadImport{"MissingFile", "broken.oxm", "", 0},
                      // A file of another format named as a text model (an .off file is a
                      // scene, which the scene import reads).
                      TBadImport{"AnotherFormatNamedOxm", "cube.oxm",
                                 "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", 1},
                      TBadImport{"ABinaryModelCutShort", "broken.pmf",
                                 std::string("PMF1\x02\0\0", 7), 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// The other roads of a read: each keeps the model when the file does not read.
TEST_F(EditorWindow, AFailedReadOnEveryRoadKeepsTheModel) {
    // Open Recent lists broken.oxm: it read once.
    ImportThroughMenu("broken.oxm", CrateMeshes);
    ModelSaved = true;
    ImportThroughMenu("car.oxm", CarMeshes);
    SaveAsThroughMenu("car.pmf");
    WriteText(File("broken.oxm"), "1\n1\nbox\nthree\n");
    const TModel* before = Model;
    for (const std::string road : {"command line", "drop", "open recent", "reload"}) {
        SCOPED_TRACE(road);
        Dialogs.Calls.clear();
        if (road == "command line") Form->OpenModelFromOutside(QPath("broken.oxm"), false);
        if (road == "drop") {
            EXPECT_TRUE(DragEnterAccepted(Form.get(), {QUrl::fromLocalFile(QPath("broken.oxm"))}));
            Drop(Form.get(), {QUrl::fromLocalFile(QPath("broken.oxm"))});
        }
        if (road == "open recent") {
            emit Form->OpenRecent1->aboutToShow();
            QAction* entry = nullptr;
            for (QAction* action : Form->OpenRecent1->actions())
                if (action->text().endsWith("broken.oxm")) entry = action;
            ASSERT_NE(entry, nullptr);
            entry->trigger();
        }
        if (road == "reload") {
            WriteText(File("car.oxm"), "1\n1\nbox\nthree\n");
            Form->Reload1->trigger();
        }
        ASSERT_EQ(Dialogs.Trace().size(), 1u);
        EXPECT_TRUE(Dialogs.Calls[0].Detail.contains("line 4"))
            << Dialogs.Calls[0].Detail.toStdString();
        EXPECT_EQ(Model, before);
        EXPECT_EQ(Model->MeshCount, 2);
        EXPECT_EQ(Panel(1), "PolyCount: 5");
        EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
        EXPECT_EQ(Form->ModelFile(), QPath("car.oxm"));
        EXPECT_EQ(Form->SaveDialog1.FileName, QPath("car.pmf"));
        EXPECT_TRUE(ModelSaved);
    }
}

TEST_F(EditorWindow, AFailedImportOnAFreshWindowKeepsTheStartTexts) {
    Dialogs.OpenResults.push_back(QPath("absent.oxm"));
    Form->import1->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"open", "error Import Error"}));
    EXPECT_EQ(Panel(1), "");
    EXPECT_EQ(Form->Memo1->toPlainText(), "Mesh List");
    EXPECT_TRUE(ModelSaved);
}

// ---- the unsaved-work prompt on every road

enum class TCommand { Import, New, Exit, Reload, OpenRecent, Drop };

void Drop(QObject* target, const QList<QUrl>& urls);
bool DragEnterAccepted(QObject* target, const QList<QUrl>& urls);

// Runs the command as the user does: its menu item, the Open Recent entry
// of car.oxm, or a drop of crate.oxm on the window.
void RunCommand(TForm1& form, TCommand command, const QString& dropped) {
    switch (command) {
    case TCommand::Import:
        form.import1->trigger();
        break;
    case TCommand::New:
        form.New1->trigger();
        break;
    case TCommand::Exit:
        form.Exit1->trigger();
        break;
    case TCommand::Reload:
        form.Reload1->trigger();
        break;
    case TCommand::OpenRecent: {
        emit form.OpenRecent1->aboutToShow();
        ASSERT_FALSE(form.OpenRecent1->actions().isEmpty());
        form.OpenRecent1->actions().front()->trigger();
        break;
    }
    case TCommand::Drop:
        EXPECT_TRUE(DragEnterAccepted(&form, {QUrl::fromLocalFile(dropped)}));
        Drop(&form, {QUrl::fromLocalFile(dropped)});
        break;
    }
}

struct TPromptRoad {
    const char* Name;
    TCommand Command;
    TAnswer Answer;
    std::vector<std::string> Trace; // what follows the import
    bool ModelKept;
    bool WindowOpen;
};
void PrintTo(const TPromptRoad& c, std::ostream* os) {
    *os << c.Name;
}

class EditorWindowPrompt : public EditorWindow,
                           public ::testing::WithParamInterface<TPromptRoad> {};

TEST_P(EditorWindowPrompt, FollowsTheAnswer) {
    const TPromptRoad& road = GetParam();
    ImportThroughMenu("car.oxm", CarMeshes);
    // What a reload, Open Recent or a drop would read if the command went on.
    WriteText(File("car.oxm"), ModelText(CrateMeshes));
    WriteText(File("crate.oxm"), ModelText(CrateMeshes));
    Dialogs.Calls.clear();

    Dialogs.Answers.push_back(road.Answer);
    for (const std::string& step : road.Trace) {
        if (step == "save") Dialogs.SaveResults.push_back(std::nullopt);
        if (step == "open") Dialogs.OpenResults.push_back(std::nullopt);
    }
    RunCommand(*Form, road.Command, QPath("crate.oxm"));

    EXPECT_EQ(Dialogs.Trace(), road.Trace);
    const TDialogCall& question = Dialogs.Calls.front();
    EXPECT_EQ(question.Text, "Do you want to save model?");
    if (const TDialogCall* save = Dialogs.Last(TCallKind::Save)) {
        // No save name was remembered: the model's own name is proposed.
        EXPECT_EQ(save->Text, QPath("car.pmf"));
        EXPECT_EQ(save->Caption, "Pelk Model File (*.pmf)");
    }
    EXPECT_EQ(Model->Loaded, road.ModelKept);
    EXPECT_EQ(Model->MeshCount, road.ModelKept ? 2 : 0);
    EXPECT_EQ(Form->isVisible(), road.WindowOpen);
    // Nothing was saved on any road.
    EXPECT_FALSE(ModelSaved);
    EXPECT_TRUE(FilesIn(Dir.Path(), ".pmf").empty());
    if (road.ModelKept) {
        EXPECT_EQ(Panel(1), "PolyCount: 5");
        EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
    }
}

// A Yes whose Save As is cancelled cancels the whole command: the work is
// still only in the editor.
INSTANTIATE_TEST_SUITE_P(
    Roads, EditorWindowPrompt,
    ::testing::Values(
        TPromptRoad{"ImportCancel", TCommand::Import, TAnswer::Cancel, {"ask Import"}, true, true},
        TPromptRoad{"ImportNo", TCommand::Import, TAnswer::No, {"ask Import", "open"}, true, true},
        TPromptRoad{"ImportYesSaveCancelled",
                    TCommand::Import,
                    TAnswer::Yes,
                    {"ask Import", "save"},
                    true,
                    true},
        TPromptRoad{"NewCancel", TCommand::New, TAnswer::Cancel, {"ask New"}, true, true},
        TPromptRoad{"NewNo", TCommand::New, TAnswer::No, {"ask New"}, false, true},
        TPromptRoad{
            "NewYesSaveCancelled", TCommand::New, TAnswer::Yes, {"ask New", "save"}, true, true},
        TPromptRoad{"ExitCancel", TCommand::Exit, TAnswer::Cancel, {"ask Exit"}, true, true},
        TPromptRoad{"ExitNo", TCommand::Exit, TAnswer::No, {"ask Exit"}, true, false},
        TPromptRoad{
            "ExitYesSaveCancelled", TCommand::Exit, TAnswer::Yes, {"ask Exit", "save"}, true, true},
        TPromptRoad{"ReloadCancel", TCommand::Reload, TAnswer::Cancel, {"ask Reload"}, true, true},
        TPromptRoad{"ReloadYesSaveCancelled",
                    TCommand::Reload,
                    TAnswer::Yes,
                    {"ask Reload", "save"},
                    true,
                    true},
        TPromptRoad{
            "OpenRecentCancel", TCommand::OpenRecent, TAnswer::Cancel, {"ask Import"}, true, true},
        TPromptRoad{"OpenRecentYesSaveCancelled",
                    TCommand::OpenRecent,
                    TAnswer::Yes,
                    {"ask Import", "save"},
                    true,
                    true},
        TPromptRoad{"DropYesSaveCancelled",
                    TCommand::Drop,
                    TAnswer::Yes,
                    {"ask Import", "save"},
                    true,
                    true}),
    [](const auto& info) { return std::string(info.param.Name); });

// A Yes whose save fails cancels the command too, after the error box.
TEST_F(EditorWindow, AYesWhoseSaveFailsCancelsTheCommand) {
    ImportThroughMenu("car.oxm", CarMeshes);
    WriteText(File("crate.oxm"), ModelText(CrateMeshes));
    const TCommand commands[] = {TCommand::Import, TCommand::New,        TCommand::Exit,
                                 TCommand::Reload, TCommand::OpenRecent, TCommand::Drop};
    for (const TCommand command : commands) {
        SCOPED_TRACE(int(command));
        Form->SaveDialog1.FileName = QPath("missing/car.pmf");
        Dialogs.Calls.clear();
        Dialogs.Answers.push_back(TAnswer::Yes);
        // Import forgets the remembered name first: its Yes asks where.
        if (command == TCommand::Import || command == TCommand::OpenRecent ||
            command == TCommand::Drop)
            Dialogs.SaveResults.push_back(QPath("missing/car.pmf"));
        RunCommand(*Form, command, QPath("crate.oxm"));
        ASSERT_FALSE(Dialogs.Calls.empty());
        ASSERT_EQ(Dialogs.Trace().back(), "error Error");
        EXPECT_EQ(Dialogs.Calls.back().Text, "Can't save model");
        EXPECT_TRUE(Form->isVisible());
        EXPECT_EQ(Model->MeshCount, 2);
        EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
        EXPECT_FALSE(ModelSaved);
        EXPECT_EQ(Form->SaveDialog1.FileName, QPath("missing/car.pmf"));
    }
}

TEST_F(EditorWindow, NoPromptWhileTheModelIsSaved) {
    ImportThroughMenu("car.oxm", CarMeshes);
    SaveAsThroughMenu("car.pmf");
    ASSERT_TRUE(ModelSaved);
    Dialogs.Calls.clear();

    Dialogs.OpenResults.push_back(std::nullopt);
    Form->import1->trigger();
    Form->New1->trigger();
    EXPECT_FALSE(Model->Loaded);
    EXPECT_TRUE(Form->close());
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"open"}));
}

TEST_F(EditorWindow, NewAnsweredNoClearsTheModelAndItsDisplayAndStillAsksNextTime) {
    // Three frames, so that the frame number shows.
    WriteText(File("car.oxm"), ModelText(CarMeshes, 3));
    Dialogs.OpenResults.push_back(QPath("car.oxm"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    Form->MeshListClick(0);
    Form->RenderScene();
    ASSERT_EQ(Panel(2), "Frame: 1 / 3");
    ASSERT_FALSE(Form->SelectionPanel->isHidden());
    Dialogs.Calls.clear();

    Dialogs.Answers = {TAnswer::No, TAnswer::Cancel, TAnswer::Cancel};
    Form->New1->trigger();
    EXPECT_FALSE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 0);
    // The list, the counts and the frame display show the empty model, as
    // at the start.
    EXPECT_EQ(Panel(1), "");
    EXPECT_EQ(Panel(2), "");
    EXPECT_EQ(Form->Memo1->toPlainText(), "Mesh List");
    EXPECT_TRUE(Form->SelectionPanel->isHidden());
    EXPECT_EQ(Form->windowTitle(), "Ostrel Model Editor");
    EXPECT_FALSE(ModelSaved);

    Form->New1->trigger();
    EXPECT_FALSE(Form->close());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"ask New", "ask New", "ask Exit"}));

    // The empty model saved keeps the last frame count, as its readers expect.
    Dialogs.SaveResults.push_back(QPath("empty.pmf"));
    Form->SaveAs1->trigger();
    TModel back;
    const std::optional<ModelFileError> error = ReadBinaryModelFile(back, File("empty.pmf"), {});
    ASSERT_FALSE(error) << error->Describe();
    EXPECT_EQ(back.MeshCount, 0);
    EXPECT_EQ(back.FrameCount, 3);
}

TEST_F(EditorWindow, CloseIsRefusedOnCancelAndAcceptedOnNo) {
    ImportThroughMenu("car.oxm", CarMeshes);
    Dialogs.Calls.clear();

    Dialogs.Answers = {TAnswer::Cancel, TAnswer::No};
    EXPECT_FALSE(Form->close());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_TRUE(Model->Loaded);
    EXPECT_TRUE(Form->close());
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"ask Exit", "ask Exit"}));
}

// With a save name remembered and the model changed since, a Yes in the
// prompt saves to that name, except in Import, which forgets the name first
// and so asks for a new one.
struct TRememberedNameRoad {
    const char* Name;
    TCommand Command;
    std::vector<std::string> Trace;
    bool SavedToOldName;
};
void PrintTo(const TRememberedNameRoad& c, std::ostream* os) {
    *os << c.Name;
}

class EditorWindowRememberedName : public EditorWindow,
                                   public ::testing::WithParamInterface<TRememberedNameRoad> {};

TEST_P(EditorWindowRememberedName, YesInThePrompt) {
    const TRememberedNameRoad& road = GetParam();
    ImportThroughMenu("car.oxm", CarMeshes);
    SaveAsThroughMenu("car.pmf");
    fs::remove(File("car.pmf"));
    ModelSaved = false; // the model changed after its save
    Dialogs.Calls.clear();

    Dialogs.Answers.push_back(TAnswer::Yes);
    for (const std::string& step : road.Trace) {
        if (step == "save") Dialogs.SaveResults.push_back(std::nullopt);
        if (step == "open") Dialogs.OpenResults.push_back(std::nullopt);
    }
    RunCommand(*Form, road.Command, QString());

    EXPECT_EQ(Dialogs.Trace(), road.Trace);
    EXPECT_EQ(fs::exists(File("car.pmf")), road.SavedToOldName);
    EXPECT_EQ(ModelSaved, road.SavedToOldName);
    if (const TDialogCall* save = Dialogs.Last(TCallKind::Save)) {
        // Not the remembered name, but the model's own proposed afresh.
        EXPECT_EQ(save->Text, QPath("car.pmf"));
    }
    if (road.SavedToOldName) {
        TModel back;
        const std::optional<ModelFileError> error = ReadBinaryModelFile(back, File("car.pmf"), {});
        ASSERT_FALSE(error) << error->Describe();
        EXPECT_EQ(back.MeshCount, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, EditorWindowRememberedName,
    ::testing::Values(TRememberedNameRoad{"ImportAsksForANewName",
                                          TCommand::Import,
                                          {"ask Import", "save"},
                                          false},
                      TRememberedNameRoad{"NewSavesToIt", TCommand::New, {"ask New"}, true},
                      TRememberedNameRoad{"ExitSavesToIt", TCommand::Exit, {"ask Exit"}, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EditorWindow, NewForgetsTheSaveName) {
    ImportThroughMenu("car.oxm", CarMeshes);
    SaveAsThroughMenu("car.pmf");
    Dialogs.Calls.clear();

    Form->New1->trigger(); // saved: no prompt
    EXPECT_FALSE(Model->Loaded);
    EXPECT_EQ(Form->SaveDialog1.FileName, "");
    // So Save asks where to save instead of writing the empty model over car.pmf.
    const auto carSize = fs::file_size(File("car.pmf"));
    Dialogs.SaveResults.push_back(std::nullopt);
    Form->Save1->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save"}));
    EXPECT_EQ(fs::file_size(File("car.pmf")), carSize);
}

TEST_F(EditorWindow, CancellingTheOpenDialogKeepsTheModelButForgetsTheSaveName) {
    ImportThroughMenu("car.oxm", CarMeshes);
    SaveAsThroughMenu("car.pmf");
    ASSERT_EQ(Form->SaveDialog1.FileName, QPath("car.pmf"));
    Dialogs.Calls.clear();

    Dialogs.OpenResults.push_back(std::nullopt);
    Form->import1->trigger();
    EXPECT_TRUE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Model->Meshes[0].Name, "body    ");
    EXPECT_EQ(Form->SaveDialog1.FileName, "");

    // So Save now asks where to save.
    Dialogs.SaveResults.push_back(std::nullopt);
    Form->Save1->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"open", "save"}));
}

// ---- save

void ExpectCarFile(const std::string& path) {
    TModel back;
    const std::optional<ModelFileError> error = ReadBinaryModelFile(back, path, {});
    ASSERT_FALSE(error) << error->Describe();
    ASSERT_EQ(back.MeshCount, 2);
    EXPECT_EQ(back.FrameCount, 1);
    EXPECT_EQ(back.Meshes[0].Name, "body    ");
    EXPECT_EQ(back.Meshes[1].Name, "wheel_fr");
    EXPECT_EQ(back.Meshes[0].FaceCount, 3);
    EXPECT_EQ(back.Meshes[1].FaceCount, 2);
    EXPECT_EQ(back.PolyCount(), 5);
    ASSERT_EQ(back.Meshes[0].VertexCount, 5);
    EXPECT_EQ(back.Meshes[0].Vertices[4].X, 4.0f);
    EXPECT_EQ(back.Meshes[0].Vertices[4].Y, 16.0f);
    EXPECT_EQ(back.Meshes[0].Vertices[4].Z, 0.5f);
    // The file's first two corners of each face were swapped on import.
    EXPECT_EQ(back.Meshes[0].Faces[2].A, 3);
    EXPECT_EQ(back.Meshes[0].Faces[2].B, 0);
    EXPECT_EQ(back.Meshes[0].Faces[2].C, 4);
}

TEST_F(EditorWindow, SaveAsWritesTheModelAndRemembersTheName) {
    ImportThroughMenu("car.oxm", CarMeshes);
    Dialogs.Calls.clear();
    Dialogs.SaveResults.push_back(QPath("out.pmf"));
    Form->SaveAs1->trigger();

    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save"}));
    EXPECT_EQ(Dialogs.Calls[0].Caption, "Pelk Model File (*.pmf)");
    EXPECT_TRUE(ModelSaved);
    EXPECT_EQ(Form->SaveDialog1.FileName, QPath("out.pmf"));
    ExpectCarFile(File("out.pmf"));
    // The model itself is still there to look at.
    EXPECT_TRUE(Model->Loaded);
    EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
}

// A save and an export to a text model have the tool write the model's thumbnails into
// the desktop's shared cache (the window test's own: XDG_CACHE_HOME), in the background;
// an export to glTF does not. The test waits for the entries the children write.
TEST_F(EditorWindow, SavesHaveTheToolWriteTheDesktopsThumbnails) {
    Form->ThumbnailTool = OSTREL_EXE;
    ImportThroughMenu("car.oxm", CarMeshes);
    Dialogs.SaveResults.push_back(QPath("saved.pmf"));
    Form->SaveAs1->trigger();
    Dialogs.SaveResults.push_back(QPath("exported.oxm"));
    Form->Export1->trigger();
    Dialogs.SaveResults.push_back(QPath("exported.glb"));
    Form->Export1->trigger();
    ASSERT_TRUE(fs::exists(File("exported.glb")));
    const char* cache = std::getenv("XDG_CACHE_HOME");
    ASSERT_NE(cache, nullptr);
    const auto entryOf = [&](const std::string& name) {
        const std::string uri = "file://" + fs::canonical(File(name)).string();
        return std::pair{uri, std::string(cache) + "/thumbnails/large/" +
                                  QCryptographicHash::hash(QByteArray::fromStdString(uri),
                                                           QCryptographicHash::Md5)
                                      .toHex()
                                      .toStdString() +
                                  ".png"};
    };
    for (const char* name : {"saved.pmf", "exported.oxm"}) {
        SCOPED_TRACE(name);
        const auto [uri, entry] = entryOf(name);
        EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(entry); }, 120000)) << entry;
        EXPECT_EQ(QImage(QString::fromStdString(entry)).text("Thumb::URI").toStdString(), uri);
    }
    EXPECT_FALSE(fs::exists(entryOf("exported.glb").second));
}

TEST_F(EditorWindow, SaveWithoutANameRunsSaveAsAndWithOneWritesWithoutAsking) {
    ImportThroughMenu("car.oxm", CarMeshes);
    Dialogs.Calls.clear();

    Dialogs.SaveResults.push_back(QPath("first.pmf"));
    Form->Save1->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save"}));
    EXPECT_TRUE(ModelSaved);
    ExpectCarFile(File("first.pmf"));

    fs::remove(File("first.pmf"));
    ModelSaved = false;
    Form->Save1->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save"})) << "no second dialog";
    EXPECT_TRUE(ModelSaved);
    ExpectCarFile(File("first.pmf"));

    // Ctrl+S does the same.
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    fs::remove(File("first.pmf"));
    QTest::keyClick(Form.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save"}));
    ExpectCarFile(File("first.pmf"));
}

TEST_F(EditorWindow, SavingTheEmptyStartModelWritesAnEmptyFile) {
    Dialogs.SaveResults.push_back(QPath("empty.pmf"));
    Form->SaveAs1->trigger();
    TModel back;
    const std::optional<ModelFileError> error = ReadBinaryModelFile(back, File("empty.pmf"), {});
    ASSERT_FALSE(error) << error->Describe();
    EXPECT_EQ(back.MeshCount, 0);
    EXPECT_EQ(fs::file_size(File("empty.pmf")), 17u);
}

TEST_F(EditorWindow, AFailingSaveShowsAnErrorAndLeavesTheModelUnsaved) {
    ImportThroughMenu("car.oxm", CarMeshes);
    Dialogs.Calls.clear();
    const std::string path = File("missing/folder/car.pmf");

    Dialogs.SaveResults.push_back(QString::fromStdString(path));
    Form->SaveAs1->trigger();
    ASSERT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save", "error Error"}));
    const TDialogCall& box = Dialogs.Calls.back();
    EXPECT_EQ(box.Text, "Can't save model");
    EXPECT_FALSE(box.Detail.isEmpty());
    EXPECT_TRUE(box.Detail.contains("car.pmf")) << box.Detail.toStdString();
    EXPECT_FALSE(ModelSaved);
    EXPECT_FALSE(fs::exists(File("missing")));
    EXPECT_TRUE(Model->Loaded);

    // The name stays remembered: Save fails the same way without a dialog,
    // and the prompt still asks on Exit.
    Form->Save1->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save", "error Error", "error Error"}));
    EXPECT_FALSE(ModelSaved);
    Dialogs.Answers.push_back(TAnswer::Cancel);
    EXPECT_FALSE(Form->close());
}

// ---- the texture goes with the saved model

struct TTextureRoad {
    const char* Name;
    const char* Saved;  // Save As (.pmf) or Export (.oxm) to this file
    bool OtherThere;    // a different file stands at its texture's name first
    TAnswer Answer;     // asked only then
    bool ModelWritten;  // the saved file exists after
    bool TextureCopied; // the texture's name holds the model's texture after
};
void PrintTo(const TTextureRoad& c, std::ostream* os) {
    *os << c.Name;
}

class EditorWindowTexture : public EditorWindow,
                            public ::testing::WithParamInterface<TTextureRoad> {};

TEST_P(EditorWindowTexture, TravelsWithTheSavedModelAndIsReplacedOnlyWhenAsked) {
    const TTextureRoad& c = GetParam();
    WriteFlatTexture(File("crate.jpg"), 220, 30, 30);
    const std::string texture = FileBytes(File("crate.jpg"));
    ImportThroughMenu("crate.oxm", CrateMeshes);
    fs::create_directories(File("out"));
    const std::string saved = File(c.Saved);
    const std::string beside = saved.substr(0, saved.size() - 3) + "jpg";
    if (c.OtherThere) WriteFlatTexture(beside, 10, 200, 10);
    const std::string before = FileBytes(beside);
    Dialogs.Calls.clear();

    const bool text = saved.ends_with(".oxm");
    if (c.OtherThere) Dialogs.Answers.push_back(c.Answer);
    Dialogs.SaveResults.push_back(QString::fromStdString(saved));
    if (text)
        Form->Export1->trigger();
    else
        Form->SaveAs1->trigger();

    std::vector<std::string> trace{"save"};
    if (c.OtherThere) trace.push_back(text ? "ask Export" : "ask Save");
    EXPECT_EQ(Dialogs.Trace(), trace);
    if (c.OtherThere) {
        EXPECT_TRUE(Dialogs.Calls[1].Text.startsWith(QString::fromStdString(beside)))
            << Dialogs.Calls[1].Text.toStdString();
    }
    EXPECT_EQ(fs::exists(saved), c.ModelWritten);
    EXPECT_EQ(FileBytes(beside), c.TextureCopied ? texture : before);
    EXPECT_EQ(FileBytes(File("crate.jpg")), texture);
    if (!text) {
        EXPECT_EQ(ModelSaved, c.ModelWritten);
    }
    if (!c.ModelWritten) return;

    // Opened on its own, the saved model is textured.
    if (!text) {
        EXPECT_TRUE(Form->RecentModels().contains(QString::fromStdString(saved)));
    }
    EXPECT_TRUE(Form->StatusBar1->currentMessage().contains(QString::fromStdString(saved)))
        << Form->StatusBar1->currentMessage().toStdString();
    ModelSaved = true;
    Dialogs.OpenResults.push_back(QString::fromStdString(saved));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    if (c.TextureCopied) {
        EXPECT_EQ(Form->TexturePanel->text(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, EditorWindowTexture,
    ::testing::Values(
        TTextureRoad{"AnotherName", "crate2.pmf", false, TAnswer::No, true, true},
        TTextureRoad{"AnotherFolder", "out/crate.pmf", false, TAnswer::No, true, true},
        TTextureRoad{"BesideItsOwnTexture", "crate.pmf", false, TAnswer::No, true, true},
        TTextureRoad{"AnotherFileReplacedOnYes", "crate3.pmf", true, TAnswer::Yes, true, true},
        TTextureRoad{"AnotherFileKeptOnNo", "crate3.pmf", true, TAnswer::No, true, false},
        TTextureRoad{"CancelSavesNothing", "crate3.pmf", true, TAnswer::Cancel, false, false},
        TTextureRoad{"ExportedTextModel", "out/crate.oxm", false, TAnswer::No, true, true},
        TTextureRoad{"ExportKeepsAnotherFile", "out/crate.oxm", true, TAnswer::No, true, false},
        TTextureRoad{"ExportCancelled", "out/crate.oxm", true, TAnswer::Cancel, false, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A copy of the texture already there is no question.
TEST_F(EditorWindow, TheSameTextureAlreadyBesideIsNotAskedAbout) {
    WriteFlatTexture(File("crate.jpg"), 220, 30, 30);
    fs::copy_file(File("crate.jpg"), File("copy.jpg"));
    ImportThroughMenu("crate.oxm", CrateMeshes);
    Dialogs.Calls.clear();
    Dialogs.SaveResults.push_back(QPath("copy.pmf"));
    Form->SaveAs1->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save"}));
    EXPECT_TRUE(ModelSaved);
    EXPECT_EQ(FileBytes(File("copy.jpg")), FileBytes(File("crate.jpg")));
}

// ---- the keyboard

struct TKeyCase {
    const char* Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    std::string Call; // the first thing the key leads to
};

TEST_F(EditorWindow, ShortcutsReachTheirCommands) {
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    const TKeyCase cases[] = {
        {"Ctrl+I", Qt::Key_I, Qt::ControlModifier, "ask Import"},
        {"Ctrl+N", Qt::Key_N, Qt::ControlModifier, "ask New"},
        {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, "save"},
        {"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier, "ask Exit"},
        {"F1", Qt::Key_F1, Qt::NoModifier, "about"},
    };
    for (const TKeyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ModelSaved = false;
        Dialogs.Calls.clear();
        if (c.Call.starts_with("ask")) Dialogs.Answers.push_back(TAnswer::Cancel);
        if (c.Call == "save") Dialogs.SaveResults.push_back(std::nullopt);
        QTest::keyClick(Form.get(), c.Key, c.Modifiers);
        EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{c.Call}));
        EXPECT_TRUE(Form->isVisible());
    }
}

TEST_F(EditorWindow, CtrlQAsksAndClosesOnNo) {
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    ModelSaved = false;
    Dialogs.Answers.push_back(TAnswer::No);
    QTest::keyClick(Form.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"ask Exit"}));
    EXPECT_FALSE(Form->isVisible());
}

TEST_F(EditorWindow, AltAndAMenusLetterOpensIt) {
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    for (auto [key, menu] : {std::pair{Qt::Key_M, Form->Model1}, std::pair{Qt::Key_E, Form->Edit1},
                             std::pair{Qt::Key_V, Form->View1}}) {
        SCOPED_TRACE(menu->objectName().toStdString());
        QTest::keyClick(Form.get(), key, Qt::AltModifier);
        EXPECT_TRUE(QTest::qWaitFor([menu] { return QApplication::activePopupWidget() == menu; }));
        if (QApplication::activePopupWidget() != nullptr)
            QApplication::activePopupWidget()->close();
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    }
    QTest::keyClick(Form.get(), Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"about"}));
}

// The manual page and the README name every command of the menus and the
// mesh list, with its key.
TEST_F(EditorWindow, TheManualPageAndTheReadmeListEveryCommand) {
    const char* source = std::getenv("OSTREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const QString man =
        QString::fromStdString(FileBytes(std::string(source) + "/man/ostrel-editor.1"));
    const QString readme = QString::fromStdString(FileBytes(std::string(source) + "/README.md"));
    ASSERT_FALSE(man.isEmpty());
    ASSERT_FALSE(readme.isEmpty());
    std::vector<const QAction*> commands;
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& actions) {
        for (const QAction* action : actions) {
            if (action->isSeparator()) continue;
            commands.push_back(action);
            // Open Recent's entries are the models opened last.
            if (action->menu() != nullptr && action->menu() != Form->OpenRecent1)
                walk(action->menu()->actions());
        }
    };
    walk(Form->MainMenu1->actions());
    for (const QAction* action : Form->Memo1->actions())
        commands.push_back(action);
    ASSERT_GT(commands.size(), 30u);
    for (const QAction* action : commands) {
        const QString caption = QString(action->text()).remove('&');
        QString key = action->shortcut().toString();
        key.replace("PgDown", "Page Down").replace("PgUp", "Page Up");
        SCOPED_TRACE(caption.toStdString() + " " + key.toStdString());
        for (const QString* text : {&man, &readme}) {
            EXPECT_TRUE(text->contains(caption)) << (text == &man ? "manual page" : "README");
            if (!key.isEmpty()) {
                EXPECT_TRUE(text->contains(key)) << (text == &man ? "manual page" : "README");
            }
        }
    }
}

// ---- the About box

TEST_F(EditorWindow, AboutNamesTheEditorAndItsDevelopers) {
    Form->about1->trigger();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    QTest::keyClick(Form.get(), Qt::Key_F1);
    ASSERT_EQ(Dialogs.Trace(), (std::vector<std::string>{"about", "about"}));
    for (const TDialogCall& call : Dialogs.Calls) {
        EXPECT_TRUE(call.Text.contains("by the Ostrel Model Editor developers"))
            << call.Text.toStdString();
        EXPECT_FALSE(call.Caption.isEmpty());
    }
    EXPECT_TRUE(Form->isVisible());
}

// ---- frames and the frame rate

TEST_F(EditorWindow, TimerWritesTheFrameRate) {
    FPS = 37;
    Form->Timer1Timer();
    EXPECT_EQ(Panel(0), "FPS: 37");
    FPS = 0;
    Form->Timer1Timer();
    EXPECT_EQ(Panel(0), "FPS: 0");
}

TEST_F(EditorWindow, FramesKeepComingWhileTheWindowIsShown) {
    ResetFrameCounting();
    // The first frame after the reset closes a count of 1; a count above 1
    // needs a full second of frames after it (on a loaded machine, a few).
    EXPECT_TRUE(QTest::qWaitFor([] { return FPS > 1; }, 10000)) << "FPS " << FPS;
    // The status bar takes the count from the one-second timer.
    const QRegularExpression shown("^FPS: ([0-9]+)$");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QRegularExpressionMatch match = shown.match(Panel(0));
            return match.hasMatch() && match.captured(1).toInt() > 0;
        },
        3000))
        << Panel(0).toStdString();
}

// ---- the first frame of a model

namespace {

struct TFrameSeen {
    bool ModelDrawn;
    QSize ViewSize;
    QString Message; // the status bar's message as the frame was presented
};

} // namespace

// A new window draws nothing until its view has the size the layout gives
// it: every frame it presents, the first included, is at that size.
TEST_F(EditorWindow, AWindowsFramesAreAllDrawnAtTheViewsSize) {
    Form.reset();
    Form = std::make_unique<TForm1>(Dialogs, Cursor, Settings());
    std::vector<TFrameSeen> frames;
    Form->FramePresented = [&](bool drawn, QSize size) {
        frames.push_back({drawn, size, Form->StatusBar1->currentMessage()});
    };
    Form->resize(700, 520); // not the size the window is made at
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() >= 3; }, 5000));
    const QSize size = Form->ViewContainer->size();
    EXPECT_EQ(size.width(), Form->centralWidget()->width());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].ViewSize, size) << "frame " << i;
    Form->FramePresented = nullptr;
}

// A model whose first frame will take long shows the scene without it and
// "Drawing..." first; the frame after draws it and the message goes. A
// smaller one, or the same one drawn again, is drawn at once.
TEST_F(EditorWindow, ALargeModelShowsTheGridAndDrawingFirst) {
    std::vector<TFrameSeen> frames;
    Form->FramePresented = [&](bool drawn, QSize size) {
        frames.push_back({drawn, size, Form->StatusBar1->currentMessage()});
    };
    const auto importAndWatch = [&](const std::string& name, int64_t longFaces) {
        Form->LongFirstFrameFaces = longFaces;
        if (!ModelSaved) Dialogs.Answers.push_back(TAnswer::No);
        frames.clear();
        ImportThroughMenu(name, CarMeshes); // 5 faces
        return QTest::qWaitFor([&] { return frames.size() >= 3; }, 5000);
    };
    struct Case {
        const char* Name;
        int64_t LongFaces;
        bool Placeholder;
    };
    for (const Case& c :
         {Case{"long", 5, true}, Case{"short", 6, false}, Case{"long again", 1, true}}) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(importAndWatch(std::string(c.Name) + ".oxm", c.LongFaces));
        if (c.Placeholder) {
            EXPECT_FALSE(frames[0].ModelDrawn);
            EXPECT_EQ(frames[0].Message, "Drawing...");
            frames.erase(frames.begin());
        }
        for (const TFrameSeen& frame : frames) {
            EXPECT_TRUE(frame.ModelDrawn);
            EXPECT_EQ(frame.Message, "");
        }
    }
    Form->FramePresented = nullptr;
}

TEST_F(EditorWindow, AMinimisedWindowStopsDrawingAndResumesWhenRestored) {
    Form->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(Form->isMinimized());
    QTest::qWait(100); // the idle handler notices
    ResetFrameCounting();
    QTest::qWait(500);
    EXPECT_EQ(FPS, 0) << "frames were drawn while minimised";

    Form->setWindowState(Qt::WindowNoState);
    ASSERT_FALSE(Form->isMinimized());
    // Any frame presented after the reset makes FPS non-zero.
    EXPECT_TRUE(QTest::qWaitFor([] { return FPS > 0; }, 5000)) << "no frames after restoring";
}

// ---- browsing the model's folder

TEST_F(EditorWindow, PageDownAndPageUpOpenTheFolderModelsInTurnAndWrap) {
    // Text and binary models and scenes, by name; other files are passed by.
    WriteText(File("b.oxm"), ModelText(CarMeshes));
    WriteText(File("d.oxm"), ModelText({{"lid", 1}}));
    WriteText(File("notes.txt"), "not a model\n");
    ImportThroughMenu("a.oxm", CrateMeshes);
    SaveAsThroughMenu("c.pmf");
    ImportThroughMenu("a.oxm", CrateMeshes);
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    CamPos = Vector(1, 2, 50);
    Form->view_2->trigger(); // Wireframe on
    Dialogs.Calls.clear();

    struct TStep {
        Qt::Key Key;
        TAnswer Answer; // to the unsaved-work prompt
        std::string File;
    };
    const TStep steps[] = {
        {Qt::Key_PageDown, TAnswer::No, "b.oxm"},
        {Qt::Key_PageDown, TAnswer::No, "c.pmf"},
        {Qt::Key_PageDown, TAnswer::Cancel, "c.pmf"}, // Cancel stays
        {Qt::Key_PageDown, TAnswer::No, "d.oxm"},
        {Qt::Key_PageDown, TAnswer::No, "a.oxm"}, // wraps
        {Qt::Key_PageUp, TAnswer::No, "d.oxm"},   // and back
        {Qt::Key_PageUp, TAnswer::No, "c.pmf"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.File);
        Dialogs.Calls.clear();
        Dialogs.Answers.push_back(step.Answer);
        QTest::keyClick(Form.get(), step.Key);
        EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"ask Import"}));
        EXPECT_EQ(Form->ModelFile(), QPath(step.File));
        EXPECT_TRUE(Model->Loaded);
        ModelSaved = false;
    }
    EXPECT_EQ(Lines(Form->Memo1), (QStringList{"crate   "})); // c.pmf is the saved crate
    EXPECT_EQ(CamPos.X, 1.0f);
    EXPECT_EQ(CamPos.Y, 2.0f);
    EXPECT_EQ(CamPos.Z, 50.0f);
    EXPECT_TRUE(Form->view_2->isChecked());
    // A saved model is left without a question.
    ModelSaved = true;
    Dialogs.Calls.clear();
    Form->NextModel1->trigger();
    EXPECT_TRUE(Dialogs.Calls.empty());
    EXPECT_EQ(Form->ModelFile(), QPath("d.oxm"));
}

TEST_F(EditorWindow, BrowsingNeedsAModelFileAndAnother) {
    // Nothing opened yet: nothing to browse.
    EXPECT_EQ(Form->NeighbourModelFile(1), "");
    Form->NextModel1->trigger();
    EXPECT_TRUE(Dialogs.Calls.empty());
    // The only model of its folder.
    ImportThroughMenu("only.oxm", CrateMeshes);
    EXPECT_EQ(Form->NeighbourModelFile(1), "");
    EXPECT_EQ(Form->NeighbourModelFile(-1), "");
    // Gone from its folder: the files beside where its name was.
    WriteText(File("m.oxm"), ModelText(CrateMeshes));
    WriteText(File("z.oxm"), ModelText(CrateMeshes));
    fs::remove(File("only.oxm"));
    EXPECT_EQ(Form->NeighbourModelFile(1), QPath("z.oxm"));
    EXPECT_EQ(Form->NeighbourModelFile(-1), QPath("m.oxm"));
}

// ---- View > Limit Frame Rate

TEST_F(EditorWindow, LimitFrameRateDrawsNoFrameWhileNothingChanges) {
    EXPECT_FALSE(Form->LimitFrameRate1->isChecked()) << "off at first";
    EXPECT_TRUE(Form->DrawsContinuously());
    WriteText(File("walk.oxm"), ModelText(CrateMeshes, 3));
    Dialogs.OpenResults.push_back(QPath("walk.oxm"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);

    Form->LimitFrameRate1->trigger();
    EXPECT_FALSE(Form->DrawsContinuously());
    // Whatever was waiting is drawn, then nothing. The frames already asked for
    // land when the event loop gets to them, which on a loaded machine may be
    // well after the change: wait until none has come for a while (a window
    // that drew continuously would never get there), then watch.
    const auto settled = [this] {
        for (int tries = 0; tries < 50; ++tries) {
            const int64_t before = Form->FramesDrawn();
            QTest::qWait(150);
            if (Form->FramesDrawn() == before) return true;
        }
        return false;
    };
    ASSERT_TRUE(settled()) << "frames kept coming while nothing changed";
    int64_t frames = Form->FramesDrawn();
    QTest::qWait(600);
    EXPECT_EQ(Form->FramesDrawn(), frames) << "frames drawn while nothing changed";

    // Each change is drawn once, soon.
    struct TCase {
        const char* Name;
        std::function<void()> Change;
    };
    const TCase cases[] = {
        {"the camera", [] { CamRotY += 5; }},
        {"a view switch", [this] { Form->view_5->trigger(); }},
        {"the selection", [this] { Form->MeshListClick(0); }},
        {"hiding", [this] { Form->HideSelectedMeshes(); }},
        {"a frame step", [this] { Form->StepFrame(1); }},
        {"the window's size", [this] { Form->resize(700, 500); }},
        {"Center", [this] { Form->Center1->trigger(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        frames = Form->FramesDrawn();
        c.Change();
        EXPECT_TRUE(QTest::qWaitFor([&] { return Form->FramesDrawn() > frames; }, 2000));
        ASSERT_TRUE(settled()) << "frames kept coming after the change";
        frames = Form->FramesDrawn();
        QTest::qWait(300);
        EXPECT_EQ(Form->FramesDrawn(), frames) << "still drawing after the change";
    }

    // Playback draws frame after frame, and stops when it stops.
    Form->Animate1->setChecked(true);
    frames = Form->FramesDrawn();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->FramesDrawn() > frames + 5; }, 10000));
    Form->Animate1->setChecked(false);
    ASSERT_TRUE(settled()) << "frames kept coming after playback stopped";
    frames = Form->FramesDrawn();
    QTest::qWait(300);
    EXPECT_EQ(Form->FramesDrawn(), frames);

    // Hidden, the window draws nothing; shown again, it draws what changed.
    Form->hide();
    ASSERT_TRUE(settled());
    frames = Form->FramesDrawn();
    CamRotY += 5;
    QTest::qWait(300);
    EXPECT_EQ(Form->FramesDrawn(), frames);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->View));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->FramesDrawn() > frames; }, 2000));

    // Remembered: the next window starts with it on; off again, frames come
    // one after another.
    Dialogs.Calls.clear(); // the import's, owned by the window that went
    Form.reset();
    OpenForm();
    EXPECT_TRUE(Form->LimitFrameRate1->isChecked());
    EXPECT_FALSE(Form->DrawsContinuously());
    Form->LimitFrameRate1->trigger();
    EXPECT_TRUE(Form->DrawsContinuously());
    frames = Form->FramesDrawn();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->FramesDrawn() > frames + 5; }, 10000));
    Form.reset();
    OpenForm();
    EXPECT_FALSE(Form->LimitFrameRate1->isChecked());
}

TEST_F(EditorWindow, AHiddenWindowDrawsNothingEvenWithoutTheLimit) {
    ASSERT_TRUE(Form->DrawsContinuously());
    Form->hide();
    QTest::qWait(200);
    const int64_t frames = Form->FramesDrawn();
    EXPECT_FALSE(Form->DrawsContinuously()) << "the idle loop spins for a window nobody sees";
    QTest::qWait(300);
    EXPECT_EQ(Form->FramesDrawn(), frames);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form->View));
    EXPECT_TRUE(QTest::qWaitFor([this] { return Form->DrawsContinuously(); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Form->FramesDrawn() > frames + 5; }, 10000));
}

// ---- files named from outside: the command line and drops

TEST_F(EditorWindow, AModelFromTheCommandLineIsImportedWithoutAsking) {
    ImportThroughMenu("car.oxm", CarMeshes);
    SaveAsThroughMenu("car.pmf");
    ModelSaved = false;
    Dialogs.Calls.clear();
    WriteText(File("crate.oxm"), ModelText(CrateMeshes));

    Form->OpenModelFromOutside(QPath("crate.oxm"), false);
    EXPECT_TRUE(Dialogs.Calls.empty());
    ASSERT_TRUE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 1);
    EXPECT_EQ(Panel(1), "PolyCount: 4");
    EXPECT_EQ(Lines(Form->Memo1), QStringList{"crate   "});
    EXPECT_FALSE(ModelSaved);
    EXPECT_EQ(Form->OpenDialog2.FileName, QPath("crate.oxm"));
    EXPECT_EQ(Form->SaveDialog1.FileName, "") << "the car's file would be overwritten";
}

TEST_F(EditorWindow, ABrokenModelFromTheCommandLineShowsTheImportError) {
    WriteText(File("broken.oxm"), "1\n1\nbox\nthree\n");
    Form->OpenModelFromOutside(QPath("broken.oxm"), false);
    ASSERT_EQ(Dialogs.Trace(), (std::vector<std::string>{"error Import Error"}));
    EXPECT_EQ(Dialogs.Calls[0].Text, "Can't import this model");
    EXPECT_TRUE(Dialogs.Calls[0].Detail.contains("line 4"))
        << Dialogs.Calls[0].Detail.toStdString();
    EXPECT_FALSE(Model->Loaded);
    EXPECT_EQ(Form->Memo1->toPlainText(), "Mesh List");
}

enum class TDropTarget { Form, View };

void Drop(QObject* target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

bool DragEnterAccepted(QObject* target, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QCoreApplication::sendEvent(target, &enter);
    return enter.isAccepted();
}

struct TDropCase {
    const char* Name;
    TDropTarget Target;
    bool Unsaved;   // a model was imported and not saved before the drop
    TAnswer Answer; // when asked
    bool NewModelShown;
};
void PrintTo(const TDropCase& c, std::ostream* os) {
    *os << c.Name;
}

class EditorWindowDrop : public EditorWindow, public ::testing::WithParamInterface<TDropCase> {
  protected:
    QObject* Target() const {
        return GetParam().Target == TDropTarget::Form ? static_cast<QObject*>(Form.get())
                                                      : static_cast<QObject*>(Form->View);
    }
};

TEST_P(EditorWindowDrop, ImportsTheDroppedModelAfterThePrompt) {
    const TDropCase& c = GetParam();
    ImportThroughMenu("car.oxm", CarMeshes);
    if (c.Unsaved) {
        Form->SaveDialog1.FileName = QPath("car.pmf"); // remembered, but not saved since
    } else {
        SaveAsThroughMenu("car.pmf");
    }
    Dialogs.Calls.clear();
    WriteText(File("crate.oxm"), ModelText(CrateMeshes));
    if (c.Unsaved) Dialogs.Answers.push_back(c.Answer);

    EXPECT_TRUE(DragEnterAccepted(Target(), {QUrl::fromLocalFile(QPath("crate.oxm"))}));
    Drop(Target(), {QUrl::fromLocalFile(QPath("crate.oxm"))});

    EXPECT_EQ(Dialogs.Trace(),
              c.Unsaved ? std::vector<std::string>{"ask Import"} : std::vector<std::string>{});
    ASSERT_TRUE(Model->Loaded);
    if (c.NewModelShown) {
        EXPECT_EQ(Model->MeshCount, 1);
        EXPECT_EQ(Panel(1), "PolyCount: 4");
        EXPECT_EQ(Lines(Form->Memo1), QStringList{"crate   "});
        EXPECT_FALSE(ModelSaved);
    } else {
        EXPECT_EQ(Model->MeshCount, 2);
        EXPECT_EQ(Panel(1), "PolyCount: 5");
        EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
    }
    // As in Import, the save name is forgotten once the model is read; a
    // Cancel in the prompt keeps everything as it was.
    EXPECT_EQ(Form->SaveDialog1.FileName, c.NewModelShown ? QString() : QPath("car.pmf"));
    if (c.Unsaved) {
        EXPECT_FALSE(fs::exists(File("car.pmf"))) << "nothing was to be saved";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drops, EditorWindowDrop,
    ::testing::Values(
        TDropCase{"OnTheWindowWhenSaved", TDropTarget::Form, false, TAnswer::Cancel, true},
        TDropCase{"OnTheViewWhenSaved", TDropTarget::View, false, TAnswer::Cancel, true},
        TDropCase{"OnTheWindowUnsavedCancel", TDropTarget::Form, true, TAnswer::Cancel, false},
        TDropCase{"OnTheViewUnsavedCancel", TDropTarget::View, true, TAnswer::Cancel, false},
        TDropCase{"OnTheWindowUnsavedNo", TDropTarget::Form, true, TAnswer::No, true},
        TDropCase{"OnTheViewUnsavedNo", TDropTarget::View, true, TAnswer::No, true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EditorWindow, DropsOfOtherFilesAreRefused) {
    ImportThroughMenu("car.oxm", CarMeshes); // unsaved: a prompt would show
    Dialogs.Calls.clear();
    WriteText(File("notes.txt"), "1\n1\n");
    const QList<QUrl> others = {QUrl::fromLocalFile(QPath("notes.txt")),
                                QUrl("http://example.invalid/model.oxm")};
    for (QObject* target : {static_cast<QObject*>(Form.get()), static_cast<QObject*>(Form->View)}) {
        EXPECT_FALSE(DragEnterAccepted(target, others));
        Drop(target, others);
    }
    EXPECT_TRUE(Dialogs.Calls.empty());
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
}

TEST_F(EditorWindow, ADroppedSceneIsImportedThroughTheTool) {
    WriteText(File("wedge.stl"), "solid wedge\n"
                                 "facet normal 0 0 1\n outer loop\n"
                                 "  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
                                 " endloop\nendfacet\nendsolid wedge\n");
    const QList<QUrl> scene = {QUrl::fromLocalFile(QPath("wedge.stl"))};
    EXPECT_TRUE(DragEnterAccepted(Form->View, scene));
    Drop(Form->View, scene);
    EXPECT_TRUE(Dialogs.Calls.empty());
    ASSERT_TRUE(Model->Loaded);
    EXPECT_EQ(Model->PolyCount(), 1);
    EXPECT_EQ(Form->ModelFile(), QPath("wedge.stl"));
}

// ---- mouse navigation

class EditorWindowMouse : public EditorWindow {
  protected:
    // The centre of the window's outer rectangle, as the navigation uses it.
    QPoint Centre() const {
        const QRect frame = Form->frameGeometry();
        return QPoint(frame.left() + frame.width() / 2, frame.top() + frame.height() / 2);
    }
    // The event positions inside the view: every move goes somewhere new, so
    // that none repeats the one before it; presses and releases happen where
    // the last move went, as a hand's do (elsewhere, Qt would first deliver a
    // move there). The handlers use the cursor, not these positions.
    void Press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mousePress(Form->View, button, modifiers, local_);
    }
    void Release(Qt::MouseButton button) { QTest::mouseRelease(Form->View, button, {}, local_); }
    // One move event with the cursor at the centre plus (dx, dy).
    void MoveBy(int dx, int dy) {
        Cursor.Position = Centre() + QPoint(dx, dy);
        ++events_;
        local_ = QPoint(20 + events_ % 97, 20 + (events_ * 7) % 89);
        QTest::mouseMove(Form->View, local_);
    }
    void ExpectCamera(TVec3 pos, float rotX, float rotY) {
        EXPECT_EQ(CamPos.X, pos.X);
        EXPECT_EQ(CamPos.Y, pos.Y);
        EXPECT_EQ(CamPos.Z, pos.Z);
        EXPECT_EQ(CamRotX, rotX);
        EXPECT_EQ(CamRotY, rotY);
    }

  private:
    int events_ = 0;
    QPoint local_{60, 40};
};

struct TModeCase {
    const char* Name;
    Qt::KeyboardModifiers Modifiers;
    uint8_t Mode;
};
void PrintTo(const TModeCase& c, std::ostream* os) {
    *os << c.Name;
}

class EditorWindowMouseMode : public EditorWindowMouse,
                              public ::testing::WithParamInterface<TModeCase> {};

TEST_P(EditorWindowMouseMode, LeftPressStartsTheDragAtTheCentre) {
    const TModeCase& c = GetParam();
    const QPoint start(123, 77);
    Cursor.Position = start;
    Press(Qt::LeftButton, c.Modifiers);

    EXPECT_EQ(MouseMode, c.Mode);
    EXPECT_EQ(SavedCursorPos, start);
    EXPECT_EQ(Cursor.HideCount, 1);
    EXPECT_EQ(Cursor.HiddenOver, Form->View);
    EXPECT_EQ(Cursor.RestoreCount, 0);
    ASSERT_EQ(Cursor.Moves.size(), 1u);
    EXPECT_EQ(Cursor.Moves[0], Centre());
    ExpectCamera(Vector(0, 0, 100), 0, 0); // a press alone changes nothing

    Release(Qt::LeftButton);
    EXPECT_EQ(MouseMode, 0);
    ASSERT_EQ(Cursor.Moves.size(), 2u);
    EXPECT_EQ(Cursor.Position, start);
    EXPECT_EQ(Cursor.RestoreCount, 1);
    EXPECT_EQ(Cursor.RestoredOver, Form->View);
}

INSTANTIATE_TEST_SUITE_P(
    Modifiers, EditorWindowMouseMode,
    ::testing::Values(TModeCase{"None", Qt::NoModifier, 1},
                      TModeCase{"Shift", Qt::ShiftModifier, 2},
                      TModeCase{"Ctrl", Qt::ControlModifier, 3},
                      TModeCase{"ShiftCtrl", Qt::ShiftModifier | Qt::ControlModifier, 2},
                      TModeCase{"Alt", Qt::AltModifier, 1},
                      TModeCase{"CtrlAlt", Qt::ControlModifier | Qt::AltModifier, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TDragCase {
    const char* Name;
    Qt::KeyboardModifiers Modifiers;
    std::vector<QPoint> Steps; // measured offsets from the centre
    TVec3 Pos;
    float RotX, RotY;
};
void PrintTo(const TDragCase& c, std::ostream* os) {
    *os << c.Name;
}

class EditorWindowDrag : public EditorWindowMouse,
                         public ::testing::WithParamInterface<TDragCase> {};

TEST_P(EditorWindowDrag, EveryOtherMoveIsMeasuredFromTheCentre) {
    const TDragCase& c = GetParam();
    Cursor.Position = QPoint(300, 200);
    Press(Qt::LeftButton, c.Modifiers);
    ASSERT_EQ(Cursor.Moves.size(), 1u);

    // The first move after the press is ignored, whatever the cursor says.
    MoveBy(-333, 444);
    ExpectCamera(Vector(0, 0, 100), 0, 0);
    EXPECT_EQ(Cursor.Moves.size(), 1u);
    EXPECT_TRUE(SkipMove);
    for (size_t i = 0; i < c.Steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        MoveBy(c.Steps[i].x(), c.Steps[i].y());
        ASSERT_EQ(Cursor.Moves.size(), 2 + i) << "a measured move puts the cursor back";
        EXPECT_EQ(Cursor.Moves.back(), Centre());
        EXPECT_FALSE(SkipMove);
        // The next one (the cursor's own jump back, or the hand) is ignored.
        MoveBy(555, -666);
        EXPECT_EQ(Cursor.Moves.size(), 2 + i);
        EXPECT_TRUE(SkipMove);
    }
    ExpectCamera(c.Pos, c.RotX, c.RotY);

    Release(Qt::LeftButton);
    EXPECT_EQ(MouseMode, 0);
    EXPECT_EQ(Cursor.Position, QPoint(300, 200)) << "back where the press happened";
    ExpectCamera(c.Pos, c.RotX, c.RotY);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EditorWindowDrag,
    ::testing::Values(
        TDragCase{"Rotate", Qt::NoModifier, {{7, -4}, {3, 5}}, {0, 0, 100}, 1, 10},
        // Stopped at the limit, then back from it, then stopped there again.
        TDragCase{
            "PitchStopsAt90", Qt::NoModifier, {{0, 500}, {0, -30}, {0, 200}}, {0, 0, 100}, 90, 0},
        TDragCase{"PitchComesBackFrom90", Qt::NoModifier, {{0, 500}, {0, -30}}, {0, 0, 100}, 60, 0},
        TDragCase{"PitchStopsAtMinus90",
                  Qt::NoModifier,
                  {{0, -500}, {0, 30}, {0, -200}},
                  {0, 0, 100},
                  -90,
                  0},
        TDragCase{
            "PitchComesBackFromMinus90", Qt::NoModifier, {{0, -500}, {0, 30}}, {0, 0, 100}, -60, 0},
        TDragCase{
            "YawIsNotLimited", Qt::NoModifier, {{500, 0}, {500, 0}, {-40, 0}}, {0, 0, 100}, 0, 960},
        TDragCase{"Zoom", Qt::ShiftModifier, {{50, 15}, {-9, -5}}, {0, 0, 110}, 0, 0},
        TDragCase{"ZoomStopsAt1000",
                  Qt::ShiftModifier,
                  {{0, 2000}, {0, -30}, {0, 100}},
                  {0, 0, 1000},
                  0,
                  0},
        TDragCase{
            "ZoomComesBackFrom1000", Qt::ShiftModifier, {{0, 2000}, {0, -30}}, {0, 0, 970}, 0, 0},
        TDragCase{
            "ZoomStopsAt10", Qt::ShiftModifier, {{0, -5000}, {0, 15}, {0, -40}}, {0, 0, 10}, 0, 0},
        TDragCase{
            "ZoomComesBackFrom10", Qt::ShiftModifier, {{0, -5000}, {0, 15}}, {0, 0, 25}, 0, 0},
        TDragCase{"ShiftCtrlZooms",
                  Qt::ShiftModifier | Qt::ControlModifier,
                  {{30, -20}},
                  {0, 0, 80},
                  0,
                  0},
        TDragCase{"Pan", Qt::ControlModifier, {{7, -4}, {3, 5}}, {-10, 1, 100}, 0, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EditorWindowMouse, MovesWithoutADragDoNothing) {
    MoveBy(10, 10);
    MoveBy(20, -20);
    MoveBy(-5, 5);
    EXPECT_TRUE(Cursor.Moves.empty());
    EXPECT_FALSE(SkipMove);
    EXPECT_EQ(MouseMode, 0);
    ExpectCamera(Vector(0, 0, 100), 0, 0);
    // A release without a drag leaves the cursor alone too.
    Release(Qt::LeftButton);
    EXPECT_TRUE(Cursor.Moves.empty());
    EXPECT_EQ(Cursor.RestoreCount, 0);
}

TEST_F(EditorWindowMouse, RightButtonStartsNothingButItsReleaseEndsALeftDrag) {
    Cursor.Position = QPoint(50, 60);
    Press(Qt::RightButton);
    EXPECT_EQ(MouseMode, 0);
    EXPECT_EQ(Cursor.HideCount, 0);
    EXPECT_TRUE(Cursor.Moves.empty());
    MoveBy(0, 40);
    MoveBy(0, 40);
    ExpectCamera(Vector(0, 0, 100), 0, 0);
    Release(Qt::RightButton);
    EXPECT_TRUE(Cursor.Moves.empty());

    Cursor.Position = QPoint(210, 140);
    Press(Qt::LeftButton);
    ASSERT_EQ(MouseMode, 1);
    MoveBy(0, 0);
    MoveBy(6, 2);
    Press(Qt::RightButton); // ignored: the drag goes on
    EXPECT_EQ(MouseMode, 1);
    EXPECT_EQ(Cursor.HideCount, 1);
    Release(Qt::RightButton);
    EXPECT_EQ(MouseMode, 0);
    EXPECT_EQ(Cursor.Position, QPoint(210, 140));
    EXPECT_EQ(Cursor.RestoreCount, 1);
    ExpectCamera(Vector(0, 0, 100), 2, 6);

    // Moves after the drag ended change nothing; the left release is ignored.
    MoveBy(0, 30);
    MoveBy(0, 30);
    Release(Qt::LeftButton);
    EXPECT_EQ(Cursor.RestoreCount, 1);
    ExpectCamera(Vector(0, 0, 100), 2, 6);
}

TEST_F(EditorWindowMouse, ModifiersChangedDuringTheDragDoNotChangeTheMode) {
    Cursor.Position = QPoint(10, 10);
    Press(Qt::LeftButton);
    // A second press with Shift (of another button) does not switch to zoom.
    Press(Qt::MiddleButton, Qt::ShiftModifier);
    EXPECT_EQ(MouseMode, 1);
    MoveBy(0, 0);
    MoveBy(4, 9);
    ExpectCamera(Vector(0, 0, 100), 9, 4);
    Release(Qt::MiddleButton);
    EXPECT_EQ(MouseMode, 0);
    Release(Qt::LeftButton);
}

TEST_F(EditorWindowMouse, TheSkipStateCarriesIntoTheNextDrag) {
    Press(Qt::LeftButton);
    MoveBy(1, 1); // ignored, and the next one would count
    Release(Qt::LeftButton);
    ASSERT_TRUE(SkipMove);

    Press(Qt::LeftButton);
    MoveBy(8, 3); // measured at once
    ExpectCamera(Vector(0, 0, 100), 3, 8);
    Release(Qt::LeftButton);
}

TEST_F(EditorWindowMouse, TheCentreFollowsTheWindow) {
    Cursor.Position = QPoint(400, 300);
    Press(Qt::LeftButton);
    MoveBy(0, 0);
    const QPoint before = Centre();
    const QPoint target = Form->pos() + QPoint(40, -30);
    Form->move(target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Form->pos() == target; }, 2000));
    ASSERT_EQ(Centre(), before + QPoint(40, -30));
    MoveBy(5, -2); // measured from the new centre
    ExpectCamera(Vector(0, 0, 100), -2, 5);
    EXPECT_EQ(Cursor.Moves.back(), Centre());
    Release(Qt::LeftButton);
    EXPECT_EQ(Cursor.Position, QPoint(400, 300));
}

} // namespace

// ---- animation playback, frame stepping, framing the model, binary models

namespace {

int32_t FakeNow = 0;
int32_t FakeClock() {
    return FakeNow;
}

} // namespace

class EditorWindowAnimation : public EditorWindow {
  protected:
    void SetUp() override {
        FakeNow = 100000;
        SetTimeSource(&FakeClock);
        EditorWindow::SetUp();
    }
    void TearDown() override {
        EditorWindow::TearDown();
        SetTimeSource(nullptr);
    }
    // Imports a model of `frames` frames (frame k of every mesh sits at x = k).
    void ImportFrames(int frames) {
        WriteText(File("walk.oxm"), ModelText(CrateMeshes, frames));
        Dialogs.OpenResults.push_back(QPath("walk.oxm"));
        Form->import1->trigger();
        ASSERT_TRUE(Model->Loaded);
    }
    // The view takes the keyboard, as after a click into it.
    void FocusView() {
        Form->View->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form->View));
    }
    // One frame drawn at the fake time `now`.
    void FrameAt(int32_t now) {
        FakeNow = now;
        Form->RenderScene();
    }
    float PoseX() const { return Model->Meshes[0].Pos.X; }
};

TEST_F(EditorWindowAnimation, PlaybackFollowsTheClockAndLoops) {
    ImportFrames(4); // 200 time units in all
    EXPECT_EQ(Panel(2), "Frame: 1 / 4");
    EXPECT_FALSE(Form->Animate1->isChecked());
    FrameAt(100500); // off: time passes, the frame stays
    EXPECT_EQ(PoseX(), 0.0f);

    Form->Animate1->trigger(); // on, measuring from now (100500)
    struct Step {
        int32_t now;
        float x;
        const char* panel;
    } steps[] = {
        {100520, 0, "Frame: 1 / 4"}, // 20 units: still frame 1
        {100560, 1, "Frame: 2 / 4"}, // 60 units: a frame is 50
        {100660, 3, "Frame: 4 / 4"}, // 160
        {100710, 0, "Frame: 1 / 4"}, // 210: round again
    };
    for (const Step& step : steps) {
        FrameAt(step.now);
        EXPECT_EQ(PoseX(), step.x) << step.now;
        EXPECT_EQ(Panel(2), step.panel) << step.now;
    }

    // Off again: the model stays at the frame it reached.
    FocusView();
    QTest::keyClick(Form->View, Qt::Key_Space);
    EXPECT_FALSE(Form->Animate1->isChecked());
    FrameAt(101500);
    EXPECT_EQ(PoseX(), 0.0f);
    FrameAt(101560);
    EXPECT_EQ(Panel(2), "Frame: 1 / 4");
    QTest::keyClick(Form->View, Qt::Key_Space);
    EXPECT_TRUE(Form->Animate1->isChecked());
}

TEST_F(EditorWindowAnimation, ArrowKeysStepAndWrapAndHomeGoesToTheStart) {
    ImportFrames(3);
    Form->Animate1->setChecked(true);
    FocusView();
    struct Key {
        Qt::Key key;
        float x;
        const char* panel;
    } keys[] = {
        {Qt::Key_Right, 1, "Frame: 2 / 3"}, {Qt::Key_Right, 2, "Frame: 3 / 3"},
        {Qt::Key_Right, 0, "Frame: 1 / 3"}, {Qt::Key_Left, 2, "Frame: 3 / 3"},
        {Qt::Key_Left, 1, "Frame: 2 / 3"},  {Qt::Key_Home, 0, "Frame: 1 / 3"},
    };
    for (const Key& k : keys) {
        QTest::keyClick(Form->View, k.key);
        EXPECT_FALSE(Form->Animate1->isChecked()) << "a step stops playback";
        EXPECT_EQ(PoseX(), k.x) << k.panel;
        EXPECT_EQ(Panel(2), k.panel);
    }
    // A step holds while frames are drawn.
    QTest::keyClick(Form->View, Qt::Key_Right);
    FrameAt(200000);
    EXPECT_EQ(PoseX(), 1.0f);
}

TEST_F(EditorWindowAnimation, ModelsOfOneFrameIgnoreAllOfIt) {
    ImportFrames(1);
    FocusView();
    EXPECT_EQ(Panel(2), "");
    Form->Animate1->setChecked(true);
    FrameAt(100700);
    QTest::keyClick(Form->View, Qt::Key_Right);
    EXPECT_EQ(Panel(2), "");
    EXPECT_EQ(Model->AnimTime, 0);
    // A new model starts at its first frame.
    Form->Animate1->setChecked(false);
    ModelSaved = true;
    ImportFrames(5);
    QTest::keyClick(Form->View, Qt::Key_Right);
    QTest::keyClick(Form->View, Qt::Key_Right);
    EXPECT_EQ(Panel(2), "Frame: 3 / 5");
    ModelSaved = true;
    ImportFrames(5);
    EXPECT_EQ(Panel(2), "Frame: 1 / 5");
}

TEST_F(EditorWindow, FrameModelFacesTheModelsCentre) {
    // One triangle far from the origin: (400, 300, 0) to (440, 340, 0).
    WriteText(File("far.oxm"), "1\n1\nfar\n3\n1\n3\n400 300 0\n440 300 0\n400 340 0\n"
                               "0 1 2\n0 0\n1 0\n0 1\n0 1 2\n0 0 0\n0 0 0 1\n");
    Dialogs.OpenResults.push_back(QPath("far.oxm"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    CamRotX = 30;
    CamRotY = -45;
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    QTest::keyClick(Form.get(), Qt::Key_F);
    EXPECT_EQ(CamRotX, 0.0f);
    EXPECT_EQ(CamRotY, 0.0f);
    EXPECT_FLOAT_EQ(CamPos.X, 420.0f);
    EXPECT_FLOAT_EQ(CamPos.Y, 320.0f);
    // The sphere (radius about 28) sits in front of the camera, within reach.
    EXPECT_GT(CamPos.Z, 28.0f);
    EXPECT_LT(CamPos.Z, 28.0f * 4);

    // The zoom limits hold: a model far behind the start keeps the camera at 10.
    ModelSaved = true;
    WriteText(File("deep.oxm"), "1\n1\ndeep\n3\n1\n3\n0 0 -500\n1 0 -500\n0 1 -500\n"
                                "0 1 2\n0 0\n1 0\n0 1\n0 1 2\n0 0 0\n0 0 0 1\n");
    Dialogs.OpenResults.push_back(QPath("deep.oxm"));
    Form->import1->trigger();
    Form->FrameModel1->trigger();
    EXPECT_EQ(CamPos.Z, 10.0f);

    // Without a model it does what Center does.
    ModelSaved = true;
    Form->New1->trigger();
    Form->FrameModel1->trigger();
    EXPECT_EQ(CamPos.X, 0.0f);
    EXPECT_EQ(CamPos.Z, 100.0f);
}

TEST_F(EditorWindow, OpensBinaryModelsWithTheirTexture) {
    WriteText(File("car.oxm"), ModelText(CarMeshes));
    TModel source;
    ASSERT_FALSE(ImportModelFile(source, File("car.oxm"), nullptr));
    ASSERT_FALSE(SaveModelFile(source, File("car.pmf")));
    TTestImage image(4, 4, 3);
    ASSERT_TRUE(WriteJpegToFile(File("car.jpg"), image, TJpegWriteOptions{}));

    Dialogs.OpenResults.push_back(QPath("car.pmf"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    EXPECT_NE(Model->Texture, 0u);
    // What was read is what the file holds: saved work.
    EXPECT_TRUE(ModelSaved);
    EXPECT_EQ(Panel(1), "PolyCount: 5");
    // The game's names: lower-cased when saved.
    EXPECT_EQ(Lines(Form->Memo1), (QStringList{"body    ", "wheel_fr"}));

    // From the command line and by a drop the same.
    ModelSaved = false;
    Form->OpenModelFromOutside(QPath("car.pmf"), false);
    EXPECT_EQ(Panel(1), "PolyCount: 5");
    EXPECT_TRUE(ModelSaved);

    // So Reload, Import and Exit go on without asking; a rename makes it
    // work to save again.
    Form->Reload1->trigger();
    Dialogs.OpenResults.push_back(std::nullopt);
    Form->import1->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"open", "open"}));
    ASSERT_TRUE(Form->RenameMesh(0, "hull"));
    EXPECT_FALSE(ModelSaved);
    Dialogs.Answers.push_back(TAnswer::Cancel);
    EXPECT_FALSE(Form->close());
    EXPECT_EQ(Dialogs.Trace().back(), "ask Exit");
    // A text model stays unsaved work, as imported.
    Dialogs.Answers.push_back(TAnswer::No);
    Dialogs.OpenResults.push_back(QPath("car.oxm"));
    Form->import1->trigger();
    EXPECT_FALSE(ModelSaved);
}

// ---- where the file dialogs start

// What the Save As dialog is given on each road: the model's own name with
// ".pmf" in its folder until the model is saved, then the name saved to.
TEST_F(EditorWindow, SaveAsProposesTheModelsNameInItsFolderThenTheSavedName) {
    fs::create_directories(File("art"));
    WriteText(File("art/crate.oxm"), ModelText(CrateMeshes));
    Dialogs.OpenResults.push_back(QPath("art/crate.oxm"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);

    // A cancelled dialog remembers nothing: the next Save asks again.
    Dialogs.SaveResults.push_back(std::nullopt);
    Form->SaveAs1->trigger();
    EXPECT_EQ(Dialogs.Last(TCallKind::Save)->Text, QPath("art/crate.pmf"));
    EXPECT_EQ(Form->SaveDialog1.FileName, "");
    Dialogs.SaveResults.push_back(QPath("other.pmf"));
    Form->Save1->trigger();
    EXPECT_EQ(Dialogs.Last(TCallKind::Save)->Text, QPath("art/crate.pmf"));
    ASSERT_TRUE(fs::exists(File("other.pmf")));

    // Saved once: the dialog offers that name.
    Dialogs.SaveResults.push_back(std::nullopt);
    Form->SaveAs1->trigger();
    EXPECT_EQ(Dialogs.Last(TCallKind::Save)->Text, QPath("other.pmf"));

    // A binary model proposes its own file; after New, only the folder of
    // the last model opened is left to start in.
    Form->OpenModelFromOutside(QPath("other.pmf"), false);
    Dialogs.SaveResults.push_back(std::nullopt);
    Form->SaveAs1->trigger();
    EXPECT_EQ(Dialogs.Last(TCallKind::Save)->Text, QPath("other.pmf"));
    Form->New1->trigger(); // a binary model read as it is: saved work, no prompt
    Dialogs.SaveResults.push_back(std::nullopt);
    Form->SaveAs1->trigger();
    EXPECT_EQ(Dialogs.Last(TCallKind::Save)->Text, "");
    EXPECT_EQ(Dialogs.SaveDirectories.back(), QString::fromStdString(Dir.Path()));
}

TEST_F(EditorWindow, TheImportDialogStartsWhereTheLastModelWas) {
    fs::create_directories(File("art"));
    WriteText(File("art/car.oxm"), ModelText(CarMeshes));
    // Named relative to the working folder, as on a command line.
    const fs::path before = fs::current_path();
    fs::current_path(File("art"));
    Form->OpenModelFromOutside("car.oxm", false);
    fs::current_path(before);
    ASSERT_TRUE(Model->Loaded);

    Dialogs.Answers.push_back(TAnswer::No);
    Dialogs.OpenResults.push_back(std::nullopt);
    Form->import1->trigger();
    EXPECT_EQ(Dialogs.Last(TCallKind::Open)->Text, QPath("art/car.oxm"));
}

// ---- export

TEST_F(EditorWindow, ExportWritesTheModelAsGltfWhereTheDialogSaysAndRefusesItsSources) {
    TTestImage image(4, 4, 3);
    ASSERT_TRUE(WriteJpegToFile(File("crate.jpg"), image, TJpegWriteOptions{}));
    ImportThroughMenu("crate.oxm", CrateMeshes);
    Dialogs.Calls.clear();

    Dialogs.SaveResults.push_back(QPath("out.glb"));
    Form->Export1->trigger();
    ASSERT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save"}));
    EXPECT_EQ(Dialogs.Calls[0].Text, QPath("crate.glb"));
    EXPECT_EQ(Dialogs.Calls[0].Caption,
              "glTF binary (*.glb);;glTF (*.gltf);;Pelk Text Model File (*.oxm)");
    EXPECT_EQ(FileBytes(File("out.glb")).substr(0, 4), "glTF");
    EXPECT_FALSE(ModelSaved) << "an export is not the game's save";
    EXPECT_EQ(Form->SaveDialog1.FileName, "");

    // The text form, proposed from the last export.
    Dialogs.SaveResults.push_back(QPath("out.oxm"));
    Form->Export1->trigger();
    EXPECT_EQ(Dialogs.Last(TCallKind::Save)->Text, QPath("out.glb"));
    TModel back;
    ASSERT_FALSE(ImportModelFile(back, File("out.oxm"), nullptr));
    EXPECT_EQ(back.PolyCount(), 4);

    // Never over the model or its texture; a cancelled dialog writes nothing.
    const std::string texture = FileBytes(File("crate.jpg"));
    for (const char* source : {"crate.oxm", "crate.jpg"}) {
        Dialogs.SaveResults.push_back(QPath(source));
        Form->Export1->trigger();
        ASSERT_EQ(Dialogs.Last(TCallKind::Error)->Text, "Can't export model");
        EXPECT_NE(Dialogs.Last(TCallKind::Error)->Detail.indexOf("the same file as"), -1);
    }
    EXPECT_EQ(FileBytes(File("crate.jpg")), texture);
    EXPECT_EQ(FileBytes(File("crate.oxm")), ModelText(CrateMeshes));
    Dialogs.SaveResults.push_back(std::nullopt);
    Form->Export1->trigger();
    EXPECT_FALSE(fs::exists(File("crate.glb")));

    // A file there is replaced only when the user says so.
    WriteText(File("keep.glb"), "somebody's scene");
    for (const TAnswer answer : {TAnswer::No, TAnswer::Cancel, TAnswer::Yes}) {
        Dialogs.Answers.push_back(answer);
        Dialogs.SaveResults.push_back(QPath("keep.glb"));
        Form->Export1->trigger();
        EXPECT_EQ(Dialogs.Trace().back(), "ask Export");
        EXPECT_EQ(FileBytes(File("keep.glb")) == "somebody's scene", answer != TAnswer::Yes);
    }
}

// A scene whose image has the name the dialogs would propose: they propose
// another, free name, so that one Enter cannot replace an input.
TEST_F(EditorWindow, TheDialogsNeverProposeAFileThatIsThere) {
    ImportThroughMenu("car.oxm", CarMeshes);
    WriteText(File("car.png"), "the scene's own image");
    WriteText(File("car.glb"), "the scene itself");
    WriteText(File("car-1.glb"), "an older export");
    Dialogs.Calls.clear();
    Dialogs.SaveResults = {std::nullopt, std::nullopt};
    Form->SavePicture1->trigger();
    Form->Export1->trigger();
    ASSERT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save", "save"}));
    EXPECT_EQ(Dialogs.Calls[0].Text, QPath("car-1.png"));
    EXPECT_EQ(Dialogs.Calls[1].Text, QPath("car-2.glb"));
}

// ---- a save after an import

// Import with Yes in the prompt saves the first model to a name of its own;
// the next model's first Save must not write over that file.
TEST_F(EditorWindow, SaveAfterAnImportAsksInsteadOfWritingOverThePreviousModel) {
    ImportThroughMenu("crate.oxm", CrateMeshes);
    WriteText(File("grid.oxm"), ModelText(CarMeshes));
    Dialogs.Calls.clear();

    Dialogs.Answers.push_back(TAnswer::Yes);
    Dialogs.SaveResults.push_back(QPath("first.pmf"));
    Dialogs.OpenResults.push_back(QPath("grid.oxm"));
    Form->import1->trigger();
    ASSERT_EQ(Model->MeshCount, 2) << "grid.oxm imported";
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"ask Import", "save", "open"}));

    Dialogs.SaveResults.push_back(std::nullopt);
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    QTest::keyClick(Form.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"ask Import", "save", "open", "save"}));
    EXPECT_EQ(Dialogs.Last(TCallKind::Save)->Text, QPath("grid.pmf"));
    TModel first;
    ASSERT_FALSE(ReadBinaryModelFile(first, File("first.pmf"), {}));
    EXPECT_EQ(first.MeshCount, 1) << "first.pmf still holds the crate";
    EXPECT_FALSE(ModelSaved);
}

// ---- animation entries belong to the file they came from

TEST_F(EditorWindow, AnimEntriesComeOnlyFromTheFileTheModelWasReadFrom) {
    TModel source;
    WriteText(File("car.oxm"), ModelText(CarMeshes));
    ASSERT_FALSE(ImportModelFile(source, File("car.oxm"), nullptr));
    TModelAnim anim{};
    for (int i = 0; i < 20; ++i)
        anim.Reserved[i] = uint8_t(3 * i + 1);
    anim.EndFrame = 1;
    source.Anims = {anim, anim, anim};
    ASSERT_FALSE(SaveModelFile(source, File("anims.pmf")));

    // A binary model saved again keeps its entries byte for byte.
    Form->OpenModelFromOutside(QPath("anims.pmf"), false);
    ASSERT_EQ(Model->Anims.size(), 3u);
    SaveAsThroughMenu("again.pmf");
    const std::string original = FileBytes(File("anims.pmf"));
    const std::string again = FileBytes(File("again.pmf"));
    ASSERT_EQ(again.size(), original.size());
    EXPECT_EQ(again.substr(again.size() - 3 * sizeof anim),
              original.substr(original.size() - 3 * sizeof anim));

    // A text model imported next has none.
    ImportThroughMenu("crate.oxm", CrateMeshes);
    EXPECT_TRUE(Model->Anims.empty());
    SaveAsThroughMenu("crate.pmf");
    TModel back;
    BinaryModelFacts facts;
    ASSERT_FALSE(ReadBinaryModelFile(back, File("crate.pmf"), {}, &facts));
    EXPECT_EQ(facts.AnimCount, 0);
}

// ---- what the status bar says beyond the specified panels

struct TTextureCase {
    const char* Name;
    enum { Good, Missing, Garbage, Truncated } Kind;
    const char* Panel; // the panel's text, or its start when it ends in ": "
};

void PrintTo(const TTextureCase& c, std::ostream* os) {
    *os << c.Name;
}

class EditorWindowTexturePanel : public EditorWindow,
                                 public ::testing::WithParamInterface<TTextureCase> {};

TEST_P(EditorWindowTexturePanel, SaysWhyTheModelIsUntextured) {
    const TTextureCase& c = GetParam();
    TTestImage image(8, 8, 3);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(WriteJpegToMemory(image, TJpegWriteOptions{}, jpeg));
    std::vector<uint8_t> texture;
    if (c.Kind == TTextureCase::Good) texture = jpeg;
    if (c.Kind == TTextureCase::Garbage)
        texture = {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'};
    if (c.Kind == TTextureCase::Truncated) texture.assign(jpeg.begin(), jpeg.begin() + 40);
    if (c.Kind != TTextureCase::Missing) {
        ASSERT_TRUE(WriteBytesToFile(File("crate.jpg"), texture));
    }
    ImportThroughMenu("crate.oxm", CrateMeshes);
    EXPECT_EQ(Model->Texture != 0, c.Kind == TTextureCase::Good);
    const QString text = Form->TexturePanel->text();
    const QString expected = c.Panel;
    if (expected.endsWith(": ")) {
        EXPECT_TRUE(text.startsWith(expected) && text.size() > expected.size())
            << text.toStdString();
    } else {
        EXPECT_EQ(text, expected);
    }
    // The specified panels keep their texts.
    EXPECT_EQ(Panel(1), "PolyCount: 4");

    // New empties it.
    ModelSaved = true;
    Form->New1->trigger();
    EXPECT_EQ(Form->TexturePanel->text(), "");
}

INSTANTIATE_TEST_SUITE_P(Textures, EditorWindowTexturePanel,
                         ::testing::Values(TTextureCase{"Loaded", TTextureCase::Good, ""},
                                           TTextureCase{"Missing", TTextureCase::Missing,
                                                        "No texture: crate.jpg not found"},
                                           TTextureCase{"NotAJpeg", TTextureCase::Garbage,
                                                        "No texture: crate.jpg: JPEG error: "},
                                           TTextureCase{"CutShort", TTextureCase::Truncated,
                                                        "No texture: crate.jpg: "}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EditorWindow, FrameModelSaysWhenTheModelIsBeyondTheViewsReach) {
    EXPECT_EQ(Form->ViewNoticePanel->text(), "");
    // A triangle 3000 units down the Z axis: no camera within the zoom
    // limits brings it within the depth range.
    WriteText(File("far.oxm"), "1\n1\nfar\n3\n1\n3\n0 0 -3000\n10 0 -3000\n0 10 -3000\n"
                               "0 1 2\n0 0\n1 0\n0 1\n0 1 2\n0 0 0\n0 0 0 1\n");
    Dialogs.OpenResults.push_back(QPath("far.oxm"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    // Said on import already, with the import option that helps.
    EXPECT_EQ(Form->ViewNoticePanel->text(),
              "Model is beyond the view's reach: import it centred (--center origin)");
    Form->FrameModel1->trigger();
    EXPECT_EQ(Form->ViewNoticePanel->text(),
              "Model is beyond the view's reach: import it centred (--center origin)");
    EXPECT_EQ(CamPos.Z, MinCameraDistance) << "as near as the limits allow";
    Form->Center1->trigger();
    EXPECT_EQ(Form->ViewNoticePanel->text(), "");

    ModelSaved = true;
    ImportThroughMenu("crate.oxm", CrateMeshes);
    Form->FrameModel1->trigger();
    EXPECT_EQ(Form->ViewNoticePanel->text(), "");
}

// At the start's 632 pixels, with everything the bar can say at once: the
// frame number and the view's notice show whole, the long notices give way
// with their whole text as the tool tip, and nothing runs past the bar.
TEST_F(EditorWindow, TheStatusBarsTextsFitAtTheStartWidth) {
    std::string text = "1\n20\nfar\n3\n1\n3\n0 0 -3000\n10 0 -3000\n0 10 -3000\n"
                       "0 1 2\n0 0\n1 0\n0 1\n0 1 2\n";
    for (int k = 0; k < 20; ++k)
        text += "0 0 0\n0 0 0 1\n";
    WriteText(File("far.oxm"), text); // no far.jpg beside it
    Dialogs.OpenResults.push_back(QPath("far.oxm"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    Form->MeshListClick(0);
    Form->FrameModel1->trigger();
    ASSERT_EQ(Form->width(), 632);
    Form->RenderScene();
    QTest::qWait(50); // the bar's layout

    struct TPanel {
        QLabel* Label;
        QString Text; // empty: as it is
        bool Whole;
    };
    const TPanel panels[] = {
        {Form->StatusPanels[2], "Frame: 1 / 20", true},
        {Form->ViewNoticePanel,
         "Model is beyond the view's reach: import it centred (--center origin)", false},
        {Form->TexturePanel, "No texture: far.jpg not found", false},
        {Form->SelectionPanel, "", false},
    };
    for (const TPanel& p : panels) {
        SCOPED_TRACE(p.Label->objectName().toStdString() + " " + p.Label->text().toStdString());
        if (!p.Text.isEmpty()) {
            EXPECT_EQ(p.Label->text(), p.Text);
        }
        ASSERT_TRUE(p.Label->isVisible());
        EXPECT_LE(p.Label->geometry().right(), Form->StatusBar1->width());
        const int needs = p.Label->fontMetrics().horizontalAdvance(p.Label->text());
        if (p.Whole) {
            EXPECT_GE(p.Label->contentsRect().width(), needs);
            continue;
        }
        auto* elided = dynamic_cast<TElidedLabel*>(p.Label);
        ASSERT_NE(elided, nullptr);
        elided->repaint();
        if (p.Label == Form->ViewNoticePanel) {
            EXPECT_TRUE(elided->ShownText().startsWith("Model is beyond the view's reach"))
                << elided->ShownText().toStdString();
        }
        if (elided->ShownText() != elided->text()) {
            EXPECT_TRUE(elided->ShownText().endsWith(QChar(0x2026)))
                << elided->ShownText().toStdString();
            EXPECT_GT(elided->ShownText().size(), 4) << "too little shows";
            EXPECT_EQ(elided->toolTip(), elided->text());
        } else {
            EXPECT_GE(p.Label->contentsRect().width(), needs);
        }
    }
    // Wider, the long ones show whole.
    Form->resize(2000, Form->height());
    ASSERT_TRUE(QTest::qWaitFor([this] { return Form->width() == 2000; }));
    QTest::qWait(50);
    for (auto* label : {Form->TexturePanel, Form->SelectionPanel}) {
        auto* elided = dynamic_cast<TElidedLabel*>(label);
        elided->repaint();
        EXPECT_EQ(elided->ShownText(), elided->text());
        EXPECT_EQ(elided->toolTip(), "");
    }
}

// ---- the real dialogs: titles, widths, the window's icon

TEST_F(EditorWindow, TheRealDialogsAreTitledAndWideEnoughForAPath) {
    EXPECT_EQ(Form->ExportDialog1.Title, "Export");
    EXPECT_EQ(Form->PictureDialog1.Title, "Save Picture");
    // The icon is the desktop entry's (an icon theme's, where it has one).
    EXPECT_EQ(QGuiApplication::desktopFileName(), "org.ostrel.ModelEditor");

    QtUserDialogs real;
    // Each dialog is looked at once it shows, then closed.
    const auto whenShown = [](std::function<void(QWidget*)> look) {
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [poll, look] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr || !modal->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            look(modal);
        });
        poll->start(20);
    };
    QString title;
    whenShown([&](QWidget* dialog) {
        title = dialog->windowTitle();
        dialog->close();
    });
    TFileDialog dialog = Form->ExportDialog1;
    EXPECT_FALSE(real.RunSaveDialog(Form.get(), dialog));
    EXPECT_EQ(title, "Export");

    // Longer than a message box's text is let be by default (500 pixels),
    // shorter than the most it may take (the screen's width less 480).
    const QString path = "/a/rather/long/folder/name/with/many/parts/and/a/model/"
                         "some_long_file_name_for_a_model.pmf";
    int labelWidth = 0, needed = 0;
    whenShown([&](QWidget* box) {
        const auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel");
        if (label != nullptr) {
            labelWidth = label->contentsRect().width();
            needed = label->fontMetrics().horizontalAdvance(path);
        }
        box->close();
    });
    real.ShowError(Form.get(), "Can't save model", "Error", "cannot write " + path);
    EXPECT_GT(needed, 500);
    EXPECT_LT(needed, 1280 - 480 - 100);
    EXPECT_GE(labelWidth, needed) << "the path is broken in the middle";
}

// ---- the window's memory over its whole life

// A double click as a hand makes one: press, release, the double click's
// press, release (QTest's double click alone is the third of these).
void DoubleClick(QWidget* widget, QPoint point) {
    QTest::mousePress(widget, Qt::LeftButton, {}, point);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, point);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, point);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, point);
}

// ---- reloading the model's file

TEST_F(EditorWindow, ReloadReadsTheFileAgainKeepingCameraSwitchesAndFrame) {
    WriteText(File("walk.oxm"), ModelText(CrateMeshes, 3));
    Dialogs.OpenResults.push_back(QPath("walk.oxm"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    SaveAsThroughMenu("walk.pmf"); // saved: no question
    Form->StepFrame(1);
    Form->StepFrame(1);
    ASSERT_EQ(Panel(2), "Frame: 3 / 3");
    CamPos = Vector(12.0f, -7.0f, 250.0f);
    CamRotX = 20.0f;
    CamRotY = -35.0f;
    Form->view_2->trigger(); // Wireframe on
    Form->view_6->trigger(); // Axis off
    const TViewSwitches switches = ViewSwitches;

    // Exported again, with another mesh.
    WriteText(File("walk.oxm"), ModelText(CarMeshes, 3));
    Dialogs.Calls.clear();
    Form->Reload1->trigger();
    EXPECT_TRUE(Dialogs.Calls.empty());
    ASSERT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
    EXPECT_EQ(Panel(1), "PolyCount: 5");
    EXPECT_EQ(Panel(2), "Frame: 3 / 3");
    EXPECT_EQ(Model->Meshes[1].Pos.X, 2.0f) << "posed at frame 3";
    EXPECT_EQ(CamPos.X, 12.0f);
    EXPECT_EQ(CamPos.Y, -7.0f);
    EXPECT_EQ(CamPos.Z, 250.0f);
    EXPECT_EQ(CamRotX, 20.0f);
    EXPECT_EQ(CamRotY, -35.0f);
    EXPECT_EQ(ViewSwitches.Wireframe, switches.Wireframe);
    EXPECT_EQ(ViewSwitches.Axis, switches.Axis);
    EXPECT_TRUE(Form->view_2->isChecked());
    EXPECT_FALSE(Form->view_6->isChecked());
    EXPECT_EQ(Form->ModelFile(), QPath("walk.oxm"));
    // The same model: Save still writes where it was saved.
    EXPECT_EQ(Form->SaveDialog1.FileName, QPath("walk.pmf"));
    EXPECT_FALSE(ModelSaved);

    // Hidden and selected meshes stay so, by name.
    Form->MeshListClick(0);
    Form->HideSelectedMeshes();
    Form->MeshListClick(1);
    Dialogs.Answers.push_back(TAnswer::No);
    Form->Reload1->trigger();
    EXPECT_TRUE(Model->Meshes[0].Hidden);
    EXPECT_FALSE(Model->Meshes[0].Selected);
    EXPECT_TRUE(Model->Meshes[1].Selected);
    EXPECT_EQ(Panel(1), "PolyCount: 5 (3 hidden)");
    EXPECT_TRUE(Form->SelectionPanel->text().startsWith("Selected: 1 mesh,"));

    // Ctrl+R asks about unsaved work as Import does; Cancel keeps the model.
    WriteText(File("walk.oxm"), ModelText(CrateMeshes, 1));
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    Dialogs.Calls.clear();
    Dialogs.Answers.push_back(TAnswer::Cancel);
    QTest::keyClick(Form.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"ask Reload"}));
    EXPECT_EQ(Model->MeshCount, 2);
    Dialogs.Answers.push_back(TAnswer::No);
    QTest::keyClick(Form.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(Model->MeshCount, 1);
    // A model without that frame starts at its first.
    EXPECT_EQ(Model->AnimTime, 0);
    EXPECT_EQ(Panel(2), "");
    EXPECT_TRUE(Form->SelectionPanel->isHidden());
}

TEST_F(EditorWindow, AReloadThatFailsKeepsTheModelAndSaysWhy) {
    ImportThroughMenu("car.oxm", CarMeshes);
    const std::string path = File("car.oxm");
    WriteText(path, "2\n1\nbody\nthree\n");
    Dialogs.Answers.push_back(TAnswer::No);
    Form->Reload1->trigger();
    ASSERT_EQ(Dialogs.Trace(),
              (std::vector<std::string>{"open", "ask Reload", "error Reload Error"}));
    EXPECT_EQ(Dialogs.Calls.back().Text, "Can't reload this model");
    TModel probe;
    const std::optional<ModelFileError> expected = ImportModelFile(probe, path, {});
    ASSERT_TRUE(expected);
    EXPECT_EQ(Dialogs.Calls.back().Detail.toStdString(), expected->Describe());
    EXPECT_TRUE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
    EXPECT_EQ(Panel(1), "PolyCount: 5");
    EXPECT_EQ(Form->ModelFile(), QString::fromStdString(path));
}

// Pixels of the picture close to the colour.
int PixelsNear(const QImage& picture, QColor colour, int within = 40) {
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= within &&
                std::abs(c.green() - colour.green()) <= within &&
                std::abs(c.blue() - colour.blue()) <= within)
                ++count;
        }
    return count;
}

TEST_F(EditorWindow, ReloadDecodesAChangedTextureAgain) {
    WriteFlatTexture(File("crate.jpg"), 220, 30, 30);
    ImportThroughMenu("crate.oxm", CrateMeshes);
    ASSERT_NE(Model->Texture, 0u);
    Form->view_3->trigger(); // Lighting off: the texture's own colour
    Form->view_4->trigger(); // Cull Face off
    Form->view_6->trigger(); // Axis off: its red and blue are not the texture's
    Form->FrameModel1->trigger();
    const QColor red(220, 30, 30), blue(30, 30, 220);
    QImage picture = Form->ViewPicture();
    EXPECT_GT(PixelsNear(picture, red), 1000);
    EXPECT_EQ(PixelsNear(picture, blue), 0);

    WriteFlatTexture(File("crate.jpg"), 30, 30, 220);
    Dialogs.Answers.push_back(TAnswer::No);
    Form->Reload1->trigger();
    ASSERT_EQ(TexCache.size(), 1u);
    EXPECT_EQ(TexCache[0].RefCount, 1);
    picture = Form->ViewPicture();
    EXPECT_GT(PixelsNear(picture, blue), 1000);
    EXPECT_EQ(PixelsNear(picture, red), 0);
}

// ---- following the model's file on disk

class EditorWindowFollow : public EditorWindow {
  protected:
    void Follow() {
        Form->FollowFileChanges1->trigger();
        ASSERT_TRUE(Form->FollowFileChanges1->isChecked());
        ASSERT_NE(Form->FileWatcher1, nullptr);
    }
    // A new file renamed over the old one, as exporters and the atomic
    // write replace files.
    void Replace(const std::string& name, const std::string& text) {
        WriteText(File(name + ".part"), text);
        fs::rename(File(name + ".part"), File(name));
    }
    QString Notice() const { return Form->FileNoticePanel->text(); }
    // Long enough for a loaded machine; the waits end as soon as the
    // condition holds.
    static constexpr int Deadline = 30000;
};

TEST_F(EditorWindowFollow, ChangesOnDiskAreReadAndABrokenWriteKeepsTheModel) {
    ImportThroughMenu("car.oxm", CrateMeshes);
    Follow();
    EXPECT_TRUE(Form->FileWatcher1->files().contains(QPath("car.oxm")));

    Replace("car.oxm", ModelText(CarMeshes));
    ASSERT_TRUE(QTest::qWaitFor([] { return Model->MeshCount == 2; }, Deadline));
    EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
    EXPECT_EQ(Panel(1), "PolyCount: 5");
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"open"})) << "no question";

    // Written in place, and broken: the model stays, the status bar says why.
    const std::string broken = "2\n1\nbody\nthree\n";
    WriteText(File("car.oxm"), broken);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Notice().isEmpty(); }, Deadline));
    TModel probe;
    const std::optional<ModelFileError> reason = ImportModelFile(probe, File("car.oxm"), {});
    ASSERT_TRUE(reason);
    EXPECT_EQ(Notice().toStdString(), "Not reloaded: " + reason->Describe());
    EXPECT_TRUE(Form->FileNoticePanel->isVisible());
    EXPECT_TRUE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"open"}));

    // Written whole again: read, and the notice goes.
    Replace("car.oxm", ModelText(CrateMeshes));
    ASSERT_TRUE(QTest::qWaitFor([] { return Model->MeshCount == 1; }, Deadline));
    EXPECT_EQ(Notice(), "");
    EXPECT_TRUE(Form->FileNoticePanel->isHidden());

    // A texture that appears beside the model is read with it.
    EXPECT_EQ(Model->Texture, 0u);
    WriteFlatTexture(File("car.jpg"), 200, 200, 40);
    ASSERT_TRUE(QTest::qWaitFor([] { return Model->Texture != 0; }, Deadline));
    EXPECT_EQ(Form->TexturePanel->text(), "");

    // Off: nothing is watched any more.
    Form->FollowFileChanges1->trigger();
    EXPECT_EQ(Form->FileWatcher1, nullptr);
    EXPECT_FALSE(Form->FollowTimer1->isActive());
}

TEST_F(EditorWindowFollow, NothingIsReadBeforeTheWritesHaveSettled) {
    ImportThroughMenu("car.oxm", CrateMeshes);
    Follow();
    // The settle time does not run out by itself here: the test ends it.
    Form->FollowTimer1->setInterval(24 * 3600 * 1000);
    const std::string whole = ModelText(CarMeshes);
    WriteText(File("car.oxm"), whole.substr(0, whole.size() / 3)); // the exporter's first part
    ASSERT_TRUE(QTest::qWaitFor([this] { return Form->FollowTimer1->isActive(); }, Deadline));
    EXPECT_EQ(Model->MeshCount, 1);
    EXPECT_EQ(Notice(), "");

    WriteText(File("car.oxm"), whole);
    Form->FollowTimer1Timer(); // settled
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Notice(), "");
    // Nothing changed since: nothing is read.
    const TModel* read = Model;
    Form->FollowTimer1Timer();
    EXPECT_EQ(Model, read);
}

TEST_F(EditorWindowFollow, UnsavedRenamesAreAskedAboutBeforeAChangeIsRead) {
    ImportThroughMenu("car.oxm", CarMeshes);
    Follow();
    ASSERT_TRUE(Form->RenameMesh(0, "hull"));
    Dialogs.Answers.push_back(TAnswer::Cancel);
    Replace("car.oxm", ModelText(CrateMeshes));
    ASSERT_TRUE(QTest::qWaitFor([this] { return Dialogs.Calls.size() == 2; }, Deadline));
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"open", "ask Reload"}));
    // The prompt says why it comes: which file changed.
    EXPECT_EQ(Dialogs.Calls[1].Text, "car.oxm changed on disk; reading it again loses your "
                                     "renames.\n\nDo you want to save model?");
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Model->Meshes[0].Name, "hull    ");
}

// ---- the mesh list: selecting, hiding, renaming

class EditorWindowMeshes : public EditorWindow {
  protected:
    // Where mesh i's line of the list is, in its viewport.
    QPoint Line(int i) const {
        const QTextBlock block = Form->Memo1->document()->findBlockByNumber(i);
        return Form->Memo1->cursorRect(QTextCursor(block)).center();
    }
    void Click(int i, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(Form->Memo1->viewport(), Qt::LeftButton, modifiers, Line(i));
    }
    // The list has the keyboard.
    void FocusList() {
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
        Form->Memo1->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([this] { return Form->Memo1->hasFocus(); }));
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(Form->Memo1, key, modifiers);
    }
    std::vector<int32_t> Selected() const { return Form->SelectedMeshes(); }
    // The lines marked in the list: (line, selected look, greyed).
    struct TMark {
        int Line;
        bool Highlighted, Greyed;
        bool operator==(const TMark&) const = default;
    };
    std::vector<TMark> Marks() const {
        std::vector<TMark> marks;
        const QPalette palette = Form->Memo1->palette();
        for (const QTextEdit::ExtraSelection& mark : Form->Memo1->extraSelections())
            marks.push_back({mark.cursor.blockNumber(),
                             mark.format.background().color() == palette.color(QPalette::Highlight),
                             mark.format.foreground().color() ==
                                 palette.color(QPalette::Disabled, QPalette::Text)});
        return marks;
    }
    QString SelectionText() const { return Form->SelectionPanel->text(); }

    // Three meshes: 5, 4 and 3 vertices of fans from (0, 0, 0.5) to
    // (4, 16, 0.5), (3, 9, 0.5) and (2, 4, 0.5).
    const std::vector<TMeshPlan> ThreeMeshes = {
        {"body", 3}, {"wheel_front_left", 2}, {"wheel_back", 1}};
    static QStringList ThreeMeshLines() { return {"body    ", "wheel_fr", "wheel_ba"}; }
};

void PrintTo(const std::vector<int32_t>& meshes, std::ostream* os) {
    for (const int32_t m : meshes)
        *os << m << ' ';
}

TEST_F(EditorWindowMeshes, ClicksSelectCtrlTogglesShiftSpansAndEscapeClears) {
    ImportThroughMenu("car.oxm", ThreeMeshes);
    FocusList();
    Click(0);
    EXPECT_EQ(Selected(), (std::vector<int32_t>{0}));
    EXPECT_EQ(SelectionText(), "Selected: 1 mesh, 5 vertices, 3 faces, bounds 0 0 0.5 .. 4 16 0.5");
    EXPECT_TRUE(Form->SelectionPanel->isVisible());
    EXPECT_EQ(Marks(), (std::vector<TMark>{{0, true, false}}));
    EXPECT_TRUE(Form->Memo1->textCursor().selectedText().isEmpty()) << "no text is selected";

    Click(2, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(SelectionText(),
              "Selected: 2 meshes, 8 vertices, 4 faces, bounds 0 0 0.5 .. 4 16 0.5");
    Click(0, Qt::ShiftModifier); // from the last one clicked
    EXPECT_EQ(Selected(), (std::vector<int32_t>{0, 1, 2}));
    Click(1, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(Marks(), (std::vector<TMark>{{0, true, false}, {2, true, false}}));
    Click(1);
    EXPECT_EQ(Selected(), (std::vector<int32_t>{1}));
    EXPECT_EQ(SelectionText(), "Selected: 1 mesh, 4 vertices, 2 faces, bounds 0 0 0.5 .. 3 9 0.5");

    Key(Qt::Key_Escape);
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(SelectionText(), "");
    EXPECT_TRUE(Form->SelectionPanel->isHidden());
    EXPECT_TRUE(Marks().empty()) << "the list looks as before";

    // A click below the last line clears too.
    Click(2);
    QTest::mouseClick(Form->Memo1->viewport(), Qt::LeftButton, {}, Line(2) + QPoint(0, 40));
    EXPECT_TRUE(Selected().empty());
    // Nothing was renamed, hidden or marked unsaved by any of it.
    EXPECT_EQ(Lines(Form->Memo1), (QStringList{"body    ", "wheel_fr", "wheel_ba"}));
    EXPECT_EQ(Panel(1), "PolyCount: 6");
}

TEST_F(EditorWindowMeshes, TheSelectionsBoundsArePosedAtTheFrameShown) {
    WriteText(File("walk.oxm"), ModelText(CrateMeshes, 3)); // frame k at x = k
    Dialogs.OpenResults.push_back(QPath("walk.oxm"));
    Form->import1->trigger();
    Form->MeshListClick(0);
    EXPECT_EQ(SelectionText(), "Selected: 1 mesh, 6 vertices, 4 faces, bounds 0 0 0.5 .. 5 25 0.5");
    Form->StepFrame(1);
    Form->RenderScene();
    EXPECT_EQ(SelectionText(), "Selected: 1 mesh, 6 vertices, 4 faces, bounds 1 0 0.5 .. 6 25 0.5");
}

TEST_F(EditorWindowMeshes, HHidesTheSelectedMeshesAndShiftHShowsThemAll) {
    ImportThroughMenu("car.oxm", ThreeMeshes);
    ModelSaved = true;
    FocusList();
    Click(0);
    Click(2, Qt::ControlModifier);
    Key(Qt::Key_H);
    EXPECT_TRUE(Model->Meshes[0].Hidden);
    EXPECT_FALSE(Model->Meshes[1].Hidden);
    EXPECT_TRUE(Model->Meshes[2].Hidden);
    EXPECT_TRUE(Selected().empty()) << "hiding deselects";
    // The game loads every mesh: PolyCount counts them all.
    EXPECT_EQ(Panel(1), "PolyCount: 6 (4 hidden)");
    EXPECT_TRUE(QTest::qWaitFor([this] { return Form->StatusPanels[1]->width() > 100; }))
        << "the panel grows to its text";
    EXPECT_EQ(Marks(), (std::vector<TMark>{{0, false, true}, {2, false, true}}));
    // A hidden mesh can be selected; it is drawn no more for that.
    Click(2);
    EXPECT_EQ(Marks(), (std::vector<TMark>{{0, false, true}, {2, true, true}}));

    Key(Qt::Key_H, Qt::ShiftModifier);
    for (const TMesh& mesh : Model->Meshes)
        EXPECT_FALSE(mesh.Hidden);
    EXPECT_EQ(Panel(1), "PolyCount: 6");
    EXPECT_TRUE(QTest::qWaitFor([this] { return Form->StatusPanels[1]->width() == 100; }))
        << Form->StatusPanels[1]->width();
    EXPECT_EQ(Marks(), (std::vector<TMark>{{2, true, false}}));
    EXPECT_TRUE(ModelSaved) << "hiding changes no file";

    // The view takes the same keys.
    Form->View->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form->View));
    QTest::keyClick(Form->View, Qt::Key_H);
    EXPECT_TRUE(Model->Meshes[2].Hidden);
    QTest::keyClick(Form->View, Qt::Key_H, Qt::ShiftModifier);
    EXPECT_FALSE(Model->Meshes[2].Hidden);
    Form->MeshListClick(1);
    QTest::keyClick(Form->View, Qt::Key_Escape);
    EXPECT_TRUE(Selected().empty());
}

// Two squares 30 units wide in z = 0, "left" from x = -40 to -10 and "right"
// from 10 to 40, facing the camera at the start.
std::string TwoSquaresText() {
    std::string text = "2\n1\n";
    for (const int left : {-40, 10}) {
        const std::string l = std::to_string(left), r = std::to_string(left + 30);
        text += std::string(left < 0 ? "left" : "right") + "\n4\n2\n4\n" + l + " -15 0\n" + r +
                " -15 0\n" + r + " 15 0\n" + l +
                " 15 0\n0 1 2\n0 2 3\n0 0\n1 0\n1 1\n0 1\n0 1 2\n0 2 3\n0 0 0\n0 0 0 1\n";
    }
    return text;
}

// Where the start-up camera shows the world point (x, y, 0) in the view's
// picture (rows from the top): 90 degrees over the client height and the 90
// pixels below it, the view being the top 344 of the 434.
QPoint ViewPixel(float x, float y) {
    const double half = (434 + 90) / 2.0;
    const double column = 632 / 2.0 + x / 100.0 * half;
    const double fromBottom = half + y / 100.0 * half - 90;
    return QPoint(int(column), int(344 - fromBottom));
}

// The view's picture as the X server has it: what was presented.
QImage ScreenFrame(const TForm1& form) {
    return form.View->screen()
        ->grabWindow(form.View->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB888);
}

struct THighlightCount {
    int Inside = 0, Outside = 0;
};

// Pixels of the selection colour within the box of world corners (x0, y0) to
// (x1, y1), widened by the lines' width, and elsewhere.
THighlightCount Highlight(const QImage& frame, float x0, float y0, float x1, float y1) {
    const QColor colour(SelectionColour[0], SelectionColour[1], SelectionColour[2]);
    const QPoint a = ViewPixel(x0, y0), b = ViewPixel(x1, y1);
    const QRect box = QRect(a, b).normalized().adjusted(-3, -3, 3, 3);
    THighlightCount count;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (frame.pixelColor(x, y) == colour)
                ++(box.contains(x, y) ? count.Inside : count.Outside);
    return count;
}

bool Lit(const QImage& frame, QPoint p) {
    const QColor c = frame.pixelColor(p);
    return c.red() > 60 && c.red() == c.green() && c.green() == c.blue() && c.red() != 127 &&
           c.red() != 128;
}

TEST_F(EditorWindowMeshes, TheFrameHighlightsOnlyTheSelectedMeshAndLeavesHiddenOnesOut) {
    WriteText(File("pair.oxm"), TwoSquaresText());
    Dialogs.OpenResults.push_back(QPath("pair.oxm"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    ASSERT_EQ(Form->View->size(), QSize(632, 344));
    const QPoint leftInside = ViewPixel(-25, 8), rightInside = ViewPixel(25, 8);
    QImage frame;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            frame = ScreenFrame(*Form);
            return Lit(frame, leftInside) && Lit(frame, rightInside);
        },
        10000))
        << "both squares drawn";
    EXPECT_EQ(
        Highlight(frame, -40, -15, -10, 15).Outside + Highlight(frame, -40, -15, -10, 15).Inside, 0)
        << "nothing selected, nothing highlighted";

    struct TCase {
        int Mesh;
        float X0, X1;
    };
    for (const TCase& c : {TCase{0, -40, -10}, TCase{1, 10, 40}}) {
        SCOPED_TRACE(c.Mesh == 0 ? "left" : "right");
        Click(c.Mesh);
        THighlightCount count;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                count = Highlight(ScreenFrame(*Form), c.X0, -15, c.X1, 15);
                return count.Inside > 300;
            },
            10000))
            << count.Inside << " pixels of the selection colour on the selected square";
        EXPECT_EQ(count.Outside, 0);
    }

    // Hidden: the right square leaves the frame, the left one stays.
    FocusList();
    Key(Qt::Key_H);
    ASSERT_TRUE(Model->Meshes[1].Hidden);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            frame = ScreenFrame(*Form);
            return !Lit(frame, rightInside);
        },
        10000));
    EXPECT_TRUE(Lit(frame, leftInside));
    const QColor background = frame.pixelColor(rightInside);
    EXPECT_EQ(background, QColor(0, 0, 0));
    const THighlightCount none = Highlight(frame, 10, -15, 40, 15);
    EXPECT_EQ(none.Inside + none.Outside, 0);
    // A hidden mesh selected again is still not drawn.
    Click(1);
    EXPECT_FALSE(Lit(Form->ViewPicture(), rightInside));

    Key(Qt::Key_H, Qt::ShiftModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lit(ScreenFrame(*Form), rightInside); }, 10000));
}

TEST_F(EditorWindowMeshes, RenamesAreCheckedAsTheGameKnowsNamesAndSaved) {
    ImportThroughMenu("car.oxm", ThreeMeshes);
    SaveAsThroughMenu("car.pmf");
    ASSERT_TRUE(ModelSaved);
    Dialogs.Calls.clear();
    FocusList();

    // F2 edits the selected mesh's name.
    Click(0);
    Key(Qt::Key_F2);
    ASSERT_NE(Form->MeshNameEditor, nullptr);
    EXPECT_EQ(Form->MeshNameEditor->text(), "body");
    EXPECT_TRUE(Form->MeshNameEditor->hasFocus());
    QTest::keyClicks(Form->MeshNameEditor, "Hull_Main_Part"); // replaces the selected text
    QTest::keyClick(Form->MeshNameEditor, Qt::Key_Return);
    EXPECT_EQ(Form->MeshNameEditor, nullptr);
    EXPECT_EQ(Model->Meshes[0].Name, "Hull_Mai");
    EXPECT_EQ(Lines(Form->Memo1), (QStringList{"Hull_Mai", "wheel_fr", "wheel_ba"}));
    EXPECT_FALSE(ModelSaved);
    EXPECT_TRUE(Dialogs.Calls.empty());

    // A double click edits too. The same name to the game as another mesh,
    // once cut to 8 characters and lower-cased, is refused with the reason.
    struct TCase {
        int Mesh;
        const char* Typed;
        std::string Name;  // the mesh's name afterwards
        std::string Error; // the error box's detail; empty: accepted
    };
    const TCase cases[] = {
        {2, "WHEEL_FRONT_RIGHT", "wheel_ba",
         "'WHEEL_FRONT_RIGHT' is known to the game as 'wheel_fr', like mesh 1 'wheel_fr'"},
        {1, "hull_main", "wheel_fr",
         "'hull_main' is known to the game as 'hull_mai', like mesh 0 'Hull_Mai'"},
        {1, "   ", "wheel_fr", "a mesh name needs a character other than a blank"},
        {1, "Wheel_FR", "Wheel_FR", ""}, // its own game name
        {2, "spare", "spare   ", ""},
        // The names as a person reads them, without their padding.
        {1, "SPARE", "Wheel_FR", "'SPARE' is known to the game as 'spare', like mesh 2 'spare'"},
    };
    bool byKey = false;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        Dialogs.Calls.clear();
        if (byKey) {
            Click(c.Mesh);
            Key(Qt::Key_F2);
        } else {
            DoubleClick(Form->Memo1->viewport(), Line(c.Mesh));
        }
        byKey = !byKey;
        ASSERT_NE(Form->MeshNameEditor, nullptr);
        QTest::keyClicks(Form->MeshNameEditor, c.Typed);
        QTest::keyClick(Form->MeshNameEditor, Qt::Key_Return);
        EXPECT_EQ(Form->MeshNameEditor, nullptr);
        EXPECT_EQ(Model->Meshes[c.Mesh].Name, c.Name);
        EXPECT_EQ(Lines(Form->Memo1)[c.Mesh], QString::fromStdString(c.Name));
        if (c.Error.empty()) {
            EXPECT_TRUE(Dialogs.Calls.empty());
        } else {
            ASSERT_EQ(Dialogs.Trace(), (std::vector<std::string>{"error Rename Error"}));
            EXPECT_EQ(Dialogs.Calls[0].Text, "Can't rename the mesh");
            EXPECT_EQ(Dialogs.Calls[0].Detail.toStdString(), c.Error);
        }
    }

    // Escape leaves the name as it was, and the selection too.
    Click(2);
    Key(Qt::Key_F2);
    ASSERT_NE(Form->MeshNameEditor, nullptr);
    QTest::keyClicks(Form->MeshNameEditor, "other");
    QTest::keyClick(Form->MeshNameEditor, Qt::Key_Escape);
    EXPECT_EQ(Form->MeshNameEditor, nullptr);
    EXPECT_EQ(Model->Meshes[2].Name, "spare   ");
    EXPECT_EQ(Selected(), (std::vector<int32_t>{2}));

    // Save writes the new names, as the game reads them.
    Form->Save1->trigger();
    EXPECT_TRUE(ModelSaved);
    TModel saved;
    ASSERT_FALSE(ReadBinaryModelFile(saved, File("car.pmf"), nullptr));
    ASSERT_EQ(saved.MeshCount, 3);
    EXPECT_EQ(saved.Meshes[0].Name, "hull_mai");
    EXPECT_EQ(saved.Meshes[1].Name, "wheel_fr");
    EXPECT_EQ(saved.Meshes[2].Name, "spare   ");
}

TEST_F(EditorWindowMeshes, SelectAllAndTheArrowKeysMoveTheSelection) {
    ImportThroughMenu("car.oxm", ThreeMeshes);
    FocusList();
    struct TStep {
        const char* Name;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        std::vector<int32_t> Selected;
    };
    const TStep steps[] = {
        {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, {0, 1, 2}},
        {"Escape", Qt::Key_Escape, {}, {}},
        {"Down from nothing", Qt::Key_Down, {}, {0}},
        {"Down", Qt::Key_Down, {}, {1}},
        {"Shift+Down", Qt::Key_Down, Qt::ShiftModifier, {1, 2}},
        {"Shift+Down at the end", Qt::Key_Down, Qt::ShiftModifier, {1, 2}},
        {"Up", Qt::Key_Up, {}, {1}},
        {"Up", Qt::Key_Up, {}, {0}},
        {"Up at the start", Qt::Key_Up, {}, {0}},
        {"Shift+Down from the anchor", Qt::Key_Down, Qt::ShiftModifier, {0, 1}},
        {"Shift+Up back", Qt::Key_Up, Qt::ShiftModifier, {0}},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        Key(step.Key, step.Modifiers);
        EXPECT_EQ(Selected(), step.Selected);
        EXPECT_TRUE(Form->Memo1->textCursor().selectedText().isEmpty()) << "text selected";
    }
    EXPECT_EQ(Lines(Form->Memo1), ThreeMeshLines());

    // The context menu's Select All selects the meshes, not the text; the
    // list's own one is not offered.
    Form->ClearMeshSelection();
    QStringList offered;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        poll->stop();
        poll->deleteLater();
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) offered << action->text();
        menu->close();
        Form->Memo1->findChild<QAction*>("SelectAllMeshes1")->trigger();
    });
    poll->start(20);
    const QPoint line = Line(1);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, line,
                           Form->Memo1->viewport()->mapToGlobal(line));
    QCoreApplication::sendEvent(Form->Memo1->viewport(), &menu);
    EXPECT_EQ(offered.count("Select All"), 1) << offered.join(", ").toStdString();
    EXPECT_TRUE(offered.contains("Hide"));
    EXPECT_EQ(Selected(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE(Form->Memo1->textCursor().selectedText().isEmpty());
}

TEST_F(EditorWindowMeshes, TheListOpensAtItsFirstLineAndAnEmptyModelShowsNoMesh) {
    std::vector<TMeshPlan> many;
    for (int i = 0; i < 30; ++i)
        many.push_back({"part" + std::to_string(i), 1});
    ImportThroughMenu("many.oxm", many);
    ASSERT_EQ(Form->Memo1->document()->blockCount(), 30);
    EXPECT_EQ(Form->Memo1->verticalScrollBar()->value(), 0) << "scrolled away from the start";
    EXPECT_EQ(Form->Memo1->cursorForPosition(QPoint(5, 5)).blockNumber(), 0);

    // A model without meshes: an empty list, not the start's "Mesh List".
    WriteText(File("empty.oxm"), "0\n1\n");
    Dialogs.Answers.push_back(TAnswer::No);
    Dialogs.OpenResults.push_back(QPath("empty.oxm"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded) << "an empty model reads";
    EXPECT_EQ(Form->Memo1->toPlainText(), "");
    EXPECT_EQ(Form->Memo1->placeholderText(), "No meshes");
    Form->Memo1->findChild<QAction*>("SelectAllMeshes1")->trigger();
    EXPECT_TRUE(Selected().empty());
}

// ---- undo and redo

class EditorWindowUndo : public EditorWindowMeshes {
  protected:
    void Keys(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(Form.get(), key, modifiers);
    }
    void Undo() { Keys(Qt::Key_Z, Qt::ControlModifier); }
    void Redo() { Keys(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }
    // What Edit > Undo and Redo say, and whether they can be chosen.
    std::string EditMenu() const {
        return Form->Undo1->text().toStdString() + (Form->Undo1->isEnabled() ? "" : " (off)") +
               " / " + Form->Redo1->text().toStdString() +
               (Form->Redo1->isEnabled() ? "" : " (off)");
    }
};

TEST_F(EditorWindowUndo, RenameAndHideAreUndoneAndRedoneAndTheSavedMarkFollows) {
    ImportThroughMenu("car.oxm", ThreeMeshes);
    SaveAsThroughMenu("car.pmf");
    ASSERT_TRUE(ModelSaved);
    Dialogs.Calls.clear();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    EXPECT_EQ(EditMenu(), "Undo (off) / Redo (off)");

    // Each step: what is done, then the names, the hidden meshes, the
    // selection, whether the model is saved and what the Edit menu says.
    struct TStep {
        const char* Name;
        std::function<void()> Do;
        QStringList Lines;
        std::vector<bool> Hidden;
        std::vector<int32_t> Selected;
        bool Saved;
        std::string Menu;
    };
    const QStringList renamed = {"lid     ", "wheel_fr", "wheel_ba"};
    const QStringList original = {"body    ", "wheel_fr", "wheel_ba"};
    const TStep steps[] = {
        {"rename",
         [&] { ASSERT_TRUE(Form->RenameMesh(0, "lid")); },
         renamed,
         {false, false, false},
         {},
         false,
         "Undo Rename 'body' / Redo (off)"},
        {"undo the rename",
         [&] { Undo(); },
         original,
         {false, false, false},
         {},
         true,
         "Undo (off) / Redo Rename 'body'"},
        {"redo it",
         [&] { Redo(); },
         renamed,
         {false, false, false},
         {},
         false,
         "Undo Rename 'body' / Redo (off)"},
        {"undo it again",
         [&] { Undo(); },
         original,
         {false, false, false},
         {},
         true,
         "Undo (off) / Redo Rename 'body'"},
        // Hiding changes no file: the model stays saved.
        {"hide",
         [&] {
             Form->MeshListClick(2);
             Form->HideSelectedMeshes();
         },
         original,
         {false, false, true},
         {},
         true,
         "Undo Hide 'wheel_ba' / Redo (off)"},
        {"undo the hide",
         [&] { Undo(); },
         original,
         {false, false, false},
         {2},
         true,
         "Undo (off) / Redo Hide 'wheel_ba'"},
        {"redo it",
         [&] { Form->Redo1->trigger(); },
         original,
         {false, false, true},
         {},
         true,
         "Undo Hide 'wheel_ba' / Redo (off)"},
        {"show all",
         [&] { Form->ShowAllMeshes(); },
         original,
         {false, false, false},
         {},
         true,
         "Undo Show All / Redo (off)"},
        {"rename after them",
         [&] { ASSERT_TRUE(Form->RenameMesh(1, "axle")); },
         {"body    ", "axle    ", "wheel_ba"},
         {false, false, false},
         {},
         false,
         "Undo Rename 'wheel_fr' / Redo (off)"},
        {"undo back past the hide",
         [&] {
             Undo();
             Undo();
             Form->Undo1->trigger();
         },
         original,
         {false, false, false},
         {2},
         true,
         "Undo (off) / Redo Hide 'wheel_ba'"},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Do();
        EXPECT_EQ(Lines(Form->Memo1), step.Lines);
        std::vector<bool> hidden;
        for (const TMesh& mesh : Model->Meshes)
            hidden.push_back(mesh.Hidden);
        EXPECT_EQ(hidden, step.Hidden);
        EXPECT_EQ(Selected(), step.Selected);
        EXPECT_EQ(ModelSaved, step.Saved);
        EXPECT_EQ(EditMenu(), step.Menu);
    }
    EXPECT_EQ(Model->Meshes[0].Name, "body    ");
    EXPECT_TRUE(Dialogs.Calls.empty()) << "nothing asked";

    // A save is the new clean point: undoing past it leaves a model that is
    // not what the file holds, and the prompt asks.
    ASSERT_TRUE(Form->RenameMesh(0, "lid"));
    Form->Save1->trigger();
    EXPECT_TRUE(ModelSaved);
    Undo();
    EXPECT_FALSE(ModelSaved);
    EXPECT_EQ(Model->Meshes[0].Name, "body    ");
    Redo();
    EXPECT_TRUE(ModelSaved);
    Undo();
    Dialogs.Answers.push_back(TAnswer::Cancel);
    Form->New1->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"ask New"}));
    EXPECT_TRUE(Model->Loaded);
}

TEST_F(EditorWindowUndo, ANewModelReloadAndNewEmptyTheStack) {
    struct TCase {
        const char* Name;
        std::function<void()> Replace;
    };
    const TCase cases[] = {
        {"import", [&] { ImportThroughMenu("car.oxm", ThreeMeshes); }},
        {"reload", [&] { Form->Reload1->trigger(); }},
        {"new", [&] { Form->New1->trigger(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!ModelSaved) Dialogs.Answers.push_back(TAnswer::No);
        ImportThroughMenu("car.oxm", ThreeMeshes);
        ASSERT_TRUE(Form->RenameMesh(0, "lid"));
        ASSERT_TRUE(Form->Undo1->isEnabled());
        Dialogs.Answers.push_back(TAnswer::No); // the unsaved-work prompt
        c.Replace();
        EXPECT_FALSE(Form->Undo1->isEnabled());
        EXPECT_FALSE(Form->Redo1->isEnabled());
        EXPECT_EQ(Form->UndoStack1->count(), 0);
        // What was read is unsaved, as after an import.
        EXPECT_FALSE(ModelSaved);
    }
    // A model that was never saved stays unsaved when its steps are undone.
    Dialogs.Answers.push_back(TAnswer::No);
    ImportThroughMenu("car.oxm", ThreeMeshes);
    ASSERT_TRUE(Form->RenameMesh(0, "lid"));
    Form->Undo1->trigger();
    EXPECT_EQ(Model->Meshes[0].Name, "body    ");
    EXPECT_FALSE(ModelSaved);
}

// The way an edit of the meshes joins the stack: the meshes replaced, and
// given back by Undo, drawn each time.
TEST_F(EditorWindowUndo, AModelEditReplacesTheMeshesAndUndoGivesThemBack) {
    ImportThroughMenu("car.oxm", ThreeMeshes);
    SaveAsThroughMenu("car.pmf");
    Form->RenderScene(); // the meshes have their drawing buffers
    std::vector<TMesh> edited;
    edited.push_back(KeptMesh(Model->Meshes[0]));
    edited.push_back(KeptMesh(Model->Meshes[2]));
    edited[1].Name = "spare   ";
    Form->ApplyModelEdit("Drop a Wheel", edited);
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Lines(Form->Memo1), (QStringList{"body    ", "spare   "}));
    EXPECT_EQ(Panel(1), "PolyCount: 4");
    EXPECT_FALSE(ModelSaved);
    EXPECT_EQ(Form->Undo1->text(), "Undo Drop a Wheel");
    Form->RenderScene();
    EXPECT_FALSE(Form->ViewPicture().isNull());

    Form->Undo1->trigger();
    EXPECT_EQ(Model->MeshCount, 3);
    EXPECT_EQ(Lines(Form->Memo1), ThreeMeshLines());
    EXPECT_EQ(Panel(1), "PolyCount: 6");
    EXPECT_EQ(Model->Meshes[1].VertexCount, 4);
    EXPECT_TRUE(ModelSaved);
    Form->RenderScene();
    Form->Redo1->trigger();
    EXPECT_EQ(Model->MeshCount, 2);
    Form->RenderScene();
    // What Save writes is the edited model.
    Form->Save1->trigger();
    TModel saved;
    ASSERT_FALSE(ReadBinaryModelFile(saved, File("car.pmf"), nullptr));
    EXPECT_EQ(saved.MeshCount, 2);
}

// ---- picking in the view, and the wheel

class EditorWindowPicking : public EditorWindowMeshes {
  protected:
    void SetUp() override {
        EditorWindowMeshes::SetUp();
        WriteText(File("pair.oxm"), TwoSquaresText());
        Dialogs.OpenResults.push_back(QPath("pair.oxm"));
        Form->import1->trigger();
        ASSERT_TRUE(Model->Loaded);
        ASSERT_EQ(Form->View->size(), QSize(632, 344));
    }
    // A press and release at the view's pixel p (as the hand does it: the
    // drag's cursor jumps to the centre, so the release lands there).
    void ClickView(QPoint p, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mousePress(Form->View, Qt::LeftButton, modifiers, p);
        QTest::mouseRelease(Form->View, Qt::LeftButton, modifiers, p);
    }
    // A press at p, then the moves measured from the window's centre, then
    // the release.
    void DragView(QPoint p, std::vector<QPoint> steps) {
        const QRect frame = Form->frameGeometry();
        const QPoint centre(frame.left() + frame.width() / 2, frame.top() + frame.height() / 2);
        QTest::mousePress(Form->View, Qt::LeftButton, {}, p);
        // Each event somewhere new, the release where the last move went
        // (elsewhere, Qt would deliver another move first).
        QPoint at = p;
        for (const QPoint step : steps) {
            for (int twice = 0; twice < 2; ++twice) { // every other move is measured
                Cursor.Position = centre + step;
                at += QPoint(1, twice);
                QTest::mouseMove(Form->View, at);
            }
        }
        QTest::mouseRelease(Form->View, Qt::LeftButton, {}, at);
    }
    const QPoint Left = ViewPixel(-25, 5), Right = ViewPixel(25, -5), Gap = ViewPixel(0, 0);
};

TEST_F(EditorWindowPicking, AClickSelectsTheMeshUnderItCtrlTogglesAndEmptySpaceClears) {
    struct TCase {
        const char* Name;
        QPoint Point;
        Qt::KeyboardModifiers Modifiers;
        std::vector<int32_t> Selected;
    };
    const TCase cases[] = {
        {"left", Left, {}, {0}},
        {"right", Right, {}, {1}},
        {"ctrl adds the left", Left, Qt::ControlModifier, {0, 1}},
        {"ctrl takes the right away", Right, Qt::ControlModifier, {0}},
        {"ctrl on empty space changes nothing", Gap, Qt::ControlModifier, {0}},
        {"empty space clears", Gap, {}, {}},
        {"beside the squares", ViewPixel(-60, 0), {}, {}},
        {"right again", Right, {}, {1}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ClickView(c.Point, c.Modifiers);
        EXPECT_EQ(Selected(), c.Selected);
        EXPECT_EQ(MouseMode, 0);
    }
    // The list shows the selection as its own clicks do, and the camera did
    // not move.
    EXPECT_EQ(Marks(), (std::vector<TMark>{{1, true, false}}));
    EXPECT_EQ(SelectionText().left(17), "Selected: 1 mesh,");
    EXPECT_EQ(CamPos.Z, 100.0f);
    EXPECT_EQ(CamRotY, 0.0f);
}

TEST_F(EditorWindowPicking, ADragTurnsTheViewAndSelectsNothing) {
    Form->MeshListClick(1);
    DragView(Left, {{7, -4}, {3, 5}});
    EXPECT_EQ(CamRotY, 10.0f);
    EXPECT_EQ(CamRotX, 1.0f);
    EXPECT_EQ(Selected(), (std::vector<int32_t>{1})) << "the drag changed the selection";
    // A press that moves under ClickTravel pixels in all is still a click.
    CenterCamera();
    DragView(Left, {{1, 1}});
    EXPECT_EQ(Selected(), (std::vector<int32_t>{0}));
}

TEST_F(EditorWindowPicking, HiddenAndCulledMeshesAreNotPicked) {
    // Seen from behind (turned half round), the squares' faces are the ones
    // Cull Face leaves out, and the left one shows on the right.
    struct TCase {
        const char* Name;
        float RotY;
        bool Cull;
        bool HideLeft;
        QPoint Point;
        int32_t Mesh; // -1: none
    };
    const TCase cases[] = {
        {"front", 0, true, false, Left, 0},
        {"front, left hidden", 0, true, true, Left, -1},
        {"front, right beside a hidden one", 0, true, true, Right, 1},
        {"behind, culled", 180, true, false, Right, -1},
        {"behind, not culled", 180, false, false, Right, 0},
        {"behind, not culled, hidden", 180, false, true, Right, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CamRotY = c.RotY;
        if (Form->view_4->isChecked() != c.Cull) Form->view_4->trigger();
        Form->ShowAllMeshes();
        if (c.HideLeft) {
            Form->MeshListClick(0);
            Form->HideSelectedMeshes();
        }
        Form->ClearMeshSelection();
        EXPECT_EQ(Form->MeshAtViewPoint(c.Point), c.Mesh);
        ClickView(c.Point);
        EXPECT_EQ(Selected(), c.Mesh < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.Mesh});
    }
}

struct TWheelCase {
    const char* Name;
    float StartZ;
    int Delta; // 120 a notch, up (positive) towards the model
    float Z;
};
void PrintTo(const TWheelCase& c, std::ostream* os) {
    *os << c.Name;
}

class EditorWindowWheel : public EditorWindow, public ::testing::WithParamInterface<TWheelCase> {};

TEST_P(EditorWindowWheel, ZoomsByATenthANotchWithinTheLimits) {
    const TWheelCase& c = GetParam();
    CamPos = Vector(3, 4, c.StartZ);
    const QPointF at(100, 100);
    QWheelEvent wheel(at, Form->View->mapToGlobal(at), QPoint(), QPoint(0, c.Delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(Form->View, &wheel);
    EXPECT_FLOAT_EQ(CamPos.Z, c.Z);
    EXPECT_EQ(CamPos.X, 3.0f) << "only the distance changes";
    EXPECT_EQ(CamPos.Y, 4.0f);
    EXPECT_EQ(MouseMode, 0);
}

INSTANTIATE_TEST_SUITE_P(Steps, EditorWindowWheel,
                         ::testing::Values(TWheelCase{"NotchUp", 100, 120, 90},
                                           TWheelCase{"NotchDown", 100, -120, 100 / 0.9f},
                                           TWheelCase{"TwoNotchesUp", 100, 240, 81},
                                           TWheelCase{"HalfANotch", 100, 60, 100 * std::sqrt(0.9f)},
                                           TWheelCase{"StopsAt10", 11, 120, 10},
                                           TWheelCase{"StaysAt10", 10, 600, 10},
                                           TWheelCase{"StopsAt1000", 950, -120, 1000},
                                           TWheelCase{"StaysAt1000", 1000, -120, 1000},
                                           TWheelCase{"Sideways", 100, 0, 100}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- the Problems dock

struct TProblemCase {
    const char* Name;
    std::string Text;
    bool Textured;   // a 4 x 4 texture beside it
    bool Binary;     // saved as a binary model first
    size_t Findings; // how many validate has for it
};

void PrintTo(const TProblemCase& c, std::ostream* os) {
    *os << c.Name;
}

// One triangle, every vertex used, a unit rotation.
const std::string CleanTriangle = "1\n1\nBox\n3\n1\n3\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n1 0\n0 1\n"
                                  "0 1 2\n0 0 0\n0 0 0 1\n";
// Face 1 repeats face 0 turned, face 2 names vertex 1 twice, vertex 3 is used
// by none; two meshes known to the game as "ship_hul".
const std::string FaultyShip =
    "2\n1\nShip_Hull_01\n4\n3\n1\n0 0 0\n1 0 0\n0 1 0\n5 5 5\n0 1 2\n1 2 0\n1 1 2\n0 0\n0 0 0\n"
    "0 0 0\n0 0 0\n0 0 0\n0 0 0 1\nship_hull_02\n3\n1\n1\n0 0 0\n1 0 0\n0 1 0\n0 1 2\n0 0\n"
    "0 0 0\n0 0 0\n0 0 0 1\n";

class EditorWindowProblems : public EditorWindow,
                             public ::testing::WithParamInterface<TProblemCase> {
  protected:
    // Writes the case's model (and texture) and opens it through Import.
    std::string OpenCase(const TProblemCase& c) {
        std::string path = File(std::string(c.Name) + ".oxm");
        WriteText(path, c.Text);
        if (c.Binary) {
            TModel model;
            EXPECT_FALSE(ImportModelFile(model, path, nullptr));
            fs::remove(path);
            path = File(std::string(c.Name) + ".pmf");
            EXPECT_FALSE(SaveModelFile(model, path));
        }
        if (c.Textured) {
            std::string error;
            EXPECT_TRUE(WriteJpegToFile(File(std::string(c.Name) + ".jpg"), TTestImage(4, 4, 3), {},
                                        &error))
                << error;
        }
        Dialogs.OpenResults.push_back(QString::fromStdString(path));
        Form->import1->trigger();
        return path;
    }
    // The dock's rows against validate's findings of the file.
    void ExpectRows(const std::string& path, size_t findings) {
        const FileReport report = ValidateModelFile(path);
        ASSERT_EQ(report.Findings.size(), findings);
        ASSERT_EQ(Form->ProblemsList->topLevelItemCount(), int(findings));
        for (size_t i = 0; i < findings; ++i) {
            const Finding& f = report.Findings[i];
            const QTreeWidgetItem* row = Form->ProblemsList->topLevelItem(int(i));
            SCOPED_TRACE(f.Code + ": " + f.Message);
            EXPECT_EQ(row->text(0), f.Level == FindingLevel::Error ? "error" : "warning");
            EXPECT_EQ(row->data(0, Qt::UserRole).toInt(), f.Mesh);
            EXPECT_EQ(row->text(1).section(' ', 0, 0), f.Mesh >= 0 ? QString::number(f.Mesh) : "");
            EXPECT_EQ(row->text(2), f.Line > 0      ? QString::number(f.Line)
                                    : f.Offset >= 0 ? QString("byte %1").arg(f.Offset)
                                                    : QString());
            EXPECT_EQ(row->text(4).toStdString(), f.Message);
        }
    }
};

TEST_P(EditorWindowProblems, TheDockListsWhatValidateFinds) {
    const TProblemCase& c = GetParam();
    // Hidden, the dock is not filled; shown, it is.
    const std::string path = OpenCase(c);
    EXPECT_EQ(Form->ProblemsList->topLevelItemCount(), 0);
    Form->Problems1->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Form->ProblemsDock->isVisible(); }));
    ExpectRows(path, c.Findings);
    // The file is named once, above the list; without findings the list
    // gives way to the words.
    const QString file = QString::fromStdString(fs::path(path).filename().string());
    const QLabel* summary = Form->ProblemsDock->findChild<QLabel*>("ProblemsSummary");
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->text().startsWith(file + ": ")) << summary->text().toStdString();
    if (c.Findings == 0) {
        EXPECT_EQ(summary->text(), file + ": No problems found");
        EXPECT_TRUE(Form->ProblemsList->isHidden());
    } else {
        EXPECT_FALSE(Form->ProblemsList->isHidden());
    }
    for (int i = 0; i < Form->ProblemsList->topLevelItemCount(); ++i)
        EXPECT_FALSE(Form->ProblemsList->topLevelItem(i)->text(4).contains(file))
            << "the file again on a line";
    // The view keeps most of the window.
    ASSERT_TRUE(QTest::qWaitFor([this] { return Form->ViewContainer->height() < 344; }));
    EXPECT_GE(Form->ViewContainer->height(), 200) << "of 344";
    // Open, it follows every import: the next model's findings replace these.
    ModelSaved = true;
    Dialogs.Calls.clear();
    WriteText(File("clean.oxm"), CleanTriangle);
    std::string error;
    ASSERT_TRUE(WriteJpegToFile(File("clean.jpg"), TTestImage(4, 4, 3), {}, &error)) << error;
    Dialogs.OpenResults.push_back(QPath("clean.oxm"));
    Form->import1->trigger();
    EXPECT_EQ(Form->ProblemsList->topLevelItemCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Models, EditorWindowProblems,
    ::testing::Values(TProblemCase{"clean", CleanTriangle, true, false, 0},
                      TProblemCase{"no_texture", CleanTriangle, false, false, 1},
                      TProblemCase{"faulty_ship", FaultyShip, true, false, 4},
                      TProblemCase{"faulty_binary", FaultyShip, true, true, 4},
                      TProblemCase{"non_finite",
                                   "1\n1\nBad\n3\n1\n3\n0 0 0\n1 1e39 0\n0 1 0\n0 1 2\n0 0\n1 0\n"
                                   "0 1\n0 1 2\n0 0 0\n0 0 0 1\n",
                                   true, false, 1},
                      TProblemCase{"not_a_number", "1\n1\nBox\nthree\n", true, false, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(EditorWindow, AFindingSelectsItsMeshAndARenameUpdatesTheDock) {
    WriteText(File("ship.oxm"), FaultyShip);
    std::string error;
    ASSERT_TRUE(WriteJpegToFile(File("ship.jpg"), TTestImage(4, 4, 3), {}, &error)) << error;
    Dialogs.OpenResults.push_back(QPath("ship.oxm"));
    Form->import1->trigger();
    Form->Problems1->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Form->ProblemsDock->isVisible(); }));
    QTreeWidget* list = Form->ProblemsList;
    ASSERT_EQ(list->topLevelItemCount(), 4);
    // The dock takes its height from the view; the view's picture is centred
    // in what is left, as without it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return Form->ViewContainer->height() < 344; }));
    const TSceneArea area = Form->SceneArea();
    EXPECT_EQ(area.SurfaceBottom, 90);
    EXPECT_EQ(area.ClientHeight - area.SurfaceBottom, Form->View->height());
    EXPECT_EQ(area.ClientWidth, Form->View->width());
    // The collision is the last warning, on mesh 1, at its name line.
    const QTreeWidgetItem* collision = list->topLevelItem(3);
    EXPECT_EQ(collision->text(1), "1 ship_hul");
    EXPECT_EQ(collision->text(2), "20");
    EXPECT_EQ(list->topLevelItem(0)->text(3), "vertex 3");

    // A double click on a finding selects its mesh.
    ASSERT_TRUE(QTest::qWaitFor([list] {
        return list->viewport()->isVisible() &&
               !list->visualItemRect(list->topLevelItem(3)).isEmpty();
    }));
    DoubleClick(list->viewport(), list->visualItemRect(list->topLevelItem(3)).center());
    EXPECT_EQ(Form->SelectedMeshes(), (std::vector<int32_t>{1}));
    DoubleClick(list->viewport(), list->visualItemRect(list->topLevelItem(0)).center());
    EXPECT_EQ(Form->SelectedMeshes(), (std::vector<int32_t>{0}));

    // Renamed apart, the two meshes no longer collide.
    ASSERT_TRUE(Form->RenameMesh(1, "deck"));
    ASSERT_EQ(list->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list->topLevelItem(i)->text(1), "0 Ship_Hul");
    // A rename into a collision is refused; a reload reads the file's names.
    Dialogs.Calls.clear();
    EXPECT_FALSE(Form->RenameMesh(1, "Ship_Hull_03"));
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"error Rename Error"}));
    EXPECT_EQ(list->topLevelItemCount(), 3);
    Dialogs.Answers.push_back(TAnswer::No);
    Form->Reload1->trigger();
    EXPECT_EQ(list->topLevelItemCount(), 4);
}

// ---- the picture of the view

TEST_F(EditorWindow, SavePictureWritesTheFrameTheViewShows) {
    ImportThroughMenu("car.oxm", CarMeshes);
    Form->MeshListClick(0); // the highlight is part of the frame
    Dialogs.SaveResults.push_back(QPath("shot.png"));
    Form->SavePicture1->trigger();
    ASSERT_EQ(Dialogs.Trace(), (std::vector<std::string>{"open", "save"}));
    EXPECT_EQ(Dialogs.Calls.back().Text, QPath("car.png")) << "the model's name is proposed";
    EXPECT_EQ(Dialogs.Calls.back().Caption, "PNG image (*.png);;JPEG image (*.jpg *.jpeg)");
    EXPECT_EQ(FileBytes(File("shot.png")).substr(0, 4), "\x89PNG");
    QImage saved(QPath("shot.png"));
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), QSize(632, 344));
    saved = saved.convertToFormat(QImage::Format_RGB888);
    const QColor highlight(SelectionColour[0], SelectionColour[1], SelectionColour[2]);
    EXPECT_GT(PixelsNear(saved, highlight, 0), 20);

    // What the screen shows of the view is the same picture.
    QImage shown;
    int differing = -1;
    const bool same = QTest::qWaitFor(
        [&] {
            shown = ScreenFrame(*Form);
            differing = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (shown.pixelColor(x, y) != saved.pixelColor(x, y)) ++differing;
            return shown.size() == saved.size() && differing == 0;
        },
        10000);
    EXPECT_TRUE(same) << differing << " pixels differ";
    EXPECT_EQ(Form->PictureDialog1.FileName, QPath("shot.png"));

    // Never over the model's texture; a failed write leaves nothing.
    WriteText(File("car.jpg"), "not a texture");
    Dialogs.Calls.clear();
    Dialogs.SaveResults.push_back(QPath("car.jpg"));
    Form->SavePicture1->trigger();
    ASSERT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save", "error Error"}));
    EXPECT_EQ(Dialogs.Calls.back().Text, "Can't save the picture");
    EXPECT_EQ(FileBytes(File("car.jpg")), "not a texture");
    Dialogs.Calls.clear();
    Dialogs.SaveResults.push_back(QPath("missing/shot.png"));
    Form->SavePicture1->trigger();
    ASSERT_EQ(Dialogs.Trace(), (std::vector<std::string>{"save", "error Error"}));
    EXPECT_TRUE(Dialogs.Calls.back().Detail.contains(QPath("missing")))
        << Dialogs.Calls.back().Detail.toStdString();
    EXPECT_FALSE(fs::exists(File("missing")));

    // The format the name says; other names are refused; a file there is
    // replaced only on Yes.
    Dialogs.Calls.clear();
    Dialogs.SaveResults = {QPath("view.jpg"), QPath("view.bmp"), QPath("shot.png"),
                           QPath("shot.png")};
    Dialogs.Answers = {TAnswer::No, TAnswer::Yes};
    WriteText(File("shot.png"), "kept");
    for (int i = 0; i < 3; ++i)
        Form->SavePicture1->trigger();
    EXPECT_EQ(FileBytes(File("shot.png")), "kept") << "kept on No";
    Form->SavePicture1->trigger();
    EXPECT_EQ(Dialogs.Trace(),
              (std::vector<std::string>{"save", "save", "error Error", "save", "ask Save Picture",
                                        "save", "ask Save Picture"}));
    EXPECT_EQ(FileBytes(File("view.jpg")).substr(0, 3), "\xFF\xD8\xFF");
    EXPECT_EQ(QImage(QPath("view.jpg")).size(), QSize(632, 344));
    EXPECT_TRUE(Dialogs.Calls[2].Detail.contains(".png, .jpg or .jpeg"));
    EXPECT_FALSE(fs::exists(File("view.bmp")));
    EXPECT_EQ(FileBytes(File("shot.png")).substr(0, 4), "\x89PNG") << "replaced on Yes";
}

// ---- the models opened last

TEST_F(EditorWindow, RecentModelsSurviveARestartAndFilesGoneLeaveTheList) {
    // An empty list says so.
    emit Form->OpenRecent1->aboutToShow();
    ASSERT_EQ(Form->OpenRecent1->actions().size(), 1);
    EXPECT_FALSE(Form->OpenRecent1->actions()[0]->isEnabled());

    QStringList expected;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "m" + std::to_string(i) + ".oxm";
        ModelSaved = true;
        ImportThroughMenu(name, CrateMeshes);
        expected.prepend(QPath(name));
    }
    // Opened again, a model moves to the top; by a drop too.
    ModelSaved = true;
    Form->OpenModelFromOutside(QPath("m4.oxm"), true);
    expected.removeAll(QPath("m4.oxm"));
    expected.prepend(QPath("m4.oxm"));
    expected = expected.mid(0, 8);
    EXPECT_EQ(Form->RecentModels(), expected);

    // A new window remembers them.
    ModelSaved = true;
    Dialogs.Calls.clear();
    Form.reset();
    OpenForm();
    EXPECT_EQ(Form->RecentModels(), expected);
    emit Form->OpenRecent1->aboutToShow();
    const QList<QAction*> items = Form->OpenRecent1->actions();
    ASSERT_EQ(items.size(), 8);
    EXPECT_EQ(items[0]->text(), "&1 " + QPath("m4.oxm"));
    EXPECT_EQ(items[7]->text(), "&8 " + expected[7]);

    // A file gone is taken out, of the settings too.
    fs::remove(File("m9.oxm"));
    expected.removeAll(QPath("m9.oxm"));
    emit Form->OpenRecent1->aboutToShow();
    EXPECT_EQ(Form->OpenRecent1->actions().size(), 7);
    EXPECT_EQ(QSettings(Settings(), QSettings::IniFormat).value("RecentModels").toStringList(),
              expected);

    // An item opens its model as Import does: after the question.
    WriteText(File("m5.oxm"), ModelText(CarMeshes));
    Dialogs.Calls.clear();
    ModelSaved = false;
    QAction* m5 = nullptr;
    for (QAction* item : Form->OpenRecent1->actions())
        if (item->text().endsWith(QPath("m5.oxm"))) m5 = item;
    ASSERT_NE(m5, nullptr);
    Dialogs.Answers.push_back(TAnswer::Cancel);
    m5->trigger();
    EXPECT_FALSE(Model->Loaded);
    Dialogs.Answers.push_back(TAnswer::No);
    m5->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"ask Import", "ask Import"}));
    ASSERT_TRUE(Model->Loaded);
    EXPECT_EQ(Model->MeshCount, 2);
    EXPECT_EQ(Form->ModelFile(), QPath("m5.oxm"));
    EXPECT_EQ(Form->RecentModels().first(), QPath("m5.oxm"));
}

namespace {

// Bytes the program holds on the heap now.
size_t HeapBytesInUse() {
#if defined(OSTREL_HEAP_FROM_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd; // the heap's chunks and the blocks mapped on their own
#endif
}

} // namespace

// Opening the window, importing a textured model, drawing, saving and closing
// gives back what it took. This is the leak check of the window's own code:
// the window processes run without the exit-time leak checker (see
// tests/CMakeLists.txt). After a few rounds that fill Qt's and Mesa's caches,
// each round keeps about 2.2 KB by the sanitizer's count, 5.5 KB by malloc's
// (the same with a bare open and close: the toolkit's and the driver's own
// bookkeeping, still reachable); a model left behind keeps about 120 KB, a
// window far more.
TEST(EditorWindowLifetime, OpenImportDrawSaveAndCloseKeepNothing) {
    TScratchDir dir(::testing::TempDir(), "window-lifetime");
    ASSERT_FALSE(dir.Path().empty());
    WriteText(dir.File("crate.oxm"), ModelText({{"crate", 2000}, {"lid", 500}}, 3));
    TTestImage image(64, 32, 3);
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x)
            image.Set(x, y, uint8_t(x * 4), uint8_t(y * 8), 90);
    std::string error;
    ASSERT_TRUE(WriteJpegToFile(dir.File("crate.jpg"), image, {}, &error)) << error;
    const QString model = QString::fromStdString(dir.File("crate.oxm"));
    const QString saved = QString::fromStdString(dir.File("crate.pmf"));

    const auto round = [&] {
        ScriptedDialogs dialogs;
        FakeCursor cursor;
        {
            TForm1 form(dialogs, cursor);
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            ASSERT_TRUE(form.HasGL());
            form.ImportChosenFile(model);
            ASSERT_TRUE(Model->Loaded);
            ASSERT_NE(Model->Texture, 0u);
            form.RenderScene();
            dialogs.SaveResults.push_back(saved);
            form.SaveAs1->trigger();
            form.RenderScene();
            form.New1->trigger(); // saved: no question
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialogs.Answers.empty() && dialogs.SaveResults.empty());
    };

    constexpr int WarmUpRounds = 3;
    constexpr int CountedRounds = 12;
    for (int i = 0; i < WarmUpRounds; ++i) {
        round();
        if (HasFatalFailure()) return;
    }
    const size_t before = HeapBytesInUse();
    for (int i = 0; i < CountedRounds; ++i) {
        round();
        if (HasFatalFailure()) return;
    }
    const size_t after = HeapBytesInUse();
    const long long grown = static_cast<long long>(after) - static_cast<long long>(before);
    std::printf("heap in use: %zu bytes before, %zu after %d rounds\n", before, after,
                CountedRounds);
    EXPECT_LT(grown, 16384LL * CountedRounds)
        << grown << " bytes kept by " << CountedRounds << " rounds";
}

// ---- scenes of other 3D formats, read by the tool in a child process

TEST_F(EditorWindow, ASceneImportWithoutItsToolSaysSoAndKeepsTheModel) {
    ImportThroughMenu("car.oxm", CarMeshes);
    std::ofstream(File("tree.obj")) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    Form->SceneTool = QPath("no-such-tool");
    Dialogs.Calls.clear();
    Dialogs.Answers.push_back(TAnswer::No);
    Dialogs.OpenResults.push_back(QPath("tree.obj"));
    Form->import1->trigger();
    ASSERT_EQ(Dialogs.Trace(),
              (std::vector<std::string>{"ask Import", "open", "error Import Error"}));
    EXPECT_EQ(Dialogs.Calls.back().Text, "Can't import this model");
    EXPECT_TRUE(Dialogs.Calls.back().Detail.startsWith("the importer (" + QPath("no-such-tool") +
                                                       ") could not be started: "))
        << Dialogs.Calls.back().Detail.toStdString();
    EXPECT_EQ(Form->ModelFile(), QPath("car.oxm"));
    EXPECT_EQ(Lines(Form->Memo1), CarMeshList);
}

// A quad of two triangles in an OBJ file with its material and JPEG texture.
void WriteTexturedObj(const std::string& dir, const std::string& name) {
    WriteText(dir + "/" + name + ".obj", "mtllib " + name +
                                             ".mtl\n"
                                             "o panel\n"
                                             "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\n"
                                             "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                             "usemtl paint\n"
                                             "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n");
    WriteText(dir + "/" + name + ".mtl", "newmtl paint\nmap_Kd " + name + "_paint.jpg\n");
    TTestImage image(8, 8, 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.Set(x, y, uint8_t(x * 30), uint8_t(y * 30), 90);
    std::string error;
    ASSERT_TRUE(WriteJpegToFile(dir + "/" + name + "_paint.jpg", image, {}, &error)) << error;
}

TEST_F(EditorWindow, ImportsAScenesMeshesAndTextureAndSavesTheTextureBesideTheModel) {
    WriteTexturedObj(Dir.Path(), "sign");
    Dialogs.OpenResults.push_back(QPath("sign.obj"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded) << Dialogs.Trace().size() << " dialogs";
    EXPECT_TRUE(Dialogs.Calls.size() == 1 && Dialogs.Calls[0].Kind == TCallKind::Open);
    EXPECT_EQ(Model->MeshCount, 1);
    EXPECT_EQ(Model->PolyCount(), 2);
    EXPECT_NE(Model->Texture, 0u);
    EXPECT_EQ(Form->TexturePanel->text(), "");
    EXPECT_EQ(Form->ModelFile(), QPath("sign.obj"));
    EXPECT_EQ(Panel(1), "PolyCount: 2");
    EXPECT_FALSE(ModelSaved);

    // The first Save proposes the scene's name as a binary model; the
    // texture goes beside it under the name the readers look for, so the
    // saved model opens textured on its own.
    Dialogs.SaveResults.push_back(QPath("sign.pmf"));
    Form->Save1->trigger();
    EXPECT_EQ(Dialogs.Last(TCallKind::Save)->Text, QPath("sign.pmf"));
    ASSERT_TRUE(fs::exists(File("sign.pmf")));
    ASSERT_TRUE(fs::exists(File("sign.jpg")));
    EXPECT_EQ(FileBytes(File("sign.jpg")), FileBytes(File("sign_paint.jpg")))
        << "a JPEG texture is copied unchanged";
    // Another file at the texture's name, which the dialog of models does
    // not show, is replaced only when the user says so.
    WriteFlatTexture(File("board.jpg"), 10, 200, 10);
    const std::string board = FileBytes(File("board.jpg"));
    Dialogs.Answers.push_back(TAnswer::No);
    Dialogs.SaveResults.push_back(QPath("board.pmf"));
    Form->SaveAs1->trigger();
    EXPECT_EQ(Dialogs.Trace().back(), "ask Save");
    EXPECT_TRUE(fs::exists(File("board.pmf")));
    EXPECT_EQ(FileBytes(File("board.jpg")), board);
    Dialogs.OpenResults.push_back(QPath("sign.pmf"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    EXPECT_NE(Model->Texture, 0u);
    EXPECT_EQ(Model->PolyCount(), 2);

    // Reload converts the scene again. (The binary model read as it is was
    // saved work: no prompt.)
    Dialogs.OpenResults.push_back(QPath("sign.obj"));
    Form->import1->trigger();
    WriteText(File("sign.obj"), "o panel\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EXPECT_TRUE(Form->ReloadModel(false));
    EXPECT_EQ(Model->PolyCount(), 1);
    EXPECT_EQ(Form->ModelFile(), QPath("sign.obj"));
    EXPECT_EQ(Dialogs.Last(TCallKind::Error), nullptr);
}

// A scene for a child that cannot finish: a plain OBJ, the child stopped
// (SIGSTOP) as soon as it runs, so it waits for ever as a hung import would.
// (A material library that is a named pipe no longer hangs it: the import
// refuses files that are not regular.) Empty, or why it could not be written.
std::string MakeHangingScene(const std::string& dir, const std::string& name) {
    std::ofstream scene(dir + "/" + name + ".obj");
    scene << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    return scene.good() ? std::string() : std::strerror(errno);
}

std::string RealPathOf(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    const std::string out = real ? real : "";
    std::free(real);
    return out;
}

void StopChild(int64_t pid) {
    ::kill(pid_t(pid), SIGSTOP);
}

TEST_F(EditorWindow, ASceneWhoseImportFailsLeavesTheUnsavedModelAsItWas) {
    struct Case {
        const char* Name;
        std::function<void(TForm1&)> Arrange;
        const char* Detail; // a regular expression the error's detail matches
    };
    const std::vector<Case> cases = {
        {"time limit",
         [](TForm1& form) {
             form.SceneLimits.TimeoutMs = 1500;
             form.SceneImportStarted = StopChild;
         },
         "^the importer took longer than 1.5 s and was stopped$"},
        {"killed",
         [](TForm1& form) {
             form.SceneImportStarted = [](int64_t pid) { ::kill(pid_t(pid), SIGKILL); };
         },
         "^the importer ended with signal 9 \\(Killed\\)$"},
    };
    ASSERT_EQ(MakeHangingScene(Dir.Path(), "hang"), "");
    ImportThroughMenu("car.oxm", CarMeshes);
    ASSERT_TRUE(Form->RenameMesh(0, "chassis"));
    ASSERT_FALSE(ModelSaved);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Form->SceneLimits = TSceneLimits{};
        Form->SceneImportStarted = nullptr;
        Form->SceneTool = OSTREL_EXE;
        c.Arrange(*Form);
        Dialogs.Calls.clear();
        Dialogs.Answers.push_back(TAnswer::No); // the unsaved-work prompt
        Dialogs.OpenResults.push_back(QPath("hang.obj"));
        Form->import1->trigger();
        ASSERT_EQ(Dialogs.Trace(),
                  (std::vector<std::string>{"ask Import", "open", "error Import Error"}));
        const TDialogCall& error = Dialogs.Calls.back();
        EXPECT_EQ(error.Text, "Can't import this model");
        EXPECT_TRUE(QRegularExpression(c.Detail).match(error.Detail).hasMatch())
            << error.Detail.toStdString();
        // The model, its file and its unsaved rename are all still there.
        EXPECT_TRUE(Model->Loaded);
        EXPECT_EQ(Model->Meshes[0].Name, "chassis ");
        EXPECT_EQ(Form->ModelFile(), QPath("car.oxm"));
        EXPECT_FALSE(ModelSaved);
        EXPECT_EQ(Lines(Form->Memo1), (QStringList{"chassis ", "wheel_fr"}));
    }
    EXPECT_TRUE(FilesIn(Dir.Path(), ".pmf").empty());
}

TEST_F(EditorWindow, ASceneImportCanBeCancelledWhileTheWindowGoesOnDrawing) {
    ASSERT_EQ(MakeHangingScene(Dir.Path(), "hang"), "");
    ImportThroughMenu("car.oxm", CarMeshes);
    Form->SceneTool = OSTREL_EXE;
    // The progress dialog shows once the child has run for a moment; its
    // Cancel ends the child. Meanwhile the window's own timers and frames
    // go on.
    int32_t framesDrawn = -1;
    int64_t child = 0;
    Form->SceneImportStarted = [&](int64_t pid) {
        child = pid;
        StopChild(pid);
        // From here FPS stays 0 until a frame is presented.
        ResetFrameCounting();
        QTimer::singleShot(1500, Form.get(), [&] {
            framesDrawn = FPS;
            auto* progress = Form->findChild<QProgressDialog*>("SceneImportProgress");
            ASSERT_NE(progress, nullptr);
            EXPECT_TRUE(progress->isVisible());
            auto* cancel = progress->findChild<QPushButton*>();
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(cancel->text(), "Cancel");
            cancel->click();
        });
    };
    Dialogs.Calls.clear();
    Dialogs.Answers.push_back(TAnswer::No); // the unsaved-work prompt
    Dialogs.OpenResults.push_back(QPath("hang.obj"));
    Form->import1->trigger();
    EXPECT_EQ(Dialogs.Trace(), (std::vector<std::string>{"ask Import", "open"}))
        << "no error for a Cancel";
    EXPECT_GT(framesDrawn, 0);
    ASSERT_GT(child, 0);
    EXPECT_NE(::kill(pid_t(child), 0), 0) << "the child is gone";
    EXPECT_EQ(Form->ModelFile(), QPath("car.oxm"));
    EXPECT_EQ(Model->MeshCount, 2);
}

TEST_F(EditorWindow, ASceneNamingFilesOutsideItsFolderReadsThemOnlyWhenTheUserSaysSo) {
    // A downloaded scene whose buffer is a file beside its folder.
    ASSERT_EQ(::mkdir(File("dl").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(File("shared").c_str(), 0700), 0);
    const float positions[9] = {0, 0, 0, 4, 0, 0, 0, 4, 0};
    WriteText(File("shared/tri.bin"), std::string(reinterpret_cast<const char*>(positions), 36));
    WriteText(File("dl/tri.gltf"), GltfTriangleFrom("../shared/tri.bin"));
    Form->SceneTool = OSTREL_EXE;
    const std::string question = "ask Files Outside the Scene";
    struct Case {
        TAnswer Answer;
        std::vector<std::string> Trace;
    } cases[] = {
        {TAnswer::Cancel, {"open", question}},
        // Without its buffer the scene is no scene.
        {TAnswer::No, {"open", question, "error Import Error"}},
        {TAnswer::Yes, {"open", question}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Answer));
        Dialogs.Calls.clear();
        Dialogs.OpenResults.push_back(QPath("dl/tri.gltf"));
        Dialogs.Answers.push_back(c.Answer);
        Form->import1->trigger();
        ASSERT_EQ(Dialogs.Trace(), c.Trace);
        const TDialogCall& asked = Dialogs.Calls[1];
        EXPECT_TRUE(asked.Text.contains(QString::fromStdString(RealPathOf(File("shared")))))
            << asked.Text.toStdString();
        EXPECT_EQ(asked.Preferred, TAnswer::No) << "a stray Return reads nothing more";
        EXPECT_EQ(Model->Loaded, c.Answer == TAnswer::Yes);
    }
    ASSERT_EQ(Model->MeshCount, 1);
    EXPECT_FLOAT_EQ(Model->Meshes[0].Vertices[1].X + Model->Meshes[0].Vertices[2].X, 4);
    // A reload reads what the user allowed without asking again.
    Dialogs.Calls.clear();
    EXPECT_TRUE(Form->ReloadModel(false));
    EXPECT_TRUE(Dialogs.Calls.empty());
    EXPECT_EQ(Model->MeshCount, 1);
}

// The question put by the real message box: Return answers No (the scene is imported
// without the outside files: here, no scene at all without its buffer), Escape cancels.
TEST_F(EditorWindow, TheQuestionOfFilesOutsideTheSceneTakesAReturnForNo) {
    ASSERT_EQ(::mkdir(File("dl").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(File("shared").c_str(), 0700), 0);
    const float positions[9] = {0, 0, 0, 4, 0, 0, 0, 4, 0};
    WriteText(File("shared/tri.bin"), std::string(reinterpret_cast<const char*>(positions), 36));
    WriteText(File("dl/tri.gltf"), GltfTriangleFrom("../shared/tri.bin"));
    Form->SceneTool = OSTREL_EXE;
    QtUserDialogs real;
    Dialogs.AskThrough = &real;
    const std::string question = "ask Files Outside the Scene";
    struct Case {
        Qt::Key Key;
        std::vector<std::string> Trace;
    } cases[] = {
        {Qt::Key_Return, {"open", question, "error Import Error"}},
        {Qt::Key_Enter, {"open", question, "error Import Error"}},
        {Qt::Key_Escape, {"open", question}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Key);
        QString defaultButton;
        bool pressed = false;
        auto* poll = new QTimer;
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            if (box->defaultButton() != nullptr) defaultButton = box->defaultButton()->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            QTest::keyClick(box, c.Key);
            pressed = true;
        });
        poll->start(20);
        Dialogs.Calls.clear();
        Dialogs.OpenResults.push_back(QPath("dl/tri.gltf"));
        Form->import1->trigger();
        EXPECT_TRUE(pressed);
        EXPECT_EQ(defaultButton.remove('&'), "No");
        EXPECT_EQ(Dialogs.Trace(), c.Trace);
        EXPECT_FALSE(Model->Loaded) << "the outside buffer was read";
    }
    Dialogs.AskThrough = nullptr;
}

// Every format of the scene library is a scene to the editor as it is to the tool: an
// .off (once read as a text model, "line 1: 'OFF' is not a number") and an .x, a format
// the Import filter does not list, are converted by the tool.
TEST_F(EditorWindow, FilesOfTheSceneLibrarysFormatsAreConvertedNotReadAsTextModels) {
    WriteText(File("tri.off"), "OFF\n3 1 0\n0 0 0\n10 0 0\n0 10 0\n3 0 1 2\n");
    WriteText(File("tri.x"), "xof 0303txt 0032\nMesh tri {\n 3;\n 0.0;0.0;0.0;,\n 10.0;0.0;0.0;,\n"
                             " 0.0;10.0;0.0;;\n 1;\n 3;0,1,2;;\n}\n");
    for (const char* name : {"tri.off", "tri.x"}) {
        SCOPED_TRACE(name);
        ModelSaved = true;
        Dialogs.OpenResults.push_back(QPath(name));
        Form->import1->trigger();
        ASSERT_TRUE(Model->Loaded) << (Dialogs.Last(TCallKind::Error)
                                           ? Dialogs.Last(TCallKind::Error)->Detail.toStdString()
                                           : std::string());
        EXPECT_EQ(Model->PolyCount(), 1);
        EXPECT_EQ(Form->ModelFile(), QPath(name));
        EXPECT_EQ(Dialogs.PlacementCalls.back().Scene, name) << "asked as a scene";
    }
    EXPECT_EQ(Dialogs.Last(TCallKind::Error), nullptr);
}

// The scene import asks for the scene's units, axes and place before the tool converts it,
// shows the scene's size once known, passes the choice to the tool and offers it again
// next time, also in the next run; the status bar says when a model is too small for the
// view, and names the option that helps.
TEST_F(EditorWindow, ASceneIsImportedWithTheUnitsAxesAndPlaceChosenAndRememberedBetweenRuns) {
    // A box in metres, Z up: 0.5 wide, 0.25 deep, 1 high.
    std::ofstream box(File("crate.obj"));
    box << "o Crate\n";
    for (int i = 0; i < 8; ++i)
        box << "v " << 0.5 * (i & 1) << " " << 0.25 * ((i >> 1) & 1) << " " << ((i >> 2) & 1)
            << "\n";
    box << "f 1 3 4 2\nf 5 6 8 7\nf 1 2 6 5\nf 3 7 8 4\nf 1 5 7 3\nf 2 4 8 6\n";
    box.close();
    Dialogs.OpenResults.push_back(QPath("crate.obj"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    ASSERT_EQ(Dialogs.PlacementCalls.size(), 1u);
    EXPECT_EQ(Dialogs.PlacementCalls[0].Scene, "crate.obj");
    EXPECT_EQ(Dialogs.PlacementCalls[0].SourceSize, "") << "not known before its first import";
    EXPECT_TRUE(Dialogs.PlacementCalls[0].Offered.IsNone());
    EXPECT_TRUE(Form->ViewNoticePanel->text().contains("too small"))
        << Form->ViewNoticePanel->text().toStdString();
    EXPECT_TRUE(Form->ViewNoticePanel->text().contains("--fit"));

    ModelPlacement chosen;
    chosen.Up = UpAxis::Z;
    chosen.FitSize = 50;
    chosen.Center = CenterRule::Bottom;
    Dialogs.PlacementResults.push_back(chosen);
    Dialogs.Answers.push_back(TAnswer::No); // the unsaved import is not saved
    Dialogs.OpenResults.push_back(QPath("crate.obj"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    ASSERT_EQ(Dialogs.PlacementCalls.size(), 2u);
    EXPECT_EQ(Dialogs.PlacementCalls[1].SourceSize, "0.5 x 0.25 x 1");
    TVec3 low{}, high{};
    ASSERT_TRUE(Frame0Box(*Model, low, high));
    // Turned, 50 units a metre, on the ground.
    EXPECT_NEAR(high.X - low.X, 25, 1e-3);
    EXPECT_NEAR(high.Y - low.Y, 50, 1e-3);
    EXPECT_NEAR(high.Z - low.Z, 12.5, 1e-3);
    EXPECT_NEAR(low.Y, 0, 1e-3);
    EXPECT_EQ(Form->ViewNoticePanel->text(), "");
    // Reload converts it the same way.
    Dialogs.Answers.push_back(TAnswer::No);
    Form->Reload1->trigger();
    ASSERT_TRUE(Frame0Box(*Model, low, high));
    EXPECT_NEAR(high.Y - low.Y, 50, 1e-3);
    EXPECT_EQ(Dialogs.PlacementCalls.size(), 2u) << "a reload does not ask again";

    // The next run offers the last choice; Cancel imports nothing and says nothing.
    ModelSaved = true;
    Form.reset();
    Dialogs.Calls.clear(); // the first window's
    ASSERT_NO_FATAL_FAILURE(OpenForm());
    Dialogs.PlacementResults.push_back(std::nullopt);
    Dialogs.OpenResults.push_back(QPath("crate.obj"));
    Form->import1->trigger();
    ASSERT_EQ(Dialogs.PlacementCalls.size(), 3u);
    const ModelPlacement offered = Dialogs.PlacementCalls[2].Offered;
    EXPECT_EQ(offered.Up, UpAxis::Z);
    EXPECT_EQ(offered.FitSize, 50);
    EXPECT_EQ(offered.Center, CenterRule::Bottom);
    EXPECT_FALSE(Model->Loaded);
    EXPECT_EQ(Dialogs.Trace(), std::vector<std::string>{"open"}) << "only the open dialog";
}

TEST_F(EditorWindow, TheScenesImportWarningsAreListedInTheProblemsDock) {
    // A line element is dropped, and the long name is cut: the tool warns
    // of both, and the dock lists them after the model's own findings.
    WriteText(File("rig.obj"), "o a_very_long_object_name\n"
                               "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nl 1 2\n");
    Dialogs.OpenResults.push_back(QPath("rig.obj"));
    Form->import1->trigger();
    ASSERT_TRUE(Model->Loaded);
    ASSERT_GE(Form->SceneWarnings().size(), 2) << Form->SceneWarnings().join('\n').toStdString();
    Form->Problems1->trigger();
    ASSERT_TRUE(QTest::qWaitFor([this] { return Form->ProblemsDock->isVisible(); }));
    // Each without the scene's file (named once, above the list), its mesh
    // in the mesh column.
    QStringList shown;
    for (int i = 0; i < Form->ProblemsList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = Form->ProblemsList->topLevelItem(i);
        if (row->text(0) == "warning") shown << row->text(1) + "|" + row->text(4);
    }
    const QString prefix = QPath("rig.obj") + ": mesh ";
    for (const QString& warning : Form->SceneWarnings()) {
        EXPECT_FALSE(warning.startsWith("warning:")) << warning.toStdString();
        ASSERT_TRUE(warning.startsWith(prefix)) << warning.toStdString();
        const QString rest = warning.mid(prefix.size());
        const qsizetype colon = rest.indexOf(": ");
        EXPECT_TRUE(shown.contains(rest.left(colon) + "|" + rest.mid(colon + 2)))
            << warning.toStdString() << "\n"
            << shown.join('\n').toStdString();
    }
    EXPECT_EQ(Form->ProblemsDock->findChild<QLabel*>("ProblemsSummary")->text().left(9),
              "rig.obj: ");
    // Opening a model of the editor's own formats forgets them.
    Dialogs.Answers.push_back(TAnswer::No);
    ImportThroughMenu("car.oxm", CarMeshes);
    EXPECT_TRUE(Form->SceneWarnings().isEmpty());
}
