// ostrel convert: text models and scenes (foreign 3D formats) to binary models, one file or
// a batch; a scene also to a text model.
//
// A batch converts up to N files at once (-j N), each on a worker that holds one model at a
// time. The lines are printed in the order of the inputs: a finished file's line waits only
// for the lines of the files before it, and the models themselves never wait.
//
// A folder among the inputs stands for the model files in it (.oxm and the scene
// extensions, any letter case; with --recursive those in the folders under it too, links to
// folders not followed), in byte order of their paths; with --out-dir each output goes to
// the place under DIR that its input has under the folder, the folders made as needed.
// With --newer an output that is not older than its input and the input's texture (make's
// rule) is left as it is and reported "up to date".
//
// Only the output the user named (convert IN OUT) is written through a link at its name, as
// cp writes; the outputs the program names (a batch's, a tree's, the levels of detail) are
// written as side files are: a link at the name is replaced, never followed, and under
// --out-dir an output whose folder's real path leaves DIR is refused (output_folder.h).
#include "commands.h"

#include "AtomicFileWrite.h"
#include "BinaryModelWriter.h"
#include "FilePaths.h"
#include "GltfSceneReader.h"
#include "ModelFiles.h"
#include "ModelTexture.h"
#include "SDK_Shared.h"
#include "TextModelImport.h"
#include "TextModelWriter.h"
#include "json_writer.h"
#include "model_tree.h"
#include "output_folder.h"
#include "scene_input.h"
#include "tool_parts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

extern char** environ;

