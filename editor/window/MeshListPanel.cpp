/*
 * Keeps a read-only text list, one line per mesh of Model, in step with the model, and turns
 * clicks, keys and the context menu into changes of the meshes' Selected and Hidden flags and into
 * renames. Lines map to meshes by block number, so the handlers first check HasMeshes, whose line
 * count must equal MeshCount. Selection goes through ClickMesh with the anchor kept here; each
 * change ends in Changed, which re-marks the lines and calls StatesChanged, and Hide and Show All
 * also pass the earlier flags to FlagsEdited. A rename opens a line editor over the line and hands
 * the typed name to Rename without setting it.
 */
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
    // Each byte becomes one character, so a name of any bytes shows without a decoding failure.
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
    // Each command is an action of the list with its own key, active only while the focus is in
    // the list; ShowMenu also puts all of them in the context menu.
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
    SelectAll = command("SelectAllMeshes1", "Select All", QKeySequence(Qt::CTRL | Qt::Key_A),
                        [this] { SelectAllMeshes(); });
    // The arrow keys move the selection, not the text cursor.
    list_->installEventFilter(this);
    layout->addWidget(list_);
}

bool TMeshListPanel::HasMeshes() const {
    // The line count check keeps block numbers valid as mesh indices; while lines and meshes
    // disagree, clicks and keys select nothing.
    return Model != nullptr && Model->Loaded && Model->MeshCount > 0 &&
           list_->document()->blockCount() == Model->MeshCount;
}

void TMeshListPanel::ShowMeshes() {
    // The anchor and the current position refer to the old lines, so they start again.
    anchor_ = -1;
    current_ = -1;
    list_->clear();
    QStringList names;
    // Model must be set; an unloaded one shows the starting text.
    if (!Model->Loaded) names << "Mesh List"; // as at the start
    for (int32_t i = 0; Model->Loaded && i < Model->MeshCount; ++i)
        names << ShownName(Model->Meshes[i].Name);
    list_->setPlainText(names.join('\n'));
    // The placeholder shows when a loaded model has no meshes and the text is empty.
    list_->setPlaceholderText("No meshes");
    // From the first line, not scrolled to the last.
    list_->moveCursor(QTextCursor::Start);
    list_->ensureCursorVisible();
    Highlight();
}

void TMeshListPanel::ShowName(int32_t mesh) {
    // Only that line's text is replaced, from its start to its end; the other lines and the scroll
    // stay as they are.
    QTextCursor line(list_->document()->findBlockByNumber(mesh));
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    line.insertText(ShownName(Model->Meshes[mesh].Name));
}

void TMeshListPanel::ShowChangedMeshes() {
    if (Model == nullptr || !Model->Loaded) return;
    // A changed line count rebuilds the whole list; otherwise only lines whose text differs are
    // rewritten.
    if (!HasMeshes()) {
        ShowMeshes();
        return;
    }
    for (int32_t i = 0; i < Model->MeshCount; ++i)
        if (list_->document()->findBlockByNumber(i).text() != ShownName(Model->Meshes[i].Name))
            ShowName(i);
    Highlight();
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
            // Full width, so the mark spans the whole row and not just the name.
            mark.format.setProperty(QTextFormat::FullWidthSelection, true);
            if (mesh.Selected) {
                mark.format.setBackground(palette.color(QPalette::Highlight));
                mark.format.setForeground(palette.color(QPalette::HighlightedText));
            }
            // A mesh both selected and hidden keeps the selection background with the
            // disabled-text colour over it.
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
    // The nearest line is found even below the text, so a point under the last line is told apart
    // by its height, with one pixel of slack.
    if (point.y() > line.bottom() + 1) return -1; // below the last line
    return cursor.blockNumber();
}

void TMeshListPanel::Changed() {
    Highlight();
    if (StatesChanged) StatesChanged();
}

void TMeshListPanel::Click(int32_t mesh, Qt::KeyboardModifiers modifiers) {
    if (Model == nullptr || !Model->Loaded) return;
    // A click on no line (-1) clears the selection.
    if (mesh < 0 || mesh >= Model->MeshCount) {
        ClearMeshSelection();
        return;
    }
    // Ctrl toggles the one mesh, Shift selects the range from the anchor; Ctrl wins when both are
    // held.
    const MeshClick click = (modifiers & Qt::ControlModifier) ? MeshClick::Toggle
                            : (modifiers & Qt::ShiftModifier) ? MeshClick::Range
                                                              : MeshClick::Only;
    // The new state is worked out from the model's flags and the anchor, then written back to the
    // meshes.
    const MeshSelectionState next = ClickMesh(SelectionOf(*Model, anchor_), mesh, click);
    ApplySelection(*Model, next);
    anchor_ = next.Anchor;
    current_ = mesh;
    Changed();
}

void TMeshListPanel::ClearMeshSelection() {
    if (Model == nullptr) return;
    bool any = false;
    for (TMesh& mesh : Model->Meshes) {
        // Changed only runs when some mesh was selected, so clearing an empty selection notifies
        // no one.
        any = any || mesh.Selected;
        mesh.Selected = false;
    }
    anchor_ = -1;
    current_ = -1;
    if (any) Changed();
}

void TMeshListPanel::SelectAllMeshes() {
    if (!HasMeshes()) return;
    bool any = false;
    for (TMesh& mesh : Model->Meshes) {
        any = any || !mesh.Selected;
        mesh.Selected = true;
    }
    if (any) Changed();
}

