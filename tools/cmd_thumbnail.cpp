// ostrel thumbnail: a square picture of a model for a file manager's folder
// view, made as a freedesktop thumbnailer entry asks for one
// (packaging/ostrel.thumbnailer: `ostrel thumbnail -s %s %i %o`).
//
// The model is drawn as `render --frame-model` draws it, with the camera
// turned to a three-quarter view from above its front left corner, without
// the grid and the axes, on a transparent background. It is drawn at twice
// the size and scaled down, which smooths its edges. The input may be a path
// or a file:// URI (a thumbnailer given %u passes one). A model that does not
// read leaves no output file; the picture is written atomically.
//
// A file manager runs this on every model file it shows, whatever the file
// holds, so it works within limits of its own: a model budget of
// ThumbnailModelBudgetBytes (not the editor's 2 GiB), a watchdog of
// ThumbnailSeconds and an address space of ThumbnailAddressSpaceMiB. A model
// past them gets no thumbnail.
//
// With --cache, each model's thumbnail goes into the desktop's shared cache
// (ThumbnailCache.h) instead, in the sizes asked for; a model that does not
// read gets no entry, and the others still get theirs (exit 1 when any
// failed). A model without its texture is drawn with its meshes in tints of
// their own (TViewSwitches::TintWithoutTexture).
#include "commands.h"

#include "FilePaths.h"
#include "ModelBudget.h"
#include "ModelFiles.h"
#include "ModelTexture.h"
#include "SceneImport.h"
#include "ThumbnailCache.h"
#include "scene_input.h"

#include "SDK_Shared.h"
#include "model_picture.h"

#include <QBuffer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The side of the picture when none is asked for (the largest, 2048, is in the declaration
// of --size: the freedesktop sizes end at 1024, and twice that is drawn).
constexpr int DefaultThumbnailSide = 256;
// The three-quarter view: looking down by 25 degrees, turned 35 degrees
// round from the front.
constexpr float ThumbnailRotX = 25.0f, ThumbnailRotY = 35.0f;
constexpr int Supersampling = 2;

// About 800 000 faces drawn (ModelBudget.h): ten times a detailed game
// model, and a fraction of a small machine's memory.
constexpr uint64_t ThumbnailModelBudgetBytes = uint64_t{256} << 20;
// A model within the budget is drawn in well under a second in a release
// build; a file manager gives up on a thumbnailer much sooner than a user
// would on the editor.
constexpr unsigned ThumbnailSeconds = 20;
// The budget plus what the software GL driver reserves (about 1.3 GiB on an
// eight-processor machine, growing with its threads), with room to spare.
constexpr uint64_t ThumbnailAddressSpaceMiB = 4096;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path a file URI names ("file:///p", "file://localhost/p" or,
// without an authority, "file:/p"; %XX escapes decoded), or the reason it
// names none. Anything that is not a URI is a path already.
bool PathOfInput(const std::string& input, std::string& path, std::string& problem) {
    const size_t colon = input.find(':');
    const bool hasScheme = colon != std::string::npos && colon > 1 &&
                           input.find_first_of("/\\") > colon; // "C:/..." and "a/b:c" stay paths
    const bool withAuthority = hasScheme && input.compare(colon, 3, "://") == 0;
    const bool fileWithoutAuthority = hasScheme && !withAuthority &&
                                      LowerCaseAscii(input.substr(0, colon)) == "file" &&
                                      input.compare(colon, 2, ":/") == 0;
    if (!withAuthority && !fileWithoutAuthority) {
        path = input;
        return true;
    }
    if (LowerCaseAscii(input.substr(0, colon)) != "file") {
        problem = "only local files can be read, not " + input;
        return false;
    }
    std::string rest = input.substr(colon + (withAuthority ? 3 : 1));
    if (withAuthority && LowerCaseAscii(rest.substr(0, 10)) == "localhost/") rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') {
        problem = "only local files can be read, not " + input;
        return false;
    }
    path.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%') {
            const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
            const int low = high >= 0 ? HexValue(rest[i + 2]) : -1;
            if (low < 0 || (high == 0 && low == 0)) {
                problem = "'" + input + "' is not a valid file URI";
                return false;
            }
            path += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (rest[i] == '?' || rest[i] == '#') {
            break; // a query or fragment does not belong to the path
        } else {
            path += rest[i];
        }
    }
    return true;
}

