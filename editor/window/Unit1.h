// Unit1: the editor's main window (TForm1): its components and menus, the
// 3D view and its mouse navigation, the status bar, and the handlers of the
// commands, each asking the user through the dialogs seam, calling the
// model document and showing the result or the error.
//
// Its parts live beside it: the model document (ModelDocument: what is
// loaded and every operation on it), the mesh list (MeshListPanel, with
// MeshSelection's rule), the Problems dock (ProblemsDock), Follow File
// Changes (FileFollower) and Open Recent (RecentModels). The window keeps
// the components under their names and hands their work to those parts.
//
// The window owns the GL context (through TQtGLSurface on its view) and the
// program's one Model from FormCreate to FormDestroy. It asks the user only
// through a TUserDialogs and reads the cursor only through a TScreenCursor
// (both borrowed; they must outlive the window), so tests can drive it.
// What it remembers between runs (the models opened last) is kept in the
// settings file it is given, or else in the user's settings
// (~/.config/ostrel/ostrel-editor.ini); it is read and written in the
// window's thread.
#pragma once

#include "DialogsAndCursor.h"
#include "FileFollower.h"
#include "ModelDocument.h"
#include "ModelUndo.h"
#include "RecentModels.h"
#include "SceneImportProcess.h"
#include "ScenePlacementChoice.h"

