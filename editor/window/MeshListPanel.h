// MeshListPanel: the list below the view, one line per mesh of the loaded
// model (line i is mesh i, its name as the game knows it), and what the
// user does there: selecting by click, Ctrl+click and Shift+click
// (MeshSelection's rule), hiding and showing (H, Shift+H), renaming in an
// editor over the line (F2 or a double click; Enter keeps, Escape cancels)
// and the right-click menu with those commands. Selected lines look as the
// style marks a selection, hidden ones are greyed; a list with neither
// looks as a plain text.
//
// The panel works on the program's Model; its widgets belong to the parent
// given (the main window's client area). What it cannot decide alone it
// asks through the callbacks: a rename is the window's (the document
// checks it, the error box shows why not), a change of the selected or
// hidden meshes is shown by the window's status bar, and Hide and Show All
// are handed to the window as steps it can undo.
#pragma once

#include "ModelUndo.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

class TMeshListPanel : public QObject {
  public:
    // Makes the panel ("Panel1", height `height`) with its list ("Memo1",
    // showing "Mesh List" until a model is read) inside parent.
    TMeshListPanel(QWidget* parent, int height);

    QWidget* Panel() const { return panel_; }
    QPlainTextEdit* List() const { return list_; }
    // Over a line while its name is edited; null otherwise.
    QLineEdit* NameEditor() const { return editor_; }
    // The list's commands: its context menu, keys while the list has the
    // focus.
    QAction* HideMeshes = nullptr;     // H
    QAction* ShowAllMeshes = nullptr;  // Shift+H
    QAction* RenameMesh = nullptr;     // F2
    QAction* ClearSelection = nullptr; // Escape
    QAction* SelectAll = nullptr;      // Ctrl+A: every mesh

    // Renames mesh to the name typed; true when it has that name now.
    std::function<bool(int32_t mesh, const QString& name)> Rename;
    // The selected or hidden meshes changed (the marks are drawn already).
    std::function<void()> StatesChanged;
    // The name editor opened (its editor) or closed (null).
    std::function<void(QLineEdit* editor)> EditorChanged;
    // Hide or Show All changed which meshes are hidden (the marks are drawn
    // and StatesChanged was called): verb ("Hide", "Show All") and each
    // the meshes' flags before.
    std::function<void(const QString& verb, const std::vector<TMeshFlags>& before)> FlagsEdited;

    // True when the list shows the loaded model's meshes.
    bool HasMeshes() const;
    // The loaded model's mesh names, one a line, shown from the first ("Mesh
    // List" when none is loaded, as at the start); the selection's anchor is
    // forgotten. A model without meshes leaves the list empty (its
    // placeholder says so).
    void ShowMeshes();
    // Mesh's line shows its name anew (after a rename).
    void ShowName(int32_t mesh);
    // The lines show the model's meshes as they are now (after an undo or
    // an edit): the names that changed, or every line anew when the number
    // of meshes did; then the marks.
    void ShowChangedMeshes();
    // The marks of selected and hidden lines, as the model has them.
    void Highlight();
    // Mesh's line is brought into view with the text cursor on it.
    void Reveal(int32_t mesh);

    // A click on mesh's line (MeshSelection's rule; -1, below the last
    // line, clears the selection).
    void Click(int32_t mesh, Qt::KeyboardModifiers modifiers);
    void ClearMeshSelection();
    // Every mesh selected (nothing without meshes).
    void SelectAllMeshes();
    // The arrow keys: the selection moves to the mesh step lines away from
    // the anchor (or from the first or last selected), or with extend grows
    // from the anchor to it, as a Shift+click there does.
    void StepSelection(int step, bool extend);
    // Hidden meshes are not drawn and are greyed; hiding deselects them.
    void HideSelected();
    void ShowAll();
    // Opens the name editor over mesh's line (-1: the first selected mesh).
    void StartRename(int32_t mesh);
    // Closes the name editor; keep renames to what it holds.
    void FinishRename(bool keep);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int32_t MeshAtPoint(QPoint point) const;
    void ShowMenu(QPoint point);
    void Changed();
    void FlagsChanged(const QString& verb, const std::vector<TMeshFlags>& before);

    QWidget* panel_ = nullptr;
    QPlainTextEdit* list_ = nullptr;
    QLineEdit* editor_ = nullptr;
    int32_t anchor_ = -1;      // the mesh clicked last, where Shift ranges start
    int32_t current_ = -1;     // the mesh the arrow keys moved to last
    int32_t renamedMesh_ = -1; // the mesh the editor renames
};
