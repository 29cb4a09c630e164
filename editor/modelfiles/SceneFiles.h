// SceneFiles: the confined file system every file a scene names is read
// through (the scene itself, a glTF's buffers and images, an OBJ's material
// library, a texture, whatever the scene library asks for). The library and
// our readers never open a path themselves.
//
// What may be read: the scene itself, and regular files whose real path
// (links resolved) lies inside one of the allowed folders or below them (the
// scene's own folder, the asset roots the user names). A reference elsewhere
// (a "..", an absolute path, a link pointing out) or to anything but a
// regular file (a FIFO, a device, a folder) is not opened: it is listed in
// the result's Refused, once per file, with one warning that names it and
// how to allow it (SceneImport.h); the caller goes on as if it were missing.
// Links that stay inside the allowed folders are followed.
//
// Opening cannot leave the allowed folders, even while the tree changes
// under it: each allowed folder is held open from construction on, and a
// file is opened relative to that folder's descriptor with the kernel's
// confined lookup (openat2 with RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS),
// or, where the kernel has none, by a walk of one component at a time from
// that descriptor that never follows a link out of it. A folder of the
// scene swapped for a link to an outside folder between the check and the
// open makes the open fail (reported as outside), never read the outside
// file. The scene itself is read only as the file it was when the object was
// made (not one renamed into its place since). Nothing is ever written,
// created or removed through it.
//
// Ownership: an object refers to the result it reports into, which must
// outlive it; streams it opens own their descriptor and may outlive it.
// Threads: one object is used by one thread at a time (the result is written
// without a lock); a stream's ReadAt may be called from several threads at
// once.
#pragma once

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SceneImportResult;

// A regular file opened read-only by TSceneFiles.
class TSceneStream : public Assimp::IOStream {
  public:
    TSceneStream(int descriptor, size_t size) : descriptor_(descriptor), size_(size) {}
    ~TSceneStream() override;

    size_t Read(void* buffer, size_t size, size_t count) override;
    // length bytes from offset on, without moving the position: safe from
    // several threads at once. False when they cannot all be read.
    bool ReadAt(uint64_t offset, size_t length, char* into) const;
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override;
    size_t Tell() const override { return position_; }
    size_t FileSize() const override { return size_; }
    void Flush() override {}

  private:
    int descriptor_;
    size_t size_;
    size_t position_ = 0;
};

// The file system every import reads through (the library's and the
// texture's reads alike). Names are paths as the scene or the library give
// them: absolute, or relative to the working folder.
class TSceneFiles : public Assimp::IOSystem {
  public:
    // scene: the scene's path as given (empty for a scene in memory);
    // folders: the allowed folders, as given (missing ones allow nothing).
    TSceneFiles(const std::string& scene, const std::vector<std::string>& folders,
                SceneImportResult& result);
    ~TSceneFiles() override;
    TSceneFiles(const TSceneFiles&) = delete;
    TSceneFiles& operator=(const TSceneFiles&) = delete;

    bool Exists(const char* name) const override { return name && !Admit(name).empty(); }
    char getOsSeparator() const override { return '/'; }

    // The file name opened read-only (a mode that writes is refused), or
    // null with errno set: missing, refused (then reported), or changed
    // into something refused since it was checked.
    Assimp::IOStream* Open(const char* name, const char* mode) override;
    void Close(Assimp::IOStream* stream) override { delete stream; }

    bool ComparePaths(const char* a, const char* b) const override;
    bool CreateDirectory(const std::string&) override { return false; }
    bool ChangeDirectory(const std::string&) override { return false; }
    bool DeleteFile(const std::string&) override { return false; }

    // The real path of name when it may be read (the scene, or a regular file
    // inside an allowed folder); empty when it does not exist or is refused
    // (then reported).
    std::string Admit(const std::string& name) const;

    // path found as FindIgnoringCase (FilePaths.h) finds a name, one folder
    // at a time: each component as written when it exists, else its first
    // match in another letter case. Only folders inside an allowed folder, or
    // on the way to one, are listed; the file found must be one Admit allows.
    // Empty when there is none.
    std::string FindAnyCase(const std::string& path) const;

    // Reads the whole of a file Admit allowed, up to limit bytes (or only its
    // first readAtMost bytes; fileSize, when given, gets the whole size).
    bool ReadWhole(const std::string& name, uint64_t limit, std::string& bytes, std::string& reason,
                   uint64_t readAtMost = UINT64_MAX, uint64_t* fileSize = nullptr);

  private:
    struct TRoot {
        std::string Real; // its real path, ending in '/'
        int Descriptor;   // the folder held open (O_PATH)
    };

    // Whether folder lies inside an allowed folder or on the way to one: its
    // entries may be listed to find a name in another letter case.
    bool MayList(const std::string& folder) const;
    // A descriptor of real (a path Admit gave) opened beneath the root it
    // lies in; -1 with errno set (EXDEV when the way there now leads out).
    int OpenAdmitted(const std::string& real) const;
    void Refuse(const std::string& name, const std::string& real, const std::string& why) const;

    SceneImportResult& result_;
    std::string sceneReal_;
    uint64_t sceneDevice_ = 0, sceneInode_ = 0; // the scene's file, as found at construction
    std::vector<TRoot> roots_;
};

// How TSceneFiles opens a file beneath its folder: with the kernel's
// confined lookup when it has one, falling back to the component walk
// (Kernel, the default), or always by the walk (ComponentWalk: the road of
// kernels without openat2, chosen by tests). For the whole process, read at
// each open.
enum class SceneFilesOpening { Kernel, ComponentWalk };
void SetSceneFilesOpening(SceneFilesOpening opening);

// Opens path, relative, beneath the folder held open as folder (a
// descriptor, O_PATH will do): read-only, close-on-exec, not blocking, never
// becoming the controlling terminal, of any type (the caller checks it).
// Links on the way and at the end are followed while they stay beneath
// folder, at most 40 of them. -1 with errno set when it cannot be: EXDEV for
// a way that leaves folder (an absolute path or link, a ".." above folder),
// ELOOP for too many links or a link of /proc's kind, else as openat's.
int OpenBeneath(int folder, const std::string& path);
