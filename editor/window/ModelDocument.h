// ModelDocument: the model the editor has loaded, where it came from, and
// every operation on it that is not about widgets: open, reload, save,
// export, the picture's write, renaming a mesh, the validation report, and
// the checks that an output is none of the model's inputs.
//
// The model itself is the program's one Model (l_model), allocated with new
// (Reload deletes it and puts the model read in its place); the document keeps
// the record of where it came from (ModelSource) beside it, sets ModelSaved
// as the commands do, and empties both in one way (New, or a failed open).
// Every file operation returns the one error shape, ModelFileError, for
// the command that started the work to show; none shows anything itself.
//
// A scene of another 3D format is converted by the command-line tool in a
// child process (SceneImportProcess) before it can be read; the caller runs
// that conversion (it may show progress or be cancelled) and hands the
// result to Open or Reload, which read its binary model as any other.
//
// Qt Core only: no widgets, no GL calls of its own. Textures are loaded
// through the TextureLoader given at construction (the texture cache in the
// window, whose GL context must then be current; none in tests without GL).
// Used from one thread.
#pragma once

#include "AtomicFileWrite.h"
#include "FilePaths.h"
#include "ModelFileError.h"
#include "ModelFiles.h"
#include "ModelSimplify.h"
#include "ModelTexture.h"
#include "ModelValidation.h"
#include "SceneImportProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTemporaryDir;

// Where the loaded model came from. Empty at start and after New; an open
// that failed changes only FailedFile.
struct ModelSource {
    QString ModelFile; // absolute path of the file opened (a model or a scene)
    // What the model was read from: ModelFile, or for a scene the binary
    // model its conversion wrote (in SceneFolder); its texture is the
    // model's texture.
    QString ReadFile;
    std::shared_ptr<QTemporaryDir> SceneFolder; // a scene's conversion, kept while loaded
    QStringList SceneWarnings;                  // what the scene's conversion reported
    // The folders besides its own whose files the scene may read (allowed
    // once at its open; a reload reads them again).
    QStringList SceneAssetRoots;
    ModelFormat Format = ModelFormat::Text; // of ReadFile
    QString FailedFile;   // the file of the last open when it failed (never a scene)
    bool Renamed = false; // a mesh was renamed since the model was read
    // A mesh's geometry was replaced since the model was read.
    bool Reshaped = false;
};

// What a rename did: Problem (for a person) when it was refused, else
// whether the name changed.
struct MeshRename {
    std::string Problem;
    bool Changed = false;
};

// The texture a save puts beside the file it writes.
struct TTextureBeside {
    std::string Source; // the model's texture file; empty: nothing to write
    std::string Target; // NAME.jpg beside the written file
    QByteArray Bytes;   // Source's contents
    // What stands at Target against those bytes: Absent without a texture,
    // Same when Target is the texture itself.
    SideFileState State = SideFileState::Absent;
    std::optional<ModelFileError> Problem; // Source could not be read
};

class TModelDocument {
  public:
    explicit TModelDocument(TextureLoader loadTexture);

    const ModelSource& Source() const { return source_; }
    const QString& ModelFile() const { return source_.ModelFile; }
    bool HasFile() const { return !source_.ModelFile.isEmpty(); }
    // The model was converted from a scene: reloading converts it again.
    bool FromScene() const { return source_.SceneFolder != nullptr; }

    // The model's own name with extension ("pmf") in its folder, as the
    // save dialogs propose it (samples/crate.oxm: samples/crate.pmf); empty
    // without a model file.
    QString FileBeside(const QString& extension) const;

    // Empties the model (its texture given back) and the record.
    void New();

    // Reads path (a text or binary model, told apart by content) into a new
    // model, which replaces Model only when it reads; for a scene, `scene`
    // is its successful conversion and its binary model is what is read.
    // On success the record says where the model came from, the model
    // shows frame 0 and ModelSaved says whether it is saved work (a binary
    // model read as it is; a text model or a scene is not). On failure
    // Model, ModelSaved and the record stay as they were, but FailedFile
    // is path (unless a scene's model failed).
    std::optional<ModelFileError> Open(const QString& path, const TSceneConversion& scene = {});

    // Reads ModelFile again (for a scene: `scene`, its new conversion) into a
    // new model, which replaces Model only when it reads; the frame shown
    // and the meshes hidden and selected (by name) stay. The current model's
    // texture is given back before the new one is loaded, so that a texture
    // changed on disk is decoded again. ModelSaved as after Open. On failure
    // nothing changes.
    std::optional<ModelFileError> Reload(const TSceneConversion& scene = {});

    // The model's texture as a save or an export to path would put it
    // beside the written file, as NAME.jpg in its folder (the name the
    // readers look for): nothing to write (Source empty) without a texture
    // or when it is that file already; else whether a file stands there.
    TTextureBeside TextureBeside(const QString& path) const;
    // Saves Model as a binary model at path with its texture beside it
    // (TextureBeside) in one save: both are written, or neither. A file of
    // other bytes at the texture's name is replaced only when
    // replaceTexture, else kept; the same bytes are left as they are.
    // Success sets ModelSaved.
    std::optional<ModelFileError> Save(const QString& path, bool replaceTexture = false);
    // Exports Model to path in the format its extension names (glTF, GLB,
    // a text model), never over the model's inputs. A text model takes its
    // texture beside it as Save does.
    std::optional<ModelFileError> Export(const QString& path, bool replaceTexture = false) const;
    // Writes picture (the encoded picture of the view) to path atomically,
    // never over the model's inputs.
    std::optional<ModelFileError> WritePicture(const QString& path,
                                               const QByteArray& picture) const;

    // Renames mesh to name (as typed: UTF-8, cut to the game's characters
    // and padded as the import stores names) unless MeshRenameProblem
    // refuses it. A change marks the model unsaved.
    MeshRename Rename(int32_t mesh, const QString& name);

    // The one way the editor changes meshes' geometry (Model > Simplify...):
    // puts each geometry into the mesh of its index (ModelSimplify.h,
    // ReplaceMeshGeometry) and returns what they held, so that handing the
    // result back undoes it. A change marks the model unsaved.
    std::vector<std::pair<int, MeshGeometry>>
    ReplaceGeometry(std::vector<std::pair<int, MeshGeometry>> geometries);

    // What `ostrel validate` finds in the loaded model (the lines of its
    // file), or in FailedFile after a failed open; empty otherwise.
    FileReport Report() const;

    // Why the loaded model is drawn untextured ("No texture: crate.jpg not
    // found"); empty when it has its texture or nothing is loaded.
    QString TextureNotice() const;

    // The files the model was read from (its file, what was read, their
    // textures), for the checks that an output is none of them.
    TInputFiles Inputs() const;

  private:
    // A binary model read as it is, not renamed since: what is loaded is
    // what its file holds.
    bool IsSavedWork() const;
    // Adds the texture beside path to files, as Save describes.
    std::optional<ModelFileError> AddTextureBeside(const QString& path, bool replaceTexture,
                                                   TFileWriteSet& files,
                                                   TTextureBeside& beside) const;

    TextureLoader loadTexture_;
    ModelSource source_;
};

// A path as the system's calls take it (the file name encoding).
std::string LocalPath(const QString& path);
