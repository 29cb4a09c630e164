// ModelUndo: the editor's changes of the loaded model as steps of Qt's undo
// framework (QUndoCommand, which Qt 6 keeps in Qt Gui), held by the main
// window's QUndoStack (TForm1::UndoStack1): Edit > Undo and Redo replay them,
// and the stack's clean point is the model as last saved.
//
// Every change the editor makes to the model is one command on that stack;
// nothing changes the model's meshes behind it. There are two ways in:
//
//  - A change of the meshes themselves (their geometry, or which meshes
//    there are: simplification, transforms): build the meshes as they should
//    be, then call TForm1::ApplyModelEdit(text, meshes). It pushes a
//    TMeshesEdit holding copies of the meshes before and after, which
//    swaps them in and out. This is the way for every new edit.
//  - The small changes have their own commands here, so that the stack holds
//    no copy of a model for them: TRenameMesh (one name) and TMeshFlagsEdit
//    (which meshes are hidden and selected: Hide, Show All).
//
// A command changes the program's Model directly; the model must be the one
// it was made for, so the window empties the stack whenever another model
// takes its place (import, reload, New, a failed import). Around each change
// it calls the hooks it was given: Before (the window makes the GL context
// current, since meshes replaced give their GPU buffers back) and After (the
// window shows the model anew: mesh list, status bar, Problems dock, frame).
// A change that cannot apply (the model has fewer meshes than the command
// names) changes nothing. Used from the window's thread.
#pragma once

#include "l_model.h"

#include <QString>
#include <QUndoCommand>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TModelEditHooks {
    std::function<void()> Before;
    std::function<void()> After;
};

// A mesh as a command keeps it: its data without the drawing's copies (the
// corner stream and the GPU buffers, which belong to the mesh drawn).
TMesh KeptMesh(const TMesh& mesh);

// The model's meshes replaced by another set, and back. Its text names the
// edit ("Simplify"); the Undo item shows "Undo Simplify".
class TMeshesEdit : public QUndoCommand {
  public:
    TMeshesEdit(const QString& text, std::vector<TMesh> before, std::vector<TMesh> after,
                TModelEditHooks hooks);
    void undo() override;
    void redo() override;

  private:
    void Put(const std::vector<TMesh>& meshes);
    std::vector<TMesh> before_, after_;
    TModelEditHooks hooks_;
};

// Mesh `mesh`'s stored name (as the model holds it, padded) from `before`
// to `after`. Made after the rename happened (the document checks and makes
// it), so its first redo, at the push, changes nothing. Its text is
// "Rename 'wheel_fr'": the mesh's name before, without its padding.
class TRenameMesh : public QUndoCommand {
  public:
    TRenameMesh(int32_t mesh, std::string before, std::string after, TModelEditHooks hooks);
    void undo() override;
    void redo() override;

  private:
    void Put(const std::string& name);
    int32_t mesh_;
    std::string before_, after_;
    TModelEditHooks hooks_;
    bool pushed_ = false;
};

// Which meshes are hidden and selected, one pair a mesh.
struct TMeshFlags {
    bool Hidden = false;
    bool Selected = false;
    bool operator==(const TMeshFlags&) const = default;
};
std::vector<TMeshFlags> MeshFlagsOf(const TModel& model);

// The meshes' flags from `before` to `after` (Hide, Show All). Made after
// the change, as TRenameMesh; undo shows the meshes hidden and selected as
// they were.
class TMeshFlagsEdit : public QUndoCommand {
  public:
    TMeshFlagsEdit(const QString& text, std::vector<TMeshFlags> before,
                   std::vector<TMeshFlags> after, TModelEditHooks hooks);
    void undo() override;
    void redo() override;

  private:
    void Put(const std::vector<TMeshFlags>& flags);
    std::vector<TMeshFlags> before_, after_;
    TModelEditHooks hooks_;
    bool pushed_ = false;
};

// Whether the step changes what a save writes: every step does but a
// change of the meshes' flags (hidden meshes are saved as any other). The
// window's saved mark looks through the steps between the clean point and
// now with it, so that hiding a mesh asks nobody to save.
bool ChangesFile(const QUndoCommand* command);

// "Hide 'wheel_fr'" for one mesh, "Hide 3 meshes" for more: what a change of
// the meshes' flags from before to after did, named by verb ("Hide").
QString MeshFlagsEditText(const QString& verb, const TModel& model,
                          const std::vector<TMeshFlags>& before,
                          const std::vector<TMeshFlags>& after);