namespace {

// IN with its extension (if any) replaced by ".pmf", in outDir when given. A
// scene's texture goes beside its output (OUT.jpg).
std::string OutputPath(const std::string& in, const std::string& outDir) {
    std::string name = FileNameOf(in);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    name += ".pmf";
    return outDir.empty() ? FolderPrefixOf(in) + name : PathInFolder(outDir, name);
}

unsigned DefaultJobs() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// The name key a conversion writes: a random one (the game expects any key in
// range), the one given with --key, or with SOURCE_DATE_EPOCH set one that
// follows from the model, so that the same input gives the same bytes.
struct KeyChoice {
    enum { Random, Given, FromContent } Kind = Random;
    uint8_t Key = 0;
};

// --lods: the shares of the triangles of each level of detail written beside each output
// (commands.h, WriteLevelsOfDetail); set by RunConvert before the first file starts, only
// read after.
std::vector<double> LevelRatios;

// The longest path the system opens (PATH_MAX, its terminating NUL included).
constexpr size_t LongestPath = PATH_MAX - 1;

uint8_t KeyFor(const KeyChoice& choice, const TModel& model) {
    if (choice.Kind == KeyChoice::Given) return choice.Key;
    if (choice.Kind == KeyChoice::FromContent) return ContentNameKey(model);
    return NewNameKey();
}

struct Outcome {
    bool Ok = false;
    bool UpToDate = false; // --newer: nothing written
    std::string Message;   // "Can't import this model" or "Can't save model"
    std::string Reason;
    int32_t Meshes = 0, Polygons = 0;
    std::vector<std::string> Warnings; // a scene's, for standard error
    // That the output will not find its texture (printed as they are).
    std::vector<std::string> TextureWarnings;
};

Outcome SaveRefused(const ModelFileError& clash) {
    Outcome outcome;
    outcome.Message = "Can't save model";
    outcome.Reason = clash.Describe();
    return outcome;
}

// What is done with the texture beside each output.
struct TexturePolicy {
    bool Copy = false;      // --copy-texture: a model's texture goes beside its output
    bool Overwrite = false; // --overwrite: a different file at OUT.jpg is replaced
};

// Why a file of other bytes at a side file's name stays.
ModelFileError SideFileRefused(const std::string& path, const std::string& whose) {
    return ModelFileError{
        path, 0, "is there and is not " + whose + ": it is not replaced (--overwrite replaces it)"};
}

// Reads in (a model of the game's formats, or a scene) and saves it as out (standard output
// for "-") with the key chosen: a binary model, or a text model for a ".oxm" out when in is a
// scene. A scene's texture is written beside out, and a model's with --copy-texture
// (TextureBesideOutput). role: whether the user named out (AtomicFileWrite.h). The model
// lives only for this call.
Outcome ConvertOne(const std::string& in, const std::string& out, FileRole role,
                   const KeyChoice& key, const SceneInputOptions& sceneOptions,
                   const TexturePolicy& texture) {
    Outcome outcome;
    TModel model;
    const bool scene = IsSceneFile(in);
    SceneImportResult imported;
    std::optional<ModelFileError> readError =
        scene ? ImportSceneFile(model, in, sceneOptions.Import, imported)
              : OpenModelFile(model, in, nullptr);
    outcome.Warnings = std::move(imported.Warnings);
    if (readError) {
        outcome.Message = "Can't import this model";
        outcome.Reason = readError->Describe();
        return outcome;
    }
    const bool asText = scene && out != StandardOutputName && EndsWithIgnoringCase(out, ".oxm");
    const uint8_t keyByte = KeyFor(key, model);
    const bool hasTexture = scene && !imported.TextureJpeg.empty();
    const auto fail = [&](const char* message, const ModelFileError& error) {
        outcome.Message = message;
        outcome.Reason = error.Describe();
        return outcome;
    };
    if (out == StandardOutputName) {
        if (std::optional<ModelFileError> error =
                SaveModelToOpenFile(model, STDOUT_FILENO, "standard output", keyByte))
            return fail("Can't save model", *error);
        if (hasTexture)
            outcome.Warnings.push_back("the texture is not written: the model went to standard "
                                       "output");
        if (!LevelRatios.empty())
            outcome.Warnings.push_back("the levels of detail are not written: the model went to "
                                       "standard output");
    } else {
        // The model and its texture are one save: both are written, or neither.
        TFileWriteSet files;
        if (std::optional<ModelFileError> error = files.Add(out, role))
            return fail("Can't save model", *error);
        // A side file replaces whatever stands at its name, so files go beside it.
        const bool takesSideFiles = role == FileRole::Side || TakesSideFiles(out);
        if (hasTexture && !takesSideFiles) {
            outcome.Warnings.push_back("the texture is not written: " + out +
                                       " is a pipe, a device or a descriptor, with no folder "
                                       "beside it for the texture");
        } else if (hasTexture) {
            // Another file at the texture's name is not replaced unasked.
            const std::string beside = FolderPrefixOf(out) + ExpectedTextureName(out);
            const SideFileState state = SideFileAgainst(
                beside, reinterpret_cast<const uint8_t*>(imported.TextureJpeg.data()),
                imported.TextureJpeg.size());
            if (state == SideFileState::Different && !texture.Overwrite)
                return fail("Can't save the model's texture",
                            SideFileRefused(beside, "this scene's texture"));
            if (state != SideFileState::Same)
                if (std::optional<ModelFileError> error = WriteSceneTexture(imported, out, files))
                    return fail("Can't save the model's texture", *error);
        } else if (!scene) {
            if (std::optional<ModelFileError> error =
                    TextureBesideOutput(FindModelTexture(in), nullptr, out, texture.Copy,
                                        texture.Overwrite, files, outcome.TextureWarnings))
                return fail("Can't save the model's texture", *error);
        }
        if (std::optional<ModelFileError> error = asText
                                                      ? SaveTextModelFile(model, out, files)
                                                      : SaveModelFile(model, out, keyByte, files))
            return fail("Can't save model", *error);
        // The levels of detail are part of the same save.
        if (!LevelRatios.empty() && !takesSideFiles) {
            outcome.Warnings.push_back("the levels of detail are not written: " + out +
                                       " has no folder beside it for them");
        } else if (!LevelRatios.empty()) {
            if (std::optional<ModelFileError> error =
                    WriteLevelsOfDetail(model, scene ? std::string() : in, out, LevelRatios,
                                        keyByte, files, outcome.Warnings))
                return fail("Can't save the levels of detail", *error);
        }
        if (std::optional<ModelFileError> error = files.Commit())
            return fail("Can't save model", *error);
    }
    outcome.Ok = true;
    outcome.Meshes = model.MeshCount;
    outcome.Polygons = model.PolyCount();
    return outcome;
}

// The modification time of path, links followed; nullopt when it has none.
std::optional<timespec> ModifiedAt(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

bool NotOlder(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// Whether path is a regular file; for a side file (role), one that stands at the name
// itself, not a link to one, which the save would replace.
bool IsRegularFile(const std::string& path, FileRole role) {
    struct stat st {};
    const int got = role == FileRole::Side ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    return got == 0 && S_ISREG(st.st_mode);
}

// make's rule: out exists as a regular file and is not older than in and in's texture.
bool IsFileUpToDate(const std::string& in, const std::string& out, FileRole role) {
    if (out == StandardOutputName || !IsRegularFile(out, role)) return false;
    const std::optional<timespec> written = ModifiedAt(out), source = ModifiedAt(in);
    if (!written || !source || !NotOlder(*written, *source)) return false;
    const std::optional<timespec> texture = ModifiedAt(FindModelTexture(in));
    return !texture || NotOlder(*written, *texture);
}

// The same for out and, with --lods, each level beside it (side files).
bool IsUpToDate(const std::string& in, const std::string& out, FileRole role) {
    for (size_t level = 1; level <= LevelRatios.size(); ++level)
        if (!IsFileUpToDate(in, LevelOfDetailPath(out, level), FileRole::Side)) return false;
    return IsFileUpToDate(in, out, role);
}

void PrintWarnings(const std::string& in, const Outcome& outcome) {
    for (const std::string& line : outcome.Warnings)
        std::fprintf(stderr, "warning: %s\n", VisibleMessage(in + ": " + line).c_str());
    for (const std::string& line : outcome.TextureWarnings)
        std::fprintf(stderr, "warning: %s\n", VisibleMessage(line).c_str());
}

// A batch's line for one file, one line whatever the names hold.
std::string BatchLine(const std::string& in, const std::string& out, const Outcome& outcome) {
    if (outcome.UpToDate) return "skipped " + VisibleMessage(in + " -> " + out) + " (up to date)\n";
    if (outcome.Ok)
        return "ok      " + VisibleMessage(in + " -> " + out) + " (" +
               std::to_string(outcome.Meshes) + " meshes, " + std::to_string(outcome.Polygons) +
               " triangles)\n";
    return "FAILED  " + VisibleMessage(in + ": " + outcome.Message + ": " + outcome.Reason) + "\n";
}

// Converts the files on up to `jobs` threads (the calling one included), printing each
// file's line in input order as soon as the lines before it are out. Returns the number of
// files that failed.
class TBatch {
  public:
    // outputs[i] is the output of files[i], refused when refused[i] holds why; role: whether
    // the user named it (--json of one file); newer: skip what is up to date; json: no lines,
    // the outcomes kept for the report.
    TBatch(const std::vector<std::string>& files, const std::vector<std::string>& outputs,
           std::vector<std::optional<ModelFileError>> refused, FileRole role, const KeyChoice& key,
           const SceneInputOptions& sceneOptions, const TexturePolicy& texture, bool newer,
           bool json)
        : files_(files), key_(key), sceneOptions_(sceneOptions), texture_(texture), newer_(newer),
          json_(json), role_(role), outputs_(outputs), refused_(std::move(refused)),
          earlierSameOutput_(files.size(), NoFile), lines_(files.size()), outcomes_(files.size()),
          finished_(files.size(), false) {
        // No output may be one of the inputs, whichever name either has; decided before any
        // file is written, so the same files are refused however many run at once.
        TInputFiles inputs;
        for (const std::string& file : files)
            inputs.Add(file, "the model");
        // A file written twice ends as the later input made it, as one after the other would
        // leave it: the later conversion starts only when the earlier one is done. Outputs
        // are told apart by the file they replace, not by their spelling.
        std::unordered_map<std::string, size_t> lastWriter;
        for (size_t i = 0; i < files.size(); ++i) {
            if (!refused_[i]) refused_[i] = inputs.CheckOutput(OutputFileToCheck(outputs_[i]));
            const auto [at, inserted] = lastWriter.try_emplace(DestinationKey(outputs_[i]), i);
            if (!inserted) earlierSameOutput_[i] = std::exchange(at->second, i);
        }
    }

    int Run(unsigned jobs) {
        const size_t threads = std::min<size_t>(jobs, files_.size());
        // Files converted side by side keep the processors busy already: each
        // import stays on its own thread.
        if (threads > 1) {
            TextImportThreads = 1;
            GltfReadThreads = 1;
        }
        std::vector<std::jthread> helpers;
        helpers.reserve(threads > 0 ? threads - 1 : 0);
        for (size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break; // fewer threads than asked for: the others share the work
            }
        }
        Work();
        helpers.clear(); // joins
        return failed_;
    }

    const std::vector<Outcome>& Outcomes() const { return outcomes_; }
    const std::vector<std::string>& Outputs() const { return outputs_; }

  private:
    static constexpr size_t NoFile = ~size_t{0};

    void Work() {
        for (;;) {
            size_t i;
            {
                std::unique_lock lock(mutex_);
                if (nextToStart_ == files_.size()) return;
                i = nextToStart_++;
                // Started in input order, so the earlier writer is already under way.
                if (const size_t earlier = earlierSameOutput_[i]; earlier != NoFile)
                    changed_.wait(lock, [&] { return bool(finished_[earlier]); });
            }
            Outcome outcome;
            try {
                if (refused_[i])
                    outcome = SaveRefused(*refused_[i]);
                else if (newer_ && IsUpToDate(files_[i], outputs_[i], role_))
                    outcome.Ok = outcome.UpToDate = true;
                else
                    outcome =
                        ConvertOne(files_[i], outputs_[i], role_, key_, sceneOptions_, texture_);
            } catch (const std::exception& e) {
                outcome.Message = "Can't convert this model";
                outcome.Reason = e.what();
            }
            std::string line = json_ ? std::string() : BatchLine(files_[i], outputs_[i], outcome);
            std::lock_guard lock(mutex_);
            if (!outcome.Ok) ++failed_;
            PrintWarnings(files_[i], outcome);
            outcome.Warnings.clear();
            outcome.TextureWarnings.clear();
            outcomes_[i] = std::move(outcome);
            lines_[i] = std::move(line);
            finished_[i] = true;
            while (nextToPrint_ < files_.size() && finished_[nextToPrint_]) {
                std::fputs(lines_[nextToPrint_].c_str(), stdout);
                std::string().swap(lines_[nextToPrint_]);
                ++nextToPrint_;
            }
            std::fflush(stdout);
            changed_.notify_all();
        }
    }

    const std::vector<std::string>& files_;
    const KeyChoice key_;
    const SceneInputOptions sceneOptions_;
    const TexturePolicy texture_;
    const bool newer_, json_;
    const FileRole role_;
    std::vector<std::string> outputs_;
    std::vector<std::optional<ModelFileError>> refused_; // why an output is not written
    std::vector<size_t> earlierSameOutput_;              // the previous input with the same output
    std::mutex mutex_;                                   // guards everything below
    std::condition_variable changed_;
    std::vector<std::string> lines_; // finished, waiting for the files before them
    std::vector<Outcome> outcomes_;  // for --json
    std::vector<bool> finished_;
    size_t nextToStart_ = 0, nextToPrint_ = 0;
    int failed_ = 0;
};

// One file: its line, or its error on standard error. role: whether the user named out;
// refused: why out may not be written, if it may not.
int ConvertSingle(const std::string& in, const std::string& out, FileRole role,
                  const std::optional<ModelFileError>& refused, const KeyChoice& key,
                  const SceneInputOptions& sceneOptions, const TexturePolicy& texture, bool newer) {
    if (newer && IsUpToDate(in, out, role)) {
        std::printf("%s (up to date)\n", VisibleMessage(in + " -> " + out).c_str());
        return 0;
    }
    TInputFiles inputs;
    inputs.Add(in, "the model");
    const std::optional<ModelFileError> clash =
        refused ? refused : inputs.CheckOutput(OutputFileToCheck(out));
    // Written to standard output (as "-" or by another name), the model is all it holds.
    const bool toStandardOutput = out == StandardOutputName || IsSameFile(out, "/dev/stdout");
    const Outcome outcome =
        clash ? SaveRefused(*clash) : ConvertOne(in, out, role, key, sceneOptions, texture);
    PrintWarnings(in, outcome);
    if (!outcome.Ok) {
        std::fprintf(stderr, "%s\n%s\n", outcome.Message.c_str(),
                     VisibleMessage(outcome.Reason).c_str());
        return 1;
    }
    if (!toStandardOutput) std::printf("%s\n", VisibleMessage(in + " -> " + out).c_str());
    return 0;
}

} // namespace

std::string LevelOfDetailPath(const std::string& out, size_t level) {
    std::string name = FileNameOf(out);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return FolderPrefixOf(out) + name + "_lod" + std::to_string(level) + ".pmf";
}

namespace {

bool IsModelFileName(const std::string& name) {
    if (EndsWithIgnoringCase(name, ".oxm")) return true;
    for (const SceneFormat& format : SceneFormats)
        if (EndsWithIgnoringCase(name, std::string(".") + format.Extension)) return true;
    return false;
}

// The inputs and outputs of a batch: each operand a file, or a folder for the model files in
// it (and under it, when recursive). Returns the error of a folder that cannot be read.
std::optional<ModelFileError> CollectFiles(const std::vector<std::string>& operands,
                                           const std::string& outDir, bool recursive,
                                           std::vector<std::string>& files,
                                           std::vector<std::string>& outputs) {
    namespace fs = std::filesystem;
    for (const std::string& operand : operands) {
        std::error_code error;
        if (operand == StandardOutputName || !fs::is_directory(operand, error)) {
            files.push_back(operand);
            outputs.push_back(OutputPath(operand, outDir));
            continue;
        }
        std::vector<TreeFile> found;
        if (std::optional<ModelFileError> failure =
                FindTreeFiles(operand, recursive, IsModelFileName, found))
            return failure;
        for (const auto& [path, relative] : found) {
            files.push_back(path);
            outputs.push_back(outDir.empty() ? OutputPath(path, {})
                                             : OutputPath(PathInFolder(outDir, relative), {}));
        }
    }
    return std::nullopt;
}

// Why two operands of convert cannot be two inputs, when they cannot: the last does not exist
// (so it was meant as the output) and is not an output the single form writes. Empty
// otherwise.
std::string MisreadOutput(const ParsedCommand& command, bool outDirGiven) {
    const std::vector<std::string>& operands = command.Operands;
    if (command.OperandsListed || outDirGiven || operands.size() != 2) return {};
    const std::string& last = operands[1];
    std::error_code error;
    if (last == StandardOutputName || std::filesystem::exists(last, error) ||
        std::filesystem::is_symlink(last, error))
        return {};
    const std::string& name = last;
    if (EndsWithIgnoringCase(last, ".glb") || EndsWithIgnoringCase(last, ".gltf"))
        return name + " does not exist; to write glTF use ostrel export";
    if (EndsWithIgnoringCase(last, ".oxm"))
        return name + " does not exist; to write a text model use ostrel export (convert " +
               "writes one from a scene only)";
    return name + " does not exist; the output of one model is named OUT.pmf, and the " +
           "inputs of a batch must exist";
}

void PrintJsonReport(const std::vector<std::string>& files, const TBatch& batch) {
    JsonWriter json;
    json.BeginObject().Key("files").BeginArray();
    int64_t converted = 0, upToDate = 0, failed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const Outcome& outcome = batch.Outcomes()[i];
        json.BeginObject();
        json.Key("input").String(files[i]);
        json.Key("output").String(batch.Outputs()[i]);
        json.Key("status").String(outcome.UpToDate ? "up to date"
                                  : outcome.Ok     ? "converted"
                                                   : "failed");
        if (outcome.Ok && !outcome.UpToDate) {
            json.Key("meshes").Number(int64_t{outcome.Meshes});
            json.Key("triangles").Number(int64_t{outcome.Polygons});
        }
        if (!outcome.Ok) json.Key("error").String(outcome.Message + ": " + outcome.Reason);
        json.EndObject();
        (outcome.UpToDate ? upToDate : outcome.Ok ? converted : failed) += 1;
    }
    json.EndArray().Key("summary").BeginObject();
    json.Key("files").Number(static_cast<int64_t>(files.size()));
    json.Key("converted").Number(converted);
    json.Key("upToDate").Number(upToDate);
    json.Key("failed").Number(failed);
    json.EndObject().EndObject();
    std::printf("%s\n", json.Text().c_str());
}

} // namespace

