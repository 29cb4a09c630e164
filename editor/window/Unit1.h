// Unit1: the editor's main window (TForm1): menus, the 3D view, the mesh list,
// the status bar, the commands and the unsaved-work prompt, and the mouse
// navigation of the view.
//
// The window owns the GL context (through TQtGLSurface on its view) and the
// program's one Model from FormCreate to FormDestroy. It asks the user only
// through a TUserDialogs and reads the cursor only through a TScreenCursor
// (both borrowed; they must outlive the window), so tests can drive it.
#pragma once

#include "EditorSeams.h"

#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <QWindow>

#include <cstdint>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QTimer;
class TQtGLSurface;
class TForm1;

// The 3D view: a native window with the GL context, over the client area
// above the mesh list. It hands its paint, resize, mouse and drop events to
// the form.
class TViewWindow : public QWindow {
  public:
    explicit TViewWindow(TForm1* form);

  protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    TForm1* form_;
};

// Mouse navigation state.
extern uint8_t MouseMode;     // 0 no drag, 1 rotate, 2 zoom, 3 pan
extern QPoint SavedCursorPos; // where the cursor was when the drag began
extern bool SkipMove;         // every other move event of a drag is ignored

class TForm1 : public QMainWindow {
  public:
    TForm1(TUserDialogs& dialogs, TScreenCursor& cursor);
    ~TForm1() override;

    // Components, under their names.
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanels[3] = {}; // 80, 100 and 50 pixels wide
    // After those, empty unless there is something to say: why the model is
    // drawn untextured ("No texture: crate.jpg not found"), and what the
    // view cannot do (Frame Model's "Model is beyond the view's reach").
    QLabel* TexturePanel = nullptr;
    QLabel* ViewNoticePanel = nullptr;
    QWidget* Panel1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    TFileDialog SaveDialog1;
    TFileDialog OpenDialog2;
    TFileDialog ExportDialog1; // Model > Export...: glTF or a text model
    QTimer* Timer1 = nullptr;
    QMenu* Model1 = nullptr;
    QAction* import1 = nullptr;
    QAction* New1 = nullptr;
    QAction* Save1 = nullptr;
    QAction* SaveAs1 = nullptr;
    QAction* Export1 = nullptr; // "Export...", below Save As
    QAction* Exit1 = nullptr;
    QMenu* View1 = nullptr;
    QAction* Center1 = nullptr;
    QAction* FrameModel1 = nullptr; // "Frame Model", below Center
    QAction* view_1 = nullptr;      // Textures
    QAction* view_2 = nullptr;      // Wireframe
    QAction* view_3 = nullptr;      // Lighting
    QAction* view_4 = nullptr;      // Cull Face
    QAction* view_5 = nullptr;      // Grid
    QAction* view_6 = nullptr;      // Axis
    QAction* Animate1 = nullptr;    // playback, off at start
    QAction* about1 = nullptr;
    TViewWindow* View = nullptr;
    QWidget* ViewContainer = nullptr;

    // Handlers.
    void FormPaint();
    void FormResize();
    void ApplicationIdle();
    void Timer1Timer();
    void import1Click();
    void New1Click();
    void Save1Click();
    void SaveAs1Click();
    void Export1Click();
    void Exit1Click();
    void Center1Click();
    void FrameModel1Click();
    void about1Click();
    void FormMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift);
    void FormMouseMove();
    void FormMouseUp(Qt::MouseButton button);
    // 0 to go on, -1 to abandon the action.
    int32_t SaveModelQuest(const QString& caption);

    // Import steps after the dialog: import path, then show the result or
    // the error. Used by the Import command, the command line and drops.
    void ImportChosenFile(const QString& path);
    // A file dropped on the window or named on the command line: the
    // unsaved-work prompt first (when asked), then ImportChosenFile.
    void OpenModelFromOutside(const QString& path, bool askFirst);

    // Animation: a step of one frame back (-1) or forward (+1), wrapping, or
    // to the first frame; each turns playback off. Models of 0 or 1 frames
    // ignore them.
    void StepFrame(int delta);
    void GoToFirstFrame();
    // Keys pressed while the view has the focus: Space toggles playback,
    // Left and Right step, Home goes to frame 0. True when used.
    bool ViewKeyPress(int key);

    // Draws a frame for the current window size (with the playback's time
    // step) and shows the frame number.
    void RenderScene();
    // The view's area in device pixels for the window's current size and
    // display scale: what RenderScene and Frame Model use.
    struct TSceneArea SceneArea() const;
    // The file the current model was read from (absolute), empty after New,
    // at start and after a failed import.
    const QString& ModelFile() const { return modelFile_; }

    // True once FormCreate has the GL context.
    bool HasGL() const { return glReady_; }
    // True while frames are drawn one after another (not while minimised).
    bool DrawsContinuously() const;

  protected:
    void closeEvent(QCloseEvent* event) override; // FormClose
    void changeEvent(QEvent* event) override;     // minimised or restored
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void FormCreate();
    void FormDestroy();
    void CreateComponents();
    void CreateMenus();
    QPoint WindowCentre() const;
    void StartIdle();
    void ShowFrameNumber();
    void ShowTextureProblem(const QString& path);
    bool Animates() const;

    TUserDialogs& dialogs_;
    TScreenCursor& cursor_;
    std::unique_ptr<TQtGLSurface> surface_;
    QTimer* idle_ = nullptr; // fires whenever the event loop has nothing else to do
    bool glReady_ = false;
    int32_t lastFrameTime_ = 0; // GetTimeMs of the previous frame, for playback
    QString modelFile_;
};

// Caption of the main window and of the About box.
inline constexpr const char* EditorCaption = "Ostrel Model Editor";
