// ostrel convert: text models and scenes (foreign 3D formats) to binary models, one file or
// a batch; a scene also to a text model.
//
// A batch converts up to N files at once (-j N), each on a worker that holds one model at a
// time. The lines are printed in the order of the inputs: a finished file's line waits only
// for the lines of the files before it, and the models themselves never wait.
#include "commands.h"

#include "AtomicFileWrite.h"
#include "BinaryModelWriter.h"
#include "FilePaths.h"
#include "ModelFiles.h"
#include "SDK_Shared.h"
#include "TextModelImport.h"
#include "TextModelWriter.h"
#include "scene_input.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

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

// The N of "-j N" or "-jN": decimal digits only, at least 1 (and within unsigned).
std::optional<unsigned> ParseJobs(const std::string& text) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < 1) return std::nullopt;
    return value;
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

uint8_t KeyFor(const KeyChoice& choice, const TModel& model) {
    if (choice.Kind == KeyChoice::Given) return choice.Key;
    if (choice.Kind == KeyChoice::FromContent) return ContentNameKey(model);
    return NewNameKey();
}

// The N of "--key N": decimal digits only, MinNameKey to MaxNameKey.
std::optional<uint8_t> ParseKey(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text[0] < '0' || text[0] > '9' || error != std::errc() || stop != end ||
        value < MinNameKey || value > MaxNameKey)
        return std::nullopt;
    return static_cast<uint8_t>(value);
}

struct Outcome {
    bool Ok = false;
    std::string Message; // "Can't import this model" or "Can't save model"
    std::string Reason;
    int32_t Meshes = 0, Polygons = 0;
    std::vector<std::string> Warnings; // a scene's, for standard error
};

Outcome SaveRefused(const ModelFileError& clash) {
    Outcome outcome;
    outcome.Message = "Can't save model";
    outcome.Reason = clash.Describe();
    return outcome;
}

// Reads in (a model of the game's formats, or a scene) and saves it as out (standard output
// for "-") with the key chosen: a binary model, or a text model for a ".oxm" out when in is a
// scene. A scene's texture is written beside out. The model lives only for this call.
Outcome ConvertOne(const std::string& in, const std::string& out, const KeyChoice& key,
                   const SceneInputOptions& sceneOptions) {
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
    } else {
        // The model and its texture are one save: both are written, or neither.
        TFileWriteSet files;
        if (std::optional<ModelFileError> error = files.Add(out, FileRole::Named))
            return fail("Can't save model", *error);
        if (hasTexture && !TakesSideFiles(out)) {
            outcome.Warnings.push_back("the texture is not written: " + out +
                                       " is a pipe, a device or a descriptor, with no folder "
                                       "beside it for the texture");
        } else if (hasTexture) {
            if (std::optional<ModelFileError> error = WriteSceneTexture(imported, out, files))
                return fail("Can't save the model's texture", *error);
        }
        if (std::optional<ModelFileError> error = asText
                                                      ? SaveTextModelFile(model, out, files)
                                                      : SaveModelFile(model, out, keyByte, files))
            return fail("Can't save model", *error);
        if (std::optional<ModelFileError> error = files.Commit())
            return fail("Can't save model", *error);
    }
    outcome.Ok = true;
    outcome.Meshes = model.MeshCount;
    outcome.Polygons = model.PolyCount();
    return outcome;
}

void PrintWarnings(const std::string& in, const Outcome& outcome) {
    for (const std::string& line : outcome.Warnings)
        std::fprintf(stderr, "warning: %s: %s\n", in.c_str(), line.c_str());
}

// A batch's line for one file.
std::string BatchLine(const std::string& in, const std::string& out, const Outcome& outcome) {
    if (outcome.Ok)
        return "ok      " + in + " -> " + out + " (" + std::to_string(outcome.Meshes) +
               " meshes, " + std::to_string(outcome.Polygons) + " triangles)\n";
    return "FAILED  " + in + ": " + outcome.Message + ": " + outcome.Reason + "\n";
}

