#include "Unit1.h"

#include "AtomicFileWrite.h"
#include "BinaryModelWriter.h"
#include "FilePaths.h"
#include "GltfExport.h"
#include "ModelExport.h"
#include "ModelFiles.h"
#include "ModelTexture.h"
#include "ModelValidation.h"
#include "Scene.h"
#include "TextModelImport.h"
#include "l_gl.h"
#include "l_model.h"
#include "l_utils.h"
#include "qt_gl_surface.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>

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
static_assert(StatusBarHeight + PanelHeight == ViewCoveredHeight);

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The key of the models opened last in the settings.
constexpr const char* RecentModelsKey = "RecentModels";

// A panel of the status bar that shows only while it has something to say.
void SetOptionalPanel(QLabel* panel, const QString& text) {
    if (panel->text() != text) panel->setText(text);
    panel->setVisible(!text.isEmpty());
}

FileStamp StampOf(const std::string& path) {
    FileStamp stamp;
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return stamp;
    stamp.Exists = true;
    stamp.Device = info.st_dev;
    stamp.Inode = info.st_ino;
    stamp.Size = info.st_size;
    stamp.ModifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.ChangedNs = int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

FollowedFiles FollowedFilesOf(const QString& modelFile) {
    FollowedFiles files;
    const std::string model = LocalPath(modelFile);
    files.Model = StampOf(model);
    files.TextureFile = FindModelTexture(model);
    files.Texture = StampOf(files.TextureFile);
    return files;
}

QString BoxText(const BoundingBox& box) {
    const auto n = [](float v) { return QString::fromStdString(FloatText(v)); };
    return QString("%1 %2 %3 .. %4 %5 %6")
        .arg(n(box.Min.X), n(box.Min.Y), n(box.Min.Z), n(box.Max.X), n(box.Max.Y), n(box.Max.Z));
}

// A mesh name as the list shows it: its bytes as Latin-1.
QString ShownName(const std::string& name) {
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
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
    : dialogs_(dialogs), cursor_(cursor),
      settings_(settingsFile.isEmpty()
                    ? std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                  "ostrel", "ostrel-editor")
                    : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)) {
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

    Panel1 = new QWidget(central);
    Panel1->setObjectName("Panel1");
    Panel1->setFixedHeight(PanelHeight);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText("Mesh List");
    // Clicks select meshes once the list holds a model's meshes.
    Memo1->viewport()->installEventFilter(this);
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](QPoint point) { ShowMeshListMenu(point); });
    const auto listCommand = [this](const char* name, const char* caption, QKeySequence key,
                                    const std::function<void()>& handler) {
        auto* action = new QAction(caption, Memo1);
        action->setObjectName(name);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, handler);
        Memo1->addAction(action);
        return action;
    };
    HideMeshes1 = listCommand("HideMeshes1", "Hide", QKeySequence(Qt::Key_H),
                              [this] { HideSelectedMeshes(); });
    ShowAllMeshes1 = listCommand("ShowAllMeshes1", "Show All", QKeySequence(Qt::SHIFT | Qt::Key_H),
                                 [this] { ShowAllMeshes(); });
    RenameMesh1 = listCommand("RenameMesh1", "Rename", QKeySequence(Qt::Key_F2),
                              [this] { StartMeshRename(-1); });
    ClearSelection1 = listCommand("ClearSelection1", "Clear Selection",
                                  QKeySequence(Qt::Key_Escape), [this] { ClearMeshSelection(); });
    panelLayout->addWidget(Memo1);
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

    ProblemsDock = new QDockWidget("Problems", this);
    ProblemsDock->setObjectName("ProblemsDock");
    ProblemsList = new QTreeWidget(ProblemsDock);
    ProblemsList->setObjectName("ProblemsList");
    ProblemsList->setRootIsDecorated(false);
    ProblemsList->setUniformRowHeights(true);
    ProblemsList->setHeaderLabels({"Level", "Mesh", "Line", "Where", "Finding"});
    ProblemsList->header()->setStretchLastSection(true);
    ProblemsDock->setWidget(ProblemsList);
    addDockWidget(Qt::BottomDockWidgetArea, ProblemsDock);
    ProblemsDock->hide();
    // Checked while the dock shows.
    Problems1 = ProblemsDock->toggleViewAction();
    Problems1->setObjectName("Problems1");
    View1->insertAction(SavePicture1, Problems1);
    connect(ProblemsDock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (visible && problemsStale_) RefreshProblems();
    });
    connect(ProblemsList, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        SelectProblemMesh(item->data(0, Qt::UserRole).toInt());
    });

    FollowTimer1 = new QTimer(this);
    FollowTimer1->setSingleShot(true);
    FollowTimer1->setInterval(FollowSettleMs);
    connect(FollowTimer1, &QTimer::timeout, this, [this] { FollowTimer1Timer(); });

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
    PictureDialog1.Filter = "PNG image (*.png)";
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
}

