#include "Unit1.h"

#include "ElidedLabel.h"
#include "MeshListPanel.h"
#include "MeshPicking.h"
#include "MeshSelection.h"
#include "ModelExport.h"
#include "ProblemsDock.h"
#include "Scene.h"
#include "SceneImport.h"
#include "SimplifyDialog.h"
#include "ThumbnailRefresh.h"
#include "l_gl.h"
#include "l_model.h"
#include "l_utils.h"
#include "qt_gl_surface.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

uint8_t MouseMode = 0;
QPoint SavedCursorPos;
bool SkipMove = false;

namespace {

// Layout of the window.
constexpr int StartClientWidth = 632;
constexpr int StartClientHeight = 434;
constexpr int MinimumWidth = 320;
constexpr int MinimumHeight = 240;
constexpr int StatusBarHeight = 19;
constexpr int PanelHeight = 71;
constexpr int StatusPanelWidths[3] = {80, 100, 50};
// The view's least height, whatever the docks take.
constexpr int MinimumViewHeight = 100;
// How long the status bar says that a save was made.
constexpr int SavedMessageMs = 5000;
static_assert(StatusBarHeight + PanelHeight == ViewCoveredHeight);

// A panel of the status bar that shows only while it has something to say.
void SetOptionalPanel(QLabel* panel, const QString& text) {
    if (panel->text() != text) panel->setText(text);
    panel->setVisible(!text.isEmpty());
}

// A file the editor opens: a text or binary model, or a scene.
bool IsModelFileName(const QString& path) {
    return path.endsWith(".oxm", Qt::CaseInsensitive) ||
           path.endsWith(".pmf", Qt::CaseInsensitive) || IsSceneFileName(path);
}

// Model files named by a drop: local text or binary model files and scenes
// only.
QStringList DroppedModelFiles(const QMimeData* mime) {
    QStringList files;
    if (mime == nullptr || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls()) {
        const QString path = url.toLocalFile();
        if (url.isLocalFile() && IsModelFileName(path)) files << path;
    }
    return files;
}

} // namespace

// ---- the view

TViewWindow::TViewWindow(TForm1* form) : form_(form) {
    setSurfaceType(QSurface::OpenGLSurface);
}

bool TViewWindow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::UpdateRequest:
        form_->FormPaint();
        return true;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!DroppedModelFiles(drag->mimeData()).isEmpty()) drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = DroppedModelFiles(drop->mimeData());
        if (!files.isEmpty()) {
            drop->acceptProposedAction();
            form_->OpenModelFromOutside(files.first(), true);
        }
        return true;
    }
    default:
        return QWindow::event(event);
    }
}

void TViewWindow::exposeEvent(QExposeEvent*) {
    if (isExposed()) form_->FormPaint();
}

void TViewWindow::resizeEvent(QResizeEvent*) {
    form_->FormResize();
}

void TViewWindow::mousePressEvent(QMouseEvent* event) {
    requestActivate(); // a click gives the view the keyboard, for playback keys
    form_->ViewPressed(event->position(), event->modifiers());
    form_->FormMouseDown(event->button(), event->modifiers());
}

void TViewWindow::mouseMoveEvent(QMouseEvent*) {
    form_->FormMouseMove();
}

void TViewWindow::mouseReleaseEvent(QMouseEvent* event) {
    const bool dragging = MouseMode != 0;
    form_->FormMouseUp(event->button());
    form_->ViewReleased(event->button(), dragging && MouseMode == 0);
}

void TViewWindow::wheelEvent(QWheelEvent* event) {
    form_->ViewWheel(event->angleDelta().y());
    event->accept();
}

void TViewWindow::keyPressEvent(QKeyEvent* event) {
    if (!form_->ViewKeyPress(event->key(), event->modifiers())) QWindow::keyPressEvent(event);
}

// ---- the form

TForm1::TForm1(TUserDialogs& dialogs, TScreenCursor& cursor, const QString& settingsFile)
    : dialogs_(dialogs), cursor_(cursor), document_(TextureCacheLoader()), recent_(settingsFile),
      placementChoice_(settingsFile) {
    CreateComponents();
    FormCreate();
}

TForm1::~TForm1() {
    // The stack, a child, goes after the window: it tells the window nothing.
    UndoStack1->disconnect(this);
    FormDestroy();
}

void TForm1::CreateComponents() {
    setWindowTitle(EditorCaption);
    // The program's icon, as its desktop entry installs it: by name from
    // the icon theme, and the entry named for the desktop's own lookup.
    QGuiApplication::setDesktopFileName(OSTREL_APP_ID);
    setWindowIcon(QIcon::fromTheme(OSTREL_APP_ID));
    setAcceptDrops(true);

    MainMenu1 = menuBar();
    CreateMenus();
    CreateEditMenu();
    CreateFolderItems();

    // The client area's own colour, maroon, shows only where the view does not cover it.
    auto* central = new QWidget(this);
    central->setObjectName("ClientArea");
    QPalette palette = central->palette();
    palette.setColor(QPalette::Window, QColor(128, 0, 0));
    central->setPalette(palette);
    central->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    View = new TViewWindow(this);
    ViewContainer = QWidget::createWindowContainer(View, central);
    ViewContainer->setObjectName("View");
    ViewContainer->setMinimumHeight(MinimumViewHeight); // a dock takes no more
    ViewContainer->setAcceptDrops(true);
    layout->addWidget(ViewContainer, 1);

    meshList_ = new TMeshListPanel(central, PanelHeight);
    Panel1 = meshList_->Panel();
    Memo1 = meshList_->List();
    HideMeshes1 = meshList_->HideMeshes;
    ShowAllMeshes1 = meshList_->ShowAllMeshes;
    RenameMesh1 = meshList_->RenameMesh;
    ClearSelection1 = meshList_->ClearSelection;
    meshList_->Rename = [this](int32_t mesh, const QString& name) {
        return RenameMesh(mesh, name);
    };
    meshList_->StatesChanged = [this] {
        ShowSelection();
        ShowPolyCount();
    };
    meshList_->EditorChanged = [this](QLineEdit* editor) { MeshNameEditor = editor; };
    meshList_->FlagsEdited = [this](const QString& verb, const std::vector<TMeshFlags>& before) {
        PushFlagsEdit(verb, before);
    };
    layout->addWidget(Panel1);
    setCentralWidget(central);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setFixedHeight(StatusBarHeight);
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(StatusBar1);
        // The last panel grows when it shows the frame number.
        if (i < 2)
            StatusPanels[i]->setFixedWidth(StatusPanelWidths[i]);
        else
            StatusPanels[i]->setMinimumWidth(StatusPanelWidths[i]);
        StatusBar1->addWidget(StatusPanels[i]);
    }
    // The notices that can be long give way (cut, the whole text as the tool
    // tip) so that the frame number and the view's notice show whole.
    TexturePanel = new TElidedLabel(StatusBar1);
    TexturePanel->setObjectName("TexturePanel");
    StatusBar1->addWidget(TexturePanel, 1);
    // The view's notice shows whole up to its first ':' (what the view cannot
    // do); the import option that helps, after it, gives way like the others.
    ViewNoticePanel = new TElidedLabel(StatusBar1);
    ViewNoticePanel->setObjectName("ViewNoticePanel");
    StatusBar1->addWidget(ViewNoticePanel, 1);
    SelectionPanel = new TElidedLabel(StatusBar1);
    SelectionPanel->setObjectName("SelectionPanel");
    StatusBar1->addWidget(SelectionPanel, 1);
    SelectionPanel->hide();
    FileNoticePanel = new TElidedLabel(StatusBar1);
    FileNoticePanel->setObjectName("FileNoticePanel");
    StatusBar1->addWidget(FileNoticePanel, 1);
    FileNoticePanel->hide();
    setStatusBar(StatusBar1);

    problems_ = new TProblemsDock(this);
    ProblemsDock = problems_->Dock();
    ProblemsList = problems_->List();
    problems_->Rows = [this] {
        return ProblemRowsOf(document_.Report(), document_.Source().SceneWarnings);
    };
    problems_->MeshChosen = [this](int32_t mesh) { SelectProblemMesh(mesh); };
    problems_->File = [this] {
        const QString file =
            document_.HasFile() ? document_.ModelFile() : document_.Source().FailedFile;
        return file.isEmpty() ? QString() : QFileInfo(file).fileName();
    };
    // Checked while the dock shows.
    Problems1 = problems_->ToggleAction();
    View1->insertAction(SavePicture1, Problems1);

    follower_ = new TFileFollower(this);
    FollowTimer1 = follower_->SettleTimer();
    follower_->Settled = [this] { FollowTimer1Timer(); };

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();

    SaveDialog1.Filter = "Pelk Model File (*.pmf)";
    SaveDialog1.DefaultExtension = "pmf";
    // Binary models open too, as a second choice.
    OpenDialog2.Filter =
        "Pelk Text Model File (*.oxm);;Pelk Model File (*.pmf);;" + SceneFileFilter();
    OpenDialog2.DefaultExtension = "oxm";
    OpenDialog2.FileMustExist = true;
    ExportDialog1.Filter = "glTF binary (*.glb);;glTF (*.gltf);;Pelk Text Model File (*.oxm)";
    ExportDialog1.DefaultExtension = "glb";
    PictureDialog1.Filter = "PNG image (*.png);;JPEG image (*.jpg *.jpeg)";
    PictureDialog1.DefaultExtension = "png";
    // Titled by what they do.
    ExportDialog1.Title = "Export";
    PictureDialog1.Title = "Save Picture";

    // The client area (below the menu bar) starts at 632 x 434.
    setMinimumSize(MinimumWidth, MinimumHeight);
    resize(StartClientWidth, StartClientHeight + MainMenu1->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    CreateFrameRateItem();
}