void TMeshListPanel::StepSelection(int step, bool extend) {
    if (!HasMeshes()) return;
    const std::vector<int32_t> selected = SelectedMeshesOf(*Model);
    // From the mesh moved to last, else the anchor, else the selection's
    // end in the direction of the step; with nothing selected the first
    // step lands on the first (or last) mesh.
    int32_t from = current_ >= 0 ? current_ : anchor_;
    if (from < 0 && !selected.empty()) from = step > 0 ? selected.back() : selected.front();
    // With 5 meshes, current 4 and a step of 1, clamp(5, 0, 4) stays on 4; with nothing selected
    // and no anchor, a step of -1 lands on 4, the last.
    const int32_t to = from < 0 ? (step > 0 ? 0 : Model->MeshCount - 1)
                                : std::clamp(from + step, 0, Model->MeshCount - 1);
    // Shift: from the anchor (without one, as a plain step).
    Click(to, extend ? Qt::ShiftModifier : Qt::NoModifier);
    Reveal(to);
}

void TMeshListPanel::FlagsChanged(const QString& verb, const std::vector<TMeshFlags>& before) {
    Changed();
    if (FlagsEdited) FlagsEdited(verb, before);
}

void TMeshListPanel::HideSelected() {
    if (Model == nullptr) return;
    // The flags are taken before the change, so FlagsEdited gets the state to go back to.
    const std::vector<TMeshFlags> before = MeshFlagsOf(*Model);
    bool any = false;
    for (TMesh& mesh : Model->Meshes) {
        if (!mesh.Selected) continue;
        mesh.Hidden = true;
        // Hiding also drops the mesh from the selection.
        mesh.Selected = false;
        any = true;
    }
    if (any) FlagsChanged("Hide", before);
}

void TMeshListPanel::ShowAll() {
    if (Model == nullptr) return;
    const std::vector<TMeshFlags> before = MeshFlagsOf(*Model);
    bool any = false;
    for (TMesh& mesh : Model->Meshes) {
        any = any || mesh.Hidden;
        mesh.Hidden = false;
    }
    if (any) FlagsChanged("Show All", before);
}

void TMeshListPanel::StartRename(int32_t mesh) {
    // One editor at a time: a request while one is open does nothing.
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
    // At least the line's height plus 4, and never under the editor's own hint, centred on the
    // line across the viewport's width.
    const int height = std::max(line.height() + 4, editor_->sizeHint().height());
    editor_->setGeometry(0, line.center().y() - height / 2, list_->viewport()->width(), height);
    editor_->installEventFilter(this);
    // editingFinished comes on Return and when the focus leaves, both keeping the name; Escape is
    // caught in eventFilter and drops it.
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
    // Deleted later rather than now, since FinishRename can run from the editor's own signal.
    editor->deleteLater();
    if (hadFocus) list_->setFocus();
    // Rename gets the mesh and the text as typed, which may be empty; the panel does not change
    // the name itself.
    if (keep && Rename) Rename(renamedMesh_, name);
    renamedMesh_ = -1;
}

void TMeshListPanel::ShowMenu(QPoint point) {
    // A right click on a line not selected selects it first.
    const int32_t mesh = MeshAtPoint(point);
    // Model is only dereferenced here for a found line, which HasMeshes guarantees.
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
    SelectAll->setEnabled(HasMeshes());
    // The list's own Copy follows; its Select All (of the text) is the
    // meshes' Select All instead.
    std::unique_ptr<QMenu> menu(list_->createStandardContextMenu(point));
    for (QAction* action : menu->actions())
        if (action->objectName() == "select-all") menu->removeAction(action);
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertActions(first, {HideMeshes, ShowAllMeshes, RenameMesh, ClearSelection, SelectAll});
    // The separator divides the mesh commands from the list's own.
    if (first != nullptr) menu->insertSeparator(first);
    menu->setObjectName("MeshListMenu");
    menu->exec(list_->viewport()->mapToGlobal(point));
    // Enabled again after the menu closes, so their keys work whatever the menu showed; each
    // handler checks for itself whether there is anything to do.
    for (QAction* action : {HideMeshes, ShowAllMeshes, RenameMesh, ClearSelection, SelectAll})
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
    // Keys reach the list's own handling unless it shows meshes.
    if (watched == list_ && event->type() == QEvent::KeyPress && HasMeshes()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::SelectAll)) {
            SelectAllMeshes();
            return true;
        }
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            // Down steps forward, Up back; Shift extends the range from the anchor.
            StepSelection(key->key() == Qt::Key_Down ? 1 : -1,
                          key->modifiers() & Qt::ShiftModifier);
            return true;
        }
        return false;
    }
    if (watched == list_->viewport() && HasMeshes()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                // A left click anywhere in the list first finishes an open rename, keeping the
                // typed name, then selects.
                FinishRename(true);
                Click(MeshAtPoint(mouse->position().toPoint()), mouse->modifiers());
            }
            // Only left presses are swallowed; a right press goes on to open the context menu.
            return mouse->button() == Qt::LeftButton;
        }
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) return false;
            const int32_t mesh = MeshAtPoint(mouse->position().toPoint());
            // A double click below the last line renames nothing but is still swallowed.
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