void TForm1::FormResize() {
    RenderScene();
}

void TForm1::Timer1Timer() {
    StatusPanels[0]->setText(QString::fromStdString("FPS: " + NumToStr(FPS)));
}

int32_t TForm1::SaveModelQuest(const QString& caption) {
    if (ModelSaved) return 0;
    switch (dialogs_.AskYesNoCancel(this, "Do you want to save model?", caption)) {
    case TAnswer::Cancel:
        return -1;
    case TAnswer::Yes:
        Save1Click();
        return 0;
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

TSceneConversion TForm1::ConvertImportedScene(const QString& path, QStringList& assetRoots) {
    assetRoots.clear();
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
    assetRoots = scene.OutsideFolders;
    return ConvertScene(path, assetRoots);
}

void TForm1::ImportChosenFile(const QString& path) {
    if (sceneImport_ != nullptr) return;
    FinishMeshRename(false);
    // The Import dialog starts where this model was, next time.
    OpenDialog2.FileName = QFileInfo(path).absoluteFilePath();
    const FollowedFiles seen = FollowedFilesOf(OpenDialog2.FileName);
    // A scene is read by the child first; what it wrote is read here as
    // any binary model. When the child fails, nothing here has changed.
    std::string readPath = LocalPath(path);
    TSceneConversion scene;
    QStringList assetRoots;
    if (IsSceneFileName(path)) {
        scene = ConvertImportedScene(path, assetRoots);
        if (scene.Cancelled) return;
        if (!scene.Ok) {
            dialogs_.ShowError(this, "Can't import this model", "Import Error", scene.Error);
            return;
        }
        readPath = LocalPath(scene.ModelPath);
    }
    if (glReady_) surface_->MakeCurrent(); // the texture is uploaded to this context
    ViewNoticePanel->clear();
    if (!OpenModel(readPath)) {
        modelFile_.clear();
        readFile_.clear();
        sceneFolder_.reset();
        sceneWarnings_.clear();
        // (a scene is never read here: its converted model is what failed)
        failedFile_ = scene.Ok ? QString() : OpenDialog2.FileName;
        TexturePanel->clear();
        UpdateMeshList();
        ShowSelection();
        UpdateModelActions();
        FollowModelFiles();
        RefreshProblems();
        dialogs_.ShowError(this, "Can't import this model", "Import Error",
                           QString::fromLocal8Bit(LastImportError.Describe()));
        return;
    }
    modelFile_ = OpenDialog2.FileName;
    readFile_ = scene.Ok ? scene.ModelPath : modelFile_;
    sceneFolder_ = scene.Folder;
    sceneAssetRoots_ = assetRoots;
    sceneWarnings_ = scene.Warnings;
    modelFormat_ = DetectModelFormat(readPath);
    // A name chosen for the previous model (in the unsaved-work prompt's
    // Save As, say) is not this model's: its first Save asks where to save.
    SaveDialog1.FileName.clear();
    // A new model starts at its first frame.
    Model->AnimTime = 0;
    Model->UpdateAnimation(0);
    ShowReadModel(readFile_);
    FollowFrom(seen);
    RememberRecentModel(modelFile_);
}

void TForm1::ShowReadModel(const QString& path) {
    failedFile_.clear();
    renamed_ = false;
    selectionAnchor_ = -1;
    FileNoticePanel->clear();
    FileNoticePanel->hide();
    ShowTextureProblem(path);
    ShowFrameNumber();
    ShowPolyCount();
    Memo1->clear();
    for (int32_t i = 0; i < Model->MeshCount; ++i)
        Memo1->appendPlainText(ShownName(Model->Meshes[i].Name));
    UpdateMeshList();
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

void TForm1::ShowTextureProblem(const QString& path) {
    // The model imports untextured when its texture cannot be used; the
    // panel says why.
    QString text;
    if (Model->Texture == 0 && sceneFolder_ != nullptr) {
        text = "No texture: the scene has none that could be read";
    } else if (Model->Texture == 0) {
        const std::string file = LocalPath(path);
        const std::string problem = TextureProblem(file, InspectTexture(file));
        text = "No texture: " + (problem.empty() ? QString("the texture could not be loaded")
                                                 : QFile::decodeName(problem.c_str()));
    }
    TexturePanel->setText(text);
}

void TForm1::import1Click() {
    // Forgotten before the prompt, so that a Yes there leads to Save As.
    SaveDialog1.FileName.clear();
    if (SaveModelQuest("Import") != 0) return;
    if (!dialogs_.RunOpenDialog(this, OpenDialog2)) return;
    ImportChosenFile(OpenDialog2.FileName);
}

void TForm1::OpenModelFromOutside(const QString& path, bool askFirst) {
    // As the Import command, with the file already chosen. The remembered
    // save name goes too, so that Save cannot write this model over the
    // previous model's file.
    SaveDialog1.FileName.clear();
    if (askFirst && SaveModelQuest("Import") != 0) return;
    ImportChosenFile(path);
}

void TForm1::New1Click() {
    if (SaveModelQuest("New") != 0) return;
    if (glReady_) surface_->MakeCurrent();
    FinishMeshRename(false);
    Model->Clear();
    SaveDialog1.FileName.clear();
    modelFile_.clear();
    readFile_.clear();
    sceneFolder_.reset();
    sceneWarnings_.clear();
    failedFile_.clear();
    TexturePanel->clear();
    ViewNoticePanel->clear();
    SetOptionalPanel(FileNoticePanel, QString());
    ShowSelection();
    UpdateModelActions();
    FollowModelFiles();
    RefreshProblems();
}

static bool SaveTo(TForm1* form, TUserDialogs& dialogs, const QString& path) {
    if (SaveModel(LocalPath(path))) return true;
    dialogs.ShowError(form, "Can't save model", "Error",
                      QString::fromLocal8Bit(LastSaveError.Describe()));
    return false;
}

void TForm1::SaveSceneTexture(const QString& path) {
    // A text or binary model's texture stays where it is, beside its file;
    // a scene's lives only in the conversion's folder, so it goes with the
    // saved model, under the name the readers look for.
    if (sceneFolder_ == nullptr || Model->Texture == 0) return;
    const std::string source = FindModelTexture(LocalPath(readFile_));
    if (source.empty()) return;
    const std::string saved = LocalPath(path);
    const std::string target = FolderPrefixOf(saved) + ExpectedTextureName(saved);
    TInputFiles inputs;
    inputs.Add(LocalPath(modelFile_), "the scene");
    inputs.Add(saved, "the saved model");
    std::optional<ModelFileError> error = inputs.CheckOutput(target);
    QFile file(QFile::decodeName(source.c_str()));
    QByteArray bytes;
    if (!error && !file.open(QIODevice::ReadOnly))
        error = ModelFileError{source, 0, file.errorString().toStdString()};
    if (!error) bytes = file.readAll();
    if (!error)
        error = WriteFileAtomically(target, reinterpret_cast<const uint8_t*>(bytes.constData()),
                                    size_t(bytes.size()), FileRole::Side);
    if (error)
        dialogs_.ShowError(this, "Can't save the model's texture", "Error",
                           QString::fromLocal8Bit(error->Describe()));
}

void TForm1::Save1Click() {
    if (!SaveDialog1.FileName.isEmpty()) {
        if (SaveTo(this, dialogs_, SaveDialog1.FileName)) SaveSceneTexture(SaveDialog1.FileName);
    } else {
        SaveAs1Click();
    }
}

void TForm1::SaveAs1Click() {
    // The dialog proposes the remembered name; for a model not saved yet,
    // the model's own name with ".pmf" in its folder (samples/crate.oxm:
    // samples/crate.pmf); without a model file, the folder of the last model
    // opened. A cancelled dialog remembers nothing new.
    TFileDialog dialog = SaveDialog1;
    if (dialog.FileName.isEmpty() && !modelFile_.isEmpty()) {
        const QFileInfo model(modelFile_);
        dialog.FileName = model.absoluteDir().filePath(model.completeBaseName() + ".pmf");
    } else if (dialog.FileName.isEmpty() && !OpenDialog2.FileName.isEmpty()) {
        dialog.Directory = QFileInfo(OpenDialog2.FileName).absolutePath();
    }
    if (!dialogs_.RunSaveDialog(this, dialog)) return;
    SaveDialog1.FileName = dialog.FileName;
    if (SaveTo(this, dialogs_, SaveDialog1.FileName)) SaveSceneTexture(SaveDialog1.FileName);
}

void TForm1::Export1Click() {
    // Proposed: the model's own name with ".glb" in its folder, or the file
    // exported to last.
    TFileDialog dialog = ExportDialog1;
    if (dialog.FileName.isEmpty() && !modelFile_.isEmpty()) {
        const QFileInfo model(modelFile_);
        dialog.FileName = model.absoluteDir().filePath(model.completeBaseName() + ".glb");
    }
    if (!dialogs_.RunSaveDialog(this, dialog)) return;
    ExportDialog1.FileName = dialog.FileName;
    const std::string out = LocalPath(dialog.FileName);
    const std::string source = LocalPath(readFile_);
    // The export never replaces what the model was read from.
    TInputFiles inputs;
    inputs.Add(LocalPath(modelFile_), "the model");
    inputs.Add(source, "the model");
    inputs.Add(FindModelTexture(source), "the model's texture");
    const ExportFormat format = ExportFormatOf(out);
    std::optional<ModelFileError> error = inputs.CheckOutput(out);
    if (!error && format == ExportFormat::Gltf) error = inputs.CheckOutput(GltfBinaryPath(out));
    std::vector<std::string> notes;
    if (!error) error = ExportModelFile(*Model, source, out, format, false, notes);
    if (error)
        dialogs_.ShowError(this, "Can't export model", "Error",
                           QString::fromLocal8Bit(error->Describe()));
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

bool TForm1::HasMeshes() const {
    return Model != nullptr && Model->Loaded && Model->MeshCount > 0 &&
           Memo1->document()->blockCount() == Model->MeshCount;
}

int32_t TForm1::MeshAtListPoint(QPoint point) const {
    if (!HasMeshes()) return -1;
    const QTextCursor cursor = Memo1->cursorForPosition(point);
    const QRect line = Memo1->cursorRect(QTextCursor(cursor.block()));
    if (point.y() > line.bottom() + 1) return -1; // below the last line
    return cursor.blockNumber();
}

std::vector<int32_t> TForm1::SelectedMeshes() const {
    std::vector<int32_t> selected;
    if (Model == nullptr || !Model->Loaded) return selected;
    for (int32_t i = 0; i < Model->MeshCount; ++i)
        if (Model->Meshes[i].Selected) selected.push_back(i);
    return selected;
}

void TForm1::MeshListClick(int32_t mesh, Qt::KeyboardModifiers modifiers) {
    if (Model == nullptr || !Model->Loaded) return;
    if (mesh < 0 || mesh >= Model->MeshCount) {
        ClearMeshSelection();
        return;
    }
    std::vector<TMesh>& meshes = Model->Meshes;
    if (modifiers & Qt::ControlModifier) {
        meshes[mesh].Selected = !meshes[mesh].Selected;
        selectionAnchor_ = mesh;
    } else if ((modifiers & Qt::ShiftModifier) && selectionAnchor_ >= 0 &&
               selectionAnchor_ < Model->MeshCount) {
        const int32_t low = std::min(selectionAnchor_, mesh),
                      high = std::max(selectionAnchor_, mesh);
        for (int32_t i = 0; i < Model->MeshCount; ++i)
            meshes[i].Selected = i >= low && i <= high;
    } else {
        for (int32_t i = 0; i < Model->MeshCount; ++i)
            meshes[i].Selected = i == mesh;
        selectionAnchor_ = mesh;
    }
    MeshStatesChanged();
}

void TForm1::ClearMeshSelection() {
    if (Model == nullptr) return;
    bool any = false;
    for (TMesh& mesh : Model->Meshes) {
        any = any || mesh.Selected;
        mesh.Selected = false;
    }
    selectionAnchor_ = -1;
    if (any) MeshStatesChanged();
}

void TForm1::HideSelectedMeshes() {
    if (Model == nullptr) return;
    bool any = false;
    for (TMesh& mesh : Model->Meshes) {
        if (!mesh.Selected) continue;
        mesh.Hidden = true;
        mesh.Selected = false;
        any = true;
    }
    if (any) MeshStatesChanged();
}

void TForm1::ShowAllMeshes() {
    if (Model == nullptr) return;
    bool any = false;
    for (TMesh& mesh : Model->Meshes) {
        any = any || mesh.Hidden;
        mesh.Hidden = false;
    }
    if (any) MeshStatesChanged();
}

void TForm1::MeshStatesChanged() {
    UpdateMeshList();
    ShowSelection();
    ShowPolyCount();
}

void TForm1::UpdateMeshList() {
    // Selected lines as the style marks a selection, hidden ones in the
    // colour of disabled text; none while nothing is either.
    QList<QTextEdit::ExtraSelection> marks;
    if (HasMeshes()) {
        const QPalette palette = Memo1->palette();
        for (int32_t i = 0; i < Model->MeshCount; ++i) {
            const TMesh& mesh = Model->Meshes[i];
            if (!mesh.Selected && !mesh.Hidden) continue;
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(Memo1->document()->findBlockByNumber(i));
            mark.format.setProperty(QTextFormat::FullWidthSelection, true);
            if (mesh.Selected) {
                mark.format.setBackground(palette.color(QPalette::Highlight));
                mark.format.setForeground(palette.color(QPalette::HighlightedText));
            }
            if (mesh.Hidden)
                mark.format.setForeground(palette.color(QPalette::Disabled, QPalette::Text));
            marks.append(mark);
        }
    }
    Memo1->setExtraSelections(marks);
}

void TForm1::ShowSelection() {
    // "Selected: 2 meshes, 9 vertices, 5 faces, bounds 0 0 0.5 .. 4 16 0.5",
    // the bounds of the vertices as drawn at the frame shown.
    selectionFrame_ = -1;
    QString text;
    const std::vector<int32_t> selected = SelectedMeshes();
    if (!selected.empty()) {
        int64_t vertices = 0, faces = 0;
        BoundingBox box;
        for (const int32_t i : selected) {
            const TMesh& mesh = Model->Meshes[i];
            vertices += mesh.VertexCount;
            faces += mesh.FaceCount;
            const TMatrix4 m = QuatToMatrix(mesh.Rot);
            for (const TVec3& v : mesh.Vertices)
                box.Add(m.M[0] * v.X + m.M[4] * v.Y + m.M[8] * v.Z + mesh.Pos.X,
                        m.M[1] * v.X + m.M[5] * v.Y + m.M[9] * v.Z + mesh.Pos.Y,
                        m.M[2] * v.X + m.M[6] * v.Y + m.M[10] * v.Z + mesh.Pos.Z);
        }
        text = QString("Selected: %1 %2, %3 vertices, %4 faces, bounds %5")
                   .arg(selected.size())
                   .arg(selected.size() == 1 ? "mesh" : "meshes")
                   .arg(vertices)
                   .arg(faces)
                   .arg(box.Empty ? QString("none") : BoxText(box));
        selectionFrame_ = AnimFrameAt(Model->AnimTime);
    }
    SetOptionalPanel(SelectionPanel, text);
}

void TForm1::StartMeshRename(int32_t mesh) {
    if (MeshNameEditor != nullptr || !HasMeshes()) return;
    if (mesh < 0) {
        const std::vector<int32_t> selected = SelectedMeshes();
        if (selected.empty()) return;
        mesh = selected.front();
    }
    if (mesh >= Model->MeshCount) return;
    const QTextBlock block = Memo1->document()->findBlockByNumber(mesh);
    Memo1->setTextCursor(QTextCursor(block));
    Memo1->ensureCursorVisible();
    const QRect line = Memo1->cursorRect(QTextCursor(block));
    renamedMesh_ = mesh;
    MeshNameEditor = new QLineEdit(Memo1->viewport());
    MeshNameEditor->setObjectName("MeshNameEditor");
    QString name = ShownName(Model->Meshes[mesh].Name);
    while (name.endsWith(' '))
        name.chop(1);
    MeshNameEditor->setText(name);
    MeshNameEditor->selectAll();
    const int height = std::max(line.height() + 4, MeshNameEditor->sizeHint().height());
    MeshNameEditor->setGeometry(0, line.center().y() - height / 2, Memo1->viewport()->width(),
                                height);
    MeshNameEditor->installEventFilter(this);
    connect(MeshNameEditor, &QLineEdit::editingFinished, this, [this] { FinishMeshRename(true); });
    MeshNameEditor->show();
    MeshNameEditor->setFocus();
}

void TForm1::FinishMeshRename(bool keep) {
    QLineEdit* editor = MeshNameEditor;
    if (editor == nullptr) return;
    // Gone first, so that the focus leaving it (for an error box, say)
    // finishes nothing twice.
    MeshNameEditor = nullptr;
    editor->disconnect(this);
    editor->removeEventFilter(this);
    const QString name = editor->text();
    const bool hadFocus = editor->hasFocus();
    editor->hide();
    editor->deleteLater();
    if (hadFocus) Memo1->setFocus();
    if (keep) RenameMesh(renamedMesh_, name);
    renamedMesh_ = -1;
}

bool TForm1::RenameMesh(int32_t mesh, const QString& name) {
    if (!HasMeshes() || mesh < 0 || mesh >= Model->MeshCount) return false;
    const std::string typed = name.toUtf8().toStdString();
    const std::string problem = MeshRenameProblem(*Model, mesh, typed);
    if (!problem.empty()) {
        dialogs_.ShowError(this, "Can't rename the mesh", "Rename Error",
                           QString::fromStdString(problem));
        return false;
    }
    const std::string stored = StoredMeshName(typed);
    TMesh& target = Model->Meshes[mesh];
    if (stored == target.Name) return true;
    target.Name = stored;
    ModelSaved = false;
    renamed_ = true;
    QTextCursor line(Memo1->document()->findBlockByNumber(mesh));
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    line.insertText(ShownName(stored));
    UpdateMeshList();
    RefreshProblems();
    return true;
}

void TForm1::ShowMeshListMenu(QPoint point) {
    // A right click on a line not selected selects it first.
    const int32_t mesh = MeshAtListPoint(point);
    if (mesh >= 0 && !Model->Meshes[mesh].Selected) MeshListClick(mesh);
    const bool any = !SelectedMeshes().empty();
    bool anyHidden = false;
    if (HasMeshes())
        for (const TMesh& m : Model->Meshes)
            anyHidden = anyHidden || m.Hidden;
    HideMeshes1->setEnabled(any);
    RenameMesh1->setEnabled(any);
    ShowAllMeshes1->setEnabled(anyHidden);
    ClearSelection1->setEnabled(any);
    // The list's own entries (Copy, Select All) follow.
    std::unique_ptr<QMenu> menu(Memo1->createStandardContextMenu(point));
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertActions(first, {HideMeshes1, ShowAllMeshes1, RenameMesh1, ClearSelection1});
    if (first != nullptr) menu->insertSeparator(first);
    menu->exec(Memo1->viewport()->mapToGlobal(point));
    for (QAction* action : {HideMeshes1, ShowAllMeshes1, RenameMesh1, ClearSelection1})
        action->setEnabled(true);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (MeshNameEditor != nullptr && watched == MeshNameEditor) {
        // Escape belongs to the editor while it is open, not to the list's
        // Clear Selection.
        if (event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            FinishMeshRename(false);
            return true;
        }
        return false;
    }
    if (watched == Memo1->viewport() && HasMeshes()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                FinishMeshRename(true);
                MeshListClick(MeshAtListPoint(mouse->position().toPoint()), mouse->modifiers());
            }
            return mouse->button() == Qt::LeftButton;
        }
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            const int32_t mesh = MeshAtListPoint(mouse->position().toPoint());
            if (mesh >= 0) StartMeshRename(mesh);
            return true;
        }
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            // No text selection over the list of meshes.
            return static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton ||
                   event->type() == QEvent::MouseButtonRelease;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- the Problems dock

void TForm1::RefreshProblems() {
    // Checked only while the dock shows; otherwise when it is shown next.
    if (ProblemsDock->isHidden()) {
        problemsStale_ = true;
        return;
    }
    problemsStale_ = false;
    ProblemsList->clear();
    FileReport report;
    if (Model != nullptr && Model->Loaded && !readFile_.isEmpty())
        report = ValidateReadModel(*Model, LocalPath(readFile_), modelFormat_);
    else if (!failedFile_.isEmpty())
        report = ValidateModelFile(LocalPath(failedFile_));
    QList<QTreeWidgetItem*> rows;
    for (const Finding& f : report.Findings) {
        QString mesh, line, where;
        if (f.Mesh >= 0) {
            QString name = ShownName(f.MeshName);
            while (name.endsWith(' '))
                name.chop(1);
            mesh = QString("%1 %2").arg(f.Mesh).arg(name);
        }
        if (f.Line > 0) line = QString::number(f.Line);
        if (f.Offset >= 0) line = QString("byte %1").arg(f.Offset);
        if (f.Element != ElementKind::None)
            where = QString("%1 %2").arg(ElementWords(f.Element)).arg(f.Index);
        auto* row =
            new QTreeWidgetItem(QStringList{f.Level == FindingLevel::Error ? "error" : "warning",
                                            mesh, line, where, QString::fromStdString(f.Message)});
        row->setData(0, Qt::UserRole, f.Mesh);
        row->setToolTip(4, QString::fromStdString(f.Code));
        rows.append(row);
    }
    // What the scene's conversion reported, after the model's own findings.
    for (const QString& warning : sceneWarnings_) {
        auto* row =
            new QTreeWidgetItem(QStringList{"warning", QString(), QString(), QString(), warning});
        row->setData(0, Qt::UserRole, -1);
        rows.append(row);
    }
    ProblemsList->addTopLevelItems(rows);
    for (int column = 0; column < 4; ++column)
        ProblemsList->resizeColumnToContents(column);
}

void TForm1::SelectProblemMesh(int32_t mesh) {
    if (!HasMeshes() || mesh < 0 || mesh >= Model->MeshCount) return;
    MeshListClick(mesh);
    Memo1->setTextCursor(QTextCursor(Memo1->document()->findBlockByNumber(mesh)));
    Memo1->ensureCursorVisible();
}

// ---- reloading and following the model's file

void TForm1::UpdateModelActions() {
    Reload1->setEnabled(!modelFile_.isEmpty());
}

void TForm1::Reload1Click() {
    if (modelFile_.isEmpty()) return;
    if (SaveModelQuest("Reload") != 0) return;
    ReloadModel(false);
}

bool TForm1::ReloadModel(bool followed) {
    if (modelFile_.isEmpty() || sceneImport_ != nullptr) return false;
    FinishMeshRename(false);
    const QString path = modelFile_;
    const FollowedFiles seen = FollowedFilesOf(path);
    const auto fail = [&](const QString& reason) {
        if (followed)
            SetOptionalPanel(FileNoticePanel, "Not reloaded: " + reason);
        else
            dialogs_.ShowError(this, "Can't reload this model", "Reload Error", reason);
        return false;
    };
    // A scene is converted by the child again.
    QString readFile = path;
    TSceneConversion scene;
    if (sceneFolder_ != nullptr) {
        scene = ConvertScene(path, sceneAssetRoots_);
        if (scene.Cancelled) return false;
        if (!scene.Ok) return fail(scene.Error);
        readFile = scene.ModelPath;
    }
    if (glReady_) surface_->MakeCurrent();
    // Read without its texture first: the current model stays until the
    // file has read, and its texture is given back before the new one is
    // loaded, so that a texture changed on disk is decoded again.
    auto fresh = std::make_unique<TModel>();
    ModelFormat format = ModelFormat::Text;
    if (std::optional<ModelFileError> error =
            OpenModelFile(*fresh, LocalPath(readFile), nullptr, &format))
        return fail(QString::fromLocal8Bit(error->Describe()));
    const int32_t frame = AnimFrameAt(Model->AnimTime);
    std::set<std::string> hidden, selected;
    for (const TMesh& mesh : Model->Meshes) {
        if (mesh.Hidden) hidden.insert(mesh.Name);
        if (mesh.Selected) selected.insert(mesh.Name);
    }
    delete Model;
    Model = fresh.release();
    Model->Texture = LoadModelTexture(LocalPath(readFile), TextureCacheLoader());
    ModelSaved = false;
    modelFormat_ = format;
    readFile_ = readFile;
    if (scene.Ok) {
        sceneFolder_ = scene.Folder;
        sceneWarnings_ = scene.Warnings;
    }
    for (TMesh& mesh : Model->Meshes) {
        mesh.Hidden = hidden.count(mesh.Name) > 0;
        mesh.Selected = selected.count(mesh.Name) > 0;
    }
    Model->AnimTime = frame < Model->FrameCount ? frame * AnimUnitsPerFrame : 0;
    Model->UpdateAnimation(0);
    ShowReadModel(readFile_);
    FollowFrom(seen);
    return true;
}

void TForm1::FollowFrom(const FollowedFiles& seen) {
    if (FileWatcher1 == nullptr || followed_ == seen) return;
    followed_ = seen;
    FollowTimer1->start();
}

void TForm1::FollowModelFiles() {
    const bool follow = FollowFileChanges1->isChecked() && !modelFile_.isEmpty();
    if (!follow) {
        FollowTimer1->stop();
        followed_ = {};
        delete FileWatcher1;
        FileWatcher1 = nullptr;
        return;
    }
    if (FileWatcher1 == nullptr) {
        FileWatcher1 = new QFileSystemWatcher(this);
        FileWatcher1->setObjectName("FileWatcher1");
        // Every change restarts the settle time.
        connect(FileWatcher1, &QFileSystemWatcher::fileChanged, FollowTimer1,
                qOverload<>(&QTimer::start));
        connect(FileWatcher1, &QFileSystemWatcher::directoryChanged, FollowTimer1,
                qOverload<>(&QTimer::start));
    }
    // The files and their folder, where a file replaced by a rename (as
    // exporters and the atomic write do) or a texture added shows; the
    // watch on a replaced file ends with it, so the list is made anew.
    const QStringList watched = FileWatcher1->files() + FileWatcher1->directories();
    if (!watched.isEmpty()) FileWatcher1->removePaths(watched);
    QStringList paths{modelFile_, QFileInfo(modelFile_).absolutePath()};
    const std::string texture = FindModelTexture(LocalPath(modelFile_));
    if (!texture.empty()) paths << QFile::decodeName(texture.c_str());
    QStringList existing;
    for (const QString& path : paths)
        if (QFileInfo::exists(path)) existing << path;
    if (!existing.isEmpty()) FileWatcher1->addPaths(existing);
    followed_ = FollowedFilesOf(modelFile_);
}

void TForm1::FollowTimer1Timer() {
    if (FileWatcher1 == nullptr || modelFile_.isEmpty()) return;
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
    const FollowedFiles before = followed_;
    FollowModelFiles(); // watches again what a rename replaced
    if (followed_ == before) return;
    // Renames are work a reload would lose.
    if (renamed_ && !ModelSaved && SaveModelQuest("Reload") != 0) return;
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

void TForm1::SavePicture1Click() {
    // Proposed: the model's own name with ".png" in its folder, or the file
    // saved to last.
    TFileDialog dialog = PictureDialog1;
    if (dialog.FileName.isEmpty() && !modelFile_.isEmpty()) {
        const QFileInfo model(modelFile_);
        dialog.FileName = model.absoluteDir().filePath(model.completeBaseName() + ".png");
    } else if (dialog.FileName.isEmpty() && !OpenDialog2.FileName.isEmpty()) {
        dialog.Directory = QFileInfo(OpenDialog2.FileName).absolutePath();
    }
    if (!dialogs_.RunSaveDialog(this, dialog)) return;
    PictureDialog1.FileName = dialog.FileName;
    const std::string out = LocalPath(dialog.FileName);
    const auto fail = [&](const QString& detail) {
        dialogs_.ShowError(this, "Can't save the picture", "Error", detail);
    };
    const QImage picture = ViewPicture();
    if (picture.isNull()) return fail("the view is not shown");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG")) return fail("cannot encode PNG");
    // Never over what the model was read from.
    std::optional<ModelFileError> error;
    if (!modelFile_.isEmpty()) {
        TInputFiles inputs;
        const std::string source = LocalPath(modelFile_);
        inputs.Add(source, "the model");
        inputs.Add(FindModelTexture(source), "the model's texture");
        error = inputs.CheckOutput(out);
    }
    if (!error)
        error = WriteFileAtomically(out, reinterpret_cast<const uint8_t*>(png.constData()),
                                    size_t(png.size()));
    if (error) fail(QString::fromLocal8Bit(error->Describe()));
}

// ---- the models opened last

QStringList TForm1::RecentModels() {
    const QStringList remembered = settings_->value(RecentModelsKey).toStringList();
    QStringList present;
    for (const QString& path : remembered)
        if (QFileInfo(path).isFile() && !present.contains(path)) present << path;
    while (present.size() > RecentModelCount)
        present.removeLast();
    if (present != remembered) {
        settings_->setValue(RecentModelsKey, present);
        settings_->sync();
    }
    return present;
}

void TForm1::RememberRecentModel(const QString& path) {
    QStringList recent = RecentModels();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > RecentModelCount)
        recent.removeLast();
    settings_->setValue(RecentModelsKey, recent);
    settings_->sync();
}

void TForm1::FillRecentMenu() {
    OpenRecent1->clear();
    const QStringList recent = RecentModels();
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
