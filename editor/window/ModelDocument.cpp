/*
 * Holds the loaded model and the record of where it came from, and carries the model to and from
 * disk. Open and Reload read into a fresh model and swap it in only when the read succeeds, so a
 * failed read leaves the current model as it was. The source record then drives IsSavedWork,
 * texture lookup, Report and the list of input files an output may not overwrite. Save and text
 * Export put the model and its texture into one TFileWriteSet and commit them together. Rename and
 * ReplaceGeometry change the model and clear ModelSaved.
 */
#include "ModelDocument.h"

#include "AtomicFileWrite.h"
#include "BinaryModelWriter.h"
#include "FilePaths.h"
#include "GltfExport.h"
#include "MeshNames.h"
#include "ModelExport.h"
#include "ModelTexture.h"
#include "SDK_Shared.h"
#include "TextModelWriter.h"
#include "l_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <set>
#include <vector>

// Converts a Qt path into the local 8-bit file-name encoding that the std::string-based readers
// and writers take.
std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

TModelDocument::TModelDocument(TextureLoader loadTexture) : loadTexture_(std::move(loadTexture)) {}

// Keeps the model file's folder and its complete base name and swaps only the last suffix:
// "ship.v1.txt" with "png" gives "ship.v1.png". Returns empty when no file is loaded.
QString TModelDocument::FileBeside(const QString& extension) const {
    if (!HasFile()) return {};
    const QFileInfo model(source_.ModelFile);
    return model.absoluteDir().filePath(model.completeBaseName() + "." + extension);
}

// Clears the model in place, keeping the same Model object, and forgets everything about its
// source.
void TModelDocument::New() {
    Model->Clear();
    source_ = {};
}

std::optional<ModelFileError> TModelDocument::Open(const QString& path,
                                                   const TSceneConversion& scene) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // A scene is read as the binary model its conversion wrote.
    const QString readFile = scene.Ok ? scene.ModelPath : absolute;
    // Read into a model of its own without its texture: the current model
    // stays until the file has read.
    auto fresh = std::make_unique<TModel>();
    ModelFormat format = ModelFormat::Text;
    if (std::optional<ModelFileError> error =
            OpenModelFile(*fresh, LocalPath(readFile), nullptr, &format)) {
        // (a scene is never read here: its converted model is what failed)
        if (!scene.Ok) source_.FailedFile = absolute;
        return error;
    }
    // The current texture goes back before the new one is loaded, so that a
    // texture changed on disk is decoded again.
    delete Model;
    Model = fresh.release();
    Model->Texture = LoadModelTexture(LocalPath(readFile), loadTexture_);
    // The record is reset first, so Renamed, Reshaped and FailedFile from the previous model do
    // not carry over.
    source_ = {};
    source_.ModelFile = absolute;
    source_.ReadFile = readFile;
    source_.SceneFolder = scene.Folder;
    source_.SceneWarnings = scene.Warnings;
    source_.SceneAssetRoots = scene.AssetRoots;
    source_.Format = format;
    ModelSaved = IsSavedWork();
    // A new model starts at its first frame.
    Model->AnimTime = 0;
    Model->UpdateAnimation(0);
    return std::nullopt;
}

bool TModelDocument::IsSavedWork() const {
    // Only a binary model read straight from its own file, with no rename since, counts as saved
    // work. A text model or a scene's conversion never does.
    return HasFile() && !FromScene() && source_.Format == ModelFormat::Binary && !source_.Renamed;
}

std::optional<ModelFileError> TModelDocument::Reload(const TSceneConversion& scene) {
    if (!HasFile()) return ModelFileError{{}, 0, "no model file to read again"};
    if (FromScene() && !scene.Ok) return ModelFileError{{}, 0, scene.Error.toStdString()};
    const QString readFile = FromScene() ? scene.ModelPath : source_.ModelFile;
    // Read without its texture first: the current model stays until the
    // file has read.
    auto fresh = std::make_unique<TModel>();
    ModelFormat format = ModelFormat::Text;
    if (std::optional<ModelFileError> error =
            OpenModelFile(*fresh, LocalPath(readFile), nullptr, &format))
        return error;
    // The frame and the hidden and selected marks are taken before the old model is deleted. The
    // marks are keyed by name, so a mesh renamed on disk loses its marks, and meshes sharing a
    // name share them.
    const int32_t frame = AnimFrameAt(Model->AnimTime);
    std::set<std::string> hidden, selected;
    for (const TMesh& mesh : Model->Meshes) {
        if (mesh.Hidden) hidden.insert(mesh.Name);
        if (mesh.Selected) selected.insert(mesh.Name);
    }
    delete Model;
    Model = fresh.release();
    Model->Texture = LoadModelTexture(LocalPath(readFile), loadTexture_);
    source_.Format = format;
    source_.ReadFile = readFile;
    if (FromScene()) {
        source_.SceneFolder = scene.Folder;
        source_.SceneWarnings = scene.Warnings;
    }
    source_.FailedFile.clear();
    // The fresh model holds the file's names and geometry, so the rename and reshape marks no
    // longer apply.
    source_.Renamed = false;
    source_.Reshaped = false;
    ModelSaved = IsSavedWork();
    for (TMesh& mesh : Model->Meshes) {
        mesh.Hidden = hidden.count(mesh.Name) > 0;
        mesh.Selected = selected.count(mesh.Name) > 0;
    }
    // The same frame is kept when the fresh model has it. For example, frame 12 on a reloaded
    // model with 10 frames restarts at 0.
    Model->AnimTime = frame < Model->FrameCount ? frame * AnimUnitsPerFrame : 0;
    Model->UpdateAnimation(0);
    return std::nullopt;
}

