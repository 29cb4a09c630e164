// SceneImportProcess: models of other 3D formats (glTF, OBJ, FBX, Collada, ...)
// read for the editor in a child process, so that a crash, a hang or a runaway
// allocation in the foreign-format library ends the child, never the editor.
//
// The child is the command-line tool converting the scene into a binary model
// in a temporary folder of its own ("model.pmf", its texture "model.jpg"
// beside it); the editor then opens that model with its own reader. The child
// runs under a time limit (the editor kills it when it runs out, and the
// child's own --timeout, a second later, ends it should the editor be
// stopped) and, in builds without AddressSanitizer, a limit on its address
// space; it never writes a core file. It ends with the editor: the editor's
// end, by any signal, sends it SIGTERM.
//
// The folder is named "ostrel-import-PID-START-XXXXXX" after the editor's
// process (its id and start time), in the temporary directory; it goes when
// the last copy of its result goes, and so when the editor ends normally. A
// killed editor cannot remove it: the next conversion of any editor removes
// the folders of editors that no longer run (RemoveAbandonedSceneFolders),
// never those of one that still runs. While it runs, the calling thread's event loop goes on, so
// the window keeps drawing; a Cancel (from a progress dialog, say) kills it.
//
// Qt Core only: no widgets, no GL.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QTemporaryDir;

// The extensions (lower case, without the dot) of the scene files the editor
// hands to the child (SceneFormats.h), and the Import
// dialog's filter that lists them.
const QStringList& SceneFileExtensions();
QString SceneFileFilter();
// Whether path names a scene file by its extension (ASCII case ignored).
bool IsSceneFileName(const QString& path);

// The folders the tool's report lines name as the --asset-root that would
// allow a refused file ("... not read (--asset-root 'DIR' allows it)"), each
// once, its name's escapes undone.
QStringList OutsideFoldersOf(const QStringList& lines);

struct TSceneLimits {
    int32_t TimeoutMs = 120000;
    // Address space of the child; 0 for none. Not applied under
    // AddressSanitizer, which reserves far more than any limit up front.
    uint64_t AddressSpaceBytes = uint64_t(8) << 30;
};

// What a conversion gave: on success the binary model (inside Folder, which is
// removed when the last copy of the result goes), else why not.
struct TSceneConversion {
    bool Ok = false;
    bool Cancelled = false; // Cancel was asked for; Error is empty then
    QString Error;          // for a person: the tool's own reason, or how the child ended
    QString ModelPath;      // Folder's model.pmf
    QStringList Warnings;   // the tool's report lines (standard error of a successful run)
    // The folders of the files the scene names outside its own folder, which
    // the tool did not read (success or not): each is an --asset-root that
    // would let it read them. Empty when it named none.
    QStringList OutsideFolders;
    // The folders besides its own whose files the scene was allowed to read
    // (the --asset-root folders of this conversion).
    QStringList AssetRoots;
    std::shared_ptr<QTemporaryDir> Folder;
};

// The start of the conversion folders' names ("ostrel-import-"), and this
// process's part of them ("PID-START").
QString SceneFolderPrefix();
QString OwnProcessStamp();

// Removes the conversion folders in folder (the temporary directory) that
// belong to editors of this user that no longer run, with everything in
// them; a folder of a running editor, another user's, a link, or a name of
// another shape stays. Returns how many were removed. Called by Run itself;
// the editor calls it once at start-up as well.
int RemoveAbandonedSceneFolders(const QString& folder);

// The tool the editor runs: "ostrel" beside the editor's own executable.
QString DefaultSceneTool();

class TSceneImportProcess {
  public:
    explicit TSceneImportProcess(QString tool);
    ~TSceneImportProcess();
    TSceneImportProcess(const TSceneImportProcess&) = delete;
    TSceneImportProcess& operator=(const TSceneImportProcess&) = delete;

    // Called with the child's process id once it runs (tests use it).
    std::function<void(int64_t pid)> Started;

    // Converts scene in a child process; returns when the child has ended,
    // was killed at the time limit, or Cancel was called meanwhile. Runs the
    // calling thread's event loop while it waits. Not re-entrant. assetRoots:
    // folders besides the scene's own whose files it may read (the child's
    // --asset-root), such as a first run's OutsideFolders. options: more of
    // the tool's scene options, as they are (the units, up axis and place:
    // PlacementArguments).
    TSceneConversion Run(const QString& scene, const TSceneLimits& limits,
                         const QStringList& assetRoots = {}, const QStringList& options = {});
    // Ends a running conversion (the child is killed); Run then returns with
    // Cancelled set. Nothing when none runs.
    void Cancel();

  private:
    QString tool_;
    bool running_ = false;
    bool cancelled_ = false;
    std::function<void()> kill_;
};
