#include "MeshListPanel.h"

#include "MeshNames.h"
#include "MeshSelection.h"
#include "l_model.h"

#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// A mesh name as the list shows it: its bytes as Latin-1.
QString ShownName(const std::string& name) {
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

} // namespace

TMeshListPanel::TMeshListPanel(QWidget* parent, int height) : QObject(parent) {
    panel_ = new QWidget(parent);
    panel_->setObjectName("Panel1");
    panel_->setFixedHeight(height);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QPlainTextEdit(panel_);
    list_->setObjectName("Memo1");
    list_->setReadOnly(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setPlainText("Mesh List");
    // Clicks select meshes once the list holds a model's meshes.
    list_->viewport()->installEventFilter(this);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this,
            [this](QPoint point) { ShowMenu(point); });
    const auto command = [this](const char* name, const char* caption, QKeySequence key,
                                const std::function<void()>& handler) {
        auto* action = new QAction(caption, list_);
        action->setObjectName(name);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, handler);
        list_->addAction(action);
        return action;
    };
    HideMeshes =
        command("HideMeshes1", "Hide", QKeySequence(Qt::Key_H), [this] { HideSelected(); });
    ShowAllMeshes = command("ShowAllMeshes1", "Show All", QKeySequence(Qt::SHIFT | Qt::Key_H),
                            [this] { ShowAll(); });
    RenameMesh =
        command("RenameMesh1", "Rename", QKeySequence(Qt::Key_F2), [this] { StartRename(-1); });
    ClearSelection = command("ClearSelection1", "Clear Selection", QKeySequence(Qt::Key_Escape),
                             [this] { ClearMeshSelection(); });
    layout->addWidget(list_);
}

bool TMeshListPanel::HasMeshes() const {
    return Model != nullptr && Model->Loaded && Model->MeshCount > 0 &&
           list_->document()->blockCount() == Model->MeshCount;
}

void TMeshListPanel::ShowMeshes() {
    anchor_ = -1;
    list_->clear();
    if (!Model->Loaded) list_->setPlainText("Mesh List"); // as at the start
    for (int32_t i = 0; i < Model->MeshCount; ++i)
        list_->appendPlainText(ShownName(Model->Meshes[i].Name));
    Highlight();
}

void TMeshListPanel::ShowName(int32_t mesh) {
    QTextCursor line(list_->document()->findBlockByNumber(mesh));
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    line.insertText(ShownName(Model->Meshes[mesh].Name));
}