void TForm1::CreateMenus() {
    const auto item = [this](QMenu* menu, const char* name, const char* caption,
                             QKeySequence shortcut, void (TForm1::*handler)()) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(name);
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
        return action;
    };
    Model1 = MainMenu1->addMenu("Model");
    Model1->setObjectName("Model1");
    import1 = item(Model1, "import1", "Import", QKeySequence(Qt::CTRL | Qt::Key_I),
                   &TForm1::import1Click);
    OpenRecent1 = Model1->addMenu("Open Recent");
    OpenRecent1->setObjectName("OpenRecent1");
    connect(OpenRecent1, &QMenu::aboutToShow, this, [this] { FillRecentMenu(); });
    Reload1 = item(Model1, "Reload1", "Reload", QKeySequence(Qt::CTRL | Qt::Key_R),
                   &TForm1::Reload1Click);
    Reload1->setEnabled(false);
    Model1->addSeparator()->setObjectName("N2");
    New1 = item(Model1, "New1", "New", QKeySequence(Qt::CTRL | Qt::Key_N), &TForm1::New1Click);
    Save1 = item(Model1, "Save1", "Save", QKeySequence(Qt::CTRL | Qt::Key_S), &TForm1::Save1Click);
    SaveAs1 = item(Model1, "SaveAs1", "Save As...", QKeySequence(), &TForm1::SaveAs1Click);
    Export1 = item(Model1, "Export1", "Export...", QKeySequence(), &TForm1::Export1Click);
    Simplify1 = item(Model1, "Simplify1", "Simplify...", QKeySequence(), &TForm1::Simplify1Click);
    Model1->addSeparator()->setObjectName("N1");
    Exit1 = item(Model1, "Exit1", "Exit", QKeySequence(Qt::CTRL | Qt::Key_Q), &TForm1::Exit1Click);

    View1 = MainMenu1->addMenu("View");
    View1->setObjectName("View1");
    Center1 = item(View1, "Center1", "Center", QKeySequence(), &TForm1::Center1Click);
    FrameModel1 = item(View1, "FrameModel1", "Frame Model", QKeySequence(Qt::Key_F),
                       &TForm1::FrameModel1Click);
    View1->addSeparator()->setObjectName("N3");
    struct Switch {
        QAction** action;
        const char* name;
        const char* caption;
        bool TViewSwitches::*flag;
    } switches[] = {
        {&view_1, "view_1", "Textures", &TViewSwitches::Textures},
        {&view_2, "view_2", "Wireframe", &TViewSwitches::Wireframe},
        {&view_3, "view_3", "Lighting", &TViewSwitches::Lighting},
        {&view_4, "view_4", "Cull Face", &TViewSwitches::CullFace},
        {&view_5, "view_5", "Grid", &TViewSwitches::Grid},
        {&view_6, "view_6", "Axis", &TViewSwitches::Axis},
    };
    const TViewSwitches initial;
    ViewSwitches = initial;
    for (const Switch& s : switches) {
        QAction* action = View1->addAction(s.caption);
        action->setObjectName(s.name);
        action->setCheckable(true);
        action->setChecked(initial.*(s.flag));
        const auto flag = s.flag;
        connect(action, &QAction::toggled, this, [flag](bool on) { ViewSwitches.*flag = on; });
        *s.action = action;
    }

    Animate1 = View1->addAction("Animate");
    Animate1->setObjectName("Animate1");
    Animate1->setCheckable(true);
    Animate1->setChecked(false);
    // Playback measures time from the moment it starts.
    connect(Animate1, &QAction::toggled, this, [this](bool on) {
        if (on) lastFrameTime_ = GetTimeMs();
    });

    View1->addSeparator()->setObjectName("N4");
    FollowFileChanges1 = View1->addAction("Follow File Changes");
    FollowFileChanges1->setObjectName("FollowFileChanges1");
    FollowFileChanges1->setCheckable(true);
    FollowFileChanges1->setChecked(false);
    connect(FollowFileChanges1, &QAction::toggled, this, [this] { FollowModelFiles(); });
    // View > Problems, the dock's own action, goes between these two when
    // the dock is made.
    SavePicture1 =
        item(View1, "SavePicture1", "Save Picture...", QKeySequence(), &TForm1::SavePicture1Click);

    about1 = MainMenu1->addAction("About");
    about1->setObjectName("about1");
    about1->setShortcut(QKeySequence(Qt::Key_F1));
    addAction(about1); // the shortcut works wherever the focus is
    connect(about1, &QAction::triggered, this, [this] { about1Click(); });
}

void TForm1::FormCreate() {
    RenderBusy = true;
    surface_ = std::make_unique<TQtGLSurface>(View);
    WindowHandle = surface_.get();
    if (!InitGL()) {
        dialogs_.ShowError(this, "Can't initialize OpenGL context", "Fatal Error", QString());
        std::exit(1);
    }
    Model = new TModel;
    glReady_ = true;
    RenderBusy = false;
    Center1Click();
    idle_ = new QTimer(this);
    idle_->setInterval(0);
    connect(idle_, &QTimer::timeout, this, [this] { ApplicationIdle(); });
    StartIdle();
}