TTextureBeside TModelDocument::TextureBeside(const QString& path) const {
    TTextureBeside beside;
    const std::string written = LocalPath(path);
    // Target is where the written model will look for its texture: the output's folder plus
    // ExpectedTextureName. Source is the texture found for the file actually read.
    beside.Target = FolderPrefixOf(written) + ExpectedTextureName(written);
    // A text or binary model's texture is found beside its file; a scene's
    // lives in the conversion's folder.
    if (source_.ReadFile.isEmpty()) return beside;
    beside.Source = FindModelTexture(LocalPath(source_.ReadFile));
    if (beside.Source.empty()) return beside;
    // When the texture already sits at Target, there is nothing to copy, and the cleared Source
    // tells callers so.
    if (IsSameFile(beside.Source, beside.Target)) {
        beside.Source.clear(); // already where the written model looks
        beside.State = SideFileState::Same;
        return beside;
    }
    QFile file(QFile::decodeName(beside.Source.c_str()));
    if (!file.open(QIODevice::ReadOnly)) {
        beside.Problem = ModelFileError{beside.Source, 0, file.errorString().toStdString()};
        return beside;
    }
    // The bytes are read once. SideFileAgainst compares them with whatever is at Target, and
    // AddTextureBeside writes the same bytes.
    beside.Bytes = file.readAll();
    beside.State =
        SideFileAgainst(beside.Target, reinterpret_cast<const uint8_t*>(beside.Bytes.constData()),
                        size_t(beside.Bytes.size()));
    return beside;
}

std::optional<ModelFileError> TModelDocument::AddTextureBeside(const QString& path,
                                                               bool replaceTexture,
                                                               TFileWriteSet& files,
                                                               TTextureBeside& beside) const {
    beside = TextureBeside(path);
    if (beside.Problem) return beside.Problem;
    // Nothing is written when there is no texture or it is already in place, or when a different
    // file at Target must be kept. Formats that take no side files skip the copy too. In each case
    // beside still describes what was found.
    if (beside.Source.empty() || beside.State == SideFileState::Same) return std::nullopt;
    if (beside.State == SideFileState::Different && !replaceTexture) return std::nullopt;
    if (!TakesSideFiles(LocalPath(path))) return std::nullopt;
    // Never over what the model was read from, nor over the file written.
    TInputFiles inputs;
    inputs.Add(LocalPath(source_.ModelFile), FromScene() ? "the scene" : "the model");
    inputs.Add(LocalPath(source_.ReadFile), "the model");
    inputs.Add(LocalPath(path), "the saved model");
    if (std::optional<ModelFileError> error = inputs.CheckOutput(beside.Target)) return error;
    if (std::optional<ModelFileError> error = files.Add(beside.Target, FileRole::Side))
        return error;
    // The texture goes into the same write set as the model, which the caller commits.
    return files.Write(beside.Target, {{reinterpret_cast<const uint8_t*>(beside.Bytes.constData()),
                                        size_t(beside.Bytes.size())}});
}

std::optional<ModelFileError> TModelDocument::Save(const QString& path, bool replaceTexture) {
    // The model and its texture are one save: both are written, or neither.
    const std::string saved = LocalPath(path);
    TFileWriteSet files;
    TTextureBeside beside;
    if (std::optional<ModelFileError> error = AddTextureBeside(path, replaceTexture, files, beside))
        return error;
    // The texture checks run first, so a refused texture stops the save before any model bytes are
    // staged. ModelSaved becomes true only after Commit succeeds.
    if (std::optional<ModelFileError> error = SaveModelFile(*Model, saved, NewNameKey(), files))
        return error;
    if (std::optional<ModelFileError> error = files.Commit()) return error;
    ModelSaved = true;
    return std::nullopt;
}

