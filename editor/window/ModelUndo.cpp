/*
 * Each command keeps its before and after states and sends both undo and redo through one private
 * Put. Put checks that the program's Model still fits the stored state, calls the Before hook,
 * writes into Model, then calls After. QUndoStack::push calls redo once. TRenameMesh and
 * TMeshFlagsEdit treat that first call as a no-op because their change is already made.
 * TMeshesEdit applies its after set on every redo, including the push's. The free helpers name
 * steps for the Undo menu and tell the saved mark which steps count.
 */
#include "ModelUndo.h"

#include "MeshNames.h"

namespace {

// An unset hook is skipped, so a caller may leave Before or After empty.
void Call(const std::function<void()>& hook) {
    if (hook) hook();
}

// A mesh name as the window shows it: its bytes as Latin-1, no padding.
QString ShownName(const std::string& stored) {
    // TrimmedMeshName drops the stored padding, and fromLatin1 maps each byte to one character, so
    // no stored byte can fail to convert.
    const std::string name = TrimmedMeshName(stored);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

} // namespace

TMesh KeptMesh(const TMesh& mesh) {
    TMesh kept = mesh;
    kept.Corners = {};
    kept.Gpu = {};
    return kept;
}

// ---- the meshes replaced

TMeshesEdit::TMeshesEdit(const QString& text, std::vector<TMesh> before, std::vector<TMesh> after,
                         TModelEditHooks hooks)
    : QUndoCommand(text), before_(std::move(before)), after_(std::move(after)),
      hooks_(std::move(hooks)) {
    // Stripped once here so that neither stored set keeps a corner stream or GPU buffers, whatever
    // meshes the caller passed in.
    for (std::vector<TMesh>* meshes : {&before_, &after_})
        for (TMesh& mesh : *meshes)
            mesh = KeptMesh(mesh);
}

void TMeshesEdit::Put(const std::vector<TMesh>& meshes) {
    // Without a loaded model nothing is touched and neither hook is called.
    if (Model == nullptr || !Model->Loaded) return;
    Call(hooks_.Before);
    // The outgoing meshes give back their GPU buffers before being overwritten, which is why
    // Before must make the GL context current.
    for (TMesh& mesh : Model->Meshes)
        mesh.ReleaseGpuBuffers();
    Model->Meshes = meshes;
    // MeshCount is kept equal to the vector's size, since TRenameMesh bounds its index by it.
    Model->MeshCount = static_cast<int32_t>(Model->Meshes.size());
    // The pose of the frame shown.
    Model->UpdateAnimation(0);
    Call(hooks_.After);
}

void TMeshesEdit::undo() {
    Put(before_);
}

void TMeshesEdit::redo() {
    Put(after_);
}

// ---- one name

TRenameMesh::TRenameMesh(int32_t mesh, std::string before, std::string after, TModelEditHooks hooks)
    : QUndoCommand(QString("Rename '%1'").arg(ShownName(before))), mesh_(mesh),
      before_(std::move(before)), after_(std::move(after)), hooks_(std::move(hooks)) {}

void TRenameMesh::Put(const std::string& name) {
    // A mesh index outside the current meshes (for example after an edit left fewer) makes this
    // step change nothing and call no hook.
    if (Model == nullptr || mesh_ < 0 || mesh_ >= Model->MeshCount) return;
    Call(hooks_.Before);
    Model->Meshes[mesh_].Name = name;
    Call(hooks_.After);
}

void TRenameMesh::undo() {
    Put(before_);
}

void TRenameMesh::redo() {
    // The push's redo: the rename is made already.
    if (!pushed_) {
        pushed_ = true;
        return;
    }
    Put(after_);
}

// ---- hidden and selected

std::vector<TMeshFlags> MeshFlagsOf(const TModel& model) {
    std::vector<TMeshFlags> flags;
    flags.reserve(model.Meshes.size());
    for (const TMesh& mesh : model.Meshes)
        flags.push_back({mesh.Hidden, mesh.Selected});
    return flags;
}

TMeshFlagsEdit::TMeshFlagsEdit(const QString& text, std::vector<TMeshFlags> before,
                               std::vector<TMeshFlags> after, TModelEditHooks hooks)
    : QUndoCommand(text), before_(std::move(before)), after_(std::move(after)),
      hooks_(std::move(hooks)) {}

void TMeshFlagsEdit::Put(const std::vector<TMeshFlags>& flags) {
    // A flag list of another length than the meshes is not applied at all, rather than in part.
    if (Model == nullptr || flags.size() != Model->Meshes.size()) return;
    Call(hooks_.Before);
    for (size_t i = 0; i < flags.size(); ++i) {
        Model->Meshes[i].Hidden = flags[i].Hidden;
        Model->Meshes[i].Selected = flags[i].Selected;
    }
    Call(hooks_.After);
}

void TMeshFlagsEdit::undo() {
    Put(before_);
}

void TMeshFlagsEdit::redo() {
    if (!pushed_) {
        pushed_ = true;
        return;
    }
    Put(after_);
}

bool ChangesFile(const QUndoCommand* command) {
    // Anything but a flags edit counts as changing the file, a null command included, since
    // dynamic_cast of null yields null.
    return dynamic_cast<const TMeshFlagsEdit*>(command) == nullptr;
}

QString MeshFlagsEditText(const QString& verb, const TModel& model,
                          const std::vector<TMeshFlags>& before,
                          const std::vector<TMeshFlags>& after) {
    std::vector<size_t> changed;
    // Only Hidden is compared, and the loop stops at the shortest of the three lists; a change of
    // Selected alone leaves changed empty, giving "verb 0 meshes".
    for (size_t i = 0; i < before.size() && i < after.size() && i < model.Meshes.size(); ++i)
        if (before[i].Hidden != after[i].Hidden) changed.push_back(i);
    // Exactly one changed mesh is named by its shown name; two hidden meshes with verb "Hide" give
    // "Hide 2 meshes".
    if (changed.size() == 1)
        return QString("%1 '%2'").arg(verb, ShownName(model.Meshes[changed.front()].Name));
    return QString("%1 %2 meshes").arg(verb).arg(changed.size());
}
