// Fuzz entry point: the scene import of a file, as `ostrel convert` reads one
// (ImportSceneFile), through the confined file system (SceneFiles.h) with
// the scene's folder allowed. The first byte picks the format as for the
// scene harness (scene_model_checks.h); the rest is written as the scene,
// "scene.<extension>", into a folder of the process's own beside fixed side
// files it may name: a buffer, a JPEG, a material library, a subfolder with
// copies, links that stay inside and links that lead out to files holding a
// marker. Each input is imported twice, once by the kernel's confined lookup
// and once by the walk of one component at a time, and both must give the
// same outcome. A file read outside the folder (in the result's FilesRead,
// opened as the kernel reports it, or its marker found in what the import
// made) is a fault, and so is a model the binary format does not hold.
//
// The folder, made once per process under $TMPDIR (else /tmp) and removed
// at exit; those of processes that no longer run (a crash of a forked job)
// are removed at start:
//   outside.jpg outside.bin outside.mtl  the files outside, with the marker
//   s/           the scene's folder (the only one allowed)
//     scene.<ext>  the input, removed after each
//     buf.bin      a triangle: 3 positions (float3 at 0), 3 coordinates
//                  (float2 at 36), indices 0 1 2 (uint16 at 60); 68 bytes
//     tex.jpg      an 8 x 8 JPEG
//     m.mtl        material "m", map_Kd tex.jpg
//     d/           buf.bin, tex.jpg, m.mtl again; in.jpg -> ../tex.jpg,
//                  out.jpg -> ../../outside.jpg
//     out.bin -> ../outside.bin, out.mtl -> ../outside.mtl,
//     abs.jpg -> (absolute) outside.jpg, up -> .., dd -> d,
//     loop.jpg -> loop.jpg, fifo.jpg (a FIFO)
#include "ModelBudget.h"
#include "SceneFiles.h"
#include "SceneImport.h"
#include "scene_model_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

namespace {

// In every file outside the folder; never in what an import makes. Searched
// for by its hash only, so that the fuzzer does not learn it from the search.
constexpr char Marker[] = "kq3VtX9wZp2LmB7r";
constexpr size_t MarkerLength = sizeof Marker - 1;

std::string Root;   // the scratch folder, real path
std::string Folder; // the scene's folder, real path, ending in '/'
int Watch = -1;     // inotify on Root: opens of the files outside

[[noreturn]] void SetupFailed(const std::string& what) {
    std::fprintf(stderr, "fuzz_scene_files: %s: %s\n", what.c_str(), std::strerror(errno));
    std::abort();
}

void Write(const std::string& path, std::string_view bytes) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) SetupFailed("cannot write " + path);
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) SetupFailed("cannot write " + path);
        done += size_t(n);
    }
    ::close(fd);
}

void Link(const std::string& target, const std::string& path) {
    if (::symlink(target.c_str(), path.c_str()) != 0) SetupFailed("cannot link " + path);
}