// picture scaled to side x side, with colours weighted by their cover, so the edges do not
// darken.
QImage ScaledDown(const QImage& picture, int side) {
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

// The model at path drawn in the thumbnail's view at side x side pixels, on a
// transparent background; false (the reason printed) when it does not read. The
// limits of a thumbnail are armed for it: its watchdog starts again for each model.
bool DrawThumbnail(const std::string& path, const std::string& shownName, int side,
                   QImage& thumbnail) {
    ArmWatchdog(ThumbnailSeconds, "ostrel: " + shownName + ": stopped after " +
                                      std::to_string(ThumbnailSeconds) +
                                      " s: the model is too slow to draw for a thumbnail\n");
    TModelPictureRequest request;
    request.Model = path;
    request.Width = request.Height = side * Supersampling;
    request.Area = TSceneArea{request.Width, request.Height, 0, 0};
    request.Rot[0] = ThumbnailRotX;
    request.Rot[1] = ThumbnailRotY;
    request.Switches.Grid = false;
    request.Switches.Axis = false;
    // Without its texture (a file manager's sandbox sees the model alone), the meshes
    // still tell apart.
    request.Switches.TintWithoutTexture = true;
    request.FrameModel = true;
    request.TransparentBackground = true;
    QImage picture;
    if (!DrawModelPicture(request, picture)) return false;
    thumbnail = ScaledDown(picture, side);
    return true;
}

// The MIME types of packaging/ostrel.xml: binary models by their first bytes, the rest
// (text models) by their extension.
std::string ModelMimeType(const std::string& path) {
    return DetectModelFormat(path) == ModelFormat::Binary ? "application/x-ostrel-model"
                                                          : "application/x-ostrel-text-model";
}

bool SameKeys(const ThumbnailKeys& a, const ThumbnailKeys& b) {
    return a.Uri == b.Uri && a.MTime == b.MTime && a.Size == b.Size;
}

// thumbnail --cache: each model's entries in the shared cache (ThumbnailCache.h). The
// picture is drawn once, at the largest size asked for, and scaled down to the others.
int CacheThumbnails(const ParsedCommand& command) {
    std::vector<const ThumbnailSize*> sizes;
    if (command.Has("--cache-size"))
        sizes = {FindThumbnailSize(command.Text("--cache-size"))};
    else
        sizes = {FindThumbnailSize("normal"), FindThumbnailSize("large")};
    const std::string cache = ThumbnailCacheFolder();
    if (cache.empty()) {
        std::fprintf(stderr, "Can't save the picture\nno home folder for the cache of "
                             "thumbnails (HOME and XDG_CACHE_HOME are unset)\n");
        return 1;
    }
    int largest = 0;
    for (const ThumbnailSize* size : sizes)
        largest = std::max(largest, size->Side);

    int failed = 0;
    for (const std::string& input : command.Operands) {
        std::string path, problem;
        if (!PathOfInput(input, path, problem)) {
            std::fprintf(stderr, "Can't import this model\n%s\n", problem.c_str());
            ++failed;
            continue;
        }
        if (IsSceneFile(path)) {
            std::fprintf(stderr,
                         "Can't import this model\n%s: thumbnails are drawn of the game's own "
                         "models only (.oxm, .pmf); convert a scene first\n",
                         path.c_str());
            ++failed;
            continue;
        }
        // The keys as the file stands before it is read; a file that changes meanwhile
        // gets no entry, whose keys would name a file it was not drawn from.
        ThumbnailKeys keys, after;
        if (std::optional<ModelFileError> error =
                ThumbnailKeysOf(path, ModelMimeType(path), keys)) {
            std::fprintf(stderr, "Can't import this model\n%s\n", error->Describe().c_str());
            ++failed;
            continue;
        }
        QImage picture;
        if (!DrawThumbnail(path, VisibleName(input), largest, picture)) {
            ++failed;
            continue;
        }
        // The watchdog is for the drawing: a write it cut short would leave its temporary
        // file in the cache.
        ::alarm(0);
        if (ThumbnailKeysOf(path, keys.MimeType, after) || !SameKeys(keys, after)) {
            std::fprintf(stderr,
                         "Can't save the picture\n%s: the model changed while it was "
                         "drawn\n",
                         path.c_str());
            ++failed;
            continue;
        }
        for (const ThumbnailSize* size : sizes) {
            const QImage scaled = size->Side == largest ? picture : ScaledDown(picture, size->Side);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            std::optional<ModelFileError> error;
            if (!scaled.save(&buffer, "PNG")) {
                error = ModelFileError();
                error->File = ThumbnailEntryPath(cache, *size, keys.Uri);
                error->Reason = "cannot encode PNG";
            } else {
                error = WriteThumbnailEntry(
                    cache, *size, keys,
                    std::vector<uint8_t>(bytes.constData(), bytes.constData() + bytes.size()));
            }
            if (error) {
                std::fprintf(stderr, "Can't save the picture\n%s\n", error->Describe().c_str());
                ++failed;
                break;
            }
        }
    }
    return failed == 0 ? 0 : 1;
}

} // namespace