void TForm1::FormDestroy() {
    if (glReady_) {
        surface_->MakeCurrent(); // the model's texture goes back through this context
        delete Model;
        Model = nullptr;
        FreeGL();
        glReady_ = false;
    }
    WindowHandle = nullptr;
    RenderBusy = true;
}

void TForm1::StartIdle() {
    if (LimitFrameRate1->isChecked()) {
        if (idle_ != nullptr) idle_->stop();
        if (!limitedFrames_->isActive()) limitedFrames_->start();
        return;
    }
    limitedFrames_->stop();
    if (idle_ != nullptr && !idle_->isActive()) idle_->start();
}

bool TForm1::DrawsContinuously() const {
    return idle_ != nullptr && idle_->isActive();
}

void TForm1::ApplicationIdle() {
    // A minimised or hidden window draws nothing and the program waits for
    // messages; changeEvent or the view's exposure starts the frames again.
    if (isMinimized() || !View->isExposed()) {
        idle_->stop();
        return;
    }
    FormPaint();
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !isMinimized()) StartIdle();
}

TSceneArea TForm1::SceneArea() const {
    // Qt's sizes are logical pixels; the GL surface counts device pixels.
    // The client area is what the menu bar and a shown dock leave: the
    // central widget and the status bar below it.
    const QWidget* central = centralWidget();
    return SceneAreaOf(central->width(), central->height() + StatusBar1->height(), View->height(),
                       View->devicePixelRatio());
}

bool TForm1::Animates() const {
    return Model != nullptr && Model->Loaded && Model->FrameCount > 1;
}

void TForm1::RenderScene() {
    if (!glReady_ || !View->isExposed()) return;
    if (!ViewHasItsSize()) return;
    if (!surface_->MakeCurrent()) return;
    if (DrawPlaceholderFrame()) return;
    // While playback is on the model moves on by the real time since the
    // previous frame; otherwise it stays where it is.
    const int32_t now = GetTimeMs();
    int32_t dt = 0;
    if (Animate1->isChecked() && Animates()) dt = std::max(0, now - lastFrameTime_);
    lastFrameTime_ = now;
    ::RenderScene(SceneArea(), dt);
    FirstFrameDrawn();
    ++framesDrawn_;
    drawnSignature_ = SceneSignature();
    ShowFrameNumber();
    // The selection's bounds are posed as the frame shows them.
    if (selectionFrame_ >= 0 && Model->Loaded && AnimFrameAt(Model->AnimTime) != selectionFrame_)
        ShowSelection();
}

// ---- the first frame of a model

// The view's native window has the size the layout gives its container:
// until the window system has resized it (a new window starts at a size of
// its own), a frame would go into a viewport the window does not have.
bool TForm1::ViewHasItsSize() const {
    const QWidget* central = centralWidget();
    return ViewContainer->isVisible() && View->size() == ViewContainer->size() &&
           ViewContainer->width() == central->width() && !View->size().isEmpty();
}

// A large model none of whose shown meshes has been drawn in this context
// yet: the first frame builds every mesh's buffers and draws all its faces.
bool TForm1::FirstFrameWillTakeLong() const {
    if (Model == nullptr || !Model->Loaded || Model->PolyCount() < LongFirstFrameFaces)
        return false;
    const uint64_t context = GLContextGeneration();
    for (const TMesh& mesh : Model->Meshes)
        if (!mesh.Hidden && !mesh.Faces.empty() &&
            (mesh.Gpu.Context == context || mesh.Corners.size() == mesh.Faces.size() * 3))
            return false;
    return true;
}

// Before a long first frame: the scene without the model, presented, and
// "Drawing..." painted at once; the next frame is the model's. True when it
// drew that frame.
bool TForm1::DrawPlaceholderFrame() {
    if (placeholderShown_ || RenderBusy || !FirstFrameWillTakeLong()) return false;
    BeginSceneFrame(SceneArea());
    PresentFrame();
    placeholderShown_ = true;
    StatusBar1->showMessage("Drawing...");
    StatusBar1->repaint();
    if (FramePresented) FramePresented(false, View->size());
    return true;
}

void TForm1::FirstFrameDrawn() {
    if (RenderBusy) return; // nothing was drawn
    if (placeholderShown_) {
        placeholderShown_ = false;
        StatusBar1->clearMessage();
    }
    if (FramePresented) FramePresented(Model != nullptr && Model->Loaded, View->size());
}

void TForm1::ShowFrameNumber() {
    QString text;
    if (Animates()) {
        const int32_t frame = AnimFrameAt(Model->AnimTime);
        text = QString("Frame: %1 / %2").arg(frame + 1).arg(Model->FrameCount);
    }
    if (StatusPanels[2]->text() != text) StatusPanels[2]->setText(text);
}

void TForm1::StepFrame(int delta) {
    if (!Animates()) return;
    Animate1->setChecked(false);
    const int32_t count = Model->FrameCount;
    const int32_t frame = AnimFrameAt(Model->AnimTime);
    const int32_t next = ((frame + delta) % count + count) % count;
    Model->AnimTime = next * AnimUnitsPerFrame;
    Model->UpdateAnimation(0);
    ShowFrameNumber();
}

void TForm1::GoToFirstFrame() {
    if (!Animates()) return;
    Animate1->setChecked(false);
    Model->AnimTime = 0;
    Model->UpdateAnimation(0);
    ShowFrameNumber();
}

bool TForm1::ViewKeyPress(int key, Qt::KeyboardModifiers modifiers) {
    switch (key) {
    case Qt::Key_H:
        if (modifiers & Qt::ShiftModifier)
            ShowAllMeshes();
        else
            HideSelectedMeshes();
        return true;
    case Qt::Key_Escape:
        ClearMeshSelection();
        return true;
    case Qt::Key_Space:
        Animate1->toggle();
        return true;
    case Qt::Key_Left:
        StepFrame(-1);
        return true;
    case Qt::Key_Right:
        StepFrame(1);
        return true;
    case Qt::Key_Home:
        GoToFirstFrame();
        return true;
    default:
        return false;
    }
}

void TForm1::FormPaint() {
    RenderScene();
    // ModelSaved changes in many places (a rename, a save): the title
    // follows it frame by frame.
    UpdateTitle();
}

void TForm1::UpdateTitle() {
    QString title = EditorCaption;
    if (Model != nullptr && Model->Loaded) {
        const QString file = savedFile_.isEmpty() ? document_.ModelFile() : savedFile_;
        title = QFileInfo(file).fileName() + (ModelSaved ? "" : "*") + " - " + EditorCaption;
    }
    if (windowTitle() != title) setWindowTitle(title);
}

void TForm1::FormResize() {
    RenderScene();
}

void TForm1::Timer1Timer() {
    StatusPanels[0]->setText(QString::fromStdString("FPS: " + NumToStr(FPS)));
}

int32_t TForm1::SaveModelQuest(const QString& caption, const QString& why) {
    if (ModelSaved) return 0;
    switch (
        dialogs_.AskYesNoCancel(this, why + "Do you want to save model?", caption, TAnswer::Yes)) {
    case TAnswer::Cancel:
        return -1;
    case TAnswer::Yes:
        // The work is saved first; a Save As cancelled or a save that failed
        // abandons the action, since the work still lives only here.
        return SaveModel() ? 0 : -1;
    case TAnswer::No:
        return 0;
    }
    return 0;
}