// An 8 x 8 baseline JPEG of one colour, with comment as its COM segment.
std::string Jpeg(uint8_t red, uint8_t green, uint8_t blue, const char* comment) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors); // a failure here exits the process
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (comment)
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment),
                          unsigned(std::strlen(comment)));
    uint8_t row[8 * 3];
    for (int x = 0; x < 8; ++x) {
        row[x * 3] = red;
        row[x * 3 + 1] = green;
        row[x * 3 + 2] = blue;
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

std::string Buffer() {
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float coordinates[6] = {0, 0, 1, 0, 0, 1};
    const uint16_t indices[4] = {0, 1, 2, 0};
    std::string bytes;
    bytes.append(reinterpret_cast<const char*>(positions), sizeof positions);
    bytes.append(reinterpret_cast<const char*>(coordinates), sizeof coordinates);
    bytes.append(reinterpret_cast<const char*>(indices), sizeof indices);
    return bytes;
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
    return ::remove(path);
}

void RemoveFolder() {
    if (!Root.empty()) ::nftw(Root.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

constexpr char FolderPrefix[] = "ostrel-fuzz-scene-files.";

// Removes the folders of this harness's processes that no longer run, named
// FolderPrefix, the process's id, '.', and mkdtemp's letters.
void RemoveStaleFolders(const std::string& tmp) {
    DIR* listing = ::opendir(tmp.c_str());
    if (!listing) return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.compare(0, sizeof FolderPrefix - 1, FolderPrefix) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + sizeof FolderPrefix - 1, &end, 10);
        struct stat info;
        const bool gone = pid > 0 && *end == '.' && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        if (!gone || ::lstat((tmp + "/" + name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid())
            continue;
        ::nftw((tmp + "/" + name).c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    ::closedir(listing);
}

void MakeFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string tmp = tmpdir && *tmpdir ? tmpdir : "/tmp";
    RemoveStaleFolders(tmp);
    std::string name = tmp + "/" + FolderPrefix + std::to_string(::getpid()) + ".XXXXXX";
    if (!::mkdtemp(name.data())) SetupFailed("cannot make " + name);
    char real[PATH_MAX];
    if (!::realpath(name.c_str(), real)) SetupFailed("no real path of " + name);
    Root = real;
    std::atexit(RemoveFolder);

    std::string outsideBuffer;
    while (outsideBuffer.size() < 68)
        outsideBuffer += Marker;
    outsideBuffer.resize(68);
    Write(Root + "/outside.jpg", Jpeg(250, 20, 20, Marker));
    Write(Root + "/outside.bin", outsideBuffer);
    Write(Root + "/outside.mtl",
          std::string("# ") + Marker + "\nnewmtl " + Marker + "\nmap_Kd outside.jpg\n");

    Folder = Root + "/s/";
    const std::string texture = Jpeg(20, 120, 250, nullptr);
    const std::string library = "newmtl m\nKd 1 1 1\nmap_Kd tex.jpg\n";
    for (const std::string& folder : {Folder, Folder + "d/"}) {
        if (::mkdir(folder.c_str(), 0700) != 0) SetupFailed("cannot make " + folder);
        Write(folder + "buf.bin", Buffer());
        Write(folder + "tex.jpg", texture);
        Write(folder + "m.mtl", library);
    }
    Link("../tex.jpg", Folder + "d/in.jpg");
    Link("../../outside.jpg", Folder + "d/out.jpg");
    Link("../outside.bin", Folder + "out.bin");
    Link("../outside.mtl", Folder + "out.mtl");
    Link(Root + "/outside.jpg", Folder + "abs.jpg");
    Link("..", Folder + "up");
    Link("d", Folder + "dd");
    Link("loop.jpg", Folder + "loop.jpg");
    if (::mkfifo((Folder + "fifo.jpg").c_str(), 0600) != 0) SetupFailed("cannot make a FIFO");

    Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (Watch < 0 || ::inotify_add_watch(Watch, Root.c_str(), IN_OPEN) < 0)
        SetupFailed("cannot watch " + Root);
}

// The name of a file outside the folder opened since the last call, or "".
std::string OpenedOutside() {
    std::string opened;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(Watch, events, sizeof events);
        if (n <= 0) return opened;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0 && !(event->mask & IN_ISDIR) &&
                std::strncmp(event->name, "outside", 7) == 0)
                opened = event->name;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

uint64_t Hash(const char* bytes, size_t length) {
    uint64_t hash = 14695981039346656037u;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ uint8_t(bytes[i])) * 1099511628211u;
    return hash;
}

bool HoldsMarker(std::string_view bytes) {
    static const uint64_t marker = Hash(Marker, MarkerLength);
    for (size_t i = 0; i + MarkerLength <= bytes.size(); ++i)
        if (Hash(bytes.data() + i, MarkerLength) == marker) return true;
    return false;
}

// Everything an import's outcome is, as bytes, to compare the two roads.
std::string Outcome(const TModel& model, const SceneImportResult& result,
                    const std::optional<ModelFileError>& error) {
    std::string out = error ? "error " + error->Describe() + "\n" : "imported\n";
    for (const std::string& file : result.FilesRead)
        out += "read " + file + "\n";
    for (const SceneRefusedFile& file : result.Refused)
        out += "refused " + file.Reference + " (" + file.RealPath + ") " + file.Why + " " +
               file.AllowingRoot + "\n";
    for (const std::string& warning : result.Warnings)
        out += "warning " + warning + "\n";
    out += "texture " + result.TextureSource + " " + std::to_string(result.TextureJpeg.size()) +
           " bytes\n";
    out += result.TextureJpeg;
    auto append = [&](const auto& array) {
        out.append(reinterpret_cast<const char*>(array.data()), array.size() * sizeof array[0]);
    };
    for (const TMesh& mesh : model.Meshes) {
        out += "\nmesh " + mesh.Name + "\n";
        append(mesh.Vertices);
        append(mesh.Faces);
        append(mesh.TexCoords);
        append(mesh.TexFaces);
        append(mesh.Frames);
    }
    return out;
}

// Imports the scene by one road, checks it and returns its outcome.
std::string ImportBy(SceneFilesOpening opening, const std::string& scene) {
    SetSceneFilesOpening(opening);
    TModel model;
    SceneImportResult result;
    const std::optional<ModelFileError> error = ImportSceneFile(model, scene, {}, result);
    const char* road = opening == SceneFilesOpening::Kernel ? "the kernel's lookup" : "the walk";
    for (const std::string& file : result.FilesRead)
        if (file.compare(0, Folder.size(), Folder) != 0) {
            std::fprintf(stderr, "read %s by %s\n", file.c_str(), road);
            scene_checks::Fault("a file read outside the scene's folder");
        }
    if (const std::string opened = OpenedOutside(); !opened.empty()) {
        std::fprintf(stderr, "opened %s/%s by %s\n", Root.c_str(), opened.c_str(), road);
        scene_checks::Fault("a file opened outside the scene's folder");
    }
    std::string made = result.TextureJpeg + result.TextureSource;
    for (const std::string& warning : result.Warnings)
        made += warning;
    for (const TMesh& mesh : model.Meshes)
        made += mesh.Name;
    if (error) made += error->Reason;
    if (HoldsMarker(made)) {
        std::fprintf(stderr, "the import by %s holds the bytes of a file outside\n", road);
        scene_checks::Fault("bytes of a file outside the scene's folder");
    }
    scene_checks::CheckImport(model, result, error);
    return Outcome(model, result, error);
}

} // namespace

// The folder, and a smaller budget as for the scene harness.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ModelBudgetBytes = uint64_t{64} << 20;
    MakeFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string hint = scene_checks::HintOf(data[0]);
    const std::string scene = Folder + "scene" + (hint.empty() ? "" : "." + hint);
    Write(scene, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    OpenedOutside(); // nothing so far, but start clean
    const std::string kernel = ImportBy(SceneFilesOpening::Kernel, scene);
    const std::string walk = ImportBy(SceneFilesOpening::ComponentWalk, scene);
    ::unlink(scene.c_str());
    if (kernel != walk) {
        size_t at = 0;
        while (at < kernel.size() && at < walk.size() && kernel[at] == walk[at])
            ++at;
        const size_t from =
            kernel.rfind('\n', at) == std::string::npos ? 0 : kernel.rfind('\n', at) + 1;
        std::fprintf(stderr, "by the kernel's lookup: %.200s\nby the walk: %.200s\n",
                     kernel.c_str() + from, walk.c_str() + std::min(from, walk.size()));
        scene_checks::Fault("another outcome by the walk than by the kernel's lookup");
    }
    SetSceneFilesOpening(SceneFilesOpening::Kernel);
    return 0;
}