int RunThumbnail(const ParsedCommand& command) {
    const std::vector<std::string>& files = command.Operands;
    ModelBudgetBytes = ThumbnailModelBudgetBytes;
    if (command.Has("--cache")) {
        if (command.Has("--size"))
            return UsageError("thumbnail: --cache writes the sizes of the cache (--cache-size), "
                              "not --size");
        LimitAddressSpace(ThumbnailAddressSpaceMiB);
        return CacheThumbnails(command);
    }
    if (files.size() != 2) return UsageError(std::string("thumbnail: ") + command.Command->Expects);
    const int side = static_cast<int>(command.Number("--size", DefaultThumbnailSide));

    // The format the output's name says; a name without an extension (a file
    // manager's temporary file), standard output, a pipe or a device take PNG.
    const PictureFormat format = PictureFormatOf(files[1]);
    if (format == PictureFormat::Other && !AcceptsOutput(files[1], ".png"))
        return UsageError("thumbnail: the output's name must end in .png, .jpg or .jpeg (or be "
                          "- for standard output)");

    std::string path, problem;
    if (!PathOfInput(files[0], path, problem)) {
        std::fprintf(stderr, "Can't import this model\n%s\n", VisibleMessage(problem).c_str());
        return 1;
    }

    // Only the game's own models: the scene library is a large parser of untrusted
    // files, and a file manager runs this on every file it shows.
    if (IsSceneFile(path)) {
        std::fprintf(stderr,
                     "Can't import this model\n%s: thumbnails are drawn of the game's own "
                     "models only (.oxm, .pmf); convert a scene first\n",
                     VisibleMessage(path).c_str());
        return 1;
    }

    // The picture never replaces what it is drawn from.
    TInputFiles inputs;
    inputs.Add(path, "the model");
    inputs.Add(FindModelTexture(path), "the model's texture");
    if (std::optional<ModelFileError> clash = inputs.CheckOutput(OutputFileToCheck(files[1]))) {
        std::fprintf(stderr, "Can't save the picture\n%s\n",
                     VisibleMessage(clash->Describe()).c_str());
        return 1;
    }

    LimitAddressSpace(ThumbnailAddressSpaceMiB);
    QImage thumbnail;
    if (!DrawThumbnail(path, VisibleName(files[0]), side, thumbnail)) return 1;
    return SavePictureAs(thumbnail, files[1], format == PictureFormat::Jpeg) ? 0 : 1;
}