// Converts the files on up to `jobs` threads (the calling one included), printing each
// file's line in input order as soon as the lines before it are out. Returns the number of
// files that failed.
class TBatch {
  public:
    TBatch(const std::vector<std::string>& files, const std::string& outDir, const KeyChoice& key,
           const SceneInputOptions& sceneOptions)
        : files_(files), key_(key), sceneOptions_(sceneOptions), outputs_(files.size()),
          refused_(files.size()), earlierSameOutput_(files.size(), NoFile), lines_(files.size()),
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
            outputs_[i] = OutputPath(files[i], outDir);
            refused_[i] = inputs.CheckOutput(outputs_[i]);
            const auto [at, inserted] = lastWriter.try_emplace(DestinationKey(outputs_[i]), i);
            if (!inserted) earlierSameOutput_[i] = std::exchange(at->second, i);
        }
    }

    int Run(unsigned jobs) {
        const size_t threads = std::min<size_t>(jobs, files_.size());
        // Files converted side by side keep the processors busy already: each
        // import stays on its own thread.
        if (threads > 1) TextImportThreads = 1;
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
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
                outcome = refused_[i] ? SaveRefused(*refused_[i])
                                      : ConvertOne(files_[i], outputs_[i], key_, sceneOptions_);
            } catch (const std::exception& e) {
                outcome.Message = "Can't convert this model";
                outcome.Reason = e.what();
            }
            std::string line = BatchLine(files_[i], outputs_[i], outcome);
            std::lock_guard lock(mutex_);
            if (!outcome.Ok) ++failed_;
            PrintWarnings(files_[i], outcome);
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
    std::vector<std::string> outputs_;
    std::vector<std::optional<ModelFileError>> refused_; // an output that is an input
    std::vector<size_t> earlierSameOutput_;              // the previous input with the same output
    std::mutex mutex_;                                   // guards everything below
    std::condition_variable changed_;
    std::vector<std::string> lines_; // finished, waiting for the files before them
    std::vector<bool> finished_;
    size_t nextToStart_ = 0, nextToPrint_ = 0;
    int failed_ = 0;
};

// One file: its line, or its error on standard error.
int ConvertSingle(const std::string& in, const std::string& out, const KeyChoice& key,
                  const SceneInputOptions& sceneOptions) {
    TInputFiles inputs;
    inputs.Add(in, "the model");
    const std::optional<ModelFileError> clash = inputs.CheckOutput(OutputFileToCheck(out));
    // Written to standard output (as "-" or by another name), the model is all it holds.
    const bool toStandardOutput = out == StandardOutputName || IsSameFile(out, "/dev/stdout");
    const Outcome outcome = clash ? SaveRefused(*clash) : ConvertOne(in, out, key, sceneOptions);
    PrintWarnings(in, outcome);
    if (!outcome.Ok) {
        std::fprintf(stderr, "%s\n%s\n", outcome.Message.c_str(), outcome.Reason.c_str());
        return 1;
    }
    if (!toStandardOutput) std::printf("%s -> %s\n", in.c_str(), out.c_str());
    return 0;
}

} // namespace

int RunConvert(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::string outDir;
    bool outDirGiven = false;
    unsigned jobs = DefaultJobs();
    KeyChoice key;
    SceneInputOptions sceneOptions;
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
        key.Kind = KeyChoice::FromContent;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string usage;
        if (TakeSceneOption(args, i, sceneOptions, "convert", usage)) {
            if (!usage.empty()) return UsageError(usage);
        } else if (arg == "--out-dir") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return UsageError("convert: --out-dir needs a folder");
            outDir = args[++i];
            outDirGiven = true;
        } else if (arg.starts_with("-j")) {
            if (arg == "-j" && i + 1 >= args.size())
                return UsageError("convert: -j needs a number of files at a time");
            const std::string value = arg == "-j" ? args[++i] : arg.substr(2);
            const std::optional<unsigned> parsed = ParseJobs(value);
            if (!parsed)
                return UsageError("convert: -j takes a positive number of files at a time, not '" +
                                  value + "'");
            jobs = *parsed;
        } else if (arg == "--key") {
            const std::optional<uint8_t> parsed =
                i + 1 < args.size() ? ParseKey(args[++i]) : std::nullopt;
            if (!parsed)
                return UsageError("convert: --key takes a name key from " +
                                  std::to_string(MinNameKey) + " to " + std::to_string(MaxNameKey));
            key = KeyChoice{KeyChoice::Given, *parsed};
        } else if (!arg.empty() && arg[0] == '-' && arg != StandardOutputName) {
            return UsageError("convert: unknown option '" + arg + "'");
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) return UsageError("convert: expects a model file");
    StartWatchdog(sceneOptions, files[0]);

    // One input and an explicit output.
    if (!outDirGiven && files.size() == 2 && !EndsWithIgnoringCase(files[0], ".pmf") &&
        files[0] != StandardOutputName &&
        (AcceptsOutput(files[1], ".pmf") ||
         (EndsWithIgnoringCase(files[1], ".oxm") && IsSceneFile(files[0]))))
        return ConvertSingle(files[0], files[1], key, sceneOptions);
    if (std::find(files.begin(), files.end(), StandardOutputName) != files.end())
        return UsageError("convert: - (standard output) is the output of one file, named after "
                          "it: convert IN.oxm -");
    if (files.size() == 1)
        return ConvertSingle(files[0], OutputPath(files[0], outDir), key, sceneOptions);

    // A batch: a failing file does not stop the others.
    const int failed = TBatch(files, outDir, key, sceneOptions).Run(jobs);
    std::printf("%zu converted, %d failed\n", files.size() - failed, failed);
    return failed == 0 ? 0 : 1;
}