// At most this many models go to one child (each path on its command line).
constexpr size_t ThumbnailsPerChild = 256;

// convert --thumbnail-cache: the outputs' entries in the desktop's shared cache, drawn by
// `thumbnail --cache` in a child process of the drawing program, which waits for it (the
// light part of the tool draws nothing itself, and the drawing's limits are those of a
// thumbnail, not of this command). What the child says goes to standard error; a
// thumbnail that is not written is a warning, the conversion stands.
void CacheThumbnailsOf(const std::vector<std::string>& outputs) {
    std::vector<std::string> models;
    for (const std::string& output : outputs)
        if (output != StandardOutputName && IsRegularFile(output, FileRole::Named))
            models.push_back(output);
    const std::string program = DrawingProgram();
    std::fflush(stdout);
    for (size_t first = 0; first < models.size(); first += ThumbnailsPerChild) {
        const size_t end = std::min(models.size(), first + ThumbnailsPerChild);
        std::vector<std::string> args = {program, "thumbnail", "--cache", "--"};
        args.insert(args.end(), models.begin() + first, models.begin() + end);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t child = -1;
        int status = 0;
        const int error =
            ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
        if (error == 0)
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        if (error != 0)
            std::fprintf(stderr, "warning: cannot start %s for the thumbnails: %s\n",
                         program.c_str(), std::strerror(error));
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "warning: the cache of thumbnails lacks %s\n",
                         end - first == 1 ? ("the thumbnail of " + models[first]).c_str()
                                          : "some of the outputs' thumbnails");
    }
}