TSceneConversion TForm1::ConvertScene(const QString& path, const QStringList& assetRoots,
                                      const ModelPlacement& placement) {
    TSceneImportProcess process(SceneTool);
    process.Started = SceneImportStarted;
    QProgressDialog progress(this);
    progress.setObjectName("SceneImportProgress");
    progress.setWindowTitle("Import");
    progress.setLabelText("Importing " + QFileInfo(path).fileName() + "...");
    progress.setRange(0, 0);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    progress.setValue(0); // starts the half second
    connect(&progress, &QProgressDialog::canceled, this, [&process] { process.Cancel(); });
    sceneImport_ = &process;
    TSceneConversion result =
        process.Run(path, SceneLimits, assetRoots, PlacementArguments(placement));
    sceneImport_ = nullptr;
    return result;
}

TSceneConversion TForm1::ConvertImportedScene(const QString& path, ModelPlacement& placement) {
    placement = placementChoice_.Last();
    if (!dialogs_.AskScenePlacement(this, QFileInfo(path).fileName(),
                                    sceneSizes_.value(QFileInfo(path).absoluteFilePath()),
                                    placement)) {
        TSceneConversion cancelled;
        cancelled.Cancelled = true;
        return cancelled;
    }
    placementChoice_.Remember(placement);
    TSceneConversion scene = ConvertScene(path, {}, placement);
    if (scene.Cancelled || scene.OutsideFolders.isEmpty()) return scene;
    const TAnswer answer = dialogs_.AskYesNoCancel(
        this,
        "This scene names files outside its folder, in:\n" + scene.OutsideFolders.join('\n') +
            "\n\nRead them too? (Say yes only for a scene you trust: a downloaded one can name "
            "any file of yours.)",
        "Files Outside the Scene", TAnswer::No); // a stray Return reads nothing more
    if (answer == TAnswer::Cancel) {
        scene = TSceneConversion{};
        scene.Cancelled = true;
        return scene;
    }
    if (answer == TAnswer::No) return scene;
    return ConvertScene(path, scene.OutsideFolders, placement);
}

bool TForm1::ImportChosenFile(const QString& path) {
    if (sceneImport_ != nullptr) return false;
    meshList_->FinishRename(false);
    // The Import dialog starts where this model was, next time.
    OpenDialog2.FileName = QFileInfo(path).absoluteFilePath();
    const FollowedFiles seen = FollowedFilesOf(OpenDialog2.FileName);
    // A scene is read by the child first; what it wrote is read here as
    // any binary model. When the child fails, nothing here has changed.
    TSceneConversion scene;
    ModelPlacement placement;
    // The tool's own rule (SceneImport.h): any file the scene library reads
    // that is not one of the game's models, whatever the Import filter lists.
    const bool isScene = IsSceneFile(QFile::encodeName(path).toStdString());
    if (isScene) {
        scene = ConvertImportedScene(path, placement);
        if (scene.Cancelled) return false;
        if (!scene.Ok) {
            dialogs_.ShowError(this, "Can't import this model", "Import Error", scene.Error);
            return false;
        }
    }
    if (glReady_) surface_->MakeCurrent(); // the texture is uploaded to this context
    // A file that does not read leaves the model, the list, the status bar
    // and the save name as they were.
    if (std::optional<ModelFileError> error = document_.Open(path, scene)) {
        RefreshProblems();
        ShowFileError("Can't import this model", "Import Error", *error);
        return false;
    }
    SetViewNotice(QString());
    // A name chosen for the previous model (in the unsaved-work prompt's
    // Save As, say) is not this model's: its first Save asks where to save.
    SaveDialog1.FileName.clear();
    ShowReadModel();
    if (isScene) {
        scenePlacement_ = placement;
        const QString size = SourceSizeText(*Model, placement);
        if (!size.isEmpty()) sceneSizes_[QFileInfo(path).absoluteFilePath()] = size;
    }
    ShowViewFit();
    follower_->ReadAt(seen);
    recent_.Remember(document_.ModelFile());
    return true;
}

void TForm1::ShowReadModel() {
    ForgetEdits();
    savedFile_.clear();
    UpdateTitle();
    SetOptionalPanel(FileNoticePanel, QString());
    TexturePanel->setText(document_.TextureNotice());
    ShowFrameNumber();
    ShowPolyCount();
    meshList_->ShowMeshes();
    ShowSelection();
    UpdateModelActions();
    FollowModelFiles();
    RefreshProblems();
}

void TForm1::ShowNoModel() {
    ForgetEdits();
    // The window shows the empty model as it does at the start: no counts,
    // no frame number, no meshes.
    savedFile_.clear();
    UpdateTitle();
    TexturePanel->clear();
    SetOptionalPanel(FileNoticePanel, QString());
    StatusPanels[1]->clear();
    StatusPanels[1]->setFixedWidth(StatusPanelWidths[1]);
    ShowFrameNumber();
    meshList_->ShowMeshes();
    ShowSelection();
    UpdateModelActions();
    FollowModelFiles();
    RefreshProblems();
}

void TForm1::ShowPolyCount() {
    int64_t hidden = 0;
    for (const TMesh& mesh : Model->Meshes)
        if (mesh.Hidden) hidden += mesh.FaceCount;
    QString text = QString::fromStdString("PolyCount: " + NumToStr(Model->PolyCount()));
    // The panel keeps its width until it has more to say.
    if (hidden > 0) {
        text += QString(" (%1 hidden)").arg(hidden);
        StatusPanels[1]->setMinimumWidth(StatusPanelWidths[1]);
        StatusPanels[1]->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        StatusPanels[1]->setFixedWidth(StatusPanelWidths[1]);
    }
    StatusPanels[1]->setText(text);
}

void TForm1::ShowFileError(const QString& text, const QString& caption,
                           const ModelFileError& error) {
    dialogs_.ShowError(this, text, caption, QString::fromLocal8Bit(error.Describe()));
}

bool TForm1::AskBeforeImport(bool askFirst, QString& saveName) {
    // Forgotten before the prompt, so that a Yes there leads to Save As; an
    // import abandoned there, or one that fails, keeps it.
    saveName = SaveDialog1.FileName;
    SaveDialog1.FileName.clear();
    if (askFirst && SaveModelQuest("Import") != 0) {
        SaveDialog1.FileName = saveName;
        return false;
    }
    // A Yes that saved: the model's file is now the one saved.
    if (!SaveDialog1.FileName.isEmpty()) saveName = SaveDialog1.FileName;
    return true;
}

void TForm1::import1Click() {
    QString saveName;
    if (!AskBeforeImport(true, saveName)) return;
    if (!dialogs_.RunOpenDialog(this, OpenDialog2)) return;
    if (!ImportChosenFile(OpenDialog2.FileName)) SaveDialog1.FileName = saveName;
}

void TForm1::OpenModelFromOutside(const QString& path, bool askFirst) {
    // As the Import command, with the file already chosen. The remembered
    // save name goes too, so that Save cannot write this model over the
    // previous model's file.
    QString saveName;
    if (!AskBeforeImport(askFirst, saveName)) return;
    if (!ImportChosenFile(path)) SaveDialog1.FileName = saveName;
}

