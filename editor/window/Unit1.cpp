#include "Unit1.h"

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
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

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

// Model files named by a drop: local text or binary model files only.
QStringList DroppedModelFiles(const QMimeData* mime) {
    QStringList files;
    if (mime == nullptr || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls()) {
        const QString path = url.toLocalFile();
        if (url.isLocalFile() && (path.endsWith(".oxm", Qt::CaseInsensitive) ||
                                  path.endsWith(".pmf", Qt::CaseInsensitive)))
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
    if (!form_->ViewKeyPress(event->key())) QWindow::keyPressEvent(event);
}

// ---- the form

TForm1::TForm1(TUserDialogs& dialogs, TScreenCursor& cursor) : dialogs_(dialogs), cursor_(cursor) {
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
    setStatusBar(StatusBar1);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();

    SaveDialog1.Filter = "Pelk Model File (*.pmf)";
    SaveDialog1.DefaultExtension = "pmf";
    // Binary models open too, as a second choice.
    OpenDialog2.Filter = "Pelk Text Model File (*.oxm);;Pelk Model File (*.pmf)";
    OpenDialog2.DefaultExtension = "oxm";
    OpenDialog2.FileMustExist = true;
    ExportDialog1.Filter = "glTF binary (*.glb);;glTF (*.gltf);;Pelk Text Model File (*.oxm)";
    ExportDialog1.DefaultExtension = "glb";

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
    return SceneAreaOf(width(), height() - MainMenu1->height(), View->height(),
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

bool TForm1::ViewKeyPress(int key) {
    switch (key) {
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

void TForm1::ImportChosenFile(const QString& path) {
    if (glReady_) surface_->MakeCurrent(); // the texture is uploaded to this context
    ViewNoticePanel->clear();
    // The Import dialog starts where this model was, next time.
    OpenDialog2.FileName = QFileInfo(path).absoluteFilePath();
    if (!OpenModel(LocalPath(path))) {
        modelFile_.clear();
        TexturePanel->clear();
        dialogs_.ShowError(this, "Can't import this model", "Import Error",
                           QString::fromLocal8Bit(LastImportError.Describe()));
        return;
    }
    modelFile_ = OpenDialog2.FileName;
    // A name chosen for the previous model (in the unsaved-work prompt's
    // Save As, say) is not this model's: its first Save asks where to save.
    SaveDialog1.FileName.clear();
    ShowTextureProblem(path);
    // A new model starts at its first frame.
    Model->AnimTime = 0;
    Model->UpdateAnimation(0);
    ShowFrameNumber();
    StatusPanels[1]->setText(QString::fromStdString("PolyCount: " + NumToStr(Model->PolyCount())));
    Memo1->clear();
    for (int32_t i = 0; i < Model->MeshCount; ++i)
        Memo1->appendPlainText(QString::fromLatin1(Model->Meshes[i].Name));
}

void TForm1::ShowTextureProblem(const QString& path) {
    // The model imports untextured when its texture cannot be used; the
    // panel says why.
    QString text;
    if (Model->Texture == 0) {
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
    Model->Clear();
    SaveDialog1.FileName.clear();
    modelFile_.clear();
    TexturePanel->clear();
    ViewNoticePanel->clear();
}

static void SaveTo(TForm1* form, TUserDialogs& dialogs, const QString& path) {
    if (!SaveModel(LocalPath(path)))
        dialogs.ShowError(form, "Can't save model", "Error",
                          QString::fromLocal8Bit(LastSaveError.Describe()));
}

void TForm1::Save1Click() {
    if (!SaveDialog1.FileName.isEmpty())
        SaveTo(this, dialogs_, SaveDialog1.FileName);
    else
        SaveAs1Click();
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
    SaveTo(this, dialogs_, SaveDialog1.FileName);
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
    const std::string source = LocalPath(modelFile_);
    // The export never replaces what the model was read from.
    TInputFiles inputs;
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