int RunConvert(const ParsedCommand& command) {
    const std::vector<std::string>& operands = command.Operands;
    const std::string outDir = command.Text("--out-dir");
    const bool outDirGiven = command.Has("--out-dir");
    const unsigned jobs = static_cast<unsigned>(command.Number("--jobs", DefaultJobs()));
    const bool newer = command.Has("--newer"), json = command.Has("--json");
    KeyChoice key;
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
        key.Kind = KeyChoice::FromContent;
    if (command.Has("--key"))
        key = KeyChoice{KeyChoice::Given, static_cast<uint8_t>(command.Number("--key", 0))};
    SceneInputOptions sceneOptions;
    if (std::string usage; !SceneInputOptionsOf(command, sceneOptions, usage))
        return UsageError(usage);
    if (const OptionValue* lods = command.Value("--lods")) {
        RequireSimplifier();
        LevelRatios = lods->Fractions;
    }
    TexturePolicy texture;
    texture.Copy = command.Has("--copy-texture");
    texture.Overwrite = command.Has("--overwrite");

    // One input and an explicit output; else files, folders and lists make a batch.
    std::error_code notFolder;
    std::vector<std::string> files, outputs;
    bool folders = false;     // a folder among the operands
    bool outputNamed = false; // the user named the one output
    if (!command.OperandsListed && !outDirGiven && operands.size() == 2 &&
        !EndsWithIgnoringCase(operands[0], ".pmf") && operands[0] != StandardOutputName &&
        !std::filesystem::is_directory(operands[0], notFolder) &&
        (AcceptsOutput(operands[1], ".pmf") ||
         (EndsWithIgnoringCase(operands[1], ".oxm") && IsSceneFile(operands[0])))) {
        // One input and an explicit output.
        files = {operands[0]};
        outputs = {operands[1]};
        outputNamed = true;
        if (json && operands[1] == StandardOutputName)
            return UsageError("convert: --json prints the report on standard output, so the "
                              "model cannot go there");
    } else {
        // Two arguments whose last is no file: an output name the single form does not take,
        // not a second input.
        if (const std::string reason = MisreadOutput(command, outDirGiven); !reason.empty())
            return UsageError("convert: " + reason);
        for (const std::string& operand : operands) {
            std::error_code error;
            folders = folders || std::filesystem::is_directory(operand, error);
        }
        if (std::find(operands.begin(), operands.end(), StandardOutputName) != operands.end())
            return UsageError("convert: - (standard output) is the output of one file, named "
                              "after it: convert IN.oxm -");
        if (const std::optional<ModelFileError> error =
                CollectFiles(operands, outDir, command.Has("--recursive"), files, outputs)) {
            std::fprintf(stderr, "Can't convert the folder\n%s\n",
                         VisibleMessage(error->Describe()).c_str());
            return 1;
        }
        // Only folders came (an operand that is no folder is an input): all of them empty.
        if (files.empty()) {
            if (json)
                PrintJsonReport(files, TBatch(files, outputs, {}, FileRole::Side, key, sceneOptions,
                                              texture, newer, json));
            std::fprintf(stderr, "No models found\n");
            for (const std::string& operand : operands)
                std::fprintf(stderr, "%s: no model files (.oxm or a scene) in it%s\n",
                             VisibleMessage(operand).c_str(),
                             command.Has("--recursive") ? " or the folders under it" : "");
            return 1;
        }
    }
    RequireSceneReader(files);
    if (!files.empty()) StartWatchdog(sceneOptions, files[0]);

    // The folders of the outputs under DIR, DIR itself and its parents too, as build tools
    // expect, never through a link out of DIR; a folder that cannot be made fails its files,
    // and so does an output whose path the system cannot open.
    std::vector<std::optional<ModelFileError>> refused(files.size());
    std::optional<TOutputFolders> outputFolders;
    if (outDirGiven) outputFolders.emplace(outDir);
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].size() > LongestPath)
            refused[i] = ModelFileError{outputs[i], 0,
                                        "the path is longer than " + std::to_string(LongestPath) +
                                            " bytes, the longest the system opens"};
        else if (outputFolders)
            refused[i] = outputFolders->Prepare(outputs[i]);
    }

    const bool batch = folders || command.OperandsListed;
    const bool thumbnails = command.Has("--thumbnail-cache");
    const FileRole role = outputNamed ? FileRole::Named : FileRole::Side;
    if (!batch && !json && files.size() == 1) {
        const bool upToDate = newer && IsUpToDate(files[0], outputs[0], role);
        const int status = ConvertSingle(files[0], outputs[0], role, refused[0], key, sceneOptions,
                                         texture, newer);
        if (status == 0 && thumbnails && !upToDate) CacheThumbnailsOf(outputs);
        return status;
    }

    // A batch: a failing file does not stop the others.
    TBatch work(files, outputs, std::move(refused), role, key, sceneOptions, texture, newer, json);
    const int failed = work.Run(jobs);
    if (thumbnails) {
        std::vector<std::string> written;
        for (size_t i = 0; i < files.size(); ++i)
            if (work.Outcomes()[i].Ok && !work.Outcomes()[i].UpToDate)
                written.push_back(work.Outputs()[i]);
        CacheThumbnailsOf(written);
    }
    if (json) {
        PrintJsonReport(files, work);
    } else {
        size_t upToDate = 0;
        for (const Outcome& outcome : work.Outcomes())
            upToDate += outcome.UpToDate ? 1 : 0;
        if (newer)
            std::printf("%zu converted, %zu up to date, %d failed\n",
                        files.size() - failed - upToDate, upToDate, failed);
        else
            std::printf("%zu converted, %d failed\n", files.size() - failed, failed);
    }
    return failed == 0 ? 0 : 1;
}