TInputFiles TModelDocument::Inputs() const {
    TInputFiles inputs;
    // Without a file the list is empty, so any output path passes its checks. With one, both the
    // chosen file and the file actually read are listed, each with its texture.
    if (!HasFile()) return inputs;
    const std::string model = LocalPath(source_.ModelFile);
    const std::string read = LocalPath(source_.ReadFile);
    inputs.Add(model, "the model");
    inputs.Add(read, "the model");
    inputs.Add(FindModelTexture(read), "the model's texture");
    inputs.Add(FindModelTexture(model), "the model's texture");
    return inputs;
}

std::optional<ModelFileError> TModelDocument::Export(const QString& path,
                                                     bool replaceTexture) const {
    const std::string out = LocalPath(path);
    const TInputFiles inputs = Inputs();
    const ExportFormat format = ExportFormatOf(out);
    std::optional<ModelFileError> error = inputs.CheckOutput(out);
    // A glTF export also writes a binary file next to it, and that path is checked as well.
    if (!error && format == ExportFormat::Gltf) error = inputs.CheckOutput(GltfBinaryPath(out));
    if (error) return error;
    // Writes through the same write set as Save, but it leaves ModelSaved and the source record
    // alone.
    if (format == ExportFormat::Text) {
        // A text model, as a saved one, with its texture beside it.
        TFileWriteSet files;
        TTextureBeside beside;
        if ((error = AddTextureBeside(path, replaceTexture, files, beside))) return error;
        if ((error = SaveTextModelFile(*Model, out, files))) return error;
        return files.Commit();
    }
    std::vector<std::string> notes;
    return ExportModelFile(*Model, LocalPath(source_.ReadFile), out, format, false, notes);
}

std::optional<ModelFileError> TModelDocument::WritePicture(const QString& path,
                                                           const QByteArray& png) const {
    const std::string out = LocalPath(path);
    // The picture is refused if it would overwrite the model or its texture; it is written
    // atomically.
    if (std::optional<ModelFileError> error = Inputs().CheckOutput(out)) return error;
    return WriteFileAtomically(out, reinterpret_cast<const uint8_t*>(png.constData()),
                               size_t(png.size()));
}

MeshRename TModelDocument::Rename(int32_t mesh, const QString& name) {
    MeshRename result;
    if (!Model->Loaded || mesh < 0 || mesh >= Model->MeshCount) {
        result.Problem = "there is no mesh " + std::to_string(mesh);
        return result;
    }
    const std::string typed = name.toUtf8().toStdString();
    // An empty problem text means the typed name is acceptable.
    result.Problem = MeshRenameProblem(*Model, mesh, typed);
    if (!result.Problem.empty()) return result;
    const std::string stored = StoredMeshName(typed);
    TMesh& target = Model->Meshes[mesh];
    // Comparing the stored form means a name that stores as the current one is no change. In that
    // case Changed stays false, Problem is empty and nothing is marked unsaved.
    if (stored == target.Name) return result;
    target.Name = stored;
    ModelSaved = false;
    source_.Renamed = true;
    result.Changed = true;
    return result;
}

std::vector<std::pair<int, MeshGeometry>>
TModelDocument::ReplaceGeometry(std::vector<std::pair<int, MeshGeometry>> geometries) {
    if (Model == nullptr || !Model->Loaded) return {};
    std::vector<std::pair<int, MeshGeometry>> replaced =
        ReplaceMeshGeometry(*Model, std::move(geometries));
    // Only when some geometry was actually replaced does the document become unsaved and reshaped.
    if (!replaced.empty()) {
        ModelSaved = false;
        source_.Reshaped = true;
    }
    return replaced;
}

FileReport TModelDocument::Report() const {
    // A loaded model is validated against the file it was read from, in that file's format.
    // Otherwise the last file that failed to open is checked, and otherwise the report is empty.
    if (Model != nullptr && Model->Loaded && !source_.ReadFile.isEmpty())
        return ValidateReadModel(*Model, LocalPath(source_.ReadFile), source_.Format);
    if (!source_.FailedFile.isEmpty()) return ValidateModelFile(LocalPath(source_.FailedFile));
    return {};
}

QString TModelDocument::TextureNotice() const {
    // The model imports untextured when its texture cannot be used; the
    // notice says why.
    if (Model == nullptr || Model->Texture != 0 || source_.ReadFile.isEmpty()) return {};
    if (FromScene()) return "No texture: the scene has none that could be read";
    const std::string file = LocalPath(source_.ReadFile);
    const std::string problem = TextureProblem(file, InspectTexture(file));
    return "No texture: " + (problem.empty() ? QString("the texture could not be loaded")
                                             : QFile::decodeName(problem.c_str()));
}