void TForm1::New1Click() {
    if (SaveModelQuest("New") != 0) return;
    if (glReady_) surface_->MakeCurrent();
    meshList_->FinishRename(false);
    document_.New();
    ForgetEdits();
    SaveDialog1.FileName.clear();
    SetViewNotice(QString());
    ShowNoModel();
}

std::optional<bool> TForm1::AskReplaceTexture(const QString& path, const QString& caption) {
    const TTextureBeside beside = document_.TextureBeside(path);
    if (beside.Source.empty() || beside.State != SideFileState::Different) return false;
    const QString target = QFile::decodeName(beside.Target.c_str());
    switch (dialogs_.AskYesNoCancel(
        this,
        QString("%1 already exists beside %2 and is not this model's texture.\n\n"
                "Replace it with the model's texture (%3)? No keeps it.")
            .arg(target, QFileInfo(path).fileName(),
                 QFileInfo(QFile::decodeName(beside.Source.c_str())).fileName()),
        caption, TAnswer::Yes)) {
    case TAnswer::Yes:
        return true;
    case TAnswer::No:
        return false;
    case TAnswer::Cancel:
        break;
    }
    return std::nullopt;
}

bool TForm1::SaveTo(const QString& path) {
    // A texture of another file at the name the saved model looks for is
    // replaced only when the user says so.
    const std::optional<bool> replaceTexture = AskReplaceTexture(path, "Save");
    if (!replaceTexture) return false;
    if (std::optional<ModelFileError> error = document_.Save(path, *replaceTexture)) {
        ShowFileError("Can't save model", "Error", *error);
        return false;
    }
    UndoStack1->setClean(); // undoing back to here makes the model saved again
    // A saved file is one to open again.
    savedFile_ = QFileInfo(path).absoluteFilePath();
    recent_.Remember(savedFile_);
    StartThumbnailRefresh(ThumbnailTool, path);
    StatusBar1->showMessage("Saved " + path, SavedMessageMs);
    UpdateTitle();
    return true;
}

bool TForm1::SaveModel() {
    if (!SaveDialog1.FileName.isEmpty()) return SaveTo(SaveDialog1.FileName);
    return SaveModelAs();
}

void TForm1::Save1Click() {
    SaveModel();
}

void TForm1::SaveAs1Click() {
    SaveModelAs();
}

bool TForm1::SaveModelAs() {
    // The dialog proposes the remembered name; for a model not saved yet,
    // the model's own name with ".pmf" in its folder (samples/crate.oxm:
    // samples/crate.pmf); without a model file, the folder of the last model
    // opened. A cancelled dialog remembers nothing new.
    TFileDialog dialog = SaveDialog1;
    if (dialog.FileName.isEmpty() && document_.HasFile()) {
        dialog.FileName = document_.FileBeside("pmf");
    } else if (dialog.FileName.isEmpty() && !OpenDialog2.FileName.isEmpty()) {
        dialog.Directory = QFileInfo(OpenDialog2.FileName).absolutePath();
    }
    if (!dialogs_.RunSaveDialog(this, dialog)) return false;
    SaveDialog1.FileName = dialog.FileName;
    return SaveTo(SaveDialog1.FileName);
}

void TForm1::Export1Click() {
    // Proposed: the model's own name with ".glb" in its folder, or the file
    // exported to last.
    TFileDialog dialog = ExportDialog1;
    if (dialog.FileName.isEmpty()) dialog.FileName = ProposedName("glb");
    if (!dialogs_.RunSaveDialog(this, dialog)) return;
    ExportDialog1.FileName = dialog.FileName;
    if (!ConfirmReplace(dialog.FileName, "Export")) return;
    // A text model takes the texture beside it, as a saved model does.
    std::optional<bool> replaceTexture = false;
    if (ExportFormatOf(LocalPath(dialog.FileName)) == ExportFormat::Text)
        replaceTexture = AskReplaceTexture(dialog.FileName, "Export");
    if (!replaceTexture) return;
    if (std::optional<ModelFileError> error = document_.Export(dialog.FileName, *replaceTexture)) {
        ShowFileError("Can't export model", "Error", *error);
        return;
    }
    // A text model is one of the desktop's models; glTF has thumbnailers of its own.
    if (ExportFormatOf(LocalPath(dialog.FileName)) == ExportFormat::Text)
        StartThumbnailRefresh(ThumbnailTool, dialog.FileName);
    StatusBar1->showMessage("Exported " + dialog.FileName, SavedMessageMs);
}

void TForm1::Exit1Click() {
    close();
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A scene still being converted is given up: the window goes on
    // closing as without it.
    if (sceneImport_ != nullptr) sceneImport_->Cancel();
    if (SaveModelQuest("Exit") != 0)
        event->ignore();
    else
        event->accept();
}

void TForm1::Center1Click() {
    CenterCamera();
    SetViewNotice(QString());
}

void TForm1::FrameModel1Click() {
    const bool whole = FrameModelCamera(Model, SceneArea());
    ShowViewFit();
    if (!whole && ViewNoticePanel->text().isEmpty()) SetViewNotice(BeyondReachMessage);
}

void TForm1::ShowViewFit() {
    const ViewFit fit = Model != nullptr ? ModelViewFit(*Model, SceneArea()) : ViewFit::Fits;
    SetViewNotice(QString::fromStdString(ViewFitNotice(fit)));
}

void TForm1::SetViewNotice(const QString& text) {
    ViewNoticePanel->setText(text);
    const QString whole = text.section(':', 0, 0);
    const QMargins margins = ViewNoticePanel->contentsMargins();
    ViewNoticePanel->setMinimumWidth(
        whole.isEmpty() ? 0
                        : ViewNoticePanel->fontMetrics().horizontalAdvance(whole + QChar(0x2026)) +
                              margins.left() + margins.right() + 2 * ViewNoticePanel->margin());
}

void TForm1::about1Click() {
    dialogs_.ShowAbout(this, "About",
                       QString("<b>%1</b> %2<br>by the Ostrel Model Editor developers<br><br>"
                               "Imports text models with their JPEG textures, shows them, and "
                               "saves them in the game's binary model format.")
                           .arg(EditorCaption)
                           .arg(OSTREL_VERSION));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedModelFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedModelFiles(event->mimeData());
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    OpenModelFromOutside(files.first(), true);
}

// ---- mouse navigation

QPoint TForm1::WindowCentre() const {
    const QRect frame = frameGeometry();
    return QPoint(frame.left() + frame.width() / 2, frame.top() + frame.height() / 2);
}

void TForm1::FormMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift) {
    if (button != Qt::LeftButton) return;
    if (shift & Qt::ShiftModifier)
        MouseMode = 2;
    else if (shift & Qt::ControlModifier)
        MouseMode = 3;
    else
        MouseMode = 1;
    SavedCursorPos = cursor_.Pos();
    cursor_.Hide(View);
    cursor_.SetPos(WindowCentre());
}

void TForm1::FormMouseMove() {
    if (MouseMode < 1 || MouseMode > 3) return;
    if (!SkipMove) {
        SkipMove = true;
        return;
    }
    const QPoint p = cursor_.Pos();
    const QPoint c = WindowCentre();
    cursor_.SetPos(c);
    const int dx = p.x() - c.x();
    const int dy = p.y() - c.y();
    dragTravel_ += std::abs(dx) + std::abs(dy);
    switch (MouseMode) {
    case 1:
        CamRotX = CamRotX + static_cast<float>(dy);
        CamRotY = CamRotY + static_cast<float>(dx);
        CamRotX = Max(-90.0f, Min(90.0f, CamRotX));
        break;
    case 2:
        CamPos.Z =
            Min(MaxCameraDistance, Max(MinCameraDistance, CamPos.Z + static_cast<float>(dy)));
        break;
    case 3:
        CamPos.X = CamPos.X - static_cast<float>(dx);
        CamPos.Y = CamPos.Y + static_cast<float>(dy);
        break;
    }
    SkipMove = false;
}