#include <QHash>
#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QDockWidget;
class QFileSystemWatcher;
class QImage;
class QLabel;
class QLineEdit;
class TFileFollower;
class TMeshListPanel;
class TProblemsDock;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QTimer;
class QTreeWidget;
class QUndoStack;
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
    void wheelEvent(QWheelEvent* event) override;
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
    // settingsFile: where the models opened last are remembered; empty for
    // the user's settings.
    TForm1(TUserDialogs& dialogs, TScreenCursor& cursor, const QString& settingsFile = QString());
    ~TForm1() override;

    // Components, under their names.
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanels[3] = {}; // 80, 100 and 50 pixels wide
    // After those, empty unless there is something to say: why the model is
    // drawn untextured ("No texture: crate.jpg not found"), and what the
    // view cannot do (Frame Model's "Model is beyond the view's reach").
    QLabel* TexturePanel = nullptr;
    QLabel* ViewNoticePanel = nullptr; // a TElidedLabel, set through SetViewNotice
    // Hidden while empty: the selected meshes' counts and bounds, and why a
    // followed change of the model's file was not reloaded.
    QLabel* SelectionPanel = nullptr;
    QLabel* FileNoticePanel = nullptr;
    QWidget* Panel1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    TFileDialog SaveDialog1;
    TFileDialog OpenDialog2;
    TFileDialog ExportDialog1;  // Model > Export...: glTF or a text model
    TFileDialog PictureDialog1; // View > Save Picture...: PNG or JPEG, by the name
    QTimer* Timer1 = nullptr;
    // Follow File Changes: a change of the model's file or texture starts
    // (or restarts) FollowTimer1; it reloads when it runs out. Both are the
    // follower's.
    QTimer* FollowTimer1 = nullptr;
    QFileSystemWatcher* FileWatcher1 = nullptr; // while following
    QMenu* Model1 = nullptr;
    QAction* import1 = nullptr;
    QMenu* OpenRecent1 = nullptr; // "Open Recent", below Import
    QAction* Reload1 = nullptr;   // "Reload", below Open Recent
    QAction* New1 = nullptr;
    QAction* Save1 = nullptr;
    QAction* SaveAs1 = nullptr;
    QAction* Export1 = nullptr; // "Export...", below Save As
    // "Simplify...", below Export (SimplifyDialog)
    QAction* Simplify1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* View1 = nullptr;
    QAction* Center1 = nullptr;
    QAction* FrameModel1 = nullptr;        // "Frame Model", below Center
    QAction* view_1 = nullptr;             // Textures
    QAction* view_2 = nullptr;             // Wireframe
    QAction* view_3 = nullptr;             // Lighting
    QAction* view_4 = nullptr;             // Cull Face
    QAction* view_5 = nullptr;             // Grid
    QAction* view_6 = nullptr;             // Axis
    QAction* Animate1 = nullptr;           // playback, off at start
    QAction* FollowFileChanges1 = nullptr; // off at start
    QAction* Problems1 = nullptr;          // shows or hides ProblemsDock
    QAction* SavePicture1 = nullptr;
    QAction* about1 = nullptr;
    // The mesh list's commands (its context menu; keys while the list has
    // the focus; H, Shift+H and Escape in the view too).
    QAction* HideMeshes1 = nullptr;     // H
    QAction* ShowAllMeshes1 = nullptr;  // Shift+H
    QAction* RenameMesh1 = nullptr;     // F2
    QAction* ClearSelection1 = nullptr; // Escape
    TViewWindow* View = nullptr;
    QWidget* ViewContainer = nullptr;
    // Hidden until View > Problems: one row per finding (level, mesh, line,
    // element, message).
    QDockWidget* ProblemsDock = nullptr;
    QTreeWidget* ProblemsList = nullptr;
    // Over a line of the mesh list while its name is edited; null otherwise
    // (the mesh list panel's).
    QLineEdit* MeshNameEditor = nullptr;

    // ---- undo and redo
    //
    // Every change the editor makes to the model is a step on UndoStack1
    // (ModelUndo's commands): renames, Hide and Show All, and each edit of
    // the meshes through ApplyModelEdit. Edit > Undo and Redo name the step
    // ("Undo Rename 'body'"). The stack's clean point is the model as last
    // saved: after each step that changes the file, ModelSaved (the
    // unsaved-work prompt's flag) is true exactly when the steps between the
    // clean point and now change no file (none, or only Hide and Show All,
    // which change the saved mark never), so undoing back to a save makes the
    // model saved again; a model read and not saved yet has no clean point
    // (its renames undone, it is still unsaved, as after the import). Import,
    // Reload, New and a failed import empty the stack.
    QMenu* Edit1 = nullptr;   // "Edit", between Model and View
    QAction* Undo1 = nullptr; // Ctrl+Z
    QAction* Redo1 = nullptr; // Ctrl+Shift+Z
    QUndoStack* UndoStack1 = nullptr;
    // The one way for an edit of the model's meshes (simplification,
    // transforms) to change them: `meshes` (built by the edit, from copies of
    // Model->Meshes) replace the model's meshes as one step named text
    // ("Simplify": the menu shows "Undo Simplify"), which Undo takes back.
    // The mesh list, status bar, Problems dock and view show the result.
    // Nothing without a loaded model.
    void ApplyModelEdit(const QString& text, std::vector<TMesh> meshes);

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
    void Simplify1Click();
    void Reload1Click();
    void SavePicture1Click();
    void FollowTimer1Timer();
    void Exit1Click();
    void Center1Click();
    void FrameModel1Click();
    void about1Click();
    void FormMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift);
    void FormMouseMove();
    void FormMouseUp(Qt::MouseButton button);
    // 0 to go on, -1 to abandon the action: Cancel, or a Yes whose save did
    // not happen (its Save As dialog cancelled, or the save failed).
    // why (when given) comes first, ending in a blank line.
    int32_t SaveModelQuest(const QString& caption, const QString& why = QString());
    // Save and Save As: true when the model was saved.
    bool SaveModel();
    bool SaveModelAs();

    // ---- picking and the wheel, beside the drag
    //
    // A left press and release in the view that moved the camera less than
    // ClickTravel pixels in all (the drag's measured moves) is a click: it
    // selects the mesh under the point pressed (PickMesh; hidden meshes are
    // not picked), Ctrl+click adds it or takes it away, and a click on
    // empty space clears the selection (Ctrl+click there changes nothing).
    // The drag itself turns, zooms and pans as it always did.
    static constexpr int ClickTravel = 4;
    // Where the view was pressed (its logical pixels) and with which keys.
    void ViewPressed(QPointF point, Qt::KeyboardModifiers modifiers);
    // The release after FormMouseUp: whether the drag ended was a click.
    void ViewReleased(Qt::MouseButton button, bool dragEnded);
    // The mesh under a point of the view (logical pixels), -1 for none.
    int32_t MeshAtViewPoint(QPointF point) const;
    // The wheel: each step of 120 (one notch) up brings the camera
    // WheelZoomFactor nearer (CamPos.Z times it), down as far away, within
    // the zoom limits (10 to 1000).
    static constexpr float WheelZoomFactor = 0.9f;
    void ViewWheel(int angleDelta);

    // Import steps after the dialog: import path, then show the result or
    // the error. Used by the Import command, the command line and drops.
    // A scene of another 3D format (IsSceneFileName) is converted by the
    // command-line tool in a child process first (TSceneImportProcess); when
    // that fails, or the file does not read, the current model, the mesh
    // list, the status bar and the save name stay as they were. Nothing
    // while another scene is being converted. True when the model was read.
    bool ImportChosenFile(const QString& path);
    // A file dropped on the window or named on the command line: the
    // unsaved-work prompt first (when asked), then ImportChosenFile.
    void OpenModelFromOutside(const QString& path, bool askFirst);

    // Animation: a step of one frame back (-1) or forward (+1), wrapping, or
    // to the first frame; each turns playback off. Models of 0 or 1 frames
    // ignore them.
    void StepFrame(int delta);
    void GoToFirstFrame();
    // Keys pressed while the view has the focus: Space toggles playback,
    // Left and Right step, Home goes to frame 0; H hides the selected meshes,
    // Shift+H shows them all, Escape clears the selection. True when used.
    bool ViewKeyPress(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // ---- the mesh list: line i is mesh i of the loaded model; the commands
    // as MeshListPanel does them (clicks by MeshSelection's rule)

    void MeshListClick(int32_t mesh, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void ClearMeshSelection();
    std::vector<int32_t> SelectedMeshes() const;
    void HideSelectedMeshes();
    void ShowAllMeshes();
    // Opens MeshNameEditor over mesh's line (-1: the first selected mesh).
    void StartMeshRename(int32_t mesh = -1);
    // Renames mesh as TModelDocument::Rename does; a refusal shows its
    // reason in an error box. True when the mesh has that name now.
    bool RenameMesh(int32_t mesh, const QString& name);

    // ---- files

    // The models opened last, newest first (at most RecentModelCount),
    // those whose files are gone taken out. Model > Open Recent lists them.
    QStringList RecentModels();
    // Reads the model's file again into a new model, which replaces the
    // current one only when it reads; camera, view switches, frame, and the
    // meshes hidden and selected (by name) stay. On failure the current
    // model stays and the reason goes to an error box, or (followed) to
    // FileNoticePanel. True when reloaded.
    bool ReloadModel(bool followed);
    // The view's frame as drawn now, at the view's size in device pixels; a
    // null image when the view is not shown.
    QImage ViewPicture();

    // Draws a frame for the current window size (with the playback's time
    // step) and shows the frame number.
    void RenderScene();
    // The view's area in device pixels for the window's current size and
    // display scale: what RenderScene and Frame Model use.
    struct TSceneArea SceneArea() const;
    // The file the current model was read from (absolute), empty after New,
    // at start and after a failed import.
    const QString& ModelFile() const { return document_.ModelFile(); }
    // What is loaded and where it came from, and the operations on it.
    const TModelDocument& Document() const { return document_; }

    // The scenes' importer: the tool run as the child process (by default
    // "ostrel" beside the editor), its limits, and a call made with the
    // child's process id once it runs.
    QString SceneTool = DefaultSceneTool();
    // The tool that writes a saved model's thumbnails into the desktop's shared cache
    // (ThumbnailRefresh.h): "ostrel" beside the editor; empty: none are written.
    QString ThumbnailTool = DefaultSceneTool();
    TSceneLimits SceneLimits;
    std::function<void(int64_t pid)> SceneImportStarted;
    // What the scene's conversion reported for the loaded model (shown as
    // warnings in the Problems dock); empty for the editor's own formats.
    const QStringList& SceneWarnings() const { return document_.Source().SceneWarnings; }

    // ---- the first frame of a model (see FirstFrameWillTakeLong)
    // A model of at least this many faces, drawn for the first time (its
    // buffers or corner arrays not yet built), first shows a frame of the
    // grid and axes alone with "Drawing..." in the status bar, then the
    // long frame; the message goes once the model is drawn.
    int64_t LongFirstFrameFaces = 500000;
    // For tests and measurements: called after every frame presented, with
    // whether the model was drawn in it and the view's size in logical
    // pixels then.
    std::function<void(bool modelDrawn, QSize viewSize)> FramePresented;

    // True once FormCreate has the GL context.
    bool HasGL() const { return glReady_; }
    // True while frames are drawn one after another (not while minimised
    // or hidden, nor with Limit Frame Rate on).
    bool DrawsContinuously() const;

    // ---- Model > Next in Folder (Page Down), Previous in Folder (Page Up)
    //
    // The next or previous model file (text, binary, scene) of the current
    // model's folder (after a failed import, the folder of the file tried),
    // sorted by name and wrapping, imported as Import does (asking about
    // unsaved work first); the view's camera and switches stay.
    QAction* NextModel1 = nullptr;
    QAction* PreviousModel1 = nullptr;
    // That file (absolute) for step +1 or -1; empty when there is none other.
    QString NeighbourModelFile(int step) const;
    void OpenNeighbourModel(int step);

    // ---- View > Limit Frame Rate
    //
    // Off at first (frames are drawn one after another, as always); once
    // chosen it is remembered between runs, in the settings file. While on,
    // a frame is drawn only when what it shows changed (the camera, the view
    // switches, the model and its meshes' states, the frame of the
    // animation, the view's size), and at the display's rate while playback
    // runs; none while the window is minimised or hidden.
    QAction* LimitFrameRate1 = nullptr; // "Limit Frame Rate", below Animate
    // Frames RenderScene has drawn since the window was made.
    int64_t FramesDrawn() const { return framesDrawn_; }

  protected:
    void closeEvent(QCloseEvent* event) override;               // FormClose
    bool eventFilter(QObject* watched, QEvent* event) override; // the view's exposure
    void changeEvent(QEvent* event) override;                   // minimised or restored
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
    bool Animates() const;
    // After the document read a model: the status bar, the mesh list, the
    // Problems dock and the followed files.
    void ShowReadModel();
    // After the model went (New): the same, emptied, as at the start.
    void ShowNoModel();
    void ShowPolyCount();
    void ShowSelection();
    void MeshStatesChanged();
    void RefreshProblems();
    void SelectProblemMesh(int32_t mesh);
    void FillRecentMenu();
    void FollowModelFiles();
    void UpdateModelActions();
    // Undo and redo: the Edit menu and the menus' mnemonics; the hooks
    // each command calls around its change; the model shown anew after
    // one; ModelSaved following the stack; the stack emptied for another
    // model (ModelSaved kept as it is).
    void CreateEditMenu();
    TModelEditHooks EditHooks();
    void ModelEdited();
    void FollowUndoStack();
    void ForgetEdits();
    void PushFlagsEdit(const QString& verb, const std::vector<TMeshFlags>& before);
    // Limit Frame Rate: its item, the tick at the display's rate that draws
    // when something changed, and what a frame shows, in one number.
    void CreateFrameRateItem();
    void CreateFolderItems();
    void LimitedFrameTick();
    uint64_t SceneSignature() const;
    // A scene converted in the child while a progress dialog (after a
    // moment) offers Cancel; it may read files under assetRoots too, and is
    // placed as placement says.
    TSceneConversion ConvertScene(const QString& path, const QStringList& assetRoots,
                                  const ModelPlacement& placement);
    // The scene converted for an import: the user chooses its units, axes
    // and place first (the last choice offered, remembered between runs;
    // placement receives it); when it names files outside its folder, the
    // user is asked once whether to read them (then it is converted again
    // with their folders allowed).
    TSceneConversion ConvertImportedScene(const QString& path, ModelPlacement& placement);
    // The status bar's word on a model too small or too large for the view
    // (ModelViewFit), naming the import option that helps; cleared when it fits.
    // The view's notice (empty: none): whole up to its first ':', the rest
    // giving way when the bar is narrow.
    void SetViewNotice(const QString& text);
    void ShowViewFit();
    // Save to path, then a scene's texture beside it; each failure in its
    // error box. True when saved.
    bool SaveTo(const QString& path);
    // When a save or export to path would replace a file of other bytes
    // with the model's texture, the user is asked: true to replace it,
    // false to keep it (also when there is nothing to ask), nullopt when
    // the save is cancelled.
    std::optional<bool> AskReplaceTexture(const QString& path, const QString& caption);
    // What the Save Picture and Export dialogs propose for a model not
    // written yet: FileBeside(extension), or NAME-N when a file has that name.
    QString ProposedName(const QString& extension) const;
    // For a path that exists (and is none of the model's inputs, which the
    // write refuses): whether the user says to replace it.
    bool ConfirmReplace(const QString& path, const QString& caption);
    // The window's title: the model's file name (the file saved to, once
    // saved) with "*" while it is unsaved; EditorCaption when no model is
    // loaded.
    void UpdateTitle();
    // The unsaved-work prompt of an import (when askFirst), the remembered
    // save name forgotten before it; false when the import is abandoned
    // (the name then kept). saveName: the name to keep should the import fail.
    bool AskBeforeImport(bool askFirst, QString& saveName);
    // The error box of a failed command: text, caption, and the error.
    void ShowFileError(const QString& text, const QString& caption, const ModelFileError& error);

    TUserDialogs& dialogs_;
    TScreenCursor& cursor_;
    std::unique_ptr<TQtGLSurface> surface_;
    TModelDocument document_;
    TRecentModels recent_;
    // The scene import's options as last chosen; the loaded scene's (a reload
    // converts it the same way); each scene's size in its own units as last
    // measured, by absolute path.
    TScenePlacementChoice placementChoice_;
    ModelPlacement scenePlacement_;
    QHash<QString, QString> sceneSizes_;
    TMeshListPanel* meshList_ = nullptr;
    TProblemsDock* problems_ = nullptr;
    TFileFollower* follower_ = nullptr;
    QTimer* idle_ = nullptr; // fires whenever the event loop has nothing else to do
    bool glReady_ = false;
    int32_t lastFrameTime_ = 0;                  // GetTimeMs of the previous frame, for playback
    TSceneImportProcess* sceneImport_ = nullptr; // while a scene is converted
    int32_t selectionFrame_ = -1;                // the frame SelectionPanel's bounds are posed at

    // The first frame of a model.
    bool ViewHasItsSize() const;
    bool FirstFrameWillTakeLong() const;
    bool DrawPlaceholderFrame();
    void FirstFrameDrawn();
    bool placeholderShown_ = false;        // "Drawing..." is shown until the model's frame is drawn
    bool forgettingEdits_ = false;         // while ForgetEdits empties the stack
    int shownIndex_ = 0;                   // the stack's index ModelSaved follows
    QPointF pressPoint_;                   // where the view was pressed last
    Qt::KeyboardModifiers pressModifiers_; // with which keys
    int dragTravel_ = 0;                   // pixels the drag's measured moves went
    QTimer* limitedFrames_ = nullptr;      // with Limit Frame Rate: the display's rate
    uint64_t drawnSignature_ = 0;          // SceneSignature of the last frame drawn
    int64_t framesDrawn_ = 0;
    QString savedFile_; // where the loaded model was saved last; empty until it is
};

// Caption of the main window and of the About box.
inline constexpr const char* EditorCaption = "Ostrel Model Editor";
