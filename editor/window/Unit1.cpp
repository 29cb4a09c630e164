#include "Unit1.h"

#include "MeshListPanel.h"
#include "MeshSelection.h"
#include "ModelExport.h"
#include "ProblemsDock.h"
#include "Scene.h"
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
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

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
// How long the status bar says that a save was made.
constexpr int SavedMessageMs = 5000;
static_assert(StatusBarHeight + PanelHeight == ViewCoveredHeight);

// A panel of the status bar that shows only while it has something to say.
void SetOptionalPanel(QLabel* panel, const QString& text) {
    if (panel->text() != text) panel->setText(text);
    panel->setVisible(!text.isEmpty());
}

// Model files named by a drop: local text or binary model files and scenes
// only.
QStringList DroppedModelFiles(const QMimeData* mime) {
    QStringList files;
    if (mime == nullptr || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls()) {
        const QString path = url.toLocalFile();
        if (url.isLocalFile() &&
            (path.endsWith(".oxm", Qt::CaseInsensitive) ||
             path.endsWith(".pmf", Qt::CaseInsensitive) || IsSceneFileName(path)))
            files << path;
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
    form_->FormMouseDown(event->button(), event->modifiers());
}

void TViewWindow::mouseMoveEvent(QMouseEvent*) {
    form_->FormMouseMove();
}

void TViewWindow::mouseReleaseEvent(QMouseEvent* event) {
    form_->FormMouseUp(event->button());
}

void TViewWindow::keyPressEvent(QKeyEvent* event) {
    if (!form_->ViewKeyPress(event->key(), event->modifiers())) QWindow::keyPressEvent(event);
}

// ---- the form

TForm1::TForm1(TUserDialogs& dialogs, TScreenCursor& cursor, const QString& settingsFile)
    : dialogs_(dialogs), cursor_(cursor), document_(TextureCacheLoader()), recent_(settingsFile) {
    CreateComponents();
    FormCreate();
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::CreateComponents() {
    setWindowTitle(EditorCaption);
    setAcceptDrops(true);

    MainMenu1 = menuBar();
    CreateMenus();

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
    TexturePanel = new QLabel(StatusBar1);
    TexturePanel->setObjectName("TexturePanel");
    StatusBar1->addWidget(TexturePanel);
    ViewNoticePanel = new QLabel(StatusBar1);
    ViewNoticePanel->setObjectName("ViewNoticePanel");
    StatusBar1->addWidget(ViewNoticePanel);
    SelectionPanel = new QLabel(StatusBar1);
    SelectionPanel->setObjectName("SelectionPanel");
    StatusBar1->addWidget(SelectionPanel);
    SelectionPanel->hide();
    FileNoticePanel = new QLabel(StatusBar1);
    FileNoticePanel->setObjectName("FileNoticePanel");
    StatusBar1->addWidget(FileNoticePanel);
    FileNoticePanel->hide();
    setStatusBar(StatusBar1);

    problems_ = new TProblemsDock(this);
    ProblemsDock = problems_->Dock();
    ProblemsList = problems_->List();
    problems_->Rows = [this] {
        return ProblemRowsOf(document_.Report(), document_.Source().SceneWarnings);
    };
    problems_->MeshChosen = [this](int32_t mesh) { SelectProblemMesh(mesh); };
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

    // The client area (below the menu bar) starts at 632 x 434.
    setMinimumSize(MinimumWidth, MinimumHeight);
    resize(StartClientWidth, StartClientHeight + MainMenu1->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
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
    if (idle_ != nullptr && !idle_->isActive()) idle_->start();
}

bool TForm1::DrawsContinuously() const {
    return idle_ != nullptr && idle_->isActive();
}

void TForm1::ApplicationIdle() {
    // A minimised window draws nothing and the program waits for messages;
    // changeEvent starts the frames again when it is restored.
    if (isMinimized()) {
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
    if (!surface_->MakeCurrent()) return;
    // While playback is on the model moves on by the real time since the
    // previous frame; otherwise it stays where it is.
    const int32_t now = GetTimeMs();
    int32_t dt = 0;
    if (Animate1->isChecked() && Animates()) dt = std::max(0, now - lastFrameTime_);
    lastFrameTime_ = now;
    ::RenderScene(SceneArea(), dt);
    ShowFrameNumber();
    // The selection's bounds are posed as the frame shows them.
    if (selectionFrame_ >= 0 && Model->Loaded && AnimFrameAt(Model->AnimTime) != selectionFrame_)
        ShowSelection();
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
    switch (dialogs_.AskYesNoCancel(this, why + "Do you want to save model?", caption)) {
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

TSceneConversion TForm1::ConvertScene(const QString& path, const QStringList& assetRoots) {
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
    TSceneConversion result = process.Run(path, SceneLimits, assetRoots);
    sceneImport_ = nullptr;
    return result;
}

TSceneConversion TForm1::ConvertImportedScene(const QString& path) {
    TSceneConversion scene = ConvertScene(path, {});
    if (scene.Cancelled || scene.OutsideFolders.isEmpty()) return scene;
    const TAnswer answer = dialogs_.AskYesNoCancel(
        this,
        "This scene names files outside its folder, in:\n" + scene.OutsideFolders.join('\n') +
            "\n\nRead them too? (Say yes only for a scene you trust: a downloaded one can name "
            "any file of yours.)",
        "Files Outside the Scene");
    if (answer == TAnswer::Cancel) {
        scene = TSceneConversion{};
        scene.Cancelled = true;
        return scene;
    }
    if (answer == TAnswer::No) return scene;
    return ConvertScene(path, scene.OutsideFolders);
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
    if (IsSceneFileName(path)) {
        scene = ConvertImportedScene(path);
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
    ViewNoticePanel->clear();
    // A name chosen for the previous model (in the unsaved-work prompt's
    // Save As, say) is not this model's: its first Save asks where to save.
    SaveDialog1.FileName.clear();
    ShowReadModel();
    follower_->ReadAt(seen);
    recent_.Remember(document_.ModelFile());
    return true;
}

void TForm1::ShowReadModel() {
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
    SaveDialog1.FileName.clear();
    ViewNoticePanel->clear();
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
        caption)) {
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
    // A saved file is one to open again.
    savedFile_ = QFileInfo(path).absoluteFilePath();
    recent_.Remember(savedFile_);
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
    if (std::optional<ModelFileError> error = document_.Export(dialog.FileName, *replaceTexture))
        ShowFileError("Can't export model", "Error", *error);
    else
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
    ViewNoticePanel->clear();
}

void TForm1::FrameModel1Click() {
    const bool whole = FrameModelCamera(Model, SceneArea());
    ViewNoticePanel->setText(whole ? QString() : QString(BeyondReachMessage));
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

bool TForm1::RenameMesh(int32_t mesh, const QString& name) {
    if (!meshList_->HasMeshes() || mesh < 0 || mesh >= Model->MeshCount) return false;
    const MeshRename rename = document_.Rename(mesh, name);
    if (!rename.Problem.empty()) {
        dialogs_.ShowError(this, "Can't rename the mesh", "Rename Error",
                           QString::fromStdString(rename.Problem));
        return false;
    }
    if (!rename.Changed) return true;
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
        scene = ConvertScene(document_.ModelFile(), document_.Source().SceneAssetRoots);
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
    // Renames are work a reload would lose; the prompt says why it asks.
    if (document_.Source().Renamed && !ModelSaved) {
        QStringList names;
        for (const QString& file : follower_->ChangedFiles())
            names << QFileInfo(file).fileName();
        const QString why = QString("%1 changed on disk; reading it again loses your renames.\n\n")
                                .arg(names.isEmpty() ? QFileInfo(document_.ModelFile()).fileName()
                                                     : names.join(" and "));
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
               this, QString("%1 already exists.\n\nDo you want to replace it?").arg(path),
               caption) == TAnswer::Yes;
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