void TForm1::FormMouseUp(Qt::MouseButton) {
    if (MouseMode < 1 || MouseMode > 3) return;
    MouseMode = 0;
    cursor_.SetPos(SavedCursorPos);
    // The cursor shows again where the drag began.
    cursor_.Restore(View);
}

// ---- the mesh list

std::vector<int32_t> TForm1::SelectedMeshes() const {
    if (Model == nullptr) return {};
    return SelectedMeshesOf(*Model);
}

void TForm1::MeshListClick(int32_t mesh, Qt::KeyboardModifiers modifiers) {
    meshList_->Click(mesh, modifiers);
}

void TForm1::ClearMeshSelection() {
    meshList_->ClearMeshSelection();
}

void TForm1::HideSelectedMeshes() {
    meshList_->HideSelected();
}

void TForm1::ShowAllMeshes() {
    meshList_->ShowAll();
}

void TForm1::StartMeshRename(int32_t mesh) {
    meshList_->StartRename(mesh);
}

void TForm1::ShowSelection() {
    // The bounds of the vertices as drawn at the frame shown.
    selectionFrame_ = -1;
    const std::string text = Model != nullptr ? SelectionSummary(*Model) : std::string();
    if (!text.empty()) selectionFrame_ = AnimFrameAt(Model->AnimTime);
    SetOptionalPanel(SelectionPanel, QString::fromStdString(text));
}

// ---- Model > Simplify...

void TForm1::Simplify1Click() {
    if (!Model->Loaded || Model->MeshCount == 0) return;
    // The preview changes the model's buffers through the view's context.
    if (glReady_) surface_->MakeCurrent();
    auto* dialog = new TSimplifyDialog(this, SelectedMeshes(), [this] {
        ShowPolyCount();
        RenderScene();
    });
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (glReady_) surface_->MakeCurrent();
        // One undoable step from the meshes as they were to the chosen
        // geometry: the meshes after it are taken with the geometry in place,
        // then the model is put back for the step to change it.
        std::vector<std::pair<int, MeshGeometry>> original =
            document_.ReplaceGeometry(dialog->Result());
        std::vector<TMesh> simplified;
        simplified.reserve(Model->Meshes.size());
        for (const TMesh& mesh : Model->Meshes)
            simplified.push_back(KeptMesh(mesh));
        ReplaceMeshGeometry(*Model, std::move(original));
        ApplyModelEdit("Simplify", std::move(simplified));
    });
    dialog->open();
}

bool TForm1::RenameMesh(int32_t mesh, const QString& name) {
    if (!meshList_->HasMeshes() || mesh < 0 || mesh >= Model->MeshCount) return false;
    const std::string before = Model->Meshes[mesh].Name;
    const MeshRename rename = document_.Rename(mesh, name);
    if (!rename.Problem.empty()) {
        dialogs_.ShowError(this, "Can't rename the mesh", "Rename Error",
                           QString::fromStdString(rename.Problem));
        return false;
    }
    if (!rename.Changed) return true;
    UndoStack1->push(new TRenameMesh(mesh, before, Model->Meshes[mesh].Name, EditHooks()));
    meshList_->ShowName(mesh);
    meshList_->Highlight();
    RefreshProblems();
    return true;
}

// ---- the Problems dock

void TForm1::RefreshProblems() {
    problems_->Refresh();
}

void TForm1::SelectProblemMesh(int32_t mesh) {
    if (!meshList_->HasMeshes() || mesh < 0 || mesh >= Model->MeshCount) return;
    MeshListClick(mesh);
    meshList_->Reveal(mesh);
}

// ---- reloading and following the model's file

void TForm1::UpdateModelActions() {
    Reload1->setEnabled(document_.HasFile());
}

void TForm1::Reload1Click() {
    if (!document_.HasFile()) return;
    if (SaveModelQuest("Reload") != 0) return;
    ReloadModel(false);
}

bool TForm1::ReloadModel(bool followed) {
    if (!document_.HasFile() || sceneImport_ != nullptr) return false;
    meshList_->FinishRename(false);
    const FollowedFiles seen = FollowedFilesOf(document_.ModelFile());
    const auto fail = [&](const QString& reason) {
        if (followed)
            SetOptionalPanel(FileNoticePanel, "Not reloaded: " + reason);
        else
            dialogs_.ShowError(this, "Can't reload this model", "Reload Error", reason);
        return false;
    };
    // A scene is converted by the child again.
    TSceneConversion scene;
    if (document_.FromScene()) {
        scene = ConvertScene(document_.ModelFile(), document_.Source().SceneAssetRoots,
                             scenePlacement_);
        if (scene.Cancelled) return false;
        if (!scene.Ok) return fail(scene.Error);
    }
    if (glReady_) surface_->MakeCurrent();
    if (std::optional<ModelFileError> error = document_.Reload(scene))
        return fail(QString::fromLocal8Bit(error->Describe()));
    ShowReadModel();
    follower_->ReadAt(seen);
    return true;
}

void TForm1::FollowModelFiles() {
    follower_->Follow(FollowFileChanges1->isChecked() ? document_.ModelFile() : QString());
    FileWatcher1 = follower_->Watcher();
}

void TForm1::FollowTimer1Timer() {
    if (!follower_->Following() || !document_.HasFile()) return;
    // Not while a scene is converted: once it is done.
    if (sceneImport_ != nullptr) {
        FollowTimer1->start();
        return;
    }
    // Not while a dialog waits for the user: when it closes.
    if (QApplication::activeModalWidget() != nullptr) {
        FollowTimer1->start();
        return;
    }
    if (!follower_->TakeChange()) return;
    // Renames and simplified meshes are work a reload would lose; the prompt
    // says why it asks.
    if ((document_.Source().Renamed || document_.Source().Reshaped) && !ModelSaved) {
        QStringList names;
        for (const QString& file : follower_->ChangedFiles())
            names << QFileInfo(file).fileName();
        const QString why = QString("%1 changed on disk; reading it again loses your %2.\n\n")
                                .arg(names.isEmpty() ? QFileInfo(document_.ModelFile()).fileName()
                                                     : names.join(" and "),
                                     document_.Source().Reshaped ? "changes" : "renames");
        if (SaveModelQuest("Reload", why) != 0) return;
    }
    ReloadModel(true);
}

// ---- the picture of the view

QImage TForm1::ViewPicture() {
    if (!glReady_ || !View->isExposed() || !surface_->MakeCurrent()) return QImage();
    const TSceneArea area = SceneArea();
    const double ratio = View->devicePixelRatio();
    const int width = int(std::lround(View->width() * ratio));
    const int height = int(std::lround(View->height() * ratio));
    if (width <= 0 || height <= 0) return QImage();
    // The frame RenderScene would draw now, without presenting it.
    DrawSceneFrame(area, 0);
    const std::vector<uint8_t> rgb = ReadFrameRGB(width, height);
    QImage image(width, height, QImage::Format_RGB888);
    const size_t row = size_t(width) * 3;
    for (int y = 0; y < height; ++y) // GL rows run bottom-up
        std::memcpy(image.scanLine(y), rgb.data() + row * size_t(height - 1 - y), row);
    return image;
}