void TMeshListPanel::Highlight() {
    // Selected lines as the style marks a selection, hidden ones in the
    // colour of disabled text; none while nothing is either.
    QList<QTextEdit::ExtraSelection> marks;
    if (HasMeshes()) {
        const QPalette palette = list_->palette();
        for (int32_t i = 0; i < Model->MeshCount; ++i) {
            const TMesh& mesh = Model->Meshes[i];
            if (!mesh.Selected && !mesh.Hidden) continue;
            QTextEdit::ExtraSelection mark;
            mark.cursor = QTextCursor(list_->document()->findBlockByNumber(i));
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
    list_->setExtraSelections(marks);
}

void TMeshListPanel::Reveal(int32_t mesh) {
    list_->setTextCursor(QTextCursor(list_->document()->findBlockByNumber(mesh)));
    list_->ensureCursorVisible();
}

int32_t TMeshListPanel::MeshAtPoint(QPoint point) const {
    if (!HasMeshes()) return -1;
    const QTextCursor cursor = list_->cursorForPosition(point);
    const QRect line = list_->cursorRect(QTextCursor(cursor.block()));
    if (point.y() > line.bottom() + 1) return -1; // below the last line
    return cursor.blockNumber();
}

void TMeshListPanel::Changed() {
    Highlight();
    if (StatesChanged) StatesChanged();
}

void TMeshListPanel::Click(int32_t mesh, Qt::KeyboardModifiers modifiers) {
    if (Model == nullptr || !Model->Loaded) return;
    if (mesh < 0 || mesh >= Model->MeshCount) {
        ClearMeshSelection();
        return;
    }
    const MeshClick click = (modifiers & Qt::ControlModifier) ? MeshClick::Toggle
                            : (modifiers & Qt::ShiftModifier) ? MeshClick::Range
                                                              : MeshClick::Only;
    const MeshSelectionState next = ClickMesh(SelectionOf(*Model, anchor_), mesh, click);
    ApplySelection(*Model, next);
    anchor_ = next.Anchor;
    Changed();
}

void TMeshListPanel::ClearMeshSelection() {
    if (Model == nullptr) return;
    bool any = false;
    for (TMesh& mesh : Model->Meshes) {
        any = any || mesh.Selected;
        mesh.Selected = false;
    }
    anchor_ = -1;
    if (any) Changed();
}

void TMeshListPanel::HideSelected() {
    if (Model == nullptr) return;
    bool any = false;
    for (TMesh& mesh : Model->Meshes) {
        if (!mesh.Selected) continue;
        mesh.Hidden = true;
        mesh.Selected = false;
        any = true;
    }
    if (any) Changed();
}

void TMeshListPanel::ShowAll() {
    if (Model == nullptr) return;
    bool any = false;
    for (TMesh& mesh : Model->Meshes) {
        any = any || mesh.Hidden;
        mesh.Hidden = false;
    }
    if (any) Changed();
}

void TMeshListPanel::StartRename(int32_t mesh) {
    if (editor_ != nullptr || !HasMeshes()) return;
    if (mesh < 0) {
        const std::vector<int32_t> selected = SelectedMeshesOf(*Model);
        if (selected.empty()) return;
        mesh = selected.front();
    }
    if (mesh >= Model->MeshCount) return;
    const QTextBlock block = list_->document()->findBlockByNumber(mesh);
    list_->setTextCursor(QTextCursor(block));
    list_->ensureCursorVisible();
    const QRect line = list_->cursorRect(QTextCursor(block));
    renamedMesh_ = mesh;
    editor_ = new QLineEdit(list_->viewport());
    editor_->setObjectName("MeshNameEditor");
    const std::string name = TrimmedMeshName(Model->Meshes[mesh].Name);
    editor_->setText(ShownName(name));
    editor_->selectAll();
    const int height = std::max(line.height() + 4, editor_->sizeHint().height());
    editor_->setGeometry(0, line.center().y() - height / 2, list_->viewport()->width(), height);
    editor_->installEventFilter(this);
    connect(editor_, &QLineEdit::editingFinished, this, [this] { FinishRename(true); });
    if (EditorChanged) EditorChanged(editor_);
    editor_->show();
    editor_->setFocus();
}

void TMeshListPanel::FinishRename(bool keep) {
    QLineEdit* editor = editor_;
    if (editor == nullptr) return;
    // Gone first, so that the focus leaving it (for an error box, say)
    // finishes nothing twice.
    editor_ = nullptr;
    if (EditorChanged) EditorChanged(nullptr);
    editor->disconnect(this);
    editor->removeEventFilter(this);
    const QString name = editor->text();
    const bool hadFocus = editor->hasFocus();
    editor->hide();
    editor->deleteLater();
    if (hadFocus) list_->setFocus();
    if (keep && Rename) Rename(renamedMesh_, name);
    renamedMesh_ = -1;
}

void TMeshListPanel::ShowMenu(QPoint point) {
    // A right click on a line not selected selects it first.
    const int32_t mesh = MeshAtPoint(point);
    if (mesh >= 0 && !Model->Meshes[mesh].Selected) Click(mesh, Qt::NoModifier);
    const bool any = Model != nullptr && !SelectedMeshesOf(*Model).empty();
    bool anyHidden = false;
    if (HasMeshes())
        for (const TMesh& m : Model->Meshes)
            anyHidden = anyHidden || m.Hidden;
    HideMeshes->setEnabled(any);
    RenameMesh->setEnabled(any);
    ShowAllMeshes->setEnabled(anyHidden);
    ClearSelection->setEnabled(any);
    // The list's own entries (Copy, Select All) follow.
    std::unique_ptr<QMenu> menu(list_->createStandardContextMenu(point));
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertActions(first, {HideMeshes, ShowAllMeshes, RenameMesh, ClearSelection});
    if (first != nullptr) menu->insertSeparator(first);
    menu->exec(list_->viewport()->mapToGlobal(point));
    for (QAction* action : {HideMeshes, ShowAllMeshes, RenameMesh, ClearSelection})
        action->setEnabled(true);
}

bool TMeshListPanel::eventFilter(QObject* watched, QEvent* event) {
    if (editor_ != nullptr && watched == editor_) {
        // Escape belongs to the editor while it is open, not to the list's
        // Clear Selection.
        if (event->type() == QEvent::ShortcutOverride &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            FinishRename(false);
            return true;
        }
        return false;
    }
    if (watched == list_->viewport() && HasMeshes()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                FinishRename(true);
                Click(MeshAtPoint(mouse->position().toPoint()), mouse->modifiers());
            }
            return mouse->button() == Qt::LeftButton;
        }
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            const int32_t mesh = MeshAtPoint(mouse->position().toPoint());
            if (mesh >= 0) StartRename(mesh);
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
    return QObject::eventFilter(watched, event);
}