std::optional<ModelFileError> TextureBesideOutput(const std::string& inTexture,
                                                  const std::string* bytes, const std::string& out,
                                                  bool copy, bool overwrite, TFileWriteSet& files,
                                                  std::vector<std::string>& warnings) {
    if (inTexture.empty() || out == StandardOutputName || !TakesSideFiles(out)) return std::nullopt;
    const std::string beside = FolderPrefixOf(out) + ExpectedTextureName(out);
    if (IsSameFile(inTexture, beside)) return std::nullopt; // already where the game looks
    std::string read;
    if (bytes == nullptr) {
        std::ifstream file(inTexture, std::ios::binary);
        read.assign(std::istreambuf_iterator<char>(file), {});
        if (!file.good() && !file.eof())
            return ModelFileError{inTexture, 0,
                                  std::string("cannot be read: ") + std::strerror(errno)};
        bytes = &read;
    }
    const SideFileState state =
        SideFileAgainst(beside, reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    if (state == SideFileState::Same) return std::nullopt;
    if (!copy) {
        if (state == SideFileState::Absent)
            warnings.push_back(out + " will look for " + beside + ", which is not there");
        else
            warnings.push_back(out + " will use " + beside + ", which is not the texture " +
                               inTexture);
        return std::nullopt;
    }
    if (state == SideFileState::Different && !overwrite)
        return SideFileRefused(beside, "the model's texture " + inTexture);
    if (std::optional<ModelFileError> error = files.Add(beside, FileRole::Side)) return error;
    return files.Write(beside, {{reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()}});
}