QString TForm1::ProposedName(const QString& extension) const {
    // The model's own name with the extension in its folder, or, when a file
    // is there already (which may be one of the model's inputs: a scene's
    // image, its buffer), the first NAME-N that is free.
    const QString beside = document_.FileBeside(extension);
    if (beside.isEmpty() || !QFileInfo::exists(beside)) return beside;
    const QFileInfo model(beside);
    for (int n = 1;; ++n) {
        const QString free = model.absoluteDir().filePath(
            QString("%1-%2.%3").arg(model.completeBaseName()).arg(n).arg(extension));
        if (!QFileInfo::exists(free)) return free;
    }
}

bool TForm1::ConfirmReplace(const QString& path, const QString& caption) {
    // An input is refused by the write itself, without a question.
    if (!QFileInfo::exists(path) || document_.Inputs().CheckOutput(LocalPath(path))) return true;
    return dialogs_.AskYesNoCancel(
               this, QString("%1 already exists.\n\nDo you want to replace it?").arg(path), caption,
               TAnswer::Yes) == TAnswer::Yes;
}

void TForm1::SavePicture1Click() {
    // Proposed: the model's own name with ".png" in its folder (never a file
    // that is there), or the file saved to last.
    TFileDialog dialog = PictureDialog1;
    if (dialog.FileName.isEmpty() && document_.HasFile()) {
        dialog.FileName = ProposedName("png");
    } else if (dialog.FileName.isEmpty() && !OpenDialog2.FileName.isEmpty()) {
        dialog.Directory = QFileInfo(OpenDialog2.FileName).absolutePath();
    }
    if (!dialogs_.RunSaveDialog(this, dialog)) return;
    PictureDialog1.FileName = dialog.FileName;
    const auto fail = [&](const QString& detail) {
        dialogs_.ShowError(this, "Can't save the picture", "Error", detail);
    };
    // The format the name says.
    const PictureFormat format = PictureFormatOf(LocalPath(dialog.FileName));
    if (format != PictureFormat::Png && format != PictureFormat::Jpeg)
        return fail(dialog.FileName + ": the picture's name must end in .png, .jpg or .jpeg");
    if (!ConfirmReplace(dialog.FileName, "Save Picture")) return;
    const QImage picture = ViewPicture();
    if (picture.isNull()) return fail("the view is not shown");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const bool jpeg = format == PictureFormat::Jpeg;
    if (!picture.save(&buffer, jpeg ? "JPEG" : "PNG", jpeg ? 90 : -1))
        return fail(jpeg ? "cannot encode JPEG" : "cannot encode PNG");
    // Never over what the model was read from.
    if (std::optional<ModelFileError> error = document_.WritePicture(dialog.FileName, bytes))
        fail(QString::fromLocal8Bit(error->Describe()));
}

// ---- the models opened last

QStringList TForm1::RecentModels() {
    return recent_.List();
}

void TForm1::FillRecentMenu() {
    OpenRecent1->clear();
    const QStringList recent = recent_.List();
    for (qsizetype i = 0; i < recent.size(); ++i) {
        const QString path = recent[i];
        QString caption = path;
        caption.replace('&', "&&");
        QAction* action = OpenRecent1->addAction(QString("&%1 %2").arg(i + 1).arg(caption));
        connect(action, &QAction::triggered, this, [this, path] {
            // As Import, with the file chosen from the list.
            OpenModelFromOutside(path, true);
        });
    }
    if (recent.isEmpty()) OpenRecent1->addAction("No models opened yet")->setEnabled(false);
}

// ---- undo and redo

void TForm1::CreateEditMenu() {
    UndoStack1 = new QUndoStack(this);
    UndoStack1->setObjectName("UndoStack1");
    Edit1 = new QMenu("&Edit", MainMenu1);
    Edit1->setObjectName("Edit1");
    MainMenu1->insertMenu(View1->menuAction(), Edit1);
    Undo1 = UndoStack1->createUndoAction(Edit1, "Undo");
    Undo1->setObjectName("Undo1");
    Undo1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    Redo1 = UndoStack1->createRedoAction(Edit1, "Redo");
    Redo1->setObjectName("Redo1");
    Redo1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    Edit1->addAction(Undo1);
    Edit1->addAction(Redo1);
    connect(UndoStack1, &QUndoStack::indexChanged, this, [this] { FollowUndoStack(); });
    // The menus open from the keyboard (Alt+M, Alt+E, Alt+V, Alt+A); the
    // captions show as before, the letter underlined.
    Model1->setTitle("&Model");
    View1->setTitle("&View");
    about1->setText("&About");
}

TModelEditHooks TForm1::EditHooks() {
    TModelEditHooks hooks;
    hooks.Before = [this] {
        // Meshes replaced give their GPU buffers back to this context.
        if (glReady_) surface_->MakeCurrent();
    };
    hooks.After = [this] { ModelEdited(); };
    return hooks;
}

void TForm1::ModelEdited() {
    meshList_->FinishRename(false);
    meshList_->ShowChangedMeshes();
    ShowPolyCount();
    ShowSelection();
    RefreshProblems();
}

void TForm1::FollowUndoStack() {
    if (forgettingEdits_) return;
    const int clean = UndoStack1->cleanIndex(), now = UndoStack1->index();
    const auto noFileChange = [this](int from, int to) {
        for (int i = std::min(from, to); i < std::max(from, to); ++i)
            if (ChangesFile(UndoStack1->command(i))) return false;
        return true;
    };
    // Steps that change no file (Hide, Show All) leave the mark as it is;
    // any other makes the model saved exactly when what lies between the
    // last save and now changes no file.
    const bool crossedFileChange = !noFileChange(shownIndex_, now);
    shownIndex_ = now;
    if (crossedFileChange) ModelSaved = clean >= 0 && noFileChange(clean, now);
    UpdateTitle();
}

void TForm1::ForgetEdits() {
    // The steps belong to the model that went; whether the model shown now
    // is saved stays as the command left it.
    const bool saved = ModelSaved;
    forgettingEdits_ = true;
    UndoStack1->clear();
    if (!saved) UndoStack1->resetClean();
    shownIndex_ = 0;
    forgettingEdits_ = false;
    ModelSaved = saved;
}

void TForm1::PushFlagsEdit(const QString& verb, const std::vector<TMeshFlags>& before) {
    const std::vector<TMeshFlags> after = MeshFlagsOf(*Model);
    const QString text = verb == "Hide" ? MeshFlagsEditText(verb, *Model, before, after) : verb;
    UndoStack1->push(new TMeshFlagsEdit(text, before, after, EditHooks()));
}

void TForm1::ApplyModelEdit(const QString& text, std::vector<TMesh> meshes) {
    if (Model == nullptr || !Model->Loaded) return;
    meshList_->FinishRename(true);
    UndoStack1->push(new TMeshesEdit(text, Model->Meshes, std::move(meshes), EditHooks()));
}

// ---- picking and the wheel

void TForm1::ViewPressed(QPointF point, Qt::KeyboardModifiers modifiers) {
    pressPoint_ = point;
    pressModifiers_ = modifiers;
    dragTravel_ = 0;
}

int32_t TForm1::MeshAtViewPoint(QPointF point) const {
    if (Model == nullptr) return -1;
    const double ratio = View->devicePixelRatio();
    return PickMesh(*Model, SceneArea(), point.x() * ratio, point.y() * ratio,
                    ViewSwitches.CullFace);
}

void TForm1::ViewReleased(Qt::MouseButton button, bool dragEnded) {
    if (button != Qt::LeftButton || !dragEnded || dragTravel_ >= ClickTravel) return;
    if (!meshList_->HasMeshes()) return;
    const int32_t mesh = MeshAtViewPoint(pressPoint_);
    const bool ctrl = pressModifiers_ & Qt::ControlModifier;
    if (mesh < 0) {
        if (!ctrl) ClearMeshSelection();
        return;
    }
    MeshListClick(mesh, ctrl ? Qt::ControlModifier : Qt::NoModifier);
    meshList_->Reveal(mesh);
}

void TForm1::ViewWheel(int angleDelta) {
    if (angleDelta == 0) return;
    const float steps = static_cast<float>(angleDelta) / 120.0f;
    CamPos.Z =
        Min(MaxCameraDistance, Max(MinCameraDistance, CamPos.Z * std::pow(WheelZoomFactor, steps)));
}

// ---- View > Limit Frame Rate

namespace {

constexpr const char* LimitFrameRateKey = "LimitFrameRate";

// FNV-1a over the bytes of each value given.
struct TSignature {
    uint64_t Value = 1469598103934665603ull;
    template <typename T> void Add(const T& value) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
        for (size_t i = 0; i < sizeof(T); ++i)
            Value = (Value ^ bytes[i]) * 1099511628211ull;
    }
    void Add(const std::string& text) {
        Add(text.size());
        for (const char c : text)
            Add(c);
    }
};

} // namespace

void TForm1::CreateFrameRateItem() {
    LimitFrameRate1 = new QAction("Limit Frame Rate", View1);
    LimitFrameRate1->setObjectName("LimitFrameRate1");
    LimitFrameRate1->setCheckable(true);
    LimitFrameRate1->setChecked(recent_.Settings().value(LimitFrameRateKey, false).toBool());
    // Below Animate, before the separator of the file items.
    const QList<QAction*> items = View1->actions();
    const qsizetype animate = items.indexOf(Animate1);
    View1->insertAction(animate + 1 < items.size() ? items[animate + 1] : nullptr, LimitFrameRate1);
    limitedFrames_ = new QTimer(this);
    limitedFrames_->setObjectName("LimitedFrames");
    limitedFrames_->setInterval(16); // until the display's rate is known
    connect(limitedFrames_, &QTimer::timeout, this, [this] { LimitedFrameTick(); });
    connect(LimitFrameRate1, &QAction::toggled, this, [this](bool on) {
        recent_.Settings().setValue(LimitFrameRateKey, on);
        recent_.Settings().sync();
        StartIdle();
    });
    // The view's exposure (shown again after being hidden) restarts the
    // frames; see eventFilter.
    View->installEventFilter(this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == View && event->type() == QEvent::Expose && glReady_)
        if (View->isExposed()) StartIdle();
    return QMainWindow::eventFilter(watched, event);
}

uint64_t TForm1::SceneSignature() const {
    TSignature s;
    s.Add(CamPos.X);
    s.Add(CamPos.Y);
    s.Add(CamPos.Z);
    s.Add(CamRotX);
    s.Add(CamRotY);
    s.Add(ViewSwitches.Textures);
    s.Add(ViewSwitches.Wireframe);
    s.Add(ViewSwitches.Lighting);
    s.Add(ViewSwitches.CullFace);
    s.Add(ViewSwitches.Grid);
    s.Add(ViewSwitches.Axis);
    const TSceneArea area = SceneArea();
    s.Add(area.ClientWidth);
    s.Add(area.ClientHeight);
    s.Add(area.SurfaceBottom);
    s.Add(area.CoveredHeight);
    s.Add(View->width());
    s.Add(View->height());
    s.Add(Model);
    if (Model != nullptr) {
        s.Add(Model->Loaded);
        s.Add(Model->Texture);
        s.Add(Model->MeshCount);
        s.Add(AnimFrameAt(Model->AnimTime));
        for (const TMesh& mesh : Model->Meshes) {
            s.Add(mesh.Hidden);
            s.Add(mesh.Selected);
            s.Add(mesh.VertexCount);
            s.Add(mesh.FaceCount);
            s.Add(mesh.Vertices.data());
            s.Add(mesh.Faces.data());
            s.Add(mesh.Pos);
            s.Add(mesh.Rot);
        }
    }
    return s.Value;
}

void TForm1::LimitedFrameTick() {
    // Resting while nothing shows: the view's exposure starts the ticks again.
    if (isMinimized() || !View->isExposed()) {
        limitedFrames_->stop();
        return;
    }
    const double rate = View->screen() != nullptr ? View->screen()->refreshRate() : 0.0;
    const int interval = rate >= 1.0 ? std::max(1, int(std::lround(1000.0 / rate))) : 16;
    if (limitedFrames_->interval() != interval) limitedFrames_->setInterval(interval);
    const bool playing = Animate1->isChecked() && Animates();
    if (!playing && SceneSignature() == drawnSignature_) return;
    RenderScene();
}

// ---- browsing the model's folder

void TForm1::CreateFolderItems() {
    const auto item = [this](const char* name, const char* caption, Qt::Key key, int step) {
        auto* action = new QAction(caption, Model1);
        action->setObjectName(name);
        action->setShortcut(QKeySequence(key));
        connect(action, &QAction::triggered, this, [this, step] { OpenNeighbourModel(step); });
        return action;
    };
    NextModel1 = item("NextModel1", "Next in Folder", Qt::Key_PageDown, 1);
    PreviousModel1 = item("PreviousModel1", "Previous in Folder", Qt::Key_PageUp, -1);
    // Below Reload.
    const QList<QAction*> items = Model1->actions();
    const qsizetype reload = items.indexOf(Reload1);
    QAction* before = reload + 1 < items.size() ? items[reload + 1] : nullptr;
    Model1->insertAction(before, NextModel1);
    Model1->insertAction(before, PreviousModel1);
}

QString TForm1::NeighbourModelFile(int step) const {
    const QString current = document_.HasFile() ? document_.ModelFile() : OpenDialog2.FileName;
    if (current.isEmpty() || step == 0) return {};
    const QFileInfo info(current);
    const QDir folder = info.absoluteDir();
    QStringList files;
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        if (IsModelFileName(name)) files << name;
    if (files.isEmpty()) return {};
    const qsizetype count = files.size();
    qsizetype at = files.indexOf(info.fileName());
    qsizetype next;
    if (at >= 0) {
        next = ((at + step) % count + count) % count;
        if (next == at) return {}; // the only one
    } else {
        // Gone (or never a model): the files after and before its name.
        at = std::lower_bound(files.begin(), files.end(), info.fileName()) - files.begin();
        next = ((step > 0 ? at : at - 1) % count + count) % count;
    }
    return folder.absoluteFilePath(files[next]);
}

void TForm1::OpenNeighbourModel(int step) {
    const QString path = NeighbourModelFile(step);
    if (path.isEmpty()) return;
    // As Import: unsaved work is asked about first; camera and switches stay.
    OpenModelFromOutside(path, true);
}
